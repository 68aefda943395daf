// The details pages of a report: what the run last knew about the ensemble, its services and the
// transmitters heard while it had the signal.
#include "hxcommon/numfmt.h"
#include "ombrix/dsp/fic/labels.h"
#include "ombrix/report/evaluate.h"

namespace ombrix::report {

namespace {

using hx::fixed;
using hx::report::Section;
using hx::report::Value;

Value integer(long long v) { return Value{v}; }
Value text(std::string v) { return Value{std::move(v)}; }

// Without an ensemble ID there is no section at all, even if a label is set, and detail_sections
// then leaves it out. The later dereference of e.eid relies on this early return.
std::optional<Section> ensemble_section(const dsp::EnsembleSummary& e) {
    if (!e.eid) return std::nullopt;
    const std::string ecc =
        e.ecc ? hex(static_cast<unsigned>(*e.ecc), 2) + " " + e.country.value_or("") : std::string("\u2014");
    return Section{"Ensemble",
                   "kv",
                   {},
                   {{text("Label"), text(e.label)},
                    {text("Short label"), text(e.short_label)},
                    {text("Ensemble ID"), text(hex(static_cast<unsigned>(*e.eid), 4))},
                    {text("ECC / country"), text(ecc)},
                    {text("Capacity"), text(std::to_string(e.used_cu) + " / 864 CU")},
                    {text("Sub-channels"), integer(e.n_subch)}}};
}

// One row per service, in the order the snapshot holds them; an empty list gives no section rather
// than a table with headings only.
std::optional<Section> services_section(const std::vector<dsp::ServiceRow>& services) {
    if (services.empty()) return std::nullopt;
    Section out{"Services",
                "table",
                {"Service", "SId", "PTY", "Codec", "Bitrate", "Protection", "SubCh", "CU", "Last DLS"}};
    // The format pointer is borrowed from the row and stays null when nothing is being decoded or
    // no audio format is known yet, so it is tested before use below.
    for (const dsp::ServiceRow& row : services) {
        const auto* fmt = row.decoding ? row.decoding->audio.get() : nullptr;
        // Cells are matched to the nine headings by position, so a column has to be added or moved
        // in both lists. An unknown value still takes its cell, as empty text. The codec falls
        // back to row.kind, and CU reads start+size: start 54 with size 72 gives "54+72", with no
        // size "54+0".
        out.rows.push_back({
            text(row.label),
            text(hex(row.sid, 4)),
            text(row.pty ? std::string(dsp::pty_name(*row.pty)) : std::string()),
            text(fmt && !fmt->codec.empty() ? fmt->codec : row.kind),
            text(fmt_rate(row)),
            text(row.prot),
            row.subch ? integer(*row.subch) : text(""),
            text(row.start ? std::to_string(*row.start) + "+" + std::to_string(row.size.value_or(0)) : ""),
            text(row.decoding ? row.decoding->dls : ""),
        });
    }
    return out;
}

// The transmitter's column shares a page's width with seven others: a longer name ends in "…"
// there, as it does in the window's tables, rather than taking lines of its own per row.
constexpr std::size_t TABLE_NAME_CHARS = 40;

// Length is counted in code points, not bytes, so a cut never splits a multi-byte character. A
// name of 40 passes unchanged; one of 41 keeps its first 39 and gets the ellipsis, 40 in all.
std::string table_name(const std::string& name) {
    const std::u32string chars = dsp::code_points(name);
    if (chars.size() <= TABLE_NAME_CHARS) return name;
    std::string out;
    for (std::size_t i = 0; i + 1 < TABLE_NAME_CHARS; ++i) dsp::append_utf8(out, chars[i]);
    return out + "\u2026";
}

std::optional<Section> tii_section(const std::vector<dsp::TiiEntry>& tii) {
    if (tii.empty()) return std::nullopt;
    Section out{"Transmitter identification (TII)",
                "table",
                {"Tx", "MainId", "SubId", "Level", "Delay", "Tx distance", "Timing error", "Transmitter"}};
    for (const dsp::TiiEntry& t : tii) {
        std::string timing;
        // This test comes first, so entry 1 with a known distance shows "ref." even if it also
        // carries a timing error. With neither, the cell stays empty.
        if (t.no == 1 && t.dist_km)
            timing = "ref.";
        else if (t.timing_err_us)
            timing = signed_fixed(*t.timing_err_us, 2) + " \u00b5s";
        out.rows.push_back({
            t.no > 0 ? integer(t.no) : text(""),
            integer(t.main),
            integer(t.sub),
            text(fixed(t.level_db, 1) + " dB"),
            text(t.delay_us ? signed_fixed(*t.delay_us, 2) + " \u00b5s" : ""),
            text(t.dist_km ? fixed(*t.dist_km, 1) + " km" : ""),
            text(timing),
            text(table_name(t.name)),
        });
    }
    return out;
}

}  // namespace

std::vector<Section> detail_sections(const Collector& c) {
    std::vector<Section> out;
    if (!c.described()) return out;
    const dsp::Snapshot& s = *c.described();
    // The elements of a braced list are const, so the loop takes each by value; only that copy can
    // be moved from. The list's order is the order of the sections in the report.
    for (auto section : {ensemble_section(s.ensemble), services_section(s.services), tii_section(s.tii)})
        if (section) out.push_back(std::move(*section));
    return out;
}

}  // namespace ombrix::report
