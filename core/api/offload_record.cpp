// The offload record: tab-separated lines, text fields with \\, \t and \n escaped.
//
//   reelbay-offloads 1
//   serial  magazine  take  trigger-secs  first  last  bytes  file  hash-kind  hash
//   verified  when  squeeze  display-aspect  view-x  view-y  view-width  view-height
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
constexpr std::size_t kFields = 18;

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
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

std::vector<std::string> split_tabs(const std::string& line) {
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
    if (f.size() < kFields) return false;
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
        e.verified = f[10] == "1";
        e.when = static_cast<std::time_t>(std::stoll(f[11]));
        e.squeeze = std::stod(f[12]);
        e.displayAspect = std::stod(f[13]);
        e.viewX = std::stoi(f[14]);
        e.viewY = std::stoi(f[15]);
        e.viewWidth = std::stoi(f[16]);
        e.viewHeight = std::stoi(f[17]);
    } catch (...) {
        return false;
    }
    return !e.file.empty() && e.file.find('/') == std::string::npos && e.file != "..";
}

std::string format_entry(const OffloadEntry& e) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.precision(17);
    s << e.take.stationSerial << '\t' << escape(e.take.magazine) << '\t' << escape(e.take.takeName)
      << '\t' << e.take.triggerSecs << '\t' << e.take.firstFrame << '\t' << e.take.lastFrame << '\t'
      << e.take.bytes << '\t' << escape(e.file) << '\t' << hash_name(e.kind) << '\t'
      << escape(e.hash) << '\t' << (e.verified ? 1 : 0) << '\t' << static_cast<long long>(e.when)
      << '\t' << e.squeeze << '\t' << e.displayAspect << '\t' << e.viewX << '\t' << e.viewY << '\t'
      << e.viewWidth << '\t' << e.viewHeight << '\n';
    return s.str();
}

}  // namespace

bool OffloadRecord::load(const std::string& folder, std::string& error) {
    folder_ = folder;
    entries_.clear();
    // Read on the catalogue's threads too: whatever stands under the name in a shared
    // folder must neither block nor flood us.
    std::string bytes;
    switch (cine::read_small_file(folder + "/" + kFileName, bytes, error)) {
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
                if (line == kHeader) continue;
            }
            OffloadEntry e;
            if (parse_entry(line, e)) entries_.push_back(std::move(e));
        }
    } catch (const std::bad_alloc&) {
        entries_.clear();
        error = folder + "/" + kFileName + ": not enough memory to read it";
        return false;
    }
    return true;
}

const OffloadEntry* OffloadRecord::find(const TakeIdentity& take) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (!(it->take == take)) continue;
        struct stat st {};
        const std::string path = folder_ + "/" + it->file;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !it->hash.empty()) {
            return &*it;
        }
    }
    return nullptr;
}

bool OffloadRecord::append(const OffloadEntry& entry, std::string& error) {
    const std::string path = folder_ + "/" + kFileName;
    const int fd = cine::open_regular(path, O_RDWR | O_CREAT | O_APPEND, 0666, error);
    if (fd < 0) return false;
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && st.st_size == 0) {
        text = std::string(kHeader) + "\n";
    } else {
        // A run killed mid-line left it unfinished: the new entry starts on a line of its own.
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text = "\n";
    }
    text += format_entry(entry);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool ok = done == text.size() && ::fdatasync(fd) == 0;
    if (!ok) error = path + ": " + std::strerror(errno);
    ::close(fd);
    if (ok) entries_.push_back(entry);
    return ok;
}

}  // namespace reelbay
