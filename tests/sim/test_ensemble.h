// Ensembles shared by the transmitter tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"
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
// GCC 12 takes the text joined here for an overlapping copy inside its own basic_string (-Wrestrict).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
inline std::vector<sim::SimService> small_services(int n) {
    std::vector<sim::SimService> out;
    for (int i = 1; i <= n; ++i)
        out.emplace_back(0x8F00 + i, "Service " + std::to_string(i), "S" + std::to_string(i), i, 8);
    return out;
}
#pragma GCC diagnostic pop

// The receiver's summary of the four-service ensemble as the simulator sends it.
inline void expect_four_service_summary(const dsp::EnsembleSummary& e) {
    EXPECT_EQ(e.eid, 0x8FFF);
    EXPECT_EQ(e.label, "HX Test DAB+");
    EXPECT_EQ(e.short_label, "HX Test");
    EXPECT_EQ(e.ecc, 0xE3);
    EXPECT_EQ(e.country, "Netherlands");
    EXPECT_EQ(e.lto, 2);
    EXPECT_EQ(e.n_services, 4);
    EXPECT_EQ(e.n_subch, 4);
    EXPECT_EQ(e.used_cu, 284);
    struct Sub {
        int id, start, size, bitrate;
        const char* prot;
    };
    const std::vector<Sub> subs = {{1, 0, 72, 96, "EEP 3-A"},
                                   {2, 72, 48, 64, "EEP 3-A"},
                                   {3, 120, 36, 48, "EEP 3-A"},
                                   {4, 156, 128, 128, "EEP 2-A"}};
    ASSERT_EQ(e.subchannels.size(), subs.size());
    for (std::size_t i = 0; i < subs.size(); ++i) {
        SCOPED_TRACE(subs[i].id);
        EXPECT_EQ(e.subchannels[i].id, subs[i].id);
        EXPECT_EQ(e.subchannels[i].start, subs[i].start);
        EXPECT_EQ(e.subchannels[i].size, subs[i].size);
        EXPECT_EQ(e.subchannels[i].bitrate, subs[i].bitrate);
        EXPECT_EQ(e.subchannels[i].prot, subs[i].prot);
    }
}

}  // namespace ombrix::test
