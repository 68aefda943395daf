/*
 * Builds DAB+ superframes byte by byte and checks that the parser, the PAD splitter and the
 * synchroniser read them back, with errors put in at known places. A synthetic superframe is made
 * from the inside out: payloads and their CRCs, then the Fire code over the header, then the
 * Reed-Solomon parity, then the cut into five logical frames that are pushed one at a time. That
 * order matters, since a later code covers the bytes an earlier step wrote, so a test that changes
 * a byte must redo the codes it wants to hold. The last tests feed the subchannels of a reference
 * ETI recording through the same synchroniser and on into the AAC decoder, where the tones and the
 * label text show that the payloads are right.
 */
#include "ombrix/dsp/msc/dabplus.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "ombrix/codecs/aac.h"
#include "ombrix/native/binding.h"
#include "support/eti.h"
#include "support/paths.h"
#include "support/tone.h"

namespace ombrix::dsp {
namespace {

using Bytes = std::vector<uint8_t>;

// Packs the flags into bits 6 to 3 and mps into the low three bits; 48 kHz, no SBR, stereo, no PS
// and mps 5 give 0x55. An mps above 7 would spill into the PS bit, as nothing masks it.
uint8_t header_byte(bool dac_48, bool sbr, bool stereo = true, bool ps = false, int mps = 0) {
    return static_cast<uint8_t>((dac_48 << 6) | (sbr << 5) | (stereo << 4) | (ps << 3) | mps);
}

// The test's own count of AUs, taken from the two header bits: with SBR 2 at 32 kHz or 3 at 48
// kHz, without it 4 or 6.
int aus_for(uint8_t header) {
    const bool dac_48 = header & 0x40, sbr = header & 0x20;
    return sbr ? (dac_48 ? 3 : 2) : (dac_48 ? 6 : 4);
}

// Writes the 12-bit start of AU n, most significant bit first, from bit 24 + 12(n - 1). AU 1 thus
// takes byte 3 and the high half of byte 4, and AU 5 ends in the high half of byte 10. AU 0 has no
// field, so n begins at 1. Bits are cleared as well as set, so a field can be overwritten; bits of
// the value above the twelfth are dropped.
void put_start_field(Bytes& sf, int n, unsigned value) {
    for (int b = 0; b < 12; ++b) {
        const std::size_t bit = 24 + 12 * (n - 1) + b;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        if ((value >> (11 - b)) & 1)
            sf[bit / 8] |= mask;
        else
            sf[bit / 8] &= static_cast<uint8_t>(~mask);
    }
}

// The code covers bytes 2 to 10, the header byte and the start fields, and is stored high byte
// first in bytes 0 and 1. Call it after the last change to those bytes, or the parser gives no
// record. The vector must hold at least 11 bytes.
void seal_fire_code(Bytes& sf) {
    const uint16_t fire = native::firecode(std::span<const uint8_t>(sf).subspan(2, 9));
    sf[0] = fire >> 8;
    sf[1] = fire & 0xFF;
}

// The audio part of a superframe of `size` bytes: the AUs share the room equally (the last one takes
// the rest), each payload a counting pattern seeded by its index, each with its CRC.
Bytes audio_superframe(std::size_t size, uint8_t header) {
    const int num_aus = aus_for(header);
    // The table's rows stand in the order of 2, 3, 4 and 6 AUs, and the byte taken here is where
    // AU 0 begins, right after the start fields: 11 for six AUs.
    const std::size_t first = AU_START0[num_aus == 2 ? 0 : num_aus == 3 ? 1 : num_aus == 4 ? 2 : 3][1];
    Bytes sf(size, 0);
    sf[2] = header;
    std::vector<std::size_t> start{first};
    // With 660 bytes and six AUs the share is 649 / 6 = 108, so the AUs start at 11, 119, 227,
    // 335, 443 and 551, and the last one has 109 bytes. The size must leave an AU room for its two
    // CRC bytes, or the unsigned lengths below wrap around.
    const std::size_t share = (size - first) / num_aus;
    for (int n = 1; n < num_aus; ++n) start.push_back(first + n * share);
    start.push_back(size);
    for (int n = 0; n < num_aus; ++n) {
        if (n > 0) put_start_field(sf, n, static_cast<unsigned>(start[n]));
        const std::size_t e = start[n + 1];
        // k is the position in the superframe, not in the AU, so in AU 0 a byte below 256 equals
        // its own offset.
        for (std::size_t k = start[n]; k < e - 2; ++k) sf[k] = static_cast<uint8_t>(17 * n + k);
        const uint16_t crc = native::crc16(std::span<const uint8_t>(sf).subspan(start[n], e - 2 - start[n]));
        sf[e - 2] = crc >> 8;
        sf[e - 1] = crc & 0xFF;
    }
    // Comes last because the loop above has just written the start fields that the Fire code
    // covers.
    seal_fire_code(sf);
    return sf;
}

// Adds the RS(120,110) parity over the virtual interleaver: code word i is column i of 120 rows.
Bytes protect(const Bytes& audio, int s) {
    // The audio must be exactly 110 * s bytes; the 10 * s bytes behind it stay zero until the
    // parity rows are filled in.
    Bytes sf(120 * static_cast<std::size_t>(s));
    std::copy(audio.begin(), audio.end(), sf.begin());
    for (int i = 0; i < s; ++i) {
        Bytes data;
        // Neighbouring bytes belong to different code words: with s = 6, code word 2 is made of
        // bytes 2, 8, 14 and so on, and its parity goes to bytes 662, 668 up to 716.
        for (int row = 0; row < 110; ++row) data.push_back(audio[i + row * s]);
        const auto parity = native::rs_encode(data);
        for (int row = 0; row < 10; ++row) sf[i + (110 + row) * s] = parity[row];
    }
    return sf;
}

std::vector<Bytes> logical_frames(const Bytes& sf, int s) {
    std::vector<Bytes> frames;
    // A superframe of 120 * s bytes gives five frames of 24 * s, 144 bytes each for s = 6. The
    // input must be a whole number of frames, as the last slice would otherwise run past its end.
    const std::size_t n = 24 * static_cast<std::size_t>(s);
    for (std::size_t at = 0; at < sf.size(); at += n)
        frames.emplace_back(sf.begin() + at, sf.begin() + at + n);
    return frames;
}

// --- superframe format ---

TEST(ParseSuperframe, SixAusAt48kHzReadTheirStartsAndCrcs) {
    const Bytes sf = audio_superframe(660, header_byte(true, false, true, false, 5));
    const auto info = parse_superframe(sf);
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->dac_48);
    EXPECT_FALSE(info->sbr);
    EXPECT_TRUE(info->stereo);
    EXPECT_FALSE(info->ps);
    EXPECT_EQ(info->mps, 5);
    EXPECT_EQ(info->num_aus, 6);
    EXPECT_EQ(info->sample_rate, 48000);
    ASSERT_EQ(info->aus.size(), 6u);
    const std::size_t share = (660 - 11) / 6;
    for (std::size_t n = 0; n < 6; ++n) {
        // The last AU ends at the superframe's end rather than at a + share, which would be 659
        // and lose the byte left over by the division.
        const std::size_t a = 11 + n * share, e = n == 5 ? 660 : a + share;
        EXPECT_TRUE(info->aus[n].crc_ok) << n;
        EXPECT_EQ(info->aus[n].payload, Bytes(sf.begin() + a, sf.begin() + e - 2)) << n;
    }
}

struct AuCountCase {
    const char* name;
    bool dac_48, sbr;
    int num_aus, first_start, sample_rate;
};

class AuStartTable : public ::testing::TestWithParam<AuCountCase> {};

TEST_P(AuStartTable, HeaderGivesCountAndFirstStart) {
    const AuCountCase& c = GetParam();
    const Bytes sf = audio_superframe(330, header_byte(c.dac_48, c.sbr));
    const auto info = parse_superframe(sf);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->num_aus, c.num_aus);
    EXPECT_EQ(info->sample_rate, c.sample_rate);
    ASSERT_EQ(static_cast<int>(info->aus.size()), c.num_aus);
    // AU 0's pattern makes the byte at offset 5 hold 5 and the one at offset 11 hold 11, so a
    // start misread by a byte shows up as a different value.
    EXPECT_EQ(info->aus[0].payload.front(), sf[c.first_start]);
    for (const auto& au : info->aus) EXPECT_TRUE(au.crc_ok);
}

