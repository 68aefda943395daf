#include "hxcommon/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "hxcommon/numfmt.h"
#include "hxcommon/utf8.h"

namespace hx {

namespace {

// json_number(v) appended to `out`: written straight in, since a full snapshot holds thousands of
// numbers and a string of their own each would cost an allocation for most of them.
void append_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char text[32];  // the longest shortest double, "-2.2250738585072014e-308", and ".0"
    char* end = std::to_chars(text, text + sizeof text - 2, v).ptr;
    if (std::none_of(text, end, [](char c) { return c == '.' || c == 'e'; })) end = std::copy_n(".0", 2, end);
    out.append(text, end);
}

void append_escape(std::string& out, unsigned unit) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += DIGITS[(unit >> shift) & 15];
}

}  // namespace

std::string json_quote(std::string_view s, bool ascii) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 && ascii) {
            const unsigned cp = next_code_point(s, i);
            if (cp > 0xFFFF) {
                append_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
                append_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                append_escape(out, cp);
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20)
                    append_escape(out, u);
                else
                    out += c;
        }
    }
    out += '"';
    return out;
}

std::string json_number(double v) {
    std::string text;
    append_number(text, v);
    return text;
}

std::string json_number(double v, int decimals) {
    if (!std::isfinite(v)) return "null";
    std::string text = resolved(v, decimals);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

void JsonWriter::line_break(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * static_cast<std::size_t>(style_.indent), ' ');
}

void JsonWriter::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        if (style_.indent >= 0) line_break(first_.size());
    }
}

JsonWriter& JsonWriter::begin_object() {
    separate();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty && style_.indent >= 0) line_break(first_.size());
    out_ += bracket;
    return *this;
}

JsonWriter& JsonWriter::end_object() { return close('}'); }

JsonWriter& JsonWriter::begin_array() {
    separate();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::end_array() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view k) {
    separate();
    out_ += json_quote(k, style_.ascii);
    out_ += style_.indent >= 0 ? ": " : ":";
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::value(bool v) {
    separate();
    out_ += v ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::value(long long v) {
    separate();
    out_ += std::to_string(v);
    return *this;
}

JsonWriter& JsonWriter::value(double v) {
    separate();
    append_number(out_, v);
    return *this;
}

JsonWriter& JsonWriter::value(double v, int decimals) {
    separate();
    out_ += json_number(v, decimals);
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view v) {
    separate();
    out_ += json_quote(v, style_.ascii);
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

}  // namespace hx
