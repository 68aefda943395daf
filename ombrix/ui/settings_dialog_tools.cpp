// The settings dialog's tools: the crystal correction from the received carrier, the level
// calibration, the driver check, the log folder and the support package.
#include <QDoubleSpinBox>
#include <QStandardPaths>
#include <filesystem>

#include "hxcommon/diaglog.h"
#include "hxcommon/qt/diagnostics.h"
#include "hxcommon/qt/qtext.h"
#include "ombrix/ui/driver_check.h"
#include "ombrix/ui/receiver_tools.h"
#include "ombrix/ui/settings_dialog.h"

namespace ombrix::ui {

using hx::qtext::qs;

void SettingsDialog::set_ppm_from_offset() {
    const std::optional<double> ppm = host_.ppm_from_offset();
    if (!ppm) {
        deps_.prompts->info("PPM", "No ensemble received.");
        return;
    }
    ppm_->setValue(*ppm);  // clamps to ±200; signals only when the value changes
}

void SettingsDialog::calibrate() {
    const QString need = "Start the receiver with a generator signal connected first.";
    if (!host_.input_measurement()) {
        deps_.prompts->info("Calibration", need);
        return;
    }
    const auto level = deps_.prompts->get_double(
        "Absolute calibration", "Actual generator level at the receiver input (dBm):", -60.0, -130.0, 0.0, 1);
    if (!level) return;
    // Snapshots kept coming while the dialog was open; the receiver may even have stopped.
    const std::optional<InputMeasurement> measured = host_.input_measurement();
    if (!measured) {
        deps_.prompts->info("Calibration", need);
        return;
    }
    if (!measured->gain_db)
        hx::log::get("ombx").warning(
            "Calibrated under the device's automatic gain; the record holds gain 0.0 dB");
    config::store_calibration(host_.settings(), measured->kind,
                              calibration_record(*level, measured->dbfs, measured->gain_db));
    const bool saved = host_.save_settings();
    refresh_calibration();
    if (!saved)
        deps_.prompts->warning(
            "Calibration",
            "The calibration is in use but could not be saved: the settings file could not be "
            "written (the log says why).");
}

bool SettingsDialog::check_driver(bool interactive) {
    return driver_check(*deps_.usb, *deps_.prompts, interactive,
                        [this] { emit startWanted(DRIVER_RESTART_MS); });
}

void SettingsDialog::open_log_folder() {
    const std::filesystem::path dir = hx::diagnostics::log_dir();
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return;
    const QString path = QString::fromStdString(dir.string());
    // Without a file manager the user still needs to know where to look.
    if (!deps_.open_folder(path))
        deps_.prompts->info("Log folder", "No file manager could be started. The log files are in:\n" + path);
}

void SettingsDialog::save_support_package() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const hx::diagnostics::InfoMap extra = {{"source", host_.source_info()},
                                            {"freq", config::frequency(host_.settings())}};
    try {
        // The settings as they are now: the file holds them only as last saved.
        const auto path = hx::diagnostics::support_package(desktop.toStdString(), extra,
                                                           config::serialise(host_.settings()));
        deps_.prompts->info("Support package", "Saved:\n" + QString::fromStdString(path.string()));
    } catch (const std::exception& e) {
        deps_.prompts->warning("Support package", qs(e.what()));
    }
}

}  // namespace ombrix::ui
