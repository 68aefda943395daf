// The built-in ensemble simulator as a signal source.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "ombrix/sources/base.h"

namespace ombrix::sim {
class DabSimulator;
}

namespace ombrix::sources {

// Plays the built-in ensemble simulator in real time: one 96 ms frame every 96 ms on an absolute
// schedule, queued as two halves. Tuned more than 800 kHz away it delivers weak noise while the
// simulator runs on, so that tuning back continues in time.
class SimSource : public BaseSource {
public:
    static constexpr std::string_view NAME = "Simulator";
    static constexpr std::string_view KIND = "sim";
    static constexpr double SIM_WINDOW_HZ = 800'000.0;
    static constexpr double MAX_LAG_S = 1.0;

    using Clock = std::chrono::steady_clock;

    // Builds the simulator here, on the creating thread, so that its failure reaches the creator.
    SimSource();
    ~SimSource() override;

    std::string_view name() const override { return NAME; }
    std::string_view kind() const override { return KIND; }
    std::vector<double> gains() const override { return {0.0}; }

private:
    friend class test::SourcePeer;

    void run() override;

    std::unique_ptr<sim::DabSimulator> sim_;
    // Pacing, replaceable so that tests run the schedule without real time.
    std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
    std::function<void(Clock::time_point)> sleep_until_ = [](Clock::time_point t) {
        std::this_thread::sleep_until(t);
    };
};

}  // namespace ombrix::sources
