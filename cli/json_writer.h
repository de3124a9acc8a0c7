// A small streaming JSON writer for the commands' --json output.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// Builds one JSON text. Commas and nesting are tracked; strings are escaped, invalid
// UTF-8 is replaced with U+FFFD, and numbers that JSON cannot express (NaN, infinities)
// become null. Doubles use the shortest text that reads back as the same value.
class JsonWriter {
  public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(const std::string& name);  // inside an object, before each value

    JsonWriter& value(const std::string& text);
    JsonWriter& value(const char* text);
    JsonWriter& value(int64_t number);
    JsonWriter& value(uint64_t number);
    JsonWriter& value(int32_t number) { return value(static_cast<int64_t>(number)); }
    JsonWriter& value(uint32_t number) { return value(static_cast<uint64_t>(number)); }
    JsonWriter& value(double number);
    JsonWriter& value(bool flag);

    template <typename T>
    JsonWriter& field(const std::string& name, const T& v) {
        key(name);
        return value(v);
    }

    const std::string& text() const { return out_; }

  private:
    void before_value();
    std::string out_;
    bool needComma_ = false;
};

// text as a JSON string literal, quotes included.
std::string json_quote(const std::string& text);

}  // namespace cli
