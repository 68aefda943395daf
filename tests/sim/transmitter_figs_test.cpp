/*
 * Compares the FIGs of a cycle with exact bytes, and checks the short-label mask and the framing
 * of a single FIG. Ensembles are built from a few options, figs() turns a CIF count and a time
 * into a list of FIGs, and small helpers pick one out of that list by its header. Tables hold the
 * byte vectors, the sizes after splitting and the values too wide for their fields, while the
 * plain tests cover the order of the cycle and what differs between calls. The cases share only
 * constant tables and a fixed time, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <stdexcept>

#include "ombrix/sim/transmitter.h"
#include "sim/test_ensemble.h"

namespace ombrix::sim {
namespace {

using namespace std::chrono;
using test::four_services;
using test::small_services;

// The odd half millisecond shows that the time is cut, not rounded: 789.5 ms is sent as 789, so
// FIG 0/10 ends in (56 << 2) | (789 >> 8) = 0xE3 and 789 & 0xFF = 0x15.
const UtcTime NOON = sys_days{2024y / January / 1} + 12h + 34min + 56s + 789500us;

Bytes hex(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }

SimEnsemble one_service_ensemble() {
    return SimEnsemble({.services = {SimService(0x8F01, "HX Radio One", "HX One", 1, 96)}});
}

// The FIG of the cycle whose header and extension match.
Bytes find_fig(const std::vector<Bytes>& cycle, int type, int ext) {
    // The first match wins and the C/N bit is not compared. With a change announced, both the
    // current and the next FIG 0/1 match, so the vector for the one in force also requires that it
    // comes first in the cycle.
    for (const Bytes& f : cycle)
        if ((f[0] >> 5) == type && (f[1] & 0x1F) == ext) return f;
    // An empty result equals none of the vectors, so a FIG absent from the cycle shows up as a
    // mismatch.
    return {};
}

// The one service moved to CU 100 from CIF 1240 on, announced ahead.
SimEnsemble announcing(int flags = 3, int cif = 1240) {
    SimEnsemble e = one_service_ensemble();
    // The next organisation starts as a copy, so the start address is its one difference from the
    // services in force. The current FIG 0/1 therefore still carries address 0 while the next one
    // carries 100 (0x64).
    std::vector<SimService> next = e.services;
    next[0].start = 100;
    e.next = SimChange{next, cif, flags};
    return e;
}

// The FIG of the next organisation (C/N set) whose extension matches.
Bytes find_next_fig(const std::vector<Bytes>& cycle, int ext) {
    // The whole second byte is compared: 0x80 is the C/N bit, and the two flag bits below it have
    // to be 0.
    for (const Bytes& f : cycle)
        if ((f[0] >> 5) == 0 && f[1] == (0x80 | ext)) return f;
    return {};
}

// A vector holds a plain function pointer, so its lambda can capture nothing and builds its
// ensemble when the test runs.
struct FigVector {
    const char* name;
    Bytes (*make)();
    Bytes expected;
};

// FIG 0/0 sends the CIF count as count / 250 in five bits and count % 250 in a byte: 1234 gives 4
// and 234 (0x04, 0xEA). 8250 gives 33, of which five bits leave 1. An announcement sets its flags
// in the top two bits, 3 << 6 | 4 = 0xC4, and appends the low part of its CIF, 1240 % 250 = 240
// (0xF0).
const FigVector FIG_VECTORS[] = {
    {"fig0_0_count_1234", [] { return SimEnsemble().figs(1234, NOON).front(); },
     hex({0x05, 0x00, 0x8F, 0xFF, 0x04, 0xEA})},
    {"fig0_0_count_4999", [] { return SimEnsemble().figs(4999, NOON).front(); },
     hex({0x05, 0x00, 0x8F, 0xFF, 0x13, 0xF9})},
    {"fig0_1_first_entry", [] { return find_fig(one_service_ensemble().figs(0, NOON), 0, 1); },
     hex({0x05, 0x01, 0x04, 0x00, 0x88, 0x48})},
    {"fig0_1_fourth_entry",
     [] {
         // Two header bytes and three entries of four bytes come first, so the fourth entry begins
         // at 2 + 3 x 4 = 14.
         const Bytes f = find_fig(SimEnsemble({.services = four_services()}).figs(0, NOON), 0, 1);
         return Bytes(f.begin() + 14, f.end());
     },
     hex({0x10, 0x9C, 0x84, 0x80})},
    {"fig0_2", [] { return find_fig(one_service_ensemble().figs(0, NOON), 0, 2); },
     hex({0x06, 0x02, 0x8F, 0x01, 0x01, 0x3F, 0x06})},
    {"fig0_9", [] { return find_fig(SimEnsemble().figs(0, NOON), 0, 9); },
     hex({0x04, 0x09, 0x02, 0xE3, 0x01})},
    {"fig0_9_negative_lto", [] { return find_fig(SimEnsemble({.lto = -3}).figs(0, NOON), 0, 9); },
     hex({0x04, 0x09, 0x23, 0xE3, 0x01})},
    {"fig0_10", [] { return find_fig(SimEnsemble().figs(0, NOON), 0, 10); },
     hex({0x07, 0x0A, 0x3A, 0xE5, 0x8B, 0x22, 0xE3, 0x15})},
    {"fig0_17", [] { return find_fig(one_service_ensemble().figs(0, NOON), 0, 17); },
     hex({0x05, 0x11, 0x8F, 0x01, 0x00, 0x0A})},
    {"fig0_5", [] { return find_fig(one_service_ensemble().figs(0, NOON), 0, 5); },
     hex({0x03, 0x05, 0x01, 0x1D})},
    {"fig0_18", [] { return find_fig(one_service_ensemble().figs(0, NOON), 0, 18); },
     hex({0x07, 0x12, 0x8F, 0x01, 0x00, 0x16, 0x01, 0x01})},
    {"fig1_0", [] { return find_fig(SimEnsemble().figs(0, NOON), 1, 0); },
     hex({0x35, 0x00, 0x8F, 0xFF, 0x48, 0x58, 0x20, 0x54, 0x65, 0x73, 0x74,
          0x20, 0x44, 0x41, 0x42, 0x2B, 0x20, 0x20, 0x20, 0x20, 0xFE, 0x00})},
    {"fig1_1", [] { return find_fig(one_service_ensemble().figs(0, NOON), 1, 1); },
     hex({0x35, 0x01, 0x8F, 0x01, 0x48, 0x58, 0x20, 0x52, 0x61, 0x64, 0x69,
          0x6F, 0x20, 0x4F, 0x6E, 0x65, 0x20, 0x20, 0x20, 0x20, 0xE0, 0x70})},
    {"fig1_latin1_and_replacement", [] { return fig1(1, 0, 0x1234, "Caf\u00e9 \u20ac 1", 0); },
     hex({0x35, 0x01, 0x12, 0x34, 0x43, 0x61, 0x66, 0xE9, 0x20, 0x3F, 0x20,
          0x31, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x00, 0x00})},
    {"fig1_cut_after_16", [] { return fig1(0, 0, 0x8FFF, "ABCDEFGHIJKLMNOPQRS", 0x8000); },
     hex({0x35, 0x00, 0x8F, 0xFF, 'A', 'B', 'C', 'D', 'E', 'F',  'G',
          'H',  'I',  'J',  'K',  'L', 'M', 'N', 'O', 'P', 0x80, 0x00})},
    {"fig0_10_no_carry_into_seconds",
     [] {
         // Rounding 999.999 ms would give 1000, which needs a carry through second, minute, hour
         // and day. Cutting gives 999 and leaves second 59 as it is.
         const UtcTime t = sys_days{2024y / January / 1} + 23h + 59min + 59s + 999999us;
         const Bytes f = find_fig(SimEnsemble().figs(0, t), 0, 10);
         return Bytes(f.end() - 2, f.end());
     },
     hex({(59 << 2) | (999 >> 8), 999 & 0xFF})},
    {"fig0_17_pty_masked",
     [] {
         // 42 is 101010 in binary and its low five bits are 01010, so the byte sent is 10 (0x0A).
         SimEnsemble e({.services = {SimService(0x8F01, "A", "A", 1, 8, {.pty = 42})}});
         return find_fig(e.figs(0, NOON), 0, 17);
     },
     hex({0x05, 0x11, 0x8F, 0x01, 0x00, 0x0A})},
    {"fig0_0_change_announced", [] { return announcing().figs(1234, NOON).front(); },
     hex({0x06, 0x00, 0x8F, 0xFF, 0xC4, 0xEA, 0xF0})},
    {"fig0_0_subchannel_change_only", [] { return announcing(1, 1250).figs(1234, NOON).front(); },
     hex({0x06, 0x00, 0x8F, 0xFF, 0x44, 0xEA, 0x00})},
    {"fig0_1_next", [] { return find_next_fig(announcing().figs(1234, NOON), 1); },
     hex({0x05, 0x81, 0x04, 0x64, 0x88, 0x48})},
    {"fig0_2_next", [] { return find_next_fig(announcing().figs(1234, NOON), 2); },
     hex({0x06, 0x82, 0x8F, 0x01, 0x01, 0x3F, 0x06})},
    {"fig0_1_in_force_while_announced", [] { return find_fig(announcing().figs(1234, NOON), 0, 1); },
     hex({0x05, 0x01, 0x04, 0x00, 0x88, 0x48})},
    {"fig0_0_high_part_masked", [] { return SimEnsemble().figs(8250, NOON).front(); },
     hex({0x05, 0x00, 0x8F, 0xFF, 0x01, 0x00})},
};

class FigVectors : public ::testing::TestWithParam<FigVector> {};

TEST_P(FigVectors, MatchBytes) { EXPECT_EQ(GetParam().make(), GetParam().expected); }

// The names become part of the test names, so they have to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Transmitter, FigVectors, ::testing::ValuesIn(FIG_VECTORS),
                         [](const auto& info) { return std::string(info.param.name); });

struct MaskCase {
    const char* label;
    const char* short_label;
    std::uint16_t mask;
};

// Bit 15 stands for the first character of the label. In "HX Radio One" the short label takes
// characters 0 to 2 (0xE000) and 9 to 11 (0x0070). A character that is not found uses up the rest
// of the label, but marks made before it stay. Characters past the sixteenth have no bit: the "t"
// of "Avlt" first occurs at position 18 and is left out.
const MaskCase MASK_CASES[] = {
    {"HX Test DAB+", "HX Test", 0xFE00},
    {"HX Radio One", "HX One", 0xE070},
    {"HX News 24", "News 24", 0x1FC0},
    {"Radio", "Ro", 0x8800},
    {"Radio", "Rx", 0x8000},
    {"abc", "ABC", 0x0000},
    {"A very long label text", "Avlt", 0xA100},
    {"Radio", "xR", 0x0000},                       // a missing first character marks nothing at all
    {"Caf\u00e9 \u00e9", "\u00e9\u00e9", 0x1400},  // characters, not bytes, are compared and counted
};

class ShortMasks : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ShortMasks, MarkCharactersInOrder) {
    EXPECT_EQ(short_label_mask(GetParam().label, GetParam().short_label), GetParam().mask);
}

// No name generator is given because the labels contain spaces and repeat; the cases are numbered
// instead.
INSTANTIATE_TEST_SUITE_P(Transmitter, ShortMasks, ::testing::ValuesIn(MASK_CASES));

std::vector<std::size_t> lengths(const std::vector<Bytes>& figs) {
    std::vector<std::size_t> out;
    for (const Bytes& f : figs) out.push_back(f.size());
    return out;
}

// Without services, FIGs 0/1, 0/2, 0/18 and 1/1 are absent, but 0/17 and 0/5 still go out as two
// header bytes with no entries.
TEST(TransmitterFigs, EmptyEnsembleHasSixFigs) {
    const std::vector<Bytes> figs = SimEnsemble().figs(0, NOON);
    ASSERT_EQ(figs.size(), 6u);
    EXPECT_EQ(figs[0][1], 0x00);
    EXPECT_EQ(figs[1][1], 0x09);
    EXPECT_EQ(figs[2][1], 0x0A);
    EXPECT_EQ(figs[3], hex({0x01, 0x11}));
    EXPECT_EQ(figs[4], hex({0x01, 0x05}));
    EXPECT_EQ(figs[5][0] >> 5, 1);
}

TEST(TransmitterFigs, FourServicesCycle) {
    const std::vector<Bytes> figs = SimEnsemble({.services = four_services()}).figs(0, NOON);
    const std::vector<std::size_t> expected{6, 18, 22, 5, 8, 18, 10, 8, 22, 22, 22, 22, 22};
    EXPECT_EQ(lengths(figs), expected);
    EXPECT_EQ(std::accumulate(expected.begin(), expected.end(), std::size_t{0}), 205u);
    // Order of the cycle: 0/0, 0/1, 0/2, 0/9, 0/10, 0/17, 0/5, 0/18, 1/0, 1/1 x 4.
    const int ext[] = {0, 1, 2, 9, 10, 17, 5, 18, 0, 1, 1, 1, 1};
    for (std::size_t i = 0; i < figs.size(); ++i) {
        EXPECT_EQ(figs[i][0] >> 5, i < 8 ? 0 : 1) << i;
        EXPECT_EQ(figs[i][1] & 0x1F, ext[i]) << i;
    }
}

struct SplitCase {
    int services;
    int type;
    int ext;
    std::vector<std::size_t> lengths;
};

// Sizes are two header bytes plus the entries. FIG 0/2 has 5-byte entries here: five make 27, and
// a sixth would make 32, so it opens a new FIG of 7. FIG 0/1 moves on after six 4-byte entries.
// FIG 0/17 is cut instead of split, so the eighth service gets no entry and the size stays 2 + 7 x
// 4 = 30.
const SplitCase SPLIT_CASES[] = {
    {6, 0, 1, {26}},    {7, 0, 1, {26, 6}},  {5, 0, 2, {27}},
    {6, 0, 2, {27, 7}}, {7, 0, 17, {30}},    {8, 0, 17, {30}},
    {14, 0, 5, {30}},   {15, 0, 5, {30, 4}}, {12, 1, 1, std::vector<std::size_t>(12, 22)},
};

class FigSplitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FigSplitting, SplitsOrCutsEntries) {
    const SplitCase& c = GetParam();
    const std::vector<Bytes> figs = SimEnsemble({.services = small_services(c.services)}).figs(0, NOON);
    std::vector<std::size_t> found;
    for (const Bytes& f : figs)
        if ((f[0] >> 5) == c.type && (f[1] & 0x1F) == c.ext && !(c.type == 0 && c.ext == 0))
            found.push_back(f.size());
    EXPECT_EQ(found, c.lengths);
    for (const Bytes& f : figs) EXPECT_LE(f.size(), 30u);
}

INSTANTIATE_TEST_SUITE_P(Transmitter, FigSplitting, ::testing::ValuesIn(SPLIT_CASES));

TEST(TransmitterFigs, FigRefusesLongBodyWithoutMessage) {
    const Bytes body(30, 0);
    // The exception is caught by hand because its text has to be checked as well. An exception of
    // another type leaves the test and fails it.
    try {
        fig_bytes(0, body);
        FAIL() << "a 30-byte data field was framed";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "");
    }
    // The largest body that fits: 29 bytes and the header byte fill the 30 bytes of a FIB's data
    // field.
    EXPECT_EQ(fig_bytes(1, Bytes(29, 0)).size(), 30u);
}

struct RangeCase {
    const char* name;
    SimEnsembleOptions (*make)();
};

const RangeCase RANGE_CASES[] = {
    {"eid", [] { return SimEnsembleOptions{.eid = 0x10000}; }},
    {"ecc", [] { return SimEnsembleOptions{.ecc = 256}; }},
    {"sid", [] { return SimEnsembleOptions{.services = {SimService(0x10000, "A", "A", 1, 8)}}; }},
    {"subch_id", [] { return SimEnsembleOptions{.services = {SimService(1, "A", "A", 64, 8)}}; }},
    {"language",
     [] { return SimEnsembleOptions{.services = {SimService(1, "A", "A", 1, 8, {.language = 256})}}; }},
};

class FieldRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(FieldRanges, OversizedValueFailsTheCycle) {
    // The ensemble is built outside the EXPECT_THROW, so its constructor has to accept the value
    // and the error has to come from figs().
    const SimEnsemble e(GetParam().make());
    EXPECT_THROW(e.figs(0, NOON), std::out_of_range);
}

INSTANTIATE_TEST_SUITE_P(Transmitter, FieldRanges, ::testing::ValuesIn(RANGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TransmitterFigs, AnAnnouncementOutOfItsFieldsFailsTheCycle) {
    // Flags of 4 need a third bit, flags of 0 announce no change, and the CIFs lie just outside 0
    // to 4999.
    for (const auto& [flags, cif] :
         {std::pair{4, 1240}, std::pair{0, 1240}, std::pair{3, 5000}, std::pair{3, -1}}) {
        SCOPED_TRACE(std::to_string(flags) + " " + std::to_string(cif));
        EXPECT_THROW(announcing(flags, cif).figs(0, NOON), std::out_of_range);
    }
}

TEST(TransmitterFigs, CallsDifferOnlyWhereTheirArgumentsDo) {
    const SimEnsemble e({.services = four_services()});
    const std::vector<Bytes> base = e.figs(0, NOON);
    const std::vector<Bytes> other_count = e.figs(17, NOON);
    const std::vector<Bytes> other_time = e.figs(0, NOON + 1s);
    ASSERT_EQ(base.size(), other_count.size());
    ASSERT_EQ(base.size(), other_time.size());
    // Each comparison works both ways: FIG 0/0 at index 0 has to change with the count and FIG
    // 0/10 at index 4 with the time, while the others have to stay equal.
    for (std::size_t i = 0; i < base.size(); ++i) {
        EXPECT_EQ(base[i] == other_count[i], i != 0) << i;
        EXPECT_EQ(base[i] == other_time[i], i != 4) << i;
    }
}

}  // namespace
}  // namespace ombrix::sim
