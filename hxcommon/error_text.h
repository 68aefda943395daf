// An error as one log text: its type and its message. The type tells a codec's missing library
// from a parser's bad length when only the message would look alike.
#pragma once

#include <exception>
#include <string>

namespace hx {

// "std::runtime_error: mpg123_new failed"
std::string error_text(const std::exception& e);

}  // namespace hx
