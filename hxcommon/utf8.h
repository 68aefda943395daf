// Reading UTF-8 text from outside strictly, one code point at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace hx {

// Decodes the UTF-8 sequence at s[i] (i < s.size()) and advances i past it. An invalid, truncated
// or overlong sequence, a surrogate or a value above U+10FFFF gives U+FFFD and skips one byte.
unsigned next_code_point(std::string_view s, std::size_t& i);

}  // namespace hx
