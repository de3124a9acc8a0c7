/*
 * Builds JSON text. json_quote escapes a string and replaces each byte that does not start a valid
 * UTF-8 sequence with U+FFFD, so the output stays valid JSON and valid UTF-8. JsonWriter appends
 * to out_ as calls arrive. needComma_ records whether the next value needs a comma before it: keys
 * and opening brackets clear it, and values and closing brackets set it. A member is written as
 * key followed by value, and calls must come in the order the text should read.
 */
#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace cli {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
size_t utf8_sequence(const std::string& s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t len;
    uint32_t cp;
    // ASCII is one byte. Lead bytes 0xC0 and 0xC1, which can only start overlong forms, fall
    // through to the reject case, and so do 0xF5 and above, which would pass U+10FFFF.
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the string is invalid, which also keeps the reads below
    // inside s.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For example, E2 82 AC gives 0x2, then 0x82, then
        // 0x20AC, the euro sign, with length 3.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

}  // namespace

std::string json_quote(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        switch (c) {
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            case '\b':
                out += "\\b";
                ++i;
                continue;
            case '\f':
                out += "\\f";
                ++i;
                continue;
            default:
                break;
        }
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
            ++i;
            continue;
        }
        const size_t len = utf8_sequence(text, i);
        if (len == 0) {
            // Only the one bad byte is replaced and skipped, so valid characters right after it
            // are still copied.
            out += "\\ufffd";
            ++i;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    out += '"';
    return out;
}

// Every value, key and opening bracket goes through here, so a comma is added only when a sibling
// came before it.
void JsonWriter::before_value() {
    if (needComma_) out_ += ',';
    needComma_ = true;
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    // A new object or array starts with no pending comma, so its first member gets none.
    needComma_ = false;
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    out_ += '}';
    needComma_ = true;
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    needComma_ = false;
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    out_ += ']';
    needComma_ = true;
    return *this;
}

JsonWriter& JsonWriter::key(const std::string& name) {
    before_value();
    out_ += json_quote(name);
    out_ += ':';
    // Clearing the flag after the colon keeps the following value from getting a comma.
    needComma_ = false;
    return *this;
}

JsonWriter& JsonWriter::value(const std::string& text) {
    before_value();
    out_ += json_quote(text);
    return *this;
}

JsonWriter& JsonWriter::value(const char* text) {
    // A null pointer is written as an empty JSON string.
    return value(std::string(text ? text : ""));
}

JsonWriter& JsonWriter::value(int64_t number) {
    before_value();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(uint64_t number) {
    before_value();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(double number) {
    before_value();
    // JSON has no NaN or infinity, so those become null.
    if (!std::isfinite(number)) {
        out_ += "null";
        return *this;
    }
    char buf[64];
    // to_chars writes the shortest text that reads back as the same double, and 64 bytes is more
    // than it needs.
    const auto result = std::to_chars(buf, buf + sizeof buf, number);
    out_.append(buf, result.ptr);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    before_value();
    out_ += flag ? "true" : "false";
    return *this;
}

}  // namespace cli
