// reelbay-cli verify: checks a .cine file's structure, tables and every frame's annotation,
// and its checksum when a hash list history records it; or a whole offload folder against
// its history.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "ReelbayCore.hpp"
#include "args.h"

namespace {

constexpr const char* kUsage =
    "usage: reelbay-cli verify FILE.cine\n"
    "       reelbay-cli verify DIR\n"
    "\n"
    "FILE: checks the file's structure: the file and picture headers, the setup block, the\n"
    "frame-offset, frame-time and exposure tables, and every frame's annotation and place\n"
    "in the file (inside it, no two frames overlapping). When a hash list history\n"
    "(ascmhl/ in the file's folder or a folder above) records the file, its checksum is\n"
    "computed again and compared, which also checks the pixel content.\n"
    "Prints 'FILE: ok (...)' and exits 0, or prints the first problem found and exits 1.\n"
    "\n"
    "DIR: reads every file the folder's hash list history records back from the drive and\n"
    "compares its checksum; lists files that are missing, changed or not recorded, and\n"
    "manifests that were altered. Exits 0 only when everything matches.\n"
    "\n"
    "  -h, --help  this text\n";

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int verify_folder(const std::string& folder) {
    reelbay::FolderCheck check;
    std::string error;
    if (!reelbay::check_folder(folder, check, error)) return cli::fail("verify", error);
    for (const std::string& p : check.problems)
        std::printf("altered history: %s\n", cli::printable(p).c_str());
    for (const std::string& p : check.changed)
        std::printf("changed: %s\n", cli::printable(p).c_str());
    for (const std::string& p : check.missing)
        std::printf("missing: %s\n", cli::printable(p).c_str());
    for (const std::string& p : check.unlisted)
        std::printf("unlisted: %s\n", cli::printable(p).c_str());
    if (check.clean()) {
        std::printf("%s: ok (%zu %s match the hash list history)\n", cli::printable(folder).c_str(),
                    check.verified.size(), check.verified.size() == 1 ? "file" : "files");
        return cli::kExitOk;
    }
    std::printf(
        "%s: %zu verified, %zu changed, %zu missing, %zu unlisted, %zu altered "
        "manifest%s\n",
        cli::printable(folder).c_str(), check.verified.size(), check.changed.size(),
        check.missing.size(), check.unlisted.size(), check.problems.size(),
        check.problems.size() == 1 ? "" : "s");
    return cli::kExitFailed;
}

int run_verify(const cli::Args& args) {
    const cli::Options options(args, {}, {});
    if (const auto status = cli::check_one_file(options, "verify", kUsage)) return *status;
    const std::string& path = options.positional()[0];
    if (is_folder(path)) return verify_folder(path);

    const reelbay::CineFileInfo info = reelbay::verify_cine_file(path);
    if (!info.complete) return cli::fail("verify", path + ": " + info.problem);
    std::string hashNote;
    if (const auto recorded = reelbay::recorded_hash(path)) {
        std::string hex, error;
        const std::string name = reelbay::hash_name(recorded->kind);
        if (!reelbay::hash_file(path, recorded->kind, hex, error))
            return cli::fail("verify", error);
        if (hex != recorded->hash) {
            return cli::fail("verify", path + ": " + name + " " + hex +
                                           " differs from the hash list history's " +
                                           recorded->hash);
        }
        if (!recorded->problems.empty()) {
            return cli::fail("verify", path + ": " + name +
                                           " matches, but the hash list history was altered: " +
                                           recorded->problems.front());
        }
        hashNote = ", " + name + " matches the hash list history";
    }
    std::printf("%s: ok (%" PRIu32 " %s of %" PRIu32 " x %" PRIu32 ", %" PRIu64 " bytes%s)\n",
                path.c_str(), info.frames, info.frames == 1 ? "frame" : "frames", info.width,
                info.height, info.fileSize, hashNote.c_str());
    return cli::kExitOk;
}

}  // namespace

REELBAY_CLI_COMMAND(verify,
                    "check a .cine file's structure, tables, frame annotations and checksum, "
                    "or a folder against its hash list history",
                    run_verify);
