// One simulated DAB+ service: programme, AAC access units with the dynamic label in their PAD,
// superframes and the RS(120,110) outer code with its virtual interleaving.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "ombrix/native/binding.h"
#include "ombrix/sim/simulator.h"

namespace ombrix::sim {
namespace {

constexpr int SF_ROWS = 110;  // data rows of the interleaver: one RS(120,110) code word per column
constexpr int RS_PARITY = 10;
constexpr int LOGICAL_FRAMES = 5;
constexpr std::size_t QUEUE_LOW = 4;  // frames kept ready so that every take finds one
constexpr int SAMPLE_RATE = 48000;

std::int16_t quantise(double v) {
    // Truncation toward zero, as a plain integer conversion of the clipped value does.
    return static_cast<std::int16_t>(std::clamp(v * 32767.0, -32768.0, 32767.0));
}

std::optional<std::vector<dsp::DlPlusTag>> dlplus_of(const DlsEntry& entry) {
    if (entry.tags.empty()) return std::nullopt;
    std::vector<dsp::DlPlusTag> tags;
    for (const DlPlusTag& tag : entry.tags) tags.push_back({tag.content_type, tag.start, tag.length});
    return tags;
}

}  // namespace

std::array<Bytes, 5> rs_protect(std::span<const std::uint8_t> sf, int s) {
    const std::size_t cols = s > 0 ? static_cast<std::size_t>(s) : 0;
    if (s < 0 || sf.size() != SF_ROWS * cols)
        throw std::invalid_argument("superframe of " + std::to_string(sf.size()) +
                                    " bytes for sub-channel index " + std::to_string(s));
    // 120 rows of s columns, row after row: the superframe fills rows 0 to 109, the parity of
    // column j's code word fills rows 110 to 119 of that column.
    Bytes buffer(sf.begin(), sf.end());
    buffer.resize((SF_ROWS + RS_PARITY) * cols);
    std::array<std::uint8_t, SF_ROWS> word{};
    for (std::size_t j = 0; j < cols; ++j) {
        for (std::size_t r = 0; r < SF_ROWS; ++r) word[r] = sf[r * cols + j];
        const std::array<std::uint8_t, RS_PARITY> parity = native::rs_encode(word);
        for (std::size_t m = 0; m < RS_PARITY; ++m) buffer[(SF_ROWS + m) * cols + j] = parity[m];
    }
    std::array<Bytes, 5> frames;
    const std::size_t frame_bytes = buffer.size() / LOGICAL_FRAMES;
    for (std::size_t f = 0; f < LOGICAL_FRAMES; ++f)
        frames[f].assign(buffer.begin() + static_cast<std::ptrdiff_t>(f * frame_bytes),
                         buffer.begin() + static_cast<std::ptrdiff_t>((f + 1) * frame_bytes));
    return frames;
}

AudioService::AudioService(const SimService& service, std::uint64_t seed)
    : svc(service),
      s(service.bitrate / 8),
      channels(service.stereo || service.ps ? 2 : 1),
      // PS runs only on top of SBR.
      enc(s, SAMPLE_RATE, channels, service.sbr || service.ps, service.ps),
      gen(service.tone, SAMPLE_RATE, seed),
      programme_(2 * static_cast<std::size_t>(enc.frame())),
      pcm_(static_cast<std::size_t>(enc.frame()) * static_cast<std::size_t>(channels)) {
    if (svc.dls.empty()) throw std::invalid_argument("a simulated service needs a label list");
}

Bytes AudioService::take() {
    fill();
    Bytes frame = std::move(queue.front());
    queue.pop_front();
    return frame;
}

void AudioService::fill() {
    while (queue.size() < QUEUE_LOW) {
        if (pad.idle() && au_count % LABEL_PERIOD_AUS == 0) next_dls();
        gen.block(programme_);
        const std::size_t rows = programme_.size() / 2;
        if (channels == 1) {
            for (std::size_t i = 0; i < rows; ++i)
                pcm_[i] = quantise((programme_[2 * i] + programme_[2 * i + 1]) / 2.0);
        } else {
            for (std::size_t i = 0; i < 2 * rows; ++i) pcm_[i] = quantise(programme_[i]);
        }
        const Bytes field = pad.next();
        const std::vector<std::uint8_t> sf = enc.encode(pcm_, field);
        ++au_count;
        if (!sf.empty())
            for (Bytes& frame : rs_protect(sf, s)) queue.push_back(std::move(frame));
    }
}

void AudioService::next_dls() {
    const DlsEntry& entry = svc.dls[static_cast<std::size_t>(dls_i) % svc.dls.size()];
    ++dls_i;
    dls_toggle ^= 1;
    const std::vector<Bytes> groups = dsp::dls_groups(entry.text, dls_toggle, 15, dlplus_of(entry));
    // Twice in a row, so that a receiver that missed a segment has the label a moment later.
    std::vector<Bytes> twice = groups;
    twice.insert(twice.end(), groups.begin(), groups.end());
    pad.set_groups(std::move(twice));
}

}  // namespace ombrix::sim
