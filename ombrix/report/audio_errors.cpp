#include "ombrix/report/audio_errors.h"

namespace ombrix::report {

std::optional<bool> AudioErrorSteps::errored(std::uint32_t sid, long count) {
    const auto [it, first] = counts_.try_emplace(sid, count);
    if (first) return std::nullopt;
    const long before = it->second;
    it->second = count;
    return count < before ? count > 0 : count > before;
}

}  // namespace ombrix::report
