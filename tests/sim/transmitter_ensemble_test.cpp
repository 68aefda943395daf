#include <gtest/gtest.h>

#include <stdexcept>

#include "ombrix/sim/transmitter.h"
#include "sim/test_ensemble.h"

namespace ombrix::sim {
namespace {

struct SizeCase {
    int bitrate;
    std::pair<int, int> protection;
    int size;
    const char* label;
};

const SizeCase SIZE_CASES[] = {
    {96, {0, 2}, 72, "EEP 3-A"},   {64, {0, 2}, 48, "EEP 3-A"}, {48, {0, 2}, 36, "EEP 3-A"},
    {128, {0, 1}, 128, "EEP 2-A"}, {64, {1, 0}, 54, "EEP 1-B"}, {8, {0, 0}, 12, "EEP 1-A"},
    {32, {1, 3}, 15, "EEP 4-B"},
};

class EepSizeRule : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EepSizeRule, SizeAndProfile) {
    const SizeCase& c = GetParam();
    const SimService s(1, "A", "A", 1, c.bitrate, {.protection = c.protection});
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(s.prot.size_cu, c.size);
    EXPECT_EQ(s.prot.label, c.label);
    EXPECT_EQ(s.option, c.protection.first);
    EXPECT_EQ(s.level, c.protection.second);
}

INSTANTIATE_TEST_SUITE_P(Transmitter, EepSizeRule, ::testing::ValuesIn(SIZE_CASES));

TEST(TransmitterEnsemble, ServiceDefaults) {
    const SimService s(0x8F01, "HX Radio One", "HX One", 1, 96);
    EXPECT_EQ(s.option, 0);
    EXPECT_EQ(s.level, 2);
    EXPECT_EQ(s.pty, 10);
    EXPECT_EQ(s.language, 29);
    EXPECT_TRUE(s.sbr);
    EXPECT_FALSE(s.ps);
    EXPECT_TRUE(s.stereo);
    EXPECT_DOUBLE_EQ(s.tone, 440.0);
    EXPECT_EQ(s.start, 0);
    ASSERT_EQ(s.dls.size(), 1u);
    EXPECT_EQ(s.dls[0].text, "HX Radio One");
    EXPECT_TRUE(s.dls[0].tags.empty());
}

TEST(TransmitterEnsemble, GivenLabelsAreKept) {
    const SimService s(1, "A", "A", 1, 8, {.dls = {{"Artist - Title", {{4, 0, 6}, {1, 9, 5}}}}});
    ASSERT_EQ(s.dls.size(), 1u);
    EXPECT_EQ(s.dls[0].text, "Artist - Title");
    ASSERT_EQ(s.dls[0].tags.size(), 2u);
    EXPECT_EQ(s.dls[0].tags[1].start, 9);
}

TEST(TransmitterEnsemble, LevelOutsideRangeFailsAtConstruction) {
    EXPECT_ANY_THROW(SimService(1, "A", "A", 1, 96, {.protection = {0, 4}}));
    EXPECT_ANY_THROW(SimService(1, "A", "A", 1, 96, {.protection = {0, -1}}));
}

TEST(TransmitterEnsemble, EnsembleDefaults) {
    const SimEnsemble e;
    EXPECT_EQ(e.eid, 0x8FFF);
    EXPECT_EQ(e.label, "HX Test DAB+");
    EXPECT_EQ(e.short_label, "HX Test");
    EXPECT_EQ(e.ecc, 0xE3);
    EXPECT_EQ(e.lto, 2);
    EXPECT_TRUE(e.services.empty());
}

TEST(TransmitterEnsemble, ServicesFollowOneAnother) {
    const SimEnsemble e({.services = test::four_services()});
    ASSERT_EQ(e.services.size(), 4u);
    const int starts[] = {0, 72, 120, 156};
    const int sizes[] = {72, 48, 36, 128};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(e.services[i].start, starts[i]);
        EXPECT_EQ(e.services[i].size, sizes[i]);
    }
    EXPECT_EQ(e.services.back().start + e.services.back().size, 284);
}

// 864 CUs: six sub-channels of 144 CUs (EEP 1-A at 96 kbit/s); one CU more is too much.
TEST(TransmitterEnsemble, FullMscIsAcceptedOneMoreCuIsNot) {
    std::vector<SimService> full;
    for (int i = 0; i < 6; ++i)
        full.emplace_back(i + 1, "S", "S", i, 96, SimServiceOptions{.protection = {0, 0}});
    const SimEnsemble e({.services = full});
    EXPECT_EQ(e.services.back().start + e.services.back().size, 864);

    // 5 x 144 + 138 + 6 = 864, then one sub-channel of 4 CUs more (EEP 4-A at 8 kbit/s) is 868.
    std::vector<SimService> over(full.begin(), full.begin() + 5);
    over.emplace_back(7, "S", "S", 7, 184, SimServiceOptions{.protection = {0, 2}});  // 138 CUs
    over.emplace_back(8, "S", "S", 8, 8, SimServiceOptions{.protection = {0, 2}});    // 6 CUs
    EXPECT_EQ(SimEnsemble({.services = over}).services.back().size, 6);
    over.emplace_back(9, "S", "S", 9, 8, SimServiceOptions{.protection = {0, 3}});  // 4 CUs
    try {
        SimEnsemble too_large({.services = over});
        FAIL() << "an ensemble of 868 CUs was built";
    } catch (const std::length_error& err) {
        EXPECT_STREQ(err.what(), "ensemble too large");
    }
}

TEST(TransmitterEnsemble, EmptyEnsembleUsesNothing) {
    const SimEnsemble e({.services = {}});
    EXPECT_TRUE(e.services.empty());
    EXPECT_EQ(e.figs(0, UtcTime{}).size(), 6u);
}

}  // namespace
}  // namespace ombrix::sim
