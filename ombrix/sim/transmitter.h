// DAB transmission mode I transmitter model: the simulated ensemble and what it says about itself
// in the FIC, the FIB carousel, and the modulator that turns FIBs and sub-channel logical frames into
// 2.048 MS/s transmission frames. Everything is built big-endian with the field layouts of
// EN 300 401, and values that do not fit their fields are refused rather than clipped, except where
// a field is deliberately masked (programme type, FIG 0/5 sub-channel id, CIF count high part).
#pragma once

#include <array>
#include <chrono>
#include <complex>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ombrix/base/fft.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::sim {

using dsp::cf32;
using Bytes = std::vector<std::uint8_t>;
// A UTC date and time with microseconds, as FIG 0/10 carries it.
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// ---- FIG builders -------------------------------------------------------------------------------

// A whole FIG: header byte (type << 5 | length) and `body`. A body over 29 bytes cannot be framed
// and throws std::length_error without a message.
Bytes fig_bytes(int ftype, std::span<const std::uint8_t> body);

// A type 0 FIG: the byte C/N, OE, P/D, extension, then `data`.
Bytes fig0(int ext, std::span<const std::uint8_t> data, int cn = 0, int oe = 0, int pd = 0);

// A type 1 (label) FIG: charset/extension byte, 16-bit identifier, the 16-byte Latin-1 character
// field of `label` (UTF-8 text; cut after 16 characters, padded with spaces, "?" for characters
// outside Latin-1) and the character flag field.
Bytes fig1(int ext, int charset, int ident, const std::string& label, std::uint16_t short_mask);

// Character flag field marking, in order, the characters of `short_label` among the first 16 of
// `label` (exact comparison; a character not found stops the marking).
std::uint16_t short_label_mask(const std::string& label, const std::string& short_label);

// ---- Ensemble -----------------------------------------------------------------------------------

struct DlPlusTag {
    int content_type = 0;  // ETSI TS 102 980: 1 ITEM.TITLE, 4 ITEM.ARTIST, ...
    int start = 0;         // first character in the label text
    int length = 0;        // in characters
};

struct DlsEntry {
    std::string text;
    std::vector<DlPlusTag> tags;
};

// The optional settings of a simulated service, with their defaults.
struct SimServiceOptions {
    std::pair<int, int> protection{0, 2};  // (EEP option, level index): (0, 2) is EEP 3-A
    int pty = 10;                          // "Pop Music"
    int language = 29;                     // "Dutch"
    std::vector<DlsEntry> dls{};           // empty: the service label is sent as dynamic label
    bool sbr = true;
    bool ps = false;
    bool stereo = true;
    double tone = 440.0;  // Hz, base frequency of the test programme
    // Signalled as MPEG Layer II (ASCTy 0) instead of DAB+. The simulator has no Layer II
    // encoder: such a sub-channel carries the logical frames its caller hands the modulator.
    bool mpeg_layer2 = false;
};

// One DAB+ audio service together with the sub-channel that carries it.
struct SimService {
    SimService(int sid, std::string label, std::string short_label, int subch_id, int bitrate,
               SimServiceOptions options = {});

    int sid;
    std::string label;
    std::string short_label;
    int subch_id;
    int bitrate;  // kbit/s
    int option;   // 0 = EEP set A, 1 = set B
    int level;    // 0 = protection level 1 ... 3 = level 4
    int pty;
    int language;
    std::vector<DlsEntry> dls;  // never empty
    bool sbr;
    bool ps;
    bool stereo;
    double tone;
    bool mpeg_layer2;
    int start = 0;  // first CU, written by the ensemble that lays the services out
    int size;       // CUs, from the EEP size rule
    dsp::SubchannelProtection prot;
};

// A reconfiguration announced ahead of its CIF: FIG 0/0 carries the change flags and the
// occurrence change, and the next organisation goes out as FIG 0/1 and 0/2 with the C/N flag set.
struct SimChange {
    std::vector<SimService> services;  // the organisation that takes over, laid out
    int cif = 0;                       // the CIF count (0-4999) from which it applies
    int flags = 3;                     // change flags: 1 sub-channels, 2 services, 3 both
};

struct SimEnsembleOptions {
    int eid = 0x8FFF;
    std::string label = "HX Test DAB+";
    std::string short_label = "HX Test";
    int ecc = 0xE3;
    int lto = 2;  // local time offset in half hours
    std::vector<SimService> services{};
};

