// The mode I modulator: energy dispersal, convolutional coding with puncturing, time interleaving,
// QPSK, frequency interleaving, differential modulation, OFDM with guard intervals and the null
// symbol with TII.
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "ombrix/base/numeric.h"
#include "ombrix/dsp/params.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/native/binding.h"
#include "ombrix/sim/transmitter.h"

namespace ombrix::sim {
namespace {

constexpr int FIBS_PER_BLOCK = 3;  // one FIC coding block of 768 bits
constexpr int FIBS_PER_FRAME = FIBS_PER_BLOCK * dsp::CIFS_PER_FRAME;
constexpr int FIC_BITS = dsp::FIC_SYMBOLS * dsp::BITS_PER_SYMBOL;
constexpr int SYMBOLS = dsp::L_SYMBOLS;  // phase reference and 75 data symbols
constexpr int DATA_SYMBOLS = SYMBOLS - 1;
constexpr int CIF_COUNT_MODULUS = 5000;
constexpr int TI_DEPTH = 16;

// Each sample is (1/sqrt(K)) sum z_k e^(j 2 pi k n / T_U): the inverse transform's 1/T_U undone
// and the symbol's mean power set to 1. Applied to the phase reference, it carries through the
// differential products, whose factors have unit magnitude.
const float CARRIER_SCALE = static_cast<float>(dsp::T_U / std::sqrt(static_cast<double>(dsp::K)));

void xor_into(std::span<std::uint8_t> bits, std::span<const std::uint8_t> sequence) {
    if (sequence.size() < bits.size())
        throw std::length_error("energy-dispersal sequence shorter than the block");
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] ^= sequence[i];
}

std::size_t bin_of(int carrier) { return static_cast<std::size_t>(dsp::floor_mod(carrier, dsp::T_U)); }

// FFT bin of the carrier that carries QPSK value n of a symbol.
constexpr std::array<std::size_t, dsp::K> FI_BINS = [] {
    std::array<std::size_t, dsp::K> bins{};
    for (std::size_t n = 0; n < bins.size(); ++n)
        bins[n] = static_cast<std::size_t>(dsp::CARRIER_BINS[static_cast<std::size_t>(dsp::FI_POS[n])]);
    return bins;
}();

}  // namespace

// Per sub-channel: its dispersal sequence and a ring of the last 16 coded blocks.
struct DabModulator::SubchannelState {
    const SimService* service;
    std::span<const std::uint8_t> prbs;  // bitrate x 24 bits
    std::vector<std::uint8_t> history;   // TI_DEPTH rows of size x 64 bits, a ring
    int newest = TI_DEPTH - 1;           // ring row of the newest coded block
};

std::vector<std::uint8_t> unpack_bits(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> bits(data.size() * 8);
    for (std::size_t i = 0; i < data.size(); ++i)
        for (int b = 0; b < 8; ++b) bits[i * 8 + static_cast<std::size_t>(b)] = (data[i] >> (7 - b)) & 1;
    return bits;
}

std::vector<std::uint8_t> encode_block(std::span<const std::uint8_t> info_bits,
                                       std::span<const std::uint8_t> mask) {
    const std::vector<std::uint8_t> mother = native::conv_encode(info_bits);
    if (mask.size() != mother.size())
        throw std::invalid_argument("puncturing mask does not match the block length");
    std::vector<std::uint8_t> out;
    out.reserve(mother.size());
    for (std::size_t i = 0; i < mother.size(); ++i)
        if (mask[i]) out.push_back(mother[i]);
    return out;
}

