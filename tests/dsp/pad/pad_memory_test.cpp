// What PAD assembly holds and what it costs under a hostile transmitter: an object completes when
// the segment it waits for arrives, however its segments come; a MOT data group without a length
// keeps no bytes; a kept slide counts in the receiver's MOT budget; objects dropped for memory are
// counted per service; short segments packed four to a PAD field round-trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "dsp/pad/pad_fields.h"
#include "ombrix/dsp/pad/pad.h"

#if defined(__SANITIZE_ADDRESS__)
#define PAD_TEST_HEAP_COUNTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAD_TEST_HEAP_COUNTED 1
#endif
#endif

#ifdef PAD_TEST_HEAP_COUNTED
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace ombrix::dsp {
namespace {

using test::feed_field;

// A MOT data group without CRC: segment field, transport id 1, segment of four bytes.
Bytes segment_group(int type, int number, bool last) {
    return {static_cast<std::uint8_t>(0x30 | type),
            0x00,
            static_cast<std::uint8_t>((last ? 0x80 : 0) | (number >> 8)),
            static_cast<std::uint8_t>(number),
            0x12,
            0x00,
            0x01,
            0x00,
            0x04,
            static_cast<std::uint8_t>(number),
            0,
            0,
            0};
}

// The header of a 16-byte image object, named "s".
Bytes header_group() {
    const std::vector<Bytes> groups = mot_groups(Bytes(16), 2, 1, "s", 1, 4);
    Bytes g = groups.front();
    g[0] &= ~0x40;  // without its CRC
    g.resize(g.size() - 2);
    return g;
}

TEST(MotAssembler, AnObjectCompletesWhenTheSegmentItWaitsForArrives) {
    struct Segment {
        int number;
        bool last;
    };
    struct Case {
        const char* name;
        std::vector<Segment> body;
        std::size_t completing;  // index of the segment that completes the object
    };
    const Case cases[] = {
        {"in order", {{0, false}, {1, false}, {2, false}, {3, true}}, 3},
        {"in reverse", {{3, true}, {2, false}, {1, false}, {0, false}}, 3},
        {"a gap repeated around",
         {{0, false}, {2, false}, {3, true}, {2, false}, {3, true}, {0, false}, {1, false}},
         6},
        {"numbers past the last", {{0, false}, {5, false}, {6, false}, {3, true}, {2, false}, {1, false}}, 5},
        {"the last flag moved down",
         {{0, false}, {1, false}, {2, false}, {3, false}, {4, false}, {3, true}},
         5},
        {"the last flag moved up", {{0, false}, {2, true}, {3, true}, {1, false}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int completed = 0;
        std::size_t body_size = 0;
        MotAssembler mot([&](MotObject o) {
            ++completed;
            body_size = o.body.size();
        });
        mot.datagroup(header_group());
        for (std::size_t i = 0; i < c.body.size(); ++i) {
            mot.datagroup(segment_group(4, c.body[i].number, c.body[i].last));
            EXPECT_EQ(completed, i >= c.completing ? 1 : 0) << "after segment " << i;
            if (completed) break;
        }
        EXPECT_EQ(body_size, 16u);
    }
}

// The field that starts a MOT data group before any length indicator, then continuation fields
// that carry its application on over 50 bytes each.
std::vector<Bytes> fields_without_length(std::size_t continuations) {
    // Logical X-PAD: contents indicator of a 48-byte MOT start, end marker, the sub-field.
    Bytes start_xpad{static_cast<std::uint8_t>(7 << 5 | 12), 0x00};
    start_xpad.resize(50, 0x5a);
    std::vector<Bytes> fields{Bytes(start_xpad.rbegin(), start_xpad.rend())};
    fields.back().insert(fields.back().end(), {0x20, 0x02});
    for (std::size_t i = 0; i < continuations; ++i) {
        fields.push_back(Bytes(50, 0x5a));
        fields.back().insert(fields.back().end(), {0x20, 0x00});  // no contents indicators
    }
    return fields;
}

TEST(PadDecoder, AMotDataGroupWithoutALengthKeepsNoBytes) {
    const std::vector<Bytes> fields = fields_without_length(2000);
    std::vector<std::unique_ptr<PadDecoder>> decoders;
    for (int i = 0; i < 64; ++i) decoders.push_back(std::make_unique<PadDecoder>());
#ifdef PAD_TEST_HEAP_COUNTED
    const std::size_t heap_before = __sanitizer_get_current_allocated_bytes();
#endif
    for (const auto& pad : decoders)
        for (const Bytes& field : fields) feed_field(*pad, field);
#ifdef PAD_TEST_HEAP_COUNTED
    // 64 decoders fed 100 kB each: what they hold besides their own fields is next to nothing.
    EXPECT_LT(__sanitizer_get_current_allocated_bytes(), heap_before + 64 * 1024);
#endif
    for (const auto& pad : decoders) {
        EXPECT_EQ(pad->mot_unsized, 1);
        EXPECT_EQ(pad->mot.held_bytes(), 0u);
    }
    // A slide sent properly afterwards arrives.
    PadDecoder& pad = *decoders.front();
    for (const Bytes& field : mot_pad_fields(mot_groups(Bytes(300, 7), 2, 1, "a.jpg", 9, 64), 16, 3))
        feed_field(pad, field);
    ASSERT_TRUE(pad.slide);
    EXPECT_EQ(pad.slide->body, Bytes(300, 7));
}

TEST(MotBudget, AKeptSlideCountsUntilItsDecoderGoes) {
    const auto budget = std::make_shared<MotBudget>();
    auto pad = std::make_unique<PadDecoder>(budget);
    const auto send = [&](std::size_t body_bytes, int tid) {
        for (const Bytes& field :
             mot_pad_fields(mot_groups(Bytes(body_bytes, 1), 2, 1, "b.png", tid, 200), 48, 3))
            feed_field(*pad, field);
    };
    send(5000, 1);
    ASSERT_EQ(pad->slides, 1);
    EXPECT_EQ(budget->held(), MotAssembler::kept_bytes(*pad->slide));
    send(1000, 2);  // the new slide takes the old one's place
    ASSERT_EQ(pad->slides, 2);
    EXPECT_EQ(budget->held(), MotAssembler::kept_bytes(*pad->slide));
    const std::shared_ptr<const MotObject> shown = pad->slide;
    pad.reset();
    EXPECT_EQ(budget->held(), 0u);
    EXPECT_EQ(shown->body.size(), 1000u) << "a slide handed out stays whole";
}

// Kept slides fill a tight budget; the unfinished object that no longer fits beside them is
// dropped, and the service it belongs to counts it, as the Service page shows.
TEST(MotBudget, ObjectsDroppedForMemoryAreCountedByTheirService) {
    MotObject three_kb;
    three_kb.body.resize(3000);
    three_kb.name = "b.png";
    const std::size_t slide = MotAssembler::kept_bytes(three_kb);
    const auto budget = std::make_shared<MotBudget>(2 * slide + 2000);
    PadDecoder first(budget), second(budget), third(budget);
    const auto send = [](PadDecoder& pad, std::size_t body_bytes, int tid) {
        for (const Bytes& field :
             mot_pad_fields(mot_groups(Bytes(body_bytes, 1), 2, 1, "b.png", tid, 200), 48, 3))
            feed_field(pad, field);
    };
    send(first, 3000, 1);
    send(second, 3000, 2);
    EXPECT_EQ(first.slides + second.slides, 2);
    EXPECT_EQ(first.mot_dropped() + second.mot_dropped(), 0);
    send(third, 3000, 3);
    EXPECT_EQ(third.slides, 0);
    // The parts of it that came after the drop began it again, and it went again: one object.
    EXPECT_EQ(third.mot_dropped(), 1);
    EXPECT_EQ(budget->dropped(), third.mot_dropped());
    EXPECT_LE(budget->held(), budget->limit());
}

TEST(PadRoundTrip, ShortSegmentsPackedFourToAField) {
    const Bytes body(9 * 5, 3);
    std::vector<Bytes> groups = mot_groups(body, 2, 1, "abc", 4, 5);  // body groups of 16 bytes
    const Bytes header = groups.front();
    groups.erase(groups.begin());
    const std::vector<Bytes> packed = mot_packed_pad_fields(groups, 16);
    EXPECT_EQ(packed.size(), 3u) << "three groups beside the length indicator, then four, then two";
    PadDecoder pad;
    for (const Bytes& field : mot_pad_fields({header}, 24, 1)) feed_field(pad, field);
    for (const Bytes& field : packed) feed_field(pad, field);
    ASSERT_TRUE(pad.slide);
    EXPECT_EQ(pad.slide->body, body);
    EXPECT_EQ(pad.slide->name, "abc");
    EXPECT_THROW(mot_packed_pad_fields(groups, 10), std::invalid_argument);
    EXPECT_THROW(mot_packed_pad_fields({header}, 16), std::invalid_argument);
}

TEST(PadEncoder, FieldsAddedAreSentAsTheyAreBeforeLaterGroups) {
    PadEncoder enc;
    EXPECT_TRUE(enc.idle());
    enc.add_fields({Bytes{1, 2, 3}, Bytes{4, 5}});
    EXPECT_FALSE(enc.idle());
    EXPECT_EQ(enc.fields_waiting(), 2u);
    enc.set_groups(dls_groups("Label", 0));
    EXPECT_EQ(enc.next(), (Bytes{1, 2, 3}));
    EXPECT_EQ(enc.next(), (Bytes{4, 5}));
    EXPECT_EQ(enc.fields_waiting(), 0u);
    EXPECT_EQ(enc.next().size(), PadEncoder::SUB + 4) << "then the label";
}

}  // namespace
}  // namespace ombrix::dsp
