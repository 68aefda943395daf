/*
 * Builds FIG 1 and FIG 2 label messages byte by byte, feeds them to a decoder and checks the text
 * that reaches the ensemble, its services and their components. The helpers produce identifiers
 * and label bodies, fig1 and fig2 wrap them, and the expectations read the result through ens()
 * and service(). A FIG 1 label arrives whole, while FIG 2 text comes in segments that the decoder
 * holds until the set is complete and the owner is known. Decoder state builds up over the feeds
 * of one test, so their order is part of what is tested.
 */
#include <gtest/gtest.h>

#include "dsp/fic/fig_test_support.h"
#include "ombrix/dsp/fic/fig.h"

namespace ombrix::dsp {
namespace {

using namespace figtest;

// Pads the characters with spaces to the fixed 16 bytes, or cuts them there, and appends the flag
// field high byte first. Unlike a text helper it takes raw bytes, so a case can hold zeros or
// partial UTF-8 sequences.
Bytes raw_block(const Bytes& chars, int flags) {
    Bytes b = chars;
    b.resize(16, ' ');
    return cat({b, {static_cast<uint8_t>(flags >> 8), static_cast<uint8_t>(flags)}});
}

// Identifiers go out high byte first: 0xC221 becomes C2 21.
Bytes id16(uint32_t id) { return {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)}; }
Bytes id32(uint32_t id) {
    return {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
            static_cast<uint8_t>(id)};
}

class Fig1Labels : public FigFixture {};

TEST_F(Fig1Labels, LabelAndShortLabelText) {
    struct Case {
        const char* name;
        int charset;
        Bytes chars;
        int flags;
        std::string label, short_label;
    };
    // These 13 bytes hold 11 characters, since é and ü take two bytes each; padding adds three
    // spaces, which gives the 14 characters of the UTF-8 case.
    const Bytes utf8_chars{'C', 'a', 'f', 0xC3, 0xA9, ' ', 'M', 0xC3, 0xBC, 'l', 'l', 'e', 'r'};
    const Bytes ucs2_chars{0x00, 'R', 0x00, 'a', 0x00, 'd', 0x00, 'i',
                           0x00, 'o', 0x00, ' ', 0x00, ' ', 0x00, ' '};
    // The highest flag bit belongs to the first character. 0xF800 has its top five bits set and so
    // picks "Radio" out of "Radio One". Flags count characters, not bytes: in the UTF-16 case only
    // the upper eight bits of 0xF8FF have a character to select. The full label loses its trailing
    // spaces, while the short label keeps those that were selected.
    const Case cases[] = {
        {"plain", 0, {'R', 'a', 'd', 'i', 'o', ' ', 'O', 'n', 'e'}, 0xF800, "Radio One", "Radio"},
        {"EBU Latin letters", 0, {'A', 0x24, 0x7F}, 0xE000, "A\u0142\u0126", "A\u0142\u0126"},
        {"flag field 0", 0, {'R', 'a', 'd', 'i', 'o'}, 0, "Radio", ""},
        {"sixteen zero bytes", 0, Bytes(16, 0x00), 0xFF00, "", "        "},
        {"short label keeps selected trailing spaces", 0, {'A', 'B'}, 0xE000, "AB", "AB "},
        // 16 bytes decode to 14 characters: the two lowest flag bits select nothing.
        {"UTF-8", 15, utf8_chars, 0xFFFF, "Caf\u00e9 M\u00fcller", "Caf\u00e9 M\u00fcller   "},
        {"UTF-16 gives 8 characters", 6, ucs2_chars, 0xF8FF, "Radio", "Radio"},
        {"other code reads as EBU Latin", 1, {'X', 0x24}, 0xC000, "X\u0142", "X\u0142"},
    };
    for (const Case& c : cases) {
        // Each case reuses the same SId, so without the reset a label that failed to decode could
        // be hidden by the text of the case before.
        dec.reset();
        feed({fig1(1, cat({id16(0xC221), raw_block(c.chars, c.flags)}), c.charset)});
        EXPECT_EQ(service(0xC221).label, c.label) << c.name;
        EXPECT_EQ(service(0xC221).short_label, c.short_label) << c.name;
        EXPECT_EQ(service(0xC221).charset, c.charset) << c.name;
    }
}

TEST_F(Fig1Labels, TrailingUnicodeWhiteSpaceIsRemovedButNotNul) {
    // Tab, no-break space, space and ideographic space follow "ab", and the padding adds more
    // spaces; all of it is trimmed. In the second label the trimming stops at the NUL, so two
    // characters remain.
    feed({fig1(1, cat({id16(1), raw_block({'a', 'b', '\t', 0xC2, 0xA0, ' ', 0xE3, 0x80, 0x80}, 0)}), 15),
          fig1(1, cat({id16(2), raw_block({'a', 0x00}, 0)}), 15)});
    EXPECT_EQ(service(1).label, "ab");
    // The explicit length is needed because a plain literal would end at the NUL and compare as
    // "a".
    EXPECT_EQ(service(2).label, std::string("a\0", 2));
}

TEST_F(Fig1Labels, EnsembleLabelFollowsTheKnownEid) {
    // While no EId is known, an ensemble label is accepted whatever identifier it carries.
    feed({fig1(0, cat({id16(0x1111), label_block("Early", 0)}))});
    EXPECT_EQ(ens().label, "Early");
    // FIG 0/0 comes first in this feed and sets the EId to 0xE1C2, so the label for 0x1111 no
    // longer matches and "Early" stays.
    feed({fig0(0, {0xE1, 0xC2, 0, 0}), fig1(0, cat({id16(0x1111), label_block("Other", 0)}))});
    EXPECT_EQ(ens().label, "Early");
    feed({fig1(0, cat({id16(0xE1C2), label_block("Mux", 0xE000)}), 1)});
    EXPECT_EQ(ens().label, "Mux");
    EXPECT_EQ(ens().short_label, "Mux");
    EXPECT_EQ(ens().charset, 1);
    EXPECT_EQ(ens().eid, 0xE1C2);
}

TEST_F(Fig1Labels, ServiceLabelsCreateServicesOnce) {
    feed({fig1(1, cat({id16(0xC221), label_block("One", 0)}))});
    EXPECT_EQ(ens().version, 1);
    // Creating the service raised the version to 1; the repeated label finds it present and leaves
    // the version alone. The label creates no components.
    feed({fig1(1, cat({id16(0xC221), label_block("One", 0)}))});
    EXPECT_EQ(ens().version, 1);
    EXPECT_TRUE(service(0xC221).components.empty());

    feed({fig1(5, cat({id32(0xE0123456), label_block("Data", 0)}))});
    EXPECT_EQ(service(0xE0123456).label, "Data");
    EXPECT_EQ(ens().version, 2);
}

TEST_F(Fig1Labels, ComponentLabelsNeedTheScids) {
    // The leading byte holds the P/D flag in its top bit and the SCIdS in its low four bits, so
    // 0x02 means a 16-bit SId and SCIdS 2.
    const Bytes fig14 = fig1(4, cat({{0x02}, id16(0xC221), label_block("Comp", 0)}));
    feed({fig0(2, service_entry(0xC221, {{0, 63, 1, true}, {0, 63, 2, false}})), fig14});
    // No component has SCIdS 2 yet, so the first label is dropped rather than kept for later. Once
    // FIG 0/8 ties SCIdS 2 to sub-channel 2, the repeated label lands on the second component.
    EXPECT_EQ(service(0xC221).components[1].label, "");
    feed(
        {fig0(8,
              BitWriter().put(16, 0xC221).put(1, 0).put(3, 0).put(4, 2).put(1, 0).put(1, 0).put(6, 2).done()),
         fig14});
    EXPECT_EQ(service(0xC221).components[1].label, "Comp");
    EXPECT_EQ(service(0xC221).components[0].label, "");

    // P/D set: a 32-bit SId follows.
    feed({fig0(2, service_entry(0xE0000001, {{3, 7, 0, true}}, 0, 1), 1),
          fig0(8,
               BitWriter()
                   .put(32, 0xE0000001)
                   .put(1, 0)
                   .put(3, 0)
                   .put(4, 5)
                   .put(1, 1)
                   .put(3, 0)
                   .put(12, 7)
                   .done(),
               1),
          fig1(4, cat({{0x85}, id32(0xE0000001), label_block("Pkt", 0)}))});
    EXPECT_EQ(service(0xE0000001).components[0].label, "Pkt");

    // A component label for an unknown service does not create that service, unlike the service
    // labels of FIG 1/1 and 1/5.
    feed({fig1(4, cat({{0x02}, id16(0xC999), label_block("None", 0)}))});
    EXPECT_FALSE(ens().services.contains(0xC999));
}

TEST_F(Fig1Labels, IgnoredAndDroppedLabels) {
    // Removing one byte leaves the block too short for its 16 characters and two flag bytes.
    Bytes short_block = cat({id16(0xC221), label_block("Cut", 0)});
    short_block.pop_back();
    feed({fig1(1, cat({id16(0xC221), label_block("OE", 0)}), 0, 1), fig1(1, short_block),
          fig1(2, cat({id16(0xC221), label_block("Ext2", 0)})), fig1(1, {0xC2})});
    EXPECT_TRUE(ens().services.empty());
    // The log counts FIGs by type and extension before their content is judged: the label with OE
    // set, the cut one and the one-byte one all count under 1/1.
    EXPECT_EQ(ens().fig_log.find({1, 1})->count, 3);
    EXPECT_EQ(ens().fig_log.find({1, 2})->count, 1);
}

// One FIG 2 segment; segment 0 carries the 3-byte segment header before its text.
Bytes fig2(int ext, int id, int toggle, int segment, const Bytes& data, int rfa = 0) {
    // The first byte packs the toggle in bit 7, the segment number in bits 4 to 6, the Rfa bit in
    // bit 3 and the extension below it. Toggle 1, segment 2, extension 1 gives 0xA1.
    return fig(
        2, cat({{static_cast<uint8_t>((toggle << 7) | (segment << 4) | (rfa << 3) | ext)}, id16(id), data}));
}
// GCC 12 sees a read past the three bytes in its own vector::insert, inlined here, that cannot
// happen (-Warray-bounds, -Wstringop-overread).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
Bytes seg0(int count, bool ucs2, const std::string& text) {
    // The count is the number of segments that follow segment 0, so 0 announces a single-segment
    // label and 2 announces three segments.
    Bytes b{static_cast<uint8_t>((ucs2 ? 0x80 : 0) | (count << 4)), 0x00, 0x00};
    b.insert(b.end(), text.begin(), text.end());
    return b;
}
#pragma GCC diagnostic pop
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class Fig2Labels : public FigFixture {
protected:
    void SetUp() override {
        // Makes both label owners known. Creating the service and then filling its component list
        // brings the version to 2, the value the tests start from.
        feed({fig0(0, {0xE1, 0xC2, 0, 0}), fig0(2, service_entry(0xC221, {{0, 63, 1, true}}))});
    }
};

TEST_F(Fig2Labels, SegmentsJoinWhenAllArePresent) {
    // Segment 2 arrives before segment 0, so the decoder has to keep segments whose total is still
    // unknown. The text appears only when segment 1 closes the gap.
    feed({fig2(1, 0xC221, 0, 2, text(" three")), fig2(1, 0xC221, 0, 0, seg0(2, false, "One"))});
    EXPECT_EQ(service(0xC221).label_ext, "");
    feed({fig2(1, 0xC221, 0, 1, text(" two"))});
    EXPECT_EQ(service(0xC221).label_ext, "One two three");
    EXPECT_EQ(service(0xC221).name(), "One two three");
    // Still the value left by SetUp: an extended label does not raise the version.
    EXPECT_EQ(ens().version, 2);

    feed({fig2(0, 0xE1C2, 1, 0, seg0(0, false, "Mux\xC3\xA9"))});
    EXPECT_EQ(ens().label_ext, "Mux\u00e9");
}

TEST_F(Fig2Labels, TextDecodingAndTrimming) {
    struct Case {
        const char* name;
        Bytes seg;
        std::string expected;
    };
    const Case cases[] = {
        {"trailing NUL and spaces go", seg0(0, false, std::string("Ab \0 \0", 6)), "Ab"},
        {"trailing tab and line feed stay", seg0(0, false, "Ab\t\n"), "Ab\t\n"},
        {"UCS-2", seg0(0, true, std::string("\0R\0a\x20\xAC", 6)), "Ra\u20ac"},
        {"UCS-2 with an odd byte", seg0(0, true, std::string("\0R\0", 3)), "unchanged"},
        {"UCS-2 lone surrogate", seg0(0, true, std::string("\xD8\x00\0A", 4)), "unchanged"},
        {"bad UTF-8", seg0(0, false, "A\xFF"), "unchanged"},
    };
    for (const Case& c : cases) {
        // Setting "unchanged" first under toggle 0 gives a known text to fall back on. The case
        // then arrives under toggle 1 as a new label, and if its bytes cannot be decoded the
        // earlier text has to survive.
        feed({fig2(1, 0xC221, 0, 0, seg0(0, false, "unchanged")), fig2(1, 0xC221, 1, 0, c.seg)});
        EXPECT_EQ(service(0xC221).label_ext, c.expected) << c.name;
    }
}

TEST_F(Fig2Labels, IncompleteOrIgnoredSegments) {
    // In turn: one and two bytes where segment 0 needs a three-byte header, no data at all, an
    // extension that carries no label here, an identifier cut in half, and a complete label with
    // the Rfa bit set.
    feed({fig2(1, 0xC221, 0, 0, {0x00}), fig2(1, 0xC221, 0, 0, {0x00, 0x00}), fig2(1, 0xC221, 0, 0, {}, 1),
          fig2(4, 0xC221, 0, 0, seg0(0, false, "Ext 4")), fig(2, {0x01, 0xC2}),
          fig2(1, 0xC221, 0, 0, seg0(0, false, "Rfa"), 1)});
    EXPECT_EQ(service(0xC221).label_ext, "");

    // Segments above the announced count take no part.
    feed({fig2(1, 0xC221, 0, 3, text("!!")), fig2(1, 0xC221, 0, 0, seg0(0, false, "Solo"))});
    EXPECT_EQ(service(0xC221).label_ext, "Solo");
}

TEST_F(Fig2Labels, LabelsWaitForTheirOwner) {
    // A separate decoder is needed because SetUp has already given the fixture's own one an EId
    // and a service.
    FigDecoder fresh(nullptr, clk.clock());
    fresh.feed_fib(
        fib_of({fig2(0, 0x4321, 0, 0, seg0(1, false, "Ens")), fig2(1, 0xC300, 0, 0, seg0(1, false, "Serv"))}),
        true);
    fresh.feed_fib(fib_of({fig2(0, 0x4321, 0, 1, text("emble")), fig2(1, 0xC300, 0, 1, text("ice"))}), true);
    // Both labels are complete but have no owner. An extended label does not create its service,
    // as a FIG 1/1 label would.
    EXPECT_EQ(fresh.ens().label_ext, "");
    EXPECT_TRUE(fresh.ens().services.empty());

    fresh.feed_fib(fib_of({fig0(0, {0x43, 0x21, 0, 0}), fig1(1, cat({id16(0xC300), label_block("S", 0)}))}),
                   true);
    // Repeating segment 1 alone is enough, because segment 0 was kept while the owner was unknown.
    fresh.feed_fib(fib_of({fig2(0, 0x4321, 0, 1, text("emble")), fig2(1, 0xC300, 0, 1, text("ice"))}), true);
    EXPECT_EQ(fresh.ens().label_ext, "Ensemble");
    EXPECT_EQ(fresh.ens().services.find(0xC300)->label_ext, "Service");
}

// The toggle alternates, so the third label reuses the first one's toggle: its first segment must
// not complete with the segments left from two labels back.
TEST_F(Fig2Labels, AReturningToggleStartsItsSegmentsAfresh) {
    feed({fig2(1, 0xC221, 0, 0, seg0(1, false, "Old ")), fig2(1, 0xC221, 0, 1, text("one"))});
    EXPECT_EQ(service(0xC221).label_ext, "Old one");
    feed({fig2(1, 0xC221, 1, 0, seg0(0, false, "Other"))});
    EXPECT_EQ(service(0xC221).label_ext, "Other");
    // Had " one" stayed from the first label, this segment would complete at once and give "New
    // one".
    feed({fig2(1, 0xC221, 0, 0, seg0(1, false, "New "))});
    EXPECT_EQ(service(0xC221).label_ext, "Other");
    feed({fig2(1, 0xC221, 0, 1, text("two"))});
    EXPECT_EQ(service(0xC221).label_ext, "New two");
    // Repetitions of the same label keep what was received.
    feed({fig2(1, 0xC221, 0, 0, seg0(1, false, "New "))});
    EXPECT_EQ(service(0xC221).label_ext, "New two");
}

TEST_F(Fig2Labels, TheSegmentStoreIsCapped) {
    feed({fig2(1, 0xC221, 0, 1, text("kept"))});
    // Segment 5 without a segment 0 never completes, so each identifier only takes up room.
    // Together with the service's own entry these fill the store exactly, and "kept" is still
    // there.
    for (int id = 0; id < static_cast<int>(MAX_LABEL_SEGMENT_MAPS) - 1; ++id)
        dec.feed_fib(fib_of({fig2(0, id, 0, 5, text("x"))}), true);
    feed({fig2(1, 0xC221, 0, 0, seg0(1, false, "Was "))});
    EXPECT_EQ(service(0xC221).label_ext, "Was kept");

    // This many further labels push out the service's segments. "Now " then waits for segment 1
    // and the old text stays; had the segment survived, the label would read "Now kept".
    for (int id = 0; id < static_cast<int>(MAX_LABEL_SEGMENT_MAPS); ++id)
        dec.feed_fib(fib_of({fig2(0, id, 1, 5, text("x"))}), true);
    feed({fig2(1, 0xC221, 0, 0, seg0(1, false, "Now "))});
    EXPECT_EQ(service(0xC221).label_ext, "Was kept");
}

TEST_F(Fig2Labels, TheServiceMapIsCapped) {
    // An entry without components takes three bytes, so nine of them fill 27 of a FIB's 30 data
    // bytes. The bound lets the loop reach at least 0x1000 + MAX_SERVICES + 8, the newest
    // identifier checked below, while 0xC221 from SetUp is the oldest entry and has to go.
    for (uint32_t sid = 0x1000; sid < 0x1000 + MAX_SERVICES + 9; sid += 9) {
        Bytes d;
        for (uint32_t k = 0; k < 9; ++k) d = cat({d, service_entry(sid + k, {})});
        dec.feed_fib(fib_of({fig0(2, d)}), true);
    }
    EXPECT_EQ(ens().services.size(), MAX_SERVICES);
    EXPECT_FALSE(ens().services.contains(0xC221));
    EXPECT_TRUE(ens().services.contains(0x1000 + MAX_SERVICES + 8));
}

}  // namespace
}  // namespace ombrix::dsp
