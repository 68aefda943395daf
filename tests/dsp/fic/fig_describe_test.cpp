/*
 * Checks the text that describe_fig builds from an Ensemble for a given FIG type and extension.
 * The models are filled by hand, so a failure here points at the formatting and not at FIG
 * decoding. One test covers a default model, one compares complete lines for a sample ensemble,
 * and the last changes a few fields of that sample to show that programme type names, the time
 * offset and the country follow the model.
 */
#include <gtest/gtest.h>

#include "ombrix/dsp/fic/fig.h"

namespace ombrix::dsp {
namespace {

using Lines = std::vector<std::string>;

TEST(DescribeFig, AnEmptyModel) {
    const Ensemble ens;
    // Without an EId or a time the answer is a single dash. FIG 0/9 and 1/0 print their usual line
    // with placeholders instead, and the international table already defaults to 1.
    EXPECT_EQ(describe_fig(ens, 0, 0), Lines{"—"});
    EXPECT_EQ(describe_fig(ens, 0, 10), Lines{"—"});
    EXPECT_EQ(describe_fig(ens, 0, 9), Lines{"ECC ?  LTO ?  Int. table 1  (?)"});
    EXPECT_EQ(describe_fig(ens, 1, 0), Lines{"EId 0000  ''  short ''"});
    // An empty result covers two cases: lists with no entries yet, and pairs such as 0/8 and 2/1
    // that stay empty for the filled sample too.
    for (const auto& [type, ext] : std::vector<std::pair<int, int>>{
             {0, 1}, {0, 2}, {0, 3}, {0, 5}, {0, 13}, {0, 14}, {0, 17}, {0, 18}, {0, 19}, {0, 21}, {0, 24},
             {1, 1}, {1, 4}, {1, 5}, {0, 8}, {0, 6},  {0, 20}, {1, 6},  {2, 0},  {2, 1},  {3, 0}})
        EXPECT_TRUE(describe_fig(ens, type, ext).empty()) << type << "/" << ext;
}

Component component(uint32_t sid, int index, int tmid, std::optional<int> subch, bool primary) {
    Component c(sid, index);
    c.tmid = tmid;
    c.subch_id = subch;
    c.primary = primary;
    return c;
}

// A small ensemble set up field by field, independent of the FIG handlers.
Ensemble sample() {
    Ensemble e;
    e.eid = 0xD1C2;
    e.cif_count = 4792;
    e.change_flags = 2;
    e.al_flag = true;
    e.ecc = 0xE0;
    e.lto = -3;
    e.label = "Mux";
    e.short_label = "M";
    e.datetime = UtcDateTime{2025, 1, 1, 13, 45, 30, 250000};

    // With no protection set, profile and bit rate must both print as question marks. Number 12
    // goes in before 3, so the expected order of 0/1 shows that the output is sorted.
    Subchannel no_profile(12);
    no_profile.start = 300;
    no_profile.size = 24;
    no_profile.fec_scheme = 1;
    e.subchannels.insert_or_assign(12, no_profile);
    Subchannel eep3a(3);
    eep3a.start = 0;
    eep3a.size = 54;
    // EEP 3-A takes 6 CU for each 8 kbit/s, so 54 CU give the 72 kbit/s expected below.
    eep3a.protection = std::make_shared<const SubchannelProtection>(eep(0, 2, 54));
    e.subchannels.insert_or_assign(3, eep3a);

    // The 32-bit SId puts this service under 1/5 and keeps it out of 1/1. Having no components,
    // language or programme type, it is absent from 0/2, 0/5 and 0/17.
    Service data(0xE0123456, 0);
    data.label = "Data";
    e.services.insert_or_assign(data.sid, data);

    // Inserted before C221 on purpose of order: 0/5, 0/17 and 0/18 keep insertion order, while 1/1
    // sorts by SId.
    Service radio(0xC222, 0);
    radio.label = "Radio One";
    radio.short_label = "Radio";
    radio.language = 8;
    radio.pty = 10;
    radio.pty_dynamic = true;
    // Bits 0 and 4 are set, which 0/18 must print as Alarm and News.
    radio.asu = 0x0011;
    radio.clusters = {7, 9};
    Component audio = component(0xC222, 0, 0, 3, true);
    audio.ascty = 63;
    audio.user_apps = {{2, {1, 2}}, {99, {}}};
    Component packet = component(0xC222, 1, 3, std::nullopt, false);
    packet.scid = 5;
    packet.ca = true;
    packet.scids = 2;
    packet.label = "Comp";
    radio.components = {audio, packet};
    e.services.insert_or_assign(radio.sid, radio);

    Service other(0xC221, 0);
    // 47 has no language name, so the text falls back to hex, 0x2f.
    other.language = 47;
    other.pty = 1;
    other.asu = 1;
    e.services.insert_or_assign(other.sid, other);

    e.packet.insert_or_assign(9, PacketComponent{60, 7, 1000, true});
    e.packet.insert_or_assign(5, PacketComponent{5, 8, 3, false});
    // An empty switching mask means the announcement is over, which 0/19 prints as "ended".
    e.clusters.insert_or_assign(9, AnnouncementCluster{0, false, 4, 0.0, {}});
    e.clusters.insert_or_assign(7, AnnouncementCluster{0x11, true, 3, 0.0, {"Alarm", "News"}});
    // Of the two flags the first is continuity, which the text leaves out, and the second is OE,
    // which adds the prefix "OE".
    e.frequencies.push_back({0xE1C3, 0, false, true, {{"DAB", 227360000.0}, {"DAB", 225648000.0}}});
    e.frequencies.push_back({0xD3A1, 8, true, false, {{"FM", 87600000.0}}});
    e.frequencies.push_back({0x1234, 1, false, false, {}});
    e.oe_services.insert_or_assign(0xC299, OeService{{0xE1C5, 0xE1C6}, false});
    return e;
}

TEST(DescribeFig, ExactLines) {
    const Ensemble ens = sample();
    struct Case {
        int type, ext;
        Lines lines;
    };
    const Case cases[] = {
        {0, 0, {"EId D1C2  CIF count 4792  change flags 2  AL 1"}},
        {0,
         1,
         {"SubCh  3  start   0 CU  size  54 CU  EEP 3-A   72 kbit/s",
          "SubCh 12  start 300 CU  size  24 CU  ?         ?"}},
        {0, 2, {"SId C222  DAB+         SubCh 3  primary", "SId C222  packet (None) SCId 5  secondary  CA"}},
        {0, 3, {"SCId 5  SubCh 8  address 3  DSCTy 5", "SCId 9  SubCh 7  address 1000  DSCTy 60"}},
        {0, 5, {"SId C222  German", "SId C221  0x2f"}},
        {0, 9, {"ECC E0  LTO -1.5 h  Int. table 1  (Germany)"}},
        {0, 10, {"2025-01-01 13:45:30 UTC"}},
        {0, 13, {"SId C222  SCIdS None  SlideShow  (2 bytes)", "SId C222  SCIdS None  0x63  (0 bytes)"}},
        {0, 14, {"SubCh 12  FEC scheme 1"}},
        {0, 17, {"SId C222  PTY 10 Pop Music (dynamic)", "SId C221  PTY 1 News"}},
        {0, 18, {"SId C222  clusters [7, 9]  Alarm, News", "SId C221  clusters []  Alarm"}},
        {0, 19, {"Cluster 7  SubCh 3  Alarm, News  NEW", "Cluster 9  SubCh 4  ended"}},
        {0,
         21,
         {"OE Id E1C3  R&M 0000  DAB 227.360 MHz, DAB 225.648 MHz", "Id D3A1  R&M 1000  FM 87.600 MHz",
          "Id 1234  R&M 0001  "}},
        {0, 24, {"SId C299  in ensembles E1C5, E1C6"}},
        {1, 0, {"EId D1C2  'Mux'  short 'M'"}},
        {1, 1, {"SId C221  ''  short ''", "SId C222  'Radio One'  short 'Radio'"}},
        {1, 5, {"SId E0123456  'Data'  short ''"}},
        {1, 4, {"SId C222  SCIdS 2  'Comp'"}},
        {0, 8, {}},
        {2, 1, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe_fig(ens, c.type, c.ext), c.lines) << c.type << "/" << c.ext;
}

TEST(DescribeFig, TablesAndSignsFollowTheModel) {
    Ensemble ens = sample();
    // Programme type 10 is Pop Music in table 1 but Country in table 2.
    ens.inter_table = 2;
    ens.lto = 0;
    EXPECT_EQ(describe_fig(ens, 0, 17)[0], "SId C222  PTY 10 Country (dynamic)");
    EXPECT_EQ(describe_fig(ens, 0, 9), Lines{"ECC E0  LTO +0.0 h  Int. table 2  (Germany)"});
    ens.lto = 4;
    ens.ecc = 0xA0;
    // The country is looked up from the ECC and the top four bits of the EId. E0 with D gives
    // Germany; A0 with 3 has no name, so both raw values are printed.
    ens.eid = 0x3001;
    EXPECT_EQ(describe_fig(ens, 0, 9), Lines{"ECC A0  LTO +2.0 h  Int. table 2  (ECC A0 / 3)"});
}

}  // namespace
}  // namespace ombrix::dsp
