// The whole receiver over unsigned 8-bit I/Q at 2.048 MS/s, as a dongle delivers it: acquisition,
// the demodulator's tracking, FIC and sub-channel decoding, the audio paths, the measurements and
// the snapshot. An input does not hold the samples (megabytes, of which a mutation changes a
// speck): its first byte picks one of two streams that lock within two frames (fuzz/iq/: six
// frames each, of the simulated ensemble and of a recording from half a frame past its frame 30:
// enough for the selected service's superframes to leave the time de-interleaver), and
// the rest lists what befalls the stream on its way, one edit of 6 bytes after another: kind,
// where (a fraction of the stream's length, 2 bytes), how long (2 bytes, in units of 4 samples)
// and a parameter. A stretch is lost or delivered twice, as USB transfers are, held at one level
// (silence, or a DC offset), given noise, faded or driven into clipping, turned to another carrier
// frequency, loses a sample every few (a slow clock), or is overwritten by the bytes that follow
// the edit in the input (its length counts them). So every input reaches the FIC and the
// selected service's decoding, and the fuzzer works on a few hundred bytes. After each block the
// receiver's counters must stay in order, and now and then a snapshot is taken and written as
// JSON; the first audio service of the ensemble is selected, so that its decoding runs too.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "fuzz/support/checks.h"
#include "ombrix/dsp/receiver/receiver.h"
#include "ombrix/sources/u8_samples.h"

namespace {

using ombrix::dsp::DabReceiver;
using ombrix::dsp::Snapshot;
using ombrix::fuzz::require;

// Samples per call of the receiver: a USB transfer's worth, as the RTL-SDR source hands on.
constexpr std::size_t BLOCK_SAMPLES = 16384;
constexpr int BLOCKS_PER_SNAPSHOT = 8;
constexpr std::size_t FRAME_SAMPLES = 196608;
constexpr double SAMPLE_RATE = 2.048e6;

using Stream = std::vector<std::uint8_t>;  // I and Q bytes in turn

// The streams that the inputs edit, read once; without them the target cannot run.
const std::array<Stream, 2>& streams() {
    static const std::array<Stream, 2> loaded = [] {
        std::array<Stream, 2> out;
        const char* names[] = {"simulated-6-frames.u8", "recording-6-frames-from-mid-frame.u8"};
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::string path = std::string(OMBRIX_FUZZ_STREAMS) + "/" + names[i];
            std::ifstream file(path, std::ios::binary);
            out[i].assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            if (out[i].size() < 2 * FRAME_SAMPLES) {
                std::fprintf(stderr, "receiver_iq: cannot read the stream %s\n", path.c_str());
                std::abort();
            }
            out[i].resize(out[i].size() & ~std::size_t{1});
        }
        return out;
    }();
    return loaded;
}

std::uint8_t clipped(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The kinds of edit, each on the samples [at, at + length) of the stream as it is by then.
enum class Edit : std::uint8_t { lose, repeat, level, noise, gain, turn, bytes, slips };
constexpr std::size_t EDIT_BYTES = 6;
constexpr int EDIT_KINDS = 8;

// Applies the edits of `list` to `iq`, which never grows past a frame beyond where it began.
void apply(std::span<const std::uint8_t> list, Stream& iq) {
    const std::size_t limit = iq.size() + 2 * FRAME_SAMPLES;
    std::size_t pos = 0;
    while (list.size() - pos >= EDIT_BYTES) {
        const std::uint8_t* e = list.data() + pos;
        pos += EDIT_BYTES;
        const auto kind = static_cast<Edit>(e[0] % EDIT_KINDS);
        const std::size_t samples = iq.size() / 2;
        const std::size_t at = (((e[1] << 8) | e[2]) * samples) >> 16;
        const std::size_t length = std::min<std::size_t>(4 * ((e[3] << 8) | e[4]), samples - at);
        const std::uint8_t param = e[5];
        const auto first = iq.begin() + static_cast<std::ptrdiff_t>(2 * at);
        const auto last = first + static_cast<std::ptrdiff_t>(2 * length);
        switch (kind) {
            case Edit::lose:
                iq.erase(first, last);
                break;
            case Edit::repeat:
                if (iq.size() + 2 * length <= limit) {
                    const Stream again(first, last);
                    iq.insert(last, again.begin(), again.end());
                }
                break;
            case Edit::level:
                std::fill(first, last, param);
                break;
            case Edit::noise: {
                std::minstd_rand random(static_cast<unsigned>(at) + 1);
                for (auto it = first; it != last; ++it)
                    *it = clipped(*it + static_cast<int>(random() % (2u * param + 1)) - param);
                break;
            }
            case Edit::gain:
                for (auto it = first; it != last; ++it) *it = clipped(127.5 + (*it - 127.5) * param / 32.0);
                break;
            case Edit::turn: {
                // Up to 12.8 kHz either way, as when the tuner jumps.
                const double hz = 100.0 * static_cast<std::int8_t>(param);
                const std::complex<double> step = std::polar(1.0, 2.0 * std::numbers::pi * hz / SAMPLE_RATE);
                std::complex<double> turn = 1.0;
                for (auto it = first; it != last; it += 2, turn *= step) {
                    const std::complex<double> x = std::complex<double>(it[0] - 127.5, it[1] - 127.5) * turn;
                    it[0] = clipped(127.5 + x.real());
                    it[1] = clipped(127.5 + x.imag());
                }
                break;
            }
            case Edit::bytes: {
                // The bytes that follow the edit in the list, as many as it says, written over the stream.
                const std::size_t n = std::min(
                    {static_cast<std::size_t>((e[3] << 8) | e[4]), list.size() - pos, iq.size() - 2 * at});
                std::copy_n(list.data() + pos, n, first);
                pos += n;
                break;
            }
            case Edit::slips: {
                // One sample lost in every `every`: a clock up to 6 % slow.
                const std::size_t every = 16 + 4 * std::size_t{param};
                auto out = first;
                for (std::size_t i = 0; i < length; ++i)
                    if (i % every != every - 1) {
                        out[0] = first[static_cast<std::ptrdiff_t>(2 * i)];
                        out[1] = first[static_cast<std::ptrdiff_t>(2 * i + 1)];
                        out += 2;
                    }
                iq.erase(out, last);
                break;
            }
        }
    }
}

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

std::optional<std::uint32_t> first_audio_service(const std::vector<ombrix::dsp::ServiceRow>& services) {
    for (const auto& row : services)
        if (row.dab_audio()) return row.sid;
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Stream iq = streams()[data[0] % streams().size()];
    apply(std::span(data, size).subspan(1), iq);
    DabReceiver receiver;
    receiver.set_serial(true);
    const std::span<const std::uint8_t> bytes(iq);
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
        // The first audio service is selected as soon as the FIC names it, so that its sub-channel's
        // decoding starts within the few frames an input holds.
        if (!receiver.selected())
            if (const auto sid = first_audio_service(receiver.service_rows())) receiver.select(*sid);
        if (++blocks % BLOCKS_PER_SNAPSHOT != 0 && pos + 2 * BLOCK_SAMPLES < bytes.size()) continue;
        const Snapshot snap = receiver.snapshot(true);
        check(snap, frames);
        frames = snap.frames;
        (void)snap.to_json(true);
    }
    return 0;
}
