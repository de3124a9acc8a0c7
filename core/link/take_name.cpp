#include "link/take_name.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 character at text[i] (no overlong forms, surrogates,
// code points above U+10FFFF, or the noncharacters U+FFFE and U+FFFF); 0 when there is
// none.
std::size_t utf8_length(const std::string& text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return 1;
    std::size_t length = 0;
    uint32_t cp = 0;
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2, cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3, cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4, cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3f);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe || cp == 0xffff) {
        return 0;
    }
    return length;
}

}  // namespace

std::string safe_take_name(const std::string& name) {
    std::string safe;
    safe.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = utf8_length(name, i);
        if (length == 0) {
            safe += kReplacement;  // one byte at a time: the rest may start a character
            ++i;
            continue;
        }
        if (length > 1) {
            safe.append(name, i, length);
            i += length;
            continue;
        }
        const char ch = name[i++];
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) continue;  // NUL and control characters
        if (c == '/' || c == '\\') {
            safe += '_';
            continue;
        }
        if (c == '.' && safe.empty()) continue;  // no hidden files, no "." or ".."
        safe += ch;
    }
    return safe;
}

void make_take_file_name(const std::string& name, int takeNumber, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    if (size > kMaxTakeFileName + 1) size = kMaxTakeFileName + 1;
    char suffix[32];
    const int n = std::snprintf(suffix, sizeof suffix, "_Take%02d.cine", takeNumber);
    const size_t suffixLen = n > 0 ? static_cast<size_t>(n) : 0;

    std::string base = safe_take_name(name);
    if (base.empty()) base = "Phantom";
    const size_t room = size - 1 > suffixLen ? size - 1 - suffixLen : 0;
    if (base.size() > room) {
        size_t cut = room;
        // Do not split a UTF-8 sequence: back up over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        base.resize(cut);
    }
    std::snprintf(out, size, "%s%s", base.c_str(), suffix);
}
