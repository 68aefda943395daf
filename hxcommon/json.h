// A small streaming JSON writer: keys come out in the order they are written, which is what the
// snapshot and report files need (their key order is part of the format). Numbers are written
// without the C library's locale: a floating-point number in the shortest form that reads back to
// the same value, always with a decimal point or an exponent, so it stays a float when read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx {

struct JsonStyle {
    // Spaces per nesting level, every member and element on a line of its own; below zero the
    // text is compact.
    int indent = -1;
    // Every character outside ASCII as a \u escape (surrogate pairs above U+FFFF), so the text
    // survives any 8-bit channel and any reader's guess at its encoding.
    bool ascii = false;
};

class JsonWriter {
public:
    explicit JsonWriter(JsonStyle style = {}) : style_(style) {}

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view k);

    JsonWriter& null();
    JsonWriter& value(bool v);
    JsonWriter& value(int v) { return value(static_cast<long long>(v)); }
    JsonWriter& value(long v) { return value(static_cast<long long>(v)); }
    JsonWriter& value(long long v);
    JsonWriter& value(unsigned v) { return value(static_cast<long long>(v)); }
    JsonWriter& value(unsigned long v) { return value(static_cast<long long>(v)); }
    JsonWriter& value(unsigned long long v) { return value(static_cast<long long>(v)); }
    // Non-finite numbers have no JSON form and are written as null.
    JsonWriter& value(double v);
    // A measured number at the fixed resolution of its quantity (json_number with decimals).
    JsonWriter& value(double v, int decimals);
    JsonWriter& value(float v) { return value(static_cast<double>(v)); }
    JsonWriter& value(std::string_view v);
    JsonWriter& value(const char* v) { return value(std::string_view(v)); }
    JsonWriter& value(const std::string& v) { return value(std::string_view(v)); }
    // A pre-rendered JSON text, inserted as one value.
    JsonWriter& raw(std::string_view json);

    template <typename T>
    JsonWriter& value(const std::optional<T>& v) {
        return v ? value(*v) : null();
    }
    template <typename T>
    JsonWriter& value(const std::vector<T>& v) {
        begin_array();
        for (const auto& e : v) value(e);
        return end_array();
    }
    template <typename T>
    JsonWriter& field(std::string_view k, const T& v) {
        key(k);
        return value(v);
    }

    const std::string& str() const { return out_; }

private:
    void separate();
    void line_break(std::size_t depth);
    JsonWriter& close(char bracket);
    JsonStyle style_;
    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool after_key_ = false;
};

// The text as a JSON string literal, quotes included. With `ascii` every non-ASCII character of
// the UTF-8 text becomes a \u escape; a byte that is not valid UTF-8 becomes U+FFFD.
std::string json_quote(std::string_view s, bool ascii = false);

// The shortest text that reads back to `v`, with ".0" added when it would read as an integer.
// Non-finite values have no JSON form: "null".
std::string json_number(double v);

// `v` at a resolution of `decimals` digits after the point (hx::resolved), with ".0" added when
// it would read as an integer; so a value below the resolution is 0.0. Non-finite: "null".
std::string json_number(double v, int decimals);

}  // namespace hx
