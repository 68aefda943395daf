/*
 * Turns a loosely typed JSON settings object into typed values for the program and writes changed
 * values back into it. A read usually goes from a named accessor through a typed reader such as
 * number(), flag() or text() to member(), which finds the entry; the reader then checks its type,
 * and some accessors check the range too. As a rule a missing key quietly gives the default, while
 * a value of the wrong type gives a warning and the default. The setters store what they are given
 * without a range check, so limits are applied on reading, to hand edits and stored values alike.
 * The defaults sit in one object, built on first use.
 */
#include "ombrix/app/config.h"

#include <cmath>
#include <limits>

#include "hxcommon/numfmt.h"
#include "hxcommon/qt/osdeps.h"
#include "ombrix/app/config_ranges.h"

namespace ombrix::config {
namespace {

using rules::held_to;
using rules::warn_once;

// The types here matter as much as the values: the readers without a fallback argument take their
// default from this object and check its type in the same way. A number stored here as text would
// make number() fall back to 0.0. Keys left out, such as "manual_pos" and "report_location", read
// as an empty text.
Settings make_defaults() {
    Settings d = Settings::object();
    d["source"] = "RTL-SDR";
    d["freq"] = 225648000.0;
    // Null is a value of its own here: optional_number() turns it into nullopt, so an untouched
    // gain reads as "none" and not as 0 dB.
    d["gain"] = nullptr;
    d["ppm"] = 0.0;
    d["autostart"] = true;
    d["volume"] = 0.5;
    d["audio"] = true;
    d["service"] = nullptr;
    d["level_unit"] = "dBm";
    d["cal"] = Settings::object();
    Settings default_cal = Settings::object();
    default_cal["rtl"] = -20.0;
    default_cal["airspy"] = -10.0;
    default_cal["sdrplay"] = -15.0;
    default_cal["sim"] = -20.0;
    d["default_cal"] = default_cal;
    d["meter_style"] = "broadcast";
    d["meter_orient"] = "vertical";
    d["led_size"] = "normal";
    d["peak_hold"] = true;
    d["peak_time"] = 0;
    d["log_detailed"] = false;
    d["gps_port"] = "";
    d["gps_baud"] = 4800;
    d["tii_csv"] = "";
    d["report_dir"] = "";
    d["map_tiles_dir"] = "";
    d["operator"] = "";
    // limits() walks the keys of this object, so a limit must be entered here to appear in its
    // result.
    Settings limits = Settings::object();
    limits["level_min_dbm"] = -85.0;
    limits["cnr_min"] = 15.0;
    limits["mer_min"] = 14.0;
    limits["snr_min"] = 10.0;
    limits["fic_err_max"] = 0.0;
    limits["freq_off_max_hz"] = 50.0;
    limits["audio_err_max"] = 0.0;
    limits["loudness_target"] = -23.0;
    limits["loudness_tol"] = 3.0;
    limits["true_peak_max"] = -1.0;
    d["limits"] = limits;
    return d;
}

// The member, or nullptr when absent (or when cfg is not an object).
const Settings* member(const Settings& cfg, std::string_view key) {
    if (!cfg.is_object()) return nullptr;
    auto it = cfg.find(key);
    // The pointer leads into cfg itself, so it is good only until that object is changed or
    // destroyed.
    return it == cfg.end() ? nullptr : &*it;
}

// A key without a default yields a shared null, which fails every type check in the readers, so
// they end at 0, false, an empty text or nullopt. It is static because a reference to it is
// returned.
const Settings& default_of(std::string_view key) {
    static const Settings null_value;
    const Settings* d = member(defaults(), key);
    return d ? *d : null_value;
}

// Integers pass as well and are converted, so the default "peak_time" of 0 can be read with
// number(). Booleans and texts are not numbers here.
std::optional<double> finite_number(const Settings& v) {
    if (!v.is_number()) return std::nullopt;
    const double x = v.get<double>();
    return std::isfinite(x) ? std::optional(x) : std::nullopt;
}

std::optional<long long> whole_number(const Settings& v) {
    if (v.is_number_integer()) return v.get<long long>();
    // A hand edit may write 4800.0; take it when it is a whole number in range.
    const auto x = finite_number(v);
    // The bound stays below 2^63 (about 9.22e18), because casting a double beyond the range of
    // long long is undefined. 4800.0 gives 4800; 4800.5 differs from its truncated value and is
    // refused.
    if (x && std::trunc(*x) == *x && std::abs(*x) < 9.0e18) return static_cast<long long>(*x);
    return std::nullopt;
}

}  // namespace

// Built at the first call and then only read; the initialisation of a local static is thread-safe,
// and the reference stays good until the process ends.
const Settings& defaults() {
    static const Settings d = make_defaults();
    return d;
}

// app_main creates this folder only after it has loaded the settings once for the log level, so
// nothing may count on the path existing.
std::filesystem::path path() { return hx::osdeps::app_dir() / "settings.json"; }

double number(const Settings& cfg, std::string_view key) {
    return number(cfg, key, finite_number(default_of(key)).value_or(0.0));
}

double number(const Settings& cfg, std::string_view key, double fallback) {
    const Settings* v = member(cfg, key);
    if (!v) return fallback;
    const auto x = finite_number(*v);
    if (!x) {
        warn_once(key, "a finite number");
        return fallback;
    }
    return *x;
}

// A finite number outside the band is replaced by the default and not moved to the nearest edge:
// anything above FREQ_MAX_HZ gives 225648000 Hz.
double frequency(const Settings& cfg) {
    const double fallback = finite_number(default_of("freq")).value_or(0.0);
    const double x = number(cfg, "freq", fallback);
    if (x >= FREQ_MIN_HZ && x <= FREQ_MAX_HZ) return x;
    warn_once("freq", "a frequency between 170 and 245 MHz");
    return fallback;
}

// Keeps three cases apart: an absent key takes the default, an explicit null means "no value" even
// where the default is a number, and a wrong type warns and takes the default.
std::optional<double> optional_number(const Settings& cfg, std::string_view key) {
    const Settings* v = member(cfg, key);
    if (!v) return finite_number(default_of(key));
    if (v->is_null()) return std::nullopt;
    if (auto x = finite_number(*v)) return x;
    warn_once(key, "a finite number or null");
    return finite_number(default_of(key));
}

long long integer(const Settings& cfg, std::string_view key) {
    return integer(cfg, key, whole_number(default_of(key)).value_or(0));
}

long long integer(const Settings& cfg, std::string_view key, long long fallback) {
    const Settings* v = member(cfg, key);
    if (!v) return fallback;
    if (auto x = whole_number(*v)) return *x;
    warn_once(key, "an integer");
    return fallback;
}

// Follows the same three cases as optional_number(), but with whole numbers, so 4800.0 is accepted
// and 4800.5 brings the warning.
std::optional<long long> optional_integer(const Settings& cfg, std::string_view key) {
    const Settings* v = member(cfg, key);
    if (!v) return whole_number(default_of(key));
    if (v->is_null()) return std::nullopt;
    if (auto x = whole_number(*v)) return x;
    warn_once(key, "an integer or null");
    return whole_number(default_of(key));
}

bool flag(const Settings& cfg, std::string_view key) {
    const Settings& d = default_of(key);
    return flag(cfg, key, d.is_boolean() && d.get<bool>());
}

bool flag(const Settings& cfg, std::string_view key, bool fallback) {
    const Settings* v = member(cfg, key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    warn_once(key, "true or false");
    return fallback;
}

std::string text(const Settings& cfg, std::string_view key) {
    const Settings& d = default_of(key);
    return text(cfg, key, d.is_string() ? d.get_ref<const std::string&>() : std::string());
}

// Only a stored text passes through held_text(); the fallback is returned as it stands.
std::string text(const Settings& cfg, std::string_view key, std::string_view fallback) {
    const Settings* v = member(cfg, key);
    if (!v) return std::string(fallback);
    if (v->is_string()) return rules::held_text(v->get_ref<const std::string&>(), key);
    warn_once(key, "a text");
    return std::string(fallback);
}

// Looks in cfg's "limits" first and in the default limits second. A missing "limits", one that is
// not an object, and a missing key all give the default without a warning. A key known to neither
// gives 0.0.
double limit(const Settings& cfg, std::string_view key) {
    const Settings* fallback = member(default_of("limits"), key);
    const double d = fallback ? finite_number(*fallback).value_or(0.0) : 0.0;
    const Settings* limits = member(cfg, "limits");
    if (!limits) return d;
    const Settings* v = member(*limits, key);
    if (!v) return d;
    // The warning names the full path, such as "limits.mer_min", so that the user can find the
    // entry in the nested object.
    const std::string name = "limits." + std::string(key);
    const auto x = finite_number(*v);
    if (!x) {
        warn_once(name, "a finite number");
        return d;
    }
    const rules::LimitRange* range = rules::find_limit_range(key);
    return range ? held_to(*x, name, range->range, "a limit", range->unit) : *x;
}

std::optional<Range> limit_range(std::string_view key) {
    const rules::LimitRange* range = rules::find_limit_range(key);
    return range ? std::optional(range->range) : std::nullopt;
}

// Zero, null, false, and empty texts, arrays and objects count as false, all else as true. The
// content of a text is not looked at, so "0" is true.
bool truthy(const Settings& value) {
    switch (value.type()) {
        case Settings::value_t::null:
            return false;
        case Settings::value_t::boolean:
            return value.get<bool>();
        case Settings::value_t::number_integer:
        case Settings::value_t::number_unsigned:
        case Settings::value_t::number_float:
            return value.get<double>() != 0.0;
        case Settings::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Settings::value_t::array:
        case Settings::value_t::object:
        case Settings::value_t::binary:
            return !value.empty();
        case Settings::value_t::discarded:
            return false;
    }
    return false;
}

std::string source_name(const Settings& cfg) { return text(cfg, "source"); }

void set_source_name(Settings& cfg, std::string_view name) { cfg["source"] = name; }

// An unknown or misspelt name falls back to the first entry of SOURCES, which therefore must not
// be empty.
const sources::SourceType& source_type(const Settings& cfg) {
    if (const sources::SourceType* type = sources::find_source(source_name(cfg))) return *type;
    return sources::SOURCES.front();
}

void set_frequency(Settings& cfg, double hz) { cfg["freq"] = hz; }

std::optional<double> gain(const Settings& cfg) { return optional_number(cfg, "gain"); }

void set_gain(Settings& cfg, std::optional<double> db) {
    cfg["gain"] = db ? Settings(*db) : Settings(nullptr);
}

double ppm(const Settings& cfg) {
    return held_to(number(cfg, "ppm"), "ppm", {PPM_MIN, PPM_MAX}, "a correction", "ppm");
}

void set_ppm(Settings& cfg, double ppm) { cfg["ppm"] = ppm; }

bool autostart(const Settings& cfg) { return flag(cfg, "autostart"); }

void set_autostart(Settings& cfg, bool on) { cfg["autostart"] = on; }

double volume(const Settings& cfg) {
    return held_to(number(cfg, "volume"), "volume", {0.0, 1.0}, "a volume", "");
}

void set_volume(Settings& cfg, double volume) { cfg["volume"] = volume; }

bool audio_on(const Settings& cfg) { return flag(cfg, "audio"); }

void set_audio_on(Settings& cfg, bool on) { cfg["audio"] = on; }

// The range is checked before the narrowing cast: 4294967296 would otherwise wrap to 0 and select
// a service nobody chose.
std::optional<std::uint32_t> selected_service(const Settings& cfg) {
    const auto sid = optional_integer(cfg, "service");
    if (!sid || *sid < 0 || *sid > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<std::uint32_t>(*sid);
}

void set_selected_service(Settings& cfg, std::uint32_t sid) { cfg["service"] = sid; }

LevelUnit level_unit(const Settings& cfg) {
    return text(cfg, "level_unit") == "dBuV" ? LevelUnit::dbuv : LevelUnit::dbm;
}

void set_level_unit(Settings& cfg, LevelUnit unit) {
    cfg["level_unit"] = unit == LevelUnit::dbuv ? "dBuV" : "dBm";
}

MeterDisplay meter_display(const Settings& cfg) {
    // A minute is far longer than any meter holds a peak of its own.
    const double peak_time = held_to(number(cfg, "peak_time"), "peak_time", {0.0, 60.0}, "a hold time", "s");
    return {text(cfg, "meter_style"), text(cfg, "led_size"), text(cfg, "meter_orient"),
            flag(cfg, "peak_hold"), peak_time};
}

void set_meter_style(Settings& cfg, std::string_view style) { cfg["meter_style"] = style; }

void set_meter_orientation(Settings& cfg, std::string_view orientation) { cfg["meter_orient"] = orientation; }

void set_peak_hold(Settings& cfg, bool on) { cfg["peak_hold"] = on; }

// Takes any truthy value, so a stored 1 works like true, and never warns. app_main calls it to get
// the argument for diagnostics::setup(), so it runs before that set-up has been done.
bool log_detailed(const Settings& cfg) {
    const Settings* v = member(cfg, "log_detailed");
    return v && truthy(*v);
}

void set_log_detailed(Settings& cfg, bool on) { cfg["log_detailed"] = on; }

std::string gps_port(const Settings& cfg) { return text(cfg, "gps_port"); }

int gps_baud(const Settings& cfg) {
    const long long baud = integer(cfg, "gps_baud");
    // An int holds every real speed; a larger stored number is no speed at all.
    if (baud > 0 && baud <= std::numeric_limits<int>::max()) return static_cast<int>(baud);
    // Zero, negative and oversized speeds end here and give 4800; a missing key or wrong type
    // already got that default from integer().
    return static_cast<int>(integer(defaults(), "gps_baud"));
}

void set_gps(Settings& cfg, std::string_view port, int baud) {
    cfg["gps_port"] = port;
    cfg["gps_baud"] = baud;
}

std::string manual_position(const Settings& cfg) { return text(cfg, "manual_pos"); }

void set_manual_position(Settings& cfg, std::string_view text) { cfg["manual_pos"] = text; }

std::string tii_csv(const Settings& cfg) { return text(cfg, "tii_csv"); }

void set_tii_csv(Settings& cfg, std::string_view path) { cfg["tii_csv"] = path; }

std::string report_dir(const Settings& cfg) { return text(cfg, "report_dir"); }

void set_report_dir(Settings& cfg, std::string_view folder) { cfg["report_dir"] = folder; }

std::string map_tiles_dir(const Settings& cfg) { return text(cfg, "map_tiles_dir"); }

void set_map_tiles_dir(Settings& cfg, std::string_view folder) { cfg["map_tiles_dir"] = folder; }

std::string report_location(const Settings& cfg) { return text(cfg, "report_location"); }

void set_report_location(Settings& cfg, std::string_view location) { cfg["report_location"] = location; }

std::string operator_name(const Settings& cfg) { return text(cfg, "operator"); }

void set_operator_name(Settings& cfg, std::string_view name) { cfg["operator"] = name; }

// The result holds exactly the keys of the default limits, each resolved by limit(); additional
// keys stored in cfg are left out.
Settings limits(const Settings& cfg) {
    Settings result = Settings::object();
    for (const auto& [key, value] : default_of("limits").items()) result[key] = limit(cfg, key);
    return result;
}

void set_limit(Settings& cfg, std::string_view key, double value) {
    // Indexing creates a missing "limits" as null, which is then replaced by an object. A stored
    // value of another type is replaced too, since writing a member into a number or text would
    // throw.
    if (!cfg["limits"].is_object()) cfg["limits"] = Settings::object();
    cfg["limits"][std::string(key)] = value;
}

// A record counts only when both gain and k are finite numbers. Half a record is dropped whole,
// without a warning, and level_dbm() then uses the default offset.
std::optional<Calibration> calibration(const Settings& cfg, std::string_view kind) {
    const Settings* cal = member(cfg, "cal");
    const Settings* record = cal ? member(*cal, kind) : nullptr;
    if (!record) return std::nullopt;
    const Settings* gain = member(*record, "gain");
    const Settings* k = member(*record, "k");
    const auto gain_db = gain ? finite_number(*gain) : std::nullopt;
    const auto k_db = k ? finite_number(*k) : std::nullopt;
    if (!gain_db || !k_db) return std::nullopt;
    const std::string name = "cal." + std::string(kind);
    return Calibration{held_to(*gain_db, name + ".gain", CALIBRATION_DB, "a gain", "dB"),
                       held_to(*k_db, name + ".k", CALIBRATION_DB, "a level difference", "dB")};
}

void store_calibration(Settings& cfg, std::string_view kind, const Calibration& record) {
    if (!cfg["cal"].is_object()) cfg["cal"] = Settings::object();
    // The nested braces make a JSON object with two members, and it replaces the earlier record
    // for this kind whole.
    cfg["cal"][std::string(kind)] = {{"gain", record.gain}, {"k", record.k}};
}

// Subtracts the gain from the measured level and adds an offset; the flag tells whether a
// calibration record was used. With dbfs -30, gain 40 and a record of gain 20 and k -5, the result
// is -30 - (40 - 20) - 5 = -55 with true. Without a record and with an offset of -20, it is -30 -
// 40 - 20 = -90 with false. An unknown gain counts as 0 dB, and without dbfs the result is an
// empty InputLevel.
InputLevel level_dbm(const Settings& cfg, std::string_view kind, std::optional<double> dbfs,
                     std::optional<double> gain_db) {
    if (!dbfs) return {};
    const double g = gain_db.value_or(0.0);
    if (const auto cal = calibration(cfg, kind)) return {*dbfs - (g - cal->gain) + cal->k, true};
    constexpr double FALLBACK_OFFSET_DB = -20.0;
    double offset = FALLBACK_OFFSET_DB;
    // Read from cfg itself and not through default_of(), so a cfg without an entry for this kind
    // gets -20 dB, silently.
    const Settings* default_cal = member(cfg, "default_cal");
    if (const Settings* entry = default_cal ? member(*default_cal, kind) : nullptr) {
        const std::string name = "default_cal." + std::string(kind);
        if (const auto stored = finite_number(*entry))
            offset = held_to(*stored, name, CALIBRATION_DB, "an offset", "dB");
        else
            warn_once(name, "a finite number", hx::resolved(FALLBACK_OFFSET_DB, 3));
    }
    return {*dbfs - g + offset, false};
}

std::optional<double> dbm_to_dbuv(std::optional<double> dbm) {
    if (!dbm) return std::nullopt;
    // The offset holds for 50 ohms, where 0 dBm is about 0.224 V, or 107 dB above a microvolt; -85
    // dBm gives 22 dBuV.
    return *dbm + 107.0;
}

}  // namespace ombrix::config
