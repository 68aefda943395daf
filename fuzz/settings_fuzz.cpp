// The settings file as the window meets it: the input is written as settings.json (in a data folder
// of the target's own, emptied after every input) and opened. A file that cannot be used is moved
// aside whole; every setting is read, written back through its setter and read again unchanged;
// the map is saved (over the unusable file, moved aside first, when there was one) and must load
// back to the same settings.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/support/checks.h"
#include "ombrix/app/config.h"

namespace config = ombrix::config;
namespace fs = std::filesystem;
using ombrix::fuzz::require;

namespace {

constexpr const char* KINDS[] = {"rtl", "airspy", "sdrplay", "sim"};

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a config::open() that follows finds all the bytes. An input of no bytes leaves an empty
// file, not a missing one.
void write_settings(std::string_view bytes) {
    std::ofstream(config::path(), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Stream buffer iterators take each byte as it is, white space and zero bytes included, so the
// result can be compared with the raw input. A file that cannot be opened reads as an empty
// string.
std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The files of the data folder other than settings.json: the unusable files moved aside.
int kept_aside() {
    int n = 0;
    // The paths are compared as text. The entries carry the same parent path as config::path(), so
    // settings.json compares equal to it. Anything else in the folder counts, so a temporary file
    // left behind by a save would upset the expected numbers too.
    for (const auto& entry : fs::directory_iterator(config::path().parent_path()))
        if (entry.path() != config::path()) ++n;
    return n;
}

// Every setting as the program reads it.
config::Settings readings(const config::Settings& cfg) {
    // The results are dropped: the getters only have to cope with what the input holds. The
    // default's type picks the getter, while the value in cfg may be of another type or absent.
    // The two optional getters are tried on every key, whatever its type.
    for (const auto& [key, value] : config::defaults().items()) {
        // Integers are asked for first because is_number() holds for them as well: a default of 5
        // goes to integer(), one of 5.0 to number().
        if (value.is_number_integer())
            (void)config::integer(cfg, key);
        else if (value.is_number())
            (void)config::number(cfg, key);
        else if (value.is_boolean())
            (void)config::flag(cfg, key);
        else if (value.is_string())
            (void)config::text(cfg, key);
        (void)config::optional_number(cfg, key);
        (void)config::optional_integer(cfg, key);
    }
    const config::MeterDisplay display = config::meter_display(cfg);
    const auto service = config::selected_service(cfg);
    // Two such objects are compared to see whether a setting survived being written back. Null
    // stands for a choice not made, which keeps an absent gain apart from a gain of 0.
    config::Settings r = {
        {"source", config::source_name(cfg)},
        {"kind", config::source_type(cfg).kind},
        {"freq", config::frequency(cfg)},
        {"gain", config::gain(cfg) ? config::Settings(*config::gain(cfg)) : config::Settings()},
        {"ppm", config::ppm(cfg)},
        {"autostart", config::autostart(cfg)},
        {"volume", config::volume(cfg)},
        {"audio", config::audio_on(cfg)},
        {"service", service ? config::Settings(*service) : config::Settings()},
        {"unit", config::level_unit(cfg) == config::LevelUnit::dbuv},
        {"style", display.style},
        {"orientation", display.orientation},
        {"peak_hold", display.peak_hold},
        {"log_detailed", config::log_detailed(cfg)},
        {"gps_port", config::gps_port(cfg)},
        {"gps_baud", config::gps_baud(cfg)},
        {"manual_pos", config::manual_position(cfg)},
        {"tii_csv", config::tii_csv(cfg)},
        {"report_dir", config::report_dir(cfg)},
        {"report_location", config::report_location(cfg)},
        {"operator", config::operator_name(cfg)},
        {"limits", config::limits(cfg)},
    };
    for (const auto& [key, value] : r["limits"].items()) {
        const auto range = config::limit_range(key);
        // A limit without a known range fails here too, and testing the range first keeps it from
        // being dereferenced when empty.
        require(range && value.get<double>() >= range->min && value.get<double>() <= range->max,
                "every limit is held to its range");
    }
    for (const char* kind : KINDS) {
        const auto cal = config::calibration(cfg, kind);
        // Stored as an array of two numbers, gain then k, the order in which write_back() takes
        // them out again.
        r["cal"][kind] = cal ? config::Settings{cal->gain, cal->k} : config::Settings();
        // Both readings pass the same two figures, so a changed level can only come from the
        // settings. The check below also fails for NaN, and stands before the level is
        // dereferenced.
        const config::InputLevel level = config::level_dbm(cfg, kind, -40.0, 20.0);
        require(level.level && std::abs(*level.level) <= 1000.0, "the input level is held");
        r["level"][kind] = {*level.level, *config::dbm_to_dbuv(level.level), level.calibrated};
    }
    return r;
}

// Writes every setting back as read: what the window stores when the user keeps each choice.
void write_back(config::Settings& cfg, const config::Settings& r) {
    config::set_source_name(cfg, r["source"].get<std::string>());
    config::set_frequency(cfg, r["freq"].get<double>());
    // Null becomes nullopt, so that the absence of a gain is written back as well.
    config::set_gain(cfg, r["gain"].is_null() ? std::nullopt : std::optional(r["gain"].get<double>()));
    config::set_ppm(cfg, r["ppm"].get<double>());
    config::set_autostart(cfg, r["autostart"].get<bool>());
    config::set_volume(cfg, r["volume"].get<double>());
    config::set_audio_on(cfg, r["audio"].get<bool>());
    // The setter takes an id and has no form for none, so without a service cfg keeps what it
    // held, which must again read as none. Missing calibrations are skipped in the same way below.
    if (!r["service"].is_null()) config::set_selected_service(cfg, r["service"].get<std::uint32_t>());
    config::set_level_unit(cfg, r["unit"].get<bool>() ? config::LevelUnit::dbuv : config::LevelUnit::dbm);
    config::set_meter_style(cfg, r["style"].get<std::string>());
    config::set_meter_orientation(cfg, r["orientation"].get<std::string>());
    config::set_peak_hold(cfg, r["peak_hold"].get<bool>());
    config::set_log_detailed(cfg, r["log_detailed"].get<bool>());
    config::set_gps(cfg, r["gps_port"].get<std::string>(), r["gps_baud"].get<int>());
    config::set_manual_position(cfg, r["manual_pos"].get<std::string>());
    config::set_tii_csv(cfg, r["tii_csv"].get<std::string>());
    config::set_report_dir(cfg, r["report_dir"].get<std::string>());
    config::set_report_location(cfg, r["report_location"].get<std::string>());
    config::set_operator_name(cfg, r["operator"].get<std::string>());
    for (const auto& [key, value] : r["limits"].items()) config::set_limit(cfg, key, value.get<double>());
    for (const char* kind : KINDS)
        if (const config::Settings& cal = r["cal"][kind]; !cal.is_null())
            config::store_calibration(cfg, kind, {cal[0].get<double>(), cal[1].get<double>()});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory where the system offers it: every input is saved, and a save flushes to disk.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    // Static, since the exit handler uses it after this function has returned. It is constructed
    // before the handler is registered, so it is destroyed only after the handler has run.
    // mkdtemp() writes the final name over the X characters in place.
    static std::string home = (base / "ombrix-settings-fuzz-XXXXXX").string();
    if (!mkdtemp(home.data())) std::abort();
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    std::atexit([] { fs::remove_all(home); });
    // An output stream creates no folders, so write_settings() needs this one to exist.
    fs::create_directories(config::path().parent_path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    write_settings(bytes);
    const config::Opened opened = config::open();
    const bool usable = opened.notice.empty();
    if (usable) {
        require(kept_aside() == 0, "a usable file stays where it is");
        require(opened.cfg == config::load(), "open reads the file as load does");
    } else {
        require(opened.cfg == config::defaults(), "an unusable file gives the defaults");
        require(!fs::exists(config::path()) && kept_aside() == 1, "an unusable file is moved aside");
        // The first entry is the file moved aside because the check above found exactly one entry
        // and no settings.json.
        const fs::path kept = fs::directory_iterator(config::path().parent_path())->path();
        require(file_text(kept) == bytes, "the file moved aside is whole");
        require(opened.notice.find(kept.string()) != std::string::npos, "the notice says where it is kept");
    }

    config::Settings cfg = opened.cfg;
    const config::Settings before = readings(cfg);
    write_back(cfg, before);
    // The second reading comes from the changed cfg, so a value that a getter adjusts must come
    // out of its setter and getter the same. A NaN would fail here, as it never equals itself.
    require(readings(cfg) == before, "every setting written back reads unchanged");

    // A save over an unusable file moves it aside first, as open() does.
    if (!usable) write_settings(bytes);
    require(config::save(cfg), "the settings are saved");
    // With an unusable input, open() moved the first copy aside and save() the second, so 2 also
    // shows that the second did not replace the first.
    require(kept_aside() == (usable ? 0 : 2), "a save keeps the unusable file aside");
    // The whole map is compared, not just the readings, so keys that no getter knows must survive
    // the save too.
    require(config::load() == cfg, "saved settings load back unchanged");
    require(file_text(config::path()) == config::serialise(cfg), "the file is what serialise gives");

    // The counts of 0, 1 and 2 above hold only if each input starts with an empty folder.
    for (const auto& entry : fs::directory_iterator(config::path().parent_path()))
        fs::remove_all(entry.path());
    return 0;
}
