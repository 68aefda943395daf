#include "ombrix/dsp/pad/pad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>

#include "dsp/pad/pad_fields.h"
#include "ombrix/native/binding.h"

namespace ombrix::dsp {
namespace {

Bytes crc_appended(Bytes g) {
    const auto crc = native::crc16(g);
    g.push_back(static_cast<std::uint8_t>(crc >> 8));
    g.push_back(static_cast<std::uint8_t>(crc));
    return g;
}

Bytes label_segment(int t, bool first, bool last, int number_or_charset, const std::string& piece) {
    Bytes g{static_cast<std::uint8_t>((t << 7) | (first << 6) | (last << 5) | (piece.size() - 1)),
            static_cast<std::uint8_t>(number_or_charset << 4)};
    g.insert(g.end(), piece.begin(), piece.end());
    return crc_appended(g);
}

Bytes dlplus_command(Bytes field) {
    Bytes g{0x72, static_cast<std::uint8_t>(field.size() - 1)};
    g.insert(g.end(), field.begin(), field.end());
    return crc_appended(g);
}

// ----- dynamic label

TEST(DynamicLabel, SingleSegmentSetsTextOnce) {
    DynamicLabel dl;
    const Bytes g = label_segment(0, true, true, 15, "Hello");
    dl.segment(g);
    EXPECT_EQ(dl.text, "Hello");
    EXPECT_EQ(dl.charset, 15);
    EXPECT_EQ(dl.count, 1);
    const double first_update = dl.updated;
    EXPECT_GT(first_update, 0.0);
    dl.segment(g);
    EXPECT_EQ(dl.count, 1);
    EXPECT_EQ(dl.updated, first_update);
}

TEST(DynamicLabel, SegmentsOutOfOrderJoinByNumber) {
    DynamicLabel dl;
    dl.segment(label_segment(0, false, true, 2, "three"));
    dl.segment(label_segment(0, true, false, 0, "one "));
    EXPECT_EQ(dl.count, 0);
    dl.segment(label_segment(0, false, false, 1, "two "));
    EXPECT_EQ(dl.text, "one two three");
}

TEST(DynamicLabel, ToggleChangeDropsPartialLabelButKeepsText) {
    DynamicLabel dl;
    dl.segment(label_segment(0, true, true, 0, "old"));
    dl.segment(label_segment(1, true, false, 0, "new "));
    dl.segment(label_segment(1, false, false, 1, "label "));
    dl.segment(label_segment(0, false, true, 2, "end"));  // other toggle: store emptied again
    EXPECT_EQ(dl.text, "old");
    // What is stored now belongs to toggle 0 and completes with its first segments.
    dl.segment(label_segment(0, true, false, 0, "the "));
    dl.segment(label_segment(0, false, false, 1, "very "));
    EXPECT_EQ(dl.text, "the very end");
}

TEST(DynamicLabel, Utf16Charset) {
    DynamicLabel dl;
    Bytes g{0x63, 0x60, 0x00, 0x41, 0x00, 0x42};
    dl.segment(crc_appended(g));
    EXPECT_EQ(dl.text, "AB");
}

TEST(DynamicLabel, RemoveCommandClearsAndSameLabelCountsAgain) {
    DynamicLabel dl;
    const Bytes g = label_segment(0, true, true, 15, "Hello");
    dl.segment(g);
    dl.segment(dlplus_command({0x00, 1, 0, 1}));
    ASSERT_EQ(dl.dlplus.size(), 1u);
    dl.segment(crc_appended({0x11, 0x00}));
    EXPECT_EQ(dl.text, "");
    EXPECT_TRUE(dl.dlplus.empty());
    EXPECT_EQ(dl.count, 1);
    dl.segment(g);
    EXPECT_EQ(dl.count, 2);
}

TEST(DynamicLabel, DlPlusTagsCutFromCurrentText) {
    struct Case {
        const char* name;
        Bytes field;
        DlPlusItems expect;
        bool running;
    };
    const std::vector<Case> cases = {
        {"two tags, second cut at the end",
         {0x05, 1, 0, 2, 4, 8, 4},
         {{"ITEM.TITLE", "ABC"}, {"ITEM.ARTIST", "IJ"}},
         true},
        {"start beyond the text", {0x00, 1, 20, 3}, {{"ITEM.TITLE", ""}}, false},
        {"unnamed content type", {0x00, 54, 0, 0}, {{"type 54", "A"}}, false},
        {"only type 0 keeps previous tags", {0x04, 0, 0, 1}, {{"ITEM.GENRE", "GHIJ"}}, true},
        {"four announced, two present",
         {0x03, 1, 0, 0, 4, 1, 0},
         {{"ITEM.TITLE", "A"}, {"ITEM.ARTIST", "B"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DynamicLabel dl;
        dl.segment(label_segment(0, true, true, 15, "ABCDEFGHIJ"));
        dl.segment(dlplus_command({0x00, 11, 6, 3}));  // the tags shown before
        dl.segment(dlplus_command(c.field));
        EXPECT_EQ(dl.dlplus, c.expect);
        EXPECT_EQ(dl.dlplus_running, c.running);
    }
    DynamicLabel dl;
    dl.segment(label_segment(0, true, true, 15, "ABC"));
    dl.segment(dlplus_command({0x14, 1, 0, 0}));  // CId 1: ignored entirely
    EXPECT_TRUE(dl.dlplus.empty());
    EXPECT_FALSE(dl.dlplus_running);
}

TEST(DynamicLabel, DlPlusItemsKeepTheOrderOfTheTags) {
    DynamicLabel dl;
    dl.segment(label_segment(0, true, true, 15, "Song - Singer"));
    dl.segment(dlplus_command({0x01, 1, 0, 3, 4, 7, 5}));  // TITLE, then ARTIST
    EXPECT_EQ(dl.dlplus, (DlPlusItems{{"ITEM.TITLE", "Song"}, {"ITEM.ARTIST", "Singer"}}));
    dl.segment(dlplus_command({0x02, 4, 7, 5, 1, 0, 3, 4, 0, 3}));  // ARTIST, TITLE, ARTIST again
    EXPECT_EQ(dl.dlplus, (DlPlusItems{{"ITEM.ARTIST", "Song"}, {"ITEM.TITLE", "Song"}}));
}

TEST(DynamicLabel, DlPlusCountsCharactersNotBytes) {
    DynamicLabel dl;
    dl.segment(label_segment(0, true, true, 15, "\xC3\xA9t\xC3\xA9 X"));  // "été X"
    dl.segment(dlplus_command({0x00, 4, 0, 2}));
    EXPECT_EQ(dl.dlplus, (DlPlusItems{{"ITEM.ARTIST", "\xC3\xA9t\xC3\xA9"}}));
}

// ----- MOT

struct MotGroup {
    int type;
    int tid;
    int number;
    bool last;
    Bytes data;
    bool crc = true;
};

Bytes mot_datagroup(const MotGroup& m) {
    Bytes g{static_cast<std::uint8_t>((m.crc ? 0x40 : 0) | 0x20 | 0x10 | m.type), 0x00};
    g.push_back(static_cast<std::uint8_t>((m.last ? 0x80 : 0) | (m.number >> 8)));
    g.push_back(static_cast<std::uint8_t>(m.number));
    g.push_back(0x12);  // transport id follows, length 2
    g.push_back(static_cast<std::uint8_t>(m.tid >> 8));
    g.push_back(static_cast<std::uint8_t>(m.tid));
    g.push_back(static_cast<std::uint8_t>(m.data.size() >> 8));
    g.push_back(static_cast<std::uint8_t>(m.data.size()));
    g.insert(g.end(), m.data.begin(), m.data.end());
    return m.crc ? crc_appended(g) : g;
}

// MOT header: core with the body size, JPEG content type/subtype, and a ContentName.
Bytes mot_header(std::size_t body_size, const std::string& name, int type = 2, int subtype = 1) {
    Bytes ext{static_cast<std::uint8_t>(0xC0 | 12), static_cast<std::uint8_t>(name.size() + 1), 0x00};
    ext.insert(ext.end(), name.begin(), name.end());
    const std::uint64_t header_size = 7 + ext.size();
    const std::uint64_t core = (std::uint64_t(body_size) << 28) | (header_size << 15) |
                               (std::uint64_t(type) << 9) | std::uint64_t(subtype);
    Bytes h;
    for (int i = 6; i >= 0; --i) h.push_back(static_cast<std::uint8_t>(core >> (8 * i)));
    h.insert(h.end(), ext.begin(), ext.end());
    return h;
}

TEST(MotAssembler, SegmentsInAnyOrderCompleteExactlyOnce) {
    Bytes body(300);
    std::iota(body.begin(), body.end(), 0);
    const Bytes header = mot_header(body.size(), "slide.jpg");
    const Bytes h0(header.begin(), header.begin() + 10), h1(header.begin() + 10, header.end());
    std::vector<MotGroup> groups = {
        {4, 7, 2, true, Bytes(body.begin() + 200, body.end())},
        {3, 7, 1, true, h1},
        {4, 7, 0, false, Bytes(body.begin(), body.begin() + 100)},
        {4, 7, 0, false, Bytes(body.begin(), body.begin() + 100)},
        {3, 7, 0, false, h0},
        {4, 7, 1, false, Bytes(body.begin() + 100, body.begin() + 200)},
    };
    std::vector<MotObject> done;
    MotAssembler mot([&](MotObject o) { done.push_back(std::move(o)); });
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_TRUE(done.empty()) << i;
        mot.datagroup(mot_datagroup(groups[i]));
    }
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].body, body);
    EXPECT_EQ(done[0].name, "slide.jpg");
    EXPECT_EQ(done[0].transport_id, 7);
    EXPECT_EQ(done[0].content_type, 2);
    EXPECT_FALSE(mot.progress());
    // A carousel repeat of the finished object is handed on again.
    for (const auto& g : groups) mot.datagroup(mot_datagroup(g));
    EXPECT_EQ(done.size(), 2u);
}

TEST(MotAssembler, ProgressBadCrcAndShortBody) {
    std::vector<MotObject> done;
    MotAssembler mot([&](MotObject o) { done.push_back(std::move(o)); });
    EXPECT_FALSE(mot.progress());
    Bytes bad = mot_datagroup({3, 1, 0, true, mot_header(10, "")});
    bad.back() ^= 1;
    mot.datagroup(bad);
    EXPECT_FALSE(mot.progress());
    mot.datagroup(mot_datagroup({3, 1, 0, true, mot_header(10, "")}));
    ASSERT_TRUE(mot.progress());
    EXPECT_EQ(mot.progress()->received, 1);
    EXPECT_FALSE(mot.progress()->total);
    mot.datagroup(mot_datagroup({4, 1, 5, false, Bytes(3)}));  // above any last number: counted
    EXPECT_EQ(mot.progress()->received, 2);
    mot.datagroup(mot_datagroup({4, 1, 0, true, Bytes(9)}));  // body one byte short: dropped
    EXPECT_TRUE(done.empty());
    EXPECT_FALSE(mot.progress());
}

// An object whose carousel moved on (its last segments never came) stops being shown once a later
// object completes, and is shown again only if it gets a segment after all; an object still coming
// in beside the completed one is shown with its next segment.
TEST(MotAssembler, ProgressOfADeadObjectGoesWhenALaterOneCompletes) {
    int completed = 0;
    MotAssembler mot([&](MotObject) { ++completed; });
    for (int number = 0; number < 400; ++number)
        mot.datagroup(mot_datagroup({4, 1, number, false, Bytes(8)}));
    mot.datagroup(mot_datagroup({3, 1, 0, false, Bytes(8)}));
    ASSERT_TRUE(mot.progress());
    EXPECT_EQ(mot.progress()->received, 401);
    EXPECT_FALSE(mot.progress()->total);

    mot.datagroup(mot_datagroup({3, 3, 0, false, mot_header(4, "")}));  // the next object begins
    EXPECT_EQ(mot.progress()->received, 1);
    mot.datagroup(mot_datagroup({3, 2, 0, true, mot_header(4, "later.jpg")}));
    mot.datagroup(mot_datagroup({4, 2, 0, true, Bytes(4)}));
    ASSERT_EQ(completed, 1);
    EXPECT_FALSE(mot.progress()) << "neither the dead object nor one begun before the completion";

    mot.datagroup(mot_datagroup({3, 3, 0, true, mot_header(4, "")}));  // a repeated header
    ASSERT_TRUE(mot.progress());
    EXPECT_EQ(mot.progress()->received, 1);
    mot.datagroup(mot_datagroup({4, 1, 400, false, Bytes(8)}));  // the dead object after all
    ASSERT_TRUE(mot.progress());
    EXPECT_EQ(mot.progress()->received, 402);
    mot.datagroup(mot_datagroup({4, 3, 0, true, Bytes(4)}));
    EXPECT_EQ(completed, 2);
    EXPECT_FALSE(mot.progress());
}

TEST(MotAssembler, SeventeenthObjectEvictsTheOldest) {
    MotAssembler mot([](MotObject) {});
    for (int tid = 0; tid < 17; ++tid) mot.datagroup(mot_datagroup({3, tid, 0, false, Bytes(4)}));
    // Completing tid 0 is impossible now: it was evicted, so its body alone makes a new entry.
    int calls = 0;
    MotAssembler counting([&](MotObject) { ++calls; });
    for (int tid = 0; tid < 17; ++tid)
        counting.datagroup(mot_datagroup({3, tid, 0, true, mot_header(1, "")}));
    counting.datagroup(mot_datagroup({4, 0, 0, true, Bytes(1)}));
    EXPECT_EQ(calls, 0);
    counting.datagroup(mot_datagroup({4, 16, 0, true, Bytes(1)}));
    EXPECT_EQ(calls, 1);
}

// 16 transport ids fed ever-new header and body segment numbers: whatever the segments carry,
// nothing or 63 bytes, an object is dropped once its segments cost more than its cap, so no object
// holds more segments than the cap pays for and the assembler never more than MAX_BYTES. A tighter
// bound per object holds the same way; one above MAX_OBJECT_BYTES is that.
TEST(MotAssembler, EverNewSegmentsStayWithinTheCap) {
    struct Case {
        std::size_t segment, object_cap;
        int numbers;
    };
    const std::size_t tight = 8 * 1024;
    for (const Case& c :
         {Case{0, MotAssembler::MAX_OBJECT_BYTES, 0x8000}, Case{63, MotAssembler::MAX_OBJECT_BYTES, 0x8000},
          Case{0, tight, 100}, Case{63, tight, 100}}) {
        SCOPED_TRACE(testing::Message() << c.segment << " bytes, cap " << c.object_cap);
        MotAssembler mot([](MotObject) {}, c.object_cap);
        EXPECT_EQ(mot.max_bytes(), MotAssembler::MAX_OBJECTS * c.object_cap);
        std::size_t most_held = 0, most_segments = 0;
        Bytes dg = mot_datagroup({3, 0, 0, false, Bytes(c.segment), false});
        for (int number = 0; number < c.numbers; ++number)
            for (const int type : {3, 4})
                for (int tid = 0; tid < 16; ++tid) {
                    dg[0] = static_cast<std::uint8_t>((dg[0] & 0xF0) | type);
                    dg[2] = static_cast<std::uint8_t>(number >> 8);
                    dg[3] = static_cast<std::uint8_t>(number);
                    dg[6] = static_cast<std::uint8_t>(tid);
                    mot.datagroup(dg);
                    most_held = std::max(most_held, mot.held_bytes());
                    if (const auto p = mot.progress())
                        most_segments = std::max(most_segments, static_cast<std::size_t>(p->received));
                }
        EXPECT_LE(most_held, mot.max_bytes());
        EXPECT_LE(most_segments * (MotAssembler::SEGMENT_COST + c.segment), c.object_cap);
        EXPECT_GT(most_segments * (MotAssembler::SEGMENT_COST + c.segment), c.object_cap / 2);
        EXPECT_GE(mot.oversized(), 16);
    }
    EXPECT_EQ(MotAssembler([](MotObject) {}, 2 * MotAssembler::MAX_OBJECT_BYTES).max_bytes(),
              MotAssembler::MAX_BYTES);
}

// The assemblers of one receiver share one budget: a segment that takes it past its bound drops
// the stalest unfinished object of the assembler that holds the most, and the growing object
// itself only when its own assembler holds the most and has nothing else to give.
TEST(MotBudget, SharedAssemblersDropFromTheLargestHolderFirst) {
    const std::size_t segment = MotAssembler::SEGMENT_COST + 1000;
    const auto budget = std::make_shared<MotBudget>(4 * segment);
    std::vector<int> done;
    MotAssembler a([&](MotObject o) { done.push_back(o.transport_id); }, MotAssembler::MAX_OBJECT_BYTES,
                   budget);
    MotAssembler b([&](MotObject o) { done.push_back(o.transport_id); }, MotAssembler::MAX_OBJECT_BYTES,
                   budget);
    auto c = std::make_unique<MotAssembler>([&](MotObject o) { done.push_back(o.transport_id); },
                                            MotAssembler::MAX_OBJECT_BYTES, budget);
    const auto body_segment = [](int tid, int number) {
        return mot_datagroup({4, tid, number, false, Bytes(1000)});
    };
    b.datagroup(body_segment(2, 0));
    for (int n = 0; n < 3; ++n) a.datagroup(body_segment(1, n));
    EXPECT_EQ(budget->held(), 4 * segment);  // at the bound: nothing dropped
    EXPECT_EQ(budget->dropped(), 0);
    c->datagroup(body_segment(3, 0));
    EXPECT_EQ(budget->dropped(), 1);
    EXPECT_FALSE(a.progress()) << "the largest holder pays, though its object is not the stalest";
    EXPECT_EQ(budget->held(), 2 * segment);
    // An object that outgrows what is left takes its own assembler's older object, then goes
    // itself; b, holding less, keeps its object throughout.
    for (int n = 0; n < 5; ++n) {
        c->datagroup(body_segment(4, n));
        EXPECT_LE(budget->held(), budget->limit()) << n;
    }
    ASSERT_TRUE(b.progress());
    EXPECT_EQ(b.progress()->received, 1);
    EXPECT_EQ(budget->dropped(), 3);
    EXPECT_EQ(c->dropped_for_room(), 2) << "the object refused counts once, not once a segment";
    EXPECT_EQ(budget->held(), 2 * segment);
    // A slide that fits completes; an assembler that ends gives its bytes back.
    b.datagroup(mot_datagroup({3, 5, 0, true, mot_header(1000, "s.jpg")}));
    b.datagroup(mot_datagroup({4, 5, 0, true, Bytes(1000)}));
    EXPECT_EQ(done, std::vector<int>{5});
    const std::size_t held = budget->held();
    const std::size_t c_held = c->held_bytes();
    c.reset();
    EXPECT_EQ(budget->held(), held - c_held);
}

// One service sending sixteen objects of 4 MB at once fills the receiver's budget, and keeps
// sending: the other services' slides of 20 to 30 kB still complete, for the one that holds the
// most pays for each overflow with its own objects, however fresh they are.
TEST(MotBudget, AServiceThatHoldsTheMostPaysForTheOverflow) {
    const auto budget = std::make_shared<MotBudget>();
    std::vector<int> done;
    const auto completed = [&](MotObject o) { done.push_back(o.transport_id); };
    MotAssembler big(completed, MotAssembler::MAX_OBJECT_BYTES, budget);
    std::vector<std::unique_ptr<MotAssembler>> others;
    for (int i = 0; i < 3; ++i)
        others.push_back(std::make_unique<MotAssembler>(completed, MotAssembler::MAX_OBJECT_BYTES, budget));
    constexpr std::size_t SEGMENT = 8000;
    const int big_segments =
        static_cast<int>(MotAssembler::MAX_OBJECT_BYTES / (SEGMENT + MotAssembler::SEGMENT_COST));
    for (int tid = 0; tid < 16; ++tid)
        for (int n = 0; n < big_segments; ++n)
            big.datagroup(mot_datagroup({4, 100 + tid, n, false, Bytes(SEGMENT)}));
    EXPECT_GT(budget->held(), budget->limit() - 16 * (SEGMENT + MotAssembler::SEGMENT_COST));
    ASSERT_EQ(big.dropped_for_room() + big.oversized(), 0);
    // After each segment of the others, the big service repeats a segment of each of its objects,
    // so that they are all fresher than the other's, and starts a new one, which overflows.
    int next_tid = 116;
    const auto big_sends = [&] {
        for (int tid = next_tid - 16; tid < next_tid; ++tid)
            big.datagroup(mot_datagroup({4, tid, 0, false, Bytes(SEGMENT)}));
        big.datagroup(mot_datagroup({4, next_tid++, 0, false, Bytes(SEGMENT)}));
    };
    std::vector<int> expected;
    for (int i = 0; i < 3; ++i) {
        const int tid = 200 + i;
        const std::size_t body_size = 20'000 + 5'000 * static_cast<std::size_t>(i);
        std::vector<Bytes> groups{mot_datagroup({3, tid, 0, true, mot_header(body_size, "s.jpg")})};
        for (std::size_t at = 0, n = 0; at < body_size; at += SEGMENT, ++n)
            groups.push_back(mot_datagroup({4, tid, static_cast<int>(n), at + SEGMENT >= body_size,
                                            Bytes(std::min(SEGMENT, body_size - at), 7)}));
        for (const Bytes& group : groups) {
            others[static_cast<std::size_t>(i)]->datagroup(group);
            big_sends();
            EXPECT_LE(budget->held(), budget->limit());
        }
        expected.push_back(tid);
    }
    EXPECT_EQ(done, expected);
    for (const auto& other : others) EXPECT_EQ(other->dropped_for_room(), 0);
    EXPECT_GT(big.dropped_for_room(), 0);
}

// Sixteen assemblers, as a receiver decoding sixteen sub-channels has, fed ever-new segments for
// sixteen objects each: together they never hold more than their one budget.
TEST(MotBudget, ManyAssemblersHoldNoMoreThanOneBudget) {
    const auto budget = std::make_shared<MotBudget>(256 * 1024);
    std::vector<std::unique_ptr<MotAssembler>> assemblers;
    for (int i = 0; i < 16; ++i)
        assemblers.push_back(std::make_unique<MotAssembler>([](MotObject) {}, 8 * 1024, budget));
    std::size_t most = 0, sum_of_own_bounds = 0;
    for (const auto& a : assemblers) sum_of_own_bounds += a->max_bytes();
    for (int number = 0; number < 40; ++number)
        for (int tid = 0; tid < 16; ++tid)
            for (const auto& a : assemblers) {
                a->datagroup(mot_datagroup({4, tid, number, false, Bytes(63)}));
                most = std::max(most, budget->held());
            }
    std::size_t held = 0;
    for (const auto& a : assemblers) held += a->held_bytes();
    EXPECT_EQ(held, budget->held());
    EXPECT_LE(most, budget->limit());
    EXPECT_GT(most, budget->limit() - (MotAssembler::SEGMENT_COST + 63));
    EXPECT_GT(sum_of_own_bounds, 4 * budget->limit());
    EXPECT_GT(budget->dropped(), 0);
}

TEST(MotAssembler, TruncatedFieldIsAnOutOfRangeErrorAndStoresNothing) {
    MotAssembler mot([](MotObject) {});
    const Bytes three{0x23, 0x00, 0x80};  // segment flag set, no CRC, field cut short
    EXPECT_THROW(mot.datagroup(three), std::out_of_range);
    EXPECT_FALSE(mot.progress());
    const Bytes no_tid{0x03, 0x00, 0x00, 0x04, 1, 2, 3, 4};
    mot.datagroup(no_tid);
    EXPECT_FALSE(mot.progress());
}

TEST(MotAssembler, HeaderParsing) {
    struct Case {
        const char* what;
        Bytes ext;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"utf-8 name", {0xCC, 3, 0xF0, 'h', 'i'}, "hi"},
        {"utf-16 name", {0xCC, 3, 0x60, 0x00, 'A'}, "A"},
        {"indicator only", {0xCC, 1, 0x00}, ""},
        {"pli 1 and 2 skipped", {0x41, 9, 0x82, 1, 2, 3, 4, 0xCC, 2, 0x00, 'Z'}, "Z"},
        {"length runs past the end", {0xCC, 0x81, 0x00, 0x00, 'a', 'b'}, "ab"},
        {"cut length indicator", {0xCC}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint64_t core =
            (std::uint64_t(5) << 28) | (std::uint64_t(7 + c.ext.size()) << 15) | (2 << 9) | 1;
        Bytes h;
        for (int i = 6; i >= 0; --i) h.push_back(static_cast<std::uint8_t>(core >> (8 * i)));
        h.insert(h.end(), c.ext.begin(), c.ext.end());
        const auto info = MotAssembler::parse_header(h);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->body_size, 5);
        EXPECT_EQ(info->content_type, 2);
        EXPECT_EQ(info->content_subtype, 1);
        EXPECT_EQ(info->name, c.name);
    }
    EXPECT_FALSE(MotAssembler::parse_header(Bytes(6)));
}

// ----- PAD decoder

const Bytes FPAD_VAR_CI{0x20, 0x02}, FPAD_VAR{0x20, 0x00}, FPAD_SHORT_CI{0x10, 0x02}, FPAD_SHORT{0x10, 0x00};

// A whole label data group ("Hi", 6 bytes) in one variable-size field: DLS start, end marker.
Bytes label_field() {
    const Bytes group = dls_groups("Hi", 0).front();
    Bytes field{0x22, 0x00};
    field.insert(field.end(), group.begin(), group.end());
    return field;
}

TEST(PadDecoder, OnlyAnFpadOfType0WithXpadCarriesTheLabel) {
    const Bytes field = label_field();
    struct Case {
        const char* name;
        std::optional<Bytes> xpad, fpad;
        int counted;  // PAD fields
        long long xpad_bytes;
        bool label;
    };
    const Case cases[] = {
        {"no F-PAD", field, std::nullopt, 0, 0, false},
        {"F-PAD cut short", field, Bytes{0x20}, 0, 0, false},
        {"F-PAD type 1", field, Bytes{0x60, 0x02}, 1, 0, false},
        {"no X-PAD indicated", field, Bytes{0x00, 0x02}, 1, 0, false},
        {"X-PAD absent", std::nullopt, FPAD_VAR_CI, 1, 0, false},
        {"X-PAD empty", Bytes{}, FPAD_VAR_CI, 1, 0, false},
        {"reserved X-PAD indicator", field, Bytes{0x30, 0x02}, 1, 8, false},
        {"continuation with nothing to continue", field, FPAD_VAR, 1, 8, false},
        {"variable X-PAD with indicators", field, FPAD_VAR_CI, 1, 8, true},
    };
    const auto view = [](const std::optional<Bytes>& b) -> std::optional<std::span<const std::uint8_t>> {
        if (!b) return std::nullopt;
        return std::span<const std::uint8_t>(*b);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PadDecoder pad;
        pad.feed(view(c.xpad), view(c.fpad));
        EXPECT_EQ(pad.pad_count, c.counted);
        EXPECT_EQ(pad.xpad_bytes, c.xpad_bytes);
        EXPECT_EQ(pad.dl.text, c.label ? "Hi" : "");
    }
}

// A field without contents indicators continues the last application over the length of the field
// that carried the indicators, cut to what arrived; the rest of a longer window is no X-PAD. Any
// byte taken too many or too few breaks the data group's CRC.
TEST(PadDecoder, FieldsWithoutIndicatorsContinueOverTheIndicatedLength) {
    const std::string label = "Sixteen letters!";
    const Bytes group = dls_groups(label, 0).front();  // 20 bytes
    struct Case {
        const char* name;
        Bytes fpad_first, fpad_next;
        Bytes indicators;                  // in front of the group's first bytes
        std::size_t first_bytes;           // of the group in the indicated field
        std::size_t carried;               // by each following field at most
        std::vector<std::size_t> windows;  // bytes handed in per field, in turn; noise beyond the X-PAD
    };
    const Case cases[] = {
        {"short X-PAD", FPAD_SHORT_CI, FPAD_SHORT, {0x02}, 3, 4, {4, 9}},
        {"indicator, end marker and sub-field", FPAD_VAR_CI, FPAD_VAR, {0x62, 0x00}, 12, 14, {14}},
        {"windows longer than the X-PAD", FPAD_VAR_CI, FPAD_VAR, {0x62, 0x00}, 12, 14, {30}},
        {"sub-field announced beyond the field", FPAD_VAR_CI, FPAD_VAR, {0x62, 0x00}, 5, 7, {7, 3, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(3);
        const auto noise_up_to = [&](Bytes b, std::size_t n) {
            while (b.size() < n) b.push_back(static_cast<std::uint8_t>(rng()));
            return b;
        };
        PadDecoder pad;
        Bytes first = c.indicators;
        first.insert(first.end(), group.begin(), group.begin() + static_cast<std::ptrdiff_t>(c.first_bytes));
        pad.feed(noise_up_to(first, c.windows.front()), c.fpad_first);
        std::size_t pos = c.first_bytes;
        for (std::size_t i = 1; pos < group.size(); ++i) {
            const std::size_t window = c.windows[i % c.windows.size()];
            const std::size_t x_pad = std::min(c.carried, window);
            const std::size_t n = std::min(x_pad, group.size() - pos);
            Bytes field(group.begin() + static_cast<std::ptrdiff_t>(pos),
                        group.begin() + static_cast<std::ptrdiff_t>(pos + n));
            field.resize(x_pad, 0);
            pad.feed(noise_up_to(field, window), c.fpad_next);
            pos += n;
        }
        EXPECT_EQ(pad.dl.text, label);
        EXPECT_EQ(pad.dl.crc_errors, 0);
    }
}

// A MOT data group is as long as the last length indicator whose CRC holds says.
TEST(PadDecoder, MotDataGroupLengthFromTheLastGoodLengthIndicator) {
    const Bytes dg = mot_datagroup({3, 5, 0, true, mot_header(10, "x.jpg")});
    ASSERT_GT(dg.size(), 12u);
    const Bytes li = crc_appended({0x00, static_cast<std::uint8_t>(dg.size())});
    Bytes wrong = crc_appended({0x3F, 0xFF});
    wrong[3] ^= 1;
    PadDecoder pad;
    pad.feed(Bytes{0x01, 0x00, li[0], li[1], li[2], li[3]}, FPAD_VAR_CI);
    pad.feed(Bytes{0x01, 0x00, wrong[0], wrong[1], wrong[2], wrong[3]}, FPAD_VAR_CI);
    Bytes first{0x6C, 0x00};  // MOT start, 12 bytes; end marker
    first.insert(first.end(), dg.begin(), dg.begin() + 12);
    pad.feed(first, FPAD_VAR_CI);
    for (std::size_t pos = 12; pos < dg.size(); pos += first.size()) {
        Bytes field(dg.begin() + static_cast<std::ptrdiff_t>(pos),
                    dg.begin() + static_cast<std::ptrdiff_t>(std::min(pos + first.size(), dg.size())));
        field.resize(first.size(), 0);
        pad.feed(field, FPAD_VAR);
    }
    ASSERT_TRUE(pad.mot.progress());
    EXPECT_EQ(pad.mot.progress()->received, 1);  // the header data group, whole
}

using test::feed_field;

TEST(PadRoundTrip, LabelsWithDlPlusThroughEncoderAndDecoder) {
    PadEncoder enc;
    PadDecoder pad;
    const std::string title = "Radio One: Artist Name \xE2\x80\x93 Song Title with a rather long name!";
    enc.set_groups(dls_groups(title, 0, 15, std::vector<DlPlusTag>{{4, 11, 11}, {1, 25, 10}}));
    while (!enc.idle()) feed_field(pad, enc.next());
    EXPECT_EQ(pad.dl.text, title);
    const DlPlusItems items = {{"ITEM.ARTIST", "Artist Name"}, {"ITEM.TITLE", "Song Title"}};
    EXPECT_EQ(pad.dl.dlplus, items);
    EXPECT_TRUE(pad.dl.dlplus_running);
    EXPECT_EQ(pad.dl.crc_errors, 0);

    enc.set_groups(dls_groups("Next", 1));
    for (int i = 0; i < 5; ++i) feed_field(pad, enc.next());
    EXPECT_EQ(pad.dl.text, "Next");
    EXPECT_EQ(pad.dl.count, 2);
    EXPECT_EQ(pad.dl.dlplus, items);  // a new label keeps the tags
}

// A segment holds at least one byte, so an empty label goes out as the command that removes it.
TEST(PadRoundTrip, AnEmptyLabelRemovesTheShownOne) {
    PadEncoder enc;
    PadDecoder pad;
    enc.set_groups(dls_groups("Shown", 0));
    while (!enc.idle()) feed_field(pad, enc.next());
    ASSERT_EQ(pad.dl.text, "Shown");
    enc.set_groups(dls_groups("", 1));
    while (!enc.idle()) feed_field(pad, enc.next());
    EXPECT_EQ(pad.dl.text, "");
    EXPECT_EQ(pad.dl.crc_errors, 0);
}

// A MOT data group cut inside a field it announces costs that data group only: the label that
// travels in the same X-PAD field still arrives.
TEST(PadDecoder, ATruncatedMotDataGroupLeavesTheLabelOfTheSameField) {
    const Bytes dls = dls_groups("Hi", 0).front();  // 6 bytes
    // A MOT header data group announcing a user access field longer than what follows.
    const Bytes mot = crc_appended({0x73, 0x00, 0x80, 0x00, 0x1F});
    const Bytes li = crc_appended({0x00, static_cast<std::uint8_t>(mot.size())});
    PadDecoder pad;
    pad.feed(Bytes{0x01, 0x00, li[0], li[1], li[2], li[3]}, FPAD_VAR_CI);
    Bytes field{0x4C, 0x42, 0x00};  // MOT start, 8 bytes; DLS start, 8 bytes; end marker
    Bytes mot_part = mot;
    mot_part.resize(8, 0);
    Bytes dls_part = dls;
    dls_part.resize(8, 0);
    field.insert(field.end(), mot_part.begin(), mot_part.end());
    field.insert(field.end(), dls_part.begin(), dls_part.end());
    pad.feed(field, FPAD_VAR_CI);
    EXPECT_EQ(pad.mot_errors, 1);
    EXPECT_EQ(pad.dl.text, "Hi");
}

// The 13-bit segment size follows the 3-bit repetition count, high byte first.
TEST(MotAssembler, SegmentSizeReadsHighByteFirst) {
    std::vector<MotObject> done;
    MotAssembler mot([&](MotObject o) { done.push_back(std::move(o)); });
    Bytes body(0x0123);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
    mot.datagroup(mot_datagroup({3, 9, 0, true, mot_header(body.size(), "s.png", 2, 3)}));
    ASSERT_EQ(mot.progress()->received, 1);
    mot.datagroup(mot_datagroup({4, 9, 0, true, body}));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].body, body);
}

TEST(PadRoundTrip, CorruptedFieldsAreCountedNotFatal) {
    PadEncoder enc;
    enc.set_groups(dls_groups("A label that spans several PAD fields", 0));
    std::vector<Bytes> fields;
    while (!enc.idle()) fields.push_back(enc.next());
    PadDecoder pad;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        Bytes f = fields[i];
        if (i == 1) f[8] ^= 0x10;  // a bit error inside the first data group
        feed_field(pad, f);
    }
    EXPECT_EQ(pad.dl.crc_errors, 1);
    EXPECT_EQ(pad.dl.text, "");

