// The MPEG Layer II path of the receiver over the recording: its classic service's frames carry
// a CRC, and played in a loop, as a replay does, the frames whose interleaving spans the join are
// broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ombrix/dsp/receiver/receiver.h"
#include "support/iq_file.h"
#include "support/paths.h"

namespace ombrix::dsp {
namespace {

constexpr std::uint32_t CHARLIE_THREE = 0x4A03;
constexpr std::size_t FRAMES_IN_FILE = 84;

// The longest run of digital silence in interleaved stereo PCM, in sample frames.
std::size_t longest_silence(const std::vector<float>& pcm) {
    std::size_t longest = 0, run = 0;
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        run = pcm[i] == 0.0f && pcm[i + 1] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// The first pass has no broken frame; after the join the broken ones are counted, fall within the
// interleaver's reach of it, and are heard as silence of a frame's length (not as the noise they
// would decode to), so the tones' true peak stays at their -12 dBFS.
TEST(ReceiverOnRecording, LayerTwoFramesBrokenAtTheLoopAreCountedAndMuted) {
    const auto file = test::testsignal("verif_A.u8");
    constexpr std::size_t FRAMES_AFTER = 30;
    DabReceiver rx;
    rx.select(CHARLIE_THREE);
    std::vector<float> first_pass, second_pass;
    std::vector<long> bad_after;  // failed frames so far, after each transmission frame played
    long judged_first_pass = 0;
    for (std::size_t f = 0; f < FRAMES_IN_FILE + FRAMES_AFTER; ++f) {
        const std::vector<cf32> x = test::read_u8(file, (f % FRAMES_IN_FILE) * FRAME, FRAME);
        ASSERT_EQ(x.size(), FRAME);
        for (const PcmBlock& block : rx.process(x))
            (f < FRAMES_IN_FILE ? first_pass : second_pass)
                .insert((f < FRAMES_IN_FILE ? first_pass : second_pass).end(), block.begin(), block.end());
        // The service has no row until the receiver has locked and read the FIC.
        const Snapshot s = rx.snapshot();
        const ServiceRow* row = s.service(CHARLIE_THREE);
        const DecodingFigures* d = row && row->decoding ? &*row->decoding : nullptr;
        bad_after.push_back(d ? d->frames_total.value_or(0) - d->frames_ok.value_or(0) : 0);
        if (f == FRAMES_IN_FILE - 1) judged_first_pass = d ? d->frames_total.value_or(0) : 0;
    }
    // Audio begins about a second in: most of the 336 frames of the first pass are judged. The
    // sub-channel decoder's first frame may be made from part of the interleaving depth; after it
    // the first pass has no bad frame, and no silence once the encoder's start is past.
    EXPECT_GT(judged_first_pass, 300);
    EXPECT_LE(bad_after[8], 1);
    EXPECT_EQ(bad_after[FRAMES_IN_FILE - 1], bad_after[8]);
    ASSERT_GT(first_pass.size(), 2u * 48000u);
    EXPECT_EQ(longest_silence(std::vector<float>(first_pass.begin() + 2 * 48000, first_pass.end())), 0u);

    // The 16-CIF time interleaving spreads the join over 4 transmission frames; the receiver's
    // own delay adds one or two.
    constexpr std::size_t REACH = 8;
    EXPECT_GT(bad_after.back(), bad_after[FRAMES_IN_FILE - 1] + 5);
    EXPECT_EQ(bad_after[FRAMES_IN_FILE + REACH - 1], bad_after.back());
    EXPECT_GE(longest_silence(second_pass), 1152u);

    // Decoded, the broken frames peak at +5.8 dBTP. One frame at the join passes the CRC with
    // damaged scale factors, which the CRC does not cover, and reaches -9.7 dBTP.
    const Snapshot s = rx.snapshot();
    ASSERT_TRUE(s.selected);
    EXPECT_GT(s.selected->meter.max_tp, -12.5);
    EXPECT_LT(s.selected->meter.max_tp, -9.0);
    const DecodingFigures& d = *s.service(CHARLIE_THREE)->decoding;
    EXPECT_GT(*d.frames_total, judged_first_pass + 100);  // decoding went on after the join
    EXPECT_FALSE(d.sf_ok);                                // no superframes in Layer II
    RecordProperty("failed frames at the join", std::to_string(bad_after.back()));
}

}  // namespace
}  // namespace ombrix::dsp
