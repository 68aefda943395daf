// The first frames of the reference recording, read once, for the benchmarks that run on real
// signal. The file holds whole transmission frames, so it can be played in a loop.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "ombrix/dsp/params.h"
#include "support/iq_file.h"

namespace ombrix::bench {

inline constexpr std::size_t RECORDED_FRAMES = 8;

inline const std::vector<std::complex<float>>& recording() {
    static const std::vector<std::complex<float>> x =
        ombrix::test::read_cf32(std::filesystem::path(OMBRIX_SHARED_DIR) / "testsignals" / "verif_A.cf32", 0,
                                RECORDED_FRAMES * dsp::FRAME);
    return x;
}

// Frame `index` of the recording played in a loop.
inline std::span<const std::complex<float>> recorded_frame(std::size_t index) {
    return std::span(recording()).subspan((index % RECORDED_FRAMES) * dsp::FRAME, dsp::FRAME);
}

}  // namespace ombrix::bench
