// The offload record: tab-separated lines, text fields with \\, \t and \n escaped.
//
//   reelbay-offloads 1
//   serial  magazine  take  trigger-secs  first  last  bytes  file  hash-kind  hash
//   verified  when  squeeze  display-aspect  view-x  view-y  view-width  view-height
//   [coverage: "whole", or "FIRST..LAST" for part of the take]
//   run  start  tool-version  host  station-model  station-serial  magazine  production
//   operator  role  email  location  reel  note
//   check  file  when  good|failed
//
// A copy's line without a coverage field holds the whole take; any coverage other than
// "whole" (also one this reader cannot read) is part of it only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <sstream>

#include "ReelbayCore.hpp"
#include "cine/small_file.h"

namespace reelbay {
namespace {

constexpr const char* kHeader = "reelbay-offloads 1";
// Fields before the optional coverage field, which therefore sits at index 18.
constexpr std::size_t kFields = 18;

// Also escapes \r; unescape() undoes each of the four.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        // Any other escaped character stands for itself, so an escaped backslash gives one
        // backslash.
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

std::vector<std::string> split_tabs(const std::string& line) {
    // "a\tb" gives "a" and "b", "a\t" gives "a" and an empty field, and an empty line gives one
    // empty field.
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

bool parse_entry(const std::string& line, OffloadEntry& e) {
    const std::vector<std::string> f = split_tabs(line);
    // Fewer than 18 fields is no copy line; fields past the coverage field are ignored.
    if (f.size() < kFields) return false;
    // stoll, stoi and stod throw on text that is no number or is out of range; the catch turns
    // each of those into a rejected line.
    try {
        e.take.stationSerial = std::stoll(f[0]);
        e.take.magazine = unescape(f[1]);
        e.take.takeName = unescape(f[2]);
        e.take.triggerSecs = std::stoll(f[3]);
        e.take.firstFrame = std::stoll(f[4]);
        e.take.lastFrame = std::stoll(f[5]);
        e.take.bytes = std::stoll(f[6]);
        e.file = unescape(f[7]);
        const auto kind = hash_kind_from_name(f[8]);
        if (!kind) return false;
        e.kind = *kind;
        e.hash = f[9];
        // Only exactly "1" counts as verified.
        e.verified = f[10] == "1";
        e.when = static_cast<std::time_t>(std::stoll(f[11]));
        e.squeeze = std::stod(f[12]);
        e.displayAspect = std::stod(f[13]);
        e.viewX = std::stoi(f[14]);
        e.viewY = std::stoi(f[15]);
        e.viewWidth = std::stoi(f[16]);
        e.viewHeight = std::stoi(f[17]);
        if (f.size() > kFields && f[kFields] != "whole") {
            // Coverage other than "whole" starts as 0..-1 and keeps it when it has no "..";
            // "12..40" gives 12 and 40.
            e.range = std::pair<int64_t, int64_t>(0, -1);
            const auto dots = f[kFields].find("..");
            if (dots != std::string::npos) {
                e.range->first = std::stoll(f[kFields].substr(0, dots));
                e.range->second = std::stoll(f[kFields].substr(dots + 2));
            }
        }
    } catch (...) {
        return false;
    }
    // Rejects empty names, names with a '/' and "..", so folder_ + "/" + file always names an
    // entry of the folder itself.
    return !e.file.empty() && e.file.find('/') == std::string::npos && e.file != "..";
}

std::string format_entry(const OffloadEntry& e) {
    std::ostringstream s;
    // The classic locale keeps numbers free of digit grouping and with '.' as the decimal point,
    // whatever the global locale is.
    s.imbue(std::locale::classic());
    // Seventeen significant digits write any double so that stod reads the same value back.
    s.precision(17);
    s << e.take.stationSerial << '\t' << escape(e.take.magazine) << '\t' << escape(e.take.takeName)
      << '\t' << e.take.triggerSecs << '\t' << e.take.firstFrame << '\t' << e.take.lastFrame << '\t'
      << e.take.bytes << '\t' << escape(e.file) << '\t' << hash_name(e.kind) << '\t'
      << escape(e.hash) << '\t' << (e.verified ? 1 : 0) << '\t' << static_cast<long long>(e.when)
      << '\t' << e.squeeze << '\t' << e.displayAspect << '\t' << e.viewX << '\t' << e.viewY << '\t'
      << e.viewWidth << '\t' << e.viewHeight << '\t';
    // The coverage field is always written, "whole" when the copy holds the whole take.
    if (e.range)
        s << e.range->first << ".." << e.range->second;
    else
        s << "whole";
    s << '\n';
    return s.str();
}

constexpr std::size_t kRunFields = 14;

bool parse_run(const std::vector<std::string>& f, OffloadRunEntry& r) {
    // A run line needs 14 fields and "run" first; only its start and station serial must be
    // numbers.
    if (f.size() < kRunFields || f[0] != "run") return false;
    try {
        r.start = static_cast<std::time_t>(std::stoll(f[1]));
        r.stationSerial = std::stoll(f[5]);
    } catch (...) {
        return false;
    }
    r.toolVersion = unescape(f[2]);
    r.host = unescape(f[3]);
    r.stationModel = unescape(f[4]);
    r.magazine = unescape(f[6]);
    r.details.production = unescape(f[7]);
    r.details.operatorName = unescape(f[8]);
    r.details.operatorRole = unescape(f[9]);
    r.details.operatorEmail = unescape(f[10]);
    r.details.location = unescape(f[11]);
    r.details.reel = unescape(f[12]);
    r.details.note = unescape(f[13]);
    return true;
}

bool parse_check(const std::vector<std::string>& f, OffloadFileCheck& c) {
    // A check line needs 4 fields; anything other than "good" in the fourth counts as failed.
    if (f.size() < 4 || f[0] != "check") return false;
    try {
        c.when = static_cast<std::time_t>(std::stoll(f[2]));
    } catch (...) {
        return false;
    }
    c.file = unescape(f[1]);
    c.good = f[3] == "good";
    return !c.file.empty();
}

// Lines any reader before these kinds of line skips: their first field is no number.
std::string format_run_line(const OffloadRunEntry& r) {
    const ProductionDetails& d = r.details;
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << "run\t" << static_cast<long long>(r.start) << '\t' << escape(r.toolVersion) << '\t'
      << escape(r.host) << '\t' << escape(r.stationModel) << '\t' << r.stationSerial << '\t'
      << escape(r.magazine) << '\t' << escape(d.production) << '\t' << escape(d.operatorName)
      << '\t' << escape(d.operatorRole) << '\t' << escape(d.operatorEmail) << '\t'
      << escape(d.location) << '\t' << escape(d.reel) << '\t' << escape(d.note) << '\n';
    return s.str();
}

}  // namespace

bool OffloadRecord::load(const std::string& folder, std::string& error) {
    // folder_ is set first, so later appends go to this folder even when the read is refused.
    folder_ = folder;
    entries_.clear();
    // Read on the catalogue's threads too: whatever stands under the name in a shared
    // folder must neither block nor flood us.
    std::string bytes;
    switch (cine::read_small_file(folder + "/" + kFileName, bytes, error)) {
        // No record file yet: an empty record, and no error.
        case cine::SmallFileEnd::Missing:
            error.clear();
            return true;
        case cine::SmallFileEnd::Refused:
            return false;
        case cine::SmallFileEnd::Read:
            break;
    }
    try {
        std::istringstream in(std::move(bytes));
        std::string line;
        bool first = true;
        while (std::getline(in, line)) {
            if (first) {
                first = false;
                // The header is skipped only as the exact first line; any other first line is read
                // as data.
                if (line == kHeader) continue;
            }
            const std::vector<std::string> fields = split_tabs(line);
            OffloadEntry e;
            OffloadRunEntry r;
            OffloadFileCheck c;
            // Each line is tried as a run, then a check, then a copy; a line none of them reads is
            // dropped without an error.
            if (parse_run(fields, r))
                runs_.push_back(std::move(r));
            else if (parse_check(fields, c))
                checks_.push_back(std::move(c));
            else if (parse_entry(line, e))
                entries_.push_back(std::move(e));
        }
    } catch (const std::bad_alloc&) {
        // Out of memory empties all three lists rather than keeping a partial record.
        entries_.clear();
        runs_.clear();
        checks_.clear();
        error = folder + "/" + kFileName + ": not enough memory to read it";
        return false;
    }
    return true;
}

const OffloadEntry* OffloadRecord::find(const TakeIdentity& take) const {
    // Newest first, so the latest copy of the take that still stands is the one returned.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        // A copy of part of a take answers only for that part (whose identity carries the
        // part's frames), never for the whole take.
        if (!(it->take == take) || (it->range && (it->range->first != take.firstFrame ||
                                                  it->range->second != take.lastFrame)))
            continue;
        // A failed check made since this copy was recorded passes it over, and an older entry of
        // the same take is tried.
        const OffloadFileCheck* check = last_check(it->file, it->when);
        if (check && !check->good) continue;
        struct stat st {};
        const std::string path = folder_ + "/" + it->file;
        // lstat does not follow a symbolic link, so only a regular file under the name counts, and
        // an entry with no hash never does.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !it->hash.empty()) {
            return &*it;
        }
    }
    return nullptr;
}

