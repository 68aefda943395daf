// What the header bar shows for one completed snapshot: the ensemble and level texts and the
// eight lamps, worked out without widgets so that every rule can be checked in a table. The GPS
// line of the settings dialog is formed here too.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ombrix/app/config.h"
#include "ombrix/dsp/receiver/snapshot.h"

namespace ombrix::ui {

class GpsDevice;

struct HeaderFaces {
    QString ens;        // ensemble label, "searching…" while searching without one, else "—"
    QString ens_sub;    // "EId 10AB  ·  DE  ·  ▶ Service"
    QString level;      // "-62.4 dBm", "44.6 dBµV" or "—"
    QString level_sub;  // "CNR 21.3 dB · MER 18.2 dB" or " ", then "  (uncalibrated)"; "Last values: …" when
                        // stopped; "Calibration out of range  ·  CNR …" without a level
    // The level is that of an ensemble being received; in a tunnel it is the receiver's own noise,
    // which must not read as a good level.
    bool level_live = false;
    bool sync = false;
    bool fic = false;
    bool audio = false;
    bool dabp = false;
    QString dabp_text = "DAB+";  // "DAB" while the chosen service is a classic DAB one
    bool tii = false;
    bool gps = false;
    bool err = false;
    bool clip = false;
};

// `service` is the saved service (the header follows the user's choice, not the receiver's
// current selection). `receiving`: whether a receiver runs. Without one the texts are the last
// values received and say so, and the lamps of reception (SYNC, FIC, AUDIO, TII, ERRORS, CLIP)
// are dark: nothing is being received. So are they while a snapshot says that no samples came,
// and the level details say that instead of the figures.
HeaderFaces header_faces(const dsp::Snapshot& s, std::optional<std::uint32_t> service,
                         config::LevelUnit level_unit, bool receiving = true);

// What the level details of a stopped receiver begin with.
inline constexpr char LAST_VALUES[] = "Last values";
// What the level details and the status line say while a running receiver gets no samples.
inline constexpr char NO_SAMPLES[] = "No samples from the receiver";
// The status line while a reconnection waits for the RTL-SDR dongle to come back onto the bus.
inline constexpr char WAITING_FOR_DONGLE[] = "Waiting for the RTL-SDR dongle…";
// The status line while rtl_tcp keeps failing past the silent restarts and is tried again.
inline constexpr char SERVER_AWAY[] = "Receiver connection lost — trying again every 2 s…";
// What they begin with while the calibration gives a level no receiver meets.
inline constexpr char OUT_OF_RANGE[] = "Calibration out of range";

// The GPS status line: the reader's error when it has one, else the fix of `pos` (one
// consistent read of both coordinates), else "no fix"; then the sentences dropped, when any were.
QString gps_line(const std::optional<std::string>& error, const std::optional<std::pair<double, double>>& pos,
                 std::optional<int> sats, std::uint64_t dropped = 0);
// The same of a running reader.
QString gps_line(const GpsDevice& gps);

}  // namespace ombrix::ui