DabModulator::DabModulator(const SimEnsemble& ensemble, std::optional<TiiCode> tii)
    : fib_(ensemble),
      tii_(tii),
      fic_prbs_(dsp::prbs_seq(dsp::FIC_INFO_BITS)),
      symbol_fft_(dsp::T_U, SYMBOLS),
      spectra_(static_cast<std::size_t>(SYMBOLS) * dsp::T_U) {
    for (const SimService& s : ensemble.services) {
        // A bit rate outside the profile's set would only fail frame after frame; refuse it now.
        if (s.prot.info_bits != s.bitrate * 24)
            throw std::invalid_argument("sub-channel " + std::to_string(s.subch_id) + ": bit rate " +
                                        std::to_string(s.bitrate) + " does not fit its protection " +
                                        s.prot.label);
        subchannels_.push_back(SubchannelState{
            &s, dsp::prbs_seq(static_cast<std::size_t>(s.bitrate) * 24),
            std::vector<std::uint8_t>(static_cast<std::size_t>(TI_DEPTH) * s.size * dsp::CU_BITS, 0)});
    }
    if (tii_) {
        // Both carriers of each pair carry the phase reference's phase of the pair's first carrier.
        std::vector<cf32> spectrum(dsp::T_U);
        for (int k : dsp::tii_carriers(tii_->main_id, tii_->sub_id)) {
            const cf32 z = std::polar(
                CARRIER_SCALE,
                static_cast<float>(dsp::PRS_PHASE[static_cast<std::size_t>(dsp::carrier_position(k))]));
            spectrum[bin_of(k)] = z;
            spectrum[bin_of(k + 1)] = z;
        }
        const dsp::Fft fft(dsp::T_U);
        fft.inverse(spectrum, spectrum);
        tii_null_.resize(dsp::T_NULL);
        std::copy(spectrum.end() - (dsp::T_NULL - dsp::T_U), spectrum.end(), tii_null_.begin());
        std::copy(spectrum.begin(), spectrum.end(), tii_null_.begin() + (dsp::T_NULL - dsp::T_U));
    }
}

DabModulator::~DabModulator() = default;

std::vector<std::uint8_t> DabModulator::fic_symbol_bits(UtcTime utc) {
    const std::vector<Fib> fibs = fib_.fibs(FIBS_PER_FRAME, cif_count_, utc);
    std::vector<std::uint8_t> out;
    out.reserve(FIC_BITS);
    for (int c = 0; c < FIBS_PER_FRAME / FIBS_PER_BLOCK; ++c) {
        Bytes block;
        for (int f = 0; f < FIBS_PER_BLOCK; ++f) {
            const Fib& fib = fibs[static_cast<std::size_t>(c * FIBS_PER_BLOCK + f)];
            block.insert(block.end(), fib.begin(), fib.end());
        }
        std::vector<std::uint8_t> bits = unpack_bits(block);
        xor_into(bits, fic_prbs_);
        const std::vector<std::uint8_t> coded = encode_block(bits, dsp::FIC_MASK);
        out.insert(out.end(), coded.begin(), coded.end());
    }
    return out;
}

std::vector<std::uint8_t> DabModulator::cif_bits(const CifFrames& frames) {
    std::vector<std::uint8_t> cif(dsp::CIF_BITS, 0);
    for (SubchannelState& sc : subchannels_) {
        const SimService& s = *sc.service;
        const std::size_t frame_bytes = static_cast<std::size_t>(s.bitrate) * 3;
        const auto it = frames.find(s.subch_id);
        std::vector<std::uint8_t> bits;
        if (it == frames.end()) {
            bits.assign(frame_bytes * 8, 0);
        } else {
            if (it->second.size() != frame_bytes)
                throw std::invalid_argument("logical frame of sub-channel " + std::to_string(s.subch_id) +
                                            " is not bitrate x 3 bytes");
            bits = unpack_bits(it->second);
        }
        xor_into(bits, sc.prbs);
        const std::vector<std::uint8_t> coded = encode_block(bits, s.prot.mask);

        const std::size_t row_len = static_cast<std::size_t>(s.size) * dsp::CU_BITS;
        sc.newest = (sc.newest + 1) % TI_DEPTH;
        std::uint8_t* row = &sc.history[static_cast<std::size_t>(sc.newest) * row_len];
        std::copy(coded.begin(), coded.end(), row);
        std::fill(row + coded.size(), row + row_len, 0);  // the profile's padding bits

        std::uint8_t* dest = &cif[static_cast<std::size_t>(s.start) * dsp::CU_BITS];
        for (std::size_t j = 0; j < row_len; ++j) {
            const int delayed = (sc.newest - dsp::TI_DELAY[j % TI_DEPTH] + TI_DEPTH) % TI_DEPTH;
            dest[j] = sc.history[static_cast<std::size_t>(delayed) * row_len + j];
        }
    }
    return cif;
}

