#include "hxcommon/audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace hx {
namespace {

constexpr std::size_t BUFFER = 2048;

// n stereo frames, the left channel `value`, the right its negative.
std::vector<float> block(std::size_t n, float value) {
    std::vector<float> b(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        b[2 * i] = value;
        b[2 * i + 1] = -value;
    }
    return b;
}

std::vector<float> drain(AudioQueue& q, std::size_t frames = BUFFER) {
    std::vector<float> out(2 * frames, 7.0f);  // no stale value may survive
    q.fill(out);
    return out;
}

struct SizeCase {
    const char* name;
    int fs;
    double prefill_s, max_s;
    std::size_t prefill, max;
};

class SinkSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SinkSizes, PrefillAndMaximumInFrames) {
    const SizeCase& c = GetParam();
    const AudioSink sink(c.fs, 1.0, c.prefill_s, c.max_s);
    EXPECT_EQ(sink.queue().prefill(), c.prefill);
    EXPECT_EQ(sink.queue().max(), c.max);
    EXPECT_FALSE(sink.active());
    EXPECT_EQ(sink.volume(), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Rows, SinkSizes,
                         ::testing::Values(SizeCase{"main_window", 48000, 0.5, 1.2, 24000, 57600},
                                           SizeCase{"defaults", 48000, 0.0, 0.6, 0, 28800},
                                           SizeCase{"max_at_least_prefill_plus_0_3", 48000, 0.5, 0.6, 24000,
                                                    38400}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioQueue, SilentUntilThePrefillIsQueuedThenPlaysAWholeBuffer) {
    AudioQueue q(24000, 57600);
    for (int i = 0; i < 12; ++i) q.push(block(1920, 0.25f));  // 23040 frames
    for (float v : drain(q)) ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(q.filling());
    EXPECT_EQ(q.buffered(), 23040u);

    q.push(block(1920, 0.25f));
    const auto out = drain(q);
    EXPECT_EQ(out, block(BUFFER, 0.25f));
    EXPECT_FALSE(q.filling());
    EXPECT_EQ(q.buffered(), 24960u - BUFFER);
}

TEST(AudioQueue, WithoutPrefillPlaysAtOnceAndPadsWithoutCounting) {
    AudioQueue q(0, 28800);
    q.push(block(1, 0.5f));
    auto out = drain(q);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], -0.5f);
    for (std::size_t i = 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f);
    out = drain(q);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(q.underruns(), 0);
    EXPECT_FALSE(q.filling());
}

struct UnderrunCase {
    const char* name;
    std::size_t copied;
};

class Underrun : public ::testing::TestWithParam<UnderrunCase> {};

