#include "link/take_name.h"

#include <cstdio>

std::string safe_take_name(const std::string& name) {
    std::string safe;
    safe.reserve(name.size());
    for (const char ch : name) {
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