    std::mt19937 rng(5);
    PadDecoder fuzz;
    for (int i = 0; i < 20000; ++i) {
        Bytes x(rng() % 60);
        for (auto& b : x) b = static_cast<std::uint8_t>(rng());
        const Bytes f{static_cast<std::uint8_t>(rng() & 0x3F), static_cast<std::uint8_t>(rng())};
        fuzz.feed(x, f);
    }
    EXPECT_GT(fuzz.pad_count, 0);
}

// X-PAD fields that carry one MSC data group: a length indicator and the start of the group in
// the first field, then fields without contents indicators, each as long as the first.
std::vector<std::pair<Bytes, Bytes>> mot_xpad_fields(const Bytes& dg) {
    const Bytes li =
        crc_appended({static_cast<std::uint8_t>(dg.size() >> 8), static_cast<std::uint8_t>(dg.size())});
    std::vector<std::pair<Bytes, Bytes>> fields;
    Bytes first{0x01, 0x6C, 0x00};
    first.insert(first.end(), li.begin(), li.end());
    std::size_t pos = std::min<std::size_t>(12, dg.size());
    first.insert(first.end(), dg.begin(), dg.begin() + static_cast<std::ptrdiff_t>(pos));
    first.resize(3 + 4 + 12, 0);
    fields.emplace_back(first, FPAD_VAR_CI);
    while (pos < dg.size()) {
        const std::size_t n = std::min(first.size(), dg.size() - pos);
        Bytes cont(dg.begin() + static_cast<std::ptrdiff_t>(pos),
                   dg.begin() + static_cast<std::ptrdiff_t>(pos + n));
        cont.resize(first.size(), 0);
        fields.emplace_back(cont, FPAD_VAR);
        pos += n;
    }
    return fields;
}