TEST_P(Underrun, FadesWhatWasCopiedCountsAndFillsAgain) {
    const std::size_t copied = GetParam().copied;
    AudioQueue q(100, 10000);
    if (copied == 0) {
        q.push(block(BUFFER, 0.5f));  // plays out exactly, the next buffer finds nothing
        drain(q);
    } else {
        q.push(block(copied, 0.5f));
        q.push(block(100, 0.5f));
        drain(q, 100);  // starts playing, leaves `copied` frames
    }
    const auto out = drain(q);
    const std::size_t k = std::min<std::size_t>(copied, 256);
    for (std::size_t i = 0; i < copied; ++i) {
        const std::size_t j = i + k - copied;  // position inside the fade
        const float factor = i + k < copied ? 1.0f : (k == 1 ? 1.0f : 1.0f - float(j) / float(k - 1));
        ASSERT_FLOAT_EQ(out[2 * i], 0.5f * factor) << i;
        ASSERT_FLOAT_EQ(out[2 * i + 1], -0.5f * factor) << i;
    }
    for (std::size_t i = 2 * copied; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f);
    if (copied > 1) {
        EXPECT_EQ(out[2 * (copied - 1)], 0.0f);
    }
    EXPECT_EQ(q.underruns(), 1);
    EXPECT_TRUE(q.filling());
    EXPECT_EQ(q.buffered(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Copied, Underrun,
                         ::testing::Values(UnderrunCase{"none", 0}, UnderrunCase{"one", 1},
                                           UnderrunCase{"hundred", 100},
                                           UnderrunCase{"longer_than_fade", 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioQueue, AboveTheMaximumOldestBlocksGoDownToThePrefill) {
    AudioQueue q(24000, 57600);
    for (int i = 0; i < 12; ++i) q.push(block(4800, float(i)));  // 57600: not above
    EXPECT_EQ(q.buffered(), 57600u);
    q.push(block(4800, 12.0f));
    EXPECT_EQ(q.buffered(), 24000u);
    EXPECT_EQ(drain(q)[0], 8.0f);  // blocks 8 to 12 remain
}

TEST(AudioQueue, PartlyPlayedFrontBlockIsDroppedWhole) {
    AudioQueue q(1000, 5000);
    q.push(block(3000, 1.0f));
    drain(q);  // 952 frames of the first block remain
    q.push(block(3000, 2.0f));
    EXPECT_EQ(q.buffered(), 3952u);
    q.push(block(3000, 3.0f));  // 6952 > 5000: drop the rest of block 1, then block 2
    EXPECT_EQ(q.buffered(), 3000u);
    EXPECT_EQ(drain(q)[0], 3.0f);
}

TEST(AudioQueue, WithoutPrefillTrimsToTheMaximum) {
    AudioQueue q(0, 10000);
    for (int i = 0; i < 6; ++i) q.push(block(2000, float(i)));
    EXPECT_EQ(q.buffered(), 10000u);
    EXPECT_EQ(drain(q)[0], 1.0f);
}

TEST(AudioQueue, ABlockLongerThanTheMaximumStaysWholeAndPlays) {
    AudioQueue q(1000, 5000);
    q.push(block(8000, 0.5f));
    EXPECT_EQ(q.buffered(), 8000u);
    EXPECT_EQ(drain(q), block(BUFFER, 0.5f));
}

TEST(AudioQueue, ClearDiscardsAndWaitsForThePrefillAgain) {
    AudioQueue q(100, 5000);
    q.push(block(1000, 0.5f));
    drain(q, 10);
    q.clear();
    EXPECT_EQ(q.buffered(), 0u);
    EXPECT_TRUE(q.filling());
    q.push(block(50, 0.5f));
    for (float v : drain(q)) ASSERT_EQ(v, 0.0f);
}

// Frames are counted by their non-zero value, so the queue runs without a prefill: with one, an
// underrun fades the last frame it played to exactly zero and the count would miss it.
TEST(AudioQueue, ProducerAndDeviceThreadsKeepTheCountConsistent) {
    AudioQueue q(0, 1'000'000);
    std::thread producer([&] {
        for (int i = 0; i < 400; ++i) q.push(block(480, 0.1f));
    });
    std::size_t played = 0;
    std::vector<float> out(2 * 256);
    for (int i = 0; i < 200; ++i) {
        q.fill(out);
        for (std::size_t f = 0; f < 256; ++f) played += out[2 * f] != 0.0f;
    }
    producer.join();
    EXPECT_EQ(played + q.buffered(), 400u * 480u);
}

// Trims race with the device's thread: every frame that plays is whole (right = -left) and comes
// after the one played before it, none twice.
TEST(AudioQueue, TrimmingWhileTheDeviceDrainsKeepsFramesWholeAndInOrder) {
    AudioQueue q(0, 1920);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        float value = 1.0f;
        std::vector<float> b(2 * 480);
        for (int i = 0; i < 2000; ++i) {
            for (std::size_t f = 0; f < 480; ++f, value += 1.0f) b[2 * f] = value, b[2 * f + 1] = -value;
            q.push(b);
        }
        done = true;
    });
    float last = 0.0f;
    std::size_t played = 0;
    std::vector<float> out(2 * 256);
    const auto play = [&] {
        q.fill(out);
        for (std::size_t f = 0; f < 256; ++f) {
            if (out[2 * f] == 0.0f) continue;
            ASSERT_EQ(out[2 * f + 1], -out[2 * f]);
            ASSERT_GT(out[2 * f], last);
            last = out[2 * f];
            ++played;
        }
    };
    // The device drains for as long as the producer pushes, however the two threads are
    // scheduled, and once more for what the last trim left.
    while (!done.load()) play();
    play();
    producer.join();
    EXPECT_GT(played, 0u);
    EXPECT_LE(q.buffered(), 1920u);
}

TEST(ScaledCopy, ScalesAndLimitsToFullScale) {
    const std::vector<float> in{0.5f, -0.5f, 3.0f, -3.0f, 0.1f};
    EXPECT_EQ(scaled_copy(in, 0.5f), (std::vector<float>{0.25f, -0.25f, 1.0f, -1.0f}));
    EXPECT_EQ(scaled_copy(in, 4.0f), (std::vector<float>{1.0f, -1.0f, 1.0f, -1.0f}));
    EXPECT_EQ(scaled_copy(in, 0.0f), (std::vector<float>{0.0f, -0.0f, 0.0f, -0.0f}));
}

// Works with an output device, and fails cleanly without one (as on build machines).
TEST(AudioSink, StartPlaysOrFailsCleanly) {
    AudioSink sink(48000, 1.0, 0.5, 1.2);
    sink.stop();  // nothing to stop
    sink.push(block(480, 0.5f));
    EXPECT_EQ(sink.queue().buffered(), 0u);
    try {
        sink.start();
        EXPECT_TRUE(sink.active());
        sink.start();
        sink.push(block(480, 0.5f));
        EXPECT_EQ(sink.queue().buffered(), 480u);
        sink.stop();
        EXPECT_FALSE(sink.active());
    } catch (const std::runtime_error& e) {
        EXPECT_FALSE(sink.active());
        ASSERT_TRUE(sink.error().has_value());
        EXPECT_EQ(*sink.error(), e.what());
        EXPECT_FALSE(sink.error()->empty());
        sink.push(block(480, 0.5f));
        EXPECT_EQ(sink.queue().buffered(), 0u);
        EXPECT_TRUE(sink.queue().filling());
        EXPECT_THROW(sink.start(), std::runtime_error);  // and again, just as cleanly
    }
}

}  // namespace
}  // namespace hx
