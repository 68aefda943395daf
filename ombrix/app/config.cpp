#include "ombrix/app/config.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>
#include <system_error>

#include "hxcommon/diaglog.h"
#include "hxcommon/files.h"
#include "hxcommon/numfmt.h"
#include "hxcommon/qt/osdeps.h"
#include "ombrix/app/config_ranges.h"

namespace ombrix::config {
namespace {

using rules::held_to;
using rules::warn_once;

const hx::log::Logger& log() { return hx::log::get("ombx"); }

Settings make_defaults() {
    Settings d = Settings::object();
    d["source"] = "RTL-SDR";
    d["freq"] = 225648000.0;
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
    d["operator"] = "";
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

// The program's own keys nest three levels deep; anything far deeper is not a settings file, and
// its indented dump would grow with the square of the depth.
constexpr int MAX_DEPTH = 64;
// A few hundred bytes of settings and calibration records; a larger file did not come from us.
constexpr std::size_t MAX_BYTES = 4u << 20;

// Why a settings file cannot be used, or its object.
struct FileContent {
    std::optional<Settings> object;
    std::string problem;  // empty when the file does not exist
};

// Whether arrays and objects nest deeper than `limit`, counted outside strings.
bool nested_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

FileContent read_file(const std::filesystem::path& file) {
    std::string bytes;
    if (const std::error_code error = hx::files::read_regular(file, MAX_BYTES, bytes)) {
        if (error == std::errc::no_such_file_or_directory) return {};
        if (error == hx::files::ReadError::too_large)
            return {std::nullopt, "is larger than " + std::to_string(MAX_BYTES >> 20) + " MiB"};
        if (error == std::errc::is_a_directory) return {std::nullopt, "is a folder"};
        if (error == hx::files::ReadError::not_regular) return {std::nullopt, "is not a regular file"};
        return {std::nullopt, "cannot be read (" + error.message() + ")"};
    }
    // The parser would skip a byte-order mark, but a file starting with one did not come from
    // us and is not taken for settings.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return {std::nullopt, "starts with a byte-order mark"};
    if (nested_deeper_than(bytes, MAX_DEPTH))
        return {std::nullopt, "is nested deeper than " + std::to_string(MAX_DEPTH) + " levels"};
    Settings parsed = Settings::parse(bytes, nullptr, false);
    if (parsed.is_discarded()) return {std::nullopt, "is not valid JSON"};
    if (!parsed.is_object()) return {std::nullopt, "does not hold a JSON object"};
    return {std::move(parsed), {}};
}

std::string local_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Moves the unusable file aside under a name no earlier copy has, so that a second bad file never
// replaces the first (and the calibration records it may hold).
std::optional<std::filesystem::path> keep_aside(const std::filesystem::path& file,
                                                const std::string& problem) {
    const std::string base = file.string() + ".bad-" + local_stamp();
    std::error_code ec;
    for (int n = 1; n < 1000; ++n) {
        const std::filesystem::path kept = n == 1 ? base : base + "-" + std::to_string(n);
        if (std::filesystem::exists(std::filesystem::symlink_status(kept, ec))) continue;
        // link() fails when the name exists, so a copy made meanwhile is never replaced.
        if (::link(file.c_str(), kept.c_str()) == 0) {
            if (::unlink(file.c_str()) != 0) break;
        } else if (errno == EEXIST) {
            continue;
        } else {
            // Folders and file systems without hard links: the check above must do.
            std::filesystem::rename(file, kept, ec);
            if (ec) break;
        }
        log().warning("Settings file %s %s; kept as %s", file.c_str(), problem.c_str(), kept.c_str());
        return kept;
    }
    log().warning("Settings file %s %s and cannot be moved aside", file.c_str(), problem.c_str());
    return std::nullopt;
}

// The member, or nullptr when absent (or when cfg is not an object).
const Settings* member(const Settings& cfg, std::string_view key) {
    if (!cfg.is_object()) return nullptr;
    auto it = cfg.find(key);
    return it == cfg.end() ? nullptr : &*it;
}

const Settings& default_of(std::string_view key) {
    static const Settings null_value;
    const Settings* d = member(defaults(), key);
    return d ? *d : null_value;
}

std::optional<double> finite_number(const Settings& v) {
    if (!v.is_number()) return std::nullopt;
    const double x = v.get<double>();
    return std::isfinite(x) ? std::optional(x) : std::nullopt;
}

std::optional<long long> whole_number(const Settings& v) {
    if (v.is_number_integer()) return v.get<long long>();
    // A hand edit may write 4800.0; take it when it is a whole number in range.
    const auto x = finite_number(v);
    if (x && std::trunc(*x) == *x && std::abs(*x) < 9.0e18) return static_cast<long long>(*x);
    return std::nullopt;
}

}  // namespace

const Settings& defaults() {
    static const Settings d = make_defaults();
    return d;
}

std::filesystem::path path() { return hx::osdeps::app_dir() / "settings.json"; }

namespace {

Settings merged(Settings from_file) {
    Settings result = defaults();
    Settings limits;
    if (auto it = from_file.find("limits"); it != from_file.end()) {
        limits = std::move(*it);
        from_file.erase(it);
    }
    for (auto& [key, value] : from_file.items()) result[key] = std::move(value);
    if (limits.is_object()) {
        for (auto& [key, value] : limits.items()) result["limits"][key] = std::move(value);
    } else if (!limits.is_null()) {
        log().warning("Setting 'limits' is not an object; using the default limits");
    }
    return result;
}

}  // namespace

Settings load() {
    FileContent file = read_file(path());
    if (!file.object) {
        if (!file.problem.empty())
            log().warning("Settings file %s %s; using the defaults", path().c_str(), file.problem.c_str());
        return defaults();
    }
    return merged(std::move(*file.object));
}

namespace {

// Reads every number held to a range once, so that the log names each value out of range as the
// file is opened rather than when a page first uses it.
void log_values_out_of_range(const Settings& cfg) {
    (void)frequency(cfg);
    (void)ppm(cfg);
    (void)volume(cfg);
    (void)meter_display(cfg);
    (void)limits(cfg);
    for (const sources::SourceType& type : sources::SOURCES) {
        (void)calibration(cfg, type.kind);
        (void)level_dbm(cfg, type.kind, 0.0, std::nullopt);
    }
}

}  // namespace

Opened open() {
    const std::filesystem::path file = path();
    FileContent content = read_file(file);
    if (content.object) {
        Opened opened{merged(std::move(*content.object)), {}};
        log_values_out_of_range(opened.cfg);
        return opened;
    }
    if (content.problem.empty()) return {defaults(), {}};
    const auto kept = keep_aside(file, content.problem);
    std::string notice = "The settings file " + file.string() + " " + content.problem +
                         ", so the program started with the default settings.\n\n";
    notice += kept ? "The unreadable file is kept as " + kept->string() + "."
                   : std::string(
                         "The unreadable file could not be moved aside; it stays untouched until it is "
                         "repaired or removed.");
    return {defaults(), notice};
}

std::string serialise(const Settings& cfg) {
    // Strings from outside (paths, labels) may hold bytes that are not UTF-8; they are written
    // with replacement characters rather than failing the whole save.
    return cfg.dump(2, ' ', true, Settings::error_handler_t::replace);
}

bool save(const Settings& cfg, std::string* why) {
    const std::filesystem::path file = path();
    auto fail = [&](const std::string& reason) {
        log().warning("Settings not saved: %s", reason.c_str());
        if (why) *why = reason;
        return false;
    };
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail("cannot create the folder " + file.parent_path().string() + ": " + ec.message());

    const FileContent old = read_file(file);
    if (!old.object && !old.problem.empty() && !keep_aside(file, old.problem))
        return fail("the unusable file " + file.string() + " cannot be moved aside");

    if (const std::error_code error = hx::files::write_whole(file, serialise(cfg)))
        return fail("cannot write " + file.string() + ": " + error.message());
    return true;
}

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

double frequency(const Settings& cfg) {
    const double fallback = finite_number(default_of("freq")).value_or(0.0);
    const double x = number(cfg, "freq", fallback);
    if (x >= FREQ_MIN_HZ && x <= FREQ_MAX_HZ) return x;
    warn_once("freq", "a frequency between 170 and 245 MHz");
    return fallback;
}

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

std::string text(const Settings& cfg, std::string_view key, std::string_view fallback) {
    const Settings* v = member(cfg, key);
    if (!v) return std::string(fallback);
    if (v->is_string()) return rules::held_text(v->get_ref<const std::string&>(), key);
    warn_once(key, "a text");
    return std::string(fallback);
}

double limit(const Settings& cfg, std::string_view key) {
    const Settings* fallback = member(default_of("limits"), key);
    const double d = fallback ? finite_number(*fallback).value_or(0.0) : 0.0;
    const Settings* limits = member(cfg, "limits");
    if (!limits) return d;
    const Settings* v = member(*limits, key);
    if (!v) return d;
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

std::string report_location(const Settings& cfg) { return text(cfg, "report_location"); }

void set_report_location(Settings& cfg, std::string_view location) { cfg["report_location"] = location; }

std::string operator_name(const Settings& cfg) { return text(cfg, "operator"); }

void set_operator_name(Settings& cfg, std::string_view name) { cfg["operator"] = name; }

Settings limits(const Settings& cfg) {
    Settings result = Settings::object();
    for (const auto& [key, value] : default_of("limits").items()) result[key] = limit(cfg, key);
    return result;
}

void set_limit(Settings& cfg, std::string_view key, double value) {
    if (!cfg["limits"].is_object()) cfg["limits"] = Settings::object();
    cfg["limits"][std::string(key)] = value;
}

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
    cfg["cal"][std::string(kind)] = {{"gain", record.gain}, {"k", record.k}};
}

InputLevel level_dbm(const Settings& cfg, std::string_view kind, std::optional<double> dbfs,
                     std::optional<double> gain_db) {
    if (!dbfs) return {};
    const double g = gain_db.value_or(0.0);
    if (const auto cal = calibration(cfg, kind)) return {*dbfs - (g - cal->gain) + cal->k, true};
    constexpr double FALLBACK_OFFSET_DB = -20.0;
    double offset = FALLBACK_OFFSET_DB;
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
    return *dbm + 107.0;
}

}  // namespace ombrix::config
