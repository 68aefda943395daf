/*
 * Feeds hand-made snapshots through a Collector into detail_sections and compares the resulting
 * tables cell by cell, text and numbers alike. Each test starts from locked(), sets just the
 * fields its table needs, and adds that one snapshot before asking for the sections. Since whole
 * rows are compared, the order of rows and columns counts as well as their formatting.
 */
#include <gtest/gtest.h>

#include "ombrix/dsp/fic/labels.h"
#include "report/snapshots.h"

namespace ombrix::report {
namespace {

using hx::report::Section;
using hx::report::Value;
using test::locked;
using test::ptr;
using test::service;

// The two overloads let an expected cell be text or a number, as in v("5") against v(5). A literal
// 0 would be ambiguous between them, being a null pointer constant too.
Value v(const char* s) { return Value{std::string(s)}; }
Value v(long long i) { return Value{i}; }

TEST(DetailSections, NoSnapshotNoSections) { EXPECT_TRUE(detail_sections(Collector(60)).empty()); }

TEST(DetailSections, EnsembleKeyValues) {
    struct Case {
        int eid;
        std::optional<int> ecc;
        const char* id;
        const char* ecc_text;
    };
    // An identifier of 0 is still an identifier: it gets its section and is padded to "0000".
    // Without an ECC the cell holds a dash.
    const Case cases[] = {{0, std::nullopt, "0000", "\u2014"}, {0x10AB, 0xE0, "10AB", "E0 Belgium"}};
    for (const Case& c : cases) {
        dsp::Snapshot s = locked();
        s.ensemble.eid = c.eid;
        s.ensemble.ecc = c.ecc;
        if (c.ecc) s.ensemble.country = "Belgium";
        s.ensemble.label = "Mux <1>";
        s.ensemble.short_label = "Mux";
        s.ensemble.n_subch = 5;
        Collector col(60);
        col.add(ptr(s));
        const auto sections = detail_sections(col);
        ASSERT_EQ(sections.size(), 1u);
        EXPECT_EQ(sections[0].title, "Ensemble");
        EXPECT_EQ(sections[0].kind, "kv");
        // The snapshot has no services, so the capacity in use is 0 CU even though n_subch says 5.
        const std::vector<std::vector<Value>> rows = {
            {v("Label"), v("Mux <1>")},       {v("Short label"), v("Mux")},
            {v("Ensemble ID"), v(c.id)},      {v("ECC / country"), v(c.ecc_text)},
            {v("Capacity"), v("0 / 864 CU")}, {v("Sub-channels"), v(5)}};
        EXPECT_EQ(sections[0].rows, rows);
    }
}

TEST(DetailSections, ServicesAndTransmitters) {
    dsp::Snapshot s = locked();  // no ensemble identifier: no Ensemble section
    dsp::ServiceRow a = service(0x1001, "Alpha", true);
    a.pty = 10;
    a.decoding->dls = "Now playing";
    dsp::ServiceRow b = service(0xE1000001, "Data", std::nullopt, "packet");
    // service() fills these fields in, so they are cleared here to show that absent figures become
    // empty text cells.
    b.decoding.reset();
    b.start.reset();
    b.bitrate.reset();
    b.prot = "";
    b.subch.reset();
    s.services = {a, b};
    dsp::TiiEntry t1;
    t1.no = 1;
    t1.main = 12;
    t1.sub = 3;
    // Zero is a measured delay and must print as "+0.00", unlike the unset delay of t2, whose cell
    // stays empty.
    t1.delay_us = 0.0;
    t1.dist_km = 10.04;
    t1.name = "North";
    dsp::TiiEntry t2;
    t2.no = 2;
    t2.main = 12;
    t2.sub = 4;
    t2.level_db = -6.04;
    // The nearest double lies just below 1.255, so two decimals give "+1.25", not "+1.26".
    t2.timing_err_us = 1.255;
    s.tii = {t1, t2};
    Collector col(60);
    col.add(ptr(s));
    const auto sections = detail_sections(col);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].title, "Services");
    EXPECT_EQ(sections[0].columns.size(), 9u);
    // Identifiers take four hex digits or eight, by their size. "0+72" is the start and size from
    // service(), a start of 0 being shown.
    const std::vector<std::vector<Value>> services = {
        {v("Alpha"), v("1001"), v(std::string(dsp::pty_name(10)).c_str()), v("DAB+"), v("96 kbit/s"),
         v("EEP 3-A"), v(1), v("0+72"), v("Now playing")},
        {v("Data"), v("E1000001"), v(""), v("packet"), v(""), v(""), v(""), v(""), v("")},
    };
    EXPECT_EQ(sections[0].rows, services);
    EXPECT_EQ(sections[1].title, "Transmitter identification (TII)");
    const std::vector<std::vector<Value>> tii = {
        {v(1), v(12), v(3), v("0.0 dB"), v("+0.00 \u00b5s"), v("10.0 km"), v("ref."), v("North")},
        {v(2), v(12), v(4), v("-6.0 dB"), v(""), v(""), v("+1.25 \u00b5s"), v("")},
    };
    EXPECT_EQ(sections[1].rows, tii);
}

// A transmitter's name of more than 40 characters ends in "…" in the table, cut between
// characters rather than bytes.
TEST(DetailSections, LongTransmitterNamesAreCut) {
    std::string umlauts;
    for (int i = 0; i < 45; ++i) umlauts += "\u00e4";
    std::string cut;
    // 39 characters plus the ellipsis make 40, so a cut name is as long as the longest uncut one.
    for (int i = 0; i < 39; ++i) cut += "\u00e4";
    const struct {
        std::string name, shown;
    } cases[] = {
        {std::string(40, 'x'), std::string(40, 'x')},
        {std::string(41, 'x'), std::string(39, 'x') + "\u2026"},
        {umlauts, cut + "\u2026"},
    };
    for (const auto& c : cases) {
        dsp::Snapshot s = locked();
        dsp::TiiEntry t;
        t.no = 1;
        t.main = 11;
        t.sub = 1;
        t.name = c.name;
        s.tii = {t};
        Collector col(60);
        col.add(ptr(s));
        const auto sections = detail_sections(col);
        ASSERT_EQ(sections.size(), 1u);
        // The name is the row's last cell.
        EXPECT_EQ(sections[0].rows[0].back(), v(c.shown.c_str()));
    }
}

}  // namespace
}  // namespace ombrix::report
