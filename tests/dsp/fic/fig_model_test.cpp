/*
 * Checks the data model on its own, without feeding any FIGs. The tests fill ensembles,
 * sub-channels, components and services by hand, then look at the defaults, at what reset()
 * restores and at the values derived from the stored fields. The insertion-ordered map is tested
 * as well, since the ensemble's lists depend on its order.
 */
#include <gtest/gtest.h>

#include "dsp/fic/fig_test_support.h"
#include "ombrix/dsp/fic/fig.h"

namespace ombrix::dsp {
namespace {

TEST(InsertionMap, IteratesInFirstInsertionOrder) {
    InsertionMap<int, std::string> m;
    m.insert_or_assign(30, "a");
    m.insert_or_assign(10, "b");
    m[20] = "c";
    m.insert_or_assign(30, "d");  // a present key keeps its place
    std::vector<std::pair<int, std::string>> seen(m.begin(), m.end());
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{30, "d"}, {10, "b"}, {20, "c"}}));
    // Removes 30, the first key inserted, although its value was written last. Inserted again, 30
    // counts as new and goes to the end, behind 10 and 20.
    m.erase_oldest();
    EXPECT_FALSE(m.contains(30));
    ASSERT_NE(m.find(20), nullptr);
    EXPECT_EQ(*m.find(20), "c");
    m.insert_or_assign(30, "e");
    EXPECT_EQ(m.begin()->first, 10);
    EXPECT_EQ(std::prev(m.end())->first, 30);
}

TEST(Ensemble, StartsEmpty) {
    const Ensemble e;
    EXPECT_FALSE(e.eid);
    EXPECT_FALSE(e.ecc);
    EXPECT_FALSE(e.lto);
    EXPECT_FALSE(e.cif_count);
    EXPECT_FALSE(e.datetime);
    // The default is table 1, not zero or empty, and reset() has to bring it back.
    EXPECT_EQ(e.inter_table, 1);
    EXPECT_EQ(e.version, 0);
    EXPECT_EQ(e.used_cu(), 0);
    EXPECT_FALSE(e.country_id());
    EXPECT_FALSE(e.country());
}

TEST(Ensemble, ResetEmptiesEverything) {
    Ensemble e;
    e.eid = 0x1234;
    e.inter_table = 2;
    e.version = 9;
    e.label = "x";
    e.services.insert_or_assign(1, Service(1, 0.0));
    e.subchannels.insert_or_assign(1, Subchannel(1));
    // Indexing creates the missing log entry before its count is set.
    e.fig_log[{0, 1}].count = 3;
    e.frequencies.push_back({});
    e.reset();
    EXPECT_FALSE(e.eid);
    EXPECT_EQ(e.inter_table, 1);
    EXPECT_EQ(e.version, 0);
    EXPECT_TRUE(e.label.empty());
    EXPECT_TRUE(e.services.empty());
    EXPECT_TRUE(e.subchannels.empty());
    EXPECT_TRUE(e.fig_log.empty());
    EXPECT_TRUE(e.frequencies.empty());
}

TEST(Ensemble, CountryComesFromEccAndEid) {
    Ensemble e;
    e.eid = 0xE1C2;
    // The country identifier is the top four bits of the EId, so 0xE1C2 gives 0xE, or 14. It needs
    // no ECC, but the country name needs both: 0xD with ECC 0xE0 is Germany.
    EXPECT_EQ(e.country_id(), 14);
    EXPECT_FALSE(e.country());
    e.eid = 0xD1C2;
    e.ecc = 0xE0;
    EXPECT_EQ(e.country(), "Germany");
}

TEST(Subchannel, KeyLeavesOutIdentityAndProtection) {
    Subchannel a(1), b(2);
    a.size = b.size = 36;
    a.form = b.form = "long";
    a.option = b.option = 0;
    a.level = b.level = 2;
    b.fec_scheme = 3;
    // Different sub-channel numbers and FEC schemes still give equal keys, while a different
    // option does not.
    EXPECT_EQ(a.key(), b.key());
    b.option = 1;
    EXPECT_NE(a.key(), b.key());
    // Filling in size, form, option and level by hand yields neither a bit rate nor a protection
    // label.
    EXPECT_FALSE(a.bitrate());
    EXPECT_EQ(a.prot_label(), "?");
}

TEST(Component, KindNamesTheTransport) {
    struct Case {
        int tmid;
        std::optional<int> ascty, dscty;
        const char* kind;
    };
    // TMId picks the wording: 0 is audio named by its ASCTy, 1 is stream data and 2 or 3 is packet
    // data, both named by their DSCTy. A type without a name shows its number, and a missing one
    // shows "None".
    for (const Case& c : {Case{0, 63, {}, "DAB+"},
                          {0, 0, {}, "DAB"},
                          {0, 1, {}, "audio 1"},
                          {1, {}, 60, "data (MOT)"},
                          {1, {}, 7, "data (7)"},
                          {3, {}, {}, "packet (None)"},
                          {2, {}, 5, "packet (TDC)"}}) {
        Component comp(1, 0);
        comp.tmid = c.tmid;
        comp.ascty = c.ascty;
        comp.dscty = c.dscty;
        EXPECT_EQ(comp.kind(), c.kind);
    }
}

TEST(Service, DerivedValues) {
    // The limit is the largest 16-bit identifier: 0xFFFF is still a programme service and 0x10000
    // is a data service.
    EXPECT_FALSE(Service(0xFFFF, 0).is_data());
    EXPECT_TRUE(Service(0x10000, 0).is_data());

    Service s(0x2C1, 0);
    // Without any label the name is the SId in hex, padded to four digits. The label replaces it,
    // and the extended label goes before both.
    EXPECT_EQ(s.name(), "02C1");
    EXPECT_EQ(Service(0xE0123456, 0).name(), "E0123456");
    s.label = "Label";
    EXPECT_EQ(s.name(), "Label");
    s.label_ext = "Extended";
    EXPECT_EQ(s.name(), "Extended");

    EXPECT_EQ(s.primary(), nullptr);
    // With no component marked primary the first in the list stands in; otherwise the first marked
    // one wins, even when two are marked.
    s.components = {Component(0x2C1, 0), Component(0x2C1, 1), Component(0x2C1, 2)};
    EXPECT_EQ(s.primary(), &s.components[0]);
    s.components[1].primary = s.components[2].primary = true;
    EXPECT_EQ(s.primary(), &s.components[1]);
}

TEST(UtcDateTime, ConvertsToPosixSeconds) {
    EXPECT_DOUBLE_EQ((UtcDateTime{2000, 1, 1, 0, 0, 0, 0}.posix_seconds()), 946684800.0);
    // Midnight is 1735689600; 12:30:15 adds 45015 seconds and 250000 microseconds add 0.25. The
    // extra parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_DOUBLE_EQ((UtcDateTime{2025, 1, 1, 12, 30, 15, 250000}.posix_seconds()), 1735734615.25);
}

}  // namespace
}  // namespace ombrix::dsp
