/*
 * Keeps the last error count per service and judges each new one against it.
 */
#include "ombrix/report/audio_errors.h"

namespace ombrix::report {

std::optional<bool> AudioErrorSteps::errored(std::uint32_t sid, std::uint64_t serial, long count) {
    const auto [it, first] = counts_.try_emplace(sid, Count{serial, count});
    if (first) return std::nullopt;
    const Count before = it->second;
    it->second = {serial, count};
    const bool began_again = serial != before.serial || count < before.count;
    // Within one serial, 40 then 3 gives true, 40 then 0 or 40 false.
    return began_again ? count > 0 : count > before.count;
}

}  // namespace ombrix::report