// The layout of an independent encoder: the length indicator alone in one field, then a field
// whose indicators are `EC 0D 00` (MOT start with 48 bytes, MOT continuation with 4 bytes, end
// marker), then 55-byte fields without indicators until the data group is through.
std::vector<std::pair<Bytes, Bytes>> encoder_xpad_fields(const Bytes& dg) {
    const Bytes li =
        crc_appended({static_cast<std::uint8_t>(dg.size() >> 8), static_cast<std::uint8_t>(dg.size())});
    std::vector<std::pair<Bytes, Bytes>> fields;
    fields.emplace_back(Bytes{0x01, 0x00, li[0], li[1], li[2], li[3]}, FPAD_VAR_CI);
    constexpr std::size_t FIELD = 55;
    Bytes first{0xEC, 0x0D, 0x00};
    std::size_t pos = std::min(FIELD - first.size(), dg.size());
    first.insert(first.end(), dg.begin(), dg.begin() + static_cast<std::ptrdiff_t>(pos));
    first.resize(FIELD, 0);
    fields.emplace_back(first, FPAD_VAR_CI);
    while (pos < dg.size()) {
        const std::size_t n = std::min(FIELD, dg.size() - pos);
        Bytes cont(dg.begin() + static_cast<std::ptrdiff_t>(pos),
                   dg.begin() + static_cast<std::ptrdiff_t>(pos + n));
        cont.resize(FIELD, 0);
        fields.emplace_back(cont, FPAD_VAR);
        pos += n;
    }
    return fields;
}

