/*
 * Writes and reads a folder's hash list history under its history subfolder: a chain file lists
 * each manifest with its sequence number and C4 id, and each manifest lists file paths with their
 * hashes. A Generation must be begun before records are added; begin fixes the folder, creator,
 * start time and a fresh manifest number and name, and every add rewrites the whole manifest and
 * then the chain, each through a temporary file and a rename. read_history reads the chain, then
 * each manifest it names, and collects their records in sequence order along with any problems
 * found. check_folder uses that history to sort each recorded file into missing, changed or
 * verified, hashing the files that still match in size while reporting progress and honouring a
 * stop check, and then lists the files on disk that no manifest names.
 */
#include "mhl/history.h"

#include "cine/file_descriptor.h"
#include "cine/small_file.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace mhl {
namespace {

namespace fs = std::filesystem;

// Namespaces written into the documents: the first on each manifest's root, the second on the
// chain file's root, and the third bound to a prefix on the manifest root for the station element
// under metadata.
constexpr const char* kNamespace = "urn:ASC:MHL:v2.0";
constexpr const char* kChainNamespace = "urn:ASC:MHL:DIRECTORY:v2.0";
constexpr const char* kOwnNamespace = "urn:reelbay:offload:1";

// Files of the folder that are no media of the history: the history itself, our part files
// and the offload record.
const char* const kIgnored[] = {"ascmhl", "*.part", ".reelbay-offloads", "reports"};

// Adds exactly one '/' between the parts unless the folder is empty or already ends in one:
// join("a/", "b") and join("a", "b") both give "a/b", and join("", "b") gives "b".
std::string join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Declared ahead so that read_history can wrap it in its out-of-memory guard before it is defined.
bool read_history_unguarded(const std::string& folder, History& history, std::string& error);

// The highest sequence number a history may hold: manifest names carry at most nine
// digits, and the next run's number must still fit.
constexpr long long kMaxSequence = 999999999;

// Manifests carry the folder's name; it is cut to this many bytes so that the manifest's
// name (number, name, time, ".mhl") and its temporary name stay far below NAME_MAX.
constexpr std::size_t kMaxFolderNameInManifest = 64;

// Syncing the folder itself makes a rename inside it durable. It returns false only when the
// folder cannot be opened; replace_file does not look at the result.
bool sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    ::fsync(fd);
    ::close(fd);
    return true;
}

// Replaces path with bytes in one step: a reader sees the old or the new file, never part.
bool replace_file(const std::string& folder, const std::string& name, const std::string& bytes,
                  std::string& error) {
    // The temporary name is a hidden file in the same folder, so the rename that follows stays
    // within one file system, where rename replaces the target in one step.
    const std::string path = join(folder, name);
    const std::string temp = join(folder, "." + name + ".tmp");
    // A leftover of a killed run, or anything planted under our name, is removed first;
    // then only a fresh regular file of our own is written.
    ::unlink(temp.c_str());
    // With O_CREAT | O_EXCL the open fails rather than reuse anything that appears under the
    // temporary name between the unlink and the open.
    const int fd = cine::open_regular(temp, O_WRONLY | O_CREAT | O_EXCL, 0666, error);
    if (fd < 0) return false;
    std::size_t done = 0;
    // A short write carries on from where it stopped and EINTR retries; a zero-byte write or any
    // other error ends the loop with done short of the size, which makes ok false.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The file is renamed into place only after every byte is written and fsync has succeeded.
    // errno is saved because close may change it.
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    // The error names the rename's errno when writing succeeded, and the saved write or fsync
    // errno otherwise. The temporary file is removed on either failure, so no stray ".tmp" file is
    // left behind.
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(ok ? errno : savedErrno);
        ::unlink(temp.c_str());
        return false;
    }
    // Makes the new directory entry durable; a failure here does not change the result.
    sync_folder(folder);
    return true;
}

