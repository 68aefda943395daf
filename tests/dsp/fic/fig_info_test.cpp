/*
 * Checks how the decoder stores FIGs 0/9, 0/10, 0/18, 0/19, 0/21 and 0/24: country and time,
 * announcements, frequencies and services in other ensembles. Small builders pack the fields bit
 * by bit, and several take a declared count or length apart from the data, so that messages can
 * contradict themselves. The fixture feeds the result to a decoder, and the tests then read the
 * Ensemble it keeps. Its clocks are moved by hand, which makes receive times exact. Decoder state
 * lasts through a test, so table-driven cases reset it where old entries would interfere.
 */
#include <gtest/gtest.h>

#include "dsp/fic/fig_test_support.h"
#include "ombrix/dsp/fic/fig.h"

namespace ombrix::dsp {
namespace {

using namespace figtest;

class CountryAndTime : public FigFixture {};

TEST_F(CountryAndTime, LocalTimeOffsetCountryAndTable) {
    // Bytes are optional from the end: the first holds the offset, the second the ECC, the third
    // the table. In 0x23 bit 0x20 is the sign and the low five bits are 3, giving -3 half hours.
    struct Case {
        Bytes d;
        std::optional<int> lto, ecc;
        int inter_table;
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt, 1},
        {{0x23}, -3, std::nullopt, 1},                 // sign set, value 3: minus one and a half hours
        {{0x04, 0xE0}, 4, 0xE0, 1},                    // two hours
        {{0xC4, 0xE1, 0x02, 0xAA, 0xBB}, 4, 0xE1, 2},  // extension flag and further bytes ignored
    };
    for (const Case& c : cases) {
        // Missing bytes must show up as defaults and not as values kept from the row before.
        dec.reset();
        feed({fig0(9, c.d)});
        EXPECT_EQ(ens().lto, c.lto) << c.d.size();
        EXPECT_EQ(ens().ecc, c.ecc) << c.d.size();
        EXPECT_EQ(ens().inter_table, c.inter_table) << c.d.size();
    }
}

Bytes date_time(long mjd, int hour, int minute, bool long_form, int second = 0, int ms = 0) {
    BitWriter w;
    // These fields add up to 32 bits, so the short form has 4 bytes and the long form 6. The
    // widths also admit invalid times, such as hour 24 in 5 bits or 1000 ms in 10 bits, which a
    // later test relies on.
    w.put(1, 0).put(17, mjd).put(1, 0).put(1, 0).put(1, long_form).put(5, hour).put(6, minute);
    if (long_form) w.put(6, second).put(10, ms);
    return w.done();
}

TEST_F(CountryAndTime, DateAndTime) {
    struct Case {
        const char* name;
        Bytes d;
        UtcDateTime expected;
    };
    Bytes cut = date_time(60676, 13, 45, true, 30, 250);
    // The flag still announces the long form, but seconds and milliseconds are gone, so the
    // decoder must fall back to 13:45:00.
    cut.resize(4);
    Bytes short_six = date_time(60676, 13, 45, false);
    // Read as a long form, these two bytes would mean 30 seconds and 511 ms. The flag says short,
    // so they must not count.
    short_six.insert(short_six.end(), {0x79, 0xFF});
    const Case cases[] = {
        {"long form", date_time(60676, 13, 45, true, 30, 250), {2025, 1, 1, 13, 45, 30, 250000}},
        {"long form cut to 4 bytes", cut, {2025, 1, 1, 13, 45, 0, 0}},
        {"short form with 6 bytes", short_six, {2025, 1, 1, 13, 45, 0, 0}},
        {"millennium", date_time(51544, 0, 0, false), {2000, 1, 1, 0, 0, 0, 0}},
        {"epoch", date_time(0, 23, 59, true, 59, 999), {1858, 11, 17, 23, 59, 59, 999000}},
    };
    for (const Case& c : cases) {
        // Moving the clock for each row proves that the receive time was set by this row and not
        // by an earlier one.
        clk.wall += 1.0;
        feed({fig0(10, c.d)});
        ASSERT_TRUE(ens().datetime) << c.name;
        EXPECT_EQ(*ens().datetime, c.expected) << c.name;
        EXPECT_EQ(ens().datetime_rx, clk.wall) << c.name;
    }
}

TEST_F(CountryAndTime, AnInvalidTimeLeavesTheStoredOne) {
    feed({fig0(10, date_time(60676, 8, 0, false))});
    const auto stored = ens().datetime;
    const auto rx = ens().datetime_rx;
    // Without this step a wrongly updated receive time would equal the stored one and go
    // unnoticed.
    clk.wall += 10;
    // Each of these breaks one limit: hour 24, minute 60, second 60, 1000 ms, and a body one byte
    // short of the short form.
    feed({fig0(10, date_time(60676, 24, 0, false)), fig0(10, date_time(60676, 8, 60, false)),
          fig0(10, date_time(60676, 8, 1, true, 60, 0)), fig0(10, date_time(60676, 8, 1, true, 0, 1000)),
          fig0(10, {0x01, 0x02, 0x03})});
    EXPECT_EQ(ens().datetime, stored);
    EXPECT_EQ(ens().datetime_rx, rx);
    // One valid and five rejected messages: the log counts a FIG even when its content is
    // discarded.
    EXPECT_EQ(ens().fig_log.find({0, 10})->count, 6);
}

class Announcements : public FigFixture {
protected:
    // FIG 0/18 does not create services, so C221 has to exist before any support message can be
    // stored.
    void SetUp() override { feed({fig0(2, service_entry(0xC221, {{0, 63, 1, true}}))}); }
};

// The announced number of clusters is independent of the list, so a message can promise more than
// it carries.
Bytes support(uint32_t sid, int asu, int announced, const std::vector<int>& clusters) {
    BitWriter w;
    w.put(16, sid).put(16, asu).put(5, 0).put(3, announced);
    for (const int c : clusters) w.put(8, c);
    return w.done();
}

TEST_F(Announcements, SupportOfKnownServices) {
    feed({fig0(18, support(0xC299, 0x0011, 1, {7}))});
    EXPECT_FALSE(ens().services.contains(0xC299));

    // Three clusters are announced but two are present; the decoder keeps those two.
    feed({fig0(18, support(0xC221, 0x0011, 3, {7, 9}))});
    EXPECT_EQ(service(0xC221).asu, 0x0011);
    EXPECT_EQ(service(0xC221).clusters, (std::vector<int>{7, 9}));

    // A new message replaces mask and clusters as a whole, so an empty list clears 7 and 9.
    feed({fig0(18, support(0xC221, 0x0002, 0, {}))});
    EXPECT_EQ(service(0xC221).asu, 2);
    EXPECT_TRUE(service(0xC221).clusters.empty());
}

// An entry has 4 bytes, plus a region byte when the region flag is set. With region_byte false the
// flag stays set but the byte is left out, as in an entry cut off at the end.
Bytes switching(int cluster, int asw, bool is_new, bool region, int subch, bool region_byte = true) {
    BitWriter w;
    w.put(8, cluster).put(16, asw).put(1, is_new).put(1, region).put(6, subch);
    if (region && region_byte) w.put(8, 0x3F);
    return w.done();
}

TEST_F(Announcements, SwitchingRecordsByCluster) {
    clk.monotonic = 10;
    // 0x0011 sets bits 0 and 4, Alarm and News; 0x1000 sets bit 12, which has no name of its own
    // and yields "rfu".
    feed({fig0(19, cat({switching(7, 0x0011, true, false, 3), switching(9, 0x1000, false, true, 4)}))});
    const AnnouncementCluster* a = ens().clusters.find(7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->types, (std::vector<std::string>{"Alarm", "News"}));
    EXPECT_TRUE(a->is_new);
    EXPECT_EQ(a->subch, 3);
    EXPECT_EQ(a->time, 10);
    EXPECT_EQ(ens().clusters.find(9)->types, (std::vector<std::string>{"rfu"}));

    clk.monotonic = 20;
    // The mask 0 ends the announcement, yet the cluster stays in the table with no types and a new
    // time. The missing region byte and the OE flag do not stop the update.
    feed({fig0(19, cat({switching(7, 0, false, true, 3, false)}), 0, 1)});
    a = ens().clusters.find(7);
    EXPECT_EQ(a->asw, 0);
    EXPECT_TRUE(a->types.empty());
    EXPECT_EQ(a->time, 20);

    // The three trailing bytes are too few for an entry and are ignored, so only cluster 11 joins
    // 7 and 9.
    feed({fig0(19, cat({switching(11, 1, false, false, 5), {0x01, 0x02, 0x03}}))});
    EXPECT_EQ(ens().clusters.size(), 3u);
    // Four feeds have gone in by now, counting the one in SetUp, so the version does not rise with
    // each of them.
    EXPECT_EQ(ens().version, 2);
}

// The low five bits of the header give the list length in bytes. The default -1 stands for the
// true size, because 0 is itself a length worth testing.
Bytes fi_list(std::initializer_list<Bytes> entries, int declared = -1) {
    const Bytes list = cat(entries);
    return cat(
        {BitWriter().put(11, 0).put(5, declared >= 0 ? declared : static_cast<int>(list.size())).done(),
         list});
}

// Three header bytes come before the frequencies. Their length field has 3 bits, so at most 7
// frequency bytes can be declared.
Bytes fi_entry(int id, int rm, bool continuity, const Bytes& freqs, int declared = -1) {
    return cat({BitWriter()
                    .put(16, id)
                    .put(4, rm)
                    .put(1, continuity)
                    .put(3, declared >= 0 ? declared : static_cast<int>(freqs.size()))
                    .done(),
                freqs});
}

class FrequencyInformation : public FigFixture {};

TEST_F(FrequencyInformation, FrequencyCodesByRangeAndModulation) {
    using Freqs = std::vector<std::pair<std::string, double>>;
    struct Case {
        const char* name;
        Bytes entry;
        Freqs freqs;
    };
    const uint32_t dab_code = 14210;  // 227.36 MHz
    // The code counts steps of 16 kHz: 14210 x 16 kHz = 227.36 MHz. It fills the low 19 bits of
    // three bytes, here F8 37 82; the five upper bits are set to show that they do not leak into
    // the frequency.
    const Bytes dab{static_cast<uint8_t>(0xF8 | (dab_code >> 16)), static_cast<uint8_t>(dab_code >> 8),
                    static_cast<uint8_t>(dab_code)};
    // FM code n means 87.5 MHz + n x 0.1 MHz, so 1 gives 87.6 and 204 gives 107.9. DRM and AMSS
    // skip one leading byte and then read 16-bit codes whose top bit switches the step from 1 kHz
    // to 10 kHz: 0x8064 is 100 x 10 kHz = 1 MHz. An entry without usable codes is still stored,
    // with an empty list.
    const Case cases[] = {
        {"DAB, 7 bytes give two",
         fi_entry(0xE1C2, 0, true, cat({dab, dab, {0x00}})),
         {{"DAB", 227360000.0}, {"DAB", 227360000.0}}},
        {"FM codes 1..204 only",
         fi_entry(0xD3A1, 8, false, {0, 1, 204, 205}),
         {{"FM", 87600000.0}, {"FM", 107900000.0}}},
        {"DRM with multiplier", fi_entry(0x1234, 6, false, {0x12, 0x80, 0x64}), {{"DRM", 1000000.0}}},
        {"DRM without multiplier", fi_entry(0x1234, 6, false, {0x12, 0x00, 0x64}), {{"DRM", 100000.0}}},
        {"AMSS",
         fi_entry(0x1234, 14, false, {0x12, 0x00, 0x64, 0x80, 0x01}),
         {{"AMSS", 100000.0}, {"AMSS", 10000.0}}},
        {"DRM with one byte", fi_entry(0x1234, 6, false, {0x12}), {}},
        {"other R&M", fi_entry(0x1234, 1, false, {1, 2, 3}), {}},
    };
    for (const Case& c : cases) {
        dec.reset();
        feed({fig0(21, fi_list({c.entry}))});
        ASSERT_EQ(ens().frequencies.size(), 1u) << c.name;
        EXPECT_EQ(ens().frequencies[0].freqs, c.freqs) << c.name;
    }
}

TEST_F(FrequencyInformation, ListBoundaries) {
    // A list of length 0 and a body too short for the two-byte list header both leave the table
    // empty.
    feed({fig0(21, fi_list({}, 0)), fig0(21, {0x00})});
    EXPECT_TRUE(ens().frequencies.empty());

    // L larger than the data: the list ends with the data.
    feed({fig0(21, fi_list({fi_entry(1, 8, false, {10})}, 31))});
    EXPECT_EQ(ens().frequencies.size(), 1u);

    // The second entry's frequency bytes run past the FI list into the bytes that follow it.
    dec.reset();
    const Bytes first = fi_entry(2, 8, false, {10});
    const Bytes second = fi_entry(3, 8, false, {20, 30}, 2);
    // The declared length is 4 + 3 = 7 bytes: the first entry and just the header of the second.
    // Codes 20 and 30 are still read for that entry, while 0x55 starts no third one.
    const Bytes d = cat({BitWriter().put(11, 0).put(5, first.size() + 3).done(), first, second, {0x55}});
    feed({fig0(21, d)});
    ASSERT_EQ(ens().frequencies.size(), 2u);
    EXPECT_EQ(ens().frequencies[1].freqs.size(), 2u);
}

TEST_F(FrequencyInformation, ANewerEntryReplacesTheSameIdRmAndOe) {
    // ID 1 appears with and without the OE flag. The flag is part of the key, so both stay and
    // three entries result.
    feed({fig0(21, fi_list({fi_entry(1, 8, false, {10}), fi_entry(2, 8, false, {11})})),
          fig0(21, fi_list({fi_entry(1, 8, false, {12})}), 0, 1)});
    ASSERT_EQ(ens().frequencies.size(), 3u);
    // Continuity is not part of the key, so the changed flag does not create a fourth entry. The
    // old entry is removed and the new one goes to the end, leaving the order 2, 1 with OE, 1.
    feed({fig0(21, fi_list({fi_entry(1, 8, true, {13})}))});
    ASSERT_EQ(ens().frequencies.size(), 3u);
    EXPECT_EQ(ens().frequencies[0].id, 2);
    EXPECT_TRUE(ens().frequencies[1].oe);
    EXPECT_EQ(ens().frequencies[2].id, 1);
    EXPECT_TRUE(ens().frequencies[2].continuity);
    EXPECT_DOUBLE_EQ(ens().frequencies[2].freqs[0].second, 87500000.0 + 13 * 100000.0);
}

TEST_F(FrequencyInformation, TheTableIsCapped) {
    for (int id = 0; id < static_cast<int>(MAX_FREQUENCIES) + 5; id += 4) {
        BitWriter w;
        w.put(11, 0).put(5, 16);
        // Each entry takes 4 bytes, so four of them fill the declared 16. R&M 1 has no frequency
        // decoding, but the entries count towards the cap all the same.
        for (int k = 0; k < 4; ++k) w.put(16, id + k).put(4, 1).put(1, 0).put(3, 1).put(8, 0);
        dec.feed_fib(fib_of({fig0(21, w.done())}), true);
    }
    EXPECT_EQ(ens().frequencies.size(), MAX_FREQUENCIES);
    // The loop sends MAX_FREQUENCIES + 8 entries, and the oldest eight, IDs 0 to 7, drop out. This
    // holds while the cap is a multiple of 4; with another cap the expected IDs shift.
    EXPECT_EQ(ens().frequencies.back().id, static_cast<int>(MAX_FREQUENCIES) + 7);
    EXPECT_EQ(ens().frequencies.front().id, 8);
}

// A nonzero pd selects a 32-bit SId and must match the flag given to fig0, or the fields that
// follow would be read at the wrong offset.
Bytes oe_entry(uint32_t sid, int announced, const std::vector<int>& eids, int pd = 0) {
    BitWriter w;
    w.put(pd ? 32 : 16, sid).put(1, 0).put(3, 5).put(4, announced);
    for (const int e : eids) w.put(16, e);
    return w.done();
}

TEST_F(FrequencyInformation, OtherEnsembleServices) {
    feed({fig0(2, service_entry(0xC221, {{0, 63, 1, true}}))});
    // For a known service the list goes into the service itself; for the unknown C299 it goes into
    // oe_services, without creating a service.
    feed({fig0(24, cat({oe_entry(0xC221, 2, {0xE1C3, 0xE1C4}), oe_entry(0xC299, 3, {0xE1C5, 0xE1C6})}))});
    EXPECT_EQ(service(0xC221).oe_eids, (std::vector<int>{0xE1C3, 0xE1C4}));
    EXPECT_EQ(ens().oe_services.find(0xC299)->eids, (std::vector<int>{0xE1C5, 0xE1C6}));
    EXPECT_FALSE(ens().services.contains(0xC299));

    // With the OE flag set, even a known service is recorded in oe_services, and the list from the
    // earlier message stays as it was.
    feed({fig0(24, oe_entry(0xC221, 1, {0xF000}), 0, 1)});
    EXPECT_TRUE(ens().oe_services.find(0xC221)->oe);
    EXPECT_EQ(ens().oe_services.find(0xC221)->eids, (std::vector<int>{0xF000}));
    EXPECT_EQ(service(0xC221).oe_eids, (std::vector<int>{0xE1C3, 0xE1C4}));

    feed({fig0(24, oe_entry(0xE0123456, 1, {0x1111}, 1), 1)});
    EXPECT_EQ(ens().oe_services.find(0xE0123456)->eids, (std::vector<int>{0x1111}));
    EXPECT_EQ(ens().version, 2);
}

TEST_F(FrequencyInformation, OtherEnsembleServicesAreCapped) {
    for (uint32_t sid = 0; sid < MAX_OE_SERVICES + 6; sid += 6) {
        Bytes d;
        // An entry without EIds has 3 bytes, so six of them take 18 bytes.
        for (uint32_t k = 0; k < 6; ++k) d = cat({d, oe_entry(sid + k, 0, {})});
        dec.feed_fib(fib_of({fig0(24, d)}), true);
    }
    EXPECT_EQ(ens().oe_services.size(), MAX_OE_SERVICES);
    // The oldest eight SIds, 0 to 7, have been dropped. That count depends on the cap leaving
    // remainder 4 when divided by the batch size of 6, so a new cap may need new numbers here.
    EXPECT_FALSE(ens().oe_services.contains(7));
    EXPECT_TRUE(ens().oe_services.contains(8));
}

}  // namespace
}  // namespace ombrix::dsp
