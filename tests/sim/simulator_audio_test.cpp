// The simulated audio service: RS layout, queue arithmetic, label cadence, and its logical frames
// read back through the receiver's superframe layer, PAD decoder and AAC decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ombrix/codecs/aac.h"
#include "ombrix/dsp/msc/dabplus.h"
#include "ombrix/dsp/pad/pad.h"
#include "ombrix/native/binding.h"
#include "ombrix/sim/simulator.h"

namespace ombrix::sim {
namespace {

SimService service_of(const ServiceRecord& r) {
    return SimService(r.sid, r.label, r.short_label, r.subch_id, r.bitrate, r.options);
}

const ServiceRecord& default_service(const std::string& label) {
    return *std::find_if(DEFAULT_SERVICES.begin(), DEFAULT_SERVICES.end(),
                         [&](const ServiceRecord& r) { return r.label == label; });
}

// ---- RS protection ------------------------------------------------------------------------------

Bytes counting_superframe(int s) {
    Bytes sf(static_cast<std::size_t>(110 * s));
    for (std::size_t i = 0; i < sf.size(); ++i) sf[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return sf;
}

TEST(RsProtect, SuperframeThenParityRowByRow) {
    constexpr int s = 6;
    const Bytes sf = counting_superframe(s);
    const std::array<Bytes, 5> frames = rs_protect(sf, s);
    Bytes joined;
    for (const Bytes& f : frames) {
        ASSERT_EQ(f.size(), 24u * s);
        joined.insert(joined.end(), f.begin(), f.end());
    }
    EXPECT_TRUE(std::equal(sf.begin(), sf.end(), joined.begin()));
    // Code word 5: superframe bytes 5, 11, ..., 659; its parity 0 is byte 89 of logical frame 4,
    // its parity 9 the last byte, 143.
    Bytes word;
    for (int r = 0; r < 110; ++r) word.push_back(sf[static_cast<std::size_t>(r * s + 5)]);
    const std::array<std::uint8_t, 10> parity = native::rs_encode(word);
    EXPECT_EQ(frames[4][89], parity[0]);
    EXPECT_EQ(frames[4][143], parity[9]);
    for (int m = 0; m < 10; ++m)
        EXPECT_EQ(frames[4][static_cast<std::size_t>(14 * s + m * s + 5)], parity[m]);
}

TEST(RsProtect, CorrectsFiveBytesPerCodeWord) {
    constexpr int s = 12;
    const Bytes sf = counting_superframe(s);
    const std::array<Bytes, 5> frames = rs_protect(sf, s);
    Bytes joined;
    for (const Bytes& f : frames) joined.insert(joined.end(), f.begin(), f.end());
    for (int r : {0, 17, 55, 109, 115}) joined[static_cast<std::size_t>(r * s + 3)] ^= 0xA5;
    for (int j = 0; j < s; ++j) {
        Bytes word;
        for (int r = 0; r < 120; ++r) word.push_back(joined[static_cast<std::size_t>(r * s + j)]);
        EXPECT_EQ(native::rs_decode(word), j == 3 ? 5 : 0) << "code word " << j;
        for (int r = 0; r < 110; ++r)
            ASSERT_EQ(word[static_cast<std::size_t>(r)], sf[static_cast<std::size_t>(r * s + j)]);
    }
}

TEST(RsProtect, EmptySuperframeGivesEmptyFrames) {
    for (const Bytes& f : rs_protect({}, 0)) EXPECT_TRUE(f.empty());
}

TEST(RsProtect, RefusesAnotherLength) {
    const Bytes sf(659);
    EXPECT_THROW(rs_protect(sf, 6), std::invalid_argument);
}

// ---- Settings of the default services -----------------------------------------------------------

struct ServiceCase {
    const char* label;
    int s;
    int channels;
    int frame;
    int aus_per_superframe;
    std::size_t logical_frame;
    double tone;
};

class DefaultAudioService : public testing::TestWithParam<ServiceCase> {};

TEST_P(DefaultAudioService, SettingsAndQueueArithmetic) {
    const ServiceCase& c = GetParam();
    const SimService svc = service_of(default_service(c.label));
    AudioService audio(svc, 1);
    EXPECT_EQ(audio.s, c.s);
    EXPECT_EQ(audio.channels, c.channels);
    EXPECT_EQ(audio.enc.frame(), c.frame);
    EXPECT_EQ(audio.enc.sf_size(), 110 * c.s);
    EXPECT_EQ(audio.gen.base, c.tone);

    // One superframe gives five frames; a take that finds three encodes the next one.
    const int n = c.aus_per_superframe;
    const std::vector<std::pair<int, std::size_t>> after = {{n, 4},     {n, 3},     {2 * n, 7}, {2 * n, 6},
                                                            {2 * n, 5}, {2 * n, 4}, {2 * n, 3}, {3 * n, 7}};
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(audio.take().size(), c.logical_frame);
        EXPECT_EQ(audio.au_count, after[i].first) << "take " << i;
        EXPECT_EQ(audio.queue.size(), after[i].second) << "take " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Services, DefaultAudioService,
                         testing::Values(ServiceCase{"HX Radio One", 12, 2, 1920, 3, 288, 220.0},
                                         ServiceCase{"HX Jazz", 8, 2, 1920, 3, 192, 330.0},
                                         ServiceCase{"HX News 24", 6, 2, 1920, 3, 144, 180.0},
                                         ServiceCase{"HX Classic", 16, 2, 960, 6, 384, 262.0}),
                         [](const auto& info) {
                             std::string name = info.param.label;
                             name.erase(
                                 std::remove_if(
                                     name.begin(), name.end(),
                                     [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }),
                                 name.end());
                             return name;
                         });

TEST(AudioService, MonoWithoutPsIsOneChannel) {
    const SimService svc(0x8F10, "Mono", "Mono", 9, 48, {.stereo = false});
    const AudioService audio(svc, 1);
    EXPECT_EQ(audio.channels, 1);
}

// ---- Labels -------------------------------------------------------------------------------------

struct LabelCase {
    const char* label;
    int entry;
    int fields;  // PAD fields that carry the label twice: 12 bytes of data group each
};

class LabelFields : public testing::TestWithParam<LabelCase> {};

TEST_P(LabelFields, EachLabelGoesOutTwice) {
    const SimService svc = service_of(default_service(GetParam().label));
    AudioService audio(svc, 1);
    for (int i = 0; i <= GetParam().entry; ++i) {
        while (!audio.pad.idle()) audio.pad.next();
        audio.next_dls_for_test();
    }
    int fields = 0;
    while (!audio.pad.idle()) {
        EXPECT_NE(audio.pad.next(), (Bytes{0x00, 0x00}));
        ++fields;
    }
    EXPECT_EQ(fields, GetParam().fields);
}

// "Now playing: The Quiet Owl - Amber Crossings" (44 bytes): groups of 20, 20, 16 and the DL Plus
// group of 11, 7 fields a copy; the second text (39 bytes) 20, 20, 11 without DL Plus; the news
// text (34 bytes) 20, 20, 6.
INSTANTIATE_TEST_SUITE_P(Labels, LabelFields,
                         testing::Values(LabelCase{"HX Radio One", 0, 14}, LabelCase{"HX Radio One", 1, 10},
                                         LabelCase{"HX News 24", 0, 10}));

TEST(AudioService, LabelCadenceEvery150AccessUnits) {
    const SimService svc = service_of(default_service("HX Radio One"));
    AudioService audio(svc, 1);
    std::vector<std::pair<int, int>> starts;  // (access unit, toggle) at which each label started
    int seen = 0;
    while (audio.au_count < 303) {
        audio.take();
        if (audio.dls_i != seen) {
            seen = audio.dls_i;
            // A take encodes one superframe of 3 access units; the label began with its first.
            starts.emplace_back(audio.au_count - 3, audio.dls_toggle);
        }
    }
    EXPECT_EQ(starts, (std::vector<std::pair<int, int>>{{0, 1}, {150, 0}, {300, 1}}));
}

// ---- Read back through the receiver's layers ----------------------------------------------------

struct Readback {
    dsp::SuperframeCounters counters;
    int superframes = 0;
    int decoded = 0;
    int decode_errors = 0;
    dsp::PadDecoder pad;
    std::optional<dsp::SuperframeInfo> first;
};

Readback read_back(const ServiceRecord& record, int logical_frames) {
    const SimService svc = service_of(record);
    AudioService audio(svc, 1);
    dsp::SuperframeSync sync(svc.bitrate);
    Readback out;
    std::optional<codecs::AacDecoder> decoder;
    for (int i = 0; i < logical_frames; ++i) {
        const dsp::SuperframeInfo* sf = sync.push(audio.take());
        if (!sf) continue;
        ++out.superframes;
        if (!out.first) out.first = *sf;
        if (!decoder) decoder.emplace(codecs::dabplus_asc(sf->dac_48, sf->sbr, sf->stereo, sf->ps));
        for (const dsp::AuPair& au : sf->aus) {
            if (const std::optional<dsp::Pad> pad = dsp::extract_pad(au.payload))
                out.pad.feed(pad->xpad(), std::span<const std::uint8_t>(pad->fpad));
            if (decoder->decode(au.payload))
                ++out.decoded;
            else
                ++out.decode_errors;
        }
    }
    out.counters = sync.counters();
    return out;
}

TEST(AudioServiceReadback, RadioOneLabelWithDlPlus) {
    // Seven access units carry one copy of the first label: three superframes.
    const Readback r = read_back(default_service("HX Radio One"), 20);
    EXPECT_EQ(r.superframes, 4);
    EXPECT_EQ(r.counters.fire_errors, 0);
    EXPECT_EQ(r.counters.rs_corrected, 0);
    EXPECT_EQ(r.counters.rs_uncorrectable, 0);
    EXPECT_EQ(r.counters.au_errors, 0);
    EXPECT_EQ(r.counters.au_total, 12);
    EXPECT_EQ(r.decode_errors, 0);
    EXPECT_EQ(r.pad.dl.text, "Now playing: The Quiet Owl - Amber Crossings");
    EXPECT_EQ(r.pad.dl.dlplus,
              (dsp::DlPlusItems{{"ITEM.ARTIST", "The Quiet Owl"}, {"ITEM.TITLE", "Amber Crossings"}}));
    ASSERT_TRUE(r.first);
    EXPECT_TRUE(r.first->sbr);
    EXPECT_TRUE(r.first->stereo);
    EXPECT_FALSE(r.first->ps);
}

struct ReadbackCase {
    const char* label;
    bool sbr, ps, stereo;
    int aus_per_superframe;
    const char* text;
};

class DefaultServiceReadback : public testing::TestWithParam<ReadbackCase> {};

TEST_P(DefaultServiceReadback, CleanSuperframesAndLabel) {
    const ReadbackCase& c = GetParam();
    const Readback r = read_back(default_service(c.label), 25);
    EXPECT_EQ(r.superframes, 5);
    EXPECT_EQ(r.counters.au_total, 5 * c.aus_per_superframe);
    EXPECT_EQ(
        r.counters.au_errors + r.counters.fire_errors + r.counters.rs_uncorrectable + r.counters.rs_corrected,
        0);
    EXPECT_EQ(r.decoded, 5 * c.aus_per_superframe);
    EXPECT_EQ(r.pad.dl.text, c.text);
    ASSERT_TRUE(r.first);
    EXPECT_EQ(r.first->sbr, c.sbr);
    EXPECT_EQ(r.first->ps, c.ps);
    EXPECT_EQ(r.first->stereo, c.stereo);
    EXPECT_TRUE(r.first->dac_48);
}

INSTANTIATE_TEST_SUITE_P(
    Services, DefaultServiceReadback,
    testing::Values(ReadbackCase{"HX Jazz", true, false, true, 3, "Tidal Ochre - Slow Lanterns"},
                    ReadbackCase{"HX News 24", true, true, false, 3, "News every half hour on HX News 24"},
                    ReadbackCase{"HX Classic", false, false, true, 6,
                                 "Korvelius - Suite No. 4, II. Andante mosso"}));

}  // namespace
}  // namespace ombrix::sim