// Deleter for XmlDoc, so that every return path frees the parsed document.
struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// A null XmlDoc means the bytes did not parse; every caller reports that the same way as a wrong
// root element. Parse errors and warnings are not printed.
XmlDoc parse_xml(const std::string& bytes) {
    // No network, no external entities, no DTD loading.
    return XmlDoc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// Only element nodes match, so text or comment nodes are never taken for the named element.
bool named(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Returns the node's text content, including that of its descendants, with leading and trailing
// whitespace trimmed: "  ab c \n" gives "ab c", and text made only of whitespace gives "".
std::string text_of(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Hash values may be wrapped over lines in a file written by hand.
std::string squeeze(const std::string& text) {
    // Removes whitespace anywhere in the text, not just at its ends: "ab cd\n ef" gives "abcdef".
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
    }
    return out;
}

// A missing attribute reads as "", the same as one that is present but empty.
std::string attribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// Looks only at direct children and returns the first match; later elements of the same name are
// ignored.
const xmlNode* child(const xmlNode* node, const char* name) {
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (named(c, name)) return c;
    }
    return nullptr;
}

// A chain's sequencenr: decimal digits only, 1 to kMaxSequence.
bool sequence_number(const std::string& text, int& number) {
    // Nine digits at most keeps the value well within an int. "0" and "1000000000" fail, "007"
    // gives 7, and "+5" or " 5" fail on the digit check.
    if (text.empty() || text.size() > 9) return false;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > kMaxSequence) return false;
    number = static_cast<int>(value);
    return true;
}

// A missing chain file counts as an empty chain and returns true; a refused read passes on
// read_small_file's error. One bad sequence number discards the whole chain. Entries keep file
// order, duplicates are accepted, and a missing path or c4 element leaves that field empty.
bool read_chain(const std::string& historyFolder, std::vector<ChainEntry>& chain,
                std::string& error) {
    chain.clear();
    std::string bytes;
    const std::string path = join(historyFolder, kChainFile);
    switch (cine::read_small_file(path, bytes, error)) {
        case cine::SmallFileEnd::Missing:
            error.clear();
            return true;  // no chain yet
        case cine::SmallFileEnd::Refused:
            return false;
        case cine::SmallFileEnd::Read:
            break;
    }
    XmlDoc doc = parse_xml(bytes);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    // Bytes that do not parse and a document with any other root element are reported alike.
    if (!root || !named(root, "ascmhldirectory")) {
        error = path + ": not a chain file";
        return false;
    }
    for (const xmlNode* h = root->children; h; h = h->next) {
        if (!named(h, "hashlist")) continue;
        ChainEntry entry;
        const std::string number = attribute(h, "sequencenr");
        if (!sequence_number(number, entry.sequence)) {
            error = path + ": sequence number '" + number + "' is not a number from 1 to " +
                    std::to_string(kMaxSequence) + "; the history is not used";
            chain.clear();
            return false;
        }
        if (const xmlNode* p = child(h, "path")) entry.path = text_of(p);
        if (const xmlNode* c = child(h, "c4")) entry.c4 = squeeze(text_of(c));
        chain.push_back(entry);
    }
    return true;
}

// "0012_..." -> 12; 0 for other names.
int manifest_number(const std::string& name) {
    // Needs a ".mhl" ending and one to nine leading digits followed by '_'. "0012_x.mhl" gives 12;
    // "12.mhl" gives 0, because the first non-digit is '.', and "abc_x.mhl" gives 0. "0000_x.mhl"
    // parses to 0 as well, so it is not counted as a manifest.
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".mhl") != 0) return 0;
    std::size_t i = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9')
        ++i;
    if (i == 0 || i >= name.size() || name[i] != '_' || i > 9) return 0;
    return std::atoi(name.substr(0, i).c_str());
}

// The folder's name as a manifest's name carries it: bytes no file name or hash list
// should hold (separators, control characters, invalid UTF-8) become '_', and it is cut
// on a character boundary to kMaxFolderNameInManifest bytes.
std::string folder_name(const std::string& folder) {
    // canonical turns "." or a trailing slash into the real folder name: "/media/card/" on its own
    // would have an empty filename(). When the folder cannot be resolved, the path is used as
    // given.
    std::error_code ec;
    fs::path p = fs::canonical(folder, ec);
    if (ec) p = fs::path(folder);
    const std::string raw = p.filename().string();
    std::string name;
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t length = 1;
        const auto c = static_cast<unsigned char>(raw[i]);
        std::string piece;
        // The lead byte only suggests a length; the sequence is kept only when xml_escape accepts
        // it as one well-formed character. A stray continuation byte, or a sequence cut short at
        // the end of the name, becomes a single '_' and the scan moves on by one byte.
        if (c >= 0x80) {
            length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
            std::string escaped;
            if (i + length > raw.size() || !xml_escape(raw.substr(i, length), escaped)) length = 1;
        }
        if (length > 1) {
            piece = raw.substr(i, length);
        } else {
            // Separators, control characters and the five characters XML would have to escape all
            // become '_', so the manifest name never needs escaping in a file name or in the
            // chain.
            const bool plain = c >= 0x20 && c < 0x7f && c != '/' && c != '\\' && c != '&' &&
                               c != '<' && c != '>' && c != '"' && c != '\'';
            piece = plain ? std::string(1, static_cast<char>(c)) : "_";
        }
        // The loop stops before a piece that would go past the limit, so a multi-byte character is
        // never split and the result is at most 64 bytes.
        if (name.size() + piece.size() > kMaxFolderNameInManifest) break;
        name += piece;
        i += length;
    }
    // The filename of "/" is empty, for example, so such a folder's manifests carry "root".
    if (name.empty() || name == "." || name == "..") name = "root";
    return name;
}

}  // namespace
}  // namespace mhl