// A slide from the independent encoder's layout arrives whole, on both audio paths: DAB+ hands in
// exactly the X-PAD, MPEG Layer II a longer window whose tail is audio data.
TEST(PadDecoder, FieldsWithoutIndicatorsContinueOverTheWholeIndicatedField) {
    std::mt19937 rng(5);
    Bytes image(2840);
    for (auto& b : image) b = static_cast<std::uint8_t>(rng());
    std::vector<Bytes> groups{mot_datagroup({3, 1, 0, true, mot_header(image.size(), "0001.jpg")})};
    for (int seg = 0; seg < 3; ++seg) {
        const auto from = image.begin() + seg * 1013;
        const auto to = seg == 2 ? image.end() : from + 1013;
        groups.push_back(mot_datagroup({4, 1, seg, seg == 2, Bytes(from, to)}));
    }
    struct Case {
        const char* path;
        std::size_t window;  // bytes handed in per field; 0: the field itself
    } const cases[] = {{"DAB+", 0}, {"MPEG Layer II", 196}};
    for (const Case& c : cases) {
        PadDecoder pad;
        for (const Bytes& dg : groups) {
            for (auto [xpad, fpad] : encoder_xpad_fields(dg)) {
                while (xpad.size() < c.window) xpad.push_back(static_cast<std::uint8_t>(rng()));
                pad.feed(xpad, fpad);
            }
        }
        ASSERT_TRUE(pad.slide) << c.path;
        EXPECT_EQ(pad.slide->body, image) << c.path;
        EXPECT_EQ(pad.slide->name, "0001.jpg") << c.path;
    }
}

