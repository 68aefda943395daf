// When a service had audio errors, told from its cumulative error count between two looks at it.
// The service's live OK/ERROR status holds an error for 50 audio units (6 s); a record of what
// happened when needs the count's change instead. Qt-free.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace ombrix::report {

class AudioErrorSteps {
public:
    // Whether the service `sid` had audio errors since the last look at it, `count` being the
    // cumulative count of its decoding `serial` now. No answer at the first look, which has
    // nothing to compare with. A count of another decoding, or one that went down (a new
    // receiver), began again: its errors since then count.
    std::optional<bool> errored(std::uint32_t sid, std::uint64_t serial, long count);

private:
    struct Count {
        std::uint64_t serial;
        long count;
    };
    std::map<std::uint32_t, Count> counts_;
};

}  // namespace ombrix::report
