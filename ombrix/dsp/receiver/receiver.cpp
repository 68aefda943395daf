#include "ombrix/dsp/receiver/receiver.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "hxcommon/diaglog.h"
#include "hxcommon/error_text.h"
#include "ombrix/base/numeric.h"
#include "ombrix/base/simd.h"

namespace ombrix::dsp {
namespace {

double wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string sid_hex(std::uint32_t sid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", sid);
    return buf;
}

// Samples handed over again bring back the frame decoded last, or one of this many before it.
constexpr int FRAMES_REACHED_BACK = 2;
constexpr int MAX_REPEATS_IN_A_ROW = FRAMES_REACHED_BACK + 1;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Decoding state of one audio sub-channel

ServiceState::ServiceState(const Subchannel& sc, std::optional<int> ascty, std::uint64_t serial_number,
                           std::shared_ptr<MotBudget> mot_budget)
    : dec(sc.id, sc.start, sc.size, *sc.protection),
      key(sc.key()),
      subch(sc.id),
      dabplus(ascty == 63),
      pad(std::move(mot_budget)),
      serial(serial_number) {
    if (dabplus) sync.emplace(sc.protection->bitrate);
}

void ServiceState::flag(int error) {
    errors_recent.push(static_cast<std::uint8_t>(error ? 1 : 0));
    if (error) ++audio_errors;
}

void ServiceState::mp2_verdict(bool bad) {
    flag(bad ? 1 : 0);
    ++mp2_judged;
    if (!bad) ++mp2_good;
}

std::optional<double> ServiceState::ber() const {
    if (dec.ber_bits() == 0) return std::nullopt;
    return static_cast<double>(dec.ber_err()) / static_cast<double>(dec.ber_bits());
}

std::optional<bool> ServiceState::audio_ok() const {
    if (errors_recent.empty()) return std::nullopt;
    for (const auto f : errors_recent.values())
        if (f) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Receiver core

DabReceiver::DabReceiver()
    : figs_(nullptr, FigClock{[this] { return signal_seconds(); }, FigClock::system().wall}),
      meas_([this] { return signal_seconds(); }),
      roll_fic_(4.0, [this] { return signal_seconds(); }),
      roll_ber_(4.0, [this] { return signal_seconds(); }),
      roll_au_(4.0, [this] { return signal_seconds(); }) {
    reset();
}

DabReceiver::~DabReceiver() = default;

void DabReceiver::reset() {
    demod_.reset();
    figs_.reset();
    meas_.reset();
    spectrum_meter_.clear_average();
    services_.clear();
    audio_meter_.reset();
    close_audio_();
    frames_ = 0;
    fic_ok_hist_.clear();
    fic_dead_ = 0;
    snap_rf_.reset();
    ens_version_ = -1;
    sync_state_ = SyncState::searching;
    slips_seen_ = 0;
    realigns_seen_ = 0;
    missed_seen_ = 0;
    last_cif_.reset();
    accounted_at_last_cif_ = 0;
    frames_lost_whole_ = 0;
    repeats_ = 0;
    repeats_in_a_row_ = 0;
    cif_count_stands_ = false;
    fibs_missed_ = 0;
}

CodecFactory CodecFactory::system() {
    return {[](std::span<const std::uint8_t> asc) { return codecs::AacDecoder(asc); },
            [] { return codecs::Mp2Decoder(); }};
}

void DabReceiver::close_audio_() {
    if (aac_) aac_->close();
    aac_.reset();
    aac_cfg_.reset();
    if (mp2_) mp2_->close();
    mp2_.reset();
    mp2_last_header_.reset();
    resampler_.reset();
    resampler_fs_ = 0;
    // Another service may be decodable at once (the other codec, or a library installed since).
    aac_retry_at_.reset();
    mp2_retry_at_.reset();
}

void DabReceiver::select(std::optional<std::uint32_t> sid) {
    if (sid == selected_) return;
    selected_ = sid;
    close_audio_();
    audio_meter_.reset();
    event("Service", sid ? "selected " + sid_hex(*sid) : "none");
}

void DabReceiver::event(std::string kind, std::string text) {
    std::lock_guard lock(events_mutex_);
    events_.push_back(Event{wall_clock(), std::move(kind), std::move(text)});
    if (events_.size() > EVENTS_KEPT) events_.pop_front();
}

std::vector<Event> DabReceiver::last_events(std::size_t n) const {
    std::lock_guard lock(events_mutex_);
    const std::size_t from = events_.size() > n ? events_.size() - n : 0;
    return {events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end()};
}

namespace {

bool finite(cf32 v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); }

// 1 when a part's exponent bits are all ones (infinite or NaN), else 0: a test without a branch,
// so that the loops below vectorise (eight lanes wide with AVX2) without an early exit, a bad
// sample being the rare case.
inline std::uint32_t nonfinite_part(float v) {
    constexpr std::uint32_t EXPONENT = 0x7F800000u;
    return static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(v) & EXPONENT) == EXPONENT);
}

// Whether every sample is finite, by one pass over the interleaved floats.
VECTOR_CLONES bool all_finite(std::span<const cf32> x) {
    const float* parts = reinterpret_cast<const float*>(x.data());
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < 2 * x.size(); ++i) bad |= nonfinite_part(parts[i]);
    return bad == 0;
}

