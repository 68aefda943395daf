#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "dsp/fic/fig_test_support.h"
#include "ombrix/dsp/fic/fig.h"

namespace ombrix::dsp {
namespace {

using namespace figtest;

TEST(BitReader, ReadsMostSignificantBitFirstAndStopsAtTheEnd) {
    const Bytes data{0xA5};
    BitReader r(data);
    EXPECT_EQ(r.left(), 8u);
    EXPECT_EQ(r.get(3), 5u);
    EXPECT_EQ(r.left(), 5u);
    EXPECT_EQ(r.get(5), 5u);
    EXPECT_EQ(r.left(), 0u);
    EXPECT_EQ(r.get(0), 0u);
    EXPECT_THROW(r.get(1), std::out_of_range);
}

TEST(BitReader, AFailedReadKeepsThePositionAtTheFirstMissingBit) {
    const Bytes data{0xFF, 0x0F};
    BitReader r(data);
    r.get(4);
    EXPECT_THROW(r.get(16), std::out_of_range);
    EXPECT_EQ(r.left(), 0u);
}

TEST(MjdToDate, CountsDaysFromTheEpoch) {
    using namespace std::chrono;
    struct Case {
        long mjd;
        year_month_day date;
    };
    for (const Case c : {Case{0, 1858y / November / 17},
                         {51544, 2000y / January / 1},
                         {60676, 2025y / January / 1},
                         {131071, 2217y / September / 27}})
        EXPECT_EQ(mjd_to_date(c.mjd), c.date) << c.mjd;
}

TEST(FigNames, NamesTheKnownFigsAndNothingElse) {
    EXPECT_EQ(FIG_NAMES.size(), 29u);
    EXPECT_EQ(fig_name(0, 9), "Country, LTO & international table");
    EXPECT_EQ(fig_name(2, 5), "Extended data service label");
    EXPECT_EQ(fig_name(0, 4), "");
}

// One FIB laid out byte by byte, for the walk's boundaries.
Bytes raw_fib(std::initializer_list<std::pair<std::size_t, uint8_t>> bytes, uint8_t fill = 0x11) {
    Bytes f(32, fill);
    for (const auto& [i, b] : bytes) f[i] = b;
    return f;
}

class FibWalk : public FigFixture {};

TEST_F(FibWalk, ABadCrcOnlyCounts) {
    dec.feed_fib(fib_of({fig0(0, {0x12, 0x34, 0, 0})}), false);
    EXPECT_EQ(dec.fib_err(), 1);
    EXPECT_EQ(dec.fib_ok(), 0);
    EXPECT_TRUE(ens().fig_log.empty());
    EXPECT_FALSE(ens().eid);
}

TEST_F(FibWalk, BoundariesOfTheWalk) {
    struct Case {
        const char* name;
        Bytes fib;
        std::vector<std::pair<int, int>> logged;
    };
    const Case cases[] = {
        {"end marker first", raw_fib({{0, 0xFF}}), {}},
        {"zero length stops at once", raw_fib({{0, 0x00}, {1, 0x61}}), {}},
        // A header at byte 25 with length 6 would take the CRC bytes 30 and 31 as data: dropped.
        {"FIG running into the CRC", raw_fib({{0, (3 << 5) | 24}, {25, (4 << 5) | 6}}), {{3, 0}}},
        // At byte 28 only 4 bytes remain: the FIG cannot be complete and the walk stops.
        {"FIG longer than the FIB", raw_fib({{0, (3 << 5) | 27}, {28, (4 << 5) | 6}}), {{3, 0}}},
        {"walk ends exactly at byte 30", raw_fib({{0, (3 << 5) | 29}}), {{3, 0}}},
        {"type 5 logged under extension 0", raw_fib({{0, (5 << 5) | 2}, {1, 0x1F}, {3, 0xFF}}), {{5, 0}}},
        {"FIG 0/4 and 0/20 only logged", fib_of({fig0(4, {1, 2}), fig0(20, {3, 4, 5})}), {{0, 4}, {0, 20}}},
    };
    for (const Case& c : cases) {
        dec.reset();
        dec.feed_fib(c.fib, true);
        EXPECT_EQ(dec.fib_ok(), 1) << c.name;
        std::vector<std::pair<int, int>> logged;
        for (const auto& [key, rec] : ens().fig_log) logged.push_back(key);
        EXPECT_EQ(logged, c.logged) << c.name;
        EXPECT_EQ(dec.figs_total(), static_cast<long>(c.logged.size())) << c.name;
    }
}

TEST_F(FibWalk, TheLogKeepsCountFirstLastAndTheLatestDataField) {
    clk.monotonic = 5.0;
    dec.feed_fib(fib_of({fig0(1, {0x14, 0x00, 0x06}), fig0(1, {0x18, 0x10, 0x07})}), true);
    clk.monotonic = 7.5;
    dec.feed_fib(fib_of({fig0(1, {0x1C, 0x20, 0x08})}), true);
    const FigLogRecord* rec = ens().fig_log.find({0, 1});
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->count, 3);
    EXPECT_EQ(rec->raw, (Bytes{0x01, 0x1C, 0x20, 0x08}));
    EXPECT_DOUBLE_EQ(rec->first, 5.0);
    EXPECT_DOUBLE_EQ(rec->last, 7.5);
    EXPECT_EQ(dec.figs_total(), 3);
}

TEST_F(FibWalk, AFailingHandlerKeepsItsChangesAndTheWalkGoesOn) {
    // FIG 0/9 of one byte stores the LTO and then runs out of data.
    dec.feed_fib(fib_of({fig0(9, {0x23}), fig0(0, {0xE1, 0xC2, 0x00, 0x05})}), true);
    EXPECT_EQ(ens().lto, -3);
    EXPECT_FALSE(ens().ecc);
    EXPECT_EQ(ens().eid, 0xE1C2);
    EXPECT_EQ(ens().fig_log.find({0, 9})->count, 1);
}

TEST_F(FibWalk, ResetEmptiesModelCountersAndLog) {
    feed({fig0(0, {0x12, 0x34, 0, 0}), fig0(1, {0x14, 0x00, 0x06})});
    dec.feed_fib(fib_of({}), false);
    dec.reset();
    EXPECT_EQ(dec.fib_ok(), 0);
    EXPECT_EQ(dec.fib_err(), 0);
    EXPECT_EQ(dec.figs_total(), 0);
    EXPECT_TRUE(ens().fig_log.empty());
    EXPECT_TRUE(ens().subchannels.empty());
    EXPECT_EQ(ens().version, 0);
}

TEST_F(FibWalk, ASharedEnsembleIsFilledAndKeepsItsIdentityAcrossResets) {
    auto shared = std::make_shared<Ensemble>();
    FigDecoder own(shared, clk.clock());
    own.feed_fib(fib_of({fig0(0, {0x12, 0x34, 0, 0})}), true);
    EXPECT_EQ(shared->eid, 0x1234);
    own.reset();
    EXPECT_EQ(&own.ens(), shared.get());
    EXPECT_FALSE(shared->eid);
}

class Fig00 : public FigFixture {};

TEST_F(Fig00, ReadsFlagsAndCifCount) {
    clk.monotonic = 42.0;
    feed({fig0(0, {0xE1, 0xC2, 0xB3, 0x2A, 0x99})});
    EXPECT_EQ(ens().eid, 0xE1C2);
    EXPECT_EQ(ens().change_flags, 2);
    EXPECT_TRUE(ens().al_flag);
    EXPECT_EQ(ens().cif_count, 19 * 250 + 42);
    EXPECT_EQ(ens().cif_time, 42.0);
    EXPECT_EQ(ens().version, 0);
}

TEST_F(Fig00, OutOfRangeCountPartsAreTakenAsTheyCome) {
    feed({fig0(0, {0x00, 0x01, 0x1F, 0xFF})});
    EXPECT_EQ(ens().cif_count, 31 * 250 + 255);
}

// The count of a frame's first CIF, from the FIG 0/0 in any of its FIBs: three FIBs to a CIF.
TEST(FrameCifCount, ReadFromTheFig00OfAnyFibOfTheFrame) {
    struct Case {
        const char* name;
        Bytes fib;
        int index;
        std::optional<int> first;
    };
    const Bytes count_36 = fig0(0, {0x12, 0x34, 0x00, 36});
    const Case cases[] = {
        {"FirstFib", fib_of({count_36}), 0, 36},
        {"ThirdFibOfTheFirstCif", fib_of({count_36}), 2, 36},
        {"SecondCif", fib_of({count_36}), 3, 35},
        {"LastCif", fib_of({fig0(0, {0x12, 0x34, 0x00, 39})}), 11, 36},
        {"HighPart", fib_of({fig0(0, {0x12, 0x34, 0xD3, 0x2A, 0x99})}), 0, 19 * 250 + 42},
        {"AcrossTheWrap", fib_of({fig0(0, {0x12, 0x34, 0x00, 1})}), 9, 4998},
        {"AfterAnotherFig", fib_of({fig0(1, {0x14, 0x00, 0x06}), count_36}), 0, 36},
        {"NoFig00", fib_of({fig0(1, {0x14, 0x00, 0x06})}), 0, std::nullopt},
        {"LowPartNeverReached", fib_of({fig0(0, {0x12, 0x34, 0x00, 250})}), 0, std::nullopt},
        {"HighPartNeverReached", fib_of({fig0(0, {0x12, 0x34, 0x14, 0})}), 0, std::nullopt},
        {"CutShort", fib_of({fig0(0, {0x12, 0x34, 0x00})}), 0, std::nullopt},
        {"AnotherType", fib_of({fig1(0, {0x12, 0x34, 0x00, 36})}), 0, std::nullopt},
        {"RunsIntoTheCrc", Bytes(32, 0x1F), 0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(FigDecoder::first_cif_count(c.fib, c.index), c.first) << c.name;
}

TEST_F(Fig00, AnotherEnsembleEmptiesTheModelOnceTwoFramesCarryIt) {
    feed({fig0(0, {0x12, 0x34, 0x00, 0x01}), fig0(1, {0x14, 0x00, 0x06}), fig0(0, {0x12, 0x34, 0x00, 0x02})});
    EXPECT_EQ(ens().subchannels.size(), 1u);
    EXPECT_EQ(ens().cif_count, 2);
    EXPECT_EQ(dec.fib_ok(), 3);

    // A stray FIB whose CRC passes, even twice in its frame, is no other ensemble.
    const Bytes other = fib_of({fig0(0, {0x43, 0x21, 0x00, 0x07})});
    dec.next_frame();
    dec.feed_fib(other, true);
    dec.feed_fib(other, true);
    EXPECT_EQ(ens().eid, 0x1234);
    EXPECT_EQ(ens().cif_count, 2);
    // The own EId again forgets the candidate.
    dec.next_frame();
    dec.feed_fib(fib_of({fig0(0, {0x12, 0x34, 0x00, 0x03})}), true);
    dec.next_frame();
    dec.feed_fib(other, true);
    EXPECT_EQ(ens().eid, 0x1234);
    EXPECT_EQ(ens().subchannels.size(), 1u);
    dec.next_frame();

    // The FIB that brings the new EId loses its own count and log entry with the reset; the FIGs
    // after it in the same FIB go into the emptied model.
    dec.feed_fib(fib_of({fig0(0, {0x43, 0x21, 0x00, 0x07}), fig0(14, {0x15})}), true);
    EXPECT_EQ(ens().eid, 0x4321);
    EXPECT_TRUE(ens().subchannels.empty());
    EXPECT_EQ(ens().version, 0);
    EXPECT_EQ(dec.fib_ok(), 0);
    EXPECT_EQ(dec.figs_total(), 1);
    EXPECT_EQ(ens().fig_log.size(), 1u);
    EXPECT_NE(ens().fig_log.find({0, 14}), nullptr);
}

TEST_F(Fig00, ACutFigKeepsWhatItCarried) {
    struct Case {
        Bytes d;
        std::optional<int> eid;
        int change_flags;
        std::optional<int> cif_count;
    };
    for (const Case& c : {Case{{0x12}, std::nullopt, 0, std::nullopt},
                          {{0x12, 0x34}, 0x1234, 0, std::nullopt},
                          {{0x12, 0x34, 0xC0}, 0x1234, 3, std::nullopt}}) {
        dec.reset();
        feed({fig0(0, c.d)});
        EXPECT_EQ(ens().eid, c.eid) << c.d.size();
        EXPECT_EQ(ens().change_flags, c.change_flags) << c.d.size();
        EXPECT_EQ(ens().cif_count, c.cif_count) << c.d.size();
    }
}

Bytes short_entry(int id, int start, int index) {
    return BitWriter().put(6, id).put(10, start).put(1, 0).put(1, 0).put(6, index).done();
}

Bytes long_entry(int id, int start, int option, int level, int size) {
    return BitWriter().put(6, id).put(10, start).put(1, 1).put(3, option).put(2, level).put(10, size).done();
}

class Fig01 : public FigFixture {
protected:
    const Subchannel& sub(int id) {
        const Subchannel* sc = ens().subchannels.find(id);
        EXPECT_NE(sc, nullptr);
        return *sc;
    }
};

TEST_F(Fig01, OrganisationChangesCountAsStructuralChanges) {
    struct Step {
        const char* name;
        Bytes entry;
        int version;
        std::string form;
        int size;
        std::optional<int> table_index;
        std::string prot_label;
        std::optional<int> bitrate;
    };
    const Step steps[] = {
        {"short form, row 6", short_entry(5, 0, 6), 1, "short", 29, 6, "UEP 4", 48},
        {"same entry again", short_entry(5, 0, 6), 1, "short", 29, 6, "UEP 4", 48},
        {"long form EEP 3-A", long_entry(5, 0, 0, 2, 36), 2, "long", 36, 6, "EEP 3-A", 48},
        {"same long entry", long_entry(5, 0, 0, 2, 36), 2, "long", 36, 6, "EEP 3-A", 48},
        {"size not a multiple of 12", long_entry(5, 0, 0, 0, 13), 3, "long", 13, 6, "?", std::nullopt},
        {"size below the unit", long_entry(5, 0, 0, 0, 6), 4, "long", 6, 6, "?", std::nullopt},
        {"set B", long_entry(5, 0, 1, 1, 21), 5, "long", 21, 6, "EEP 2-B", 32},
        // A reserved option has no profile; the one before would not fit another size.
        {"reserved option 5", long_entry(5, 0, 5, 1, 24), 6, "long", 24, 6, "?", std::nullopt},
        {"moved start", long_entry(5, 100, 5, 1, 24), 7, "long", 24, 6, "?", std::nullopt},
        {"back to EEP 2-B", long_entry(5, 100, 1, 1, 21), 8, "long", 21, 6, "EEP 2-B", 32},
    };
    for (const Step& s : steps) {
        feed({fig0(1, s.entry)});
        const Subchannel& sc = sub(5);
        EXPECT_EQ(ens().version, s.version) << s.name;
        EXPECT_EQ(sc.form, s.form) << s.name;
        EXPECT_EQ(sc.size, s.size) << s.name;
        EXPECT_EQ(sc.table_index, s.table_index) << s.name;
        EXPECT_EQ(sc.prot_label(), s.prot_label) << s.name;
        EXPECT_EQ(sc.bitrate(), s.bitrate) << s.name;
    }
    EXPECT_EQ(sub(5).option, 1);
    EXPECT_EQ(sub(5).start, 100);
    EXPECT_EQ(ens().subchannels.size(), 1u);
}

TEST_F(Fig01, ANewSubchannelWithoutProfileIsStillStored) {
    feed({fig0(1, long_entry(12, 300, 0, 0, 24 + 1))});
    EXPECT_EQ(ens().version, 1);
    EXPECT_FALSE(sub(12).protection);
    EXPECT_EQ(ens().used_cu(), 25);
}

TEST_F(Fig01, TrailingBitsAndCutLongEntries) {
    feed({fig0(1, cat({short_entry(1, 10, 0), {0xAB}}))});
    EXPECT_EQ(ens().subchannels.size(), 1u);
    EXPECT_EQ(sub(1).size, 16);

    // A long entry cut after its first 17 bits changes nothing, for a new or an existing
    // sub-channel.
    Bytes cut_new = long_entry(2, 20, 0, 2, 36), cut_old = long_entry(1, 77, 0, 2, 36);
    cut_new.resize(3);
    cut_old.resize(3);
    feed({fig0(1, cut_new), fig0(1, cut_old)});
    EXPECT_FALSE(ens().subchannels.contains(2));
    EXPECT_EQ(sub(1).start, 10);
    EXPECT_EQ(sub(1).form, "short");
    EXPECT_EQ(ens().version, 1);
}

TEST_F(Fig01, SeveralEntriesInOneFig) {
    feed({fig0(1, cat({short_entry(1, 0, 63), long_entry(2, 416, 1, 3, 15), short_entry(3, 431, 0)}))});
    EXPECT_EQ(ens().version, 3);
    EXPECT_EQ(sub(1).size, 416);
    EXPECT_EQ(sub(1).bitrate(), 384);
    EXPECT_EQ(sub(2).prot_label(), "EEP 4-B");
    EXPECT_EQ(ens().used_cu(), 416 + 15 + 16);
}

// A multiplex is one set of sub-channels within the CIF's 864 capacity units, none overlapping
// another: an entry that breaks this is refused and counted, and the model keeps what it had.
TEST_F(Fig01, AnEntryThatOverlapsOrLeavesTheCifIsRefused) {
    struct Row {
        const char* name;
        Bytes entry;
        bool stored;
    };
    const Row rows[] = {
        {"the first sub-channel", long_entry(1, 100, 0, 3, 48), true},
        {"one that ends where the first starts", long_entry(2, 52, 0, 3, 48), true},
        {"one that starts where the first ends", long_entry(3, 148, 0, 3, 48), true},
        {"one that overlaps the first by a CU", long_entry(4, 147, 0, 3, 48), false},
        {"one inside the first", short_entry(5, 110, 0), false},
        {"one that ends at the CIF's end", long_entry(6, 816, 0, 3, 48), true},
        {"one a CU past the CIF", long_entry(7, 817, 0, 3, 48), false},
        {"one that starts past the CIF", short_entry(8, 900, 0), false},
        {"the first moved onto the second", long_entry(1, 60, 0, 3, 48), false},
        {"the first moved into free space", long_entry(1, 300, 0, 3, 48), true},
        {"then another takes the place it left", long_entry(4, 100, 0, 3, 48), true},
        {"a sub-channel of no size overlaps nothing", long_entry(9, 60, 5, 3, 0), true},
    };
    long refused = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int version = ens().version;
        std::optional<SubchannelKey> before;
        const int id = row.entry[0] >> 2;
        if (const Subchannel* sc = ens().subchannels.find(id)) before = sc->key();
        feed({fig0(1, row.entry)});
        if (!row.stored) ++refused;
        EXPECT_EQ(ens().subchannels_refused, refused);
        const Subchannel* sc = ens().subchannels.find(id);
        if (row.stored) {
            ASSERT_NE(sc, nullptr);
            EXPECT_EQ(sc->start, (row.entry[0] & 3) << 8 | row.entry[1]);
        } else {
            EXPECT_EQ(ens().version, version);
            EXPECT_EQ(sc ? std::optional(sc->key()) : std::nullopt, before);
        }
    }
    EXPECT_EQ(ens().used_cu(), 5 * 48);
    const std::vector<std::string> lines = describe_fig(ens(), 0, 1);
    EXPECT_EQ(lines.back(), "5 entries refused: overlapping another sub-channel or past the CIF");
}

// 64 services' sub-channels over the whole CIF, each at EEP 4-A: the first one placed holds the
// CIF and every repetition refuses the others, so the model never grows beyond one full CIF.
TEST_F(Fig01, AnImpossibleMultiplexKeepsTheFirstSubchannelPlaced) {
    for (int cycle = 0; cycle < 3; ++cycle) {
        for (int id = 0; id < 64; id += 7) {
            Bytes entries;
            for (int k = id; k < std::min(id + 7, 64); ++k)
                entries = cat({entries, long_entry(k, 0, 0, 3, 864)});
            feed({fig0(1, entries)});
        }
        clk.monotonic += 1.0;
    }
    ASSERT_EQ(ens().subchannels.size(), 1u);
    EXPECT_TRUE(ens().subchannels.contains(0));
    EXPECT_EQ(ens().used_cu(), 864);
    EXPECT_EQ(ens().subchannels_refused, 3 * 63);
    EXPECT_EQ(ens().version, 1);
}

// A reconfiguration moves sub-channels onto each other's units, its entries spread over the FIBs
// of one repetition. The model keeps the old organisation until the new one fits the CIF as a
// whole, then takes it at once: nothing is refused, and no sub-channel is dropped on the way.
TEST_F(Fig01, AReconfigurationTakesTheNewOrganisationAtOnce) {
    struct Case {
        const char* name;
        std::vector<Bytes> old_cycle, new_cycle;
        bool one_fig;                 // the new cycle's entries in one FIG, else each in its own
        std::vector<int> new_starts;  // by sub-channel 1, 2, 3
    };
    const Case cases[] = {
        {"two swap places",
         {long_entry(1, 0, 0, 3, 48), long_entry(2, 72, 0, 3, 48)},
         {long_entry(1, 48, 0, 3, 48), long_entry(2, 0, 0, 3, 48)},
         false,
         {48, 0}},
        {"two swap places, the second announced first",
         {long_entry(1, 0, 0, 3, 48), long_entry(2, 72, 0, 3, 48)},
         {long_entry(2, 0, 0, 3, 48), long_entry(1, 48, 0, 3, 48)},
         false,
         {48, 0}},
        {"two swap places in one FIG",
         {long_entry(1, 0, 0, 3, 48), long_entry(2, 72, 0, 3, 48)},
         {long_entry(1, 48, 0, 3, 48), long_entry(2, 0, 0, 3, 48)},
         true,
         {48, 0}},
        {"three rotate",
         {long_entry(1, 0, 0, 3, 48), long_entry(2, 48, 0, 3, 48), long_entry(3, 96, 0, 3, 48)},
         {long_entry(1, 48, 0, 3, 48), long_entry(2, 96, 0, 3, 48), long_entry(3, 0, 0, 3, 48)},
         false,
         {48, 96, 0}},
        {"the first grows, the others shift on",
         {long_entry(1, 0, 0, 3, 48), long_entry(2, 48, 0, 3, 48), long_entry(3, 96, 0, 3, 48)},
         {long_entry(1, 0, 0, 3, 96), long_entry(2, 96, 0, 3, 48), long_entry(3, 144, 0, 3, 48)},
         false,
         {0, 96, 144}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dec.reset();
        const auto starts = [&] {
            std::vector<int> out;
            for (int id = 1; id <= static_cast<int>(c.new_starts.size()); ++id) out.push_back(sub(id).start);
            return out;
        };
        const auto cycle = [&](const std::vector<Bytes>& entries, bool one_fig) {
            if (one_fig) {
                Bytes all;
                for (const Bytes& e : entries) all = cat({all, e});
                feed({fig0(1, all)});
            } else {
                for (const Bytes& e : entries) feed({fig0(1, e)});
            }
            clk.monotonic += 0.1;
        };
        cycle(c.old_cycle, false);
        cycle(c.old_cycle, false);
        const std::vector<int> old_starts = starts();
        const int version = ens().version;
        if (!c.one_fig) {
            // Until the new organisation is whole, the old one stays as it was.
            for (std::size_t i = 0; i + 1 < c.new_cycle.size(); ++i) {
                feed({fig0(1, c.new_cycle[i])});
                EXPECT_EQ(starts(), old_starts);
                EXPECT_EQ(ens().version, version);
            }
        }
        cycle(c.new_cycle, c.one_fig);
        EXPECT_EQ(starts(), c.new_starts);
        EXPECT_EQ(ens().subchannels_refused, 0);
        const int changed = static_cast<int>(c.new_cycle.size());
        EXPECT_EQ(ens().version, version + changed) << "each changed once, none dropped and made anew";
        cycle(c.new_cycle, c.one_fig);
        EXPECT_EQ(starts(), c.new_starts);
        EXPECT_EQ(ens().version, version + changed);
        EXPECT_EQ(ens().subchannels_refused, 0);
    }
}

// Two entries of one organisation that share capacity units: the first placed keeps them, and
// the other is refused at every repetition, however long the multiplex is sent.
TEST_F(Fig01, AMultiplexThatOverlapsItselfIsRefusedAtEveryRepetition) {
    for (int repetition = 1; repetition <= 30; ++repetition) {
        for (const Bytes& e :
             {long_entry(1, 0, 0, 3, 48), long_entry(2, 24, 0, 3, 48), long_entry(3, 100, 0, 3, 48)})
            feed({fig0(1, e)});
        clk.monotonic += 0.1;
        EXPECT_EQ(ens().subchannels_refused, repetition);
    }
    EXPECT_TRUE(ens().subchannels.contains(1));
    EXPECT_FALSE(ens().subchannels.contains(2));
    EXPECT_TRUE(ens().subchannels.contains(3));
    EXPECT_EQ(ens().used_cu(), 96);
}

// A sub-channel that the new organisation no longer announces holds its units until it has not
// been announced for SUBCHANNEL_STALE_S; then a new one takes them, and its wait was no refusal.
TEST_F(Fig01, ARemovedSubchannelGivesWayOnceItIsNoLongerAnnounced) {
    for (const Bytes& e : {long_entry(1, 0, 0, 3, 48), long_entry(2, 48, 0, 3, 48)}) feed({fig0(1, e)});
    const double removed = clk.monotonic;
    while (clk.monotonic - removed < FigDecoder::SUBCHANNEL_STALE_S - 0.1) {
        for (const Bytes& e : {long_entry(1, 0, 0, 3, 48), long_entry(3, 48, 0, 3, 48)}) feed({fig0(1, e)});
        EXPECT_TRUE(ens().subchannels.contains(2));
        EXPECT_FALSE(ens().subchannels.contains(3));
        clk.monotonic += 0.1;
    }
    EXPECT_GT(ens().subchannels_refused, 0);
    clk.monotonic += 0.2;
    for (const Bytes& e : {long_entry(1, 0, 0, 3, 48), long_entry(3, 48, 0, 3, 48)}) feed({fig0(1, e)});
    EXPECT_FALSE(ens().subchannels.contains(2));
    EXPECT_EQ(sub(3).start, 48);
    EXPECT_EQ(ens().subchannels_refused, 0);
}

// A reconfiguration announced ahead: FIG 0/0 carries the change flags and the low part of the
// CIF count from which the next organisation applies, sent meanwhile as FIG 0/1 and 0/2 with the
// C/N flag set. Frames of 12 FIBs as on the air: FIG 0/0 of each CIF at the head of its first
// FIB, then the organisation in force and, while announced, the next one.
class AnnouncedChange : public Fig01 {
protected:
    struct Organisation {
        Bytes subchannels;  // FIG 0/1 entries
        Bytes services;     // FIG 0/2 entries
    };

    static Bytes fig00(int count, int flags, std::optional<int> occurrence) {
        Bytes d{0x12, 0x34, static_cast<uint8_t>((flags << 6) | (count / 250)),
                static_cast<uint8_t>(count % 250)};
        if (occurrence) d.push_back(static_cast<uint8_t>(*occurrence));
        return fig0(0, d);
    }

    // One frame whose first CIF is counted `first`; `next` is announced for the CIF `change`.
    void frame(int first, const Organisation& current, const Organisation* next, int change,
               bool lose_fig00 = false) {
        dec.next_frame();
        for (int k = 0; k < 12; ++k) {
            const int count = (first + k / 3) % 5000;
            Bytes fib;
            if (k % 3 == 0)
                fib = fib_of({fig00(count, next ? 3 : 0, next ? std::optional(change % 250) : std::nullopt)});
            else if (k == 1)
                fib = fib_of({fig0(1, current.subchannels), fig0(2, current.services)});
            else if (k == 2 && next)
                fib = fib_of({fig0(1, next->subchannels, 0, 0, 1), fig0(2, next->services, 0, 0, 1)});
            else
                fib = fib_of({});
            dec.feed_fib(fib, !(lose_fig00 && k % 3 == 0));
        }
        clk.monotonic += 0.096;
    }

    std::map<int, int> starts() const {
        std::map<int, int> out;
        for (const auto& [id, sc] : ens().subchannels) out[id] = sc.start;
        return out;
    }
    std::map<uint32_t, int> service_subchannels() const {
        std::map<uint32_t, int> out;
        for (const auto& [sid, s] : ens().services)
            if (const Component* c = s.primary(); c && c->subch_id) out[sid] = *c->subch_id;
        return out;
    }
};

TEST_F(AnnouncedChange, TheNextOrganisationIsTakenWholeAtItsCifAndNotBefore) {
    const Bytes two_services =
        cat({service_entry(0x1001, {{0, 63, 1, true}}), service_entry(0x1002, {{0, 63, 2, true}})});
    const Organisation in_force{cat({long_entry(1, 0, 0, 3, 48), long_entry(2, 72, 0, 3, 48)}), two_services};
    const std::map<int, int> old_starts{{1, 0}, {2, 72}};
    const std::map<uint32_t, int> old_services{{0x1001, 1}, {0x1002, 2}};
    struct Case {
        const char* name;
        Organisation next;
        int change;              // the CIF count of the change, a frame's first
        int withdrawn_frames;    // the last frames before the change no longer announce it
        bool lose_change_fig00;  // the change frame's FIG 0/0 is lost
        bool miss_last_frame;    // the frame before the change never arrives
        std::map<int, int> starts;
        std::map<uint32_t, int> services;
        long refused;
    };
    const Case cases[] = {
        {"two swap places",
         {cat({long_entry(1, 72, 0, 3, 48), long_entry(2, 0, 0, 3, 48)}), two_services},
         400,
         0,
         false,
         false,
         {{1, 72}, {2, 0}},
         old_services,
         0},
        {"a service moves to a new sub-channel",
         {cat({long_entry(1, 0, 0, 3, 48), long_entry(2, 72, 0, 3, 48), long_entry(3, 200, 0, 3, 48)}),
          cat({service_entry(0x1001, {{0, 63, 3, true}}), service_entry(0x1002, {{0, 63, 2, true}})})},
         400,
         0,
         false,
         false,
         {{1, 0}, {2, 72}, {3, 200}},
         {{0x1001, 3}, {0x1002, 2}},
         0},
        {"the whole organisation replaced",
         {cat({long_entry(5, 0, 0, 3, 96), long_entry(6, 96, 0, 3, 48)}),
          cat({service_entry(0x1001, {{0, 63, 5, true}}), service_entry(0x1002, {{0, 63, 6, true}})})},
         400,
         0,
         false,
         false,
         {{5, 0}, {6, 96}},
         {{0x1001, 5}, {0x1002, 6}},
         0},
        {"counted on over the frames when the change's FIG 0/0 is lost",
         {cat({long_entry(1, 72, 0, 3, 48), long_entry(2, 0, 0, 3, 48)}), two_services},
         400,
         0,
         true,
         false,
         {{1, 72}, {2, 0}},
         old_services,
         0},
        {"told by the change's FIG 0/0 when a frame was missed",
         {cat({long_entry(1, 72, 0, 3, 48), long_entry(2, 0, 0, 3, 48)}), two_services},
         400,
         0,
         false,
         true,
         {{1, 72}, {2, 0}},
         old_services,
         0},
        {"across the turn of the CIF counter",
         {cat({long_entry(1, 72, 0, 3, 48), long_entry(2, 0, 0, 3, 48)}), two_services},
         0,
         0,
         false,
         false,
         {{1, 72}, {2, 0}},
         old_services,
         0},
        {"withdrawn before its CIF",
         {cat({long_entry(1, 72, 0, 3, 48), long_entry(2, 0, 0, 3, 48)}), two_services},
         400,
         1,
         false,
         false,
         old_starts,
         old_services,
         0},
        {"an organisation that overlaps itself",
         {cat({long_entry(1, 0, 0, 3, 48), long_entry(2, 24, 0, 3, 48)}), two_services},
         400,
         0,
         false,
         false,
         old_starts,
         old_services,
         2},
    };
    constexpr int ANNOUNCED_FRAMES = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dec.reset();
        const int first = (c.change + 5000 - 4 * (ANNOUNCED_FRAMES + 1)) % 5000;
        frame(first, in_force, nullptr, 0);
        const int version = ens().version;
        for (int f = 1; f <= ANNOUNCED_FRAMES; ++f) {
            const bool announced = f <= ANNOUNCED_FRAMES - c.withdrawn_frames;
            if (c.miss_last_frame && f == ANNOUNCED_FRAMES) continue;
            frame((first + 4 * f) % 5000, in_force, announced ? &c.next : nullptr, c.change);
            EXPECT_EQ(starts(), old_starts) << "frame " << f;
            EXPECT_EQ(service_subchannels(), old_services) << "frame " << f;
        }
        EXPECT_EQ(ens().version, version) << "nothing changed before the CIF of the change";
        // The change frame as far as its first FIB: the organisation its CIFs are decoded with.
        dec.next_frame();
        dec.feed_fib(fib_of({fig00(c.change, 0, std::nullopt)}), !c.lose_change_fig00);
        EXPECT_EQ(starts(), c.starts);
        EXPECT_EQ(service_subchannels(), c.services);
        EXPECT_EQ(ens().subchannels_refused, c.refused);
    }
}

// A FIG 0/0 whose occurrence change is its own CIF: the change occurs in the CIF it heads.
TEST_F(AnnouncedChange, AChangeAnnouncedForTheCifItselfIsTakenAtOnce) {
    const Organisation in_force{cat({long_entry(1, 0, 0, 3, 48), long_entry(2, 72, 0, 3, 48)}), {}};
    frame(396, in_force, nullptr, 0);
    dec.next_frame();
    dec.feed_fib(fib_of({fig0(1, cat({long_entry(1, 72, 0, 3, 48), long_entry(2, 0, 0, 3, 48)}), 0, 0, 1)}),
                 true);
    EXPECT_EQ(starts(), (std::map<int, int>{{1, 0}, {2, 72}}));
    dec.feed_fib(fib_of({fig00(401, 1, 401 % 250)}), true);
    EXPECT_EQ(starts(), (std::map<int, int>{{1, 72}, {2, 0}}));
}

}  // namespace
}  // namespace ombrix::dsp
