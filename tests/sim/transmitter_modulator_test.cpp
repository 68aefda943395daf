/*
 * Takes the modulator's output apart again and compares it with what went in. The helpers form a
 * small receiver: carriers_of() turns a frame into carrier values, soft_bits() undoes the
 * differential modulation and frequency interleaving, and decode_block() undoes puncturing,
 * convolutional code and energy dispersal. Other tests stop at cif_bits() to see the time
 * interleaving alone. A modulator carries its CIF count and interleaver history from call to call,
 * so tests that need the same stream twice run a second modulator or FIB assembler in step with
 * the first. Random input comes from fixed seeds, which makes runs repeatable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <random>

#include "ombrix/base/fft.h"
#include "ombrix/dsp/channel.h"
#include "ombrix/dsp/params.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/native/binding.h"
#include "ombrix/sim/transmitter.h"
#include "sim/test_ensemble.h"

namespace ombrix::sim {
namespace {

using namespace std::chrono;
namespace d = ombrix::dsp;

const UtcTime T0 = sys_days{2024y / June / 1} + 10h;
constexpr int SYMBOLS = d::L_SYMBOLS;
// The forward FFT of a symbol gives T_U / sqrt(K) times its carrier values.
const float FFT_GAIN = static_cast<float>(d::T_U / std::sqrt(static_cast<double>(d::K)));

// Logical frames of random bytes for every service, for `cifs` CIFs.
std::vector<CifFrames> random_frames(const SimEnsemble& ens, int cifs, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<CifFrames> out(static_cast<std::size_t>(cifs));
    for (CifFrames& m : out)
        for (const SimService& s : ens.services) {
            // A CIF lasts 24 ms, so one kbit/s is 24 bits or 3 bytes per logical frame: 96 kbit/s
            // takes 288 bytes.
            Bytes b(static_cast<std::size_t>(s.bitrate) * 3);
            for (auto& v : b) v = static_cast<std::uint8_t>(rng());
            m[s.subch_id] = std::move(b);
        }
    return out;
}

// Carrier values (in ascending carrier order) of each of the 76 symbols, by FFT without guard.
std::vector<std::vector<cf32>> carriers_of(std::span<const cf32> frame) {
    const d::Fft fft(d::T_U);
    std::vector<std::vector<cf32>> out;
    std::vector<cf32> bins(d::T_U);
    for (int l = 0; l < SYMBOLS; ++l) {
        // Symbol l starts l x T_S after the null symbol. Skipping the guard interval as well puts
        // the FFT window exactly on the useful part, so no phase ramp across the carriers has to
        // be removed.
        fft.forward(frame.subspan(static_cast<std::size_t>(d::T_NULL + l * d::T_S + d::T_G), d::T_U), bins);
        std::vector<cf32> c(d::K);
        for (int p = 0; p < d::K; ++p)
            c[static_cast<std::size_t>(p)] = bins[static_cast<std::size_t>(d::CARRIER_BINS[p])] / FFT_GAIN;
        out.push_back(std::move(c));
    }
    return out;
}

// Soft bits of data symbol l (1 ... 75), frequency de-interleaved: real parts then imaginary parts.
std::vector<float> soft_bits(const std::vector<std::vector<cf32>>& carriers, int l) {
    std::vector<float> soft(d::BITS_PER_SYMBOL);
    for (int n = 0; n < d::K; ++n) {
        const auto pos = static_cast<std::size_t>(d::FI_POS[n]);
        // The carriers have unit magnitude, so multiplying by the conjugate of the symbol before
        // gives the same value as dividing by it. The product reads symbol l - 1, which is why l
        // starts at 1. A positive value stands for bit 0.
        const cf32 q = carriers[static_cast<std::size_t>(l)][pos] *
                       std::conj(carriers[static_cast<std::size_t>(l - 1)][pos]);
        soft[static_cast<std::size_t>(n)] = q.real();
        soft[static_cast<std::size_t>(n + d::K)] = q.imag();
    }
    return soft;
}

// Depunctures one coded block, Viterbi-decodes it and removes the energy dispersal.
Bytes decode_block(std::span<const float> coded, std::span<const std::uint8_t> mask, int info_bits) {
    // Positions that were punctured keep the value 0, which favours neither bit, and the received
    // values fill the others in order. The mask therefore needs exactly as many ones as there are
    // coded values.
    std::vector<float> mother(mask.size(), 0.0f);
    std::size_t next = 0;
    for (std::size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) mother[i] = coded[next++];
    EXPECT_EQ(next, coded.size());
    const native::ViterbiResult r = native::viterbi(mother, info_bits);
    EXPECT_EQ(r.errors, 0);
    const std::span<const std::uint8_t> prbs = d::prbs_seq(static_cast<std::size_t>(info_bits));
    Bytes bytes(static_cast<std::size_t>(info_bits) / 8, 0);
    // The dispersal sequence was added by XOR, so a second XOR removes it. Bits are packed most
    // significant first: bit 10 goes to byte 1, shifted left by 5.
    for (int i = 0; i < info_bits; ++i)
        bytes[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(
            (r.bits[static_cast<std::size_t>(i)] ^ prbs[static_cast<std::size_t>(i)]) << (7 - i % 8));
    return bytes;
}

bool all_zero(std::span<const cf32> x) {
    // The comparison is exact, without a tolerance, so a null symbol passes only if it was written
    // as zeros.
    return std::all_of(x.begin(), x.end(), [](cf32 v) { return v == cf32{}; });
}

TEST(TransmitterModulator, BitsAreMostSignificantFirst) {
    const Bytes data{0xA5, 0x01};
    const std::vector<std::uint8_t> want{1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(unpack_bits(data), want);
}

TEST(TransmitterModulator, EncodeBlockKeepsMaskedMotherBits) {
    const std::vector<std::uint8_t> info{1, 0, 1, 1};
    const std::vector<std::uint8_t> mother = native::conv_encode(info);
    std::vector<std::uint8_t> mask(mother.size(), 0);
    std::vector<std::uint8_t> want;
    // Every third mother bit is kept, so the result has to be mother bits 0, 3, 6 and so on, in
    // that order. encode_block() applies no energy dispersal; callers do that beforehand.
    for (std::size_t i = 0; i < mask.size(); i += 3) {
        mask[i] = 1;
        want.push_back(mother[i]);
    }
    EXPECT_EQ(encode_block(info, mask), want);
}

TEST(TransmitterModulator, FramesNullSymbolsAndTii) {
    const SimEnsemble ens({.services = test::four_services()});
    DabModulator with_tii(ens, TiiCode{11, 1});
    DabModulator without(ens);
    // Four empty maps are valid input: a service without a logical frame is sent as zero bytes.
    const std::vector<CifFrames> none(4);
    // Three frames show the alternation: TII is on in frames 0 and 2 and off in frame 1. Both
    // modulators take the same calls, so their FIC and interleaver contents stay equal.
    for (int f = 0; f < 3; ++f) {
        const std::vector<cf32> a = with_tii.frame(none, T0);
        const std::vector<cf32> b = without.frame(none, T0);
        ASSERT_EQ(a.size(), 196'608u);
        ASSERT_EQ(b.size(), 196'608u);
        const auto null_a = std::span(a).first(d::T_NULL);
        EXPECT_EQ(all_zero(null_a), f % 2 == 1) << f;
        EXPECT_TRUE(all_zero(std::span(b).first(d::T_NULL))) << f;
        // Apart from the null symbol both transmitters send the same.
        EXPECT_TRUE(std::equal(a.begin() + d::T_NULL, a.end(), b.begin() + d::T_NULL)) << f;
    }
    EXPECT_EQ(with_tii.cif_count(), 12);
}

TEST(TransmitterModulator, TiiNullSymbolCarriesItsPairs) {
    const SimEnsemble ens;
    DabModulator mod(ens, TiiCode{11, 1});
    const std::vector<cf32> frame = mod.frame(std::vector<CifFrames>(4), T0);
    // Cyclic prefix of 608 samples ahead of a 2048-sample body.
    const int prefix = d::T_NULL - d::T_U;
    // The body is periodic over T_U, so the samples ahead of it repeat its end: sample 0 equals
    // sample 2048, and sample 607 equals sample 2655.
    for (int i = 0; i < prefix; ++i)
        ASSERT_EQ(frame[static_cast<std::size_t>(i)], frame[static_cast<std::size_t>(i + d::T_U)]);
    std::vector<cf32> bins(d::T_U);
    d::Fft(d::T_U).forward(std::span(frame).subspan(static_cast<std::size_t>(prefix), d::T_U), bins);
    std::vector<bool> expected(d::T_U, false);
    int pairs = 0;
    for (int k : d::tii_carriers(11, 1)) {
        ++pairs;
        const double phase = d::PRS_PHASE[static_cast<std::size_t>(d::carrier_position(k))];
        // Both carriers of a pair take the phase of the phase reference at the lower one, k.
        // Carrier k + 1 does not use its own reference phase.
        for (int c : {k, k + 1}) {
            const cf32 z = bins[static_cast<std::size_t>(d::carrier_bin(c))] / FFT_GAIN;
            EXPECT_NEAR(std::abs(z), 1.0f, 1e-4f) << c;
            EXPECT_NEAR(std::arg(z * std::polar(1.0f, static_cast<float>(-phase))), 0.0f, 1e-4f) << c;
            expected[static_cast<std::size_t>(d::carrier_bin(c))] = true;
        }
    }
    EXPECT_EQ(pairs, 16);
    // The other bins have to be empty, including active carriers that belong to other TII codes.
    for (int b = 0; b < d::T_U; ++b)
        if (!expected[static_cast<std::size_t>(b)]) {
            ASSERT_LT(std::abs(bins[static_cast<std::size_t>(b)]) / FFT_GAIN, 1e-5f) << b;
        }
}

// Symbol 0 is the phase reference; the ratio of consecutive symbols is the interleaved QPSK of the
// data row, whose bits are those the modulator's own coding steps produce.
TEST(TransmitterModulator, DifferentialQpskOfEveryDataRow) {
    const SimEnsemble ens({.services = test::four_services()});
    DabModulator mod(ens);
    // What cif_bits() returns depends on the calls before it, so the bits to compare with come
    // from a second modulator. Calling mod itself again would give the next frame's bits.
    DabModulator twin(ens);
    const std::vector<CifFrames> frames = random_frames(ens, 4, 5);
    const std::vector<cf32> frame = mod.frame(frames, T0);
    // The FIC bits come first and the four CIFs follow in order, as in the frame. That makes 3 FIC
    // symbols and 4 x 18 data symbols, 75 rows of 3072 bits.
    std::vector<std::uint8_t> bits = twin.fic_symbol_bits(T0);
    for (const CifFrames& m : frames) {
        const std::vector<std::uint8_t> cif = twin.cif_bits(m);
        bits.insert(bits.end(), cif.begin(), cif.end());
    }
    ASSERT_EQ(bits.size(), 75u * 3072u);

    const auto carriers = carriers_of(frame);
    for (int p = 0; p < d::K; ++p)
        ASSERT_LT(
            std::abs(carriers[0][static_cast<std::size_t>(p)] - d::PRS_CARRIERS[static_cast<std::size_t>(p)]),
            1e-4f)
            << p;
    // Each QPSK value has magnitude 1, so its real and imaginary parts are 1 / sqrt(2), positive
    // for bit 0 and negative for bit 1.
    const float a = static_cast<float>(1.0 / std::sqrt(2.0));
    for (int l = 1; l < SYMBOLS; ++l) {
        const std::vector<float> soft = soft_bits(carriers, l);
        for (int i = 0; i < d::BITS_PER_SYMBOL; ++i) {
            // Row 0 of the bits belongs to symbol 1, because symbol 0 is the phase reference and
            // carries no data.
            const float want = bits[static_cast<std::size_t>((l - 1) * d::BITS_PER_SYMBOL + i)] ? -a : a;
            ASSERT_NEAR(soft[static_cast<std::size_t>(i)], want, 1e-3f) << "row " << l << " bit " << i;
        }
    }
}

// Symbols have unit mean power over their useful part, and nothing lies outside the 1536 carriers.
TEST(TransmitterModulator, SymbolPowerAndOccupiedCarriers) {
    const SimEnsemble ens({.services = test::four_services()});
    // TII has to be on here. Without it the null symbol would be silent and its ratio of power
    // outside to inside would be 0 / 0.
    DabModulator mod(ens, TiiCode{3, 7});
    const std::vector<cf32> frame = mod.frame(random_frames(ens, 4, 9), T0);
    const d::Fft fft(d::T_U);
    std::vector<cf32> bins(d::T_U);
    std::vector<bool> active(d::T_U, false);
    for (int b : d::CARRIER_BINS) active[static_cast<std::size_t>(b)] = true;
    // The null symbol's body and the useful part of every symbol.
    std::vector<std::size_t> starts{static_cast<std::size_t>(d::T_NULL - d::T_U)};
    for (int l = 0; l < SYMBOLS; ++l)
        starts.push_back(static_cast<std::size_t>(d::T_NULL + l * d::T_S + d::T_G));
    for (std::size_t start : starts) {
        fft.forward(std::span(frame).subspan(start, d::T_U), bins);
        double inside = 0.0, outside = 0.0, power = 0.0;
        for (cf32 v : std::span(frame).subspan(start, d::T_U)) power += std::norm(v);
        // The null symbol is left out of the power check because it carries only the TII pairs,
        // far fewer carriers than a full symbol.
        if (start >= static_cast<std::size_t>(d::T_NULL)) {
            EXPECT_NEAR(power / d::T_U, 1.0, 1e-4) << start;
        }
        for (int b = 0; b < d::T_U; ++b)
            (active[static_cast<std::size_t>(b)] ? inside : outside) +=
                std::norm(bins[static_cast<std::size_t>(b)]);
        // The small constant keeps the logarithm finite when nothing at all lies outside the
        // carriers.
        EXPECT_LT(10.0 * std::log10(outside / inside + 1e-30), -60.0) << start;
    }
}

TEST(TransmitterModulator, FicDecodesToTheAssemblersFibs) {
    const SimEnsemble ens({.services = test::four_services()});
    DabModulator mod(ens, TiiCode{11, 1});
    FibAssembler reference(ens);
    // Two frames cover CIF counts 0 to 7. These stay below 250, so the low part of the count in
    // FIG 0/0, byte 5 of the first FIB, equals the count itself.
    for (int f = 0; f < 2; ++f) {
        // The count is read before frame() moves it on by 4, and the reference assembler gets the
        // same value. It also has to be called once per frame, so that its carousel stays at the
        // same place.
        const int count = mod.cif_count();
        const auto carriers = carriers_of(mod.frame(std::vector<CifFrames>(4), T0));
        const std::vector<Fib> want = reference.fibs(12, count, T0);
        std::vector<float> fic;
        for (int l = 1; l <= d::FIC_SYMBOLS; ++l) {
            const std::vector<float> s = soft_bits(carriers, l);
            fic.insert(fic.end(), s.begin(), s.end());
        }
        for (int c = 0; c < 4; ++c) {
            // Each CIF's share of the FIC is coded as a block of its own and decodes to 96 bytes,
            // three FIBs of 32. FIB i of CIF c is therefore entry 3c + i of the assembler's
            // twelve.
            const Bytes bytes =
                decode_block(std::span(fic).subspan(static_cast<std::size_t>(c * d::FIC_BITS_PER_CIF),
                                                    d::FIC_BITS_PER_CIF),
                             d::FIC_MASK, d::FIC_INFO_BITS);
            for (int i = 0; i < 3; ++i) {
                const auto fib = std::span(bytes).subspan(static_cast<std::size_t>(32 * i), 32);
                EXPECT_EQ(native::crc16(fib.first(30)), (fib[30] << 8) | fib[31]);
                EXPECT_TRUE(
                    std::equal(fib.begin(), fib.end(), want[static_cast<std::size_t>(3 * c + i)].begin()));
            }
            // FIG 0/0 of this CIF carries its count.
            EXPECT_EQ(bytes[5], count + c) << "frame " << f;
        }
    }
}

TEST(TransmitterModulator, TimeInterleavingDelaysEachBit) {
    const SimEnsemble ens({.services = {SimService(1, "A", "A", 5, 48),
                                        SimService(2, "B", "B", 9, 32, {.protection = {1, 1}})}});
    DabModulator mod(ens);
    // Twenty CIFs are more than the interleaving depth of 16, so bits with the longest delay are
    // also seen carrying data.
    const std::vector<CifFrames> frames = random_frames(ens, 20, 3);
    std::vector<std::vector<std::uint8_t>> cifs;
    for (const CifFrames& m : frames) cifs.push_back(mod.cif_bits(m));
    for (const SimService& s : ens.services) {
        const std::size_t len = static_cast<std::size_t>(s.size) * 64;
        std::vector<std::vector<std::uint8_t>> coded;
        for (const CifFrames& m : frames) {
            // The coded frame is rebuilt without interleaving, in the modulator's order: dispersal
            // first, then coding and puncturing, then zeros to fill the last capacity unit.
            std::vector<std::uint8_t> bits = unpack_bits(m.at(s.subch_id));
            const auto prbs = d::prbs_seq(bits.size());
            for (std::size_t i = 0; i < bits.size(); ++i) bits[i] ^= prbs[i];
            std::vector<std::uint8_t> block = encode_block(bits, s.prot.mask);
            ASSERT_EQ(block.size() + static_cast<std::size_t>(s.prot.padding), len);
            block.resize(len, 0);
            coded.push_back(std::move(block));
        }
        for (std::size_t r = 0; r < cifs.size(); ++r)
            for (std::size_t j = 0; j < len; ++j) {
                // Bit j of a logical frame goes out a number of CIFs later that depends on j % 16.
                // With a delay of 4, CIF 10 carries the bit of frame 6, and CIFs 0 to 3 carry 0
                // there because no earlier frame exists. The comparison comes before the
                // subtraction since the unsigned index would wrap.
                const int delay = d::TI_DELAY[j % 16];
                const std::uint8_t want =
                    static_cast<int>(r) >= delay ? coded[r - static_cast<std::size_t>(delay)][j] : 0;
                ASSERT_EQ(cifs[r][static_cast<std::size_t>(s.start) * 64 + j], want)
                    << "CIF " << r << " bit " << j;
            }
    }
    // Capacity units that no sub-channel occupies stay 0.
    const std::size_t used =
        static_cast<std::size_t>(ens.services.back().start + ens.services.back().size) * 64;
    for (const auto& cif : cifs)
        EXPECT_TRUE(std::all_of(cif.begin() + static_cast<std::ptrdiff_t>(used), cif.end(),
                                [](std::uint8_t b) { return b == 0; }));
}

// The sub-channel's logical frames come back through de-interleaving, Viterbi and dispersal.
TEST(TransmitterModulator, SubchannelRoundTrip) {
    const SimEnsemble ens({.services = test::four_services()});
    DabModulator mod(ens);
    const std::vector<CifFrames> frames = random_frames(ens, 24, 11);
    std::vector<std::vector<std::uint8_t>> cifs;
    for (const CifFrames& m : frames) cifs.push_back(mod.cif_bits(m));
    for (const SimService& s : ens.services) {
        const std::size_t len = static_cast<std::size_t>(s.size) * 64;
        // The ones in the mask count the coded bits really sent. The padding behind them in the
        // last capacity unit is not handed to the decoder.
        const std::size_t sent =
            static_cast<std::size_t>(std::count(s.prot.mask.begin(), s.prot.mask.end(), 1));
        // Frame r is complete only once CIF r + 15 has been sent, so 24 CIFs allow frames 0 to 8
        // to be decoded.
        for (std::size_t r = 0; r + 15 < cifs.size(); ++r) {
            std::vector<float> soft(sent);
            for (std::size_t j = 0; j < sent; ++j) {
                const std::uint8_t bit = cifs[r + static_cast<std::size_t>(d::TI_DELAY[j % 16])]
                                             [static_cast<std::size_t>(s.start) * 64 + j];
                soft[j] = bit ? -1.0f : 1.0f;
            }
            ASSERT_LE(sent, len);
            EXPECT_EQ(decode_block(soft, s.prot.mask, s.prot.info_bits), frames[r].at(s.subch_id))
                << s.subch_id << " CIF " << r;
        }
    }
}

// A decoder that joins a running sub-channel need not wait for the whole interleaving depth: the
// frames whose bits are mostly in decode with the rest erased. Each that comes out is the frame
// that was sent, the first comes as soon as the bits present allow it, and the weakest
// protection (where they never would) waits for the full depth.
TEST(TransmitterModulator, DecoderJoiningMidStreamDeliversWholeFramesEarly) {
    // Level 1-A gives 16 x 0.25 / 0.75 = 5.33 and so 6. For 4-B the formula gives 17.07, which is
    // limited to the full depth of 16. In the pair, the first number is the set (0 is A, 1 is B)
    // and the second the level less one.
    struct Case {
        std::pair<int, int> protection;
        int min_fill;
    };
    // 16 x code rate / 0.75, rounded up: 1-A 1/4, 2-A 3/8, 3-A 1/2, 4-A 3/4, 2-B 4/7, 4-B 4/5.
    const Case cases[] = {{{0, 0}, 6}, {{0, 1}, 8}, {{0, 2}, 11}, {{0, 3}, 16}, {{1, 1}, 13}, {{1, 3}, 16}};
    std::vector<SimService> services;
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
        services.emplace_back(0x8F01 + i, "S", "S", i + 1, 64,
                              SimServiceOptions{.protection = cases[static_cast<std::size_t>(i)].protection});
    const SimEnsemble ens({.services = services});
    DabModulator mod(ens);
    // The decoder joins at CIF 20, when the interleaver has long been filled, so missing bits are
    // due to the late start alone. It also keeps r - 15 at 5 or more, a valid index.
    constexpr int JOIN = 20, CIFS = 44;
    const std::vector<CifFrames> frames = random_frames(ens, CIFS, 5);
    std::vector<std::vector<std::uint8_t>> cifs;
    for (const CifFrames& m : frames) cifs.push_back(mod.cif_bits(m));
    for (std::size_t i = 0; i < ens.services.size(); ++i) {
        const SimService& s = ens.services[i];
        SCOPED_TRACE(s.subch_id);
        // Each service gets a new decoder that starts empty, while all of them read the same CIFs.
        d::SubchannelDecoder dec(s.subch_id, s.start, s.size, s.prot);
        EXPECT_EQ(dec.min_fill(), cases[i].min_fill);
        std::optional<int> first;
        std::vector<float> soft(d::CIF_BITS);
        for (int r = JOIN; r < CIFS; ++r) {
            const auto& bits = cifs[static_cast<std::size_t>(r)];
            // push_cif() is given soft values for the whole CIF, not just for its own sub-channel.
            for (std::size_t j = 0; j < soft.size(); ++j) soft[j] = bits[j] ? -1.0f : 1.0f;
            const auto lf = dec.push_cif(soft);
            // After 6 CIFs, r is 25 and the frame in question is frame 10. Its bits with delays 10
            // to 15 fell in CIFs 20 to 25 and are present, 6 of 16 groups; the rest went out
            // before the decoder joined.
            const int held = r - JOIN + 1;
            if (!lf) {
                // Holding back a frame is allowed only until the full depth has been received.
                // From then on every CIF has to deliver one.
                EXPECT_LT(held, d::SubchannelDecoder::TI_DEPTH);
                continue;
            }
            if (!first) first = held;
            // The frame completed by CIF r was sent from CIF r - 15 on.
            EXPECT_EQ(std::vector<std::uint8_t>(lf->begin(), lf->end()),
                      frames[static_cast<std::size_t>(r - 15)].at(s.subch_id))
                << "CIF " << r;
        }
        // If no frame came out at all, first is still empty and the comparison fails.
        EXPECT_EQ(first, std::optional<int>(cases[i].min_fill));
    }
}

TEST(TransmitterModulator, MissingFramesAndForeignIds) {
    const SimEnsemble ens({.services = test::four_services()});
    DabModulator a(ens), b(ens);
    CifFrames zeros;
    for (const SimService& s : ens.services)
        zeros[s.subch_id] = Bytes(static_cast<std::size_t>(s.bitrate) * 3, 0);
    CifFrames foreign{{42, Bytes(7, 0xAB)}};
    // An identifier the ensemble does not have is ignored, whatever its length, and its own
    // services then count as missing, which equals zero bytes. Seventeen calls exceed the
    // interleaving depth, so even the most delayed bits of the first frame are compared.
    for (int r = 0; r < 17; ++r) ASSERT_EQ(a.cif_bits(foreign), b.cif_bits(zeros)) << r;

    const SimEnsemble empty;
    DabModulator c(empty);
    const std::vector<std::uint8_t> cif = c.cif_bits(foreign);
    EXPECT_EQ(cif.size(), 55'296u);
    EXPECT_TRUE(std::all_of(cif.begin(), cif.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST(TransmitterModulator, BadInputFailsTheFrame) {
    const SimEnsemble ens({.services = test::four_services()});
    DabModulator mod(ens);
    // A frame takes exactly four CIFs. Unlike a missing logical frame, one of the wrong length is
    // refused, even when it is not in the first CIF.
    EXPECT_THROW(mod.frame(std::vector<CifFrames>(3), T0), std::invalid_argument);
    std::vector<CifFrames> frames(4);
    frames[2][1] = Bytes(287, 0);  // 96 kbit/s takes 288 bytes
    EXPECT_THROW(mod.frame(frames, T0), std::invalid_argument);
}

// 48 kbit/s in EEP set B rounds down to a 32 kbit/s profile, which cannot carry its frames.
TEST(TransmitterModulator, BitRateOutsideItsProtectionSetIsRefused) {
    const SimEnsemble ens({.services = {SimService(1, "A", "A", 1, 48, {.protection = {1, 0}})}});
    // The braces matter: with parentheses the statement would declare a new variable called ens
    // instead of building a modulator from the ensemble.
    EXPECT_THROW(DabModulator{ens}, std::invalid_argument);
}

TEST(TransmitterModulator, CifCountWrapsAfter1250Frames) {
    const SimEnsemble ens;
    DabModulator mod(ens, TiiCode{1, 0});
    const std::vector<CifFrames> none(4);
    // One buffer serves all the frames. A frame without TII therefore has to clear the null symbol
    // itself, since the pairs of the frame before are still in it.
    std::vector<cf32> frame(d::FRAME);
    // The loop stops one frame early so that the last count before the wrap can be seen: 1249 x 4
    // = 4996. The next frame reaches 5000, which becomes 0. As 1250 is even, TII keeps alternating
    // across the wrap.
    for (int f = 0; f < 1249; ++f) {
        mod.frame(none, T0, frame);
        ASSERT_EQ(all_zero(std::span(frame).first(d::T_NULL)), f % 2 == 1) << f;
    }
    EXPECT_EQ(mod.cif_count(), 4996);
    mod.frame(none, T0, frame);
    EXPECT_EQ(mod.cif_count(), 0);
    mod.frame(none, T0, frame);
    EXPECT_FALSE(all_zero(std::span(frame).first(d::T_NULL)));  // frame 1250: count 0, TII on
    EXPECT_EQ(mod.cif_count(), 4);
}

}  // namespace
}  // namespace ombrix::sim
