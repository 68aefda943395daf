// The FIG view's text: for one FIG type and extension, one readable line per item that the
// ensemble model holds from that FIG. Only reads the model.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

#include "hxcommon/numfmt.h"
#include "ombrix/dsp/fic/fig.h"
#include "ombrix/dsp/fic/labels.h"

namespace ombrix::dsp {

namespace {

// Turns what the ensemble model currently holds into display lines for one chosen FIG type and
// extension. The entry point at the bottom picks by type: type 0 goes through a table of describer
// functions, type 1 through a switch, and other types give no lines. Each describer takes the
// model by const reference and builds a fresh list, so no state is kept between calls. Where order
// matters to the reader, pointers to the entries are sorted first; the other describers follow the
// order of the model's container.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf returns the length the full text would have had, or a negative number on error.
// Clamping it to 0..255 makes an error an empty string and cuts longer text to 255 characters, so
// text of unbounded length, such as labels, is better joined with + than passed through here.
std::string format(const char* fmt, ...) {
    char buf[256];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return std::string(buf, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof buf) - 1)));
}

// Four digits is a minimum, not a limit: 0x1A2 prints as 01A2, while a 32-bit SId keeps all eight
// digits.
std::string hex4(long v) { return format("%04lX", v); }

// Only an absent value prints None; a stored 0 prints as 0.
std::string or_none(const std::optional<int>& v) { return v ? std::to_string(*v) : "None"; }

