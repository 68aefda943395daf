// The receiver is a pure function of its input: two runs over the same recording give the same
// snapshots, byte for byte apart from the wall-clock time stamps, and the same audio. The
// decoders keep scratch buffers and results from frame to frame and the sub-channels run on the
// pool's threads, so a buffer that leaks one frame into the next, or one thread into another,
// shows up here as a difference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrix/dsp/receiver/receiver.h"
#include "support/iq_file.h"
#include "support/paths.h"
#include "support/time_stamps.h"

namespace ombrix::dsp {
namespace {

struct Reception {
    std::vector<std::string> snapshots;  // full JSON, one per second of signal and one at the end
    std::vector<float> pcm;
};

Reception receive(std::span<const cf32> x, bool serial) {
    DabReceiver rx;
    rx.set_serial(serial);
    rx.select(0x4A01);
    Reception out;
    double next_snapshot = 1.0;
    for (std::size_t at = 0; at < x.size(); at += 65536) {
        for (const PcmBlock& block : rx.process(x.subspan(at, std::min<std::size_t>(65536, x.size() - at))))
            out.pcm.insert(out.pcm.end(), block.begin(), block.end());
        if (rx.signal_seconds() >= next_snapshot) {
            next_snapshot += 1.0;
            out.snapshots.push_back(test::without_time_stamps(rx.snapshot(true).to_json(true)));
        }
    }
    out.snapshots.push_back(test::without_time_stamps(rx.snapshot(true).to_json(true)));
    return out;
}

TEST(ReceiverOnRecording, TwoRunsGiveTheSameSnapshotsAndAudio) {
    // Long enough for the labels, the slide show's first objects, TII and a few seconds of audio.
    const std::vector<cf32> x = test::read_u8(test::testsignal("verif_A.u8"), 0, 36 * FRAME);
    // The one on the DSP thread alone, the other with the sub-channels spread over the pool.
    const Reception first = receive(x, true);
    const Reception second = receive(x, false);

    ASSERT_EQ(first.snapshots.size(), second.snapshots.size());
    for (std::size_t i = 0; i < first.snapshots.size(); ++i)
        EXPECT_EQ(first.snapshots[i], second.snapshots[i]) << i;
    EXPECT_EQ(first.pcm, second.pcm);

    // The comparison covers what the receiver decodes: the services, the selected one's audio and
    // its label, the measurements.
    const std::string& last = first.snapshots.back();
    EXPECT_NE(last.find("\"Alpha One\""), std::string::npos);
    EXPECT_NE(last.find("\"mer_carrier\":["), std::string::npos);
    EXPECT_GT(first.pcm.size(), 48000u * 2);
}

}  // namespace
}  // namespace ombrix::dsp
