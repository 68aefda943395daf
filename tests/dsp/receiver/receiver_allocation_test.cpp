// Once the receiver has settled on a signal, a transmission frame costs no heap allocation: every
// decoding stage writes into buffers it keeps from frame to frame. Counted by replacing the global
// operator new of this test binary, which is a binary of its own; only the allocations of the
// thread that counts are counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ombrix/dsp/receiver/receiver.h"
#include "support/allocation_count.h"
#include "support/iq_file.h"
#include "support/paths.h"

namespace ombrix::dsp {
namespace {

using test::AllocationCount;

TEST(AllocationCount, SeesOperatorNewOnThisThread) {
    AllocationCount count;
    auto made = std::make_unique<std::vector<int>>(100);
    EXPECT_EQ(count.count(), 2u);
}

struct SteadyCase {
    const char* name;
    std::uint32_t sid;
};

class SteadyReception : public ::testing::TestWithParam<SteadyCase> {};

// verif_A carries three audio sub-channels, all decoded; one service is decoded to PCM. The first
// half of the recording brings the ensemble, the decoders, the labels and the first audio; in the
// second half each frame must come out of the buffers that the first half sized.
TEST_P(SteadyReception, FramesAfterTheFirstSecondsAllocateNothing) {
    static const std::vector<cf32> x = test::read_u8(test::testsignal("verif_A.u8"), 0, 84 * FRAME);
    constexpr std::size_t BLOCK = 65536;
    const std::size_t settled = 42 * FRAME / BLOCK * BLOCK;
    DabReceiver rx;
    rx.set_serial(true);
    rx.select(GetParam().sid);
    auto feed = [&](std::size_t from, std::size_t to) {
        std::size_t pcm_blocks = 0;
        for (std::size_t at = from; at < to; at += BLOCK)
            pcm_blocks += rx.process(std::span(x).subspan(at, std::min(BLOCK, to - at))).size();
        return pcm_blocks;
    };
    feed(0, settled);
    ASSERT_EQ(rx.sync_state(), SyncState::locked);

    const long frames_before = rx.frames();
    std::size_t pcm_blocks = 0;
    std::size_t allocations = 0;
    std::string sizes;
    {
        AllocationCount count;
        pcm_blocks = feed(settled, x.size());
        allocations = count.count();
        sizes = count.first_sizes();
    }
    // The counted stretch is real reception: frames decoded and audio delivered.
    EXPECT_GE(rx.frames() - frames_before, 40);
    EXPECT_GT(pcm_blocks, 50u);
    EXPECT_EQ(allocations, 0u) << "sizes of the first: " << sizes;
}

INSTANTIATE_TEST_SUITE_P(Services, SteadyReception,
                         ::testing::Values(SteadyCase{"HeAac", 0x4A01}, SteadyCase{"AacLc", 0x4A02},
                                           SteadyCase{"LayerII", 0x4A03}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix::dsp