const OffloadFileCheck* OffloadRecord::last_check(const std::string& file, std::time_t since) const {
    for (auto it = checks_.rbegin(); it != checks_.rend(); ++it) {
        // Checks made before since belong to an earlier copy under the same name and are ignored.
        if (it->file == file && it->when >= since) return &*it;
    }
    return nullptr;
}

bool OffloadRecord::append(const OffloadEntry& entry, std::string& error) {
    // The line reaches the file before memory, so memory never holds an entry that failed to be
    // written.
    if (!append_text(format_entry(entry), error)) return false;
    entries_.push_back(entry);
    return true;
}

bool OffloadRecord::append_run(const OffloadRunEntry& run, std::string& error) {
    if (!append_text(format_run_line(run), error)) return false;
    runs_.push_back(run);
    return true;
}

bool OffloadRecord::append_checks(const std::vector<OffloadFileCheck>& checks,
                                  std::string& error) {
    // An empty list writes nothing and does not create the file.
    if (checks.empty()) return true;
    std::string text;
    for (const OffloadFileCheck& c : checks) {
        text += "check\t" + escape(c.file) + '\t' + std::to_string(static_cast<long long>(c.when)) +
                '\t' + (c.good ? "good" : "failed") + '\n';
    }
    if (!append_text(text, error)) return false;
    checks_.insert(checks_.end(), checks.begin(), checks.end());
    return true;
}

