// A PH16 request line as the station reads it: a verb and an optional brace group of
// "key:value" fields, for example "img {cine:0, start:-5, cnt:1, fmt:P10, from:mag}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace station {

struct Request {
    std::string verb;      // "get", "img", ...
    std::string argument;  // the text after the verb, trimmed ("mag.takes", "{...}")
    std::vector<std::pair<std::string, std::string>> fields;  // from a brace group

    // The field's text, or null when absent.
    const std::string* field(const std::string& key) const;
    // The field as a decimal integer; nullopt when absent or not exactly a number in range.
    std::optional<int64_t> integer(const std::string& key) const;
};

// Splits a request line. A brace group that does not parse (unbalanced, a field without a
// colon, an empty key, a repeated key) gives false with the reason in error.
bool parse_request(const std::string& line, Request& request, std::string& error);

// A strict decimal integer: optional sign, digits only, within 64 bits.
std::optional<int64_t> parse_integer(const std::string& text);

}  // namespace station
