// The simulator's signal read back by the receiving side's own layers: OFDM demodulation, the FIC
// into the ensemble model, every sub-channel into superframes, and the PAD of each service.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "ombrix/dsp/channel.h"
#include "ombrix/dsp/msc/dabplus.h"
#include "ombrix/dsp/fic/fig.h"
#include "ombrix/dsp/ofdm/ofdm.h"
#include "ombrix/dsp/pad/pad.h"
#include "ombrix/dsp/params.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/sim/simulator.h"

namespace ombrix::sim {
namespace {

namespace d = ombrix::dsp;

constexpr double INJECTED_OFFSET_HZ = 3300.0;  // three carriers and a fraction

// One sub-channel as a receiver follows it, built from what the FIC said about it.
struct Follower {
    d::SubchannelDecoder decoder;
    d::SuperframeSync sync;
    d::PadDecoder pad;
    int superframes = 0;
};

struct Reception {
    d::OfdmDemod demod;
    d::FicDecoder fic;
    d::FigDecoder fig;
    std::map<int, Follower> followers;  // by sub-channel id
    long fibs = 0;
    long fib_errors = 0;
    std::vector<d::FrameResult> frames;  // the last few, for the channel checks

    void take(d::FrameResult frame) {
        for (const d::Fib& fib : fic.decode(frame.soft)) {
            ++fibs;
            fib_errors += fib.crc_ok ? 0 : 1;
            fig.feed_fib(fib.fib, fib.crc_ok);
        }
        follow_subchannels();
        for (auto& [id, f] : followers)
            for (std::span<const float> cif : d::msc_cifs(frame.soft))
                if (const auto logical = f.decoder.push_cif(cif))
                    if (const auto sf = f.sync.push(*logical)) {
                        ++f.superframes;
                        for (const d::AuPair& au : sf->aus)
                            if (const auto pad = d::extract_pad(au.payload))
                                f.pad.feed(pad->xpad(), std::span<const std::uint8_t>(pad->fpad));
                    }
        frames.push_back(std::move(frame));
        if (frames.size() > 4) frames.erase(frames.begin());
    }

    // Starts following every sub-channel once the FIC has given its place and protection.
    void follow_subchannels() {
        for (const auto& [id, sub] : fig.ens().subchannels)
            if (sub.protection && !followers.contains(id))
                followers.emplace(id, Follower{d::SubchannelDecoder(id, sub.start, sub.size, *sub.protection),
                                               d::SuperframeSync(sub.protection->bitrate),
                                               d::PadDecoder{},
                                               0});
    }
};

class SimulatorLoopback : public testing::Test {
protected:
    static void SetUpTestSuite() {
        DabSimulator sim;
        sim.freq_offset = INJECTED_OFFSET_HZ;
        rx_ = std::make_unique<Reception>();
        for (int f = 0; f < FRAMES; ++f) {
            const std::vector<d::cf32> y = sim.next_frame();
            const std::span<const d::cf32> all(y);
            for (std::span<const d::cf32> half : {all.first(y.size() / 2), all.subspan(y.size() / 2)})
                for (const d::FrameResult& r : rx_->demod.feed(half)) rx_->take(r);
        }
    }
    static void TearDownTestSuite() { rx_.reset(); }

