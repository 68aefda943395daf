// The receiver pipeline: one object that turns blocks of 2.048 MS/s complex baseband into the
// ensemble model, decoded audio sub-channels, PAD, measurements and the PCM of the selected
// service, and builds the snapshot the GUI shows. Everything runs on the DSP thread; only the
// event log and the transmitter list accept calls from the GUI thread.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "ombrix/codecs/aac.h"
#include "ombrix/codecs/mp2.h"
#include "ombrix/dsp/channel.h"
#include "ombrix/dsp/fic/fig.h"
#include "ombrix/dsp/measure/audiometer.h"
#include "ombrix/dsp/measure/measure.h"
#include "ombrix/dsp/msc/dabplus.h"
#include "ombrix/dsp/ofdm/ofdm.h"
#include "ombrix/dsp/pad/pad.h"
#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/dsp/receiver/taskpool.h"
#include "ombrix/dsp/resample.h"

namespace ombrix::dsp {

// Interleaved stereo, 32-bit float, full scale 1.0.
using PcmBlock = std::vector<float>;

// An error ratio over the last seconds from two cumulative counters; the window restarts when its
// key changes or a counter goes back.
class Rolling {
public:
    explicit Rolling(double seconds = RECENT_RATIO_S, std::function<double()> clock = {});
    std::optional<double> update(std::uint64_t key, long long errs, long long total);

private:
    struct Entry {
        double time;
        long long errs, total;
    };
    double seconds_;
    std::function<double()> clock_;
    std::deque<Entry> hist_;
    std::optional<std::uint64_t> key_;
};

// The last N values of a series, in storage sized once: a window kept frame by frame without
// allocating.
template <typename T, std::size_t N>
class RecentValues {
public:
    void push(T v) {
        values_[next_] = v;
        next_ = (next_ + 1) % N;
        size_ = std::min(size_ + 1, N);
    }
    void clear() { next_ = size_ = 0; }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    // The values in the window, not in their order.
    std::span<const T> values() const { return std::span(values_).first(size_); }

private:
    std::array<T, N> values_{};
    std::size_t next_ = 0;
    std::size_t size_ = 0;
};

// Whether `dec`, made for the organisation `held`, can go on under `now`: it can when nothing
// changed, or when only the start did and the decoder takes the new place, since the interleaving
// belongs to the sub-channel and the frames in flight stay good (`dec` is moved and `held` becomes
// `now`). Any other change needs a new decoder, as the old one would decode garbage; `held` is then
// left as it was.
bool follow_organisation(SubchannelDecoder& dec, SubchannelKey& held, const SubchannelKey& now);

// Whether a frame whose first CIF has the count `cif` was decoded already, when the last frame
// decoded in the lock had `last_cif`: it is that frame, or one of the two before it.
bool decoded_already(int cif, int last_cif);

// What the receiver keeps per decoded audio sub-channel.
struct ServiceState {
    static constexpr std::size_t RECENT = 50;

    // `mot_budget`: the receiver's, shared by the MOT assembly of all its sub-channels.
    ServiceState(const Subchannel& sc, std::optional<int> ascty, std::uint64_t serial,
                 std::shared_ptr<MotBudget> mot_budget);

    SubchannelDecoder dec;
    // The logical frames that the CIFs of the current transmission frame completed, in CIF order:
    // written by the decoding (on a pool thread or the DSP thread), read once every sub-channel is
    // done. The buffers keep their size from frame to frame.
    std::array<std::vector<std::uint8_t>, CIFS_PER_FRAME> logical;
    std::array<bool, CIFS_PER_FRAME> logical_due{};
    SubchannelKey key;
    int subch;
    bool dabplus;
    std::optional<SuperframeSync> sync;
    PadDecoder pad;
    std::shared_ptr<const AudioFormat> audio;
    RecentValues<std::uint8_t, RECENT> errors_recent;
    long audio_errors = 0;  // every failed superframe, access unit or frame since the state began
    long mp2_frames = 0;
    // MPEG Layer II frames judged, and those of them that were good: one verdict per frame, where
    // mp2_frames counts logical frames (two per frame at 24 kHz).
    long mp2_judged = 0;
    long mp2_good = 0;
    std::optional<SuperframeInfo> last_info;  // the last superframe's format, without its AUs
    // MPEG-2 half-rate frames span two logical frames; they are put together here.
    codecs::Mp2FrameAssembler mp2_assembler;
    // The logical frames of the last frame that came with its header, and those lost since
    // without one (the lost frame's share so far).
    std::size_t mp2_span = 1;
    std::size_t mp2_lost = 0;
    std::uint64_t serial;  // identity for the error-ratio windows