// Sets the samples that are not finite to zero; returns how many there were.
long long zero_nonfinite(std::span<cf32> x) {
    if (all_finite(x)) return 0;
    long long replaced = 0;
    for (cf32& v : x)
        if (!finite(v)) {
            v = {};
            ++replaced;
        }
    return replaced;
}

// Copies x into `to` (as long) and tells whether every sample is finite, in the one pass, as
// all_finite does.
VECTOR_CLONES bool copy_finite(std::span<const cf32> x, std::span<cf32> to) {
    const float* from = reinterpret_cast<const float*>(x.data());
    float* parts = reinterpret_cast<float*>(to.data());
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < 2 * x.size(); ++i) {
        const float v = from[i];
        parts[i] = v;
        bad |= nonfinite_part(v);
    }
    return bad == 0;
}

// `x` itself when every sample is finite, else a copy in `scratch` with the others set to zero.
std::span<const cf32> finite_only(std::span<const cf32> x, std::vector<cf32>& scratch) {
    if (all_finite(x)) return x;
    scratch.assign(x.begin(), x.end());
    zero_nonfinite(scratch);
    return scratch;
}

}  // namespace

std::span<const PcmBlock> DabReceiver::process(std::span<const cf32> input,
                                               std::optional<std::span<const cf32>> raw,
                                               std::optional<double> raw_fs) {
    const bool finite = copy_finite(input, demod_.input_space(input.size()));
    return process_input_(input.size(), raw, raw_fs, finite);
}

std::span<const PcmBlock> DabReceiver::process_input_(std::size_t n, std::optional<std::span<const cf32>> raw,
                                                      std::optional<double> raw_fs, bool finite) {
    // One NaN from a float recording or a misbehaving driver would spread through every sum it
    // enters (correlations, frequency estimate, spectrum); a zero costs one sample.
    const std::span<cf32> x = demod_.input_space(n);
    if (!finite) nonfinite_ += zero_nonfinite(x);
    // The same samples before resampling: counted once, above.
    if (raw) raw = finite_only(*raw, finite_raw_scratch_);
    samples_ += static_cast<std::int64_t>(x.size());
    const double fs = raw_fs && *raw_fs != 0.0 ? *raw_fs : static_cast<double>(FS);
    spectrum_meter_.update(raw ? *raw : x, fs);

    const bool was = demod_.locked();
    pcm_blocks_ = 0;
    for (const FrameResult& fr : demod_.feed_input(n)) frame_(fr);
    count_missed_frames_(demod_.missed());
    const bool locked = demod_.locked();
    if (demod_.realigns() != realigns_seen_) {
        realigns_seen_ = demod_.realigns();
        event("Sync", "samples lost or repeated \u2014 frame timing realigned");
    }
    if (locked && !was) event("Sync", "OFDM sync acquired");
    if (was && !locked) event("Sync", "OFDM sync lost");
    const bool decodes = fic_dead_ < FIC_QUIET_FRAMES;
    sync_state_ = (locked && demod_.frames() > 0 && demod_.bad() == 0 && decodes) ? SyncState::locked
                                                                                  : SyncState::searching;
    return std::span<const PcmBlock>(pcm_).first(pcm_blocks_);
}

// ---------------------------------------------------------------------------------------------
// Frame handling

TaskPool& DabReceiver::pool_() {
    if (!executor_)
        executor_ =
            std::make_unique<TaskPool>(TaskPool::default_size(TaskPool::available_processors()), "msc");
    return *executor_;
}

