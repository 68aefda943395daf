// AacEncoder end to end: superframes read by the receiver's superframe layer (Fire code, AU
// CRCs, Reed-Solomon, PAD extraction) and their access units decoded by faad2.
#include "ombrix/codecs/aacenc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ombrix/codecs/aac.h"
#include "ombrix/dsp/msc/dabplus.h"
#include "ombrix/native/binding.h"

namespace ombrix::codecs {
namespace {

// Reads a superframe as the receiver does and requires every AU's CRC to match.
dsp::SuperframeInfo parse(const std::vector<uint8_t>& sf) {
    const auto info = dsp::parse_superframe(sf);
    if (!info) {
        ADD_FAILURE() << "Fire code mismatch";
        // The failure is already recorded, and the empty result lets the calling test carry on
        // without access units.
        return {};
    }
    EXPECT_EQ(info->mps, 0);
    // Reports a CRC mismatch with its AU number but does not stop, so one run shows all the bad
    // units.
    for (std::size_t n = 0; n < info->aus.size(); ++n) EXPECT_TRUE(info->aus[n].crc_ok) << "AU " << n;
    return *info;
}

// The PAD field as transmitted (X-PAD reversed, then F-PAD), back from the receiver's extraction.
std::vector<uint8_t> pad_field_of(const std::vector<uint8_t>& au) {
    const auto pad = dsp::extract_pad(au);
    // An AU without PAD gives an empty field, which equals the zero-length PAD handed to the
    // encoder.
    if (!pad) return {};
    std::vector<uint8_t> field(pad->xpad().rbegin(), pad->xpad().rend());
    field.insert(field.end(), pad->fpad.begin(), pad->fpad.end());
    return field;
}

// The coding mode of one parameter row. PS implies SBR, so the tests combine the two flags with
// "or" wherever SBR matters.
struct Mode {
    const char* name;
    int channels;
    bool sbr, ps;
};

// Input rows of an AU, output rows of a decoded AU, AUs per superframe.
int frame_of(const Mode& m) { return m.sbr || m.ps ? 1920 : 960; }

// Left: 1 kHz at half scale; right (stereo only): 1 kHz at a third of full scale, in quadrature,
// so that a swapped or mixed channel shows.
std::vector<int16_t> sine_block(const Mode& m, long first, int rows) {
    std::vector<int16_t> pcm;
    // The phase comes from the absolute row number, so successive blocks join without a jump. The
    // tone has a period of 48 rows and both 960 and 1920 are multiples of it.
    for (long n = first; n < first + rows; ++n) {
        const double phase = 2 * std::numbers::pi * 1000.0 * n / 48000.0;
        pcm.push_back(static_cast<int16_t>(16383 * std::sin(phase)));
        if (m.channels == 2) pcm.push_back(static_cast<int16_t>(10922 * std::cos(phase)));
    }
    return pcm;
}

// Best signal-to-noise ratio in dB of out against ref over the delays 0 ... max_delay.
double aligned_snr_db(const std::vector<double>& ref, const std::vector<double>& out, std::size_t from,
                      std::size_t to, std::size_t max_delay) {
    double best = -1e9;
    for (std::size_t d = 0; d <= max_delay; ++d) {
        double s = 0, e = 0;
        // Reads out up to index to - 1 + max_delay, so the caller has to end the range at least
        // max_delay rows before the end of out.
        for (std::size_t i = from; i < to; ++i) {
            s += ref[i] * ref[i];
            e += (ref[i] - out[i + d]) * (ref[i] - out[i + d]);
        }
        // Signal energy over error energy. At a wrong delay the error is large, so the maximum
        // picks out the delay that lines the two signals up.
        best = std::max(best, 10 * std::log10(s / e));
    }
    return best;
}

class AacEncoderRoundTrip : public ::testing::TestWithParam<Mode> {};

TEST_P(AacEncoderRoundTrip, SineComesBackFromTheDecoder) {
    const Mode m = GetParam();
    // The first argument counts units of 8 kbit/s: 12 * 8 = 96.
    AacEncoder enc(12, 48000, m.channels, m.sbr, m.ps);  // 96 kbit/s
    ASSERT_EQ(enc.frame(), frame_of(m));
    // With parametric stereo the core stream is mono, although the encoder takes two channels.
    // Both the decoder configuration and the superframe header must say so.
    const bool coded_stereo = m.channels == 2 && !m.ps;
    AacDecoder dec(dabplus_asc(true, m.sbr || m.ps, coded_stereo, m.ps));
    std::vector<double> ref_l, ref_r, out_l, out_r;
    long n = 0;
    // 24 * 1920 and 48 * 960 are both 46080 rows and both make eight whole superframes. Nothing
    // stays behind in the encoder, which the size comparison after the loop relies on.
    const int aus = m.sbr || m.ps ? 24 : 48;  // about 1 s
    for (int au = 0; au < aus; ++au, n += enc.frame()) {
        const auto pcm = sine_block(m, n, enc.frame());
        for (int i = 0; i < enc.frame(); ++i) {
            const double l = pcm[i * m.channels] / 32768.0;
            const double r = m.channels == 2 ? pcm[i * m.channels + 1] / 32768.0 : l;
            ref_l.push_back(m.ps ? 0.5 * (l + r) : l);  // parametric stereo codes the mid signal
            ref_r.push_back(m.ps ? 0.5 * (l + r) : r);
        }
        const std::vector<uint8_t> sf = enc.encode(pcm, std::vector<uint8_t>{0, 0});
        // The encoder collects AUs and returns an empty vector until a superframe is complete.
        if (sf.empty()) continue;
        const dsp::SuperframeInfo parsed = parse(sf);
        EXPECT_EQ(parsed.stereo, coded_stereo);
        EXPECT_EQ(parsed.sbr, m.sbr || m.ps);
        EXPECT_EQ(parsed.ps, m.ps);
        for (const auto& a : parsed.aus) {
            const auto pcm_out = dec.decode(a.payload);
            ASSERT_TRUE(pcm_out.has_value());
            // The decoder delivers two channels in all modes, so a mono stream has twice as many
            // samples here as went into the encoder.
            ASSERT_EQ(pcm_out->size(), 2u * enc.frame());  // 48 kHz output rows per AU
            for (std::size_t i = 0; i < pcm_out->size(); i += 2) {
                out_l.push_back((*pcm_out)[i]);
                out_r.push_back((*pcm_out)[i + 1]);
            }
        }
    }
    EXPECT_EQ(dec.sample_rate(), 48000);
    // One decoded row for each input row, including the start-up. The codec delay therefore shows
    // as a shift inside the output and not as missing samples.
    ASSERT_EQ(out_l.size(), ref_l.size());
    // In the steady state after the start-up the codec delay only matters modulo the tone's
    // period of 48 samples.
    const std::size_t from = 8000, to = ref_l.size() - 100;
    // Delays from 0 to 48 cover one full period of the tone, so one of them matches the true
    // delay. The 100 rows left off at the end leave room for that shift.
    const double snr_l = aligned_snr_db(ref_l, out_l, from, to, 48);
    const double snr_r = aligned_snr_db(ref_r, out_r, from, to, 48);
    // Stores the measured ratios in the test report, so a slow loss of quality can be seen before
    // the limit is reached.
    RecordProperty("snr_db", std::to_string(snr_l) + " " + std::to_string(snr_r));
    EXPECT_GE(snr_l, 30.0);
    EXPECT_GE(snr_r, 30.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, AacEncoderRoundTrip,
                         ::testing::Values(Mode{"lc_mono", 1, false, false},
                                           Mode{"lc_stereo", 2, false, false},
                                           Mode{"sbr_mono", 1, true, false},
                                           Mode{"sbr_stereo", 2, true, false}, Mode{"ps", 2, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A music-like programme: a chord of decaying plucked tones with harmonics over quiet noise,
// a new chord every quarter second, different in the two channels.
std::vector<int16_t> music_block(int channels, long first, int rows, std::mt19937& rng) {
    // The generator is passed by reference, so the noise runs on from block to block and does not
    // repeat.
    std::normal_distribution<double> noise(0.0, 300.0);
    static constexpr double ROOTS[] = {220.0, 277.2, 329.6, 392.0, 246.9};
    std::vector<int16_t> pcm;
    for (long n = first; n < first + rows; ++n) {
        // 12000 rows are a quarter second at 48 kHz. The decay time restarts with the chord, so
        // each change is a sharp attack for the encoder to handle.
        const long chord = n / 12000;
        const double t = (n % 12000) / 48000.0;
        for (int c = 0; c < channels; ++c) {
            double v = noise(rng);
            for (int voice = 0; voice < 3; ++voice) {
                // The channel number shifts the choice of root, which makes left and right differ.
                // The voice number also multiplies the frequency, spreading the chord upwards.
                const double f = ROOTS[(chord + voice + c) % 5] * (voice + 1);
                for (int h = 1; h <= 4; ++h)
                    v += 3000.0 / h * std::exp(-6.0 * t) *
                         std::sin(2 * std::numbers::pi * f * h * n / 48000.0);
            }
            // The three voices reach at most 3 * 3000 * (1 + 1/2 + 1/3 + 1/4) = 18750 before
            // noise. The clamp comes before the cast because converting a double outside the range
            // of the target type is undefined.
            pcm.push_back(static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)));
        }
    }
    return pcm;
}

class AacEncoderBudget : public ::testing::TestWithParam<Mode> {};

TEST_P(AacEncoderBudget, MusicFitsEverySuperframeAndDecodesWithoutError) {
    const Mode m = GetParam();
    AacEncoder enc(6, 48000, m.channels, m.sbr, m.ps);  // 48 kbit/s
    AacDecoder dec(dabplus_asc(true, m.sbr || m.ps, m.channels == 2 && !m.ps, m.ps));
    std::mt19937 rng(5);
    int superframes = 0;
    // Both counts give 57600 rows, which is ten superframes of three or six AUs.
    const int aus = m.sbr || m.ps ? 30 : 60;
    for (int au = 0; au < aus; ++au) {
        const auto sf =
            enc.encode(music_block(m.channels, static_cast<long>(au) * enc.frame(), enc.frame(), rng),
                       std::vector<uint8_t>{0, 0});
        if (sf.empty()) continue;
        ++superframes;
        // A superframe has 110 bytes for each unit of 8 kbit/s: 6 * 110 = 660. It must have this
        // size however hard the music is to code.
        ASSERT_EQ(sf.size(), 660u);
        for (const auto& a : parse(sf).aus) {
            EXPECT_TRUE(dec.decode(a.payload).has_value());
            // In the AAC-LC modes an AU has on average less than 660 / 6 = 110 bytes, so 40 is a
            // loose floor that still catches nearly empty units.
            EXPECT_GT(a.payload.size(), 40u);  // the rate loop spends the budget on audio
        }
    }
    // Guards against a run in which no superframe appears and the checks in the loop are never
    // reached.
    EXPECT_EQ(superframes, 10);
    EXPECT_EQ(dec.errors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, AacEncoderBudget,
                         ::testing::Values(Mode{"lc_mono", 1, false, false},
                                           Mode{"lc_stereo", 2, false, false},
                                           Mode{"sbr_stereo", 2, true, false}, Mode{"ps", 2, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AacEncoder, PadFieldsComeBackUnchangedInTheirAus) {
    AacEncoder enc(16, 48000, 2, true, false);  // AUs of about 580 bytes
    std::vector<std::vector<uint8_t>> sent, received;
    std::mt19937 rng(9);
    // Idle, short and long fields, one that needs the escaped count, and none at all.
    const std::size_t lengths[] = {2, 2, 4, 14, 3, 60, 300, 0, 2};
    for (std::size_t len : lengths) {
        std::vector<uint8_t> pad(len);
        // Random bytes show a reversed or shifted field, which constant bytes would hide.
        for (uint8_t& b : pad) b = static_cast<uint8_t>(rng());
        sent.push_back(pad);
        // Starting at row 0 each time still gives a continuous tone, since 1920 rows are 40 whole
        // periods.
        const auto sf = enc.encode(sine_block({"", 2, true, false}, 0, enc.frame()), pad);
        if (sf.empty()) continue;
        for (const auto& a : parse(sf).aus) received.push_back(pad_field_of(a.payload));
    }
    // Compares number, order and content in one step, so a field that ends up in a neighbouring AU
    // fails as well.
    EXPECT_EQ(received, sent);
}

// Protects a superframe as the transmitter does: each column of the 110 x s byte matrix gets its
// RS(120,110) parity in rows 110 ... 119; the 120 rows are cut into five logical frames.
std::vector<std::vector<uint8_t>> logical_frames(const std::vector<uint8_t>& sf, int s) {
    std::vector<uint8_t> rows(sf);
    // Adds the ten parity rows as zeros after the 110 data rows. sf must hold exactly 110 * s
    // bytes for the rows to line up.
    rows.resize(120 * static_cast<std::size_t>(s));
    for (int col = 0; col < s; ++col) {
        std::vector<uint8_t> word;
        // A codeword runs down a column, so its bytes are s apart in the superframe. A burst of
        // errors is thus spread over several codewords.
        for (int row = 0; row < 110; ++row) word.push_back(sf[row * s + col]);
        const auto parity = native::rs_encode(word);
        // The parity goes back into the same column, below the data it protects.
        for (int m = 0; m < 10; ++m) rows[(110 + m) * s + col] = parity[m];
    }
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < 5; ++f)
        frames.emplace_back(rows.begin() + f * 24 * s, rows.begin() + (f + 1) * 24 * s);
    return frames;
}

TEST(AacEncoder, SuperframesSynchroniseAndPassReedSolomonInTheReceiver) {
    const int s = 8;
    AacEncoder enc(s, 48000, 2, true, false);
    // Takes the rate in kbit/s: 8 * 8 = 64. The logical frames pushed later have 24 * 8 = 192
    // bytes.
    dsp::SuperframeSync sync(8 * s);
    int accepted = 0;
    for (int au = 0; au < 12; ++au) {
        const auto sf =
            enc.encode(sine_block({"", 2, true, false}, au * 1920L, 1920), std::vector<uint8_t>{0, 0});
        if (sf.empty()) continue;
        auto frames = logical_frames(sf, s);
        // Byte 5 of the second frame is byte 197 of the superframe, so row 24, column 5. Only one
        // codeword is hit, and by a single byte, which RS(120,110) can correct.
        frames[1][5] ^= 0xFF;  // a byte error for the receiver to correct
        for (const auto& frame : frames) {
            const auto info = sync.push(frame);
            // The receiver reports a superframe only once its logical frames have all arrived; the
            // pushes before that return nothing.
            if (!info) continue;
            ++accepted;
            // Exactly one corrected byte shows that the damage was really there and that nothing
            // else needed repair.
            EXPECT_EQ(info->rs_corrected, 1);
            EXPECT_EQ(info->rs_failed, 0);
            EXPECT_EQ(dsp::codec_name(*info), "HE-AAC");
            for (const auto& a : info->aus) EXPECT_TRUE(a.crc_ok);
        }
    }
    // Twelve AUs of 1920 rows make four superframes, and the first must be accepted too, with no
    // run-in.
    EXPECT_EQ(accepted, 4);
    EXPECT_EQ(sync.counters().au_errors, 0);
}

struct TimingCase {
    const char* name;
    int sample_rate;
    bool sbr, ps;
    int frame, aus_per_superframe;
};

class AacEncoderTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(AacEncoderTiming, SuperframeOnTheCallThatCompletesIt) {
    const TimingCase c = GetParam();
    AacEncoder enc(4, c.sample_rate, 2, c.sbr, c.ps);
    EXPECT_EQ(enc.frame(), c.frame);
    EXPECT_EQ(enc.sf_size(), 440);
    // Three superframes in a row, so that the count is also seen to start again after a superframe
    // has been given out.
    for (int call = 1; call <= 3 * c.aus_per_superframe; ++call) {
        // PAD is left out here, so the encoder also has to build a superframe with no PAD given.
        const auto sf = enc.encode(std::vector<int16_t>(2 * c.frame, 0));
        // For lc48 only calls 6, 12 and 18 return data. All other calls must return an empty
        // vector and not a partial superframe.
        EXPECT_EQ(sf.size(), call % c.aus_per_superframe == 0 ? 440u : 0u) << "call " << call;
        if (!sf.empty()) {
            const dsp::SuperframeInfo p = parse(sf);
            EXPECT_EQ(p.sample_rate, c.sample_rate);
            EXPECT_EQ(p.num_aus, c.aus_per_superframe);
            // PS requested alone must still switch SBR on in the header.
            EXPECT_EQ(p.sbr, c.sbr || c.ps);
        }
    }
}

// All rows come to the same 120 ms per superframe: 6 * 960 / 48000, 3 * 1920 / 48000, 4 * 960 /
// 32000 and 2 * 1920 / 32000.
INSTANTIATE_TEST_SUITE_P(Rates, AacEncoderTiming,
                         ::testing::Values(TimingCase{"lc48", 48000, false, false, 960, 6},
                                           TimingCase{"sbr48", 48000, true, false, 1920, 3},
                                           TimingCase{"ps_alone48", 48000, false, true, 1920, 3},
                                           TimingCase{"lc32", 32000, false, false, 960, 4},
                                           TimingCase{"sbr32", 32000, true, false, 1920, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    int s, rate, channels;
    const char* text;
};

class AacEncoderConfigErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(AacEncoderConfigErrors, NameTheParameterAndValue) {
    const ErrorCase c = GetParam();
    try {
        // The constructor itself must throw; FAIL is reached only if it accepts the values.
        AacEncoder enc(c.s, c.rate, c.channels);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        // The whole text is compared, so parameter number, value and error code are all fixed for
        // callers that read it.
        EXPECT_STREQ(e.what(), c.text);
    }
}

// The bit rate in the message is in bit/s and comes from the first argument: 38 * 8 * 1000 =
// 304000.
INSTANTIATE_TEST_SUITE_P(
    Values, AacEncoderConfigErrors,
    ::testing::Values(ErrorCase{"rate", 12, 44100, 2, "aacEncoder_SetParam(0x103, 44100) error 0x22"},
                      ErrorCase{"channels", 12, 48000, 3, "aacEncoder_SetParam(0x106, 3) error 0x22"},
                      ErrorCase{"no_bitrate", 0, 48000, 2, "aacEncoder_SetParam(0x101, 0) error 0x22"},
                      ErrorCase{"start_table_overflow", 38, 48000, 2,
                                "aacEncoder_SetParam(0x101, 304000) error 0x22"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AacEncoder, EncodeErrorsAndClose) {
    AacEncoder enc(1, 48000, 1, false, false);  // 8 kbit/s: AUs of about 14 bytes
    // Calls encode and requires an exception with exactly this text. A call that is accepted is
    // recorded as a failure, but the remaining steps still run.
    const auto expect_error = [&](std::span<const int16_t> pcm, std::span<const uint8_t> pad,
                                  const char* text) {
        try {
            enc.encode(pcm, pad);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), text);
        }
    };
    const std::vector<int16_t> block(960, 0);
    // One sample short of the 960 a mono frame needs; a short block is refused and not filled up.
    expect_error(std::vector<int16_t>(959, 0), {}, "aacEncEncode error 0x60");
    // At this rate a superframe has 110 bytes for six AUs, so 40 bytes of PAD cannot fit into one
    // of them.
    expect_error(block, std::vector<uint8_t>(40, 0), "aacEncEncode error 0x60");  // PAD larger than the AU
    // The two refused calls leave the encoder usable. The result is empty because this is only the
    // first of six AUs.
    EXPECT_TRUE(enc.encode(block, std::vector<uint8_t>(4, 0)).empty());           // a small one fits
    EXPECT_TRUE(enc.is_open());
    enc.close();
    EXPECT_FALSE(enc.is_open());
    // A second close is allowed and changes nothing.
    enc.close();
    // The block is valid, so the error comes from the closed state alone. Its code differs from
    // the one for bad input.
    expect_error(block, {}, "aacEncEncode error 0x20");
}

}  // namespace
}  // namespace ombrix::codecs
