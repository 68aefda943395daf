// Building blocks of the AAC-LC encoder behind AacEncoder: the standard's tables, a bit writer,
// spectral Huffman coding, the MDCT, the rate loop and the superframe assembly. Long windows
// only, 960-sample frames (1920-point window).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ombrix/base/fft.h"

namespace ombrix::codecs::aac {

inline constexpr int FRAME = 960;       // spectral lines and new samples per frame
inline constexpr int MAX_BANDS = 49;    // most scale-factor bands of any 960-sample table
inline constexpr int ESC_BOOK = 11;     // the escape codebook
inline constexpr int MAX_QUANT = 8191;  // largest quantised magnitude the syntax carries
inline constexpr int SF_DIFF_MAX = 60;  // largest scale-factor step the scale-factor book codes

// ---------------------------------------------------------------- tables (aacenc_tables.cpp)

struct HuffCode {
    uint32_t code;
    uint8_t len;
};

struct SpectrumBook {
    int dim;         // lines per codeword: 4 or 2
    bool is_signed;  // signed books code the sign in the codeword; unsigned ones add sign bits
    int lav;         // largest magnitude; for the escape book, 16 flags an escape sequence
    std::span<const HuffCode> codes;
};

// Scale-factor difference codes, index = difference + 60.
std::span<const HuffCode> scalefactor_codes();
// Spectral book 1..11.
const SpectrumBook& spectrum_book(int book);
// Long-window band start offsets for a 960-sample frame, num_swb + 1 entries ending at 960;
// empty for a rate without a table.
std::span<const int> swb_offsets_960(int sample_rate);
// samplingFrequencyIndex of the rate, or -1.
int sampling_frequency_index(int sample_rate);

// ---------------------------------------------------------------- bits (aacenc_bitstream.cpp)

// MSB-first bit writer over a buffer sized once; writing past the capacity is a programming
// error of the rate loop and throws.
class BitWriter {
public:
    explicit BitWriter(std::size_t capacity_bytes);
    void reset();
    void put(uint32_t value, int nbits);
    void put_bytes(std::span<const uint8_t> data);
    void align();
    std::size_t bits() const { return bitpos_; }
    std::span<const uint8_t> bytes() const { return {buf_.data(), (bitpos_ + 7) / 8}; }

private:
    std::vector<uint8_t> buf_;
    std::size_t bitpos_ = 0;
};

// ---------------------------------------------------------------- spectrum (aacenc_huffman.cpp)

// Bits of the escape sequence for a book-11 magnitude m >= 16.
int escape_bits(int m);
// Bits of coding the lines q (a whole number of tuples) with `book`, including sign bits and
// escapes; -1 when a value exceeds the book's range.
int spectral_bits(int book, std::span<const int> q);
void write_spectral(BitWriter& bw, int book, std::span<const int> q);

struct BookChoice {
    int book;  // 0 when every line is zero
    int bits;
};
// The cheapest book for one band's lines.
BookChoice best_book(std::span<const int> q);

// ---------------------------------------------------------------- one channel's coded frame

struct ChannelFrame {
    std::array<int, FRAME> q{};                  // quantised lines, signed
    std::array<int, MAX_BANDS> sf{};             // scale factor per band (used where book != 0)
    std::array<uint8_t, MAX_BANDS> book{};       // 0 = band all zero
    std::array<int, MAX_BANDS> spectral_bits{};  // bits of the band's lines in its book
};

// Raw data block elements. Every count function returns exactly what the writer emits.
int section_bits(const ChannelFrame& ch, int max_sfb);
int scalefactor_bits(const ChannelFrame& ch, int max_sfb);  // -1 if a step exceeds +-60
int ics_bits(const ChannelFrame& ch, int max_sfb, bool common_window);
int sce_bits(const ChannelFrame& ch, int max_sfb);
int cpe_bits(const ChannelFrame& l, const ChannelFrame& r, int max_sfb, std::span<const uint8_t> ms_used);
int dse_bits(std::size_t data_len);

void write_sce(BitWriter& bw, const ChannelFrame& ch, int max_sfb, std::span<const int> swb);
// ms_used: one flag per band below max_sfb; all zero means no M/S.
void write_cpe(BitWriter& bw, const ChannelFrame& l, const ChannelFrame& r, int max_sfb,
               std::span<const uint8_t> ms_used, std::span<const int> swb);
void write_dse(BitWriter& bw, std::span<const uint8_t> data);
// Ends the block with FIL elements as needed, END and byte alignment, so that it is exactly
// target_bytes long; false (nothing written) when the block is already too long.
bool finish_block(BitWriter& bw, std::size_t target_bytes);
// Ends the block with END and byte alignment at its natural length.
void end_block(BitWriter& bw);

// ---------------------------------------------------------------- analysis (aacenc_mdct.cpp)

// MDCT of a 1920-sample sine-windowed block into 960 lines, through a 480-point complex FFT.
// Scaled so that the decoder's inverse transform and overlap-add return the input.
class Mdct {
public:
    Mdct();
    void forward(std::span<const float> block, std::span<float> coef);

private:
    dsp::Fft fft_;
    std::vector<float> window_;
    std::vector<dsp::cf32> pre_, post_;  // rotations before and after the FFT
    std::vector<float> folded_;
    std::vector<dsp::cf32> work_;
};

// 2:1 decimator with a Kaiser-windowed low-pass, keeping its history across blocks.
class Decimator {
public:
    // cutoff relative to the input's Nyquist frequency (0.5 = the output's Nyquist frequency).
    explicit Decimator(double cutoff);
    // in holds 2 * FRAME samples, out receives FRAME.
    void process(std::span<const float> in, std::span<float> out);

private:
    std::vector<float> taps_;
    std::vector<float> line_;  // history followed by the new block
};

// ---------------------------------------------------------------- rate loop (aacenc_quantize.cpp)

// Chooses scale factors and quantises the spectra of one element (one channel, or a pair) so
// that the element fits a bit budget: a simple masking estimate shapes the scale factors, a
// global offset found by bisection fills the budget, and single scale-factor steps on the bands
// with the worst noise-to-mask ratio spend what is left.
class RateLoop {
public:
    // swb: band offsets of the core rate; bands: how many bands may carry lines (the bandwidth).
    RateLoop(std::span<const int> swb, int bands);