void DabReceiver::frame_(const FrameResult& fr) {
    count_missed_frames_(fr.missed_before);
    // A new lock may follow a fade, a lost block of samples or another signal: every figure of it
    // is of its own frames, none carried over from the lock before, and no bit of the frames
    // before it is decoded with its own through the time interleaving. The frames missed until
    // then, while the last lock failed and while searching, belong to the loss: the FIBs counted
    // in error keep them, the FIC error rate of the lock does not.
    if (fr.index == 0) {
        meas_.reset();
        for (const auto& st : services_) st->dec.drop_held();
        fic_ok_hist_.clear();
        last_cif_.reset();
        repeats_in_a_row_ = 0;
        cif_count_stands_ = false;
    }
    const std::span<const Fib> fibs = fic_.decode(fr.soft);
    if (decoded_before_(fibs)) {
        ++repeats_;
        return;
    }
    ++frames_;
    // The last frame's figures let go first: arrays that no snapshot holds are then written over
    // in place by the measurement instead of made anew.
    snap_rf_.reset();
    snap_rf_ = FrameRf{meas_.update(fr), fr.freq_offset, fr.frame_power};

    int ok = 0;
    figs_.next_frame();
    for (const Fib& fib : fibs) {
        figs_.feed_fib(fib.fib, fib.crc_ok);
        ok += fib.crc_ok ? 1 : 0;
    }
    fic_ok_hist_.push(ok);

    if (demod_.int_slips() != slips_seen_) {
        slips_seen_ = demod_.int_slips();
        event("Sync", "carrier slip (\u00B11 kHz) detected and corrected");
    }
    fic_dead_ = ok == 0 ? fic_dead_ + 1 : 0;
    if (fic_dead_ >= FIC_DEAD_FRAMES) {
        fic_dead_ = 0;
        demod_.force_resync();
        event("Sync", "FIC lost while locked \u2014 resynchronising");
    }

    const Ensemble& ens = figs_.ens();
    if (ens.version != ens_version_) {
        if (ens_version_ >= 0) event("FIC", "ensemble configuration changed");
        ens_version_ = ens.version;
        sync_services_();
    }

    // All sub-channels are decoded before any logical frame is handled, so superframes, PAD and
    // audio see every sub-channel's frames in order; three or more go to the pool.
    const auto cifs = msc_cifs(fr.soft);
    auto decode = [&](std::size_t i) {
        ServiceState& st = *services_[i];
        for (std::size_t c = 0; c < cifs.size(); ++c) {
            const auto lf = st.dec.push_cif(cifs[c]);
            st.logical_due[c] = lf.has_value();
            if (lf) st.logical[c].assign(lf->begin(), lf->end());
        }
    };
    if (services_.size() > 2 && !serial_) {
        pool_().run(services_.size(), decode);
    } else {
        for (std::size_t i = 0; i < services_.size(); ++i) decode(i);
    }

    for (const auto& st : services_)
        for (std::size_t c = 0; c < CIFS_PER_FRAME; ++c)
            if (st->logical_due[c]) logical_frame_(*st, st->logical[c]);
}

bool DabReceiver::decoded_before_(std::span<const Fib> fibs) {
    std::optional<int> cif;
    for (std::size_t i = 0; i < fibs.size() && !cif; ++i)
        if (fibs[i].crc_ok) cif = FigDecoder::first_cif_count(fibs[i].fib, static_cast<int>(i));
    // A frame whose count is unknown cannot tell, and leaves the last one known as the reference:
    // the next frame read is then further on.
    if (!cif || cif_count_stands_) return false;
    if (last_cif_) {
        if (decoded_already(*cif, *last_cif_)) {
            // A count that stays longer than a repeat can bring back is a multiplexer's or a
            // generator's whose counter does not run: its frames are new, and its count tells
            // nothing for the rest of the lock.
            if (++repeats_in_a_row_ <= MAX_REPEATS_IN_A_ROW) return true;
            cif_count_stands_ = true;
            return false;
        }
        // Samples lost while the lock held may take frames whole, which the realignment passes
        // without a trace: the count tells how many frames lay between. Those that neither came
        // nor were counted missed count now; a jump further than a loss counts is a source that
        // started over.
        const int between = floor_mod(*cif - *last_cif_, FigDecoder::CIF_COUNTS) / CIFS_PER_FRAME - 1;
        const std::int64_t accounted = missed_seen_ + frames_ + frames_lost_whole_ - accounted_at_last_cif_;
        if (between > accounted && between <= OfdmDemod::MAX_GAP_COUNTED) {
            for (std::int64_t i = accounted; i < between; ++i) count_missed_frame_();
            frames_lost_whole_ += between - accounted;
        }
    }
    repeats_in_a_row_ = 0;
    last_cif_ = cif;
    // This frame is decoded next, and accounted for with it.
    accounted_at_last_cif_ = missed_seen_ + frames_ + frames_lost_whole_ + 1;
    return false;
}

