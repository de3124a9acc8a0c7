// Strict checks of the few values the privileged helpers accept from their caller.
// Shared by reelbay-admin and reelbay-netcap; no Qt, no locale, no regular expressions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace helper {

// A kernel interface name: 1 to 15 characters from [A-Za-z0-9._-], not "." or ".." and
// not starting with '-' (a tool could take it for an option).
inline bool valid_interface_name(std::string_view name) {
    if (name.empty() || name.size() > 15 || name == "." || name == ".." || name[0] == '-')
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Four decimal octets 0..255 joined by dots, no signs, spaces or leading zeros
// ("010" could mean octal to other tools). On success *out is the address, host order.
inline bool parse_dotted_ipv4(std::string_view text, uint32_t* out) {
    uint32_t value = 0;
    size_t pos = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        const size_t start = pos;
        unsigned part = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            part = part * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        const size_t digits = pos - start;
        if (digits == 0 || part > 255 || (digits > 1 && text[start] == '0')) return false;
        value = (value << 8) | part;
    }
    if (pos != text.size()) return false;
    if (out) *out = value;
    return true;
}

// A release version: one to four decimal numbers joined by dots ("0.1.0"); missing
// numbers count as 0, so "1.2" equals "1.2.0".
struct Version {
    std::array<uint32_t, 4> parts{};
    auto operator<=>(const Version&) const = default;
};

// Strictly "N(.N){0,3}", each N 1 to 6 digits without a leading zero (a lone "0" is fine).
inline bool parse_version(std::string_view text, Version* out) {
    Version v;
    size_t pos = 0;
    for (size_t part = 0;; ++part) {
        if (part == v.parts.size()) return false;
        const size_t start = pos;
        uint32_t value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 6)
            value = value * 10 + static_cast<uint32_t>(text[pos++] - '0');
        const size_t digits = pos - start;
        if (digits == 0 || (digits > 1 && text[start] == '0')) return false;
        v.parts[part] = value;
        if (pos == text.size()) break;
        if (text[pos] != '.') return false;
        ++pos;
    }
    if (out) *out = v;
    return true;
}

inline std::string version_text(const Version& v) {
    size_t used = v.parts.size();
    while (used > 3 && v.parts[used - 1] == 0)
        --used;
    std::string text;
    for (size_t i = 0; i < used; ++i)
        text += (i ? "." : "") + std::to_string(v.parts[i]);
    return text;
}

// Every helper carries "<prefix><version>" NUL-terminated in its file (version_stamp.cpp),
// so an installer can read the version from the bytes it installs without running them.
inline constexpr std::string_view kVersionStampPrefix = "REELBAY-HELPER-VERSION ";

// The first well-formed stamp in a program file's BYTES.
inline bool find_version_stamp(std::string_view bytes, Version* out) {
    for (size_t at = bytes.find(kVersionStampPrefix); at != std::string_view::npos;
         at = bytes.find(kVersionStampPrefix, at + 1)) {
        const size_t start = at + kVersionStampPrefix.size();
        const size_t end = bytes.find('\0', start);
        if (end != std::string_view::npos && parse_version(bytes.substr(start, end - start), out))
            return true;
    }
    return false;
}

}  // namespace helper
