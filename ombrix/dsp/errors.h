// Error kinds of the table look-ups and of the parsers of over-the-air data. All derive from
// std::logic_error, so a parser that drops one malformed unit catches that base and nothing else:
//   index out of range   std::out_of_range
//   missing key          std::out_of_range
//   invalid value        std::invalid_argument
//   failed check         ConsistencyError
#pragma once

#include <stdexcept>
#include <string>

namespace ombrix::dsp {

class ConsistencyError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace ombrix::dsp
