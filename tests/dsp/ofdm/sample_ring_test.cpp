/*
 * Exercises a ring whose samples appear twice in a row, so a run past the end stays one span. It
 * wraps at its capacity, a whole number of pages. What one copy receives the other must show, also
 * after a move.
 */
#include "ombrix/dsp/ofdm/sample_ring.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace ombrix::dsp {
namespace {

cf32 marked(std::size_t i) { return {static_cast<float>(i), -static_cast<float>(i)}; }

TEST(SampleRing, RoundsUpToWholePagesOfSamples) {
    const auto page_samples = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / sizeof(cf32);
    struct Case {
        std::size_t asked, pages;
    };
    // With 512 samples a page, 513 need two pages and 2557 still fit five; zero gets one page.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{page_samples, 1}, Case{page_samples + 1, 2},
                         Case{5 * page_samples - 3, 5}})
        EXPECT_EQ(SampleRing(c.asked).capacity(), c.pages * page_samples) << "asked " << c.asked;
}

// A run written across the end of the ring lands at its start, and one read there sees what was
// written across the end, whichever copy either goes through.
TEST(SampleRing, ARunAcrossTheEndContinuesAtTheStart) {
    SampleRing ring(3000);
    const SampleRing& reader = ring;
    const std::size_t cap = ring.capacity();
    struct Case {
        std::size_t at, count;
    };
    // Counts stay within the capacity, so no case overwrites its own samples; 300 from cap - 100
    // puts 200 at the start.
    for (const Case c :
         {Case{0, cap}, Case{cap - 1, 2}, Case{cap - 100, 300}, Case{cap / 2, cap}, Case{cap - 1, cap}}) {
        const std::span<cf32> written = ring.run(c.at, c.count);
        for (std::size_t i = 0; i < c.count; ++i) written[i] = marked(c.at + i);
        for (std::size_t i = 0; i < c.count; ++i) {
            const std::size_t place = (c.at + i) % cap;
            ASSERT_EQ(reader.run(place, 1)[0], marked(c.at + i)) << "at " << c.at << " sample " << i;
            ASSERT_EQ(reader.run(place + cap, 1)[0], marked(c.at + i)) << "at " << c.at << " sample " << i;
        }
    }
}

TEST(SampleRing, AMoveHandsOverTheSamples) {
    SampleRing first(100);
    // Index 1 lies one past the end, which is place 0 of the ring.
    first.run(first.capacity() - 1, 2)[1] = marked(7);
    SampleRing second(std::move(first));
    EXPECT_EQ(first.capacity(), 0u);
    EXPECT_EQ(second.run(0, 1)[0], marked(7));
    // Already holds storage, so the assignment has to replace it.
    SampleRing third(1);
    third = std::move(second);
    EXPECT_EQ(third.run(0, 1)[0], marked(7));
    EXPECT_EQ(third.run(third.capacity(), 1)[0], marked(7));
}

}  // namespace
}  // namespace ombrix::dsp
