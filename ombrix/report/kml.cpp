/*
 * Builds a KML document as one string, appended in a fixed order: the styles, the route line, a
 * folder of measured points and a folder of transmitters. The helpers append a style or return a
 * piece of text, and route_kml puts the pieces together. margin_class picks the style of each
 * point. Placemarks refer to styles by id, so an id used below must match one written at the top.
 */
#include "ombrix/report/kml.h"

#include <array>

#include "hxcommon/numfmt.h"
#include "hxcommon/report_doc.h"
#include "ombrix/report/evaluate.h"

namespace ombrix::report {

namespace {

using hx::fixed;
// The report's own escaping of text, valid in XML.
using hx::report::escape;

// Longitude first, as KML orders a coordinate; to about a decimetre.
std::string coordinate(double lat, double lon) { return fixed(lon, 6) + "," + fixed(lat, 6) + ",0"; }

struct Style {
    const char* id;
    const char* color;  // KML's aabbggrr
    const char* meaning;
};
// Indexed by Margin.
constexpr std::array<Style, 4> MER_STYLES{{
    {"mer-pass", "ff00b400", "MER passes"},
    {"mer-marginal", "ff00c8ff", "MER within 3 dB above its limit"},
    {"mer-fail", "ff0000e6", "MER fails"},
    {"mer-none", "ff9a9a9a", "MER not measured"},
}};
constexpr Style TX_STYLE{"transmitter", "ffff6400", "transmitter"};

void style(std::string& out, const Style& s, double scale) {
    out += "<Style id=\"" + std::string(s.id) + "\"><IconStyle><color>" + s.color + "</color><scale>" +
           fixed(scale, 1) + "</scale></IconStyle></Style>\n";
}

// An absent value is written as "not measured", so that it can't be mistaken for a reading of 0.
std::string reading(const char* name, const std::optional<double>& v, int decimals, const char* unit) {
    return std::string(name) + " " + (v ? fixed(*v, decimals) + " " + unit : std::string("not measured"));
}

std::string point_text(const RoutePoint& p) {
    std::string out = fixed(p.t, 0) + " s, " + p.sync;
    if (p.speed_kmh) out += ", " + fixed(*p.speed_kmh, 0) + " km/h";
    for (const std::string& r : {reading("level", p.level_dbm, 1, "dBm"), reading("CNR", p.cnr, 1, "dB"),
                                 reading("MER", p.mer, 1, "dB"), reading("SNR", p.snr, 1, "dB"),
                                 reading("FIC errors", p.fic_err, 2, "%")})
        out += "; " + r;
    return out;
}

// Measured timing errors take precedence: a code that was the reference in only some snapshots
// shows its errors, and the reference note appears only when it has none.
std::string transmitter_text(const TxRun& t) {
    std::string out = "TII " + std::to_string(t.main) + "/" + std::to_string(t.sub);
    if (!t.timing_err_us.empty())
        out += "; timing error " + signed_fixed(t.timing_err_us.min(), 1) + " / " +
               signed_fixed(t.timing_err_us.avg(), 1) + " / " + signed_fixed(t.timing_err_us.max(), 1) +
               " \u00b5s (min / avg / max)";
    else if (t.reference)
        out += "; timing reference";
    return out;
}

}  // namespace

// The limit itself still counts as met, and the top of the margin already passes. With a limit of
// 10 dB, 9.9 fails, 10.0 and 12.9 are marginal and 13.0 passes.
Margin margin_class(std::optional<double> value_db, double limit_db) {
    if (!value_db) return Margin::none;
    if (*value_db < limit_db) return Margin::fail;
    return *value_db < limit_db + MARGIN_DB ? Margin::marginal : Margin::pass;
}

std::string route_kml(const std::string& title, const Route& route, const TxTally& transmitters,
                      double mer_limit_db) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
        "<Document>\n<name>" +
        escape(title) + "</name>\n";
    for (const Style& s : MER_STYLES) style(out, s, 0.6);
    style(out, TX_STYLE, 1.2);
    out += "<Style id=\"route\"><LineStyle><color>ffd0d0d0</color><width>2</width></LineStyle></Style>\n";
    const std::vector<RoutePoint>& points = route.points();
    // A run without points gets no line, as it would have no coordinates; both folders are still
    // written, though they may be empty.
    if (!points.empty()) {
        out +=
            "<Placemark><name>Route</name><styleUrl>#route</styleUrl><LineString><tessellate>1</tessellate>"
            "<coordinates>";
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (i) out += ' ';
            out += coordinate(points[i].lat, points[i].lon);
        }
        out += "</coordinates></LineString></Placemark>\n";
    }
    out += "<Folder><name>Measurements (MER limit " + fixed(mer_limit_db, 1) + " dB)</name>\n";
    for (const RoutePoint& p : points) {
        // The enum value is the index, so the order of Margin and of MER_STYLES must change
        // together. A point without a MER takes the last entry.
        const Style& s = MER_STYLES[static_cast<std::size_t>(margin_class(p.mer, mer_limit_db))];
        out += "<Placemark><name>" + fixed(p.t, 0) + " s</name><description>" + escape(point_text(p)) + "; " +
               s.meaning + "</description><styleUrl>#" + s.id + "</styleUrl><Point><coordinates>" +
               coordinate(p.lat, p.lon) + "</coordinates></Point></Placemark>\n";
    }
    out += "</Folder>\n<Folder><name>Transmitters</name>\n";
    for (const TxRun& t : transmitters.runs()) {
        // A code without known coordinates can't be placed on the map, so it is left out here.
        if (!t.site) continue;
        const std::string code = std::to_string(t.main) + "/" + std::to_string(t.sub);
        // Without a name the code stands alone, as "TII 11/5"; with one it follows in brackets.
        out += "<Placemark><name>" + escape(t.name.empty() ? "TII " + code : t.name + " (" + code + ")") +
               "</name><description>" + escape(transmitter_text(t)) + "</description><styleUrl>#" +
               TX_STYLE.id + "</styleUrl><Point><coordinates>" + coordinate(t.site->lat, t.site->lon) +
               "</coordinates></Point></Placemark>\n";
    }
    out += "</Folder>\n</Document>\n</kml>\n";
    return out;
}

}  // namespace ombrix::report
