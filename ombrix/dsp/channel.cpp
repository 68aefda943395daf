#include "ombrix/dsp/channel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ombrix/native/binding.h"

namespace ombrix::dsp {
namespace {

template <typename Mask>
std::vector<std::uint32_t> sent_positions_of(const Mask& mask) {
    std::vector<std::uint32_t> positions;
    for (std::size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) positions.push_back(static_cast<std::uint32_t>(i));
    return positions;
}

// Puts the received bits back at their mother-code positions. The punctured positions are never
// written: they keep the erasures (0) that `full` was made with.
void depuncture(std::span<const float> received, std::span<const std::uint32_t> sent_positions,
                std::span<float> full) {
    for (std::size_t j = 0; j < sent_positions.size(); ++j) full[sent_positions[j]] = received[j];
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

FicDecoder::FicDecoder() : sent_positions_(sent_positions_of(FIC_MASK)), full_(FIC_MASK.size()) {}

std::span<const Fib> FicDecoder::decode(std::span<const float> soft) {
    const std::span<const std::uint8_t> prbs = prbs_seq(FIC_INFO_BITS);
    std::array<std::uint8_t, FIC_INFO_BITS / 8> bytes{};
    for (std::size_t cif = 0; cif < CIFS_PER_FRAME; ++cif) {
        const std::size_t from = cif * FIC_BITS_PER_CIF;
        if (soft.size() < from + FIC_BITS_PER_CIF)
            throw std::invalid_argument("FIC soft bits missing for CIF " + std::to_string(cif));
        depuncture(soft.subspan(from, FIC_BITS_PER_CIF), sent_positions_, full_);
        const native::ViterbiCounts counts = native::viterbi_into(full_, FIC_INFO_BITS, bits_);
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
    const std::vector<std::uint32_t> sent = sent_positions_of(protection.mask);
    if (sent.size() > n_)
        throw std::invalid_argument(name + " is smaller than its protection profile (" + std::to_string(n_) +
                                    " bits for " + std::to_string(sent.size()) + " coded bits)");
    if (nbits_ % 8 != 0 || nbits_ > static_cast<std::size_t>(CIF_BITS))
        throw std::invalid_argument(name + " has an unusable protection profile");
    prbs_ = prbs_seq(static_cast<int>(nbits_));
    // With h of TI_DEPTH CIFs held, h / TI_DEPTH of the transmitted bits of the frame due are in.
    const double rate = static_cast<double>(nbits_) / static_cast<double>(sent.size());
    min_fill_ =
        std::clamp(static_cast<int>(std::ceil(TI_DEPTH * rate / MAX_PARTIAL_RATE - 1e-9)), 1, TI_DEPTH);
    sent_by_class_.reserve(sent.size());
    for (std::size_t m = 0; m < TI_DEPTH; ++m)
        for (std::size_t k = m; k < sent.size(); k += TI_DEPTH) sent_by_class_.push_back(sent[k]);
    const std::size_t run = n_ / TI_DEPTH;
    std::size_t held = 0;
    for (std::size_t m = 0; m < TI_DEPTH; ++m) {
        class_ring_[m] = held;
        held += ring_runs(m) * run;
    }
    hist_.assign(held, 0.0f);
    bits_.resize(nbits_);
    frame_.resize(nbits_ / 8);
    full_.assign(protection.mask.size(), 0.0f);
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
    // De-interleaved and de-punctured in one pass; the punctured positions of full_ keep the
    // erasures it was made with. A chunk of bits at a time from every class: its writes stay in
    // one stretch of full_, and every run is read from start to end.
    constexpr std::size_t CHUNK = 16;
    std::array<const std::uint32_t*, TI_DEPTH> positions;
    std::array<std::size_t, TI_DEPTH> in_class;
    for (std::size_t m = 0, at = 0; m < TI_DEPTH; ++m) {
        in_class[m] = (sent_by_class_.size() + TI_DEPTH - 1 - m) / TI_DEPTH;
        positions[m] = sent_by_class_.data() + at;
        at += in_class[m];
    }
    for (std::size_t i0 = 0; i0 < in_class[0]; i0 += CHUNK)
        for (std::size_t m = 0; m < TI_DEPTH; ++m) {
            const std::size_t end = std::min(i0 + CHUNK, in_class[m]);
            for (std::size_t i = i0; i < end; ++i) full_[positions[m][i]] = source[m][i];
        }
    const native::ViterbiCounts decoded = native::viterbi_into(full_, static_cast<int>(nbits_), bits_);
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