    struct Coded {
        int max_sfb = 0;
        int bits = 0;  // the element's exact size
    };
    // right is empty for a single channel. Returns max_sfb -1 when not even a silent element fits.
    Coded code(std::span<const float> left, std::span<const float> right, int budget_bits);

    const ChannelFrame& channel(int c) const { return frames_[c]; }
    std::span<const uint8_t> ms_used() const { return ms_used_; }

private:
    struct Analysis {
        std::array<float, FRAME> x{};    // spectrum as coded (L/R or M/S per band)
        std::array<float, FRAME> x34{};  // |x|^(3/4)
        std::array<float, MAX_BANDS> energy{}, mask{}, max34{};
        std::array<int, MAX_BANDS> base{}, sf_min{};
    };

    void analyse(Analysis& a, std::span<const float> x);
    void choose_ms(std::span<const float> left, std::span<const float> right);
    void finish_analysis(Analysis& a);
    void quantise_band(int c, int b, int sf);
    float band_noise(int c, int b) const;
    int element_bits() const;
    int try_offset(int offset);
    void refine(int budget_bits);

    std::vector<int> swb_;
    int bands_;
    int channels_ = 1;
    int max_sfb_ = 0;
    std::array<Analysis, 2> an_;
    std::array<ChannelFrame, 2> frames_;
    std::array<uint8_t, MAX_BANDS> ms_used_{};
    std::vector<float> pow43_;       // |q|^(4/3) for q = 0 ... MAX_QUANT
    std::array<float, 256> istep_;   // 2^(-3/16 (sf - 100)): the quantiser's step in |x|^(3/4)
    std::array<float, 256> step43_;  // 2^(1/4 (sf - 100)): the decoder's gain
};

// ---------------------------------------------------------------- superframe (aacenc_superframe.cpp)

// Byte address of the first AU by number of AUs (2, 3, 4 or 6): after the Fire code word, the
// header byte and the 12-bit AU start table.
int au_start0(int num_aus);

// Lays the AUs of one audio superframe of 110 x s bytes out one after the other, each followed
// by its CRC, and adds the AU start table and the Fire code word once the last AU is in.
class SuperframeBuilder {
public:
    // header: the flag byte (DAC rate, SBR, channel mode, PS, MPEG Surround).
    SuperframeBuilder(int subchannel_index, int num_aus, uint8_t header);

    // The next AU's payload may take up to this many bytes, leaving every later AU a fair share;
    // the last AU must take exactly this many, so that it ends the superframe.
    std::size_t next_budget() const;
    bool next_is_last() const { return count_ % num_aus_ + 1 == num_aus_; }
    // Places the next AU. Returns the finished superframe when this was the last AU (valid until
    // the next call), otherwise an empty span.
    std::span<const uint8_t> add(std::span<const uint8_t> payload);

private:
    std::vector<uint8_t> sf_;
    int num_aus_;
    std::size_t start0_;
    int count_ = 0;
    std::size_t pos_;
    std::array<std::size_t, 6> starts_{};
};

}  // namespace ombrix::codecs::aac
