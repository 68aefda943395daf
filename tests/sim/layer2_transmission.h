// Simulated ensembles with MPEG Layer II services, whose frames come from an independent
// encoder, since the simulator has none of its own.
#pragma once

#include <twolame.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ombrix/sim/simulator.h"

namespace ombrix::sim {

// An MPEG Layer II service's logical frames from an independent encoder (twolame, with its DAB
// extensions), one 24 ms frame of 3 x bitrate bytes per CIF, coding a steady stereo tone of
// 330 Hz left and 495 Hz right at -12.2 dBFS; with the frame CRC when `crc` is set. At 24 kHz
// (MPEG-2) each Layer II frame spans two logical frames.
class Mp2Stream {
public:
    explicit Mp2Stream(int bitrate, bool crc = false, int sample_rate = 48000)
        : frame_bytes_(3 * static_cast<std::size_t>(bitrate)), sample_rate_(sample_rate) {
        opts_ = twolame_init();
        twolame_set_in_samplerate(opts_, sample_rate);
        twolame_set_out_samplerate(opts_, sample_rate);
        twolame_set_num_channels(opts_, 2);
        twolame_set_mode(opts_, TWOLAME_STEREO);
        twolame_set_version(opts_, sample_rate == 48000 ? TWOLAME_MPEG1 : TWOLAME_MPEG2);
        twolame_set_bitrate(opts_, bitrate);
        twolame_set_DAB(opts_, 1);
        twolame_set_error_protection(opts_, crc ? 1 : 0);
        if (twolame_init_params(opts_) != 0) throw std::runtime_error("twolame refused its settings");
    }
    ~Mp2Stream() { twolame_close(&opts_); }
    Mp2Stream(const Mp2Stream&) = delete;
    Mp2Stream& operator=(const Mp2Stream&) = delete;

    Bytes next() {
        std::vector<std::int16_t> pcm(2 * 1152);
        std::vector<std::uint8_t> coded(16384);
        while (pending_.size() < frame_bytes_) {
            for (std::size_t i = 0; i < 1152; ++i, ++n_) {
                const double t = static_cast<double>(n_) / sample_rate_;
                pcm[2 * i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 330 * t));
                pcm[2 * i + 1] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 495 * t));
            }
            const int n = twolame_encode_buffer_interleaved(opts_, pcm.data(), 1152, coded.data(),
                                                            static_cast<int>(coded.size()));
            if (n < 0) throw std::runtime_error("twolame failed");
            pending_.insert(pending_.end(), coded.begin(), coded.begin() + n);
        }
        Bytes frame(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frame_bytes_));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frame_bytes_));
        return frame;
    }

private:
    twolame_options* opts_ = nullptr;
    std::size_t frame_bytes_;
    int sample_rate_;
    Bytes pending_;
    std::int64_t n_ = 0;
};

// One simulated ensemble on a clean channel: the simulator's DAB+ services, and a Layer II stream
// at `sample_rate` for each service signalled as such. `tamper`, when set, may change each Layer
// II logical frame before it is sent: it gets the sub-channel, the frame's number in its stream
// and its bytes.
class Transmission {
public:
    using Tamper = std::function<void(int subch, long n, Bytes& frame)>;

    explicit Transmission(const std::vector<ServiceRecord>& records, bool crc = false, Tamper tamper = {},
                          int sample_rate = 48000)
        : sim_(records), tamper_(std::move(tamper)) {
        sim_.cn_db = 60.0;
        sim_.echo_on = false;
        for (const SimService& s : sim_.ens.services)
            if (s.mpeg_layer2) layer2_[s.subch_id] = std::make_unique<Mp2Stream>(s.bitrate, crc, sample_rate);
    }

    DabSimulator& sim() { return sim_; }

    std::vector<dsp::cf32> next_frame() {
        std::array<CifFrames, 4> cifs;
        for (CifFrames& cif : cifs) {
            for (AudioService& service : sim_.audio) cif[service.svc.subch_id] = service.take();
            for (auto& [id, stream] : layer2_) {
                cif[id] = stream->next();
                if (tamper_) tamper_(id, layer2_sent_, cif[id]);
            }
            ++layer2_sent_;
        }
        std::vector<dsp::cf32> clean(dsp::FRAME), out(dsp::FRAME);
        sim_.mod_a.frame(
            cifs, std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()), clean);
        sim_.apply_channel(clean, out);
        return out;
    }

private:
    DabSimulator sim_;
    Tamper tamper_;
    std::map<int, std::unique_ptr<Mp2Stream>> layer2_;
    long layer2_sent_ = 0;  // logical frames of each Layer II stream
};

}  // namespace ombrix::sim
