// The program's settings: one ordered JSON map read from settings.json in the per-user data
// folder over built-in defaults, and the conversion of measured input power into an input level.
//
// The map keeps its key order and tells integers from floating-point numbers, because the file
// is meant to be read and hand-edited and a saved file must read back unchanged. Values in the
// file are not trusted: every reader goes through the typed getters, which fall back to a
// default when a value has the wrong type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ombrix/sources/registry.h"

namespace ombrix::config {

using Settings = nlohmann::ordered_json;

// The built-in defaults, 23 keys in their fixed order.
const Settings& defaults();

// app_dir()/settings.json; the folder is not created.
std::filesystem::path path();

// A fresh map: the defaults with the file's members applied (limits key by key). A missing,
// unreadable or unparsable file gives the defaults. Only regular files of at most 4 MiB,
// nested at most 64 levels deep, are read.
Settings load();

// load() for the window that owns the settings for the run, logging at once every number outside
// its range (see Range). A file that exists but cannot be used is moved aside at once to
// settings.json.bad-YYYYMMDD-HHMMSS (never over an earlier copy: it may hold every calibration),
// and `notice` tells the user why and where it is kept; it is empty when the file was read or did
// not exist.
struct Opened {
    Settings cfg;
    std::string notice;
};
Opened open();

// Writes the map whole or not at all: on any failure the previous file stays as it was. A file
// that exists but cannot be loaded is first moved aside as open() does, so that a typo in a hand
// edit never costs the user every calibration. Returns false, after logging why and putting the
// reason into `why` when given, when the file could not be written.
bool save(const Settings& cfg, std::string* why = nullptr);

// The file text that save() writes for `cfg`.
std::string serialise(const Settings& cfg);

// The band the receiver tunes; a stored `freq` outside it is unusable.
inline constexpr double FREQ_MIN_HZ = 170e6;
inline constexpr double FREQ_MAX_HZ = 245e6;

// The range a stored number is held to: a value outside it reads as the nearer end, as the control
// that sets it shows it, logged once per key. The stored value stays until it is set anew.
struct Range {
    double min = 0.0;
    double max = 0.0;
};

// Typed access. Without a fallback the default of that key applies (a key outside the defaults
// then reads as the type's empty value). A value of the wrong type, or a non-finite number,
// gives the fallback and is logged once per key.
double number(const Settings& cfg, std::string_view key);
double number(const Settings& cfg, std::string_view key, double fallback);
// The stored `freq` in Hz; outside the tuned band it gives the default, logged once.
double frequency(const Settings& cfg);
// Numbers that may be null: `gain` (null = automatic gain).
std::optional<double> optional_number(const Settings& cfg, std::string_view key);
long long integer(const Settings& cfg, std::string_view key);
long long integer(const Settings& cfg, std::string_view key, long long fallback);
// Integers that may be null: `service` (null = none chosen).
std::optional<long long> optional_integer(const Settings& cfg, std::string_view key);
bool flag(const Settings& cfg, std::string_view key);
bool flag(const Settings& cfg, std::string_view key, bool fallback);
std::string text(const Settings& cfg, std::string_view key);
std::string text(const Settings& cfg, std::string_view key, std::string_view fallback);
// One member of `limits`, with its default as fallback, held to limit_range(key).
double limit(const Settings& cfg, std::string_view key);
// The range of a report limit: that of its box in the settings dialog, and for the limits without
// a box one of the same kind (a share of time 0 to 100 %, a ratio as the other ratios). None for a
// key that is no limit of ours.
std::optional<Range> limit_range(std::string_view key);

// How start-up reads `log_detailed`: false, null, zero, "" and empty containers are off.
bool truthy(const Settings& value);

// The program's keys, each read and written in one place. Readers take the rules of the typed
// getters above: a value of the wrong type reads as the key's default.

// The stored source name as the user chose it, and the source type it stands for. A name that is
// not one of ours (a hand-edited file) stands for the first type offered, the RTL-SDR source: that
// is what the source list shows for it and what the next start stores.
std::string source_name(const Settings& cfg);
void set_source_name(Settings& cfg, std::string_view name);
const sources::SourceType& source_type(const Settings& cfg);

void set_frequency(Settings& cfg, double hz);
// The receiver gain in dB; none is automatic gain.
std::optional<double> gain(const Settings& cfg);
void set_gain(Settings& cfg, std::optional<double> db);
// The crystal corrections the settings dialog offers.
inline constexpr double PPM_MIN = -200.0;
inline constexpr double PPM_MAX = 200.0;
// Crystal correction in ppm, held to PPM_MIN to PPM_MAX.
double ppm(const Settings& cfg);
void set_ppm(Settings& cfg, double ppm);
bool autostart(const Settings& cfg);
void set_autostart(Settings& cfg, bool on);
// Playback volume, held to 0 to 1.
double volume(const Settings& cfg);
void set_volume(Settings& cfg, double volume);
bool audio_on(const Settings& cfg);
void set_audio_on(Settings& cfg, bool on);

// The chosen service; none when none is chosen or the stored value is no SId.
std::optional<std::uint32_t> selected_service(const Settings& cfg);
void set_selected_service(Settings& cfg, std::uint32_t sid);

// How input levels are shown; any stored text but "dBuV" shows dBm.
enum class LevelUnit { dbm, dbuv };
LevelUnit level_unit(const Settings& cfg);
void set_level_unit(Settings& cfg, LevelUnit unit);

// How the level meters look, as the meters take it.
struct MeterDisplay {
    std::string style;        // "broadcast", "led", "solid", "gradient"
    std::string led_size;     // "fine", "normal", "coarse"
    std::string orientation;  // "vertical" or "horizontal"
    bool peak_hold = true;
    double peak_time = 0.0;  // s, held to 0 to 60; 0 lets every meter use its own hold time
};
MeterDisplay meter_display(const Settings& cfg);
void set_meter_style(Settings& cfg, std::string_view style);
void set_meter_orientation(Settings& cfg, std::string_view orientation);
void set_peak_hold(Settings& cfg, bool on);

// Whether the log records detail; read as start-up reads it (see truthy()).
bool log_detailed(const Settings& cfg);
void set_log_detailed(Settings& cfg, bool on);

// The NMEA receiver's serial port ("" is none) and its speed.
std::string gps_port(const Settings& cfg);
int gps_baud(const Settings& cfg);
void set_gps(Settings& cfg, std::string_view port, int baud);
// The receiver position as the user typed it, used when there is no GPS fix.
std::string manual_position(const Settings& cfg);
void set_manual_position(Settings& cfg, std::string_view text);

// The transmitter list loaded at start ("" is none).
std::string tii_csv(const Settings& cfg);
void set_tii_csv(Settings& cfg, std::string_view path);

// What the report page keeps between runs: the folder of the last report, the location and the
// operator's name.
std::string report_dir(const Settings& cfg);
void set_report_dir(Settings& cfg, std::string_view folder);
std::string report_location(const Settings& cfg);
void set_report_location(Settings& cfg, std::string_view location);
std::string operator_name(const Settings& cfg);
void set_operator_name(Settings& cfg, std::string_view name);

// The folder of z/x/y map tiles drawn under the Map page ("" is none).
std::string map_tiles_dir(const Settings& cfg);
void set_map_tiles_dir(Settings& cfg, std::string_view folder);

// Every report limit by key, in the defaults' order, each read as limit() reads it.
Settings limits(const Settings& cfg);
void set_limit(Settings& cfg, std::string_view key, double value);

// An absolute level calibration of one source kind: the receiver gain it was taken at (0 under
// the device's automatic gain) and the generator level minus the measured power.
struct Calibration {
    double gain = 0.0;  // dB
    double k = 0.0;     // dB
};
// The calibrations the level conversion takes: the generator levels the calibration asks for
// (-130 to 0 dBm) less any input power a receiver measures, at any gain a device offers, stay far
// inside this; a stored record or `default_cal` offset beyond it is held to it.
inline constexpr Range CALIBRATION_DB = {-200.0, 200.0};
// The record of `kind` ("rtl", "airspy", "sdrplay", "sim"). It counts only when it holds finite
// numbers `gain` and `k`, each held to CALIBRATION_DB; the level conversion, its label and the
// report all go by this.
std::optional<Calibration> calibration(const Settings& cfg, std::string_view kind);
// Stores `record` under `kind`, leaving the other kinds' records alone.
void store_calibration(Settings& cfg, std::string_view kind, const Calibration& record);

struct InputLevel {
    std::optional<double> level;  // dBm
    bool calibrated = false;      // a calibration record of this source kind was used
};

// Input level in dBm from the measured power `dbfs` and the receiver gain, through the
// calibration of `kind` when there is one, else through the kind's offset in `default_cal`
// (-20 dB when it has none or holds no number), held to CALIBRATION_DB.
InputLevel level_dbm(const Settings& cfg, std::string_view kind, std::optional<double> dbfs,
                     std::optional<double> gain_db);

// dBµV across 50 Ω: exactly dBm + 107.
std::optional<double> dbm_to_dbuv(std::optional<double> dbm);

}  // namespace ombrix::config
