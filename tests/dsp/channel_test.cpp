#include "ombrix/dsp/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "ombrix/dsp/ofdm/ofdm.h"
#include "ombrix/dsp/resample.h"
#include "ombrix/sim/transmitter.h"
#include "sim/test_ensemble.h"
#include "support/eti.h"
#include "support/impairment.h"
#include "support/iq_file.h"
#include "support/noise.h"
#include "support/paths.h"

namespace ombrix::dsp {
namespace {

constexpr std::size_t SOFT_SIZE = static_cast<std::size_t>(OfdmDemod::SOFT_ROWS) * BITS_PER_SYMBOL;

// --- the receiver chain against what was sent --------------------------------------------------

// What a transmission carried: the FIC bytes of every transmission frame, and the logical frames of
// every CIF, one per sub-channel in the order of `subchannels`.
struct Reference {
    struct Subchannel {
        int id, start, size;
        SubchannelProtection protection;
    };
    std::vector<Subchannel> subchannels;
    std::vector<std::vector<std::uint8_t>> fic;
    std::vector<std::vector<std::vector<std::uint8_t>>> logical;
};

std::vector<std::uint8_t> fibs_bytes(std::span<const Fib> fibs) {
    std::vector<std::uint8_t> bytes;
    for (const Fib& f : fibs) bytes.insert(bytes.end(), f.fib.begin(), f.fib.end());
    return bytes;
}

// What the receiver chain made of a signal.
struct ChainOutcome {
    std::size_t frames = 0;
    std::size_t fibs = 0, fibs_crc_ok = 0;
    std::size_t fic_frames_equal = 0;  // frames whose 12 FIBs equal the reference
    std::size_t logical_frames = 0, logical_frames_equal = 0;
    // Frames delivered before the de-interleaver was full, whose reference is known.
    std::size_t early_frames = 0, early_frames_equal = 0;
    std::int64_t msc_bit_errors = 0;
};

// Demodulates `x`, decodes the FIC and every sub-channel, and compares them with the reference.
// The transmission frame of the first demodulated frame is found by its FIBs.
ChainOutcome run_chain(std::span<const cf32> x, const Reference& ref) {
    OfdmDemod demod;
    FicDecoder fic;
    std::vector<SubchannelDecoder> decoders;
    for (const auto& sc : ref.subchannels) decoders.emplace_back(sc.id, sc.start, sc.size, sc.protection);
    ChainOutcome out;
    std::optional<std::size_t> first_frame;
    // Blocks of a typical device size: one huge block would overflow the demodulator's buffer.
    std::vector<FrameResult> frames;
    constexpr std::size_t BLOCK = 65536;
    for (std::size_t at = 0; at < x.size(); at += BLOCK)
        for (const auto& f : demod.feed(x.subspan(at, std::min(BLOCK, x.size() - at)))) frames.push_back(f);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto fibs = fic.decode(frames[i].soft);
        for (const Fib& f : fibs) out.fibs_crc_ok += f.crc_ok;
        out.fibs += fibs.size();
        const auto bytes = fibs_bytes(fibs);
        for (std::size_t m = i; !first_frame && m < ref.fic.size(); ++m)
            if (bytes == ref.fic[m]) first_frame = m - i;
        if (!first_frame) continue;
        if (bytes == ref.fic.at(*first_frame + i)) ++out.fic_frames_equal;
        std::size_t cif = (*first_frame + i) * CIFS_PER_FRAME;
        for (const auto block : msc_cifs(frames[i].soft)) {
            for (std::size_t s = 0; s < decoders.size(); ++s) {
                // The logical frame completed by CIF c is the one sent in CIF c - 15; one sent
                // before the reference begins cannot be checked.
                const auto logical = decoders[s].push_cif(block);
                if (!logical || cif < 15) continue;
                const bool equal = std::ranges::equal(*logical, ref.logical.at(cif - 15).at(s));
                if (decoders[s].count() < SubchannelDecoder::TI_DEPTH) {
                    ++out.early_frames;
                    out.early_frames_equal += equal;
                } else {
                    ++out.logical_frames;
                    out.logical_frames_equal += equal;
                }
            }
            ++cif;
        }
    }
    for (const auto& d : decoders) out.msc_bit_errors += d.ber_err();
    out.frames = frames.size();
    return out;
}

// --- the recording, against the ETI frames that were multiplexed into it -------------------------

constexpr std::size_t RECORDED_FRAMES = 8;
// Frames of the 8-bit recording read by its test: enough for the sub-channels to deliver for a while.
constexpr std::size_t EIGHT_BIT_FRAMES = 12;

const std::vector<cf32>& recording() {
    static const std::vector<cf32> x = test::read_cf32(test::testsignal("verif_A.cf32"), 0,
                                                       RECORDED_FRAMES * static_cast<std::size_t>(FRAME));
    return x;
}

// The sub-channels are described by the ETI stream headers: EEP long form (protection field
// 1 ooo ll), the bit rate from the stream length.
const Reference& recorded_reference() {
    static const Reference ref = [] {
        Reference r;
        const auto eti =
            test::read_eti_gz(test::testsignal("verif_A.eti.gz"), 0, EIGHT_BIT_FRAMES * CIFS_PER_FRAME);
        for (const test::EtiStream& st : eti.front().streams) {
            EXPECT_EQ(st.tpl >> 5, 1) << "long form";
            const int option = (st.tpl >> 2) & 7, level = st.tpl & 3;
            const int size = eep_size(option, level, static_cast<int>(st.data.size()) * 8 / 24);
            r.subchannels.push_back({st.scid, st.sad, size, eep(option, level, size)});
        }
        for (std::size_t m = 0; m < EIGHT_BIT_FRAMES; ++m) {
            std::vector<std::uint8_t> fic;
            for (std::size_t c = 0; c < CIFS_PER_FRAME; ++c) {
                const auto& f = eti.at(CIFS_PER_FRAME * m + c);
                fic.insert(fic.end(), f.fic.begin(), f.fic.end());
                std::vector<std::vector<std::uint8_t>> streams;
                for (const auto& st : f.streams) streams.push_back(st.data);
                r.logical.push_back(std::move(streams));
            }
            r.fic.push_back(std::move(fic));
        }
        return r;
    }();
    return ref;
}

TEST(ChannelRecorded, FicAndEverySubchannelMatchTheReference) {
    const ChainOutcome out = run_chain(recording(), recorded_reference());
    // The recording starts inside frame 0's null symbol, so frames 1 to 6 are demodulated.
    ASSERT_EQ(out.frames, 6u);
    EXPECT_EQ(out.fibs_crc_ok, 72u);
    EXPECT_EQ(out.fic_frames_equal, 6u);
    EXPECT_EQ(out.logical_frames, 3u * (6 * CIFS_PER_FRAME - 15));
    EXPECT_EQ(out.logical_frames_equal, out.logical_frames);
    EXPECT_EQ(out.early_frames_equal, out.early_frames);
    EXPECT_EQ(out.msc_bit_errors, 0);
}

// The same transmission quantised to 8 bits, as a dongle delivers it (in-band C/N about 40 dB).
TEST(ChannelRecorded, EightBitRecordingMatchesTheReference) {
    const ChainOutcome out = run_chain(
        test::read_u8(test::testsignal("verif_A.u8"), 0, EIGHT_BIT_FRAMES * static_cast<std::size_t>(FRAME)),
        recorded_reference());
    ASSERT_EQ(out.frames, EIGHT_BIT_FRAMES - 2);
    EXPECT_EQ(out.fibs_crc_ok, out.fibs);
    EXPECT_EQ(out.fic_frames_equal, out.frames);
    EXPECT_EQ(out.logical_frames, 3u * (out.frames * CIFS_PER_FRAME - 15));
    EXPECT_EQ(out.logical_frames_equal, out.logical_frames);
    EXPECT_EQ(out.early_frames_equal, out.early_frames);
}

// A device at 2.5 MS/s: the recording taken up to that rate and brought back by the stream
// resampler, in blocks of a device's size, decodes as before.
TEST(ChannelRecorded, ThroughTheStreamResampler) {
    StreamResampler to_device(2048000.0, 2500000.0), from_device(2500000.0);
    std::vector<cf32> x;
    constexpr std::size_t BLOCK = 262144;
    for (std::size_t at = 0; at < recording().size(); at += BLOCK) {
        const auto device =
            to_device.process(std::span(recording()).subspan(at, std::min(BLOCK, recording().size() - at)));
        const std::vector<cf32> device_block(device.begin(), device.end());
        const auto back = from_device.process(device_block);
        x.insert(x.end(), back.begin(), back.end());
    }
    const ChainOutcome out = run_chain(x, recorded_reference());
    ASSERT_GE(out.frames, 5u);
    EXPECT_EQ(out.fibs_crc_ok, out.fibs);
    EXPECT_EQ(out.fic_frames_equal, out.frames);
    EXPECT_EQ(out.logical_frames_equal, out.logical_frames);
    EXPECT_EQ(out.early_frames_equal, out.early_frames);
}

TEST(ChannelRecorded, FicBitErrorCounts) {
    OfdmDemod demod;
    const auto frames = demod.feed(recording());
    FicDecoder fic;
    for (const auto& f : frames) fic.decode(f.soft);
    EXPECT_EQ(fic.ber_bits(), static_cast<std::int64_t>(frames.size()) * CIFS_PER_FRAME * FIC_BITS_PER_CIF);
    EXPECT_EQ(fic.ber_err(), 0);
}

// Mean power of the recorded signal (|x| RMS 0.2475).
constexpr double RECORDED_POWER = 0.0613;

struct ImpairedCase {
    const char* name;
    test::ImpairmentConfig channel;
    bool msc_exact;  // every logical frame bit-exact (else only the FIC must stay intact)
};

const ImpairedCase IMPAIRED_CASES[] = {
    {"Plus3Point27Carriers", {.signal_power = RECORDED_POWER, .freq_offset_hz = 3271.0}, true},
    {"Minus2Point84Carriers", {.signal_power = RECORDED_POWER, .freq_offset_hz = -2843.5}, true},
    {"SampleClock50ppmFast", {.signal_power = RECORDED_POWER, .sample_rate_offset_ppm = 50.0}, true},
    {"SampleClock50ppmSlow", {.signal_power = RECORDED_POWER, .sample_rate_offset_ppm = -50.0}, true},
    {"EchoInGuard",
     {.signal_power = RECORDED_POWER, .echoes = {{.delay_us = 150.0, .gain_db = -6.0, .phase_rad = 1.0}}},
     true},
    {"CN10dB", {.cn_db = 10.0, .signal_power = RECORDED_POWER, .seed = 7}, false},
    {"AllAtOnce",
     {.cn_db = 15.0,
      .signal_power = RECORDED_POWER,
      .freq_offset_hz = -3150.0,
      .sample_rate_offset_ppm = 50.0,
      .echoes = {{.delay_us = 100.0, .gain_db = -6.0, .phase_rad = 2.0}},
      .seed = 9},
     false},
};

class ChannelImpaired : public ::testing::TestWithParam<ImpairedCase> {};

TEST_P(ChannelImpaired, FicStaysIntact) {
    const ImpairedCase& c = GetParam();
    test::Impairment channel(c.channel);
    const ChainOutcome out = run_chain(channel.process(recording()), recorded_reference());
    ASSERT_GE(out.frames, 5u);
    EXPECT_EQ(out.fibs_crc_ok, out.fibs);
    EXPECT_EQ(out.fic_frames_equal, out.frames);
    EXPECT_GT(out.logical_frames, 0u);
    if (c.msc_exact) {
        EXPECT_EQ(out.logical_frames_equal, out.logical_frames);
        EXPECT_EQ(out.early_frames_equal, out.early_frames);
    }
    // Noise shows in the channel bit errors that the Viterbi decoder corrected.
    if (c.channel.cn_db) {
        EXPECT_GT(out.msc_bit_errors, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Impairments, ChannelImpaired, ::testing::ValuesIn(IMPAIRED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// --- loop-back through the transmitter model ----------------------------------------------------

constexpr std::size_t LOOPBACK_FRAMES = 7;

// The modulator's four services (EEP 3-A and 2-A, 48 to 128 kbit/s) with random logical frames and
// the FIBs of its own carousel, which a second assembler on the same ensemble reproduces.
struct Transmission {
    std::vector<cf32> signal;
    Reference ref;
};

const Transmission& transmission() {
    static const sim::SimEnsemble ensemble({.services = test::four_services()});
    static const Transmission t = [] {
        using namespace std::chrono;
        Transmission out;
        sim::DabModulator modulator(ensemble);
        sim::FibAssembler fibs(ensemble);
        for (const auto& s : ensemble.services)
            out.ref.subchannels.push_back({s.subch_id, s.start, s.size, s.prot});
        std::mt19937 gen(42);
        std::uniform_int_distribution<int> byte(0, 255);
        sim::UtcTime utc = sys_days{2026y / January / 1} + 12h;
        for (std::size_t f = 0; f < LOOPBACK_FRAMES; ++f) {
            std::vector<std::uint8_t> fic;
            for (const auto& fib : fibs.fibs(12, modulator.cif_count(), utc))
                fic.insert(fic.end(), fib.begin(), fib.end());
            out.ref.fic.push_back(std::move(fic));
            std::vector<sim::CifFrames> cifs(CIFS_PER_FRAME);
            for (auto& cif : cifs) {
                std::vector<std::vector<std::uint8_t>> logical;
                for (const auto& s : ensemble.services) {
                    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(s.bitrate) * 3);
                    for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(gen));
                    cif[s.subch_id] = bytes;
                    logical.push_back(std::move(bytes));
                }
                out.ref.logical.push_back(std::move(logical));
            }
            const auto x = modulator.frame(cifs, utc);
            out.signal.insert(out.signal.end(), x.begin(), x.end());
            utc += milliseconds(96);
        }
        return out;
    }();
    return t;
}

struct LoopbackCase {
    const char* name;
    test::ImpairmentConfig channel;
    bool msc_exact;  // every logical frame bit-exact (else only the FIC must stay intact)
};

const LoopbackCase LOOPBACK_CASES[] = {
    {"HighCN", {.cn_db = 30.0, .seed = 1}, true},
    {"Plus3Point27Carriers", {.cn_db = 30.0, .freq_offset_hz = 3271.0, .seed = 2}, true},
    {"Minus3Point61Carriers", {.cn_db = 30.0, .freq_offset_hz = -3610.0, .seed = 3}, true},
    {"SampleClock50ppmFast", {.cn_db = 30.0, .sample_rate_offset_ppm = 50.0, .seed = 4}, true},
    {"SampleClock50ppmSlow", {.cn_db = 30.0, .sample_rate_offset_ppm = -50.0, .seed = 5}, true},
    {"EchoInGuard",
     {.cn_db = 30.0, .echoes = {{.delay_us = 200.0, .gain_db = -6.0, .phase_rad = 2.5}}, .seed = 6},
     true},
    {"CN10dB", {.cn_db = 10.0, .seed = 7}, false},
};

class ChannelLoopback : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(ChannelLoopback, DecodesWhatWasSent) {
    const LoopbackCase& c = GetParam();
    test::Impairment channel(c.channel);
    const ChainOutcome out = run_chain(channel.process(transmission().signal), transmission().ref);
    // Each frame but the last, which lacks the next null symbol.
    ASSERT_GE(out.frames, LOOPBACK_FRAMES - 2);
    EXPECT_EQ(out.fibs_crc_ok, out.fibs);
    EXPECT_EQ(out.fic_frames_equal, out.frames);
    EXPECT_GE(out.logical_frames, 4u * ((LOOPBACK_FRAMES - 2) * CIFS_PER_FRAME - 15));
    if (c.msc_exact) {
        EXPECT_EQ(out.logical_frames_equal, out.logical_frames);
        EXPECT_EQ(out.early_frames_equal, out.early_frames);
    }
}

INSTANTIATE_TEST_SUITE_P(Impairments, ChannelLoopback, ::testing::ValuesIn(LOOPBACK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// --- FIC decoder --------------------------------------------------------------------------------

TEST(FicDecoder, ErasedFicGivesTwelveFibsAndNoCounts) {
    FicDecoder fic;
    const std::vector<float> soft(SOFT_SIZE, 0.0f);
    const auto fibs = fic.decode(soft);
    EXPECT_EQ(fibs.size(), 12u);
    EXPECT_EQ(fic.ber_bits(), 0);
    EXPECT_EQ(fic.ber_err(), 0);
}

TEST(FicDecoder, MissingRowsFailAfterTheCifsBefore) {
    FicDecoder fic;
    const auto soft = test::gaussian(2 * BITS_PER_SYMBOL, 1);
    EXPECT_THROW(fic.decode(soft), std::invalid_argument);
    // CIFs 0 and 1 fit into two rows and were decoded before CIF 2 failed.
    EXPECT_EQ(fic.ber_bits(), 2 * FIC_BITS_PER_CIF);
}

// --- MSC sub-channel decoder --------------------------------------------------------------------

TEST(MscCifs, FourBlocksAfterTheFic) {
    std::vector<float> soft(SOFT_SIZE);
    for (std::size_t i = 0; i < soft.size(); ++i) soft[i] = static_cast<float>(i);
    const auto cifs = msc_cifs(soft);
    for (std::size_t i = 0; i < cifs.size(); ++i) {
        EXPECT_EQ(cifs[i].size(), static_cast<std::size_t>(CIF_BITS));
        EXPECT_EQ(cifs[i].data(), soft.data() + (3 + 18 * i) * BITS_PER_SYMBOL);
    }
    EXPECT_THROW(msc_cifs(std::span(soft).first(SOFT_SIZE - 1)), std::invalid_argument);
}

TEST(SubchannelDecoder, FillsFifteenCifsThenGivesOneFrameEach) {
    SubchannelDecoder dec(3, 120, 96, eep(0, 2, 96));
    const auto cif = test::gaussian(CIF_BITS, 2);
    for (int c = 0; c < 15; ++c) EXPECT_FALSE(dec.push_cif(cif).has_value());
    EXPECT_EQ(dec.frames(), 0);
    EXPECT_EQ(dec.ber_bits(), 0);
    for (int c = 15; c < 20; ++c) {
        const auto frame = dec.push_cif(cif);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->size(), 384u);  // 128 kbit/s
    }
    EXPECT_EQ(dec.frames(), dec.count() - 15);
}

struct RefusalCase {
    const char* name;
    int start, size;
    int profile_size;
};

const RefusalCase REFUSAL_CASES[] = {
    {"BeyondTheCif", 800, 72, 72},
    {"StartBeyondTheCif", 900, 12, 12},
    {"SmallerThanItsProfile", 0, 36, 72},
    {"EmptySize", 10, 0, 72},
};

class SubchannelRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SubchannelRefusal, AtConstruction) {
    const RefusalCase& c = GetParam();
    EXPECT_THROW(SubchannelDecoder(1, c.start, c.size, eep(0, 2, c.profile_size)), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Subchannels, SubchannelRefusal, ::testing::ValuesIn(REFUSAL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SubchannelDecoder, EndingAtTheLastCapacityUnitDecodes) {
    SubchannelDecoder dec(1, 864 - 72, 72, eep(0, 2, 72));
    const auto cif = test::gaussian(CIF_BITS, 3);
    for (int c = 0; c < 15; ++c) dec.push_cif(cif);
    EXPECT_TRUE(dec.push_cif(cif).has_value());
}

TEST(SubchannelDecoder, FillerBitsHaveNoInfluence) {
    const SubchannelProtection prot = uep(63);  // 384 kbit/s, 416 CU, 8 filler bits
    ASSERT_EQ(prot.padding, 8);
    SubchannelDecoder plain(1, 0, prot.size_cu, prot), noisy(1, 0, prot.size_cu, prot);
    std::optional<std::span<const std::uint8_t>> a, b;
    for (int c = 0; c < 16; ++c) {
        auto cif = test::gaussian(CIF_BITS, 10 + c);
        a = plain.push_cif(cif);
        // The last de-interleaved soft bits come from the end of each CIF's slice.
        for (std::size_t k = static_cast<std::size_t>(prot.size_cu) * CU_BITS - 8;
             k < static_cast<std::size_t>(prot.size_cu) * CU_BITS; ++k)
            cif[k] = 100.0f;
        b = noisy.push_cif(cif);
    }
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(std::ranges::equal(*a, *b));
}

}  // namespace
}  // namespace ombrix::dsp
