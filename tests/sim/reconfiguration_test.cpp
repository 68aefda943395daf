// A change of the ensemble's organisation, as the receiver meets it: two simulated ensembles that
// differ in one respect of the selected service run side by side, and the signal switches from
// the first to the second at a frame boundary. The selected service's audio must come back
// quickly and the other service's audio must not notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "ombrix/dsp/receiver.h"
#include "ombrix/sim/simulator.h"

namespace ombrix::sim {
namespace {

namespace d = ombrix::dsp;

constexpr int FRAMES_BEFORE = 24;  // audio is flowing well before the switch
constexpr int FRAMES_AFTER = 12;
constexpr std::uint32_t SELECTED = 0x8F01, OTHER = 0x8F02;

std::vector<ServiceRecord> two_services() { return {DEFAULT_SERVICES[0], DEFAULT_SERVICES[1]}; }

void clean_channel(DabSimulator& sim) {
    sim.cn_db = 60.0;
    sim.echo_on = false;
}

const d::ServiceRow& row(const d::Snapshot& s, std::uint32_t sid) {
    for (const auto& r : s.services)
        if (r.sid == sid) return r;
    throw std::out_of_range("no row");
}

struct Change {
    const char* name;
    std::function<void(std::vector<ServiceRecord>&)> records;  // the second ensemble's services
    std::function<void(DabSimulator&)> after;                  // and what is set on it afterwards
    double max_gap_s;
};

TEST(Reconfiguration, TheSelectedServiceComesBackAndNoOtherIsInterrupted) {
    // A new decoding state needs 15 CIFs of de-interleaving, up to 4 more to the next superframe
    // start and the superframe's own 5: at most 24 CIFs, 0.576 s, which is what a switch one CIF
    // after a superframe start (as here, at CIF 96) costs. Nothing else may add to that.
    const Change changes[] = {
        // The interleaving belongs to the sub-channel, so a moved one plays on without a gap.
        {"moved", [](auto&) {}, [](DabSimulator& sim) { sim.ens.services[0].start = 600; }, 0.2},
        {"resized (another bit rate)", [](auto& r) { r[0].bitrate = 80; }, [](DabSimulator&) {}, 0.576},
        {"another protection level",
         [](auto& r) {
             r[0].options.protection = {0, 1};
         },
         [](DabSimulator&) {}, 0.576},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        DabSimulator before(two_services());
        std::vector<ServiceRecord> records = two_services();
        change.records(records);
        DabSimulator after(records);
        change.after(after);
        clean_channel(before);
        clean_channel(after);

        d::DabReceiver rx;
        rx.select(SELECTED);
        std::optional<d::Snapshot> at_switch;
        // Audio is counted from good superframes only: concealment keeps PCM coming without any.
        std::optional<long> sf_ok;
        double last_good = 0.0, longest_silence = 0.0;
        for (int f = 0; f < FRAMES_BEFORE + FRAMES_AFTER; ++f) {
            // Both run on, so the second ensemble's interleaving is full when it takes over.
            const std::vector<d::cf32> a = before.next_frame();
            const std::vector<d::cf32> b = after.next_frame();
            if (f == FRAMES_BEFORE) {
                at_switch = rx.snapshot();
                last_good = rx.signal_seconds();  // the first frame of the new organisation begins
            }
            rx.process(f < FRAMES_BEFORE ? a : b);
            if (f < FRAMES_BEFORE) continue;
            const auto rows = rx.service_rows();
            const auto it =
                std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.sid == SELECTED; });
            const std::optional<long> now =
                it != rows.end() && it->decoding ? it->decoding->sf_ok : std::optional<long>();
            if (now && *now > 0 && now != sf_ok) {
                longest_silence = std::max(longest_silence, rx.signal_seconds() - last_good);
                last_good = rx.signal_seconds();
            }
            sf_ok = now;
        }
        const d::Snapshot end = rx.snapshot();
        ASSERT_TRUE(at_switch);
        ASSERT_TRUE(row(*at_switch, SELECTED).decoding);
        ASSERT_GT(row(*at_switch, SELECTED).decoding->sf_ok.value_or(0), 0) << "no audio before the switch";
        // Audio came back, and within the bound for this kind of change.
        EXPECT_GT(last_good, rx.signal_seconds() - 0.3);
        EXPECT_LE(longest_silence, change.max_gap_s + 1e-9);
        RecordProperty(change.name, std::to_string(longest_silence));

        // The other service kept its decoding state and lost no superframe.
        const auto& other_before = *row(*at_switch, OTHER).decoding;
        const auto& other_after = *row(end, OTHER).decoding;
        EXPECT_GT(other_after.sf_ok.value_or(0), other_before.sf_ok.value_or(0));
        EXPECT_EQ(other_after.sf_total - other_before.sf_total,
                  other_after.sf_ok.value_or(0) - other_before.sf_ok.value_or(0));
        EXPECT_EQ(other_after.au_err, other_before.au_err);
    }
}

}  // namespace
}  // namespace ombrix::sim