// Pads to a column width counted in bytes. Longer text is returned uncut and pushes the rest of
// its line to the right.
std::string left(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// The separator goes before every part but the first, so an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, const char* sep = ", ") {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// A registry code the table lacks prints as its lowercase hexadecimal value.
std::string name_or_code(std::optional<std::string_view> name, int code) {
    return name ? std::string(*name) : format("0x%x", code);
}

std::string label_line(const Service& s) {
    return "SId " + hex4(s.sid) + "  '" + s.label + "'  short '" + s.short_label + "'";
}

// The pointers refer into the ensemble, so the list must be used before the services change.
std::vector<const Service*> services_by_sid(const Ensemble& ens) {
    std::vector<const Service*> list;
    for (const auto& [sid, s] : ens.services) list.push_back(&s);
    std::stable_sort(list.begin(), list.end(),
                     [](const Service* a, const Service* b) { return a->sid < b->sid; });
    return list;
}

using Lines = std::vector<std::string>;

// Without an EId the whole line is replaced by a dash, even if other fields are already set.
Lines ensemble_info(const Ensemble& ens) {
    if (!ens.eid) return {"—"};
    return {"EId " + hex4(*ens.eid) + "  CIF count " + or_none(ens.cif_count) + "  change flags " +
            std::to_string(ens.change_flags) + "  AL " + (ens.al_flag ? "1" : "0")};
}

Lines subchannel_organisation(const Ensemble& ens) {
    std::vector<const Subchannel*> list;
    for (const auto& [id, sc] : ens.subchannels) list.push_back(&sc);
    std::stable_sort(list.begin(), list.end(),
                     [](const Subchannel* a, const Subchannel* b) { return a->start < b->start; });
    Lines lines;
    for (const Subchannel* sc : list) {
        const auto rate = sc->bitrate();
        // A missing rate and a rate of 0 both print as a question mark.
        const std::string rate_text = rate && *rate != 0 ? std::to_string(*rate) + " kbit/s" : "?";
        lines.push_back(format("SubCh %2d  start %3d CU  size %3d CU  ", sc->id, sc->start, sc->size) +
                        left(sc->prot_label(), 9) + " " + rate_text);
    }
    // The refused entries are only counted, so they get one closing line instead of a line each.
    if (ens.subchannels_refused > 0)
        lines.push_back(std::to_string(ens.subchannels_refused) +
                        " entries refused: overlapping another sub-channel or past the CIF");
    return lines;
}

// One line per component, so a service that has no components yet does not appear.
Lines service_organisation(const Ensemble& ens) {
    Lines lines;
    for (const Service* s : services_by_sid(ens))
        for (const Component& c : s->components) {
            // A component without a sub-channel is placed by its SCId instead; if that is missing
            // too, the line reads SCId None.
            const std::string place =
                c.subch_id ? "SubCh " + std::to_string(*c.subch_id) : "SCId " + or_none(c.scid);
            lines.push_back("SId " + hex4(s->sid) + "  " + left(c.kind(), 12) + " " + place + "  " +
                            (c.primary ? "primary" : "secondary") + (c.ca ? "  CA" : ""));
        }
    return lines;
}

// The SCId is the map key, so it is paired with the pointer to survive the sort.
Lines packet_components(const Ensemble& ens) {
    std::vector<std::pair<int, const PacketComponent*>> list;
    for (const auto& [scid, p] : ens.packet) list.emplace_back(scid, &p);
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Lines lines;
    for (const auto& [scid, p] : list)
        lines.push_back(
            format("SCId %d  SubCh %d  address %d  DSCTy %d", scid, p->subch, p->address, p->dscty));
    return lines;
}

Lines languages(const Ensemble& ens) {
    Lines lines;
    for (const auto& [sid, s] : ens.services)
        if (s.language)
            lines.push_back("SId " + hex4(sid) + "  " +
                            name_or_code(name_of(LANGUAGES, *s.language), *s.language));
    return lines;
}

// Gives exactly one line, with a question mark for each optional part not yet known.
Lines country(const Ensemble& ens) {
    const std::string ecc = ens.ecc ? format("%02X", *ens.ecc) : "?";
    // The offset is stored in half hours, and dividing by 2.0 keeps the half: -3 prints as -1.5 h,
    // 2 as +1.0 h.
    const std::string lto = ens.lto ? hx::fmt(*ens.lto / 2.0, "{:+.1f} h") : "?";
    const auto country = ens.country();
    const std::string country_text = country && !country->empty() ? *country : "?";
    return {"ECC " + ecc + "  LTO " + lto + "  Int. table " + std::to_string(ens.inter_table) + "  (" +
            country_text + ")"};
}

// The model also holds a fraction of a second, which is left out of the line.
Lines date_and_time(const Ensemble& ens) {
    if (!ens.datetime) return {"—"};
    const UtcDateTime& t = *ens.datetime;
    return {format("%04d-%02d-%02d %02d:%02d:%02d UTC", t.year, t.month, t.day, t.hour, t.minute, t.second)};
}

Lines user_applications(const Ensemble& ens) {
    Lines lines;
    for (const auto& [sid, s] : ens.services)
        for (const Component& c : s.components)
            for (const auto& [type, data] : c.user_apps)
                lines.push_back("SId " + hex4(sid) + "  SCIdS " + or_none(c.scids) + "  " +
                                name_or_code(name_of(USER_APPS, type), type) + "  (" +
                                std::to_string(data.size()) + " bytes)");
    return lines;
}

Lines fec_schemes(const Ensemble& ens) {
    Lines lines;
    // Scheme 0 gives no line, so an empty result means that no sub-channel has a nonzero scheme.
    for (const auto& [id, sc] : ens.subchannels)
        if (sc.fec_scheme != 0) lines.push_back(format("SubCh %d  FEC scheme %d", id, sc.fec_scheme));
    return lines;
}

// The name depends on the ensemble's international table as well as the code, so the table is
// passed along with it.
Lines programme_types(const Ensemble& ens) {
    Lines lines;
    for (const auto& [sid, s] : ens.services)
        if (s.pty)
            lines.push_back("SId " + hex4(sid) + "  PTY " + std::to_string(*s.pty) + " " +
                            std::string(pty_name(*s.pty, ens.inter_table)) +
                            (s.pty_dynamic ? " (dynamic)" : ""));
    return lines;
}

Lines announcement_support(const Ensemble& ens) {
    Lines lines;
    for (const auto& [sid, s] : ens.services) {
        // A service with no announcement bits set is skipped, even if it lists clusters.
        if (s.asu == 0) continue;
        std::vector<std::string> ids, names;
        for (const int c : s.clusters) ids.push_back(std::to_string(c));
        // Bit n selects entry n of ANNOUNCEMENTS, lowest bit first: 0x0005 names entries 0 and 2.
        for (int bit = 0; bit < 16; ++bit)
            if (s.asu & (1 << bit)) names.emplace_back(ANNOUNCEMENTS[bit]);
        lines.push_back("SId " + hex4(sid) + "  clusters [" + joined(ids) + "]  " + joined(names));
    }
    return lines;
}

// The type names were filled in from the switching flags on reception. Flags of zero leave that
// list empty, which is printed as ended.
Lines announcement_switching(const Ensemble& ens) {
    std::vector<std::pair<int, const AnnouncementCluster*>> list;
    for (const auto& [id, rec] : ens.clusters) list.emplace_back(id, &rec);
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Lines lines;
    for (const auto& [id, rec] : list)
        lines.push_back(format("Cluster %d  SubCh %d  ", id, rec->subch) +
                        (rec->types.empty() ? std::string("ended") : joined(rec->types)) +
                        (rec->is_new ? "  NEW" : ""));
    return lines;
}

Lines frequency_information(const Ensemble& ens) {
    Lines lines;
    // The decoder removes a matching entry and appends the new one, so the most recently received
    // entry comes last.
    for (const FrequencyInfo& f : ens.frequencies) {
        std::vector<std::string> freqs;
        // Frequencies are stored in Hz: 87600000 of kind FM prints as FM 87.600 MHz.
        for (const auto& [kind, hz] : f.freqs) freqs.push_back(kind + hx::fmt(hz / 1e6, " {:.3f} MHz"));
        std::string rm_bits;
        // Runs from bit 3 down so that the text reads highest bit first: 6 becomes 0110.
        for (int bit = 3; bit >= 0; --bit) rm_bits += ((f.rm >> bit) & 1) ? '1' : '0';
        lines.push_back(std::string(f.oe ? "OE " : "") + "Id " + hex4(f.id) + "  R&M " + rm_bits + "  " +
                        joined(freqs));
    }
    return lines;
}

Lines other_ensemble_services(const Ensemble& ens) {
    Lines lines;
    for (const auto& [sid, rec] : ens.oe_services) {
        std::vector<std::string> eids;
        for (const int e : rec.eids) eids.push_back(hex4(e));
        lines.push_back("SId " + hex4(sid) + "  in ensembles " + joined(eids));
    }
    return lines;
}

// Ties an extension number to its describer. The shared signature is what lets the table hold them
// all.
struct Fig0Description {
    int ext;
    Lines (*describe)(const Ensemble&);
};
// The extensions have gaps, so the position in the table is not the extension number. The row
// count is part of the type and must change along with the rows.
constexpr std::array<Fig0Description, 14> FIG0_DESCRIPTIONS = {{
    {0, ensemble_info},
    {1, subchannel_organisation},
    {2, service_organisation},
    {3, packet_components},
    {5, languages},
    {9, country},
    {10, date_and_time},
    {13, user_applications},
    {14, fec_schemes},
    {17, programme_types},
    {18, announcement_support},
    {19, announcement_switching},
    {21, frequency_information},
    {24, other_ensemble_services},
}};

// An extension without a row gives an empty list, the same result as a known extension with
// nothing stored.
Lines describe_fig0(const Ensemble& ens, int ext) {
    for (const Fig0Description& d : FIG0_DESCRIPTIONS)
        if (d.ext == ext) return d.describe(ens);
    return {};
}

std::vector<std::string> describe_fig1(const Ensemble& ens, int ext) {
    std::vector<std::string> lines;
    switch (ext) {
        case 0:
            // This line is printed even before anything is received: the EId then shows as 0000,
            // unlike the dash used for FIG 0/0.
            lines.push_back("EId " + hex4(ens.eid.value_or(0)) + "  '" + ens.label + "'  short '" +
                            ens.short_label + "'");
            break;
        case 1:
        case 5:
            // Both extensions share this loop and split the services between them: 5 takes the
            // data services, 1 the others. A service without a label is still listed, with empty
            // quotes.
            for (const Service* s : services_by_sid(ens))
                if (s->is_data() == (ext == 5)) lines.push_back(label_line(*s));
            break;
        case 4:
            // Components without a label are skipped here, and no short label is printed for them.
            for (const auto& [sid, s] : ens.services)
                for (const Component& c : s.components)
                    if (!c.label.empty())
                        lines.push_back("SId " + hex4(sid) + "  SCIdS " + or_none(c.scids) + "  '" + c.label +
                                        "'");
            break;
        default:
            break;
    }
    return lines;
}

}  // namespace

// Type 2 also ends in the empty list, so extended labels held by the model are not shown by this
// view.
std::vector<std::string> describe_fig(const Ensemble& ens, int ftype, int ext) {
    if (ftype == 0) return describe_fig0(ens, ext);
    if (ftype == 1) return describe_fig1(ens, ext);
    return {};
}

}  // namespace ombrix::dsp
