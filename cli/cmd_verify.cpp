// reelbay-cli verify: checks a .cine file's structure and every frame's annotation.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "args.h"
#include "cine/reader.h"
#include "cine/verify.h"

namespace {

constexpr const char* kUsage =
    "usage: reelbay-cli verify FILE.cine\n"
    "\n"
    "Checks the file's headers, setup block, tables and every frame's annotation. Prints\n"
    "'FILE: ok' and exits 0, or prints the first problem found and exits 1.\n"
    "\n"
    "  --help  this text\n";

int run_verify(const cli::Args& args) {
    const cli::Options options(args, {}, {"help"});
    if (const auto status = cli::check_one_file(options, "verify", kUsage)) return *status;
    const std::string& path = options.positional()[0];
    cine::Reader reader;
    std::string problem;
    if (!reader.open(path, problem) || !cine::verify_frames(reader, problem)) {
        return cli::fail("verify", path + ": " + problem);
    }
    std::printf("%s: ok (%" PRIu32 " %s of %" PRIu32 " x %" PRIu32 ", %" PRIu64 " bytes)\n",
                path.c_str(), reader.imageCount(), reader.imageCount() == 1 ? "frame" : "frames",
                reader.width(), reader.height(), reader.fileSize());
    return 0;
}

}  // namespace

REELBAY_CLI_COMMAND(verify, "check a .cine file's structure and every frame", run_verify);