    // 7.7 s: the second label of every service starts at 6 s.
    static constexpr int FRAMES = 80;
    static std::unique_ptr<Reception> rx_;
};

std::unique_ptr<Reception> SimulatorLoopback::rx_;

TEST_F(SimulatorLoopback, LocksOnceAndKeepsEveryFib) {
    EXPECT_TRUE(rx_->demod.locked());
    EXPECT_EQ(rx_->demod.sync_events(), 1);
    EXPECT_EQ(rx_->demod.lost(), 0);
    EXPECT_EQ(rx_->demod.bad(), 0);
    EXPECT_GT(rx_->fibs, 12 * (FRAMES - 4));
    EXPECT_EQ(rx_->fib_errors, 0);
}

TEST_F(SimulatorLoopback, EnsembleAsConfigured) {
    const d::Ensemble& ens = rx_->fig.ens();
    EXPECT_EQ(ens.eid, 0x8FFF);
    EXPECT_EQ(ens.label, "HX Test DAB+");
    EXPECT_EQ(ens.short_label, "HX Test");
    EXPECT_EQ(ens.ecc, 0xE3);
    EXPECT_EQ(ens.lto, 2);
    EXPECT_EQ(ens.services.size(), 4u);
    ASSERT_EQ(ens.subchannels.size(), 4u);
    int cus = 0;
    for (const auto& [id, sub] : ens.subchannels) cus += sub.size;
    EXPECT_EQ(cus, 284);
    const std::map<std::uint32_t, std::string> labels = {
        {0x8F01, "HX Radio One"}, {0x8F02, "HX Jazz"}, {0x8F03, "HX News 24"}, {0x8F04, "HX Classic"}};
    for (const auto& [sid, label] : labels) {
        const d::Service* service = ens.services.find(sid);
        ASSERT_NE(service, nullptr) << label;
        EXPECT_EQ(service->label, label);
    }
}

TEST_F(SimulatorLoopback, EveryServiceCleanWithItsLabel) {
    const std::map<int, std::string> texts = {{1, "HX Radio One - the sound of measurement"},
                                              {2, "Tidal Ochre - Slow Lanterns"},
                                              {3, "News every half hour on HX News 24"},
                                              {4, "Korvelius - Suite No. 4, II. Andante mosso"}};
    ASSERT_EQ(rx_->followers.size(), 4u);
    for (const auto& [id, f] : rx_->followers) {
        const d::SuperframeCounters& c = f.sync.counters();
        EXPECT_GT(f.superframes, 50) << "sub-channel " << id;
        EXPECT_EQ(c.fire_errors, 0) << "sub-channel " << id;
        EXPECT_EQ(c.rs_uncorrectable, 0) << "sub-channel " << id;
        EXPECT_EQ(c.au_errors, 0) << "sub-channel " << id;
        EXPECT_EQ(f.pad.dl.text, texts.at(id)) << "sub-channel " << id;
    }
    EXPECT_EQ(rx_->followers.at(2).pad.dl.dlplus,
              (d::DlPlusItems{{"ITEM.ARTIST", "Tidal Ochre"}, {"ITEM.TITLE", "Slow Lanterns"}}));
    EXPECT_EQ(
        rx_->followers.at(4).pad.dl.dlplus,
        (d::DlPlusItems{{"ITEM.ARTIST", "Korvelius"}, {"ITEM.TITLE", "Suite No. 4, II. Andante mosso"}}));
}

TEST_F(SimulatorLoopback, FrequencyOffsetFound) { EXPECT_NEAR(rx_->demod.freq(), INJECTED_OFFSET_HZ, 5.0); }

// Both transmitters' TII carrier pairs stand out in the null symbol of a TII frame.
TEST_F(SimulatorLoopback, BothTiiCodesInTheNullSymbol) {
    const auto tii_frame =
        std::max_element(rx_->frames.begin(), rx_->frames.end(),
                         [](const auto& a, const auto& b) { return a.null_power < b.null_power; });
    std::vector<float> bins(d::T_U);
    for (std::size_t i = 0; i < bins.size(); ++i) bins[i] = std::norm(tii_frame->null_bins[i]);
    std::vector<float> sorted = bins;
    std::nth_element(sorted.begin(), sorted.begin() + d::T_U / 2, sorted.end());
    const float median = sorted[d::T_U / 2];
    for (int sub_id : {1, 5})
        for (int k : d::tii_carriers(11, sub_id))
            for (int carrier : {k, k + 1})
                EXPECT_GT(bins[std::size_t(d::carrier_bin(carrier))], 100.0f * median)
                    << "TII (11, " << sub_id << ") carrier " << carrier;
}

// The impulse response shows the second transmitter 78 samples (38.09 us) after the main one,
// 7 dB weaker.
TEST_F(SimulatorLoopback, EchoInTheImpulseResponse) {
    const std::vector<float>& cir = rx_->frames.back().cir;
    const auto main_path = static_cast<int>(std::max_element(cir.begin(), cir.end()) - cir.begin());
    int echo = -1;
    for (int lag = 8; lag < 1024; ++lag) {
        const auto i = std::size_t((main_path + lag) % d::T_U);
        if (echo < 0 || cir[i] > cir[std::size_t((main_path + echo) % d::T_U)]) echo = lag;
    }
    EXPECT_EQ(echo, 78);
    const double ratio_db =
        10.0 * std::log10(cir[std::size_t((main_path + echo) % d::T_U)] / cir[std::size_t(main_path)]);
    EXPECT_NEAR(ratio_db, -7.0, 1.0);
}

}  // namespace
}  // namespace ombrix::sim