// The ensemble owns its services and lays their sub-channels out back to back from CU 0; it throws
// std::length_error("ensemble too large") when they need more than 864 CUs.
struct SimEnsemble {
    explicit SimEnsemble(SimEnsembleOptions options = {});

    // The FIGs of one FIC cycle, FIG 0/0 with `cif_count` first (see transmitter_figs.cpp for the
    // order). Throws std::out_of_range when a field value does not fit its FIG field, and
    // std::length_error from fig_bytes when a FIG would exceed 30 bytes.
    std::vector<Bytes> figs(int cif_count, UtcTime utc) const;

    int eid;
    std::string label;
    std::string short_label;
    int ecc;
    int lto;
    std::vector<SimService> services;
    std::optional<SimChange> next;  // sent while set
};

// ---- FIB assembly -------------------------------------------------------------------------------

using Fib = std::array<std::uint8_t, 32>;

// Packs the ensemble's FIGs into FIBs: FIG 0/0 heads the first FIB of each CIF, every other FIG
// goes through a carousel refilled with a whole cycle whenever it runs empty, strictly in order.
class FibAssembler {
public:
    // The ensemble must outlive the assembler.
    explicit FibAssembler(const SimEnsemble& ensemble) : ens_(&ensemble) {}

    // `n` FIBs in transmission order; FIB k belongs to the CIF counted `cif_count` + k / 3.
    std::vector<Fib> fibs(int n, int cif_count, UtcTime utc);

private:
    const SimEnsemble* ens_;
    std::deque<Bytes> pending_;
};

// ---- Modulator ----------------------------------------------------------------------------------

// Bits of `data`, one per byte (0 or 1), most significant bit first.
std::vector<std::uint8_t> unpack_bits(std::span<const std::uint8_t> data);

// Convolutional code of `info_bits` (already energy-dispersed) with its six tail bits, keeping the
// mother-code bits where `mask` (4 x (n + 6) entries, 1 = sent) is set.
std::vector<std::uint8_t> encode_block(std::span<const std::uint8_t> info_bits,
                                       std::span<const std::uint8_t> mask);

struct TiiCode {
    int main_id;  // 0 ... 69
    int sub_id;   // 0 ... 23
};

// One CIF's logical frames, `bitrate` x 3 bytes each, keyed by sub-channel id.
using CifFrames = std::map<int, Bytes>;

// Symbols are plain rectangular OFDM symbols without spectral shaping: every symbol's useful part
// holds the 1536 carriers and nothing else, while a sliding spectrum of the continuous signal shows
// the guard-interval transitions as shoulders about 30 dB down just outside the block.
class DabModulator {
public:
    // The ensemble must outlive the modulator and keep its service list.
    explicit DabModulator(const SimEnsemble& ensemble, std::optional<TiiCode> tii = std::nullopt);
    ~DabModulator();
    DabModulator(const DabModulator&) = delete;
    DabModulator& operator=(const DabModulator&) = delete;

    // One transmission frame (196 608 samples, null symbol first) from four CIFs of logical frames
    // in transmission order. Throws std::invalid_argument for other than four CIFs or a logical
    // frame of the wrong length; a sub-channel without a frame sends an all-zero logical frame.
    std::vector<cf32> frame(std::span<const CifFrames> logical_frames, UtcTime utc);
    // The same into a caller-owned buffer of at least 196 608 samples.
    void frame(std::span<const CifFrames> logical_frames, UtcTime utc, std::span<cf32> out);

    // CIF count of the first CIF of the next frame: a multiple of 4 in 0 ... 4996.
    int cif_count() const { return cif_count_; }

    // The 9216 FIC bits of the next frame; advances the FIG carousel.
    std::vector<std::uint8_t> fic_symbol_bits(UtcTime utc);
    // The 55 296 bits of one CIF; advances the sub-channels' time interleaving.
    std::vector<std::uint8_t> cif_bits(const CifFrames& frames);

private:
    struct SubchannelState;
    void modulate(std::span<const std::uint8_t> data_bits, bool with_tii, std::span<cf32> out);

    FibAssembler fib_;
    std::optional<TiiCode> tii_;
    int cif_count_ = 0;
    std::vector<SubchannelState> subchannels_;  // in service order
    std::span<const std::uint8_t> fic_prbs_;    // first 768 bits of the dispersal sequence
    std::vector<cf32> tii_null_;                // the null symbol with the TII code, if any
    dsp::Fft symbol_fft_;                       // the 76 symbols after the null, batched
    std::vector<cf32> spectra_;                 // 76 x 2048 bins, reused every frame
};

}  // namespace ombrix::sim
