/*
 * Offloads one take to one or two paths and reports each destination's outcome to a C caller. The
 * take is streamed once into a PartFile per path, sharing one checksum. Each copy is then hashed
 * and optionally read back, and only after every check do the good copies take their final names.
 * TakeCopies holds that sequence: download, check for each destination, then finish. offload_take
 * runs it on one thread, and phantom_offload_clip maps its outcomes into two fixed result slots.
 */
#include "transfer/offload.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "ReelbayHash.hpp"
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
    // snprintf cuts text to the buffer and always ends it with a terminating zero.
    std::snprintf(out, size, "%s", text.c_str());
}

}  // namespace

TakeCopies::TakeCopies(std::vector<std::string> paths, cine::HashKind kind)
    : paths_(std::move(paths)),
      kind_(kind),
      sum_(kind),
      outputs_(paths_.size()),
      outcomes_(paths_.size()),
      readHashes_(paths_.size()) {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        // Each PartFile lives on the heap, so the pointer kept in outputs_ stays valid while
        // files_ grows.
        files_.push_back(std::make_unique<PartFile>(paths_[i]));
        outputs_[i].file = files_.back().get();
        outputs_[i].sum = &sum_;
    }
}

TakeCopies::TakeCopies(std::vector<std::string> paths, cine::HashKind kind, TakeResume resume)
    : TakeCopies(std::move(paths), kind) {
    resume_ = std::move(resume);
}

TakeCopies::~TakeCopies() {
    // A committed PartFile no longer holds a descriptor, so only uncommitted part files are
    // removed here.
    for (auto& file : files_)
        file->discard();
}

int TakeCopies::download(int takeNumber, const TransferProgress& progress) {
    const int code =
        download_cine_to(takeNumber, outputs_, progress, resume_ ? &*resume_ : nullptr);
    // -5 means only some destination failed to write, so the others still go on to be checked; any
    // other nonzero code ends the take for every destination.
    if (code != 0 && code != -5) {
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            // A part file survives only for a resumable take whose destination wrote without error
            // and reached a checkpoint.
            if (resume_ && outputs_[i].result == 0 && outputs_[i].checkpointed) {
                files_[i]->keep();
            } else {
                files_[i]->discard();
            }
            outcomes_[i].code = code;
        }
        return code;
    }
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        if (outputs_[i].result != 0) {
            outcomes_[i].code = outputs_[i].result;
            outcomes_[i].message = paths_[i] + ": could not be written";
        }
    }
    return code;
}

bool TakeCopies::written(size_t i) const {
    return outcomes_[i].code == 0 && outputs_[i].result == 0;
}

bool TakeCopies::check(size_t i, bool verify, const std::function<bool()>& stop,
                       const std::function<void()>& started, const CopyCheckProgress& progress) {
    OffloadOutcome& out = outcomes_[i];
    PartFile& file = *files_[i];
    if (!written(i)) return true;
    std::string error;
    // Normally the hash came with the bytes; otherwise the file as written is hashed.
    if (outputs_[i].streamed) {
        // Both destinations received the same bytes, so the one shared checksum is each one's
        // hash.
        out.hash = sum_.hex();
    } else {
        cine::FileReadOptions options;
        options.stop = stop;
        const cine::FileHashEnd end = cine::hash_file(file.path(), kind_, options, out.hash, error);
        // A stop leaves the outcome untouched and reports false, so finish can remove everything.
        if (end == cine::FileHashEnd::Stopped) return false;
        if (end == cine::FileHashEnd::Failed) {
            out.code = -5;
            out.message = error;
        }
    }
    if (out.code == 0 && verify) {
        if (started) started();
        const cine::FileHashEnd end =
            read_back(file.fd(), file.path(), kind_, stop, readHashes_[i], error, progress);
        if (end == cine::FileHashEnd::Stopped) return false;
        if (end == cine::FileHashEnd::Failed) {
            out.code = -5;
            out.message = error;
        } else if (readHashes_[i] != out.hash) {
            out.code = -9;
        } else {
            out.verified = true;
        }
    }
    return true;
}

