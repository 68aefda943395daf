// A change of the ensemble's organisation, as the receiver meets it: two simulated ensembles that
// differ in one respect of the selected service run side by side, and the signal switches from
// the first to the second at a frame boundary. The selected service's audio must come back
// within half a second and the other service's audio must not notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ombrix/dsp/receiver.h"
#include "ombrix/sim/simulator.h"
#include "sim/layer2_transmission.h"

namespace ombrix::sim {
namespace {

namespace d = ombrix::dsp;

constexpr int FRAMES_BEFORE = 24;  // audio is flowing well before the switch
constexpr int FRAMES_AFTER = 14;
constexpr std::uint32_t SELECTED = 0x8F01, OTHER = 0x8F02;
constexpr double PCM_RATE = 48000.0;
constexpr double MAX_GAP_S = 0.5;
// A superframe (120 ms) reaches the output in one of two 96 ms frames, even without a change.
constexpr double DAB_PLUS_CADENCE_S = 0.192;

std::vector<ServiceRecord> two_services() { return {DEFAULT_SERVICES[0], DEFAULT_SERVICES[1]}; }

const d::ServiceRow& row(const d::Snapshot& s, std::uint32_t sid) {
    for (const auto& r : s.services)
        if (r.sid == sid) return r;
    throw std::out_of_range("no row");
}

std::size_t pcm_frames(std::span<const d::PcmBlock> blocks) {
    std::size_t n = 0;
    for (const auto& b : blocks) n += b.size() / 2;
    return n;
}

struct Change {
    const char* name;
    std::function<void(std::vector<ServiceRecord>&)> before;  // the first ensemble's services
    std::function<void(std::vector<ServiceRecord>&)> after;   // the second ensemble's services
    std::function<void(DabSimulator&)> after_built;           // and what is set on it afterwards
    double max_gap_s;
};

void unchanged(std::vector<ServiceRecord>&) {}
void layer2(std::vector<ServiceRecord>& r) { r[0].options.mpeg_layer2 = true; }

TEST(Reconfiguration, TheSelectedServiceComesBackWithinHalfASecondAndNoOtherIsInterrupted) {
    const Change changes[] = {
        // The interleaving belongs to the sub-channel, so a moved one plays on without a gap.
        {"moved", unchanged, unchanged, [](DabSimulator& sim) { sim.ens.services[0].start = 600; }, 0.0},
        // Each moves onto the other's place: the new organisation is taken as a whole, at once.
        {"swapped places with the other", unchanged, unchanged,
         [](DabSimulator& sim) {
             sim.ens.services[1].start = 0;
             sim.ens.services[0].start = 48;
         },
         0.0},
        {"resized (another bit rate)", unchanged, [](auto& r) { r[0].bitrate = 80; }, {}, MAX_GAP_S},
        {"another protection level",
         unchanged,
         [](auto& r) {
             r[0].options.protection = {0, 1};
         },
         {},
         MAX_GAP_S},
        {"DAB+ to MPEG Layer II", unchanged, layer2, {}, MAX_GAP_S},
        {"MPEG Layer II to DAB+", layer2, unchanged, {}, MAX_GAP_S},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        std::vector<ServiceRecord> first = two_services(), second = two_services();
        change.before(first);
        change.after(second);
        Transmission before(first), after(second);
        if (change.after_built) change.after_built(after.sim());

        // A second receiver stays with the first ensemble: what the first one misses against it
        // is the gap, free of the units in which each codec delivers its PCM.
        d::DabReceiver rx, reference;
        rx.select(SELECTED);
        reference.select(SELECTED);
        std::optional<d::Snapshot> at_switch;
        std::size_t pcm_before = 0, pcm_after = 0, pcm_reference = 0;
        double t_switch = 0.0;
        double last_audio = 0.0, longest_silence = 0.0;  // signal seconds
        for (int f = 0; f < FRAMES_BEFORE + FRAMES_AFTER; ++f) {
            // Both run on, so the second ensemble's programme and interleaving are in full flow
            // when it takes over.
            const std::vector<d::cf32> a = before.next_frame();
            const std::vector<d::cf32> b = after.next_frame();
            if (f == FRAMES_BEFORE) {
                at_switch = rx.snapshot();
                t_switch = rx.signal_seconds();  // the first frame of the new organisation begins
                last_audio = t_switch;
            }
            const std::size_t pcm = pcm_frames(rx.process(f < FRAMES_BEFORE ? a : b));
            const std::size_t pcm_ref = pcm_frames(reference.process(a));
            if (f < FRAMES_BEFORE) {
                if (f >= FRAMES_BEFORE - 4) pcm_before += pcm;
                continue;
            }
            pcm_after += pcm;
            pcm_reference += pcm_ref;
            if (pcm > 0) {
                longest_silence = std::max(longest_silence, rx.signal_seconds() - last_audio);
                last_audio = rx.signal_seconds();
            }
        }
        const d::Snapshot end = rx.snapshot();
        ASSERT_TRUE(at_switch);
        ASSERT_GT(pcm_before, 0u) << "no audio before the switch";
        ASSERT_GT(last_audio, rx.signal_seconds() - 0.3) << "no audio at the end";

        // The longest silence, counted at whole frames of 96 ms (so on the safe side), and what
        // went missing, in PCM frames, are within the bound.
        const double missing = static_cast<double>(pcm_reference) - static_cast<double>(pcm_after);
        EXPECT_LE(longest_silence, std::max(change.max_gap_s, DAB_PLUS_CADENCE_S) + 1e-9);
        EXPECT_LE(missing, change.max_gap_s * PCM_RATE);
        RecordProperty(std::string(change.name) + " longest silence s", std::to_string(longest_silence));
        RecordProperty(std::string(change.name) + " missing PCM frames", std::to_string(missing));
        const auto& selected = row(end, SELECTED);
        ASSERT_TRUE(selected.decoding);
        EXPECT_EQ(selected.decoding->audio_ok, std::optional<bool>(true));

        // The other service kept its decoding state and lost no superframe.
        const auto& other_before = *row(*at_switch, OTHER).decoding;
        const auto& other_after = *row(end, OTHER).decoding;
        EXPECT_GT(other_after.sf_ok.value_or(0), other_before.sf_ok.value_or(0));
        EXPECT_EQ(other_after.sf_total - other_before.sf_total,
                  other_after.sf_ok.value_or(0) - other_before.sf_ok.value_or(0));
        EXPECT_EQ(other_after.au_err, other_before.au_err);
    }
}

// Our transmitter sends an organisation no multiplex can have: all four sub-channels from CU 0 on.
// The receiver places the first and refuses the others, so it decodes one sub-channel and its
// organisation stays put; the FIG page's FIG 0/1 row counts the refusals.
TEST(Reconfiguration, OverlappingSubchannelsAreRefusedAndTheFirstIsDecoded) {
    DabSimulator sim;
    sim.echo_on = false;
    ASSERT_EQ(sim.ens.services.size(), 4u);
    for (auto& service : sim.ens.services) service.start = 0;
    d::DabReceiver rx;
    const auto changes = [&] {
        const d::Snapshot s = rx.snapshot();
        return std::count_if(s.events->begin(), s.events->end(),
                             [](const d::Event& e) { return e.text == "ensemble configuration changed"; });
    };
    for (int f = 0; f < 15; ++f) rx.process(sim.next_frame());
    const auto changes_settled = changes();
    const long refused_settled = rx.figs().ens().subchannels_refused;
    for (int f = 0; f < 15; ++f) rx.process(sim.next_frame());
    const d::Snapshot s = rx.snapshot(true);
    const d::Ensemble& ens = rx.figs().ens();
    ASSERT_EQ(ens.subchannels.size(), 1u);
    EXPECT_EQ(ens.subchannels.begin()->second.start, 0);
    EXPECT_GE(ens.subchannels_refused - refused_settled, 3) << "three at every repetition";
    int decoded = 0;
    for (const auto& row : s.services) decoded += row.decoding ? 1 : 0;
    EXPECT_EQ(decoded, 1);
    EXPECT_EQ(changes(), changes_settled) << "the organisation stays put";
    const auto fig01 = std::find_if(s.ensemble.figs->begin(), s.ensemble.figs->end(),
                                    [](const d::FigStatsRow& r) { return r.type == 0 && r.ext == 1; });
    ASSERT_NE(fig01, s.ensemble.figs->end());
    ASSERT_FALSE(fig01->lines.empty());
    EXPECT_EQ(fig01->lines.back(), std::to_string(ens.subchannels_refused) +
                                       " entries refused: overlapping another sub-channel or past the CIF");
}

}  // namespace
}  // namespace ombrix::sim
