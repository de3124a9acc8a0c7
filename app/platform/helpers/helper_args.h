// Strict checks of the few values the privileged helpers accept from their caller.
// Shared by reelbay-admin and reelbay-netcap; no Qt, no locale, no regular expressions.
#pragma once

#include <cstdint>
#include <string_view>

namespace helper {

// A kernel interface name: 1 to 15 characters from [A-Za-z0-9._-], not "." or "..".
inline bool valid_interface_name(std::string_view name) {
    if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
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

}  // namespace helper
