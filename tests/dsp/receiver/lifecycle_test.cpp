// The stream classes that keep state between calls: reset() brings an object back to the state it
// was constructed in, and a copy taken in the middle of a stream goes on exactly like the original.
// Each row feeds a stream in steps and records everything a step gives out, counters included.
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "ombrix/dsp/channel.h"
#include "ombrix/dsp/msc/dabplus.h"
#include "ombrix/dsp/ofdm/ofdm.h"
#include "ombrix/dsp/resample.h"
#include "ombrix/dsp/tables.h"
#include "support/eti.h"
#include "support/iq_file.h"
#include "support/noise.h"
#include "support/paths.h"

namespace ombrix::dsp {
namespace {

// What one step gave out, flattened so that two runs compare exactly.
using Record = std::vector<double>;

void put(Record& r, double v) { r.push_back(v); }
void put(Record& r, cf32 v) {
    r.push_back(v.real());
    r.push_back(v.imag());
}
template <typename T>
void put(Record& r, std::span<const T> values) {
    r.push_back(static_cast<double>(values.size()));
    for (const T& v : values) put(r, v);
}
template <typename T>
void put(Record& r, const std::vector<T>& values) {
    put(r, std::span<const T>(values));
}

// ---- the rows ----------------------------------------------------------------------------------

// Logical frames of the reference ensemble's HE-AAC service: in sync from its first superframe.
struct SuperframeSyncRow {
    using Object = SuperframeSync;
    using Input = std::vector<std::uint8_t>;
    static Object make() { return SuperframeSync(96); }
    static bool delivered(const Object& sync) { return sync.counters().sf_ok > 1; }
    static const std::vector<Input>& stream() {
        static const std::vector<Input> frames = [] {
            auto all = test::eti_subchannel(test::testsignal("verif_A.eti.gz"), 1);
            all.resize(std::min<std::size_t>(all.size(), 32));
            return all;
        }();
        return frames;
    }
    static Record step(Object& sync, const Input& frame) {
        Record r;
        const SuperframeInfo* sf = sync.push(frame);
        put(r, sf != nullptr);
        if (sf) {
            for (const double v : {double(sf->dac_48), double(sf->sbr), double(sf->stereo), double(sf->ps),
                                   double(sf->mps), double(sf->num_aus), double(sf->sample_rate),
                                   double(sf->rs_corrected), double(sf->rs_failed)})
                put(r, v);
            for (const AuPair& au : sf->aus) {
                put(r, au.crc_ok);
                put(r, au.payload);
            }
        }
        const SuperframeCounters& c = sync.counters();
        for (const long v : {c.sf_total, c.sf_ok, c.rs_corrected, c.rs_uncorrectable, c.rs_packets,
                             c.fire_errors, c.au_total, c.au_errors})
            put(r, static_cast<double>(v));
        put(r, sync.synced());
        return r;
    }
};

// Noise in place of CIFs: the decoded frames are garbage, but they depend on every CIF held.
struct SubchannelDecoderRow {
    using Object = SubchannelDecoder;
    using Input = std::vector<float>;
    static Object make() {
        const int size = eep_size(0, 2, 96);  // protection 3-A at 96 kbit/s
        return SubchannelDecoder(1, 30, size, eep(0, 2, size));
    }
    static bool delivered(const Object& decoder) { return decoder.frames() > 1; }
    static const std::vector<Input>& stream() {
        static const std::vector<Input> cifs = [] {
            std::vector<Input> all;
            for (unsigned c = 0; c < 24; ++c) all.push_back(test::gaussian(CIF_BITS, c));
            return all;
        }();
        return cifs;
    }
    static Record step(Object& decoder, const Input& cif) {
        Record r;
        const auto frame = decoder.push_cif(cif);
        put(r, frame.has_value());
        if (frame) put(r, *frame);
        for (const std::int64_t v :
             {decoder.count(), decoder.ber_err(), decoder.ber_bits(), decoder.frames()})
            put(r, static_cast<double>(v));
        return r;
    }
};

// Blocks of every length, the empty one included, so that samples wait between calls.
struct StreamResamplerRow {
    using Object = StreamResampler;
    using Input = std::vector<cf32>;
    static Object make() { return StreamResampler(2'400'000.0); }
    static bool delivered(const Object& resampler) { return !resampler.identity(); }
    static const std::vector<Input>& stream() {
        static const std::vector<Input> blocks = [] {
            std::vector<Input> all;
            unsigned seed = 0;
            for (int round = 0; round < 4; ++round)
                for (const std::size_t n : {1000u, 37u, 0u, 4096u, 1u, 777u}) {
                    const std::vector<float> re = test::gaussian(n, ++seed), im = test::gaussian(n, ++seed);
                    Input block(n);
                    for (std::size_t i = 0; i < n; ++i) block[i] = {re[i], im[i]};
                    all.push_back(std::move(block));
                }
            return all;
        }();
        return blocks;
    }
    static Record step(Object& resampler, const Input& block) {
        Record r;
        put(r, resampler.process(block));
        put(r, static_cast<double>(resampler.pending()));
        return r;
    }
};

// The recording in blocks of a typical device size: acquisition, then locked frames.
struct OfdmDemodRow {
    using Object = OfdmDemod;
    using Input = std::vector<cf32>;
    static Object make() { return OfdmDemod(); }
    static bool delivered(const Object& demod) { return demod.frames() > 1; }
    static const std::vector<Input>& stream() {
        static const std::vector<Input> blocks = [] {
            constexpr std::size_t BLOCK = 65536;
            const std::vector<cf32> x =
                test::read_cf32(test::testsignal("verif_A.cf32"), 0, 4 * static_cast<std::size_t>(FRAME));
            std::vector<Input> all;
            for (std::size_t at = 0; at < x.size(); at += BLOCK)
                all.emplace_back(x.begin() + static_cast<std::ptrdiff_t>(at),
                                 x.begin() + static_cast<std::ptrdiff_t>(std::min(at + BLOCK, x.size())));
            return all;
        }();
        return blocks;
    }
    static Record step(Object& demod, const Input& block) {
        Record r;
        for (const FrameResult& f : demod.feed(block)) {
            put(r, f.carriers);
            put(r, f.null_bins);
            put(r, f.soft);
            put(r, f.cir);
            for (const double v :
                 {f.freq_offset, double(f.timing_adj), f.frame_power, f.null_power, double(f.index)})
                put(r, v);
        }
        put(r, demod.locked());
        put(r, demod.freq());
        for (const std::int64_t v : {demod.frames(), demod.bad(), demod.lost(), demod.sync_events()})
            put(r, static_cast<double>(v));
        return r;
    }
};

// ---- the tests ---------------------------------------------------------------------------------

template <typename Row>
std::vector<Record> run(typename Row::Object& object, std::span<const typename Row::Input> inputs) {
    std::vector<Record> out;
    for (const auto& in : inputs) out.push_back(Row::step(object, in));
    return out;
}

void expect_same(const std::vector<Record>& got, const std::vector<Record>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(got[i] == expected[i]) << "first difference at step " << i;
}

template <typename Row>
class Lifecycle : public ::testing::Test {};

using Rows = ::testing::Types<SuperframeSyncRow, SubchannelDecoderRow, StreamResamplerRow, OfdmDemodRow>;
struct RowNames {
    template <typename Row>
    static std::string GetName(int) {
        if (std::is_same_v<Row, SuperframeSyncRow>) return "SuperframeSync";
        if (std::is_same_v<Row, SubchannelDecoderRow>) return "SubchannelDecoder";
        if (std::is_same_v<Row, StreamResamplerRow>) return "StreamResampler";
        return "OfdmDemod";
    }
};
TYPED_TEST_SUITE(Lifecycle, Rows, RowNames);

// An object that has run part of another stream, reset, gives what a fresh one gives.
TYPED_TEST(Lifecycle, ResetEqualsAFreshObject) {
    using Row = TypeParam;
    const std::span<const typename Row::Input> stream = Row::stream();
    ASSERT_GE(stream.size(), 8u);
    auto fresh = Row::make();
    const std::vector<Record> expected = run<Row>(fresh, stream);
    ASSERT_TRUE(Row::delivered(fresh)) << "the stream is too short to reach the steady state";

    auto used = Row::make();
    // Begun part-way into the stream, so that the object holds another alignment when reset.
    run<Row>(used, stream.subspan(3, stream.size() / 2));
    used.reset();
    expect_same(run<Row>(used, stream), expected);
}

// A copy taken half-way holds everything the original holds: both give the same from there on.
TYPED_TEST(Lifecycle, ACopyTakenMidStreamGoesOnLikeTheOriginal) {
    using Row = TypeParam;
    using Object = typename Row::Object;
    if constexpr (!std::is_copy_constructible_v<Object>) {
        GTEST_SKIP() << "not copyable: it owns its FFT plans";
    } else {
        const std::span<const typename Row::Input> stream = Row::stream();
        const std::size_t half = stream.size() / 2 + 1;
        auto original = Row::make();
        run<Row>(original, stream.first(half));
        Object copy = original;
        const std::vector<Record> from_original = run<Row>(original, stream.subspan(half));
        expect_same(run<Row>(copy, stream.subspan(half)), from_original);
        // Copy assignment as well, onto an object with a history of its own.
        auto assigned = Row::make();
        run<Row>(assigned, stream.first(3));
        auto second = Row::make();
        run<Row>(second, stream.first(half));
        assigned = second;
        expect_same(run<Row>(assigned, stream.subspan(half)), from_original);
    }
}

}  // namespace
}  // namespace ombrix::dsp
