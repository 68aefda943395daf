// What the window adds to a worker's snapshot before anything shows it. The worker knows only
// the samples; the input level in dBm needs the settings' calibration of the source kind, and the
// transmitters' SFN timing needs the receiver's position.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "ombrix/dsp/receiver/snapshot.h"

namespace ombrix::ui {

class GpsDevice;

// What the GPS tells of the receiver's place: its fix, or, for a GPS without a current fix, when
// its last one came.
struct GpsView {
    std::optional<std::pair<double, double>> fix;  // (lat, lon) of a fix younger than its age limit
    bool connected = false;                        // a GPS port is set
    std::optional<double> last_fix_s;              // wall clock, POSIX seconds; none before the first
};

// The view of `device`, none connected for null.
GpsView gps_view(const GpsDevice* device);

// What the input of a receiver meets: far below the lowest level its noise floor lets it
// measure, and far above the level that overdrives its front end. A level beyond comes from a
// calibration that is wrong, not from the antenna.
inline constexpr double RECEIVABLE_MIN_DBM = -150.0;
inline constexpr double RECEIVABLE_MAX_DBM = 30.0;

// A copy of `in` (the large arrays inside are shared, so the copy is cheap) with the input level
// through the calibration of `kind` (none, and `level_out_of_range`, when that gives a level
// beyond the receivable), the transmitter's frequency offset, the position (a GPS fix before the
// stored manual position), whether a connected GPS has no fix, and the SFN timing from the
// position.
std::shared_ptr<dsp::Snapshot> complete_snapshot(const dsp::Snapshot& in, const nlohmann::ordered_json& cfg,
                                                 std::string_view kind, const GpsView& gps);

}  // namespace ombrix::ui
