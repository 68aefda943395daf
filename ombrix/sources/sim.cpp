/*
 * Plays simulator frames against a clock: each pass takes a pending retune, makes one frame,
 * overwrites it with noise when tuned away, queues it as two blocks and sleeps until the next due
 * time. Due times are summed from the previous due time, not from the wake-up, so late wake-ups do
 * not add up.
 */
#include "ombrix/sources/sim.h"

#include <cmath>
#include <random>
#include <stdexcept>

#include "ombrix/sim/simulator.h"

namespace ombrix::sources {

SimSource::SimSource() : sim_(std::make_unique<sim::DabSimulator>()) {
    gain_db = 0.0;
    set_info("DAB+ test ensemble (4 services, SFN with 2 transmitters)");
}

SimSource::~SimSource() = default;

void SimSource::run() {
    if (on_open) on_open();
    // One generator per thread: sources of successive receiver starts may overlap briefly.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::normal_distribution<double> normal;
    const auto frame_period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(dsp::FRAME) / dsp::FS));
    const auto max_lag =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(MAX_LAG_S));
    Clock::time_point t_next = now_();
    while (running) {
        const Pending p = take_pending();
        if (p.freq) {
            // The frequency names the channel downstream; a value that is no number must not get there.
            if (!std::isfinite(*p.freq)) throw std::runtime_error("invalid frequency");
            freq = *p.freq;
            ++seq;
        }
        std::vector<cf32> frame = sim_->next_frame();
        // Each part gets a standard deviation of 0.001, so the noise has a mean power of 2e-6,
        // about -57 dB relative to 1.
        if (std::abs(freq.load() - sim_->freq) > SIM_WINDOW_HZ) {
            for (cf32& x : frame) x = cf32(float(normal(rng)), float(normal(rng))) * 0.001f;
        }
        clip = 0.0;
        const auto half = frame.begin() + std::ptrdiff_t(frame.size() / 2);
        // Copied before the erase, which moves the second half to the front and invalidates
        // `half`.
        put(std::vector<cf32>(frame.begin(), half));
        frame.erase(frame.begin(), half);
        put(std::move(frame));

        t_next += frame_period;
        const Clock::time_point t = now_();
        if (t_next > t) {
            sleep_until_(t_next);
        } else if (t - t_next > max_lag) {
            // Too late to catch up: the backlog is dropped. A smaller lag keeps its due time, so
            // the next frames follow without sleeping.
            t_next = t;
        }
    }
}

}  // namespace ombrix::sources