bool record_folder_check(const std::string& folder, const FolderCheck& check, std::string& error) {
    struct stat st {};
    // Checks are added only to a folder that already has a record; without one nothing is written
    // and the call succeeds.
    if (::lstat((folder + "/" + OffloadRecord::kFileName).c_str(), &st) != 0) return true;
    OffloadRecord record;
    if (!record.load(folder, error)) return false;
    // All checks of one call share one time.
    const std::time_t now = std::time(nullptr);
    std::vector<OffloadFileCheck> checks;
    for (const std::string& file : check.verified)
        checks.push_back({file, now, true});
    for (const std::string& file : check.failedFiles)
        checks.push_back({file, now, false});
    return record.append_checks(checks, error);
}

bool OffloadRecord::append_text(const std::string& body, std::string& error) {
    const std::string path = folder_ + "/" + kFileName;
    // O_APPEND sends every write to the end of the file.
    const int fd = cine::open_regular(path, O_RDWR | O_CREAT | O_APPEND, 0666, error);
    if (fd < 0) return false;
    struct stat st {};
    std::string text;
    // A new or empty file gets the header before its first line.
    if (::fstat(fd, &st) == 0 && st.st_size == 0) {
        text = std::string(kHeader) + "\n";
    } else {
        // A run killed mid-line left it unfinished: the new entry starts on a line of its own.
        char last = '\n';
        // Reads the file's last byte to see whether its last line ended.
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text = "\n";
    }
    text += body;
    std::size_t done = 0;
    while (done < text.size()) {
        // Retries after EINTR and keeps going after partial writes; a zero or failed write stops
        // the loop and fails the append.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The data reaches the disk before the append counts as done.
    const bool ok = done == text.size() && ::fdatasync(fd) == 0;
    if (!ok) error = path + ": " + std::strerror(errno);
    ::close(fd);
    return ok;
}

}  // namespace reelbay
