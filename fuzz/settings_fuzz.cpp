// The settings file: the input is written as settings.json (in a data folder of the target's own)
// and loaded; every typed getter reads the result, and the file that save() would write for it
// must load back to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/support/checks.h"
#include "ombrix/app/config.h"

namespace config = ombrix::config;

namespace {

void write_settings(std::string_view bytes) {
    std::ofstream(config::path(), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void read_everything(const config::Settings& cfg) {
    for (const auto& [key, value] : config::defaults().items()) {
        if (value.is_number_integer())
            (void)config::integer(cfg, key);
        else if (value.is_number())
            (void)config::number(cfg, key);
        else if (value.is_boolean())
            (void)config::flag(cfg, key);
        else if (value.is_string())
            (void)config::text(cfg, key);
        (void)config::optional_number(cfg, key);
    }
    (void)config::frequency(cfg);
    (void)config::source_type(cfg);
    (void)config::gain(cfg);
    (void)config::ppm(cfg);
    (void)config::volume(cfg);
    (void)config::selected_service(cfg);
    (void)config::level_unit(cfg);
    (void)config::meter_display(cfg);
    (void)config::gps_port(cfg);
    (void)config::gps_baud(cfg);
    (void)config::manual_position(cfg);
    (void)config::tii_csv(cfg);
    (void)config::report_dir(cfg);
    (void)config::limits(cfg);
    for (const char* kind : {"rtl", "airspy", "sdrplay", "sim"}) {
        (void)config::calibration(cfg, kind);
        (void)config::level_dbm(cfg, kind, -40.0, 20.0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static std::string home = "/tmp/ombrix-settings-fuzz-XXXXXX";
    if (!mkdtemp(home.data())) std::abort();
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(home); });
    std::filesystem::create_directories(config::path().parent_path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    write_settings(std::string_view(reinterpret_cast<const char*>(data), size));
    const config::Settings cfg = config::load();
    read_everything(cfg);
    write_settings(config::serialise(cfg));
    ombrix::fuzz::require(config::load() == cfg, "saved settings load back unchanged");
    return 0;
}
