#include "ombrix/dsp/channel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ombrix/native/binding.h"

#ifdef __SSE__
#include <xmmintrin.h>
#endif

namespace ombrix::dsp {
namespace {

// Bits 0..whole-1 of the delay classes' runs into their order, bit i of class m to out[16 i + m]:
// where SSE is there, four bits of every class at a time as four 4 x 4 transposes, one load and
// one store for four bits where the plain loop takes one for each.
void interleave_classes(const std::array<const float*, SubchannelDecoder::TI_DEPTH>& source,
                        std::size_t whole, float* out) {
    constexpr std::size_t DEPTH = SubchannelDecoder::TI_DEPTH;
    std::size_t i = 0;
#ifdef __SSE__
    for (; i + 4 <= whole; i += 4)
        for (std::size_t m = 0; m < DEPTH; m += 4) {
            __m128 r0 = _mm_loadu_ps(source[m] + i), r1 = _mm_loadu_ps(source[m + 1] + i);
            __m128 r2 = _mm_loadu_ps(source[m + 2] + i), r3 = _mm_loadu_ps(source[m + 3] + i);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(out + DEPTH * i + m, r0);
            _mm_storeu_ps(out + DEPTH * (i + 1) + m, r1);
            _mm_storeu_ps(out + DEPTH * (i + 2) + m, r2);
            _mm_storeu_ps(out + DEPTH * (i + 3) + m, r3);
        }
#endif
    for (; i < whole; ++i)
        for (std::size_t m = 0; m < DEPTH; ++m) out[DEPTH * i + m] = source[m][i];
}

// Removes the energy dispersal and packs the bits eight to a byte, first bit in the MSB. Eight bits
// at a time: as the bytes of a little-endian word (first bit lowest), the product with
// 0x8040201008040201 gathers bit 0 of byte j into bit 63 - j.
void unscramble_pack(std::span<const std::uint8_t> bits, std::span<const std::uint8_t> prbs,
                     std::span<std::uint8_t> bytes) {
    static_assert(std::endian::native == std::endian::little);
    constexpr std::uint64_t LOW_BITS = 0x0101010101010101ull, GATHER = 0x8040201008040201ull;
    for (std::size_t b = 0; b < bytes.size(); ++b) {
        std::uint64_t word, mask;
        std::memcpy(&word, bits.data() + 8 * b, 8);
        std::memcpy(&mask, prbs.data() + 8 * b, 8);
        bytes[b] = static_cast<std::uint8_t>((((word ^ mask) & LOW_BITS) * GATHER) >> 56);
    }
}

// The FEC library reports an internal failure (out of memory) as a negative count and no bits;
// the unit is then lost like an undecodable one, not counted.
void checked(const native::ViterbiCounts& decoded) {
    if (decoded.errors < 0) throw std::runtime_error("Viterbi decoding failed");
}

}  // namespace

FicDecoder::FicDecoder() = default;

std::span<const Fib> FicDecoder::decode(std::span<const float> soft) {
    const std::span<const std::uint8_t> prbs = prbs_seq(FIC_INFO_BITS);
    std::array<std::uint8_t, FIC_INFO_BITS / 8> bytes{};
    for (std::size_t cif = 0; cif < CIFS_PER_FRAME; ++cif) {
        const std::size_t from = cif * FIC_BITS_PER_CIF;
        if (soft.size() < from + FIC_BITS_PER_CIF)
            throw std::invalid_argument("FIC soft bits missing for CIF " + std::to_string(cif));
        const native::ViterbiCounts counts = native::viterbi_punctured_into(
            soft.subspan(from, FIC_BITS_PER_CIF), FIC_MASK, FIC_INFO_BITS, bits_);
        checked(counts);
        ber_err_ += counts.errors;
        ber_bits_ += counts.compared;
        unscramble_pack(bits_, prbs, bytes);
        for (std::size_t j = 0; j < FIBS_PER_CIF; ++j) {
            Fib& f = fibs_[cif * FIBS_PER_CIF + j];
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(j * FIB_BYTES), FIB_BYTES, f.fib.begin());
            const std::uint16_t stored = static_cast<std::uint16_t>(f.fib[30] << 8 | f.fib[31]);
            f.crc_ok = native::crc16(std::span(f.fib).first(30)) == stored;
        }
    }
    return fibs_;
}

std::array<std::span<const float>, CIFS_PER_FRAME> msc_cifs(std::span<const float> soft) {
    const std::size_t msc_from = static_cast<std::size_t>(FIC_SYMBOLS) * BITS_PER_SYMBOL;
    if (soft.size() < msc_from + CIFS_PER_FRAME * CIF_BITS)
        throw std::invalid_argument("soft-bit matrix too small for the MSC");
    std::array<std::span<const float>, CIFS_PER_FRAME> cifs;
    for (std::size_t i = 0; i < CIFS_PER_FRAME; ++i)
        cifs[i] = soft.subspan(msc_from + i * CIF_BITS, CIF_BITS);
    return cifs;
}

namespace {

void check_place(int id, int start, int size) {
    const int cif_cus = CIF_BITS / CU_BITS;
    if (start < 0 || size <= 0 || start + size > cif_cus)
        throw std::invalid_argument("sub-channel " + std::to_string(id) + " reaches beyond the CIF (start " +
                                    std::to_string(start) + " + size " + std::to_string(size) + " > " +
                                    std::to_string(cif_cus) + " CU)");
}

}  // namespace

