// "Safe to erase": whether every take of a magazine has enough verified copies, each on a
// drive of its own. The rule lives here; the command line and the window only show it.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <map>
#include <set>

#include "ReelbayCore.hpp"
#include "mhl/history.h"

namespace reelbay {
namespace {

namespace fs = std::filesystem;

// What one destination folder says about its copies: its record and its history, read once.
struct FolderState {
    std::string folder;
    OffloadRecord record;
    // recordRead and historyRead record whether loading succeeded; judge_copy checks them before
    // trusting record or history.
    bool recordRead = false;
    mhl::History history;
    bool historyRead = false;
};

// plural(1, "take has", "takes have") gives "1 take has"; any other n, 0 included, takes the
// second form.
std::string plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Judges the copies folder holds of take; the first that counts wins, else the newest
// copy's reason.
VerdictCopy judge_copy(const FolderState& state, const TakeIdentity& identity) {
    // Entries are walked from the end, so the reason kept in copy comes from the last-listed
    // matching entry that did not count.
    VerdictCopy copy;
    if (!state.recordRead) {
        copy.why = "its offload record cannot be read";
        return copy;
    }
    const auto& entries = state.record.entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const OffloadEntry& e = *it;
        // Only entries for this exact take are judged, compared with TakeIdentity's operator==.
        if (!(e.take == identity)) continue;
        VerdictCopy c;
        c.file = e.file;
        const std::string path = state.folder + "/" + e.file;
        struct stat st {};
        const mhl::FileRecord* listed =
            state.historyRead ? mhl::latest_record(state.history, e.file) : nullptr;
        const OffloadFileCheck* check = state.record.last_check(e.file, e.when);
        // The checks run in a fixed order, and the first that fails gives the reason. They test
        // for a partial range, a copy not read back, and a missing or non-regular file (lstat, so
        // a symbolic link fails). They then test for no matching history record, a history with
        // problems, and a failed later check. The last test is a size or modification time that
        // differs from the history.
        if (e.range) {
            c.why = "holds frames " + std::to_string(e.range->first) + " to " +
                    std::to_string(e.range->second) + " only";
        } else if (!e.verified) {
            c.why = "not read back";
        } else if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            c.why = "the file is missing";
        } else if (!listed || listed->kind != e.kind || listed->hash != e.hash) {
            c.why = "not in the hash list history";
        } else if (!state.history.problems.empty()) {
            c.why = "the hash list history was altered";
        } else if (check && !check->good) {
            c.why = "a check found it changed or missing";
        } else if (static_cast<uint64_t>(st.st_size) != listed->size ||
                   (listed->modified != 0 && st.st_mtime != listed->modified)) {
            c.why = "changed since it was offloaded";
        } else {
            c.counts = true;
            // A copy that counts returns at once with its drive, so earlier-listed entries for the
            // take are not judged.
            c.drive = drive_id(path);
            return c;
        }
        // Only the first non-counting entry met is kept.
        if (copy.file.empty()) copy = c;
    }
    // The folder has no entry for this take at all.
    if (copy.file.empty()) copy.why = "no copy";
    return copy;
}

}  // namespace

// Identifies the drive that holds path: the by-uuid name whose block device equals the path's
// st_dev, else "dev:major:minor". The result is empty when path cannot be stat'ed.
std::string drive_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    // A file system with a UUID is the same drive whatever it is mounted as.
    std::error_code ec;
    // A missing or unreadable /dev/disk/by-uuid sets ec and yields no entries, so the major:minor
    // form is used.
    for (const auto& e : fs::directory_iterator("/dev/disk/by-uuid", ec)) {
        struct stat dev {};
        if (::stat(e.path().c_str(), &dev) == 0 && S_ISBLK(dev.st_mode) && dev.st_rdev == st.st_dev)
            return "uuid:" + e.path().filename().string();
    }
    return "dev:" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
}

// Builds identities from the records, judges them, then overwrites each result's partial take with
// the full record; verdict.takes matches takes index for index.
EraseVerdict erase_verdict(const std::vector<TakeRecord>& takes, const PhantomStationInfo* station,
                           const std::vector<std::string>& folders, int required) {
    std::vector<TakeIdentity> identities;
    for (const TakeRecord& take : takes)
        identities.push_back(take_identity(take.fileName, take.details, take.totalBytes, station));
    EraseVerdict verdict = erase_verdict(identities, folders, required);
    for (size_t i = 0; i < takes.size(); ++i)
        verdict.takes[i].take = takes[i];
    return verdict;
}