    void flag(int error);
    // Flags an MPEG Layer II frame and counts it.
    void mp2_verdict(bool bad);
    std::optional<double> ber() const;
    std::optional<bool> audio_ok() const;
};

// How the receiver makes its audio decoders. Either may fail (a missing library, a library that
// refuses a handle); tests put in decoders that fail that way.
struct CodecFactory {
    std::function<codecs::AacDecoder(std::span<const std::uint8_t> asc)> aac;
    std::function<codecs::Mp2Decoder()> mp2;
    static CodecFactory system();
};

class DabReceiver {
public:
    // Signal seconds between two attempts to make a decoder that could not be made.
    static constexpr double CODEC_RETRY_S = 1.0;

    static constexpr std::size_t EVENTS_KEPT = 2000;
    static constexpr std::size_t FIC_HISTORY = 100;
    static constexpr int FIC_DEAD_FRAMES = 16;
    // Frames in a row without one good FIB (0.5 s) after which the receiver no longer calls itself
    // locked, long before the watchdog above gives the lock up: a demodulator that keeps frame
    // sync while its carrier runs away decodes nothing, and its MER and SNR measure nothing.
    static constexpr int FIC_QUIET_FRAMES = 5;

    DabReceiver();
    virtual ~DabReceiver();
    DabReceiver(const DabReceiver&) = delete;
    DabReceiver& operator=(const DabReceiver&) = delete;

    void reset();
    void select(std::optional<std::uint32_t> sid);
    std::optional<std::uint32_t> selected() const { return selected_; }

    // Thread-safe: the GUI thread may append while the DSP thread finishes its last block.
    void event(std::string kind, std::string text);
    std::vector<Event> last_events(std::size_t n) const;

    // One block at 2.048 MS/s; `raw` is the same block before resampling, for the spectrum.
    // Returns the selected service's PCM that the block completed, in blocks at 48 kHz. The blocks
    // are the receiver's own buffers, reused from call to call: the view is valid until the next
    // call. Virtual so that the DSP worker's tests can stand in a receiver that fails on given
    // blocks.
    virtual std::span<const PcmBlock> process(std::span<const cf32> x,
                                              std::optional<std::span<const cf32>> raw = std::nullopt,
                                              std::optional<double> raw_fs = std::nullopt);
    // What a fill of `process_in_place` may tell of the samples it wrote: `finite` when they are
    // converted from integers and so cannot be infinite or NaN, which spares the receiver's own
    // pass over the block.
    enum class Written { unchecked, finite };
    // The same for a block of n samples at 2.048 MS/s that `fill` writes straight into the
    // demodulator's stream window (called once with a span of n samples): a source that converts
    // its own format spares the copy of an intermediate buffer. `fill` returns nothing or a
    // `Written`.
    template <typename Fill>
    std::span<const PcmBlock> process_in_place(std::size_t n, Fill&& fill) {
        const std::span<cf32> window = demod_.input_space(n);
        if constexpr (std::is_same_v<std::invoke_result_t<Fill&, std::span<cf32>>, Written>) {
            const bool finite = fill(window) == Written::finite;
            return process_input_(n, std::nullopt, std::nullopt, finite);
        } else {
            fill(window);
            return process_input_(n, std::nullopt, std::nullopt, false);
        }
    }

    Snapshot snapshot(bool figs = false);
    std::optional<double> fic_error_rate() const;
    std::vector<ServiceRow> service_rows() const;
    EnsembleSummary ensemble_info(bool with_figs = true) const;

    // The transmitter list is replaced whole, from any thread.
    void set_txdb(TxListPtr txdb) { txdb_.set(std::move(txdb)); }
    TxListPtr txdb() const { return txdb_.get(); }

    std::optional<std::string> channel;  // Band III channel of the tuned frequency

    // Decodes the sub-channels on the DSP thread alone, as when the input comes no faster than
    // real time (tests compare it with the pool).
    void set_serial(bool serial) { serial_ = serial; }
    bool serial() const { return serial_; }

    // The PAD decoder of the selected service's decoding state, or null while it has none.
    const PadDecoder* selected_pad() const;

    // Seconds of signal handed to `process` since construction: the clock of every rate, window
    // and time stamp inside the receiver, so that a replay faster than real time measures the
    // same as live reception. Only the events and the date shown keep the wall clock.
    double signal_seconds() const { return static_cast<double>(samples_) / FS; }
    void set_codecs(CodecFactory codecs) { codecs_ = std::move(codecs); }
    // Failed attempts to make an audio decoder since construction; each is a DSP error.
    long codec_errors() const { return codec_errors_; }
    // Non-finite input samples replaced by zero since construction.
    long long nonfinite_samples() const { return nonfinite_; }

