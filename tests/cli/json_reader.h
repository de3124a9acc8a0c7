// A strict little JSON reader for checking the CLI's --json output in tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace clitest {

// Parses one JSON text into a Json tree and throws std::runtime_error, giving the byte offset, on
// malformed input, so bad --json output fails a test loudly. Json is a tagged value: kind says
// which of boolean, text, items or members holds meaning. Numbers keep their literal text and are
// converted only by as_int or as_double. Object members stay in document order. JsonParser walks
// the string with one index: value() dispatches on the first non-space character and recurses into
// arrays and objects. parse_json is the entry point.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    std::string text;  // a string's value, or a number's literal text
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;  // in document order

    // Linear search: with duplicate keys the first one wins, and a missing key throws rather than
    // returning a null value.
    const Json& operator[](const std::string& name) const {
        for (const auto& [k, v] : members) {
            if (k == name) return v;
        }
        throw std::runtime_error("no member " + name);
    }
    const Json& operator[](size_t i) const { return items.at(i); }
    bool has(const std::string& name) const {
        for (const auto& [k, v] : members) {
            if (k == name) return true;
        }
        return false;
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& [k, v] : members)
            out.push_back(k);
        return out;
    }
    // strtoll stops at the first non-digit, so a literal such as 0.5 yields 0 and 1e3 yields 1.
    int64_t as_int() const {
        if (kind != Kind::Number) throw std::runtime_error("not a number");
        return std::strtoll(text.c_str(), nullptr, 10);
    }
    double as_double() const {
        if (kind != Kind::Number) throw std::runtime_error("not a number");
        return std::strtod(text.c_str(), nullptr);
    }
    const std::string& as_string() const {
        if (kind != Kind::String) throw std::runtime_error("not a string");
        return text;
    }
};

class JsonParser {
  public:
    // Only a reference to the text is kept, so the string must outlive the parser; parse_json
    // keeps it alive for the whole call.
    explicit JsonParser(const std::string& s) : s_(s) {}

    // Parses one document; throws std::runtime_error on anything malformed.
    Json parse() {
        Json v = value();
        skip();
        // Anything but whitespace after the first value, such as a second document, is rejected.
        if (i_ != s_.size()) fail("trailing text");
        return v;
    }

  private:
    [[noreturn]] void fail(const std::string& why) {
        throw std::runtime_error("JSON: " + why + " at " + std::to_string(i_));
    }
    // Only JSON's four whitespace characters are skipped.
    void skip() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) {
            ++i_;
        }
    }
    bool eat(char c) {
        skip();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!eat(c)) fail(std::string("expected ") + c);
    }
    // Matches at the current index without skipping whitespace first, so callers must skip
    // beforehand.
    bool literal(const char* word) {
        const std::string w = word;
        if (s_.compare(i_, w.size(), w) == 0) {
            i_ += w.size();
            return true;
        }
        return false;
    }
    Json value() {
        skip();
        if (i_ >= s_.size()) fail("unexpected end");
        Json v;
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            v.kind = Json::Kind::Object;
            if (eat('}')) return v;
            // A comma followed by '}' fails in string_literal, so trailing commas are rejected.
            // Arrays behave the same way: value() meets ']' and fails as a number.
            do {
                skip();
                std::string k = string_literal();
                expect(':');
                v.members.emplace_back(std::move(k), value());
            } while (eat(','));
            expect('}');
        } else if (c == '[') {
            ++i_;
            v.kind = Json::Kind::Array;
            if (eat(']')) return v;
            do {
                v.items.push_back(value());
            } while (eat(','));
            expect(']');
        } else if (c == '"') {
            v.kind = Json::Kind::String;
            v.text = string_literal();
        } else if (literal("true")) {
            v.kind = Json::Kind::Bool;
            v.boolean = true;
        } else if (literal("false")) {
            v.kind = Json::Kind::Bool;
        } else if (literal("null")) {
        } else {
            v.kind = Json::Kind::Number;
            const size_t start = i_;
            if (s_[i_] == '-') ++i_;
            if (i_ >= s_.size() || !isdigit(static_cast<unsigned char>(s_[i_]))) fail("number");
            // A zero followed by a digit, as in 01, is refused, while 0 and 0.5 pass.
            if (s_[i_] == '0' && i_ + 1 < s_.size() &&
                isdigit(static_cast<unsigned char>(s_[i_ + 1])))
                fail("leading zero");
            // The scan takes every digit and exponent character, so 1-2 is read as one token;
            // strtod then stops at the '-', and the leftover text makes it fail.
            while (i_ < s_.size() &&
                   std::string("0123456789.eE+-").find(s_[i_]) != std::string::npos)
                ++i_;
            v.text = s_.substr(start, i_ - start);
            char* end = nullptr;
            std::strtod(v.text.c_str(), &end);
            if (*end != '\0') fail("number");
        }
        return v;
    }
    // Standard UTF-8 encoding by code-point range; for example, U+00E9 becomes the bytes 0xC3
    // 0xA9.
    void append_utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    uint32_t hex4() {
        // Exactly four characters must remain, and strtoul must consume all four as hex digits.
        if (i_ + 4 > s_.size()) fail("short \\u escape");
        const std::string h = s_.substr(i_, 4);
        char* end = nullptr;
        const unsigned long v = std::strtoul(h.c_str(), &end, 16);
        if (*end != '\0') fail("bad \\u escape");
        i_ += 4;
        return static_cast<uint32_t>(v);
    }
    std::string string_literal() {
        if (i_ >= s_.size() || s_[i_] != '"') fail("expected string");
        ++i_;
        std::string out;
        for (;;) {
            if (i_ >= s_.size()) fail("unterminated string");
            const auto c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return out;
            // Control bytes below 0x20 must arrive escaped; bytes of 0x80 and above are copied
            // through unchanged.
            if (c < 0x20) fail("raw control character in string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (i_ >= s_.size()) fail("unterminated escape");
            const char e = s_[i_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t cp = hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!literal("\\u")) fail("lone surrogate");
                        const uint32_t lo = hex4();
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    fail("bad escape");
            }
        }
    }

    const std::string& s_;
    size_t i_ = 0;
};

inline Json parse_json(const std::string& text) {
    return JsonParser(text).parse();
}

}  // namespace clitest
