#include "ombrix/dsp/channel.h"

#include <gtest/gtest.h>

#include <random>

#include "ombrix/dsp/ofdm.h"
#include "support/eti.h"
#include "support/iq_file.h"
#include "support/paths.h"

namespace ombrix::dsp {
namespace {

constexpr std::size_t SOFT_SIZE = static_cast<std::size_t>(OfdmDemod::SOFT_ROWS) * BITS_PER_SYMBOL;

std::vector<float> random_soft(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> d;
    std::vector<float> soft(n);
    for (auto& v : soft) v = d(gen);
    return soft;
}

// --- the recording, against the ETI frames that were modulated into it ------------------------

struct Recorded {
    std::vector<FrameResult> frames;
    std::vector<test::EtiFrame> eti;
};

const Recorded& recorded() {
    static const Recorded r = [] {
        Recorded out;
        OfdmDemod d;
        out.frames =
            d.feed(test::read_cf32(test::testsignal("verif_A.cf32"), 0, 8 * static_cast<std::size_t>(FRAME)));
        out.eti = test::read_eti_gz(test::testsignal("verif_A.eti.gz"), 0, 32);
        return out;
    }();
    return r;
}

std::vector<std::uint8_t> fibs_bytes(const std::vector<Fib>& fibs) {
    std::vector<std::uint8_t> bytes;
    for (const Fib& f : fibs) bytes.insert(bytes.end(), f.fib.begin(), f.fib.end());
    return bytes;
}

std::vector<std::uint8_t> eti_fic(std::size_t transmission_frame) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t c = 0; c < CIFS_PER_FRAME; ++c) {
        const auto& fic = recorded().eti.at(CIFS_PER_FRAME * transmission_frame + c).fic;
        bytes.insert(bytes.end(), fic.begin(), fic.end());
    }
    return bytes;
}

// The recording starts inside frame 0's null symbol, so the first demodulated frame is frame 1.
constexpr std::size_t FIRST_FRAME = 1;

TEST(ChannelRecorded, FicMatchesTheReferenceFibs) {
    const auto& r = recorded();
    ASSERT_EQ(r.frames.size(), 6u);
    FicDecoder fic;
    for (std::size_t i = 0; i < r.frames.size(); ++i) {
        const auto fibs = fic.decode(r.frames[i].soft);
        ASSERT_EQ(fibs.size(), 12u);
        for (const Fib& f : fibs) EXPECT_TRUE(f.crc_ok) << "frame " << i;
        EXPECT_EQ(fibs_bytes(fibs), eti_fic(FIRST_FRAME + i)) << "frame " << i;
    }
    EXPECT_EQ(fic.ber_bits(), static_cast<std::int64_t>(r.frames.size()) * CIFS_PER_FRAME * FIC_BITS_PER_CIF);
    EXPECT_EQ(fic.ber_err(), 0);
}

// Every sub-channel of the ensemble, described by the ETI stream header: EEP long form
// (protection field 1 ooo ll), bit rate from the stream length.
TEST(ChannelRecorded, EverySubchannelMatchesTheReferenceStreams) {
    const auto& r = recorded();
    const auto& streams = r.eti.front().streams;
    ASSERT_EQ(streams.size(), 3u);
    for (std::size_t s = 0; s < streams.size(); ++s) {
        const test::EtiStream& st = streams[s];
        ASSERT_EQ(st.tpl >> 5, 1) << "long form";
        const int option = (st.tpl >> 2) & 7, level = st.tpl & 3;
        const int bitrate = static_cast<int>(st.data.size()) * 8 / 24;
        const int size = eep_size(option, level, bitrate);
        SubchannelDecoder dec(st.scid, st.sad, size, eep(option, level, size));
        std::size_t cif = FIRST_FRAME * CIFS_PER_FRAME, compared = 0;
        for (const auto& frame : r.frames) {
            for (const auto block : msc_cifs(frame.soft)) {
                const auto logical = dec.push_cif(block);
                // The logical frame completed by CIF c is the one the multiplexer sent in CIF c - 15.
                if (logical) {
                    ASSERT_EQ(*logical, r.eti.at(cif - 15).streams[s].data)
                        << "sub-channel " << st.scid << " CIF " << cif;
                    ++compared;
                }
                ++cif;
            }
        }
        EXPECT_EQ(compared, r.frames.size() * CIFS_PER_FRAME - 15);
        EXPECT_EQ(dec.frames(), static_cast<std::int64_t>(compared));
        EXPECT_EQ(dec.ber_err(), 0);
        EXPECT_GT(dec.ber_bits(), 0);
    }
}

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
    const auto soft = random_soft(2 * BITS_PER_SYMBOL, 1);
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
    const auto cif = random_soft(CIF_BITS, 2);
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
    const auto cif = random_soft(CIF_BITS, 3);
    for (int c = 0; c < 15; ++c) dec.push_cif(cif);
    EXPECT_TRUE(dec.push_cif(cif).has_value());
}

TEST(SubchannelDecoder, FillerBitsHaveNoInfluence) {
    const SubchannelProtection prot = uep(63);  // 384 kbit/s, 416 CU, 8 filler bits
    ASSERT_EQ(prot.padding, 8);
    SubchannelDecoder plain(1, 0, prot.size_cu, prot), noisy(1, 0, prot.size_cu, prot);
    std::optional<std::vector<std::uint8_t>> a, b;
    for (int c = 0; c < 16; ++c) {
        auto cif = random_soft(CIF_BITS, 10 + c);
        a = plain.push_cif(cif);
        // The last de-interleaved soft bits come from the end of each CIF's slice.
        for (std::size_t k = static_cast<std::size_t>(prot.size_cu) * CU_BITS - 8;
             k < static_cast<std::size_t>(prot.size_cu) * CU_BITS; ++k)
            cif[k] = 100.0f;
        b = noisy.push_cif(cif);
    }
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

}  // namespace
}  // namespace ombrix::dsp