int TakeCopies::finish(bool stopped) {
    // Every destination is hashed and read back before any gets its final name: a stop
    // during the read-back of either leaves no file, as a stop during the transfer does.
    if (stopped) {
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            files_[i]->discard();
            outcomes_[i] = OffloadOutcome{};
            outcomes_[i].code = -8;
        }
        return -8;
    }
    int firstFailure = 0;
    bool anyGood = false;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        OffloadOutcome& out = outcomes_[i];
        PartFile& file = *files_[i];
        if (out.code == -9) {
            out.keptAs = paths_[i] + kFailedSuffix;
            // If the rename fails, keptAs is cleared and the message leaves out "kept as".
            if (std::rename(file.path().c_str(), out.keptAs.c_str()) != 0) out.keptAs.clear();
            out.message = paths_[i] + ": read back " + std::string(cine::hash_name(kind_)) + " " +
                          readHashes_[i] + ", written " + out.hash +
                          (out.keptAs.empty() ? "" : "; kept as " + out.keptAs);
        }
        if (out.code == 0 && !file.commit()) {
            out.code = -5;
            out.message = paths_[i] + ": could not be saved under its name";
        }
        if (out.code != 0) {
            // After a successful rename the part name no longer leads to the held file, so discard
            // only closes it and the .verify-failed copy stays.
            file.discard();
            out.verified = false;
            if (firstFailure == 0) firstFailure = out.code;
        } else {
            anyGood = true;
        }
    }
    // Example: outcomes -9 and 0 give 0. Outcomes -5 then -9 give -5, the first failure.
    return anyGood ? 0 : firstFailure;
}

int offload_take(int takeNumber, const std::vector<std::string>& paths, cine::HashKind kind,
                 bool verify, std::vector<OffloadOutcome>& outcomes,
                 const TransferProgress& progress, const VerifyStarted& verifyStarted,
                 const CopyCheckProgress& verifyProgress) {
    TakeCopies copies(paths, kind);
    const int code = copies.download(takeNumber, progress);
    // Outcomes are taken before the early return, so a failed take still reports per destination.
    outcomes = copies.outcomes();
    if (code != 0 && code != -5) return code;
    const std::function<bool()> stop = wait_stop_requested;
    bool stopped = false;
    for (std::size_t i = 0; i < paths.size() && !stopped; ++i) {
        const auto started = [&] {
            if (verifyStarted) verifyStarted(static_cast<int>(i));
        };
        stopped = !copies.check(i, verify, stop, started, verifyProgress);
    }
    // A stop requested after the last check still counts, so no copy is named.
    const int result = copies.finish(stopped || wait_stop_requested());
    outcomes = copies.outcomes();
    return result;
}

extern "C" int32_t phantom_offload_clip(int32_t index, const PhantomOffloadOptions* options,
                                        PhantomOffloadResult* results,
                                        PhantomProgressCallback progress) {
    // The first path is required and must be non-empty; the second is optional.
    if (index < 0 || !options || !results || !options->paths[0] || !*options->paths[0]) return -1;
    const std::optional<reelbay::HashKind> kind = reelbay::hash_kind_from_code(options->hash);
    if (!kind) return -1;
    std::vector<std::string> paths{options->paths[0]};
    if (options->paths[1] && *options->paths[1]) paths.push_back(options->paths[1]);
    std::vector<OffloadOutcome> outcomes;
    const PhantomVerifyCallback verifyStarted = options->verifyStarted;
    const int32_t result = run_download(index, [&](int takeNumber) {
        int code;
        try {
            code = offload_take(
                takeNumber, paths, *kind, options->verify != 0, outcomes, progress,
                [verifyStarted](int destination) {
                    if (verifyStarted) verifyStarted(destination);
                },
                options->verifyProgress);
        } catch (...) {
            // Every destination gets -6, replacing any partial outcomes.
            code = -6;  // out of memory somewhere below: nothing usable was written
            outcomes.assign(paths.size(), OffloadOutcome{});
            for (OffloadOutcome& o : outcomes)
                o.code = -6;
        }
        return code;
    });
    // If offload_take never filled the outcomes, each path still gets one entry, so the loop below
    // can give it the overall result.
    if (outcomes.empty()) outcomes.assign(paths.size(), OffloadOutcome{});
    for (OffloadOutcome& o : outcomes) {
        // A stop or a failure before the take started: every destination shares it.
        if (result != 0 && o.code == 0) o.code = result;
        // When the whole run was stopped, take-level failures (-2, -6) are reported as the stop.
        if (result == -8 && (o.code == -2 || o.code == -6)) o.code = -8;
    }
    // The caller always gets two slots; a slot without a destination stays all zero.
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
    // Passes the hook through to set_storage_fault_hook.
    set_storage_fault_hook(hook);
}