bool decoded_already(int cif, int last_cif) {
    // Samples handed over again, by a source that sends a buffer twice or through a resampler
    // with fresh noise, bring back the frame decoded last, or one just before it. A count further
    // back is a source that started over, not a repeat; one ahead, across the counter's wrap too,
    // is a frame to come.
    constexpr int REACH_BACK = FRAMES_REACHED_BACK * CIFS_PER_FRAME;
    const int ahead = floor_mod(cif - last_cif, FigDecoder::CIF_COUNTS);
    return ahead == 0 || ahead >= FigDecoder::CIF_COUNTS - REACH_BACK;
}

void DabReceiver::count_missed_frames_(std::int64_t missed) {
    // A frame refused, or passed while the lock was found again, carried its FIBs all the same:
    // the FIC figures count them as lost, never as frames that did not exist.
    for (; missed_seen_ < missed; ++missed_seen_) count_missed_frame_();
}

void DabReceiver::count_missed_frame_() {
    fic_ok_hist_.push(0);
    fibs_missed_ += FicDecoder::FIBS_PER_FRAME;
}

// ---------------------------------------------------------------------------------------------
// Decoding states

ServiceState* DabReceiver::state_for_(int subch) const {
    for (const auto& st : services_)
        if (st->subch == subch) return st.get();
    return nullptr;
}

bool follow_organisation(SubchannelDecoder& dec, SubchannelKey& held, const SubchannelKey& now) {
    if (now == held) return true;
    SubchannelKey moved = held;
    moved.start = now.start;
    if (moved != now) return false;
    try {
        dec.move_to(now.start);
    } catch (const std::invalid_argument&) {
        return false;
    }
    held = now;
    return true;
}

void DabReceiver::sync_services_() {
    const Ensemble& ens = figs_.ens();
    // Wanted sub-channels in first-seen order; a later component on the same one decides its ASCTy.
    std::vector<std::pair<const Subchannel*, std::optional<int>>> wanted;
    for (const auto& [sid, service] : ens.services) {
        for (const Component& c : service.components) {
            if (c.tmid != 0 || !c.subch_id) continue;
            const Subchannel* sc = ens.subchannels.find(*c.subch_id);
            if (!sc || !sc->protection) continue;
            auto it = std::find_if(wanted.begin(), wanted.end(),
                                   [&](const auto& w) { return w.first->id == sc->id; });
            if (it != wanted.end())
                it->second = c.ascty;
            else
                wanted.emplace_back(sc, c.ascty);
        }
    }
    // A state ends with its sub-channel or a change of its audio type, and otherwise lives as long
    // as its decoder follows the organisation: a moved sub-channel keeps its audio without a gap.
    std::erase_if(services_, [&](const std::unique_ptr<ServiceState>& st) {
        auto it = std::find_if(wanted.begin(), wanted.end(),
                               [&](const auto& w) { return w.first->id == st->subch; });
        if (it == wanted.end() || (it->second == 63) != st->dabplus) return true;
        return !follow_organisation(st->dec, st->key, it->first->key());
    });
    for (const auto& [sc, ascty] : wanted) {
        if (state_for_(sc->id)) continue;
        try {
            services_.push_back(std::make_unique<ServiceState>(*sc, ascty, next_serial_++, mot_budget_));
        } catch (const std::exception& e) {
            // A sub-channel that does not fit the CIF is refused; the others go on.
            warn_limited_("Sub-channel refused: %s", e.what());
        }
    }
}

bool DabReceiver::is_selected_(const ServiceState& st) const {
    if (!selected_) return false;
    const Service* service = figs_.ens().services.find(*selected_);
    if (!service) return false;
    const Component* primary = service->primary();
    return primary && primary->subch_id == st.subch;
}

const PadDecoder* DabReceiver::selected_pad() const {
    for (const auto& st : services_)
        if (is_selected_(*st)) return &st->pad;
    return nullptr;
}

bool DabReceiver::codec_due_(const std::optional<double>& retry_at) const {
    return !retry_at || signal_seconds() >= *retry_at;
}

void DabReceiver::codec_failed_(const char* codec, const std::exception& e, std::optional<double>& retry_at) {
    ++codec_errors_;
    retry_at = signal_seconds() + CODEC_RETRY_S;
    warn_limited_("Audio decoder unavailable: %s", std::string(codec) + ": " + hx::error_text(e));
}

void DabReceiver::warn_limited_(const char* fmt, const std::string& what) {
    ++warnings_;
    if (warnings_ <= 20 || warnings_ % 100 == 0) hx::log::get("ombx").warning(fmt, what.c_str());
}

}  // namespace ombrix::dsp