std::vector<cf32> DabModulator::frame(std::span<const CifFrames> logical_frames, UtcTime utc) {
    std::vector<cf32> out(dsp::FRAME);
    frame(logical_frames, utc, out);
    return out;
}

void DabModulator::frame(std::span<const CifFrames> logical_frames, UtcTime utc, std::span<cf32> out) {
    if (logical_frames.size() != dsp::CIFS_PER_FRAME)
        throw std::invalid_argument("a frame takes the logical frames of exactly 4 CIFs");
    if (out.size() < static_cast<std::size_t>(dsp::FRAME))
        throw std::invalid_argument("frame buffer too short");
    std::vector<std::uint8_t> bits = fic_symbol_bits(utc);
    bits.reserve(static_cast<std::size_t>(DATA_SYMBOLS) * dsp::BITS_PER_SYMBOL);
    for (const CifFrames& frames : logical_frames) {
        const std::vector<std::uint8_t> cif = cif_bits(frames);
        bits.insert(bits.end(), cif.begin(), cif.end());
    }
    // Counts are multiples of 4 and 5000 is a multiple of 8, so TII alternates without a break.
    const bool with_tii = cif_count_ % 8 < 4;
    cif_count_ = (cif_count_ + dsp::CIFS_PER_FRAME) % CIF_COUNT_MODULUS;
    modulate(bits, with_tii, out);
}

void DabModulator::modulate(std::span<const std::uint8_t> data_bits, bool with_tii, std::span<cf32> out) {
    const float amp = static_cast<float>(1.0 / std::sqrt(2.0));
    // The inverse transform of the last frame overwrote the rows: clear the bins between carriers.
    std::fill(spectra_.begin(), spectra_.end(), cf32{});
    for (int p = 0; p < dsp::K; ++p)
        spectra_[static_cast<std::size_t>(dsp::CARRIER_BINS[static_cast<std::size_t>(p)])] =
            dsp::PRS_CARRIERS[static_cast<std::size_t>(p)] * CARRIER_SCALE;
    // Each data row multiplies the row before it, carrier by carrier, with its interleaved QPSK.
    for (int l = 1; l <= DATA_SYMBOLS; ++l) {
        const std::uint8_t* b = &data_bits[static_cast<std::size_t>(l - 1) * dsp::BITS_PER_SYMBOL];
        const cf32* before = &spectra_[static_cast<std::size_t>(l - 1) * dsp::T_U];
        cf32* row = &spectra_[static_cast<std::size_t>(l) * dsp::T_U];
        for (std::size_t n = 0; n < static_cast<std::size_t>(dsp::K); ++n) {
            const cf32 q(b[n] ? -amp : amp, b[n + dsp::K] ? -amp : amp);
            const std::size_t bin = FI_BINS[n];
            row[bin] = before[bin] * q;
        }
    }
    symbol_fft_.inverse_rows(spectra_, spectra_);

    if (with_tii && tii_)
        std::copy(tii_null_.begin(), tii_null_.end(), out.begin());
    else
        std::fill(out.begin(), out.begin() + dsp::T_NULL, cf32{});
    cf32* dest = out.data() + dsp::T_NULL;
    for (int l = 0; l < SYMBOLS; ++l) {
        const cf32* sym = &spectra_[static_cast<std::size_t>(l) * dsp::T_U];
        dest = std::copy(sym + dsp::T_U - dsp::T_G, sym + dsp::T_U, dest);  // guard: the symbol's tail
        dest = std::copy(sym, sym + dsp::T_U, dest);
    }
}

}  // namespace ombrix::sim