TEST(PadRoundTrip, SlideshowImageSplitOverManyDataGroups) {
    std::mt19937 rng(11);
    Bytes image(5000);
    for (auto& b : image) b = static_cast<std::uint8_t>(rng());
    std::vector<Bytes> groups{mot_datagroup({3, 0x1234, 0, true, mot_header(image.size(), "cover.jpg")})};
    for (int seg = 0; seg < 5; ++seg)
        groups.push_back(mot_datagroup(
            {4, 0x1234, seg, seg == 4, Bytes(image.begin() + seg * 1000, image.begin() + (seg + 1) * 1000)}));
    PadDecoder pad;
    for (const Bytes& dg : groups)
        for (const auto& [xpad, fpad] : mot_xpad_fields(dg)) pad.feed(xpad, fpad);
    ASSERT_TRUE(pad.slide);
    EXPECT_EQ(pad.slides, 1);
    EXPECT_EQ(pad.slide->body, image);
    EXPECT_EQ(pad.slide->mime, "image/jpeg");
    EXPECT_EQ(pad.slide->name, "cover.jpg");
    EXPECT_EQ(pad.mot_errors, 0);
}

// ----- PAD encoder

// Our MOT encoder's slides through the X-PAD decoder, in sub-fields of every size and count, a
// body of one segment and of several, one object after another.
TEST(PadRoundTrip, MotSlidesThroughEncoderAndDecoder) {
    std::mt19937 rng(5);
    Bytes image(2500);
    for (auto& b : image) b = static_cast<std::uint8_t>(rng());
    const std::vector<Bytes> jpeg = mot_groups(image, 2, 1, "Bühne.jpg", 0x0102, 1000);
    ASSERT_EQ(jpeg.size(), 4u);  // the header, then 1000 + 1000 + 500 bytes
    const Bytes logo(image.begin(), image.begin() + 40);
    const std::vector<Bytes> png = mot_groups(logo, 2, 3, "logo.png", 7, 8191);
    ASSERT_EQ(png.size(), 2u);
    // A name of 128 bytes or more has a two-byte length.
    const std::string long_name = "slides/" + std::string(200, 'n') + ".png";
    const std::vector<Bytes> named = mot_groups(logo, 2, 3, long_name, 8, 8191);
    struct Sent {
        const std::vector<Bytes>& groups;
        const Bytes& body;
        std::string name, mime;
        int transport_id;
    };
    for (const std::size_t sub : {4, 6, 8, 12, 16, 24, 32, 48})
        for (const std::size_t subfields : {1, 2, 3}) {
            PadDecoder pad;
            int slides = 0;
            for (const Sent& sent : {Sent{jpeg, image, "Bühne.jpg", "image/jpeg", 0x0102},
                                     Sent{png, logo, "logo.png", "image/png", 7},
                                     Sent{named, logo, long_name, "image/png", 8}}) {
                for (const Bytes& field : mot_pad_fields(sent.groups, sub, subfields)) feed_field(pad, field);
                ASSERT_EQ(pad.slides, ++slides) << sub << " x " << subfields;
                EXPECT_EQ(pad.slide->body, sent.body);
                EXPECT_EQ(pad.slide->name, sent.name);
                EXPECT_EQ(pad.slide->mime, sent.mime);
                EXPECT_EQ(pad.slide->transport_id, sent.transport_id);
            }
            EXPECT_EQ(pad.mot_errors, 0);
        }
    EXPECT_THROW(mot_pad_fields(jpeg, 10, 1), std::invalid_argument);
    EXPECT_THROW(mot_pad_fields(jpeg, 12, 4), std::invalid_argument);
    EXPECT_THROW(mot_groups(image, 2, 1, "", 1, 0), std::invalid_argument);
    EXPECT_THROW(mot_groups(image, 2, 1, std::string(0x7FFF, 'n'), 1, 1000), std::invalid_argument);
}

