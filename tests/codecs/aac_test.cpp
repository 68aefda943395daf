/*
 * Checks the configuration bytes of dabplus_asc twice, against fixed rows and by reading the
 * fields back bit by bit, and then uses them to open AacDecoder. The access units are written here
 * bit by bit instead of by an encoder, so the expected sound is known: silence without bands,
 * noise with them. The order of calls inside a decoder test matters, because concealment, the
 * error count and the reported sample rate depend on what the same decoder was given before.
 */
#include "ombrix/codecs/aac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ombrix::codecs {
namespace {

struct AscCase {
    const char* name;
    bool dac_48, sbr, stereo, ps;
    std::vector<uint8_t> expected;
};

class AscTable : public ::testing::TestWithParam<AscCase> {};

TEST_P(AscTable, MatchesTheByteTable) {
    const AscCase& c = GetParam();
    EXPECT_EQ(dabplus_asc(c.dac_48, c.sbr, c.stereo, c.ps), c.expected);
}

// Row lc48_mono traced: object type 2 in five bits, rate index 3 in four, channel configuration 1
// in four and the last three bits 100 give 00010 0011 0001 100, which is 0x11 0x8C. With SBR the
// rate index becomes 6, and the same packing gives 0x13 0x0C before the extension bytes.
INSTANTIATE_TEST_SUITE_P(
    Rows, AscTable,
    ::testing::Values(
        AscCase{"lc48_mono", true, false, false, false, {0x11, 0x8C}},
        AscCase{"lc48_stereo", true, false, true, false, {0x11, 0x94}},
        AscCase{"lc32_mono", false, false, false, false, {0x12, 0x8C}},
        AscCase{"lc32_stereo", false, false, true, false, {0x12, 0x94}},
        AscCase{"he48_mono", true, true, false, false, {0x13, 0x0C, 0x56, 0xE5, 0x98}},
        AscCase{"he48_stereo", true, true, true, false, {0x13, 0x14, 0x56, 0xE5, 0x98}},
        AscCase{"hev2_48", true, true, false, true, {0x13, 0x0C, 0x56, 0xE5, 0x9D, 0x48, 0x80}},
        AscCase{"he32_mono", false, true, false, false, {0x14, 0x0C, 0x56, 0xE5, 0xA8}},
        AscCase{"he32_stereo", false, true, true, false, {0x14, 0x14, 0x56, 0xE5, 0xA8}},
        AscCase{"hev2_32", false, true, false, true, {0x14, 0x0C, 0x56, 0xE5, 0xAD, 0x48, 0x80}},
        // PS counts only together with SBR; stereo with PS keeps configuration 2.
        AscCase{"ps_without_sbr", true, false, false, true, {0x11, 0x8C}},
        AscCase{"hev2_stereo", true, true, true, true, {0x13, 0x14, 0x56, 0xE5, 0x9D, 0x48, 0x80}}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the fields of an AudioSpecificConfig back, independently of how it was packed.
class BitReader {
public:
    // Keeps a reference, so the vector must outlive the reader; pass a named vector and not a
    // temporary.
    explicit BitReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    unsigned get(int n) {
        unsigned v = 0;
        // Takes the most significant bit of a byte first. The checked at() throws when a
        // configuration is too short, so the test fails instead of reading past the end.
        for (int i = 0; i < n; ++i, ++pos_) v = (v << 1) | ((bytes_.at(pos_ / 8) >> (7 - pos_ % 8)) & 1);
        return v;
    }
    std::size_t left() const { return bytes_.size() * 8 - pos_; }

private:
    const std::vector<uint8_t>& bytes_;
    std::size_t pos_ = 0;
};

TEST(Asc, ParsesBackAsAacLcWithExplicitExtensions) {
    // Bits 0 to 3 of the counter are the four flags, so all 16 combinations run, also PS without
    // SBR.
    for (int flags = 0; flags < 16; ++flags) {
        const bool dac_48 = flags & 1, sbr = flags & 2, stereo = flags & 4, ps = flags & 8;
        const auto asc = dabplus_asc(dac_48, sbr, stereo, ps);
        BitReader r(asc);
        // Index 3 is 48 kHz and 5 is 32 kHz. Three steps further down the rate table is half the
        // rate: 6 is 24 kHz and 8 is 16 kHz.
        const int fs_index = dac_48 ? 3 : 5;
        EXPECT_EQ(r.get(5), 2u);
        EXPECT_EQ(r.get(4), static_cast<unsigned>(sbr ? fs_index + 3 : fs_index));  // half rate
        EXPECT_EQ(r.get(4), stereo ? 2u : 1u);
        EXPECT_EQ(r.get(3), 4u);  // frameLengthFlag 1, dependsOnCoreCoder 0, extensionFlag 0
        // The fields so far fill 5 + 4 + 4 + 3 = 16 bits. Without SBR the configuration must end
        // there, and since the PS check is nested in this branch, PS alone may add nothing.
        if (sbr) {
            // The sync word that announces the SBR extension. A decoder that does not know it can
            // stop before it and still play the core.
            EXPECT_EQ(r.get(11), 0x2B7u);
            EXPECT_EQ(r.get(5), 5u);
            EXPECT_EQ(r.get(1), 1u);
            // The extension carries the full output rate, while the first rate field holds the
            // halved core rate.
            EXPECT_EQ(r.get(4), static_cast<unsigned>(fs_index));
            if (ps) {
                EXPECT_EQ(r.get(11), 0x548u);
                EXPECT_EQ(r.get(1), 1u);
            }
        }
        // Only padding to the next whole byte may remain. SBR ends at bit 37 and leaves 3 bits of
        // 40; PS ends at bit 49 and leaves 7 of 56.
        EXPECT_LT(r.left(), 8u);
        while (r.left()) EXPECT_EQ(r.get(1), 0u);
    }
}

// Builds raw AAC-LC access units bit by bit (ISO/IEC 14496-3 raw_data_block).
class BitWriter {
public:
    // Writes the low n bits of value, highest first, and drops the bits above them. A fresh zero
    // byte is added at each byte boundary, so an unfinished last byte is already padded with
    // zeros. For example put(1, 3), put(0, 4), put(0, 1) gives 0x20.
    void put(unsigned value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (bits_ % 8 == 0) bytes_.push_back(0);
            bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << (7 - bits_ % 8));
            ++bits_;
        }
    }
    std::vector<uint8_t> bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    std::size_t bits_ = 0;
};

// One long-window channel stream: silent (no bands), or noise bands (PNS) so that the frame
// carries sound without any spectral Huffman data.
void put_channel_stream(BitWriter& w, int noise_bands) {
    w.put(100, 8);          // global_gain
    w.put(0, 1);            // ics_reserved_bit
    w.put(0, 2);            // ONLY_LONG_SEQUENCE
    w.put(0, 1);            // window_shape
    w.put(noise_bands, 6);  // max_sfb
    w.put(0, 1);            // predictor_data_present
    if (noise_bands > 0) {
        w.put(13, 4);                                       // one section, noise codebook
        // The length field has five bits and 31 is its escape value, so noise_bands must stay
        // below 31 for this one-section form.
        w.put(noise_bands, 5);                              // over all bands
        // The nine-bit field is biased by 256, so this is a step of +60.
        w.put(256 + 60, 9);                                 // first noise energy, as a raw offset
        // A single 0 bit is the codeword for no change, so all bands keep the energy of the first.
        for (int b = 1; b < noise_bands; ++b) w.put(0, 1);  // energy delta 0
    }
    // These three flags close the stream. No spectral data follows, since neither an empty band
    // range nor the noise codebook carries any.
    w.put(0, 1);  // pulse_data_present
    w.put(0, 1);  // tns_data_present
    w.put(0, 1);  // gain_control_data_present
}

std::vector<uint8_t> aac_au(bool stereo, int noise_bands = 0) {
    // A silent mono unit takes 3 + 4 + 22 + 3 = 32 bits, exactly four bytes. The silent stereo
    // unit takes 55 bits and gets one padding bit.
    BitWriter w;
    if (stereo) {
        w.put(1, 3);  // channel pair element
        w.put(0, 4);
        // Without a common window both channels carry their own window and band fields, which is
        // why the same helper can write either of them.
        w.put(0, 1);  // no common window
        put_channel_stream(w, noise_bands);
        put_channel_stream(w, noise_bands);
    } else {
        w.put(0, 3);  // single channel element
        w.put(0, 4);
        put_channel_stream(w, noise_bands);
    }
    w.put(7, 3);  // end
    return w.bytes();
}

// Sum of squares, added up in double. It is 0 only if all samples are 0, so it serves as a test
// for silence.
double energy(std::span<const float> pcm) {
    double e = 0;
    for (float v : pcm) e += double(v) * v;
    return e;
}

struct DecodeCase {
    const char* name;
    bool dac_48, sbr, stereo, ps;
    int frames, rate;
};

class SilentAu : public ::testing::TestWithParam<DecodeCase> {};

// Also the first AU, which the library holds back, comes out as one frame.
TEST_P(SilentAu, DecodesToSilenceOfTheFrameLength) {
    const DecodeCase& c = GetParam();
    AacDecoder dec(dabplus_asc(c.dac_48, c.sbr, c.stereo, c.ps));
    const auto au = aac_au(c.stereo);
    for (int i = 0; i < 3; ++i) {
        const auto pcm = dec.decode(au);
        ASSERT_TRUE(pcm.has_value()) << "AU " << i;
        // The output has two interleaved channels even for a mono stream, hence the factor 2.
        ASSERT_EQ(pcm->size(), static_cast<std::size_t>(c.frames) * 2);
        for (float v : *pcm) ASSERT_EQ(v, 0.0f);
    }
    // The rate is that of the output: he48_stereo has a 24 kHz core but reports 48000.
    EXPECT_EQ(dec.sample_rate(), c.rate);
    EXPECT_EQ(dec.errors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, SilentAu,
                         ::testing::Values(DecodeCase{"lc48_mono", true, false, false, false, 960, 48000},
                                           DecodeCase{"lc48_stereo", true, false, true, false, 960, 48000},
                                           DecodeCase{"lc32_stereo", false, false, true, false, 960, 32000},
                                           DecodeCase{"he48_stereo", true, true, true, false, 1920, 48000},
                                           DecodeCase{"he32_mono", false, true, false, false, 1920, 32000},
                                           DecodeCase{"hev2_48", true, true, false, true, 1920, 48000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AacDecoder, MonoComesOutOnBothChannels) {
    AacDecoder dec(dabplus_asc(true, false, false, false));
    std::vector<float> pcm;
    for (int i = 0; i < 3; ++i) {
        // value() throws if the unit is refused, which fails the test. The samples are copied
        // because the span is only a view into the decoder.
        const std::span<const float> out = dec.decode(aac_au(false, 20)).value();
        pcm.assign(out.begin(), out.end());
    }
    ASSERT_EQ(pcm.size(), 960u * 2);
    EXPECT_GT(energy(pcm), 0.0);
    for (std::size_t i = 0; i < pcm.size(); i += 2) ASSERT_EQ(pcm[i], pcm[i + 1]);
}

TEST(AacDecoder, ConcealmentFadesTheLastGoodFrameThenGoesSilent) {
    AacDecoder dec(dabplus_asc(true, false, true, false));
    // Copied: the decoder's output is a view of its own buffer, which the next call writes over.
    std::vector<float> good;
    for (int i = 0; i < 3; ++i) {
        const std::span<const float> out = dec.decode(aac_au(true, 20)).value();
        good.assign(out.begin(), out.end());
    }
    ASSERT_GT(energy(good), 0.0);

    // The second argument marks the unit as lost, so the empty payload is not treated as a bad
    // one.
    const auto faded = dec.decode({}, true);
    ASSERT_TRUE(faded.has_value());
    ASSERT_EQ(faded->size(), good.size());
    const std::size_t frames = good.size() / 2;
    EXPECT_EQ((*faded)[0], good[0]);
    EXPECT_EQ((*faded)[2 * (frames - 1)], 0.0f);
    // Index 960 is the left sample of row 480. The gain falls in a straight line from 1 at row 0
    // to 0 at row 959, so here it is 1 - 480/959, about 0.4995.
    EXPECT_FLOAT_EQ((*faded)[frames], good[frames] * (1.0f - float(frames / 2) / float(frames - 1)));

    // The payload is ignored for a lost unit. This second loss in a row has nothing left to fade
    // and gives a full-length silent frame.
    const auto silent = dec.decode(std::vector<uint8_t>{1, 2, 3}, true);
    ASSERT_TRUE(silent.has_value());
    EXPECT_EQ(silent->size(), good.size());
    EXPECT_EQ(energy(*silent), 0.0);
    // A loss that could be concealed is not an error.
    EXPECT_EQ(dec.errors(), 0);
    EXPECT_EQ(dec.sample_rate(), 48000);

    // A good frame ends the run of losses: the next loss fades again.
    dec.decode(aac_au(true, 20));
    EXPECT_GT(energy(dec.decode({}, true).value()), 0.0);
}

TEST(AacDecoder, ConcealmentBeforeAnyGoodFrameIsAFailure) {
    AacDecoder dec(dabplus_asc(true, false, true, false));
    // There is no earlier frame to fade, so the call returns nothing and, unlike a concealed loss,
    // is counted.
    EXPECT_FALSE(dec.decode({}, true).has_value());
    EXPECT_EQ(dec.errors(), 1);
    // The rate is unknown until a unit has been decoded.
    EXPECT_FALSE(dec.sample_rate().has_value());
}

TEST(AacDecoder, BadAuIsCountedAndTheNextGoodOneDecodes) {
    AacDecoder dec(dabplus_asc(true, false, true, false));
    // Needed first: it sets the sample rate that must survive the bad units below.
    ASSERT_TRUE(dec.decode(aac_au(true)).has_value());
    // A single channel element in a stereo stream, and an empty AU (never given to the library).
    for (const auto& bad : {aac_au(false, 0), std::vector<uint8_t>{}}) {
        const int before = dec.errors();
        EXPECT_FALSE(dec.decode(bad).has_value());
        EXPECT_EQ(dec.errors(), before + 1);
        EXPECT_EQ(dec.sample_rate(), 48000);
    }
    EXPECT_TRUE(dec.decode(aac_au(true)).has_value());
}

TEST(AacDecoder, ClosedDecoderReturnsNothingAndCountsNothing) {
    AacDecoder dec(dabplus_asc(true, false, true, false));
    // Closing twice must do no harm.
    dec.close();
    dec.close();
    EXPECT_FALSE(dec.is_open());
    EXPECT_FALSE(dec.decode(aac_au(true)).has_value());
    // A closed decoder does not count this, whereas an open one without a good frame does.
    EXPECT_FALSE(dec.decode({}, true).has_value());
    EXPECT_EQ(dec.errors(), 0);
}

TEST(AacDecoder, RejectedConfigurationNamesTheCall) {
    // Audio object type 31 (escape) with nothing after it.
    try {
        // 0xF8 starts with five 1 bits, which is 31, and the bits after them are zero.
        AacDecoder dec(std::vector<uint8_t>{0xF8, 0x00});
        FAIL() << "configuration accepted";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        // rfind with position 0 is a prefix test. The prefix has 22 characters, so the search
        // below starts at the first digit of the error code, whose value is left to the library.
        EXPECT_EQ(text.rfind("NeAACDecInit2 error 0x", 0), 0u) << text;
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef", 22), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace ombrix::codecs
