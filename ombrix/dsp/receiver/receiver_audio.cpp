// The audio paths of the receiver: DAB+ superframes and MPEG Layer II frames of every decoded
// sub-channel, decoded to PCM for the selected service only.
#include <algorithm>
#include <numeric>

#include "hxcommon/diaglog.h"
#include "ombrix/base/firdesign.h"
#include "ombrix/dsp/receiver/receiver.h"

namespace ombrix::dsp {
namespace {

// X-PAD ends this many bytes before the ScF-CRC at most.
constexpr std::size_t MP2_XPAD_MAX = 196;

// Whether two superframes give the same format record.
bool same_format(const SuperframeInfo& a, const SuperframeInfo& b) {
    return a.dac_48 == b.dac_48 && a.sbr == b.sbr && a.stereo == b.stereo && a.ps == b.ps && a.mps == b.mps &&
           a.num_aus == b.num_aus && a.sample_rate == b.sample_rate;
}

std::shared_ptr<const AudioFormat> dabplus_format(const SuperframeInfo& info) {
    auto f = std::make_shared<AudioFormat>();
    f->codec = std::string(codec_name(info));
    f->sample_rate = info.sample_rate;
    f->channels = info.stereo ? "Stereo" : info.ps ? "Parametric stereo" : "Mono";
    f->sbr = info.sbr;
    f->ps = info.ps;
    f->num_aus = info.num_aus;
    f->mps = info.mps;
    return f;
}

// The superframe's format without its AUs: kept beyond the superframe, and copying no AUs copies
// no memory.
SuperframeInfo format_of(const SuperframeInfo& info) {
    SuperframeInfo f;
    f.dac_48 = info.dac_48;
    f.sbr = info.sbr;
    f.stereo = info.stereo;
    f.ps = info.ps;
    f.mps = info.mps;
    f.num_aus = info.num_aus;
    f.sample_rate = info.sample_rate;
    f.rs_corrected = info.rs_corrected;
    f.rs_failed = info.rs_failed;
    return f;
}

const char* mp2_codec_name(const codecs::MpegHeader& h) {
    return h.lsf ? "MPEG-2 Layer II" : "MPEG-1 Layer II";
}

// Whether the format record already tells what the frame header says.
bool same_format(const AudioFormat& f, const codecs::MpegHeader& h) {
    return f.codec == mp2_codec_name(h) && f.sample_rate == h.sample_rate && f.channels == h.mode;
}

}  // namespace

void DabReceiver::logical_frame_(ServiceState& st, std::span<const std::uint8_t> lf) {
    const bool sel = is_selected_(st);
    if (!st.dabplus) {
        mp2_frame_(st, lf, sel);
        return;
    }

    const long fire_before = st.sync->counters().fire_errors;
    const SuperframeInfo* info = st.sync->push(lf);
    if (!info) {
        if (!st.sync->synced() && st.sync->counters().sf_total > 0) st.flag(1);
        // The superframe due now failed its Fire code: fill its time with concealment, once.
        if (sel && st.last_info && st.sync->counters().fire_errors > fire_before) {
            for (int i = 0; i < st.last_info->num_aus; ++i) decode_aac_(*st.last_info, {}, false);
        }
        return;
    }

    bool bad = info->rs_failed > 0;
    for (const AuPair& au : info->aus) bad = bad || !au.crc_ok;
    // The record is made anew only when the format changes, not for every superframe.
    if (!st.audio || !st.last_info || !same_format(*st.last_info, *info)) st.audio = dabplus_format(*info);
    for (const AuPair& au : info->aus) {
        if (au.crc_ok)
            if (const std::optional<Pad> pad = extract_pad(au.payload))
                st.pad.feed(pad->xpad(), std::span<const std::uint8_t>(pad->fpad));
        if (sel) decode_aac_(*info, au.payload, au.crc_ok);
    }
    // Without a decoder the selected service's audio is not OK, however good the superframe.
    st.flag(bad || (sel && !aac_) ? 1 : 0);
    // Kept for its format (concealment of a lost superframe).
    st.last_info = format_of(*info);
}

void DabReceiver::decode_aac_(const SuperframeInfo& info, std::span<const std::uint8_t> au, bool ok) {
    const std::array<bool, 4> cfg{info.dac_48, info.sbr, info.stereo, info.ps};
    if (cfg != aac_cfg_) {
        if (aac_) aac_->close();
        aac_.reset();
        aac_cfg_.reset();
        if (!codec_due_(aac_retry_at_)) return;
        try {
            aac_.emplace(codecs_.aac(codecs::dabplus_asc(info.dac_48, info.sbr, info.stereo, info.ps)));
            aac_cfg_ = cfg;
            aac_retry_at_.reset();
        } catch (const std::exception& e) {
            codec_failed_("AAC", e, aac_retry_at_);
            return;
        }
    }
    const std::optional<std::span<const float>> pcm = aac_->decode(au, !ok);
    if (!pcm) return;
    const int fs = aac_->sample_rate().value_or(0) > 0 ? *aac_->sample_rate() : info.sample_rate;
    emit_pcm_(*pcm, fs);
}

void DabReceiver::mp2_frame_(ServiceState& st, std::span<const std::uint8_t> lf, bool sel) {
    ++st.mp2_frames;
    const codecs::Mp2FrameAssembler::Unit unit = st.mp2_assembler.push(lf);
    if (unit.error) {
        // A frame lost with its header is lost for all the logical frames it spans (two at
        // 24 kHz): it is judged once, and is silence of its time.
        if (++st.mp2_lost < st.mp2_span) return;
        st.mp2_lost = 0;
        st.mp2_verdict(true);
        if (sel && mp2_ && mp2_last_header_ && lf.size() * st.mp2_span == mp2_last_size_)
            mp2_silence_(mp2_last_size_);
        return;
    }
    st.mp2_lost = 0;
    // The first half of an MPEG-2 half-rate frame: judged when the frame is complete.
    if (!unit.header) return;
    const codecs::MpegHeader& h = *unit.header;
    const std::span<const std::uint8_t> frame = unit.frame;
    st.mp2_span = std::max<std::size_t>(frame.size() / lf.size(), 1);
    // A failed CRC may as well have hit the header's rate and mode: the format stays as it was.
    const bool crc_failed = codecs::check_crc(frame, h) == codecs::Mp2Crc::failed;
    // The record is made anew only when the format changes, not for every frame.
    if (!crc_failed && (!st.audio || !same_format(*st.audio, h))) {
        auto format = std::make_shared<AudioFormat>();
        format->codec = mp2_codec_name(h);
        format->sample_rate = h.sample_rate;
        format->channels = h.mode;
        st.audio = std::move(format);
    }

    // F-PAD in the last two bytes, the ScF-CRC before it, the X-PAD (reversed) before that. The
    // CRC does not cover them; the PAD decoder checks its own.
    const std::size_t crc_len = (h.sample_rate == 48000 && h.bitrate / h.channels >= 56) ? 4 : 2;
    if (frame.size() >= 2) {
        const std::size_t xpad_end = frame.size() >= 2 + crc_len ? frame.size() - 2 - crc_len : 0;
        const std::size_t xpad_len = std::min(xpad_end, MP2_XPAD_MAX);
        xpad_scratch_.assign(
            frame.rbegin() + static_cast<std::ptrdiff_t>(frame.size() - xpad_end),
            frame.rbegin() + static_cast<std::ptrdiff_t>(frame.size() - xpad_end + xpad_len));
        st.pad.feed(std::span<const std::uint8_t>(xpad_scratch_), frame.last(2));
    }
    if (!mp2_ && sel && codec_due_(mp2_retry_at_)) {
        try {
            mp2_.emplace(codecs_.mp2());
            mp2_retry_at_.reset();
        } catch (const std::exception& e) {
            codec_failed_("MPEG Layer II", e, mp2_retry_at_);
        }
    }
    if (!sel || !mp2_) {
        // Without a decoder the selected service's audio is not OK, however good the frame.
        st.mp2_verdict(crc_failed || sel);
        return;
    }
    if (crc_failed) {
        // Decoded, the frame would be noise of any level.
        st.mp2_verdict(true);
        if (mp2_last_header_) mp2_silence_(frame.size());
        return;
    }
    const int errors_before = mp2_->errors();
    const std::span<const float> pcm = mp2_->decode(frame);
    st.mp2_verdict(mp2_->errors() > errors_before);
    std::array<std::uint8_t, 4>& last = mp2_last_header_.emplace();
    std::copy_n(frame.begin(), last.size(), last.begin());
    mp2_last_size_ = frame.size();
    if (pcm.empty()) return;
    const int fs = mp2_->sample_rate().value_or(0) > 0 ? *mp2_->sample_rate() : h.sample_rate;
    emit_pcm_(pcm, fs);
}

void DabReceiver::mp2_silence_(std::size_t size) {
    // The decoder gets a frame of the muted one's length that allocates no bits: it plays out
    // what its filter bank holds and then silence for the frame's time, and the next frame fades
    // in without a click. Its header is the last good frame's, for a failed one's may be damaged.
    mp2_silent_frame_.assign(std::max<std::size_t>(size, 4), 0);
    std::copy(mp2_last_header_->begin(), mp2_last_header_->end(), mp2_silent_frame_.begin());
    mp2_silent_frame_[1] |= 0x01;  // no CRC word: the allocation follows the header
    const std::span<const float> pcm = mp2_->decode(mp2_silent_frame_);
    if (pcm.empty()) return;
    const int fs = mp2_->sample_rate().value_or(0);
    if (fs > 0) emit_pcm_(pcm, fs);
}

void DabReceiver::emit_pcm_(std::span<const float> pcm, int fs) {
    if (pcm_blocks_ == pcm_.size()) pcm_.emplace_back();
    PcmBlock& block = pcm_[pcm_blocks_++];
    resample_(pcm, fs, block);
    audio_meter_.add(block);
}

void DabReceiver::resample_(std::span<const float> pcm, int fs, PcmBlock& out) {
    if (fs == FS_OUT || pcm.empty() || fs <= 0) {
        out.assign(pcm.begin(), pcm.end());
        return;
    }
    if (!resampler_ || resampler_fs_ != fs) {
        // Kaiser (beta 5) low-pass of 20 x max(up, down) + 1 taps with its cut-off at the lower
        // Nyquist frequency, run as a stream so that block edges leave no trace.
        const int g = std::gcd(fs, FS_OUT);
        const int up = FS_OUT / g, down = fs / g, widest = std::max(up, down);
        resampler_.emplace(up, down, kaiser_lowpass(20 * widest + 1, 1.0 / widest, 5.0));
        resampler_fs_ = fs;
    }
    // Left and right ride as the real and imaginary parts; the real taps keep them apart.
    stereo_scratch_.resize(pcm.size() / 2);
    for (std::size_t i = 0; i < stereo_scratch_.size(); ++i)
        stereo_scratch_[i] = {pcm[2 * i], pcm[2 * i + 1]};
    const std::span<const cf32> y = resampler_->process(stereo_scratch_);
    out.resize(2 * y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        out[2 * i] = y[i].real();
        out[2 * i + 1] = y[i].imag();
    }
}

}  // namespace ombrix::dsp