    // The GUI's loudness reset reaches the meter through a worker command, on the DSP thread.
    AudioMeter& audio_meter() { return audio_meter_; }
    const OfdmDemod& demod() const { return demod_; }
    const FigDecoder& figs() const { return figs_; }
    SyncState sync_state() const { return sync_state_; }
    long frames() const { return frames_; }
    // Frames the demodulator delivered again, left out (see decoded_before_).
    long repeated_frames() const { return repeats_; }

private:
    // Processes the n samples written into the demodulator's input space; `finite` when they are
    // known to be.
    std::span<const PcmBlock> process_input_(std::size_t n, std::optional<std::span<const cf32>> raw,
                                             std::optional<double> raw_fs, bool finite);
    void frame_(const FrameResult& fr);
    // Whether the frame whose FIBs are `fibs` was decoded already in this lock, by the CIF count
    // its FIG 0/0 carries: such a frame is left out of every count, figure and decoding. Frames
    // that the count shows were lost whole before it are counted missed.
    bool decoded_before_(std::span<const Fib> fibs);
    // Counts the FIBs of the frames the demodulator passed without a result, up to its count
    // `missed`, as FIBs in error.
    void count_missed_frames_(std::int64_t missed);
    // One frame of the lock missed: its FIBs in error, in the window of the FIC error rate too.
    void count_missed_frame_();
    void sync_services_();
    bool is_selected_(const ServiceState& st) const;
    void logical_frame_(ServiceState& st, std::span<const std::uint8_t> lf);
    void decode_aac_(const SuperframeInfo& info, std::span<const std::uint8_t> au, bool ok);
    void mp2_frame_(ServiceState& st, std::span<const std::uint8_t> lf, bool sel);
    // Appends decoded PCM at `fs` to the output of the current call, at 48 kHz.
    void emit_pcm_(std::span<const float> pcm, int fs);
    // Plays a lost MPEG Layer II frame of `size` bytes as silence; needs a good frame before.
    void mp2_silence_(std::size_t size);
    void resample_(std::span<const float> pcm, int fs, PcmBlock& out);
    void close_audio_();
    TaskPool& pool_();
    ServiceState* state_for_(int subch) const;
    void warn_limited_(const char* fmt, const std::string& what);
    bool codec_due_(const std::optional<double>& retry_at) const;
    void codec_failed_(const char* codec, const std::exception& e, std::optional<double>& retry_at);

    OfdmDemod demod_;
    FicDecoder fic_;
    FigDecoder figs_;
    RfMeasure meas_;
    SpectrumMeter spectrum_meter_;
    AudioMeter audio_meter_;
    Rolling roll_fic_, roll_ber_, roll_au_;

    std::optional<std::uint32_t> selected_;
    std::vector<std::unique_ptr<ServiceState>> services_;  // in insertion order
    std::optional<codecs::AacDecoder> aac_;
    std::optional<std::array<bool, 4>> aac_cfg_;
    std::optional<codecs::Mp2Decoder> mp2_;
    // The header and length of the last frame the decoder took as good, and the silent frame
    // made from them in place of a lost one.
    std::optional<std::array<std::uint8_t, 4>> mp2_last_header_;
    std::size_t mp2_last_size_ = 0;
    std::vector<std::uint8_t> mp2_silent_frame_;
    CodecFactory codecs_ = CodecFactory::system();
    long codec_errors_ = 0;
    std::optional<double> aac_retry_at_, mp2_retry_at_;  // signal seconds
    // Decoded audio is resampled to 48 kHz as a stream: the filter state runs on across blocks.
    std::optional<StreamResampler> resampler_;
    int resampler_fs_ = 0;
    // Scratch of the audio paths, reused from frame to frame.
    std::vector<cf32> stereo_scratch_;
    std::vector<std::uint8_t> xpad_scratch_;
    // The PCM of the current `process` call: its first pcm_blocks_ blocks. Blocks beyond those
    // stay allocated for the next calls.
    std::vector<PcmBlock> pcm_;
    std::size_t pcm_blocks_ = 0;

    mutable std::mutex events_mutex_;
    std::deque<Event> events_;
    SharedTxList txdb_;

    long frames_ = 0;
    RecentValues<int, FIC_HISTORY> fic_ok_hist_;
    int fic_dead_ = 0;
    std::optional<FrameRf> snap_rf_;
    int ens_version_ = -1;
    SyncState sync_state_ = SyncState::searching;
    std::int64_t slips_seen_ = 0;
    std::int64_t realigns_seen_ = 0;
    std::int64_t missed_seen_ = 0;
    long fibs_missed_ = 0;
    // The CIF count of the first CIF of the last frame decoded whose count was read, and the
    // frames accounted for up to it: missed, decoded and lost whole.
    std::optional<int> last_cif_;
    std::int64_t accounted_at_last_cif_ = 0;
    std::int64_t frames_lost_whole_ = 0;  // that only the CIF count told of
    long repeats_ = 0;
    // Frames left out in a row as decoded already, and whether the count stood still too long to
    // tell a repeat.
    int repeats_in_a_row_ = 0;
    bool cif_count_stands_ = false;

    std::int64_t samples_ = 0;
    long long nonfinite_ = 0;
    std::vector<cf32> finite_raw_scratch_;

    std::unique_ptr<TaskPool> executor_;
    bool serial_ = false;
    long warnings_ = 0;
    std::uint64_t next_serial_ = 1;
    std::shared_ptr<MotBudget> mot_budget_ = std::make_shared<MotBudget>();
};

}  // namespace ombrix::dsp
