/*
 * Completes a copy of a worker's snapshot from the settings and the GPS view, leaving the input
 * snapshot's own fields unchanged. The position is settled before the SFN timing, which is
 * computed from it.
 */
#include "ombrix/ui/complete_snapshot.h"

#include "ombrix/app/config.h"
#include "ombrix/dsp/measure/measure.h"
#include "ombrix/ui/deps.h"
#include "ombrix/ui/receiver_tools.h"

namespace ombrix::ui {

GpsView gps_view(const GpsDevice* device) {
    if (!device) return {};
    return {.fix = device->position(), .connected = true, .last_fix_s = device->last_fix()};
}

std::shared_ptr<dsp::Snapshot> complete_snapshot(const dsp::Snapshot& in, const nlohmann::ordered_json& cfg,
                                                 std::string_view kind, const GpsView& gps) {
    auto s = std::make_shared<dsp::Snapshot>(in);
    const auto level = config::level_dbm(cfg, kind, s->dbfs, s->gain_db);
    s->level_dbm = level.level;
    s->level_cal = level.calibrated;
    // A missing level does not count as out of range, and the limits themselves are still
    // accepted: 30 dBm is kept, 35 dBm sets the flag and is cleared below.
    s->level_out_of_range =
        level.level && (*level.level < RECEIVABLE_MIN_DBM || *level.level > RECEIVABLE_MAX_DBM);
    if (s->level_out_of_range) s->level_dbm.reset();
    // While searching the last frame's offset is not what the signal does now.
    s->rf.freq_offset_tx = s->rf.frame && s->locked() ? std::optional<double>(s->rf.frame->freq_offset)
                                                      : std::optional<double>();
    s->gps.reset();
    s->pos_src.reset();
    s->gps_silent.reset();
    // Independent of the choice below: a silent GPS is still reported when the manual position
    // stands in for it.
    if (gps.connected && !gps.fix) s->gps_silent = dsp::GpsSilence{gps.last_fix_s};
    if (const auto& fix = gps.fix) {
        s->gps = dsp::Position{fix->first, fix->second};
        s->pos_src = "GPS";
    } else if (const auto manual = parse_manual_pos(config::manual_position(cfg))) {
        s->gps = *manual;
        s->pos_src = "manual";
    }
    // Also called when neither position exists, with `gps` left empty.
    dsp::sfn_timing(s->tii, s->gps);
    return s;
}

}  // namespace ombrix::ui