// Every field of a MOT object at the widest value it holds, and one past it refused: beyond them a
// value would spill into its neighbour (the header size into the body size, a segment size into
// the repetition count, a data group length past the indicator's 14 bits).
TEST(PadRoundTrip, MotEncoderRefusesWhatItsFieldsCannotHold) {
    const Bytes image(300, 0x5A);
    const std::string widest_name(8180, 'n');
    PadDecoder pad;
    for (const Bytes& field : mot_pad_fields(mot_groups(image, 2, 1, widest_name, 0xFFFF, 8191), 48, 3))
        feed_field(pad, field);
    ASSERT_EQ(pad.slides, 1);
    EXPECT_EQ(pad.slide->name, widest_name);
    EXPECT_EQ(pad.slide->body, image);
    EXPECT_EQ(pad.slide->transport_id, 0xFFFF);
    // The header group: flags, continuity, segment field, user access (3), segmentation header.
    const Bytes widest_types = mot_groups(image, 63, 511, "s.jpg", 1, 1000)[0];
    const auto header =
        MotAssembler::parse_header(std::span(widest_types).subspan(9, widest_types.size() - 11));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->body_size, 300);
    EXPECT_EQ(header->content_type, 63);
    EXPECT_EQ(header->content_subtype, 511);
    EXPECT_EQ(header->name, "s.jpg");
    EXPECT_EQ(mot_groups(Bytes(32768), 2, 1, "s.jpg", 1, 1).size(), 32769u);  // the header, then 32768

    struct Refused {
        const char* what;
        std::function<void()> encode;
    };
    const std::vector<Refused> refused = {
        {"name of 8181 bytes", [&] { mot_groups(image, 2, 1, std::string(8181, 'n'), 1, 1000); }},
        {"segment size 8192", [&] { mot_groups(image, 2, 1, "s.jpg", 1, 8192); }},
        {"32769 segments", [&] { mot_groups(Bytes(32769), 2, 1, "s.jpg", 1, 1); }},
        {"content type 64", [&] { mot_groups(image, 64, 1, "s.jpg", 1, 1000); }},
        {"content subtype 512", [&] { mot_groups(image, 2, 512, "s.jpg", 1, 1000); }},
        {"transport id 65536", [&] { mot_groups(image, 2, 1, "s.jpg", 0x10000, 1000); }},
        {"data group of 16384 bytes", [&] { mot_pad_fields({Bytes(16384)}, 48, 3); }},
    };
    for (const Refused& r : refused) EXPECT_THROW(r.encode(), std::invalid_argument) << r.what;
    EXPECT_FALSE(mot_pad_fields({Bytes(16383)}, 48, 3).empty());
}

