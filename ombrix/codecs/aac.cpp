#include "ombrix/codecs/aac.h"

#include <neaacdec.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "ombrix/codecs/loader.h"

namespace ombrix::codecs {
namespace {

// The faad2 functions, bound by name once per process.
struct Faad {
    Library lib;
    decltype(&NeAACDecOpen) open;
    decltype(&NeAACDecGetCurrentConfiguration) get_configuration;
    decltype(&NeAACDecSetConfiguration) set_configuration;
    decltype(&NeAACDecInit2) init2;
    decltype(&NeAACDecDecode) decode;
    decltype(&NeAACDecClose) close;
    decltype(&NeAACDecAudioSpecificConfig) parse_asc;

    explicit Faad(Library l)
        : lib(std::move(l)),
          open(lib.function<NeAACDecHandle()>("NeAACDecOpen")),
          get_configuration(
              lib.function<NeAACDecConfigurationPtr(NeAACDecHandle)>("NeAACDecGetCurrentConfiguration")),
          set_configuration(lib.function<unsigned char(NeAACDecHandle, NeAACDecConfigurationPtr)>(
              "NeAACDecSetConfiguration")),
          init2(lib.function<char(NeAACDecHandle, unsigned char*, unsigned long, unsigned long*,
                                  unsigned char*)>("NeAACDecInit2")),
          decode(lib.function<void*(NeAACDecHandle, NeAACDecFrameInfo*, unsigned char*, unsigned long)>(
              "NeAACDecDecode")),
          close(lib.function<void(NeAACDecHandle)>("NeAACDecClose")),
          parse_asc(lib.function<char(unsigned char*, unsigned long, mp4AudioSpecificConfig*)>(
              "NeAACDecAudioSpecificConfig")) {}
};

// Loaded by the first decoder and kept for the life of the process (never unloaded, so no decoder
// can outlive its functions). Threads that arrive during a load wait for its outcome; a failure
// leaves the binding unloaded for the next user to try again.
const Faad& faad() {
    static std::mutex mutex;
    static const Faad* binding = nullptr;
    std::lock_guard lock(mutex);
    if (!binding) binding = new Faad(load_dll({"libfaad-2.dll", "libfaad.so.2", "libfaad.2.dylib"}));
    return *binding;
}

// samplingFrequencyIndex of ISO/IEC 14496-3 for the rates a DAB+ stream can have.
int sr_index(int rate) {
    switch (rate) {
        case 48000:
            return 3;
        case 32000:
            return 5;
        case 24000:
            return 6;
        default:
            return 8;  // 16000
    }
}

}  // namespace

std::vector<uint8_t> dabplus_asc(bool dac_rate_48, bool sbr, bool stereo, bool ps) {
    const int fs = dac_rate_48 ? 48000 : 32000;
    const int core = sbr ? sr_index(fs / 2) : sr_index(fs);
    const int channels = stereo ? 2 : 1;
    // audioObjectType 2, core index, channel configuration, frameLengthFlag 1 (960 samples).
    std::vector<uint8_t> asc;
    asc.reserve(7);
    asc.push_back(static_cast<uint8_t>(0x10 | (core >> 1)));
    asc.push_back(static_cast<uint8_t>(((core & 1) << 7) | (channels << 3) | 0x04));
    if (sbr) {
        // Sync extension 0x2B7, extension object type 5 (SBR), sbrPresentFlag, output rate index;
        // with PS the next sync extension 0x548 begins in the low three bits.
        asc.push_back(0x56);
        asc.push_back(0xE5);
        asc.push_back(static_cast<uint8_t>(0x80 | (sr_index(fs) << 3) | (ps ? 0x05 : 0x00)));
        if (ps) {
            asc.push_back(0x48);  // rest of 0x548, psPresentFlag 1, zero padding
            asc.push_back(0x80);
        }
    }
    return asc;
}

AacDecoder::AacDecoder(std::span<const uint8_t> asc) {
    const Faad& f = faad();
    NeAACDecHandle h = f.open();
    if (!h) throw std::runtime_error("NeAACDecOpen failed");
    handle_.reset(h);
    NeAACDecConfigurationPtr config = f.get_configuration(h);
    config->outputFormat = FAAD_FMT_FLOAT;  // full scale 1.0
    config->downMatrix = 1;                 // more than two channels fold down to stereo
    f.set_configuration(h, config);

    std::vector<unsigned char> config_bytes(asc.begin(), asc.end());
    unsigned long rate = 0;
    unsigned char channels = 0;
    const char r = config_bytes.empty()
                       ? char(-1)
                       : f.init2(h, config_bytes.data(), config_bytes.size(), &rate, &channels);
    if (r != 0) {
        char code[8];
        std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(static_cast<unsigned char>(r)));
        throw std::runtime_error(std::string("NeAACDecInit2 error 0x") + code);
    }
    // The library holds back the output of a stream's first frame; it stands in as silence of one
    // frame, so that every AU yields one frame of PCM.
    mp4AudioSpecificConfig parsed{};
    if (f.parse_asc(config_bytes.data(), config_bytes.size(), &parsed) == 0)
        frame_length_ = (parsed.frameLengthFlag ? 960 : 1024) * (parsed.sbr_present_flag == 1 ? 2 : 1);
}

void AacDecoder::HandleDeleter::operator()(void* handle) const { faad().close(handle); }

void AacDecoder::close() { handle_.reset(); }

std::optional<std::span<const float>> AacDecoder::decode(std::span<const uint8_t> au, bool conceal) {
    if (!handle_) return std::nullopt;
    if (conceal) return conceal_frame();
    // faad2 must never be handed an empty buffer.
    if (au.empty()) {
        ++errors_;
        return std::nullopt;
    }
    input_.assign(au.begin(), au.end());
    NeAACDecFrameInfo info{};
    const auto* pcm =
        static_cast<const float*>(faad().decode(handle_.get(), &info, input_.data(), input_.size()));
    if (info.error != 0 || (!pcm && info.samples > 0) || info.channels == 0) {
        ++errors_;
        return std::nullopt;
    }
    sample_rate_ = static_cast<int>(info.samplerate);
    if (info.samples == 0) {
        out_.assign(frame_length_ * 2, 0.0f);
        return out_;
    }
    const std::size_t channels = info.channels;
    const std::size_t frames = info.samples / channels;
    out_.resize(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const float* row = pcm + i * channels;
        out_[2 * i] = row[0];
        out_[2 * i + 1] = channels > 1 ? row[1] : row[0];
    }
    // The frame becomes the last good one by trading buffers, without a copy.
    std::swap(out_, last_good_);
    concealed_in_row_ = 0;
    return last_good_;
}

// faad2 has no concealment of its own: the first lost frame repeats the last good one under a
// linear fade to zero, so the gap starts without a click; further lost frames are silence.
std::optional<std::span<const float>> AacDecoder::conceal_frame() {
    if (last_good_.empty()) {
        ++errors_;
        return std::nullopt;
    }
    out_.assign(last_good_.size(), 0.0f);
    if (concealed_in_row_ == 0) {
        const std::size_t frames = last_good_.size() / 2;
        const float step = frames > 1 ? 1.0f / static_cast<float>(frames - 1) : 0.0f;
        for (std::size_t i = 0; i < frames; ++i) {
            const float gain = 1.0f - step * static_cast<float>(i);
            out_[2 * i] = last_good_[2 * i] * gain;
            out_[2 * i + 1] = last_good_[2 * i + 1] * gain;
        }
    }
    ++concealed_in_row_;
    return out_;
}

}  // namespace ombrix::codecs
