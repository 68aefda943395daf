#include "ombrix/report/kml.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "report/snapshots.h"

namespace ombrix::report {
namespace {

TEST(Kml, MarginesAgainstTheLimit) {
    const struct {
        std::optional<double> mer;
        Margin expected;
    } cases[] = {
        {std::nullopt, Margin::none}, {8.99, Margin::fail}, {9.0, Margin::marginal},
        {11.99, Margin::marginal},    {12.0, Margin::pass}, {30.0, Margin::pass},
    };
    for (const auto& c : cases) EXPECT_EQ(margin_class(c.mer, 9.0), c.expected) << c.mer.value_or(-1);
}

// A short drive: a point of each colour, one with a name that needs escaping, a transmitter of the
// list detected with its timing, and one detected without coordinates, which has no place.
Route drive() {
    Route route;
    const double mers[] = {20.0, 10.5, 7.0, NAN};
    for (int i = 0; i < 4; ++i) {
        dsp::Snapshot s = std::isnan(mers[i]) ? test::unlocked() : test::locked(22.0, mers[i], 14.0);
        s.gps = dsp::Position{52.1 + 0.0001 * i, 5.2 - 0.0002 * i};
        s.pos_src = "GPS";
        route.add(s, static_cast<double>(i));
    }
    return route;
}

TxTally transmitters() {
    dsp::Snapshot s = test::locked();
    s.gps = dsp::Position{52.1, 5.2};
    dsp::TiiEntry a;
    a.no = 1;
    a.main = 4;
    a.sub = 1;
    a.name = "Smilde & Co <Mast>";
    a.lat = 52.95;
    a.lon = 6.4;
    a.dist_km = 80.0;
    dsp::TiiEntry b = a;
    b.no = 2;
    b.sub = 7;
    b.name = "Hoogersmilde";
    b.lat = 52.9;
    b.lon = 6.35;
    b.timing_err_us = 1.25;  // signed, as the report writes it
    dsp::TiiEntry c;
    c.no = 3;
    c.main = 9;
    c.sub = 9;
    s.tii = {a, b, c};
    TxTally tally;
    tally.add(s, 0.0, 0.2);
    return tally;
}

TEST(Kml, TheDocumentMatchesTheGoldenFile) {
    std::ifstream golden(std::string(OMBRIX_SOURCE_DIR) + "/tests/report/data/route.kml", std::ios::binary);
    ASSERT_TRUE(golden);
    const std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    EXPECT_EQ(route_kml("Report_20261225-080000_5C_Test & Mux", drive(), transmitters(), 9.0), expected);
}

// Without a fix there is no route: the document is still whole, with the transmitters alone.
TEST(Kml, ARunWithoutRouteHasNoLine) {
    const std::string kml = route_kml("r", Route{}, transmitters(), 9.0);
    EXPECT_EQ(kml.find("<LineString>"), std::string::npos);
    EXPECT_NE(kml.find("<name>Hoogersmilde (4/7)</name>"), std::string::npos);
    EXPECT_TRUE(kml.ends_with("</Document>\n</kml>\n"));
}

}  // namespace
}  // namespace ombrix::report