bool reelbay::is_email_address(const std::string& text) {
    const auto at = text.find('@');
    if (at == 0 || at == std::string::npos) return false;
    const auto dot = text.find('.', at + 1);
    return dot != std::string::npos && dot > at + 1 && dot + 1 < text.size() &&
           text.find_first_of(" \t\r\n<>\"") == std::string::npos;
}

namespace mhl {
namespace {

// The buffer is zero-filled and one byte longer than the length passed, so the name stays
// terminated even when it is truncated. Failure gives "localhost".
std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

// A recorded path is used only when it stays inside the folder.
bool safe_relative(const std::string& path) {
    // Rejects absolute paths and any empty, "." or ".." segment. "a/b.c" passes, while "a//b",
    // "a/./b" and "a/" fail; in "a/" the loop reaches an empty last segment.
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part == ".." || part == "." || part.empty()) return false;
        start = end + 1;
    }
    return true;
}

// Opens relative (checked by safe_relative) inside the folder open as folderFd, never
// through a symbolic link at any step, without blocking on a pipe; only a regular file.
// -1 with errno set: ELOOP when a step is a symbolic link, EINVAL when the file is not a
// regular one, ENOENT or ENOTDIR when it is not there.
int open_beneath(int folderFd, const std::string& relative) {
    // Walks the path one segment at a time, each opened relative to the previous one. Intermediate
    // steps need O_DIRECTORY, and the last uses O_NONBLOCK so that opening a FIFO does not hang.
    // Each intermediate folder descriptor is closed once the next step has been tried, but
    // folderFd, which the caller owns, is never closed.
    int at = folderFd;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        const bool last = slash == std::string::npos;
        // For the last segment, substr with npos takes the rest of the path.
        const std::string part = relative.substr(start, last ? slash : slash - start);
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        const int fd = ::openat(at, part.c_str(), flags);
        // Saved now because fstatat and close below may overwrite errno.
        int saved = errno;
        if (fd < 0 && saved == ENOTDIR) {
            // O_DIRECTORY | O_NOFOLLOW on a link fails as "not a folder": tell the two apart.
            struct stat st {};
            if (::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                saved = ELOOP;
        }
        // Closed whether or not the open succeeded.
        if (at != folderFd) ::close(at);
        if (fd < 0) {
            errno = saved;
            return -1;
        }
        if (last) {
            struct stat st {};
            // A final step that is a folder, FIFO, device or socket is refused with EINVAL.
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(fd);
                errno = EINVAL;
                return -1;
            }
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        at = fd;
        start = slash + 1;
    }
}

