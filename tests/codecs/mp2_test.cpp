/*
 * Tests the MPEG Layer II path from raw bytes to sound: header parsing, joining 24 ms logical
 * frames into whole Layer II frames, the frame CRC, and decoding to interleaved stereo floats.
 * Data flows from Mp2FrameAssembler, which hands out a frame and its header once the last piece
 * has arrived, to check_crc or Mp2Decoder. Input comes from hand-written bytes, from twolame, from
 * a reference ensemble and from the fuzz seeds. The assembler keeps state between pushes, so
 * logical frames have to go in stream order.
 */
#include "ombrix/codecs/mp2.h"

#include <gtest/gtest.h>
#include <twolame.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/support/units.h"
#include "support/eti.h"
#include "support/file_bytes.h"
#include "support/paths.h"
#include "support/tone.h"

namespace ombrix::codecs {
namespace {

// One row of the header table; nullopt in expected means that parse_header must reject the bytes.
struct HeaderCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<MpegHeader> expected;
};

class HeaderTable : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTable, ReadsTheFourHeaderBytes) {
    const HeaderCase& c = GetParam();
    EXPECT_EQ(parse_header(c.bytes), c.expected);
}

const MpegHeader STEREO_256{48000, 256, "Stereo", false, 2};
const MpegHeader MONO_LSF_64{24000, 64, "Mono", true, 1};

