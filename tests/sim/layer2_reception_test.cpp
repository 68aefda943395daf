// A simulated MPEG Layer II service whose frames, coded by an independent encoder, are damaged
// before they are sent: of a flipped bit, what the frame CRC covers is counted as a bad frame and
// heard as silence of the frame's length, what it cannot see is played; a frame whose header is
// lost is counted and heard as silence too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ombrix/dsp/receiver/receiver.h"
#include "sim/layer2_transmission.h"

namespace ombrix::sim {
namespace {

namespace d = ombrix::dsp;

constexpr int FRAMES = 44;
constexpr long FIRST_FLIP = 60, FLIP_EVERY = 12, FLIPS = 7;  // logical frames; audio flows from ~40
// A muted frame's 1152 samples less the decoder's synthesis window of 512, which plays out the
// frame before.
constexpr std::size_t MUTED_SILENCE = 1152 - 512;
// The tones' amplitude 8000 of 32768.
const double TONE_DBFS = 20 * std::log10(8000.0 / 32768.0);

struct Reception {
    long frames_total = 0, frames_bad = 0;
    double max_tp = 0.0;
    std::size_t pcm_frames = 0, longest_silence = 0;  // sample frames at 48 kHz
};

// Damages a logical frame that begins a Layer II frame.
using Damage = std::function<void(Bytes& frame)>;

Damage flip(std::size_t bit) {
    return [bit](Bytes& frame) { frame[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8)); };
}

// Receives the service (128 kbit/s stereo) at `sample_rate` with `damage` (none: no damage) done
// to seven of its logical frames.
Reception receive(bool crc, const Damage& damage, int sample_rate = 48000) {
    std::vector<ServiceRecord> records = {DEFAULT_SERVICES[3]};
    records[0].options.mpeg_layer2 = true;
    const std::uint32_t sid = records[0].sid;
    Transmission tx(
        records, crc,
        [&](int, long n, Bytes& frame) {
            if (damage && n >= FIRST_FLIP && (n - FIRST_FLIP) % FLIP_EVERY == 0 &&
                n < FIRST_FLIP + FLIPS * FLIP_EVERY)
                damage(frame);
        },
        sample_rate);
    d::DabReceiver rx;
    rx.select(sid);
    Reception out;
    std::size_t run = 0;
    long bad_before = 0;  // at the start, frames made from part of the interleaving depth
    for (int f = 0; f < FRAMES; ++f) {
        if (f == FIRST_FLIP / 4) {
            const d::Snapshot s = rx.snapshot();
            const d::ServiceRow* row = s.service(sid);
            if (row && row->decoding)
                bad_before = row->decoding->frames_total.value_or(0) - row->decoding->frames_ok.value_or(0);
        }
        for (const d::PcmBlock& block : rx.process(tx.next_frame()))
            for (std::size_t i = 0; i + 1 < block.size(); i += 2, ++out.pcm_frames) {
                run = block[i] == 0.0f && block[i + 1] == 0.0f ? run + 1 : 0;
                out.longest_silence = std::max(out.longest_silence, run);
            }
    }
    const d::Snapshot s = rx.snapshot();
    const d::ServiceRow* row = s.service(sid);
    EXPECT_TRUE(row && row->decoding && row->decoding->frames_total && row->decoding->frames_ok);
    if (row && row->decoding) {
        out.frames_total = row->decoding->frames_total.value_or(0);
        out.frames_bad = out.frames_total - row->decoding->frames_ok.value_or(0) - bad_before;
    }
    if (s.selected) out.max_tp = s.selected->meter.max_tp;
    return out;
}

TEST(Layer2Reception, FlippedBitsThatTheCrcCoversAreCountedAndMuted) {
    // Bits from the frame's start: the header's last 16 bits begin at 16 and the audio data at
    // 48, after the CRC word; table B.2a's allocation for two channels takes 176 bits, so the
    // scale-factor selection begins at 224.
    struct Case {
        const char* name;
        bool crc;
        std::size_t bit;
        bool counted;
    } const cases[] = {
        {"the header's private bit", true, 23, true},
        {"the bit allocation", true, 48, true},
        {"the scale-factor selection", true, 224, true},
        {"a sample bit, which the CRC cannot see", true, 8 * 200 + 3, false},
        {"the bit allocation of a frame without CRC", false, 48, false},
    };
    const Reception clean = receive(true, {});
    EXPECT_EQ(clean.frames_bad, 0);
    EXPECT_LT(clean.longest_silence, MUTED_SILENCE);
    EXPECT_NEAR(clean.max_tp, TONE_DBFS, 1.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reception r = receive(c.crc, flip(c.bit));
        EXPECT_GT(r.frames_total, 100);
        EXPECT_EQ(r.frames_bad, c.counted ? FLIPS : 0);
        if (!c.crc) continue;
        // A muted frame is silence of its length: the output runs as long as when all are played.
        EXPECT_EQ(r.pcm_frames, clean.pcm_frames);
        if (c.counted) {
            EXPECT_GE(r.longest_silence, MUTED_SILENCE);
            // The tone stops and starts again within the decoder's window: a little overshoot.
            EXPECT_LT(r.max_tp, clean.max_tp + 1.5);
        } else {
            EXPECT_LT(r.longest_silence, MUTED_SILENCE);
        }
    }
}

// A frame whose header is lost cannot be put together and is heard as silence of its length: at
// 24 kHz, where a frame spans two logical frames, as at 48 kHz. The frames carry no CRC.
TEST(Layer2Reception, FramesLostWithTheirHeaderAreFilledWithSilence) {
    const Damage no_sync = [](Bytes& frame) { frame[0] = frame[1] = 0; };
    for (const int rate : {48000, 24000}) {
        SCOPED_TRACE(rate);
        const Reception clean = receive(false, {}, rate);
        const Reception r = receive(false, no_sync, rate);
        // One verdict a frame, however many logical frames it spans.
        EXPECT_EQ(r.frames_total, clean.frames_total);
        EXPECT_EQ(r.frames_bad, FLIPS);
        // Muted, not left out: the output runs as long as when all are played.
        EXPECT_EQ(r.pcm_frames, clean.pcm_frames);
        EXPECT_LT(clean.longest_silence, MUTED_SILENCE);
        EXPECT_GE(r.longest_silence, MUTED_SILENCE * 48000 / rate);
        // No noise of a frame decoded from what is left: the tone stops and starts again within
        // the decoder's window, which overshoots by 0.8 dB at 48 kHz and by 1.9 dB resampled
        // from 24 kHz.
        EXPECT_LT(r.max_tp, clean.max_tp + 2.5);
    }
}

}  // namespace
}  // namespace ombrix::sim
