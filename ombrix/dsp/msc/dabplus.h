// The DAB+ superframe layer (ETSI TS 102 563): five logical frames of a sub-channel form a
// superframe protected by RS(120,110) over a virtual interleaver; its header, checked by the Fire
// code, gives the audio format and the start of each access unit (AU), and every AU ends in its
// own CRC.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::dsp {

// AU count -> byte address of AU 0, the first byte after the header and its start table.
inline constexpr std::array<std::array<int, 2>, 4> AU_START0{{{2, 5}, {3, 6}, {4, 8}, {6, 11}}};

struct AuPair {
    std::vector<uint8_t> payload;  // without its CRC; empty when the AU's boundaries are unusable
    bool crc_ok = false;
};

// One accepted superframe.
struct SuperframeInfo {
    bool dac_48 = false;  // 48 kHz DAC rate, else 32 kHz
    bool sbr = false;
    bool stereo = false;
    bool ps = false;
    int mps = 0;      // MPEG Surround configuration, 0..7
    int num_aus = 0;  // 2, 3, 4 or 6
    std::vector<AuPair> aus;
    int sample_rate = 0;   // 48000 or 32000
    int rs_corrected = 0;  // bytes corrected by Reed-Solomon in this superframe
    int rs_failed = 0;     // uncorrectable code words in this superframe
};

// The audio part of one corrected superframe (110 x s bytes, s = bitrate / 8): no value when it is
// shorter than 11 bytes or its Fire code does not match. Always num_aus AU pairs; an AU is judged
// by its own two boundaries only.
std::optional<SuperframeInfo> parse_superframe(std::span<const uint8_t> sf);

// "HE-AAC v2" with PS, else "HE-AAC" with SBR, else "AAC-LC".
std::string_view codec_name(const SuperframeInfo& info);

// The PAD of one audio frame, from the data stream element at the start of an AU. Held in place:
// a data stream element carries at most 510 bytes, the F-PAD and at most 508 of X-PAD.
struct Pad {
    static constexpr std::size_t XPAD_MAX = 508;

    std::array<uint8_t, XPAD_MAX> xpad_bytes{};
    std::size_t xpad_size = 0;
    std::array<uint8_t, 2> fpad{};  // the two F-PAD bytes

    // In logical order (transmitted reversed); possibly empty.
    std::span<const uint8_t> xpad() const { return std::span(xpad_bytes).first(xpad_size); }
};

// No value when the AU does not begin with a data stream element of at least 2 data bytes.
std::optional<Pad> extract_pad(std::span<const uint8_t> au);

// Counters of one service's superframe layer, for its quality figures.
struct SuperframeCounters {
    long sf_total = 0;          // superframes accepted, plus Fire code failures in sync
    long sf_ok = 0;             // superframes accepted
    long rs_corrected = 0;      // bytes corrected in accepted superframes
    long rs_uncorrectable = 0;  // uncorrectable code words in counted superframes
    long rs_packets = 0;        // code words decoded in counted superframes
    long fire_errors = 0;       // Fire code failures while in sync
    long au_total = 0;          // AUs of accepted superframes
    long au_errors = 0;         // AUs of accepted superframes with a bad CRC or unusable bounds

    bool operator==(const SuperframeCounters&) const = default;
};

// Gathers the logical frames of one DAB+ sub-channel into superframes. While searching, the Fire
// code is tried at every frame position; once it matches, superframes are taken five frames at a
// time from there until one fails, which is counted and starts a new search at the same alignment.
class SuperframeSync {
public:
    // bitrate: the sub-channel's bit rate in kbit/s (a multiple of 8, at least 8).
    explicit SuperframeSync(int bitrate);

    // One logical frame (24 x s bytes, copied): the superframe that it completes, if any. The
    // superframe is the sync's own record, reused for every superframe: it is valid until the
    // next call.
    const SuperframeInfo* push(std::span<const uint8_t> frame);
    void reset_stats();
    // Back to the just-constructed state: nothing buffered, searching, counters 0.
    void reset();

    bool synced() const { return synced_; }
    int s() const { return s_; }
    const SuperframeCounters& counters() const { return counters_; }

private:
    static constexpr int FRAMES = 5;

    // Corrects the superframe in place: (bytes corrected, uncorrectable code words).
    std::pair<int, int> correct(std::span<uint8_t> sf);

    int s_;
    std::array<std::vector<uint8_t>, FRAMES> frames_;  // oldest first
    int buffered_ = 0;
    bool synced_ = false;
    SuperframeCounters counters_;
    std::vector<uint8_t> superframe_;  // scratch: the joined frames
    std::vector<uint8_t> codeword_;    // scratch: one gathered code word
    SuperframeInfo info_;              // the superframe handed out last; its AUs keep their storage
};

}  // namespace ombrix::dsp
