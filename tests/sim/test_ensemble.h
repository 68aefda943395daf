// Ensembles shared by the transmitter tests.
#pragma once

#include <string>
#include <vector>

#include "ombrix/sim/transmitter.h"

namespace ombrix::test {

// The four services of the simulator's default ensemble: 72, 48, 36 and 128 CUs.
inline std::vector<sim::SimService> four_services() {
    return {
        sim::SimService(0x8F01, "HX Radio One", "HX One", 1, 96, {.tone = 220.0}),
        sim::SimService(0x8F02, "HX Jazz", "Jazz", 2, 64, {.pty = 24, .tone = 330.0}),
        sim::SimService(0x8F03, "HX News 24", "News 24", 3, 48,
                        {.pty = 1, .ps = true, .stereo = false, .tone = 180.0}),
        sim::SimService(0x8F04, "HX Classic", "Classic", 4, 128,
                        {.protection = {0, 1}, .pty = 14, .sbr = false, .tone = 262.0}),
    };
}

// `n` small services (8 kbit/s EEP 3-A, 6 CUs each) with ids 1 ... n.
inline std::vector<sim::SimService> small_services(int n) {
    std::vector<sim::SimService> out;
    for (int i = 1; i <= n; ++i)
        out.emplace_back(0x8F00 + i, "Service " + std::to_string(i), "S" + std::to_string(i), i, 8);
    return out;
}

}  // namespace ombrix::test