TEST(DlsGroups, Layout) {
    const auto three = dls_groups("abc", 0);
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(three[0].size(), 7u);
    EXPECT_EQ(three[0][0], 0x62);
    EXPECT_EQ(three[0][1], 0xF0);

    const auto forty = dls_groups(std::string(40, 'x'), 1);
    ASSERT_EQ(forty.size(), 3u);
    const std::vector<std::pair<int, int>> prefixes = {{0xCF, 0xF0}, {0x8F, 0x10}, {0xA7, 0x20}};
    const std::vector<std::size_t> sizes = {20, 20, 12};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(forty[i][0], prefixes[i].first);
        EXPECT_EQ(forty[i][1], prefixes[i].second);
        EXPECT_EQ(forty[i].size(), sizes[i]);
    }
    const auto long_text = dls_groups(std::string(200, 'y'), 0);
    ASSERT_EQ(long_text.size(), 8u);
    EXPECT_EQ(long_text[7][0] & 0x20, 0x20);
    EXPECT_EQ(long_text[7].size(), 20u);

    const auto tagged = dls_groups("abc", 1, 15, std::vector<DlPlusTag>{{1, 0, 3}});
    ASSERT_EQ(tagged.size(), 2u);
    EXPECT_EQ(Bytes(tagged[1].begin(), tagged[1].end() - 2), (Bytes{0xF2, 0x03, 0x0C, 0x01, 0x00, 0x02}));
}

TEST(PadEncoder, FieldsCarryTwelveBytesReversed) {
    PadEncoder enc;
    EXPECT_EQ(enc.next(), (Bytes{0x00, 0x00}));
    Bytes g(20);
    std::iota(g.begin(), g.end(), 0);
    enc.set_groups({g});
    Bytes first;
    for (int i = 11; i >= 0; --i) first.push_back(static_cast<std::uint8_t>(i));
    first.insert(first.end(), {0x00, 0x62, 0x20, 0x02});
    EXPECT_EQ(enc.next(), first);
    Bytes second(4, 0);
    for (int i = 19; i >= 12; --i) second.push_back(static_cast<std::uint8_t>(i));
    second.insert(second.end(), {0x00, 0x63, 0x20, 0x02});
    EXPECT_EQ(enc.next(), second);
    EXPECT_EQ(enc.next(), (Bytes{0x00, 0x00}));

    enc.set_groups({g});
    enc.next();
    enc.set_groups({Bytes(5, 0xAA)});
    EXPECT_EQ(enc.next()[13], 0x63);  // the half-sent group is finished first
    EXPECT_EQ(enc.next()[13], 0x62);
}

}  // namespace
}  // namespace ombrix::dsp