void SubchannelDecoder::move_to(int start) {
    check_place(id_, start, size_);
    start_ = start;
}

SubchannelDecoder::SubchannelDecoder(int id, int start, int size, const SubchannelProtection& protection)
    : id_(id), start_(start), size_(size) {
    check_place(id, start, size);
    const std::string name = "sub-channel " + std::to_string(id);
    n_ = static_cast<std::size_t>(size) * CU_BITS;
    nbits_ = static_cast<std::size_t>(protection.info_bits);
    const auto coded = static_cast<std::size_t>(std::count_if(protection.mask.begin(), protection.mask.end(),
                                                              [](std::uint8_t sent) { return sent != 0; }));
    if (coded > n_)
        throw std::invalid_argument(name + " is smaller than its protection profile (" + std::to_string(n_) +
                                    " bits for " + std::to_string(coded) + " coded bits)");
    if (nbits_ % 8 != 0 || nbits_ > static_cast<std::size_t>(CIF_BITS))
        throw std::invalid_argument(name + " has an unusable protection profile");
    prbs_ = prbs_seq(static_cast<int>(nbits_));
    // With h of TI_DEPTH CIFs held, h / TI_DEPTH of the transmitted bits of the frame due are in.
    const double rate = static_cast<double>(nbits_) / static_cast<double>(coded);
    min_fill_ =
        std::clamp(static_cast<int>(std::ceil(TI_DEPTH * rate / MAX_PARTIAL_RATE - 1e-9)), 1, TI_DEPTH);
    sent_ = protection.mask;
    received_.resize(coded);
    const std::size_t run = n_ / TI_DEPTH;
    std::size_t held = 0;
    for (std::size_t m = 0; m < TI_DEPTH; ++m) {
        class_ring_[m] = held;
        held += ring_runs(m) * run;
    }
    hist_.assign(held, 0.0f);
    bits_.resize(nbits_);
    frame_.resize(nbits_ / 8);
}

std::size_t SubchannelDecoder::ring_runs(std::size_t m) {
    return static_cast<std::size_t>(TI_DEPTH - TI_DELAY[m]);
}

float* SubchannelDecoder::class_run(std::size_t m, std::size_t cif) {
    return hist_.data() + class_ring_[m] + cif % ring_runs(m) * (n_ / TI_DEPTH);
}

void SubchannelDecoder::reset() {
    drop_held();
    ber_err_ = ber_bits_ = frames_ = 0;
}

void SubchannelDecoder::drop_held() {
    std::fill(hist_.begin(), hist_.end(), 0.0f);
    count_ = 0;
}

std::optional<std::span<const std::uint8_t>> SubchannelDecoder::push_cif(std::span<const float> cif_soft) {
    if (cif_soft.size() < static_cast<std::size_t>(CIF_BITS))
        throw std::invalid_argument("CIF block holds " + std::to_string(cif_soft.size()) + " soft bits");
    // Bit k of the sub-channel goes to its delay class k mod 16, into the class ring's run of
    // this CIF: a frame then reads 16 runs from start to end instead of one bit in every 16 of 16
    // CIFs.
    const std::size_t run = n_ / TI_DEPTH;
    const float* in = cif_soft.data() + static_cast<std::ptrdiff_t>(start_) * CU_BITS;
    std::array<float*, TI_DEPTH> into;
    for (std::size_t m = 0; m < TI_DEPTH; ++m) into[m] = class_run(m, static_cast<std::size_t>(count_));
    for (std::size_t i = 0; i < run; ++i)
        for (std::size_t m = 0; m < TI_DEPTH; ++m) into[m][i] = in[TI_DEPTH * i + m];
    ++count_;
    if (count_ < min_fill_) return std::nullopt;

    // Bit k of the logical frame completed by CIF c comes from CIF c - 15 + TI_DELAY[k mod 16],
    // the oldest its class's ring holds: the run after c's. Runs not yet written still hold the
    // zeros of construction: erasures. Soft bits beyond the profile's coded bits are its filler
    // bits, or spare capacity: unused.
    std::array<const float*, TI_DEPTH> source;
    for (std::size_t m = 0; m < TI_DEPTH; ++m) source[m] = class_run(m, static_cast<std::size_t>(count_));
    // The frame's transmitted bits in their order: bit k is bit k / 16 of its class's run. The
    // decoder puts them at their mother-code places itself, the punctured ones erased.
    const std::size_t whole = received_.size() / TI_DEPTH;
    interleave_classes(source, whole, received_.data());
    float* out = received_.data() + whole * TI_DEPTH;
    for (std::size_t m = 0; m < received_.size() % TI_DEPTH; ++m) out[m] = source[m][whole];
    const native::ViterbiCounts decoded =
        native::viterbi_punctured_into(received_, sent_, static_cast<int>(nbits_), bits_);
    checked(decoded);
    if (count_ < TI_DEPTH &&
        (decoded.compared == 0 || static_cast<double>(decoded.errors) >
                                      MAX_PARTIAL_DISAGREEMENT * static_cast<double>(decoded.compared)))
        return std::nullopt;
    ber_err_ += decoded.errors;
    ber_bits_ += decoded.compared;
    ++frames_;
    unscramble_pack(bits_, prbs_, frame_);
    return frame_;
}

}  // namespace ombrix::dsp
