// The arithmetic behind the settings dialog's tools, kept apart from widgets so that each rule
// can be checked in a table: the typed receiver position, the absolute level calibration, the
// crystal correction from a measured offset and the sizes of the window and the dialog.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <string_view>

#include "ombrix/app/config.h"
#include "ombrix/dsp/measure/measure.h"

namespace ombrix::ui {

// The receiver position typed as "lat, lon" (a third piece is ignored). With ";" between the two
// numbers a "," inside each is a decimal comma: "48,5; 9,0" is 48.5 N 9.0 E. Bounds included.
std::optional<dsp::Position> parse_manual_pos(std::string_view text);

// The calibration a generator of `generator_dbm` gives where the receiver measures `dbfs` at
// `gain_db` (none under the device's automatic gain, recorded as 0 dB).
config::Calibration calibration_record(double generator_dbm, double dbfs, std::optional<double> gain_db);

// "✔ RTL-SDR calibrated at gain 40.2 dB" or "✘ RTL-SDR not calibrated (level is an estimate)"
// for the configured source type.
QString cal_label(const config::Settings& cfg);

// The crystal correction that puts a measured offset of `offset_hz` at `freq_hz` to zero, for a
// receiver that ran with `ppm`, rounded to the box's 0.1 (ties of the decimal value to even).
// None when the frequency is unusable.
std::optional<double> corrected_ppm(double ppm, double freq_hz, double offset_hz);

// The settings dialog's size for its content and the screen's available area: at least 900
// wide, at most the screen less 40 × 60.
QSize dialog_size(int content_min_w, int content_pref_h, const QRect& available);

// The main window's first size: 1500 × 920 where the screen's available area holds it with its
// frame, else what that area holds. The frame is unknown until the window is first shown, so an
// allowance for common title bars and borders stands in for it.
QSize window_size(const QRect& available);

}  // namespace ombrix::ui
