// Channel decoding of demodulated frames: the FIC into FIBs with their CRC verdicts, and the MSC
// into the logical frames of one sub-channel (time de-interleaving, de-puncturing, Viterbi decoding,
// energy dispersal).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ombrix/dsp/params.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {

// One Fast Information Block: 30 data bytes and the CRC, most significant byte first.
struct Fib {
    std::array<std::uint8_t, 32> fib{};
    bool crc_ok = false;
};

class FicDecoder {
public:
    static constexpr int FIBS_PER_CIF = 3;
    static constexpr int FIB_BYTES = 32;

    FicDecoder();

    static constexpr int FIBS_PER_FRAME = CIFS_PER_FRAME * FIBS_PER_CIF;

    // The 12 FIBs of a frame, CIF 0 first, from its soft-bit matrix (at least FIC_SYMBOLS rows of
    // BITS_PER_SYMBOL; only those rows are read). Throws std::invalid_argument when they are missing.
    // The FIBs stay valid until the next call, which decodes into the same storage.
    std::span<const Fib> decode(std::span<const float> soft);

    // Non-erased channel bits that disagreed with the re-encoded decision, and those compared.
    std::int64_t ber_err() const { return ber_err_; }
    std::int64_t ber_bits() const { return ber_bits_; }

private:
    std::array<std::uint8_t, FIC_INFO_BITS> bits_{};
    std::array<Fib, FIBS_PER_FRAME> fibs_{};
    std::int64_t ber_err_ = 0;
    std::int64_t ber_bits_ = 0;
};

// The four CIF blocks of CIF_BITS soft bits in a frame's soft-bit matrix: views, valid as long as it.
std::array<std::span<const float>, CIFS_PER_FRAME> msc_cifs(std::span<const float> soft);

class SubchannelDecoder {
public:
    // Logical frames leave the decoder this many CIFs after the CIF that carried their first bits.
    static constexpr int TI_DEPTH = 16;

    // `start` and `size` in capacity units. A sub-channel that reaches beyond the CIF, or that has
    // fewer soft bits than its profile transmits, is refused with std::invalid_argument.
    SubchannelDecoder(int id, int start, int size, const SubchannelProtection& protection);

    // A decoder made while its sub-channel is already on the air (a service appears, the
    // organisation changes) need not wait for the whole interleaving depth: a logical frame of
    // which only part of the bits has arrived is decoded with the rest erased, once the bits
    // present form a code of at most this rate.
    static constexpr double MAX_PARTIAL_RATE = 0.75;
    // Such a frame is kept only when its re-encoding disagrees with at most this share of the
    // bits present; a wrong decision of a weakened code shows up there first.
    static constexpr double MAX_PARTIAL_DISAGREEMENT = 0.05;

    // Takes one CIF block; returns the logical frame (info_bits / 8 bytes) once 16 CIFs are held,
    // and before that each frame that decodes well enough from the bits present. The frame is the
    // decoder's own buffer, reused for every frame: the view is valid until the next call.
    std::optional<std::span<const std::uint8_t>> push_cif(std::span<const float> cif_soft);
    // The same sub-channel at another place in the CIF. The transmitter's interleaving belongs
    // to the sub-channel, not to its place, so the frames in flight stay good. Throws
    // std::invalid_argument like the constructor.
    void move_to(int start);
    // Back to the just-constructed state at the current place: no CIF held, counters 0.
    void reset();
    // Lets go of the CIFs held, which a new lock's signal does not continue: its frames are decoded
    // from its own bits as those of a decoder made while the sub-channel is on the air. The
    // counters go on.
    void drop_held();

    int id() const { return id_; }
    int start() const { return start_; }
    int size() const { return size_; }
    std::int64_t count() const { return count_; }
    // CIFs that must be held before the first frame is tried.
    int min_fill() const { return min_fill_; }
    std::int64_t ber_err() const { return ber_err_; }
    std::int64_t ber_bits() const { return ber_bits_; }
    std::int64_t frames() const { return frames_; }

private:
    int id_;
    int start_;
    int size_;
    std::size_t n_;      // soft bits per CIF
    std::size_t nbits_;  // information bits per logical frame
    int min_fill_;       // CIFs held before a frame is tried, 1..TI_DEPTH
    // The soft bits held, by delay class m = k mod 16: a ring of TI_DEPTH - TI_DELAY[m] runs of
    // n_ / TI_DEPTH bits, one a CIF, from class_ring_[m] on; a bit is kept only until its frame
    // is due, so about half of TI_DEPTH whole CIFs, which keeps them nearer in the caches.
    std::vector<float> hist_;
    std::array<std::size_t, TI_DEPTH> class_ring_{};
    // The runs in class m's ring: its bits wait TI_DEPTH - 1 - TI_DELAY[m] CIFs after their own.
    static std::size_t ring_runs(std::size_t m);
    // Class m's run in its ring for CIF number cif.
    float* class_run(std::size_t m, std::size_t cif);
    PunctureMask sent_;  // the protection's mask: which mother-code bits are transmitted
    std::span<const std::uint8_t> prbs_;
    std::vector<float> received_;      // the frame's transmitted soft bits, de-interleaved
    std::vector<std::uint8_t> bits_;   // decoded bits of the logical frame, before the dispersal
    std::vector<std::uint8_t> frame_;  // the logical frame handed out last
    std::int64_t count_ = 0;
    std::int64_t ber_err_ = 0;
    std::int64_t ber_bits_ = 0;
    std::int64_t frames_ = 0;
};

}  // namespace ombrix::dsp
