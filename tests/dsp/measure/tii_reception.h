// The two transmitters of measure_signal.h through a channel into the demodulator and the
// measurement, with the TII list read every second of the signal: what the list says of each.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "dsp/measure_signal.h"
#include "ombrix/dsp/measure/measure.h"
#include "support/impairment.h"

namespace ombrix::test {

struct TiiReception {
    std::vector<FadingPath> paths{};
    double ppm = 0.0;
    std::optional<double> cn_db = 20.0;
    double second_db = -3.0;  // the second transmitter against the first
    double second_us = 18.21;
    // Samples lost in the middle of every pass of the signal's 12 frames, none for 0.
    long slip = 0;
    std::uint64_t seed = 1;
    double seconds = 14.0;
    double from_s = 4.0;  // the first list read: a full TII history
};

struct TiiRead {
    std::optional<double> one, two;  // each transmitter's delay, where listed with one
    std::optional<double> two_level_db;
    int others = 0;  // codes neither transmitter sends
};

inline std::vector<TiiRead> receive_tii(const TiiReception& r) {
    const auto& sig = two_transmitters();
    std::vector<cf32> sfn = sig.a;
    add_path(sfn, sig.b, r.second_us / dsp::US_PER_SAMPLE, r.second_db, 0.7);
    Impairment channel({.cn_db = r.cn_db,
                        .freq_offset_hz = -r.ppm * 225.0,
                        .sample_rate_offset_ppm = r.ppm,
                        .fading = r.paths,
                        .seed = r.seed});
    double now = 0.0, next_read = r.from_s;
    dsp::RfMeasure m([&] { return now; });
    dsp::OfdmDemod demod;
    std::vector<TiiRead> reads;
    while (now < r.seconds) {
        std::vector<cf32> y = channel.process(sfn);
        if (r.slip != 0) y = slipped(y, r.slip, {y.size() / 2});
        for (std::size_t at = 0; at < y.size(); at += dsp::FRAME)
            for (const dsp::FrameResult& f :
                 demod.feed(std::span(y).subspan(at, std::min<std::size_t>(dsp::FRAME, y.size() - at)))) {
                m.update(f);
                now += static_cast<double>(dsp::FRAME) / dsp::FS;
                if (now < next_read) continue;
                next_read += 1.0;
                TiiRead read;
                for (const dsp::TiiEntry& e : m.tii_list()) {
                    if (e.main == TX_A.main_id && e.sub == TX_A.sub_id)
                        read.one = e.delay_us;
                    else if (e.main == TX_B.main_id && e.sub == TX_B.sub_id) {
                        read.two = e.delay_us;
                        read.two_level_db = e.level_db;
                    } else
                        ++read.others;
                }
                reads.push_back(read);
            }
    }
    return reads;
}

// Whether a read lists both transmitters with their relative delay within 0.5 us.
inline bool both_right(const TiiRead& read, double second_us = 18.21) {
    return read.one && read.two && std::abs(*read.two - *read.one - second_us) < 0.5;
}

}  // namespace ombrix::test
