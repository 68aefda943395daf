// The whole receiver over unsigned 8-bit I/Q at 2.048 MS/s, as a dongle delivers it: acquisition,
// the demodulator's tracking, FIC and sub-channel decoding, the audio paths, the measurements and
// the snapshot. The seeds are a few frames cut from a recording, enough that the receiver locks
// and decodes; the mutator keeps an input's length and changes a stretch of it, or drops samples
// somewhere and repeats the last ones, so that a mutated input still holds frames to lock on.
// After each block the receiver's counters must stay in order; now and then a snapshot is taken
// and written as JSON, and the first audio service of the ensemble is selected, so that its
// decoding runs too.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <span>

#include "fuzz/support/checks.h"
#include "ombrix/dsp/receiver/receiver.h"
#include "ombrix/sources/u8_samples.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

using ombrix::dsp::DabReceiver;
using ombrix::dsp::Snapshot;
using ombrix::fuzz::require;

// Samples per call of the receiver: a USB transfer's worth, as the RTL-SDR source hands on.
constexpr std::size_t BLOCK_SAMPLES = 16384;
constexpr int BLOCKS_PER_SNAPSHOT = 8;
// The longest stretch the mutator rewrites at once: small beside a frame (393 216 bytes), so
// that most of the signal stays receivable.
constexpr std::size_t MAX_STRETCH = 4096;

bool finite_or_absent(const std::optional<double>& v) { return !v || std::isfinite(*v); }

void check(const Snapshot& snap, long frames_before) {
    require(snap.frames >= frames_before, "frames never go back");
    require(snap.fib_ok >= 0 && snap.fib_err >= 0, "FIB counters");
    require(!snap.rf.fic_err || (*snap.rf.fic_err >= 0.0 && *snap.rf.fic_err <= 100.0), "FIC error rate");
    const auto rf = snap.gated_rf();
    require(finite_or_absent(rf.cnr) && finite_or_absent(rf.mer) && finite_or_absent(rf.snr), "finite RF");
    if (snap.rf.frame) require(std::isfinite(snap.rf.frame->freq_offset), "finite frequency offset");
    for (const auto& row : snap.services)
        if (row.decoding) {
            const auto& d = *row.decoding;
            require(d.ber_errors >= 0 && d.ber_errors <= d.ber_bits, "service BER counts");
            require(!d.sf_ok || *d.sf_ok <= d.sf_total, "superframes");
            require(!d.au_err || !d.au_total || *d.au_err <= *d.au_total, "access units");
            require(!d.frames_ok || !d.frames_total || *d.frames_ok <= *d.frames_total, "MPEG frames");
            require(ombrix::fuzz::well_formed_utf8(d.dls), "dynamic label text");
        }
    for (const auto& row : snap.services) require(ombrix::fuzz::well_formed_utf8(row.label), "label text");
}

std::optional<std::uint32_t> first_audio_service(const Snapshot& snap) {
    for (const auto& row : snap.services)
        if (row.dab_audio()) return row.sid;
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    DabReceiver receiver;
    receiver.set_serial(true);
    const std::span<const std::uint8_t> bytes(data, size & ~std::size_t{1});
    long frames = 0;
    int blocks = 0;
    for (std::size_t pos = 0; pos < bytes.size(); pos += 2 * BLOCK_SAMPLES) {
        const std::span<const std::uint8_t> block =
            bytes.subspan(pos, std::min(2 * BLOCK_SAMPLES, bytes.size() - pos));
        for (const auto& pcm :
             receiver.process_in_place(block.size() / 2, [&](std::span<ombrix::dsp::cf32> out) {
                 ombrix::sources::convert_u8_iq(block, out, 127.5f, 127.5f);
                 return DabReceiver::Written::finite;
             }))
            for (const float sample : pcm) require(std::isfinite(sample), "finite audio");
        if (++blocks % BLOCKS_PER_SNAPSHOT != 0 && pos + 2 * BLOCK_SAMPLES < bytes.size()) continue;
        const Snapshot snap = receiver.snapshot(true);
        check(snap, frames);
        frames = snap.frames;
        (void)snap.to_json(true);
        if (!receiver.selected())
            if (const auto sid = first_audio_service(snap)) receiver.select(*sid);
    }
    return 0;
}

// Keeps the length: either a stretch of the input goes through libFuzzer's own mutations, or
// samples are lost at a random place and the input's last samples repeat to fill it, as a source
// that drops a USB transfer and stalls would deliver.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    if (size < 4) return LLVMFuzzerMutate(data, size, max_size);
    std::minstd_rand random(seed);
    const std::size_t at = random() % size;
    const std::size_t stretch = std::min<std::size_t>(1 + random() % MAX_STRETCH, size - at);
    if (random() % 4 == 0) {
        const std::size_t lost = 2 * (std::min(stretch, size / 2) / 2);
        std::memmove(data + at, data + at + lost, size - at - lost);
        std::memcpy(data + size - lost, data + size - 2 * lost, lost);
        return size;
    }
    std::uint8_t piece[MAX_STRETCH];
    std::memcpy(piece, data + at, stretch);
    const std::size_t changed = LLVMFuzzerMutate(piece, stretch, stretch);
    std::memcpy(data + at, piece, changed);
    return size;
}
