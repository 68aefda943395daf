// A change of the ensemble's organisation, as the receiver meets it: two simulated ensembles that
// differ in one respect of the selected service run side by side, and the signal switches from
// the first to the second at a frame boundary. The selected service's audio must come back
// within half a second and the other service's audio must not notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ombrix/dsp/receiver/receiver.h"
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

// Errors a service may meet at a change that touches it: the superframes the change interrupts.
constexpr long MAX_SUPERFRAMES_LOST = 4;

struct Change {
    const char* name;
    std::function<void(std::vector<ServiceRecord>&)> before;  // the first ensemble's services
    std::function<void(std::vector<ServiceRecord>&)> after;   // the second ensemble's services
    std::function<void(DabSimulator&)> after_built;           // and what is set on it afterwards
    double max_gap_s;
    bool other_touched = false;  // the change makes the other service's decoding anew, too
    // Unannounced, the new sub-channels wait for the old ones to age out of the organisation.
    bool announced_only = false;
};

void unchanged(std::vector<ServiceRecord>&) {}
void layer2(std::vector<ServiceRecord>& r) { r[0].options.mpeg_layer2 = true; }

const Change CHANGES[] = {
    // The interleaving belongs to the sub-channel, so a moved one plays on without a gap.
    {"moved", unchanged, unchanged, [](DabSimulator& sim) { sim.ens.services[0].start = 600; }, 0.0},
    // Each moves onto the other's place: the new organisation is taken as a whole, at once.
    {"swapped places with the other", unchanged, unchanged,
     [](DabSimulator& sim) {
         sim.ens.services[1].start = 0;
         sim.ens.services[0].start = 48;
     },
     0.0},
    // The other moves out of the way, and the selected one onto its place.
    {"a chain of moves", unchanged, unchanged,
     [](DabSimulator& sim) {
         sim.ens.services[1].start = 300;
         sim.ens.services[0].start = 72;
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
    // Other sub-channels, laid out the other way round.
    {"the whole organisation replaced",
     unchanged,
     [](auto& r) {
         std::swap(r[0], r[1]);
         r[0].subch_id = 9;
         r[1].subch_id = 8;
     },
     {},
     MAX_GAP_S,
     true,
     true},
};

struct Reconfiguration {
    const Change* change;
    bool announced;  // ahead, by FIG 0/0 and the next organisation
};

std::vector<Reconfiguration> reconfigurations() {
    std::vector<Reconfiguration> out;
    for (const Change& change : CHANGES)
        for (const bool announced : {false, true})
            if (announced || !change.announced_only) out.push_back({&change, announced});
    return out;
}

std::map<int, int> subchannel_starts(const d::Snapshot& s) {
    std::map<int, int> out;
    for (const auto& sc : s.ensemble.subchannels) out[sc.id] = sc.start;
    return out;
}

std::map<int, int> subchannel_starts(const DabSimulator& sim) {
    std::map<int, int> out;
    for (const auto& s : sim.ens.services) out[s.subch_id] = s.start;
    return out;
}

long superframes_lost(const d::DecodingFigures& before, const d::DecodingFigures& after) {
    return (after.sf_total - before.sf_total) - (after.sf_ok.value_or(0) - before.sf_ok.value_or(0));
}

class Reconfigurations : public ::testing::TestWithParam<Reconfiguration> {};

TEST_P(Reconfigurations, TheSelectedServiceComesBackWithinHalfASecondAndNoOtherIsInterrupted) {
    const Change& change = *GetParam().change;
    // Announced some two seconds ahead: meanwhile the organisation in force holds.
    constexpr int ANNOUNCED_FROM = 4;
    std::vector<ServiceRecord> first = two_services(), second = two_services();
    change.before(first);
    change.after(second);
    Transmission before(first), after(second);
    if (change.after_built) change.after_built(after.sim());
    const SimChange next{after.sim().ens.services, after.sim().mod_a.cif_count() + 4 * FRAMES_BEFORE};

    // A second receiver has been on the second ensemble all along: what the first one misses
    // against it is the gap, free of the units in which each codec delivers its PCM.
    d::DabReceiver rx, reference;
    rx.select(SELECTED);
    reference.select(SELECTED);
    std::optional<d::Snapshot> at_switch;
    std::size_t pcm_before = 0, pcm_after = 0, pcm_reference = 0;
    double t_switch = 0.0;
    double last_audio = 0.0, longest_silence = 0.0;  // signal seconds
    for (int f = 0; f < FRAMES_BEFORE + FRAMES_AFTER; ++f) {
        if (GetParam().announced && f == ANNOUNCED_FROM) before.sim().ens.next = next;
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
        const std::size_t pcm_ref = pcm_frames(reference.process(b));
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
    // No address of the next organisation shows before its CIF.
    EXPECT_EQ(subchannel_starts(*at_switch), subchannel_starts(before.sim()));
    EXPECT_EQ(subchannel_starts(end), subchannel_starts(after.sim()));

    // The longest silence, counted at whole frames of 96 ms (so on the safe side), and what
    // went missing, in PCM frames, are within the bound.
    const double missing = static_cast<double>(pcm_reference) - static_cast<double>(pcm_after);
    EXPECT_LE(longest_silence, std::max(change.max_gap_s, DAB_PLUS_CADENCE_S) + 1e-9);
    EXPECT_LE(missing, change.max_gap_s * PCM_RATE);
    const auto& selected = row(end, SELECTED);
    ASSERT_TRUE(selected.decoding);
    EXPECT_EQ(selected.decoding->audio_ok, std::optional<bool>(true));

    // The other service kept its decoding state and lost no superframe, unless the change made
    // its decoding anew too: then the new state lost at most those the change interrupted.
    const auto& other_before = *row(*at_switch, OTHER).decoding;
    const auto& other_after = *row(end, OTHER).decoding;
    if (change.other_touched) {
        EXPECT_GT(other_after.sf_ok.value_or(0), 0);
        EXPECT_LE(other_after.sf_total - other_after.sf_ok.value_or(0), MAX_SUPERFRAMES_LOST);
        return;
    }
    EXPECT_GT(other_after.sf_ok.value_or(0), other_before.sf_ok.value_or(0));
    EXPECT_EQ(superframes_lost(other_before, other_after), 0);
    EXPECT_EQ(other_after.au_err, other_before.au_err);
}

INSTANTIATE_TEST_SUITE_P(Changes, Reconfigurations, ::testing::ValuesIn(reconfigurations()),
                         [](const auto& info) {
                             std::string name =
                                 std::string(info.param.announced ? "Announced_" : "Unannounced_") +
                                 info.param.change->name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

std::ptrdiff_t configuration_changes(const d::Snapshot& s) {
    return std::count_if(s.events->begin(), s.events->end(),
                         [](const d::Event& e) { return e.text == "ensemble configuration changed"; });
}

// Two changes in succession, each announced or not: the selected service moves away, then both
// move, the other onto the place the selected one first had.
class ChangesInSuccession : public ::testing::TestWithParam<bool> {};

TEST_P(ChangesInSuccession, EachIsTakenAtItsFrameAndNoSuperframeIsLost) {
    constexpr int STAGE_FRAMES = 12;
    std::vector<std::unique_ptr<Transmission>> stages;
    for (int i = 0; i < 3; ++i) stages.push_back(std::make_unique<Transmission>(two_services()));
    stages[1]->sim().ens.services[0].start = 600;
    stages[2]->sim().ens.services[1].start = 0;
    stages[2]->sim().ens.services[0].start = 48;
    d::DabReceiver rx;
    rx.select(SELECTED);
    std::vector<d::Snapshot> at_stage;
    for (int f = 0; f < 3 * STAGE_FRAMES + FRAMES_AFTER; ++f) {
        const std::size_t stage = std::min<std::size_t>(static_cast<std::size_t>(f / STAGE_FRAMES), 2);
        const int next_switch = static_cast<int>(stage + 1) * STAGE_FRAMES;
        if (GetParam() && stage < 2 && f == next_switch - STAGE_FRAMES / 2)
            stages[stage]->sim().ens.next = SimChange{stages[stage + 1]->sim().ens.services, 4 * next_switch};
        if (f % STAGE_FRAMES == 0 && f > 0 && f <= 3 * STAGE_FRAMES) at_stage.push_back(rx.snapshot());
        std::vector<d::cf32> signal;
        for (std::size_t i = 0; i < stages.size(); ++i) {
            std::vector<d::cf32> x = stages[i]->next_frame();
            if (i == stage) signal = std::move(x);
        }
        rx.process(signal);
    }
    ASSERT_EQ(at_stage.size(), 3u);
    // Each organisation in force until its last frame, and audio throughout.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(subchannel_starts(at_stage[i]), subchannel_starts(stages[i]->sim()));
    }
    const d::Snapshot end = rx.snapshot();
    for (const std::uint32_t sid : {SELECTED, OTHER}) {
        SCOPED_TRACE(sid);
        const auto& settled = *row(at_stage[0], sid).decoding;
        const auto& last = *row(end, sid).decoding;
        EXPECT_GT(last.sf_ok.value_or(0), settled.sf_ok.value_or(0));
        EXPECT_EQ(superframes_lost(settled, last), 0);
    }
    EXPECT_EQ(row(end, SELECTED).decoding->audio_ok, std::optional<bool>(true));
}

INSTANTIATE_TEST_SUITE_P(Told, ChangesInSuccession, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Announced" : "Unannounced"; });

// A change announced and called off before its CIF: the organisation in force stays, and
// neither service notices.
TEST(Reconfiguration, AChangeCalledOffBeforeItsCifChangesNothing) {
    Transmission tx(two_services());
    std::vector<SimService> swapped = tx.sim().ens.services;
    swapped[1].start = 0;
    swapped[0].start = 48;
    const std::map<int, int> in_force = subchannel_starts(tx.sim());
    d::DabReceiver rx;
    rx.select(SELECTED);
    std::optional<d::Snapshot> settled;
    for (int f = 0; f < FRAMES_BEFORE + FRAMES_AFTER; ++f) {
        if (f == 4) tx.sim().ens.next = SimChange{swapped, 4 * FRAMES_BEFORE};
        if (f == FRAMES_BEFORE - 4) tx.sim().ens.next.reset();
        if (f == 8) settled = rx.snapshot();
        rx.process(tx.next_frame());
        if (f >= 8) {
            ASSERT_EQ(subchannel_starts(rx.snapshot()), in_force) << "frame " << f;
        }
    }
    const d::Snapshot end = rx.snapshot();
    EXPECT_EQ(configuration_changes(end), configuration_changes(*settled));
    for (const std::uint32_t sid : {SELECTED, OTHER}) {
        SCOPED_TRACE(sid);
        EXPECT_EQ(superframes_lost(*row(*settled, sid).decoding, *row(end, sid).decoding), 0);
    }
    EXPECT_EQ(row(end, SELECTED).decoding->audio_ok, std::optional<bool>(true));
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
    const auto changes = [&] { return configuration_changes(rx.snapshot()); };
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