// The rows mostly vary one field of FF FD C4 04. In C4, the high four bits (12) select 256 kbit/s
// and the next two (01) 48 kHz; the top two bits of the last byte give the mode, so 44 is joint
// stereo and 80 dual channel. F5 in place of FD clears the version bit, which makes the frame low
// sampling frequency: the same rate bits then mean 24 kHz.
INSTANTIATE_TEST_SUITE_P(
    Rows, HeaderTable,
    ::testing::Values(
        HeaderCase{"empty", {}, std::nullopt}, HeaderCase{"three_bytes", {0xFF, 0xFD, 0xC4}, std::nullopt},
        HeaderCase{"mpeg1_stereo", {0xFF, 0xFD, 0xC4, 0x04}, STEREO_256},
        HeaderCase{"lsf_mono", {0xFF, 0xF5, 0x84, 0xC0}, MONO_LSF_64},
        HeaderCase{"protection_bit_clear", {0xFF, 0xFC, 0xC4, 0x04}, STEREO_256},
        HeaderCase{"bit4_not_tested", {0xFF, 0xED, 0xC4, 0x04}, STEREO_256},
        HeaderCase{"bit4_not_tested_lsf", {0xFF, 0xE5, 0x84, 0xC0}, MONO_LSF_64},
        HeaderCase{"longer_input", {0xFF, 0xFD, 0xC4, 0x04, 0x12, 0x34}, STEREO_256},
        HeaderCase{"no_sync", {0xFE, 0xFD, 0xC4, 0x04}, std::nullopt},
        HeaderCase{"short_sync", {0xFF, 0xDD, 0xC4, 0x04}, std::nullopt},
        HeaderCase{"layer_1", {0xFF, 0xFF, 0xC4, 0x04}, std::nullopt},
        HeaderCase{"layer_3", {0xFF, 0xFB, 0xC4, 0x04}, std::nullopt},
        HeaderCase{"layer_field_0", {0xFF, 0xF9, 0xC4, 0x04}, std::nullopt},
        HeaderCase{"free_format", {0xFF, 0xFD, 0x04, 0x04}, std::nullopt},
        HeaderCase{"bitrate_15", {0xFF, 0xFD, 0xF4, 0x04}, std::nullopt},
        HeaderCase{"reserved_rate", {0xFF, 0xFD, 0xCC, 0x04}, std::nullopt},
        HeaderCase{"rate_44100", {0xFF, 0xFD, 0xC0, 0x04}, MpegHeader{44100, 256, "Stereo", false, 2}},
        HeaderCase{
            "joint_stereo", {0xFF, 0xFD, 0xC4, 0x44}, MpegHeader{48000, 256, "Joint stereo", false, 2}},
        HeaderCase{
            "dual_channel", {0xFF, 0xFD, 0xC4, 0x80}, MpegHeader{48000, 256, "Dual channel", false, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds a logical frame of exactly size bytes: head first, then fill. With an empty head the
// frame starts with the fill byte, which is no sync word, so it can pass only as a continuation.
std::vector<uint8_t> logical(std::vector<uint8_t> head, std::size_t size, uint8_t fill = 0x55) {
    head.resize(size, fill);
    return head;
}

TEST(Mp2FrameAssembler, FullRateFrameIsOneLogicalFrame) {
    Mp2FrameAssembler a;
    const auto lf = logical({0xFF, 0xFD, 0xC4, 0x04}, 768);  // 256 kbit/s, 48 kHz: 768 bytes
    const auto unit = a.push(lf);
    EXPECT_FALSE(unit.error);
    EXPECT_EQ(unit.header, STEREO_256);
    EXPECT_EQ(std::vector<uint8_t>(unit.frame.begin(), unit.frame.end()), lf);
    // The first frame was complete, so the assembler expects a header again, and a body without
    // one is an error.
    EXPECT_TRUE(a.push(logical({}, 768)).error);
}

TEST(Mp2FrameAssembler, HalfRateFrameJoinsTwoLogicalFrames) {
    Mp2FrameAssembler a;
    const auto head = logical({0xFF, 0xF5, 0x84, 0xC0}, 192);  // 64 kbit/s, 24 kHz: 384 bytes
    const auto tail = logical({}, 192, 0xAA);
    // The second round shows that the assembler returns to its starting state by itself after a
    // finished frame.
    for (int round = 0; round < 2; ++round) {
        const auto first = a.push(head);
        EXPECT_FALSE(first.error);
        // The first half has a readable header, but the unit withholds it until the whole frame
        // can be delivered with it.
        EXPECT_FALSE(first.header.has_value());
        EXPECT_TRUE(first.frame.empty());
        const auto second = a.push(tail);
        EXPECT_FALSE(second.error);
        EXPECT_EQ(second.header, MONO_LSF_64);
        std::vector<uint8_t> whole = head;
        whole.insert(whole.end(), tail.begin(), tail.end());
        EXPECT_EQ(std::vector<uint8_t>(second.frame.begin(), second.frame.end()), whole);
    }
}

TEST(Mp2FrameAssembler, ResetDropsAnIncompleteFrame) {
    Mp2FrameAssembler a;
    a.push(logical({0xFF, 0xF5, 0x84, 0xC0}, 192));
    a.reset();
    // After the reset these bytes count as the start of a frame, not as the missing second half,
    // and so fail for want of a header. Without the reset they would have completed the frame.
    EXPECT_TRUE(a.push(logical({}, 192)).error);
}

// Layer II streams from an independent encoder (twolame), cut into 24 ms logical frames of
// 3 x bitrate bytes, reassembled, decoded, and compared with the tones that went in.
struct RoundTrip {
    const char* name;
    // The rate is in Hz and the bitrate in kbit/s. lsf selects MPEG-2 in the encoder and means
    // that each Layer II frame spans two logical frames.
    int rate, channels, bitrate;
    bool lsf;
};

// Encodes interleaved 16-bit samples into one continuous Layer II stream. frames counts samples
// per channel, not the elements of pcm, which has twice as many for stereo.
std::vector<uint8_t> twolame_encode(const RoundTrip& c, const std::vector<int16_t>& pcm, int frames) {
    twolame_options* opts = twolame_init();
    twolame_set_in_samplerate(opts, c.rate);
    twolame_set_out_samplerate(opts, c.rate);
    twolame_set_num_channels(opts, c.channels);
    twolame_set_mode(opts, c.channels == 1 ? TWOLAME_MONO : TWOLAME_STEREO);
    twolame_set_version(opts, c.lsf ? TWOLAME_MPEG2 : TWOLAME_MPEG1);
    twolame_set_bitrate(opts, c.bitrate);
    // The settings above take effect in this call, so it must follow all of them and precede the
    // first encode.
    EXPECT_EQ(twolame_init_params(opts), 0);
    // 1 MiB is ample: forty frames of 576 bytes, as at 192 kbit/s and 48 kHz, come to 23040 bytes.
    std::vector<uint8_t> out(1 << 20);
    int n =
        twolame_encode_buffer_interleaved(opts, pcm.data(), frames, out.data(), static_cast<int>(out.size()));
    EXPECT_GE(n, 0);
    // The encoder holds back samples that don't fill a frame; flushing appends what is left behind
    // the n bytes already written.
    n += twolame_encode_flush(opts, out.data() + n, static_cast<int>(out.size()) - n);
    twolame_close(&opts);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

class Mp2RoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(Mp2RoundTrip, TwolameFramesDecodeThroughTheAssembler) {
    const RoundTrip& c = GetParam();
    const int mpeg_frames = 40;
    const int frames = mpeg_frames * 1152;
    // Mono input comes out of the decoder on both channels, so the right channel is then expected
    // to carry the left tone.
    const double left_hz = 1000, right_hz = c.channels == 2 ? 1500 : 1000;
    std::vector<int16_t> pcm;
    for (int i = 0; i < frames; ++i) {
        // 16384 is half of the 16-bit full scale, hence an amplitude of 0.5 in the decoded floats.
        pcm.push_back(static_cast<int16_t>(16384 * std::sin(2 * std::numbers::pi * left_hz * i / c.rate)));
        if (c.channels == 2)
            pcm.push_back(
                static_cast<int16_t>(16384 * std::sin(2 * std::numbers::pi * right_hz * i / c.rate)));
    }
    const auto stream = twolame_encode(c, pcm, frames);
    // 24 ms at b kbit/s are 24 x b bits, or 3 x b bytes: 576 bytes at 192 kbit/s, 192 bytes at 64
    // kbit/s.
    const std::size_t logical_size = 3 * static_cast<std::size_t>(c.bitrate);
    const int per_mpeg_frame = c.lsf ? 2 : 1;
    // The loop below cuts spans of a fixed size, so a partial frame at the end would make the last
    // span run past the stream. The check has to be fatal.
    ASSERT_EQ(stream.size() % (logical_size * per_mpeg_frame), 0u);

    Mp2FrameAssembler assembler;
    Mp2Decoder decoder;
    std::vector<float> out;
    int errors = 0, complete = 0;
    for (std::size_t at = 0; at < stream.size(); at += logical_size) {
        const std::span<const uint8_t> lf(stream.data() + at, logical_size);
        // Only the first logical frame of each Layer II frame carries a header.
        EXPECT_EQ(parse_header(lf).has_value(), (at / logical_size) % per_mpeg_frame == 0);
        const auto unit = assembler.push(lf);
        errors += unit.error;
        // On the half-rate streams every other push ends here, with the first half stored in the
        // assembler.
        if (unit.frame.empty()) continue;
        ++complete;
        ASSERT_EQ(unit.frame.size(), logical_size * per_mpeg_frame);
        // A unit with a frame also has its header, which is why header is dereferenced without a
        // test from here on.
        EXPECT_EQ(unit.header->sample_rate, c.rate);
        EXPECT_EQ(unit.header->lsf, c.lsf);
        EXPECT_EQ(unit.header->channels, c.channels);
        const auto block = decoder.decode(unit.frame);
        out.insert(out.end(), block.begin(), block.end());
    }
    EXPECT_EQ(errors, 0);
    // Counts finished Layer II frames: all logical frames at full rate, half of them at half rate.
    EXPECT_EQ(complete, static_cast<int>(stream.size() / logical_size) / per_mpeg_frame);
    EXPECT_EQ(decoder.sample_rate(), c.rate);
    EXPECT_EQ(decoder.channels(), c.channels);

    // The decoder's output is interleaved stereo even for mono streams, so two floats make one
    // sample.
    const std::size_t decoded = out.size() / 2;
    // The decoder may keep back up to one frame of 1152 samples, but it can't give more than 1152
    // for each frame it was fed.
    EXPECT_GE(decoded, static_cast<std::size_t>(frames - 1152));
    EXPECT_LE(decoded, static_cast<std::size_t>(complete) * 1152);
    // Measuring the middle half leaves out the onset and the end, where codec delay and the
    // padding of the last frame would disturb the tone.
    EXPECT_GT(test::tone_share(out, 0, left_hz, c.rate, decoded / 4, decoded * 3 / 4), 0.95);
    EXPECT_GT(test::tone_share(out, 1, right_hz, c.rate, decoded / 4, decoded * 3 / 4), 0.95);
    if (c.channels == 1) {
        for (std::size_t i = 0; i < decoded; ++i) ASSERT_EQ(out[2 * i], out[2 * i + 1]);
    }
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. This catches wrong
    // scaling, which the tone's share of the signal doesn't show.
    EXPECT_NEAR(test::channel_rms(out, 0, decoded / 4, decoded * 3 / 4), 0.5 / std::sqrt(2.0), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Streams, Mp2RoundTrip,
                         ::testing::Values(RoundTrip{"mpeg1_48k_stereo", 48000, 2, 192, false},
                                           RoundTrip{"mpeg1_48k_mono", 48000, 1, 96, false},
                                           RoundTrip{"mpeg2_24k_stereo", 24000, 2, 96, true},
                                           RoundTrip{"mpeg2_24k_mono", 24000, 1, 64, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The reference ensemble's classic service (sub-channel 3, 128 kbit/s): MPEG-1 Layer II at 48 kHz,
// 1500 Hz left and 2500 Hz right at -12 dBFS.
TEST(Mp2Reference, ClassicServiceOfTheReferenceEnsembleDecodes) {
    const auto frames = test::eti_subchannel(test::testsignal("verif_A.eti.gz"), 3);
    // 336 logical frames of 24 ms are about 8 seconds of sound.
    ASSERT_EQ(frames.size(), 336u);
    Mp2FrameAssembler assembler;
    Mp2Decoder decoder;
    std::vector<float> out;
    int errors = 0;
    for (const auto& lf : frames) {
        // 3 x 128 bytes; at 48 kHz that is also one whole Layer II frame.
        ASSERT_EQ(lf.size(), 384u);
        const auto unit = assembler.push(lf);
        errors += unit.error;
        if (unit.frame.empty()) continue;
        EXPECT_EQ(unit.header->sample_rate, 48000);
        EXPECT_EQ(unit.header->bitrate, 128);
        EXPECT_FALSE(unit.header->lsf);
        EXPECT_EQ(unit.header->channels, 2);  // the encoder signals stereo or joint stereo frame by frame
        const auto block = decoder.decode(unit.frame);
        out.insert(out.end(), block.begin(), block.end());
    }
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(decoder.sample_rate(), 48000);
    const std::size_t decoded = out.size() / 2;
    EXPECT_GE(decoded, 335u * 1152u);
    // Leaves out the first second and the last tenth of a second of the decoded signal.
    const std::size_t first = 48000, last = decoded - 4800;
    EXPECT_GT(test::tone_share(out, 0, 1500, 48000, first, last), 0.95);
    EXPECT_GT(test::tone_share(out, 1, 2500, 48000, first, last), 0.95);
    // An amplitude of 0.25 is about -12 dBFS and gives an RMS of about 0.177.
    EXPECT_NEAR(test::channel_rms(out, 0, first, last), 0.25 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(test::channel_rms(out, 1, first, last), 0.25 / std::sqrt(2.0), 0.02);
}

// ----- the frame CRC

// Every frame of the reference service carries a CRC, and every one holds.
TEST(Mp2Crc, EveryFrameOfTheReferenceServicePasses) {
    const auto frames = test::eti_subchannel(test::testsignal("verif_A.eti.gz"), 3);
    ASSERT_EQ(frames.size(), 336u);
    int joint_stereo = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // No assembler is needed here: at 48 kHz each logical frame is a complete Layer II frame,
        // so it can go straight to the CRC check.
        const auto header = parse_header(frames[i]);
        ASSERT_TRUE(header) << i;
        joint_stereo += header->mode == "Joint stereo";
        EXPECT_EQ(check_crc(frames[i], *header), Mp2Crc::ok) << i;
    }
    EXPECT_GT(joint_stereo, 0);  // so the shared allocation above the bound was checked as well
}

// The half-rate seeds of the Layer II fuzz targets are the reference frames relabelled as 24 kHz;
// where they carry a CRC it must hold, or the decoder target would never get past the check.
TEST(Mp2Crc, TheHalfRateFuzzSeedsPassTheCheck) {
    const std::filesystem::path corpus = std::filesystem::path(OMBRIX_SOURCE_DIR) / "fuzz" / "corpus";
    for (const char* target : {"mp2_frame", "mp2_decoder"}) {
        // Each seed is paired with the verdict it must get, for both fuzz targets, so a CRC that
        // is absent can't be mistaken for one that holds.
        for (const auto& [seed, verdict] :
             {std::pair{"half_rate", Mp2Crc::ok}, {"half_rate_no_crc", Mp2Crc::absent}}) {
            const std::string bytes = test::file_bytes(corpus / target / seed);
            ASSERT_FALSE(bytes.empty()) << target << "/" << seed;
            Mp2FrameAssembler assembler;
            int frames = 0;
            fuzz::for_each_logical_frame(
                std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                [&](std::span<const uint8_t> logical) {
                    const Mp2FrameAssembler::Unit unit = assembler.push(logical);
                    EXPECT_FALSE(unit.error) << target << "/" << seed;
                    // The first half of a frame brings no header and there is nothing to check
                    // yet.
                    if (!unit.header) return;
                    ++frames;
                    EXPECT_EQ(unit.header->sample_rate, 24000);
                    EXPECT_EQ(check_crc(unit.frame, *unit.header), verdict)
                        << target << "/" << seed << " frame " << frames;
                });
            // Without this count, a seed that never completed a frame would pass without a single
            // CRC having been checked.
            EXPECT_EQ(frames, 2) << target << "/" << seed;
        }
    }
}

// Frames of the independent encoder with its CRC switched on, one case for each bit-allocation
// table and for joint stereo, and what a flipped bit does to them. `allocation_bits` is the
// length of the bit allocation of a frame that is not joint stereo: the channels times the sum of
// the table's field widths (the standard's figures, not worked out from the code's tables).
struct CrcCase {
    const char* name;
    RoundTrip stream;
    bool joint_stereo;
    std::size_t allocation_bits;
};

class Mp2CrcOfEncodedFrames : public ::testing::TestWithParam<CrcCase> {
protected:
    // Whole Layer II frames of two tones, or of noise alike in both channels for joint stereo (the
    // encoder joins the channels only when bits run short).
    static std::vector<std::vector<uint8_t>> frames(const CrcCase& c, bool protect) {
        const RoundTrip& r = c.stream;
        const int n = 12 * 1152;
        std::vector<int16_t> pcm;
        // The fixed seed makes the noise, and with it the encoded frames, the same on every run.
        std::minstd_rand noise(7);
        for (int i = 0; i < n; ++i) {
            // Gives values from -8000 to 8000. It is drawn once per sample, outside the channel
            // loop, so that both channels get identical noise in the joint stereo cases.
            const int16_t common = static_cast<int16_t>(static_cast<int>(noise() % 16001) - 8000);
            for (int ch = 0; ch < r.channels; ++ch)
                pcm.push_back(c.joint_stereo ? common
                                             : static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi *
                                                                                     (ch ? 1700.0 : 700.0) *
                                                                                     i / r.rate)));
        }
        twolame_options* opts = twolame_init();
        twolame_set_in_samplerate(opts, r.rate);
        twolame_set_out_samplerate(opts, r.rate);
        twolame_set_num_channels(opts, r.channels);
        twolame_set_mode(opts, r.channels == 1  ? TWOLAME_MONO
                               : c.joint_stereo ? TWOLAME_JOINT_STEREO
                                                : TWOLAME_STEREO);
        twolame_set_version(opts, r.lsf ? TWOLAME_MPEG2 : TWOLAME_MPEG1);
        twolame_set_bitrate(opts, r.bitrate);
        twolame_set_error_protection(opts, protect ? TRUE : FALSE);
        // The split below uses one size for every frame. At 44.1 kHz and 192 kbit/s the exact size
        // is 626.9 bytes; with padding, some frames would have 627 bytes and the cuts would drift.
        twolame_set_padding(opts, TWOLAME_PAD_NO);
        EXPECT_EQ(twolame_init_params(opts), 0);
        std::vector<uint8_t> out(1 << 20);
        int written =
            twolame_encode_buffer_interleaved(opts, pcm.data(), n, out.data(), static_cast<int>(out.size()));
        EXPECT_GE(written, 0);
        written += twolame_encode_flush(opts, out.data() + written, static_cast<int>(out.size()) - written);
        twolame_close(&opts);
        out.resize(static_cast<std::size_t>(written));
        // 144 bytes per kbit/s per kHz (1152 samples of 8 bits).
        const std::size_t size = static_cast<std::size_t>(144000 * r.bitrate / r.rate);
        std::vector<std::vector<uint8_t>> split;
        // A remainder shorter than a frame at the end is dropped.
        for (std::size_t at = 0; at + size <= out.size(); at += size)
            split.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(at),
                               out.begin() + static_cast<std::ptrdiff_t>(at + size));
        return split;
    }

    // A header that can't be parsed counts as a failed check, so that a flip which spoils the
    // header needs no separate case.
    static Mp2Crc check(const std::vector<uint8_t>& frame) {
        const auto header = parse_header(frame);
        return header ? check_crc(frame, *header) : Mp2Crc::failed;
    }

    // Bits are counted from the most significant one of the first byte, as in the stream: bit 17
    // is mask 0x40 in byte 2. The frame is taken by value, so the caller's copy stays intact for
    // the next flip.
    static std::vector<uint8_t> flipped(std::vector<uint8_t> frame, std::size_t bit) {
        frame[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
        return frame;
    }
};

TEST_P(Mp2CrcOfEncodedFrames, EncodedFramesPassAndUnprotectedOnesHaveNothingToCheck) {
    const auto protected_frames = frames(GetParam(), true);
    // Twelve frames of sound go in; the lower bound keeps the loop from passing on a nearly empty
    // stream.
    ASSERT_GE(protected_frames.size(), 10u);
    for (std::size_t i = 0; i < protected_frames.size(); ++i)
        EXPECT_EQ(check(protected_frames[i]), Mp2Crc::ok) << i;
    for (const auto& frame : frames(GetParam(), false)) EXPECT_EQ(check(frame), Mp2Crc::absent);
}

// Flipping each bit in turn: every flip in the header's last 16 bits, the CRC word, the
// allocation and the scale-factor selection that follows it fails; none after them does, for the
// CRC cannot see the scale factors and the samples.
TEST_P(Mp2CrcOfEncodedFrames, AFlipFailsExactlyWhereTheCrcReaches) {
    const CrcCase& c = GetParam();
    const auto all = frames(c, true);
    ASSERT_GE(all.size(), 6u);
    const std::vector<uint8_t>& frame = all[5];  // well into the tones
    ASSERT_EQ(check(frame), Mp2Crc::ok);
    // The first 16 bits hold the sync word, version, layer and protection bit, which the CRC
    // doesn't cover; a flip of the protection bit would even make the CRC count as absent. The
    // other 16 header bits and the 16-bit CRC word follow, so the data starts at bit 48.
    constexpr std::size_t HEADER_FIELDS = 16, DATA = 48;
    for (std::size_t bit = HEADER_FIELDS; bit < DATA; ++bit)
        EXPECT_EQ(check(flipped(frame, bit)), Mp2Crc::failed) << "header or CRC bit " << bit;
    // reach moves on to the first data bit whose flip goes unnoticed. The next loop then demands
    // that every later flip passes too, so the covered bits form one unbroken run.
    std::size_t reach = DATA;
    while (reach < 8 * frame.size() && check(flipped(frame, reach)) == Mp2Crc::failed) ++reach;
    for (std::size_t bit = reach; bit < 8 * frame.size(); ++bit)
        ASSERT_EQ(check(flipped(frame, bit)), Mp2Crc::ok)
            << "sample bit " << bit << " of " << 8 * frame.size();
    const std::size_t covered = reach - DATA;
    // Above the bound, joint stereo stores one allocation for both channels, so the field is
    // shorter than allocation_bits and the length check at the end doesn't apply.
    if (c.joint_stereo) {
        // The shared allocation above the bound is in the frame under test.
        EXPECT_EQ(parse_header(frame)->mode, "Joint stereo");
        return;
    }
    // The allocation, then two bits of scale-factor selection per channel and sub-band in use.
    ASSERT_GT(covered, c.allocation_bits);
    EXPECT_EQ((covered - c.allocation_bits) % 2, 0u);
}

// A frame cut short of the fields its CRC covers fails rather than being read past its end.
TEST_P(Mp2CrcOfEncodedFrames, AShortFrameFails) {
    const auto frame = frames(GetParam(), true).at(3);
    // The sizes end after the header, inside the CRC word, right after it, and six bytes into the
    // data. Those 48 bits are fewer than even the smallest allocation in the table, 2 x 26 = 52
    // bits. The header is parsed from the full frame, so the length alone causes the failure.
    for (const std::size_t size : {std::size_t{4}, std::size_t{5}, std::size_t{6}, std::size_t{12}})
        EXPECT_EQ(check_crc(std::span(frame).first(size), *parse_header(frame)), Mp2Crc::failed) << size;
}

// For MPEG-1 the allocation table depends on the sampling rate and the bitrate per channel: at 48
// kHz, 192 kbit/s stereo uses table a, while 96 kbit/s stereo, 48 per channel, drops to the short
// table c. The half-rate streams share a single table of 75 bits per channel.
INSTANTIATE_TEST_SUITE_P(
    Tables, Mp2CrcOfEncodedFrames,
    ::testing::Values(CrcCase{"mpeg1_48k_stereo_192_table_a", {"", 48000, 2, 192, false}, false, 2 * 88},
                      CrcCase{"mpeg1_48k_mono_64_table_a", {"", 48000, 1, 64, false}, false, 88},
                      CrcCase{"mpeg1_48k_joint_stereo_112", {"", 48000, 2, 112, false}, true, 2 * 88},
                      CrcCase{"mpeg1_44k_stereo_192_table_b", {"", 44100, 2, 192, false}, false, 2 * 94},
                      CrcCase{"mpeg1_48k_stereo_96_table_c", {"", 48000, 2, 96, false}, false, 2 * 26},
                      CrcCase{"mpeg1_32k_stereo_96_table_d", {"", 32000, 2, 96, false}, false, 2 * 38},
                      CrcCase{"mpeg2_24k_stereo_96", {"", 24000, 2, 96, true}, false, 2 * 75},
                      CrcCase{"mpeg2_24k_mono_64", {"", 24000, 1, 64, true}, false, 75},
                      CrcCase{"mpeg2_24k_joint_stereo_32", {"", 24000, 2, 32, true}, true, 2 * 75}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mp2Decoder, NothingFedGivesNothing) {
    Mp2Decoder decoder;
    EXPECT_TRUE(decoder.decode({}).empty());
    // Bytes without a sync word yield no sound and must not make the decoder settle on a sampling
    // rate.
    EXPECT_TRUE(decoder.decode(std::vector<uint8_t>(500, 0x33)).empty());
    EXPECT_FALSE(decoder.sample_rate().has_value());
    // The channel count describes the output, which is stereo, so it is known before any stream
    // is.
    EXPECT_EQ(decoder.channels(), 2);
}

TEST(Mp2Decoder, CloseIsFinalAndRepeatable) {
    Mp2Decoder decoder;
    decoder.close();
    decoder.close();
    EXPECT_FALSE(decoder.is_open());
    // Decoding after close returns an empty block instead of failing, even when the input begins
    // with a valid header.
    EXPECT_TRUE(decoder.decode(std::vector<uint8_t>{0xFF, 0xFD, 0xC4, 0x04}).empty());
}

}  // namespace
}  // namespace ombrix::codecs
