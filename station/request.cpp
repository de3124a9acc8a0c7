/*
 * Splits a PH16 request line into a verb, a trimmed argument and, when the argument is a brace
 * group, an ordered list of key/value fields. Request::field and Request::integer then look fields
 * up in that list. parse_request resets the request first, so after a failure it may hold a
 * partial result but nothing from an earlier call.
 */
#include "request.h"

#include <cerrno>
#include <cstdlib>

namespace station {

namespace {

// Only spaces and tabs are stripped; an all-blank text gives an empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<int64_t> parse_integer(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // Characters are checked by hand before strtoll, which would otherwise skip leading blanks and
    // stop quietly at junk. "+5" gives 5; "", "-" and "99999999999999999999" (ERANGE) give
    // nullopt.
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    for (size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end != text.c_str() + text.size()) return std::nullopt;
    return static_cast<int64_t>(v);
}

const std::string* Request::field(const std::string& key) const {
    // The search runs in insertion order and the first match wins; parse_request never stores a
    // key twice.
    for (const auto& [k, v] : fields) {
        if (k == key) return &v;
    }
    return nullptr;
}

std::optional<int64_t> Request::integer(const std::string& key) const {
    const std::string* v = field(key);
    return v ? parse_integer(*v) : std::nullopt;
}

bool parse_request(const std::string& line, Request& request, std::string& error) {
    request = Request{};
    const std::string text = trimmed(line);
    // The verb also ends at a brace, so "img{cine:0}" splits into "img" and "{cine:0}".
    const auto space = text.find_first_of(" \t{");
    request.verb = text.substr(0, space);
    request.argument = space == std::string::npos ? std::string{} : trimmed(text.substr(space));
    // An argument without a leading brace, such as "mag.takes", is kept as plain text with no
    // fields.
    if (request.argument.empty() || request.argument[0] != '{') return true;

    const std::string& arg = request.argument;
    // Only one flat group is accepted: a single opening brace at the front and a single closing
    // brace at the end.
    if (arg.back() != '}' || arg.find('{', 1) != std::string::npos ||
        arg.find('}') != arg.size() - 1) {
        error = "malformed field group";
        return false;
    }
    const std::string body = arg.substr(1, arg.size() - 2);
    // "{}" or "{  }" succeeds with no fields.
    if (trimmed(body).empty()) return true;
    size_t from = 0;
    // Every comma splits, so a value cannot contain one, and a trailing comma leaves an empty item
    // that fails as a field without a value. Only the first colon splits, so "t:1:2" has the value
    // "1:2".
    for (;;) {
        const auto comma = body.find(',', from);
        const std::string item =
            body.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const auto colon = item.find(':');
        if (colon == std::string::npos) {
            error = "field without a value: '" + trimmed(item) + "'";
            return false;
        }
        std::string key = trimmed(item.substr(0, colon));
        std::string value = trimmed(item.substr(colon + 1));
        if (key.empty()) {
            error = "field without a name";
            return false;
        }
        if (request.field(key)) {
            error = "field '" + key + "' given twice";
            return false;
        }
        request.fields.emplace_back(std::move(key), std::move(value));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return true;
}

}  // namespace station
