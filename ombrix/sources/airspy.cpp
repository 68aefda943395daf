/*
 * Streams float IQ samples from an Airspy receiver through the libairspy C library, which is
 * loaded at run time. The run loop opens the device, starts streaming and then applies pending
 * tuning and gain changes until running turns false. Samples arrive in the library's callback,
 * which collects them into blocks, resamples them and hands them on with put. The two sides meet
 * in flush_, which discards samples gathered before a retune, and in callback_error_, which
 * carries a failure back to the loop.
 */
#include "ombrix/sources/airspy.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "ombrix/codecs/loader.h"
#include "ombrix/dsp/resample.h"

namespace ombrix::sources {
namespace {

// Fn is deduced from the pointer being filled, so the declaration in AirspyApi fixes the signature
// with which each symbol is called.
template <class Fn>
void bind(const codecs::Library& lib, Fn*& fn, const char* name) {
    fn = lib.function<Fn>(name);
}

}  // namespace

AirspySource::AirspySource() = default;
AirspySource::~AirspySource() = default;

std::vector<double> AirspySource::gains() const {
    std::vector<double> steps;
    for (int i = 0; i <= MAX_STEP; ++i) steps.push_back(i);
    return steps;
}

AirspyLib AirspySource::load_library() { return load_library(codecs::default_search_dirs()); }

AirspyLib AirspySource::load_library(const codecs::SearchDirs& dirs,
                                     std::span<const std::string_view> names) {
    AirspyLib out;
    try {
        // The library handle travels in the same struct as the function pointers, since those are
        // valid only while the library stays loaded.
        out.lib = std::make_shared<codecs::Library>(codecs::load_dll(names, dirs));
    } catch (const codecs::LoadError& e) {
#ifdef __linux__
        throw codecs::LoadError(std::string(e.what()) + " (install the Debian package libairspy0)");
#else
        throw;
#endif
    }
    const codecs::Library& lib = *out.lib;
    AirspyApi& a = out.api;
    bind(lib, a.open, "airspy_open");
    bind(lib, a.close, "airspy_close");
    bind(lib, a.set_samplerate, "airspy_set_samplerate");
    bind(lib, a.set_sample_type, "airspy_set_sample_type");
    bind(lib, a.set_freq, "airspy_set_freq");
    bind(lib, a.set_linearity_gain, "airspy_set_linearity_gain");
    bind(lib, a.set_lna_agc, "airspy_set_lna_agc");
    bind(lib, a.set_mixer_agc, "airspy_set_mixer_agc");
    bind(lib, a.set_rf_bias, "airspy_set_rf_bias");
    bind(lib, a.start_rx, "airspy_start_rx");
    bind(lib, a.stop_rx, "airspy_stop_rx");
    bind(lib, a.get_samplerates, "airspy_get_samplerates");
    bind(lib, a.board_id_read, "airspy_board_id_read");
    return out;
}

// Keeps a pointer to api, so the caller's table must outlive each later call to apply. If a step
// after the opening throws, dev_ stays set and the guard in run closes the device.
void AirspySource::open(const AirspyApi& api) {
    api_ = &api;
    if (api.open(&dev_) != 0 || !dev_) {
        dev_ = nullptr;
        throw std::runtime_error("No Airspy found (or no permission for its USB device).");
    }
    std::uint32_t count = 0;
    // With length 0 the library writes the number of rates instead of the rates themselves; the
    // second call then fetches the list.
    api.get_samplerates(dev_, &count, 0);
    // The count comes from the device; a bogus one must not become a huge allocation.
    count = std::min(count, MAX_RATES);
    if (count == 0) throw std::runtime_error("Airspy reports no sample rate.");
    std::vector<std::uint32_t> rates(count, 0);
    api.get_samplerates(dev_, rates.data(), count);
    std::sort(rates.begin(), rates.end());
    // After sorting, this finds the lowest rate of at least 2.5 MS/s: from 10 and 2.5 it picks
    // 2.5. If all are lower, the highest is used.
    const auto at = std::find_if(rates.begin(), rates.end(), [](std::uint32_t r) { return r >= 2'500'000; });
    const std::uint32_t rate = at != rates.end() ? *at : rates.back();
    // The list starts zeroed, so a fetch that filled in nothing ends here.
    if (rate == 0) throw std::runtime_error("Airspy reports no sample rate.");
    if (api.set_sample_type(dev_, AIRSPY_SAMPLE_FLOAT32_IQ) != 0)
        throw std::runtime_error("Airspy: set_sample_type failed");
    if (api.set_samplerate(dev_, rate) != 0) throw std::runtime_error("Airspy: set_samplerate failed");
    fs_raw = double(rate);
    // The resampler must exist before start_rx, because the callback uses it without a check.
    rs_ = std::make_unique<dsp::StreamResampler>(double(rate));
    char mss[16];
    const auto end = std::to_chars(mss, mss + sizeof mss, rate / 1e6, std::chars_format::fixed, 1).ptr;
    set_info("Airspy, " + std::string(mss, end) + " MS/s");
    apply(Pending{.freq = freq.load(), .gain = gain});
}

// Each field is optional and only those set are applied. Gain has two levels: an unset field means
// no change, while a set field holding no value selects automatic gain.
void AirspySource::apply(const Pending& p) {
    const AirspyApi& api = *api_;
    if (p.gain) {
        gain = *p.gain;
        if (!gain) {
            api.set_lna_agc(dev_, 1);
            api.set_mixer_agc(dev_, 1);
            // Under automatic gain there is no known figure to show, hence NaN.
            gain_db = std::numeric_limits<double>::quiet_NaN();
        } else {
            // The stored gain is shared by all source kinds: an RTL value such as 49.6 must become
            // the top step, not a wrapped byte, and the shown gain must be the step's.
            const int step =
                std::isfinite(*gain) ? int(std::clamp(std::trunc(*gain), 0.0, double(MAX_STEP))) : 0;
            api.set_linearity_gain(dev_, static_cast<std::uint8_t>(step));
            gain_db = 2.0 * step;
        }
    }
    if (p.freq) {
        // The correction scales the frequency sent to the device, while freq keeps the nominal
        // one: 227360000 Hz at 10 ppm is tuned as 227362274. The range check must precede the
        // cast, which is undefined for values a 32-bit integer cannot hold.
        const double hz = std::nearbyint(*p.freq * (1.0 + ppm * 1e-6));
        if (!std::isfinite(hz) || hz < 0.0 || hz > 4294967295.0)
            throw std::runtime_error("Airspy: frequency out of range");
        // A retune the device refused must not number the old channel's blocks as the new one's.
        if (api.set_freq(dev_, static_cast<std::uint32_t>(hz)) != 0)
            throw std::runtime_error("Airspy: set_freq failed");
        freq = *p.freq;
        ++seq;
        // Makes the next transfer drop the partly filled block, which still holds samples of the
        // old frequency.
        flush_ = true;
    }
    if (p.ppm) {
        ppm = *p.ppm;
        // A new correction takes effect only through a retune. The nested call carries just a
        // frequency, so it cannot recurse further.
        apply(Pending{.freq = freq.load()});
    }
}

int AirspySource::on_transfer(const airspy_transfer& t) {
    // A non-zero return tells libairspy to stop streaming.
    if (!running) return -1;
    const int n = t.sample_count;
    if (n <= 0 || n > MAX_TRANSFER || !t.samples) return 0;
    if (flush_.exchange(false)) acc_.clear();
    const auto* s = static_cast<const float*>(t.samples);
    const std::size_t at = acc_.size();
    acc_.resize(at + std::size_t(n));
    for (int k = 0; k < n; ++k) acc_[at + std::size_t(k)] = cf32(s[2 * k], s[2 * k + 1]);
    if (t.dropped_samples != 0) q.count_overrun();
    // BLOCK counts samples at the output rate, so the raw amount grows with the ratio of the
    // rates: at twice dsp::FS it takes two BLOCKs. Smaller amounts wait in acc_ for the next
    // transfer.
    const auto threshold = static_cast<std::size_t>(double(BLOCK) * fs_raw.load() / dsp::FS);
    if (acc_.size() < threshold) return 0;
    std::vector<cf32> raw = std::move(acc_);
    // A moved-from vector has no specified content, so it is emptied explicitly before reuse.
    acc_.clear();
    const auto clipped = std::count_if(raw.begin(), raw.end(), [](cf32 x) { return std::abs(x) > 0.98f; });
    clip = double(clipped) / double(raw.size());
    const std::span<const cf32> out = rs_->process(raw);
    // The resampled span is copied into a vector of its own; the raw block is moved along with it.
    put(std::vector<cf32>(out.begin(), out.end()), std::move(raw));
    return 0;
}

int AirspySource::trampoline(airspy_transfer* t) noexcept {
    auto* self = static_cast<AirspySource*>(t->ctx);
    // Nothing may unwind through the C library's frames: the failure is kept for the source's
    // thread, which raises it on its next pass, and streaming stops.
    try {
        return self->on_transfer(*t);
    } catch (...) {
        std::lock_guard lock(self->error_mutex_);
        // Only the first failure is kept, so a later one cannot hide the cause.
        if (!self->callback_error_) self->callback_error_ = std::current_exception();
    }
    return -1;
}

void AirspySource::run() {
    // Must be declared before the guard: locals are destroyed in reverse order, so the device is
    // closed while the library's functions are still loaded.
    const AirspyLib lib = load_();
    // The device is stopped and closed on every way out, so that libairspy never keeps the USB
    // interface claimed and a reconnection can open it; the library goes only after that.
    struct Device {
        AirspySource& s;
        const AirspyApi& api;
        bool streaming = false;
        ~Device() {
            if (!s.dev_) return;
            if (streaming) api.stop_rx(s.dev_);
            api.close(s.dev_);
            s.dev_ = nullptr;
        }
    } device{*this, lib.api};
    open(lib.api);
    if (lib.api.start_rx(dev_, &AirspySource::trampoline, this) != 0)
        throw std::runtime_error("Airspy: start_rx failed");
    // Set only once start_rx has succeeded, so that after a failed start the guard closes the
    // device without stopping a stream.
    device.streaming = true;
    if (on_open) on_open();
    while (running) {
        {
            std::lock_guard lock(error_mutex_);
            if (callback_error_) std::rethrow_exception(callback_error_);
        }
        const Pending p = take_pending();
        // Changes reach the device from this loop, not from the callback; the sleep below delays
        // them by about 20 ms.
        if (!p.empty()) apply(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace ombrix::sources
