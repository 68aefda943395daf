// The program's settings: one ordered JSON map read from settings.json in the per-user data
// folder over built-in defaults, and the conversion of measured input power into an input level.
//
// The map keeps its key order and tells integers from floating-point numbers, because the file
// is meant to be read and hand-edited and a saved file must read back unchanged. Values in the
// file are not trusted: every reader goes through the typed getters, which fall back to a
// default when a value has the wrong type.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::config {

using Settings = nlohmann::ordered_json;

// The built-in defaults, 23 keys in their fixed order.
const Settings& defaults();

// app_dir()/settings.json; the folder is not created.
std::filesystem::path path();

// A fresh map: the defaults with the file's members applied (limits key by key). A missing,
// unreadable or unparsable file gives the defaults. Only regular files of at most a few MB,
// nested at most 64 levels deep, are read.
Settings load();

// load() for the window that owns the settings for the run. A file that exists but cannot be
// used is moved aside at once to settings.json.bad-YYYYMMDD-HHMMSS (never over an earlier copy:
// it may hold every calibration), and `notice` tells the user why and where it is kept; it is
// empty when the file was read or did not exist.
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
// One member of `limits`, with its default as fallback.
double limit(const Settings& cfg, std::string_view key);

// How start-up reads `log_detailed`: false, null, zero, "" and empty containers are off.
bool truthy(const Settings& value);

struct InputLevel {
    std::optional<double> level;  // dBm
    bool calibrated = false;      // a calibration record of this source kind was used
};

// Input level in dBm from the measured power `dbfs` and the receiver gain, through the
// calibration record of `kind` ("rtl", "airspy", "sdrplay", "sim") when there is one, else
// through the kind's offset in `default_cal` (-20 dB when it has none). A record counts only
// when it holds finite numbers `gain` and `k`.
InputLevel level_dbm(const Settings& cfg, std::string_view kind, std::optional<double> dbfs,
                     std::optional<double> gain_db);

// dBµV across 50 Ω: exactly dBm + 107.
std::optional<double> dbm_to_dbuv(std::optional<double> dbm);

}  // namespace ombrix::config
