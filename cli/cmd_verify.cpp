// reelbay-cli verify: checks a .cine file's structure, tables and every frame's annotation.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "ReelbayCore.hpp"
#include "args.h"

namespace {

constexpr const char* kUsage =
    "usage: reelbay-cli verify FILE.cine\n"
    "\n"
    "Checks the file's structure: the file and picture headers, the setup block, the\n"
    "frame-offset, frame-time and exposure tables, and every frame's annotation and place\n"
    "in the file (inside it, no two frames overlapping). It does not check the pixel\n"
    "content: that can only be checked against a hash of the frames taken at download.\n"
    "Prints 'FILE: ok (...)' and exits 0, or prints the first problem found and exits 1.\n"
    "\n"
    "  -h, --help  this text\n";

int run_verify(const cli::Args& args) {
    const cli::Options options(args, {}, {});
    if (const auto status = cli::check_one_file(options, "verify", kUsage)) return *status;
    const std::string& path = options.positional()[0];
    const reelbay::CineFileInfo info = reelbay::verify_cine_file(path);
    if (!info.complete) return cli::fail("verify", path + ": " + info.problem);
    std::printf("%s: ok (%" PRIu32 " %s of %" PRIu32 " x %" PRIu32 ", %" PRIu64 " bytes)\n",
                path.c_str(), info.frames, info.frames == 1 ? "frame" : "frames", info.width,
                info.height, info.fileSize);
    return cli::kExitOk;
}

}  // namespace

REELBAY_CLI_COMMAND(verify, "check a .cine file's structure, tables and frame annotations",
                    run_verify);