INSTANTIATE_TEST_SUITE_P(Rows, AuStartTable,
                         ::testing::Values(AuCountCase{"sbr_32k", false, true, 2, 5, 32000},
                                           AuCountCase{"sbr_48k", true, true, 3, 6, 48000},
                                           AuCountCase{"lc_32k", false, false, 4, 8, 32000},
                                           AuCountCase{"lc_48k", true, false, 6, 11, 48000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseSuperframe, ShortInputOrAnyFlippedHeaderBitGivesNoRecord) {
    const Bytes sf = audio_superframe(330, header_byte(true, false));
    ASSERT_TRUE(parse_superframe(sf).has_value());
    EXPECT_FALSE(parse_superframe(Bytes(sf.begin(), sf.begin() + 10)).has_value());
    // The 88 bits are the 11 bytes of the Fire code and what it covers. The parser must reject a
    // single flipped bit, not repair it.
    for (int bit = 0; bit < 88; ++bit) {
        Bytes bad = sf;
        bad[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
        EXPECT_FALSE(parse_superframe(bad).has_value()) << "bit " << bit;
    }
}

TEST(ParseSuperframe, ElevenByteInputReadsOnlyItsOwnBytes) {
    Bytes sf(11, 0);
    sf[2] = header_byte(true, false);  // six AUs, the start table up to byte 10
    // 0xFFF is 4095, far beyond the 11 bytes. AU 0 starts at 11, which is already the end of the
    // input, and so no AU has a byte that could be read.
    for (int n = 1; n < 6; ++n) put_start_field(sf, n, 0xFFF);
    seal_fire_code(sf);
    const auto info = parse_superframe(sf);  // the exact-size vector lets the sanitizer see any overread
    ASSERT_TRUE(info.has_value());
    ASSERT_EQ(info->aus.size(), 6u);
    for (const auto& au : info->aus) {
        EXPECT_TRUE(au.payload.empty());
        EXPECT_FALSE(au.crc_ok);
    }
}

struct BoundaryCase {
    const char* name;
    int field;      // start field changed (AU `field` begins there, AU `field` - 1 ends there)
    long offset;    // added to the field's value, or
    // Takes precedence over the offset when it is not negative, so a row that uses the offset must
    // set this to -1.
    long absolute;  // a value to set when >= 0
    std::vector<int> spoiled;
};

class AuBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(AuBoundaries, OnlyTheAusBesideABadStartSuffer) {
    const BoundaryCase& c = GetParam();
    Bytes sf = audio_superframe(660, header_byte(true, false));
    const auto clean = parse_superframe(sf).value();
    const std::size_t share = (660 - 11) / 6;
    // For two_byte_region this is 11 + 3 * 108 - 106 = 229. AU 2 then runs from 227 to 229, which
    // is just the room of a CRC.
    const long value = c.absolute >= 0 ? c.absolute : long(11 + c.field * share) + c.offset;
    put_start_field(sf, c.field, static_cast<unsigned>(value));
    // Without a new Fire code the parser would reject the whole header, and value() would throw
    // before an AU could be checked.
    seal_fire_code(sf);
    const auto info = parse_superframe(sf).value();
    ASSERT_EQ(info.aus.size(), 6u);
    for (int n = 0; n < 6; ++n) {
        const bool spoiled = std::find(c.spoiled.begin(), c.spoiled.end(), n) != c.spoiled.end();
        if (spoiled) {
            EXPECT_TRUE(info.aus[n].payload.empty()) << n;
            EXPECT_FALSE(info.aus[n].crc_ok) << n;
        } else if (n != c.field - 1 && n != c.field) {
            // AUs that do not touch the changed start must come out exactly as before. A neighbour
            // that is not listed as spoiled, such as AU 3 in two_byte_region, is left without an
            // expectation.
            EXPECT_EQ(info.aus[n].payload, clean.aus[n].payload) << n;
            EXPECT_TRUE(info.aus[n].crc_ok) << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AuBoundaries,
                         ::testing::Values(BoundaryCase{"zero_start", 3, 0, 0, {2, 3}},
                                           BoundaryCase{"beyond_the_end", 2, 0, 4000, {1, 2}},
                                           // AU 2 shrinks to its CRC alone; AU 3 grows and fails its CRC.
                                           BoundaryCase{"two_byte_region", 3, long(2 - 108), -1, {2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseSuperframe, ThreeByteRegionHasAOneBytePayload) {
    Bytes sf = audio_superframe(660, header_byte(true, false));
    const std::size_t share = (660 - 11) / 6;
    // AU 2 starts at 227 and now ends at 230: one payload byte and two of CRC, the smallest region
    // with a payload.
    put_start_field(sf, 3, static_cast<unsigned>(11 + 2 * share + 3));
    seal_fire_code(sf);
    const auto info = parse_superframe(sf).value();
    EXPECT_EQ(info.aus[2].payload.size(), 1u);
}

TEST(ParseSuperframe, WrongCrcKeepsThePayload) {
    Bytes sf = audio_superframe(660, header_byte(true, false));
    // Byte 200 lies behind the header, so the Fire code still holds and the damage is left to an
    // AU's CRC. It falls in AU 189 / 108 = 1, at payload index 81.
    sf[200] ^= 0x01;
    const auto info = parse_superframe(sf).value();
    const std::size_t share = (660 - 11) / 6;
    const std::size_t bad = (200 - 11) / share;
    for (std::size_t n = 0; n < 6; ++n) EXPECT_EQ(info.aus[n].crc_ok, n != bad) << n;
    EXPECT_EQ(info.aus[bad].payload[200 - 11 - bad * share], sf[200]);
    EXPECT_EQ(info.num_aus, 6);
}

struct CodecCase {
    bool sbr, ps;
    const char* name;
};

TEST(CodecName, PsDecidesEvenWithoutSbr) {
    for (const CodecCase& c : {CodecCase{false, false, "AAC-LC"}, CodecCase{true, false, "HE-AAC"},
                               CodecCase{true, true, "HE-AAC v2"}, CodecCase{false, true, "HE-AAC v2"}}) {
        SuperframeInfo info;
        info.sbr = c.sbr;
        info.ps = c.ps;
        EXPECT_EQ(codec_name(info), c.name);
    }
}

struct PadCase {
    const char* name;
    Bytes au;
    // No value means that no PAD may be found at all, and fpad is then not compared. An empty
    // vector means PAD that consists of the F-PAD alone.
    std::optional<Bytes> xpad;
    Bytes fpad;
};

class ExtractPad : public ::testing::TestWithParam<PadCase> {};

TEST_P(ExtractPad, SplitsTheDataStreamElement) {
    const PadCase& c = GetParam();
    const auto pad = extract_pad(c.au);
    ASSERT_EQ(pad.has_value(), c.xpad.has_value());
    if (!pad) return;
    EXPECT_EQ(Bytes(pad->xpad().begin(), pad->xpad().end()), *c.xpad);
    EXPECT_EQ(Bytes(pad->fpad.begin(), pad->fpad.end()), c.fpad);
}

Bytes escaped_element() {
    // A count of 255 says that the next byte is added to it: 255 + 0 = 255 data bytes, 0 to 254.
    // The last two are the F-PAD. The 0xEE behind them would show up in it if the length came out
    // one too long.
    Bytes au{0x80, 255, 0};
    for (int i = 0; i < 255; ++i) au.push_back(static_cast<uint8_t>(i));
    au.push_back(0xEE);  // audio after the element
    return au;
}

// The 253 bytes before the F-PAD, last one first, since X-PAD is sent in reverse.
Bytes reversed_escaped_xpad() {
    Bytes x;
    for (int i = 252; i >= 0; --i) x.push_back(static_cast<uint8_t>(i));
    return x;
}

// The element's last two bytes are the F-PAD and what precedes them is X-PAD, so fewer than two
// bytes give nothing. A count beyond the AU is cut to the bytes present: 9 with four bytes left
// still gives X-PAD 2, 1, while 255 + 3 with one byte left gives none. Header 0x81 shows that the
// low bits of the first byte do not matter.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractPad,
    ::testing::Values(PadCase{"fpad_only", {0x80, 2, 0xAB, 0xCD, 0x11}, Bytes{}, {0xAB, 0xCD}},
                      PadCase{"xpad_reversed", {0x81, 5, 1, 2, 3, 0xAB, 0xCD}, Bytes{3, 2, 1}, {0xAB, 0xCD}},
                      PadCase{"escape_count", escaped_element(), reversed_escaped_xpad(), {253, 254}},
                      PadCase{"count_one", {0x80, 1, 0xAB, 0xCD}, std::nullopt, {}},
                      PadCase{"too_short", {0x80, 2}, std::nullopt, {}},
                      PadCase{"not_a_data_element", {0x20, 2, 0xAB, 0xCD}, std::nullopt, {}},
                      PadCase{"count_past_the_end", {0x80, 9, 1, 2, 0xAB, 0xCD}, Bytes{2, 1}, {0xAB, 0xCD}},
                      PadCase{"escape_past_the_end", {0x80, 255}, std::nullopt, {}},
                      PadCase{"escape_with_one_byte", {0x80, 255, 3, 0x44}, std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- synchronisation ---

constexpr int BITRATE = 48;  // s = 6: 144-byte logical frames
// Code words per superframe: 8 kbit/s make one, so here there are 6, with 660 audio bytes and 720
// after the parity.
constexpr int S = BITRATE / 8;

std::vector<Bytes> stream_frames(int superframes, uint8_t header = header_byte(true, false)) {
    std::vector<Bytes> frames;
    for (int i = 0; i < superframes; ++i) {
        Bytes audio = audio_superframe(110 * S, header);
        audio[20] = static_cast<uint8_t>(i);  // superframes differ (AU 0's CRC follows)
        // AU 0 ends at 119, so its CRC covers the 106 bytes from 11 to 116 and is stored in 117
        // and 118. The 11 and the 6 hold for a header with six AUs, as the default has. The CRC
        // must be renewed before protect(), which computes the parity over it.
        const std::size_t e = 11 + (110 * S - 11) / 6;
        const uint16_t crc = native::crc16(std::span<const uint8_t>(audio).subspan(11, e - 13));
        audio[e - 2] = crc >> 8;
        audio[e - 1] = crc & 0xFF;
        for (auto& f : logical_frames(protect(audio, S), S)) frames.push_back(std::move(f));
    }
    return frames;
}

TEST(SuperframeSync, FirstRecordComesAfterTheLeadingTail) {
    for (int k = 0; k <= 4; ++k) {
        SuperframeSync sync(BITRATE);
        auto frames = stream_frames(4);
        frames.erase(frames.begin(),
                     frames.begin() + (5 - k));  // the stream starts k frames before a superframe
        std::vector<int> records;
        // Dropping 5 - k of the 20 frames leaves 15 + k, of which the first k are the tail of a
        // superframe. With k = 2 the records come at pushes 7, 12 and 17.
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (sync.push(frames[i])) records.push_back(static_cast<int>(i) + 1);
            if (records.empty()) {
                // Windows that fail while the synchroniser is still searching are not errors of
                // the signal, so no counter may move before the first record.
                EXPECT_EQ(sync.counters(), SuperframeCounters{}) << "k " << k;
            }
        }
        EXPECT_EQ(records, (std::vector<int>{5 + k, 10 + k, 15 + k})) << "k " << k;
        EXPECT_TRUE(sync.synced());
        EXPECT_EQ(sync.counters().sf_ok, 3);
        EXPECT_EQ(sync.counters().au_total, 18);
        EXPECT_EQ(sync.counters().rs_packets, 3 * S);
        EXPECT_EQ(sync.counters().fire_errors, 0);
    }
}

TEST(SuperframeSync, InSyncTheFourPushesBetweenRecordsStaySynced) {
    SuperframeSync sync(BITRATE);
    const auto frames = stream_frames(2);
    for (int i = 0; i < 5; ++i) sync.push(frames[i]);
    for (int i = 5; i < 9; ++i) {
        EXPECT_EQ(sync.push(frames[i]), nullptr);
        EXPECT_TRUE(sync.synced());
    }
    EXPECT_NE(sync.push(frames[9]), nullptr);
}

TEST(SuperframeSync, CorrectableErrorsAreFixedAndCounted) {
    SuperframeSync sync(BITRATE);
    auto frames = stream_frames(1);
    // Three bytes of code word 2: rows 30, 31 and 90 of the interleaver.
    for (const int row : {30, 31, 90}) frames[(row * S + 2) / (24 * S)][(row * S + 2) % (24 * S)] ^= 0x5A;
    const SuperframeInfo* info = nullptr;
    // Each push overwrites info, so what remains is the result of the fifth, the one that
    // completes the superframe. The damaged bytes are 182, 188 and 542, in the second and fourth
    // frames.
    for (const auto& f : frames) info = sync.push(f);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->rs_corrected, 3);
    EXPECT_EQ(info->rs_failed, 0);
    EXPECT_EQ(sync.counters().rs_corrected, 3);
    EXPECT_EQ(sync.counters().au_errors, 0);
}

TEST(SuperframeSync, UncorrectableCodeWordLeavesItsAusToTheirCrcs) {
    SuperframeSync sync(BITRATE);
    auto frames = stream_frames(1);
    // Six bytes of code word 5 in rows 60..65 (bytes 365..395: inside AU 3), beyond RS's five.
    for (int row = 60; row < 66; ++row) frames[(row * S + 5) / (24 * S)][(row * S + 5) % (24 * S)] ^= 0xFF;
    const SuperframeInfo* info = nullptr;
    for (const auto& f : frames) info = sync.push(f);
    ASSERT_NE(info, nullptr);
    // Ten parity bytes can correct five wrong ones, so the sixth makes the word fail. It is still
    // counted in rs_packets, and the superframe is still delivered: the other AUs are intact, and
    // AU 3 is caught by its own CRC.
    EXPECT_EQ(info->rs_failed, 1);
    EXPECT_EQ(sync.counters().rs_uncorrectable, 1);
    EXPECT_EQ(sync.counters().rs_packets, S);
    EXPECT_EQ(sync.counters().au_errors, 1);
    EXPECT_FALSE(info->aus[3].crc_ok);
}

TEST(SuperframeSync, FireCodeFailureInSyncIsCountedAndSyncReturnsAtTheSameAlignment) {
    SuperframeSync sync(BITRATE);
    auto frames = stream_frames(3);
    for (int i = 0; i < 5; ++i) sync.push(frames[i]);
    ASSERT_TRUE(sync.synced());

    // Superframe 2 carries a header whose Fire code does not match; RS sees a clean code word.
    Bytes audio = audio_superframe(110 * S, header_byte(true, false));
    // Flipped before protect(), so that the parity matches the wrong byte and Reed-Solomon has
    // nothing to repair. The Fire code alone can notice it.
    audio[0] ^= 0x01;
    const auto bad = logical_frames(protect(audio, S), S);
    // These frames take the place of frames 5 to 9. The first four complete no superframe, so the
    // lock must hold until the fifth brings the failure.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sync.push(bad[i]), nullptr);
    EXPECT_TRUE(sync.synced());
    EXPECT_EQ(sync.push(bad[4]), nullptr);
    EXPECT_FALSE(sync.synced());
    EXPECT_EQ(sync.counters().fire_errors, 1);
    EXPECT_EQ(sync.counters().sf_total, 2);
    EXPECT_EQ(sync.counters().sf_ok, 1);
    EXPECT_EQ(sync.counters().rs_packets, 2 * S);

    // Frames 10 to 14 are the third superframe. The first four pushes find nothing and add nothing
    // to sf_total, which goes from 2 to 3 with the fifth.
    for (int i = 10; i < 14; ++i) EXPECT_EQ(sync.push(frames[i]), nullptr);
    EXPECT_NE(sync.push(frames[14]), nullptr);
    EXPECT_TRUE(sync.synced());
    EXPECT_EQ(sync.counters().sf_total, 3);
}

TEST(SuperframeSync, HeaderBeyondRsRepairIsAFireCodeFailure) {
    SuperframeSync sync(BITRATE);
    auto frames = stream_frames(2);
    for (int i = 0; i < 5; ++i) sync.push(frames[i]);
    // Code word 0 holds header bytes 0 and 6: corrupt six of its rows.
    for (int row = 0; row < 6; ++row) frames[5 + (row * S) / (24 * S)][(row * S) % (24 * S)] ^= 0x33;
    // The six bytes hit are 0, 6, 12, 18, 24 and 30 of the second superframe. Since the word
    // cannot be repaired, the Fire code is checked against damaged header bytes. No record comes
    // out, and no byte counts as corrected.
    for (int i = 5; i < 10; ++i) EXPECT_EQ(sync.push(frames[i]), nullptr);
    EXPECT_FALSE(sync.synced());
    EXPECT_EQ(sync.counters().fire_errors, 1);
    EXPECT_EQ(sync.counters().rs_uncorrectable, 1);
    EXPECT_EQ(sync.counters().rs_corrected, 0);
}

TEST(SuperframeSync, EightKbitPerSecondUsesOneCodeWord) {
    SuperframeSync sync(8);
    EXPECT_EQ(sync.s(), 1);
    // With one code word the interleaver has a single column, so the bytes stay in their order:
    // 110 of audio, 10 of parity, cut into five frames of 24.
    const Bytes audio = audio_superframe(110, header_byte(false, true, false, true));
    const auto frames = logical_frames(protect(audio, 1), 1);
    ASSERT_EQ(frames.size(), 5u);
    ASSERT_EQ(frames[0].size(), 24u);
    const SuperframeInfo* info = nullptr;
    for (const auto& f : frames) info = sync.push(f);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->num_aus, 2);
    EXPECT_TRUE(info->ps);
    EXPECT_EQ(sync.counters().rs_packets, 1);
}

TEST(SuperframeSync, ResetStatsKeepsSyncAndBuffer) {
    SuperframeSync sync(BITRATE);
    const auto frames = stream_frames(2);
    // Five pushes give the first record and two more wait in the buffer. Had the reset emptied it,
    // the three frames that follow could not complete the second superframe.
    for (int i = 0; i < 7; ++i) sync.push(frames[i]);
    sync.reset_stats();
    EXPECT_EQ(sync.counters(), SuperframeCounters{});
    EXPECT_TRUE(sync.synced());
    for (int i = 7; i < 9; ++i) EXPECT_EQ(sync.push(frames[i]), nullptr);
    EXPECT_NE(sync.push(frames[9]), nullptr);
    EXPECT_EQ(sync.counters().sf_ok, 1);
}

TEST(SuperframeSync, BitrateBelowEightIsRefused) { EXPECT_THROW(SuperframeSync(4), std::invalid_argument); }

// --- the reference ensemble's DAB+ services, from the logical frames of its reference ETI ---

struct ReferenceService {
    int subch_id;
    std::vector<SuperframeInfo> superframes;
    SuperframeCounters counters;
};

ReferenceService reference_service(int subch_id, int bitrate) {
    ReferenceService service{subch_id, {}, {}};
    SuperframeSync sync(bitrate);
    for (const auto& lf : test::eti_subchannel(test::testsignal("verif_A.eti.gz"), subch_id)) {
        // A logical frame lasts 24 ms, which is 3 bytes for each kbit/s: 288 bytes at 96 kbit/s.
        EXPECT_EQ(lf.size(), 3u * bitrate);
        if (auto info = sync.push(lf)) service.superframes.push_back(std::move(*info));
    }
    service.counters = sync.counters();
    return service;
}

// All AUs of the service decoded in order, at the decoder's rate.
std::vector<float> decode_service(const ReferenceService& service, int expected_rate) {
    // The decoder is set up once from the first superframe, so the service must have at least one
    // and keep its format throughout.
    const SuperframeInfo& first = service.superframes.front();
    codecs::AacDecoder decoder(codecs::dabplus_asc(first.dac_48, first.sbr, first.stereo, first.ps));
    std::vector<float> pcm;
    for (const auto& sf : service.superframes)
        for (const auto& au : sf.aus) {
            // An AU with a wrong CRC is handed over too, marked as bad by the second argument. A
            // block must come back for it as well, since a gap would shift the samples after it
            // and spoil the lengths and time windows the tests check.
            const auto block = decoder.decode(au.payload, !au.crc_ok);
            EXPECT_TRUE(block.has_value());
            if (block) pcm.insert(pcm.end(), block->begin(), block->end());
        }
    EXPECT_EQ(decoder.errors(), 0);
    EXPECT_EQ(decoder.sample_rate(), expected_rate);
    return pcm;
}

TEST(ReferenceEnsemble, HeAacServiceSyncsAtOnceAndDecodesItsTones) {
    const auto service = reference_service(1, 96);  // Alpha One: HE-AAC, 48 kHz, stereo, 3 AUs
    ASSERT_EQ(service.superframes.size(), 336u / 5);
    const SuperframeInfo& sf = service.superframes.front();
    EXPECT_TRUE(sf.dac_48 && sf.sbr && sf.stereo && !sf.ps);
    EXPECT_EQ(codec_name(sf), "HE-AAC");
    EXPECT_EQ(service.counters.sf_ok, 67);
    EXPECT_EQ(service.counters.sf_total, 67);
    EXPECT_EQ(service.counters.fire_errors, 0);
    EXPECT_EQ(service.counters.rs_uncorrectable, 0);
    EXPECT_EQ(service.counters.au_total, 67 * 3);
    EXPECT_EQ(service.counters.au_errors, 0);

    const auto pcm = decode_service(service, 48000);
    const std::size_t frames = pcm.size() / 2;
    // An AU gives 960 samples, doubled to 1920 by SBR. 67 superframes of 120 ms make 385920
    // samples per channel, or 8.04 s.
    EXPECT_EQ(frames, 67u * 3u * 1920u);
    // Leaves out the first second and the last 0.1 s. The different tones left and right would
    // also reveal swapped channels.
    const std::size_t first = 48000, last = frames - 4800;
    EXPECT_GT(test::tone_share(pcm, 0, 440, 48000, first, last), 0.95);
    EXPECT_GT(test::tone_share(pcm, 1, 660, 48000, first, last), 0.95);
    // The RMS of a sine of amplitude 0.25 is 0.25 / sqrt(2), about 0.177.
    EXPECT_NEAR(test::channel_rms(pcm, 0, first, last), 0.25 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(test::channel_rms(pcm, 1, first, last), 0.25 / std::sqrt(2.0), 0.03);
}

TEST(ReferenceEnsemble, AacLcServiceCarriesItsDynamicLabelInThePad) {
    const auto service = reference_service(2, 64);  // Bravo Two: AAC-LC, 48 kHz, 6 AUs, PAD
    ASSERT_EQ(service.superframes.size(), 336u / 5);
    EXPECT_EQ(codec_name(service.superframes.front()), "AAC-LC");
    EXPECT_EQ(service.counters.au_total, 67 * 6);
    EXPECT_EQ(service.counters.au_errors, 0);

    // The encoder adds a data stream element only to AUs that carry X-PAD; the label's two
    // segments come out in reading order once the transmitted order is reversed.
    std::string xpad;
    int pads = 0;
    for (const auto& sf : service.superframes)
        for (const auto& au : sf.aus)
            if (const auto pad = extract_pad(au.payload)) {
                ++pads;
                xpad.append(pad->xpad().begin(), pad->xpad().end());
            }
    EXPECT_GE(pads, 14);
    // The two pieces of text are searched for separately because the X-PAD bytes of the segments
    // need not be text throughout.
    EXPECT_NE(xpad.find("Bravo Two:"), std::string::npos);
    EXPECT_NE(xpad.find("est 1234"), std::string::npos);

    // Before the speech starts at 0.5 s only the 1000 Hz tone plays, on both channels alike.
    const auto pcm = decode_service(service, 48000);
    EXPECT_EQ(pcm.size() / 2, 67u * 6u * 960u);
    // Samples 4800 to 21600 are 0.1 s to 0.45 s, clear of both the decoder's start and the speech.
    EXPECT_GT(test::tone_share(pcm, 0, 1000, 48000, 4800, 21600), 0.9);
    EXPECT_GT(test::tone_share(pcm, 1, 1000, 48000, 4800, 21600), 0.9);
}

}  // namespace
}  // namespace ombrix::dsp