// A pattern, with any leading '/' removed, matches either the whole relative path (where
// FNM_PATHNAME keeps '*' from crossing '/') or the base name alone. "*.part" therefore matches
// "a/b.part" through its base name, and "ascmhl" matches the history folder, whose contents the
// folder walk then skips.
bool ignored(const std::string& relative, const std::vector<std::string>& patterns) {
    // With no '/', find_last_of gives npos, and npos + 1 wraps to 0, so the base is the whole
    // path.
    const std::string base = relative.substr(relative.find_last_of('/') + 1);
    for (const std::string& p : patterns) {
        const std::string pattern = !p.empty() && p.front() == '/' ? p.substr(1) : p;
        if (fnmatch(pattern.c_str(), relative.c_str(), FNM_PATHNAME) == 0 ||
            fnmatch(pattern.c_str(), base.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Returns false for control characters other than tab, LF and CR, for DEL, and for malformed
// UTF-8, which lets callers refuse a name outright; out is then incomplete. Tab, LF and CR become
// character references so that attribute values keep them instead of having them normalised to
// spaces. "a&b" gives "a&amp;b".
bool xml_escape(const std::string& text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            if (c == 0x7f) return false;
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&apos;";
                    break;
                case '\t':
                    out += "&#9;";
                    break;
                case '\n':
                    out += "&#10;";
                    break;
                case '\r':
                    out += "&#13;";
                    break;
                default:
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence (no overlong forms, no surrogates), copied as it is.
        std::size_t length = 0;
        uint32_t cp = 0;
        // 0xc0 and 0xc1 could only start overlong two-byte forms, and lead bytes from 0xf5 up
        // would exceed U+10FFFF, so these and the continuation bytes 0x80..0xbf are rejected as
        // starts.
        if (c >= 0xc2 && c <= 0xdf)
            length = 2, cp = c & 0x1f;
        else if (c >= 0xe0 && c <= 0xef)
            length = 3, cp = c & 0x0f;
        else if (c >= 0xf0 && c <= 0xf4)
            length = 4, cp = c & 0x07;
        else
            return false;
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        // The three-byte E0 80 80, for example, decodes to 0, which is below 0x800, and is refused
        // as overlong.
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe || cp == 0xffff) {
            return false;
        }
        out.append(text, i, length);
        i += length;
    }
    return true;
}

// UTC, with one-second resolution, in the fixed form that parse_iso_time reads back; the 20
// characters fit the buffer.
std::string iso_time(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Resets all state, so it must run before add. An existing history folder is accepted, but lstat
// rejects a symbolic link or anything that is not a folder. The new number is one more than the
// highest of the chain's sequence numbers, the numbers in its manifest names and the manifest-like
// files in the folder. A chain at 1 and 2 plus a stray "0005_x.mhl" gives 6. When the folder
// cannot be listed, only the chain counts.
bool Generation::begin(const std::string& folder, const Creator& creator, std::time_t start,
                       std::string& error) {
    folder_ = folder;
    creator_ = creator;
    if (creator_.host.empty()) creator_.host = host_name();
    start_ = start;
    records_.clear();
    const std::string history = join(folder, kHistoryFolder);
    if (::mkdir(history.c_str(), 0777) != 0 && errno != EEXIST) {
        error = history + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(history.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = history + ": not a folder";
        return false;
    }
    std::vector<ChainEntry> chain;
    if (!read_chain(history, chain, error)) return false;
    int last = 0;
    for (const ChainEntry& e : chain)
        last = std::max({last, e.sequence, manifest_number(e.path)});
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(history, ec))
        last = std::max(last, manifest_number(entry.path().filename().string()));
    // Stops before any number would need a tenth digit.
    if (last >= kMaxSequence) {
        error = history + ": the history already holds manifest number " + std::to_string(last) +
                "; no further one can be numbered";
        return false;
    }
    number_ = last + 1;

    std::tm tm{};
    gmtime_r(&start, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d_%H%M%SZ", &tm);
    char number[16];
    // %04d pads to four digits; larger numbers use up to nine. Number 6 for folder "card" gives
    // "0006_card_<time>.mhl".
    std::snprintf(number, sizeof number, "%04d", number_);
    manifestName_ = std::string(number) + "_" + folder_name(folder) + "_" + when + ".mhl";
    manifestPath_ = join(history, manifestName_);
    return true;
}

// The path is checked before the record is kept. When writing fails, the record is taken out again
// so a later add does not carry it. Each add rewrites the whole manifest, so writing grows with
// the number of records.
bool Generation::add(const FileRecord& record, std::string& error) {
    std::string escaped;
    if (!safe_relative(record.path) || !xml_escape(record.path, escaped)) {
        error = record.path + ": a name a hash list cannot hold";
        return false;
    }
    records_.push_back(record);
    if (write(error)) return true;
    records_.pop_back();
    return false;
}

bool Generation::write(std::string& error) {
    std::string text;
    const auto esc = [&](const std::string& s) {
        std::string out;
        // Names were checked on the way in; any other text that XML cannot carry is dropped.
        if (!xml_escape(s, out)) out.clear();
        return out;
    };
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<hashlist version=\"2.0\" xmlns=\"" << kNamespace << "\" xmlns:reelbay=\""
      << kOwnNamespace << "\">\n"
      << "  <creatorinfo>\n"
      << "    <creationdate>" << iso_time(start_) << "</creationdate>\n"
      << "    <hostname>" << esc(creator_.host) << "</hostname>\n"
      << "    <tool version=\"" << esc(creator_.version) << "\">" << esc(creator_.tool)
      << "</tool>\n";
    const reelbay::ProductionDetails& d = creator_.details;
    if (!d.operatorName.empty()) {
        x << "    <author";
        if (!d.operatorRole.empty()) x << " role=\"" << esc(d.operatorRole) << "\"";
        // An operator email that is_email_address rejects is left out, but the author element is
        // still written.
        if (reelbay::is_email_address(d.operatorEmail)) x << " email=\"" << esc(d.operatorEmail) << "\"";
        x << ">" << esc(d.operatorName) << "</author>\n";
    }
    if (!d.location.empty()) x << "    <location>" << esc(d.location) << "</location>\n";
    std::string comment;
    // Joins the non-empty parts with "; ": production "P", reel "R" and no note give "production
    // P; reel R".
    const auto add = [&comment](const std::string& part) {
        if (!part.empty()) comment += (comment.empty() ? "" : "; ") + part;
    };
    if (!creator_.stationModel.empty() || !creator_.magazine.empty()) {
        add("Offloaded from " + creator_.stationModel + " serial " +
            std::to_string(creator_.stationSerial) + ", magazine " + creator_.magazine);
    }
    if (!d.production.empty()) add("production " + d.production);
    if (!d.reel.empty()) add("reel " + d.reel);
    add(d.note);
    if (!comment.empty()) x << "    <comment>" << esc(comment) << "</comment>\n";
    x << "  </creatorinfo>\n"
      << "  <processinfo>\n"
      << "    <process>transfer</process>\n"
      << "    <ignore>\n";
    // Every manifest names these patterns, and check_folder applies the same list when it looks
    // for unlisted files.
    for (const char* pattern : kIgnored)
        x << "      <pattern>" << esc(pattern) << "</pattern>\n";
    x << "    </ignore>\n"
      << "  </processinfo>\n";
    if (!records_.empty()) {
        x << "  <hashes>\n";
        for (const FileRecord& r : records_) {
            // One hash element per record, named after its hash kind. A path added twice appears
            // twice.
            x << "    <hash>\n"
              << "      <path size=\"" << r.size << "\" lastmodificationdate=\""
              << iso_time(r.modified) << "\">" << esc(r.path) << "</path>\n"
              << "      <" << cine::hash_name(r.kind) << " action=\"" << esc(r.action)
              << "\" hashdate=\"" << iso_time(r.hashDate) << "\">" << esc(r.hash) << "</"
              << cine::hash_name(r.kind) << ">\n"
              << "    </hash>\n";
        }
        x << "  </hashes>\n";
    }
    if (!creator_.stationModel.empty() || !creator_.magazine.empty()) {
        x << "  <metadata>\n"
          << "    <reelbay:station model=\"" << esc(creator_.stationModel) << "\" serial=\""
          << creator_.stationSerial << "\" magazine=\"" << esc(creator_.magazine) << "\"/>\n"
          << "  </metadata>\n";
    }
    x << "</hashlist>\n";
    text = x.str();

    const std::string history = join(folder_, kHistoryFolder);
    // The manifest is replaced before the chain. If the chain write then fails, the manifest stays
    // on disk without a chain entry, and read_history reports it as "manifest not in the chain".
    if (!replace_file(history, manifestName_, text, error)) return false;

    // The chain as it stands now (another tool may have added to it), with this manifest's
    // entry added or brought up to date.
    std::vector<ChainEntry> chain;
    if (!read_chain(history, chain, error)) return false;
    // The C4 id covers exactly the bytes just written, which is what read_history compares
    // against.
    const std::string c4 = cine::c4_id(text.data(), text.size());
    bool found = false;
    for (ChainEntry& e : chain) {
        // A later add finds this manifest already chained and only updates its id, so repeated
        // adds keep one entry per manifest.
        if (e.path == manifestName_) {
            e.c4 = c4;
            found = true;
        }
    }
    if (!found) {
        int sequence = 0;
        for (const ChainEntry& e : chain)
            sequence = std::max(sequence, e.sequence);
        if (sequence >= kMaxSequence) {
            error = history + ": the chain already holds sequence number " +
                    std::to_string(sequence) + "; no further one can be numbered";
            return false;
        }
        // The sequence is the larger of the chain's highest + 1 and number_. Chain highest 3 with
        // number_ 6 gives 6; if another tool has meanwhile raised the chain to 7, it gives 8.
        chain.push_back({std::max(sequence + 1, number_), manifestName_, c4});
    }
    std::ostringstream c;
    c << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<ascmhldirectory xmlns=\"" << kChainNamespace << "\">\n";
    for (const ChainEntry& e : chain) {
        c << "  <hashlist sequencenr=\"" << e.sequence << "\">\n"
          << "    <path>" << esc(e.path) << "</path>\n"
          << "    <c4>" << esc(e.c4) << "</c4>\n"
          << "  </hashlist>\n";
    }
    c << "</ascmhldirectory>\n";
    // The whole chain, including entries other tools wrote, is written back. A path or id that
    // xml_escape refuses is written as empty.
    return replace_file(history, kChainFile, c.str(), error);
}

namespace {
// "2026-12-13T05:30:00Z" (the form iso_time writes) -> seconds; 0 for any other text.
std::time_t parse_iso_time(const std::string& text) {
    // Only the exact form with a trailing 'Z' is read; a time with an offset such as "+01:00", or
    // a missing attribute, gives 0. timegm reads the fields as UTC.
    std::tm tm{};
    char zone = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &zone) != 7 ||
        zone != 'Z')
        return 0;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return ::timegm(&tm);
}
}  // namespace

// Only std::bad_alloc is caught. The history is reset so the caller never sees a partly filled
// one.
bool read_history(const std::string& folder, History& history, std::string& error) {
    // A history in a shared folder may be built to exhaust memory (many manifests just
    // under the size limit, each with a huge number of records).
    try {
        return read_history_unguarded(folder, history, error);
    } catch (const std::bad_alloc&) {
        history = {};
        error = folder + ": the hash list history is too large to read";
        return false;
    }
}

namespace {

// Unlike read_chain, this requires the chain file to exist. The chain is sorted by sequence so
// that records come in history order, which latest_record relies on. Damaged or missing manifests
// become problems and do not fail the read; only an unusable chain does.
bool read_history_unguarded(const std::string& folder, History& history, std::string& error) {
    history = {};
    const std::string historyFolder = join(folder, kHistoryFolder);
    struct stat st {};
    if (::stat(join(historyFolder, kChainFile).c_str(), &st) != 0) {
        error = folder + ": no hash list history (" + kHistoryFolder + "/" + kChainFile + ")";
        return false;
    }
    if (!read_chain(historyFolder, history.chain, error)) return false;
    std::sort(history.chain.begin(), history.chain.end(),
              [](const ChainEntry& a, const ChainEntry& b) { return a.sequence < b.sequence; });

    std::set<std::string> chained;
    for (const ChainEntry& entry : history.chain) {
        chained.insert(entry.path);
        // A name that is empty or holds '/' is not opened, so a chain entry cannot point outside
        // the history folder; it still counts as chained.
        if (entry.path.empty() || entry.path.find('/') != std::string::npos) {
            history.problems.push_back(kChainFile + std::string(": bad manifest name '") +
                                       entry.path + "'");
            continue;
        }
        const std::string path = join(historyFolder, entry.path);
        std::string bytes;
        std::string why;
        const cine::SmallFileEnd read = cine::read_small_file(path, bytes, why);
        if (read == cine::SmallFileEnd::Missing) {
            history.problems.push_back(entry.path + ": manifest missing");
            continue;
        }
        if (read == cine::SmallFileEnd::Refused) {
            history.problems.push_back(entry.path + ": manifest unreadable (" + why + ")");
            continue;
        }
        if (cine::c4_id(bytes.data(), bytes.size()) != entry.c4) {
            history.problems.push_back(entry.path + ": manifest altered (C4 id differs)");
            // Its records are still read: the files are checked against them all the same.
        }
        // An altered manifest is still parsed; one that does not parse at all yields no records.
        XmlDoc doc = parse_xml(bytes);
        const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
        if (!root || !named(root, "hashlist")) {
            history.problems.push_back(entry.path + ": not a hash list");
            continue;
        }
        const xmlNode* hashes = child(root, "hashes");
        for (const xmlNode* h = hashes ? hashes->children : nullptr; h; h = h->next) {
            if (!named(h, "hash")) continue;
            const xmlNode* p = child(h, "path");
            if (!p) continue;
            FileRecord base;
            base.path = text_of(p);
            // A missing or non-numeric size reads as 0, so a later size check fails unless the
            // file is empty.
            base.size = std::strtoull(attribute(p, "size").c_str(), nullptr, 10);
            base.modified = parse_iso_time(attribute(p, "lastmodificationdate"));
            bool any = false;
            for (const xmlNode* v = h->children; v; v = v->next) {
                if (v->type != XML_ELEMENT_NODE) continue;
                // Child elements whose names hash_kind_from_name does not recognise, such as path,
                // are skipped.
                const auto kind = cine::hash_kind_from_name(reinterpret_cast<const char*>(v->name));
                if (!kind) continue;
                FileRecord r = base;
                r.kind = *kind;
                r.hash = squeeze(text_of(v));
                // Stored lowercased; check_folder later compares hashes exactly.
                std::transform(r.hash.begin(), r.hash.end(), r.hash.begin(),
                               [](unsigned char ch) { return std::tolower(ch); });
                r.action = attribute(v, "action");
                // A hash without an action counts as "original", so latest_record can use it.
                if (r.action.empty()) r.action = "original";
                history.records.push_back(r);
                any = true;
            }
            // A path without any known hash is still recorded as "unsupported": it is then not
            // listed as unlisted, and latest_record skips it, giving "no usable hash recorded".
            if (!any) {
                FileRecord r = base;
                r.action = "unsupported";
                history.records.push_back(r);
            }
        }
    }
    std::error_code ec;
    // Manifest-like files that no chain entry names are reported; a listing error ends this scan
    // silently.
    for (const auto& entry : fs::directory_iterator(historyFolder, ec)) {
        const std::string name = entry.path().filename().string();
        if (manifest_number(name) > 0 && !chained.count(name))
            history.problems.push_back(name + ": manifest not in the chain");
    }
    return true;
}

}  // namespace

// Scans from the end, so the last record in history order with action "original" or "verified"
// wins; other actions are skipped. The pointer is into history.records and stays valid only while
// that vector is unchanged.
const FileRecord* latest_record(const History& history, const std::string& path) {
    for (auto it = history.records.rbegin(); it != history.records.rend(); ++it) {
        if (it->path == path && (it->action == "original" || it->action == "verified")) return &*it;
    }
    return nullptr;
}

bool check_folder(const std::string& folder, FolderCheck& result, std::string& error) {
    return mhl::check_folder(folder, FolderCheckOptions{}, result, error);
}

// Returns false only when the history cannot be read or the folder cannot be opened; every
// per-file outcome goes into the result. A stop returns true with stopped set and the lists partly
// filled.
bool check_folder(const std::string& folder, const FolderCheckOptions& options, FolderCheck& result,
                  std::string& error) {
    result = {};
    History history;
    if (!read_history(folder, history, error)) return false;
    result.problems = history.problems;

    std::vector<std::string> paths;
    std::set<std::string> recorded;
    // Each path is checked once, in order of first appearance.
    for (const FileRecord& r : history.records) {
        if (recorded.insert(r.path).second) paths.push_back(r.path);
    }
    // What can be settled without reading goes first; the rest is read in history order.
    struct ToRead {
        std::string path;
        const FileRecord* record;
    };
    std::vector<ToRead> toRead;
    FolderCheckProgress progress;
    cine::FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.valid()) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    for (const std::string& path : paths) {
        if (!safe_relative(path)) {
            result.problems.push_back(path + ": recorded path leads outside the folder");
            continue;
        }
        const FileRecord* record = latest_record(history, path);
        if (!record) {
            result.problems.push_back(path + ": no usable hash recorded");
            continue;
        }
        // A recorded path is followed inside the folder only: one that passes through a
        // symbolic link (a subfolder replaced by a link to /etc) is neither read nor sized.
        const int fd = open_beneath(folderFd.get(), path);
        // A path through a symbolic link is only a problem; it is not counted as missing or
        // failed.
        if (fd < 0 && errno == ELOOP) {
            result.problems.push_back(path + ": recorded path passes through a symbolic link");
            continue;
        }
        struct stat st {};
        // Any other failure to open, including EINVAL for a non-regular file, counts the file as
        // missing.
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) ::close(fd);
            result.missing.push_back(path);
            result.failedFiles.push_back(path);
            continue;
        }
        // Owning the descriptor here closes it on every path out of this iteration.
        cine::FileDescriptor file(fd);
        // A size mismatch settles the file without reading it. Size 100 against a recorded 120
        // gives "path (size 100, recorded 120)".
        if (static_cast<uint64_t>(st.st_size) != record->size) {
            result.changed.push_back(path + " (size " + std::to_string(st.st_size) + ", recorded " +
                                     std::to_string(record->size) + ")");
            result.failedFiles.push_back(path);
            continue;
        }
        toRead.push_back({path, record});
        // Only files still to be hashed count toward folderBytes, so progress ends at 100 %.
        progress.folderBytes += record->size;
    }

    progress.fileCount = toRead.size();
    // Progress is reported at the start of each file, every 64 MiB within it, and when it ends.
    constexpr uint64_t kReportEvery = 64ull * 1024 * 1024;
    const auto report = [&] {
        if (options.progress) options.progress(progress);
    };
    for (size_t i = 0; i < toRead.size(); ++i) {
        // Checked before each file; hash_open_file also gets the check through reading.stop.
        if (options.stopRequested && options.stopRequested()) {
            result.stopped = true;
            return true;
        }
        const ToRead& file = toRead[i];
        const uint64_t folderBefore = progress.folderBytesDone;
        progress.file = file.path;
        progress.fileIndex = i;
        progress.fileBytes = file.record->size;
        progress.fileBytesDone = 0;
        report();
        uint64_t sinceReport = 0;
        uint64_t readBefore = 0;
        cine::FileReadOptions reading;
        reading.dropCache = true;
        reading.stop = options.stopRequested;
        // The callback gets the running total read so far; the difference is the new amount. Calls
        // with 10 and then 30 give n = 10 and then 20.
        reading.read = [&](uint64_t bytesRead) {
            const uint64_t n = bytesRead - readBefore;
            readBefore = bytesRead;
            // A file grown since it was looked at counts no further than its recorded size.
            progress.fileBytesDone = std::min(progress.fileBytesDone + n, progress.fileBytes);
            progress.folderBytesDone = folderBefore + progress.fileBytesDone;
            sinceReport += n;
            // No mid-file report once the file is complete, because the end-of-file report
            // follows.
            if (sinceReport >= kReportEvery && progress.fileBytesDone < progress.fileBytes) {
                sinceReport = 0;
                report();
            }
        };
        std::string hex;
        std::string readError;
        // Opened again the same way: the folder may have changed since it was looked at.
        const cine::FileDescriptor opened(open_beneath(folderFd.get(), file.path));
        cine::FileHashEnd end = cine::FileHashEnd::Failed;
        if (opened.valid()) {
            end = cine::hash_open_file(opened.get(), join(folder, file.path), file.record->kind,
                                       reading, hex, readError);
        } else {
            // errno here still comes from the failed open_beneath.
            readError = errno == ELOOP ? "passes through a symbolic link" : std::strerror(errno);
        }
        if (end == cine::FileHashEnd::Stopped) {
            result.stopped = true;
            return true;
        }
        // A failed file also counts in full, so folderBytesDone reaches folderBytes.
        progress.fileBytesDone = progress.fileBytes;
        progress.folderBytesDone = folderBefore + progress.fileBytes;
        report();
        if (end == cine::FileHashEnd::Failed) {
            result.changed.push_back(file.path + " (unreadable: " + readError + ")");
            result.failedFiles.push_back(file.path);
        } else if (hex != file.record->hash) {
            result.changed.push_back(file.path + " (" + cine::hash_name(file.record->kind) + " " +
                                     hex + ", recorded " + file.record->hash + ")");
            result.failedFiles.push_back(file.path);
        } else {
            result.verified.push_back(file.path);
        }
    }

    // Every manifest's ignore patterns hold for the whole folder, as do our own.
    std::vector<std::string> patterns(std::begin(kIgnored), std::end(kIgnored));
    std::error_code ec;
    // A walk error ends the listing without failing the check. With directory_options::none,
    // linked folders are not followed.
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Named as found under the folder: a link is not resolved (fs::relative would name
        // where it leads, "../../etc").
        const std::string relative =
            it->path().lexically_relative(fs::path(folder)).generic_string();
        if (ignored(relative, patterns)) {
            // Nothing below an ignored folder is visited.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        // is_directory follows links, so a link to a folder is caught by is_symlink. Links and
        // files are compared with the recorded paths; plain folders are never listed.
        if (it->is_symlink(ec) || !it->is_directory(ec)) {
            if (!recorded.count(relative)) result.unlisted.push_back(relative);
        }
    }
    // Sorted so the listing does not depend on the order the walk met the files.
    std::sort(result.unlisted.begin(), result.unlisted.end());
    return true;
}

}  // namespace mhl
