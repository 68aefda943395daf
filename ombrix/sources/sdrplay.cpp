#include "ombrix/sources/sdrplay.h"

#include <cmath>
#include <stdexcept>
#include <thread>

#include "ombrix/dsp/resample.h"
#include "ombrix/sources/sdrplay_device.h"

namespace ombrix::sources {

SdrplaySource::SdrplaySource()
    : open_device_([](double f, double fs) { return sdrplay::open_device(f, fs); }) {}

SdrplaySource::~SdrplaySource() = default;

void SdrplaySource::run() {
    const std::unique_ptr<sdrplay::SdrplayDevice> dev = open_device_(freq.load(), double(dsp::FS));
    fs_raw = dev->fs();
    rs_ = std::make_unique<dsp::StreamResampler>(dev->fs());
    set_info(dev->info());
    dev->on_samples = [this](std::span<const cf32> raw) {
        const std::span<const cf32> out = rs_->process(raw);
        put(std::vector<cf32>(out.begin(), out.end()), std::vector<cf32>(raw.begin(), raw.end()));
    };
    dev->start();
    // Once started, the device is stopped exactly once on every way out, so that it never delivers
    // into a source that has ended.
    struct Stop {
        sdrplay::SdrplayDevice& dev;
        ~Stop() {
            try {
                dev.stop();
            } catch (...) {
                // The loop's own failure, if any, is the one reported.
            }
        }
    } stop_guard{*dev};
    if (on_open) on_open();
    while (running) {
        const Pending p = take_pending();
        if (p.freq) {
            if (!std::isfinite(*p.freq)) throw std::runtime_error("invalid frequency");
            freq = *p.freq;
            dev->set_freq(freq * (1.0 + ppm * 1e-6));
            ++seq;
        }
        if (p.ppm) {
            ppm = *p.ppm;
            dev->set_freq(freq * (1.0 + ppm * 1e-6));
            ++seq;
        }
        if (p.gain) {
            gain = *p.gain;
            dev->set_gain(gain);
        }
        gain_db = dev->gain_db();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace ombrix::sources
