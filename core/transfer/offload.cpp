#include "transfer/offload.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "link/catalogue.h"
#include "link/station_state.h"
#include "link/station_wait.h"
#include "transfer/download.h"
#include "transfer/part_file.h"
#include "transfer/readback.h"
#include "transfer/transfer_state.h"

namespace {

// The suffix a copy gets when it read back differently from what was written.
constexpr const char* kFailedSuffix = ".verify-failed";

void copy_text(char* out, std::size_t size, const std::string& text) {
    std::snprintf(out, size, "%s", text.c_str());
}

}  // namespace

int offload_take(int takeNumber, const std::vector<std::string>& paths, cine::HashKind kind,
                 bool verify, std::vector<OffloadOutcome>& outcomes,
                 PhantomProgressCallback progress, VerifyStarted verifyStarted,
                 PhantomProgressCallback verifyProgress) {
    outcomes.assign(paths.size(), OffloadOutcome{});
    std::vector<std::unique_ptr<PartFile>> files;
    std::vector<TakeOutput> outputs(paths.size());
    cine::Checksum sum(kind);  // the destinations get the same bytes: one checksum
    for (std::size_t i = 0; i < paths.size(); ++i) {
        files.push_back(std::make_unique<PartFile>(paths[i]));
        outputs[i].file = files.back().get();
        outputs[i].sum = &sum;
    }

    const int code = download_cine_to(takeNumber, outputs, progress);
    if (code != 0 && code != -5) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            files[i]->discard();
            outcomes[i].code = code;
        }
        return code;
    }

    // Every destination is hashed and read back before any gets its final name: a stop
    // during the read-back of either leaves no file, as a stop during the transfer does.
    const auto stopAll = [&] {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            files[i]->discard();
            outcomes[i] = OffloadOutcome{};
            outcomes[i].code = -8;
        }
        return -8;
    };
    std::vector<std::string> readHashes(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        OffloadOutcome& out = outcomes[i];
        PartFile& file = *files[i];
        if (outputs[i].result != 0) {
            out.code = outputs[i].result;
            out.message = paths[i] + ": could not be written";
            continue;
        }
        std::string error;
        // Normally the hash came with the bytes; otherwise the file as written is hashed.
        if (outputs[i].streamed) {
            out.hash = sum.hex();
        } else {
            cine::FileReadOptions options;
            options.stop = wait_stop_requested;
            const cine::FileHashEnd end =
                cine::hash_file(file.path(), kind, options, out.hash, error);
            if (end == cine::FileHashEnd::Stopped) return stopAll();
            if (end == cine::FileHashEnd::Failed) {
                out.code = -5;
                out.message = error;
            }
        }
        if (out.code == 0 && verify) {
            if (verifyStarted) verifyStarted(static_cast<int>(i));
            const cine::FileHashEnd end =
                read_back(file.fd(), file.path(), kind, wait_stop_requested, readHashes[i], error,
                          verifyProgress);
            if (end == cine::FileHashEnd::Stopped) return stopAll();
            if (end == cine::FileHashEnd::Failed) {
                out.code = -5;
                out.message = error;
            } else if (readHashes[i] != out.hash) {
                out.code = -9;
            } else {
                out.verified = true;
            }
        }
    }
    if (wait_stop_requested()) return stopAll();

    int firstFailure = 0;
    bool anyGood = false;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        OffloadOutcome& out = outcomes[i];
        PartFile& file = *files[i];
        if (out.code == -9) {
            out.keptAs = paths[i] + kFailedSuffix;
            if (std::rename(file.path().c_str(), out.keptAs.c_str()) != 0) out.keptAs.clear();
            out.message = paths[i] + ": read back " + std::string(cine::hash_name(kind)) + " " +
                          readHashes[i] + ", written " + out.hash +
                          (out.keptAs.empty() ? "" : "; kept as " + out.keptAs);
        }
        if (out.code == 0 && !file.commit()) {
            out.code = -5;
            out.message = paths[i] + ": could not be saved under its name";
        }
        if (out.code != 0) {
            file.discard();
            out.verified = false;
            if (firstFailure == 0) firstFailure = out.code;
        } else {
            anyGood = true;
        }
    }
    return anyGood ? 0 : firstFailure;
}

namespace {

PhantomVerifyCallback g_verifyCallback = nullptr;

void report_verify(int destination) {
    if (g_verifyCallback) g_verifyCallback(destination);
}

}  // namespace

extern "C" int32_t phantom_offload_clip(int32_t index, const PhantomOffloadOptions* options,
                                        PhantomOffloadResult* results,
                                        PhantomProgressCallback progress) {
    if (index < 0 || !options || !results || !options->paths[0] || !*options->paths[0]) return -1;
    if (options->hash < 0 || options->hash > 2) return -1;
    std::vector<std::string> paths{options->paths[0]};
    if (options->paths[1] && *options->paths[1]) paths.push_back(options->paths[1]);
    const auto kind = static_cast<cine::HashKind>(options->hash);
    std::vector<OffloadOutcome> outcomes;
    const int32_t result = run_download(index, [&](int takeNumber) {
        g_verifyCallback = options->verifyStarted;
        int code;
        try {
            code = offload_take(takeNumber, paths, kind, options->verify != 0, outcomes, progress,
                                report_verify, options->verifyProgress);
        } catch (...) {
            code = -6;  // out of memory somewhere below: nothing usable was written
            outcomes.assign(paths.size(), OffloadOutcome{});
            for (OffloadOutcome& o : outcomes)
                o.code = -6;
        }
        g_verifyCallback = nullptr;
        return code;
    });
    if (outcomes.empty()) outcomes.assign(paths.size(), OffloadOutcome{});
    for (OffloadOutcome& o : outcomes) {
        // A stop or a failure before the take started: every destination shares it.
        if (result != 0 && o.code == 0) o.code = result;
        if (result == -8 && (o.code == -2 || o.code == -6)) o.code = -8;
    }
    for (std::size_t i = 0; i < 2; ++i) {
        PhantomOffloadResult& r = results[i];
        std::memset(&r, 0, sizeof r);
        if (i >= outcomes.size()) continue;
        r.code = outcomes[i].code;
        r.verified = outcomes[i].verified ? 1 : 0;
        copy_text(r.hash, sizeof r.hash, outcomes[i].hash);
        copy_text(r.message, sizeof r.message, outcomes[i].message);
    }
    return result;
}

extern "C" void phantom_test_set_storage_fault(void (*hook)(const char* path)) {
    set_storage_fault_hook(hook);
}