EraseVerdict erase_verdict(const std::vector<TakeIdentity>& takes,
                           const std::vector<std::string>& folders, int required) {
    EraseVerdict verdict;
    // The required count is clamped, so values outside the range become the nearest of
    // kMinVerifiedCopies and kMaxVerifiedCopies.
    verdict.required = std::clamp(required, kMinVerifiedCopies, kMaxVerifiedCopies);
    std::vector<FolderState> states(folders.size());
    for (size_t d = 0; d < folders.size(); ++d) {
        std::string error;
        states[d].folder = folders[d];
        // Each folder is read once for all takes; load errors are not kept here, and judge_copy
        // reports an unreadable record per copy.
        states[d].recordRead = states[d].record.load(folders[d], error);
        states[d].historyRead = mhl::read_history(folders[d], states[d].history, error);
    }
    // Takes grouped by how many verified copies they have, below the number required.
    std::map<int, int> short_;
    bool anySameDrive = false;
    for (const TakeIdentity& identity : takes) {
        TakeVerdict t;
        t.take.fileName = identity.takeName;
        t.take.totalBytes = identity.bytes;
        t.take.details.firstFrame = identity.firstFrame;
        t.take.details.lastFrame = identity.lastFrame;
        t.take.details.triggerSecs = identity.triggerSecs;
        std::set<std::string> drives;
        int counted = 0;
        for (size_t d = 0; d < states.size(); ++d) {
            VerdictCopy c = judge_copy(states[d], identity);
            c.destination = d;
            if (c.counts) {
                ++counted;
                drives.insert(c.drive);
            }
            t.copies.push_back(std::move(c));
        }
        // Copies count once per distinct drive: two good copies on one drive give verifiedCopies 1
        // but counted 2, so sameDrive is set.
        t.verifiedCopies = static_cast<int>(drives.size());
        t.sameDrive = counted > t.verifiedCopies;
        t.safe = t.verifiedCopies >= verdict.required;
        t.text = t.verifiedCopies == 0 ? std::string("no verified copy")
                                       : plural(t.verifiedCopies, "verified copy", "verified copies");
        if (t.safe) {
            // For example, 2 drives give "2 verified copies on separate drives", and 1 gives "1
            // verified copy".
            t.text += t.verifiedCopies == 1 ? "" : " on separate drives";
        } else {
            std::string why;
            if (t.sameDrive) {
                why = counted == 2 ? "both copies are on the same drive"
                                   : std::to_string(counted) + " copies are on the same drive";
            }
            for (const VerdictCopy& c : t.copies) {
                if (c.counts) continue;
                // Each folder whose copy did not count adds "folder: reason", and the parts are
                // joined by "; ".
                why += (why.empty() ? "" : "; ") + folders[c.destination] + ": " + c.why;
            }
            if (!why.empty()) t.text += " (" + why + ")";
            ++short_[t.verifiedCopies];
            anySameDrive = anySameDrive || t.sameDrive;
            verdict.unsafeTakes.push_back(identity.takeName);
        }
        verdict.takes.push_back(std::move(t));
    }
    // An empty take list is never safe.
    verdict.safe = !takes.empty() && verdict.unsafeTakes.empty();
    if (takes.empty()) {
        verdict.summary = "Not yet: the magazine lists no takes";
    } else if (verdict.safe) {
        verdict.summary = "Safe to erase: every take has " +
                          plural(verdict.required, "verified copy", "verified copies") +
                          (verdict.required == 1 ? "" : " on separate drives");
    } else {
        verdict.summary = "Not yet: ";
        bool first = true;
        // Reverse map order lists the best-covered groups first: {0: 1, 1: 2} gives "2 takes have
        // 1 verified copy; 1 take has none".
        for (auto it = short_.rbegin(); it != short_.rend(); ++it) {
            verdict.summary += first ? "" : "; ";
            first = false;
            const std::string subject = plural(it->second, "take has", "takes have");
            verdict.summary += it->first == 0 ? subject + " none"
                                              : subject + " " +
                                                    plural(it->first, "verified copy",
                                                           "verified copies");
        }
        // One note is added for the whole summary if any unsafe take had copies sharing a drive.
        if (anySameDrive) verdict.summary += " (both copies are on the same drive)";
    }
    return verdict;
}

}  // namespace reelbay
