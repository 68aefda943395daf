// The bar meter as painted: rendered offscreen at a device pixel ratio of 1 and sampled at pixels
// away from edges, lines and text.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <functional>

#include "hxcommon/qt/widgets.h"
#include "support/qt_app.h"

namespace hx::widgets {
namespace {

const QColor AMBER("#f0b429");
const QColor WHITE("#ffffff");

// Source-over blending of a translucent tint on an opaque colour.
QColor blend(const QColor& over, const QColor& under) {
    const double a = over.alphaF();
    return QColor(static_cast<int>(over.red() * a + under.red() * (1 - a) + 0.5),
                  static_cast<int>(over.green() * a + under.green() * (1 - a) + 0.5),
                  static_cast<int>(over.blue() * a + under.blue() * (1 - a) + 0.5));
}

bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

struct Probe {
    QPoint at;
    QColor expected;
};

struct Case {
    const char* name;
    std::string style;
    std::string orient;
    double vmin, vmax;
    MeterOptions options;
    std::vector<std::optional<double>> values;  // fed in order; the last one is shown
    std::vector<Probe> probes;
    bool peak = true;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MeterPaint : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ombrix::test::qt_app(); }
    void TearDown() override {
        Meter::configure({.style = "broadcast", .seg_size = "normal", .peak = true, .orient = "horizontal"});
    }
};

// A normal horizontal meter 300 px wide has the bar (6, 24, 288, 10): x = 6 + 2.88 v on 0..100,
// mid-bar at y = 29. A normal vertical meter of 70 x 300 has the bar (44, 66, 14, 222).
const Case CASES[] = {
    {"no value, no bar", "broadcast", "horizontal", 0, 100, {}, {std::nullopt}, {{{150, 29}, TRACK}}},
    {"broadcast bar",
     "broadcast",
     "horizontal",
     0,
     100,
     {},
     {50.0},
     {{{100, 29}, BC_YELLOW}, {{200, 29}, TRACK}}},
    {"broadcast turns red inside the limit only",
     "broadcast",
     "horizontal",
     0,
     100,
     {.marker = 80},
     {90.0},
     {{{100, 29}, BC_YELLOW}, {{250, 29}, BC_RED}, {{291, 29}, blend(LIMIT_TRACK, TRACK)}}},
    {"limit range tints the track",
     "broadcast",
     "horizontal",
     0,
     100,
     {.zones = {{80, 1e9, RED}}},
     {50.0},
     {{{100, 29}, BC_YELLOW}, {{250, 29}, blend(LIMIT_TRACK, TRACK)}}},
    {"value at the origin leaves a sliver",
     "broadcast",
     "horizontal",
     0,
     100,
     {.hold_s = 0},
     {0.0},
     {{{6, 29}, BC_YELLOW}, {{9, 29}, TRACK}}},
    {"two-sided bar runs from the value to the origin",
     "broadcast",
     "horizontal",
     -50,
     50,
     {.origin = 0},
     {-25.0},
     {{{100, 29}, BC_YELLOW}, {{30, 29}, TRACK}, {{200, 29}, TRACK}}},
    {"needle inside an OK zone",
     "broadcast",
     "horizontal",
     0,
     100,
     {.hold_s = 0, .ok_zones = {{40, 60}}},
     {50.0},
     {{{148, 29}, NEEDLE_OK}, {{148, 21}, NEEDLE_OK}, {{100, 29}, TRACK}}},
    {"needle on the zone bound counts as inside",
     "solid",
     "horizontal",
     0,
     100,
     {.hold_s = 0, .ok_zones = {{40, 60}}},
     {60.0},
     {{{176, 29}, NEEDLE_OK}}},
    {"needle beyond the range stands red at the end",
     "led",
     "horizontal",
     0,
     100,
     {.hold_s = 0, .ok_zones = {{40, 60}}},
     {120.0},
     {{{292, 29}, BC_RED}, {{150, 29}, blend(OK_TRACK, TRACK)}}},
    {"solid bar in the value's zone colour",
     "solid",
     "horizontal",
     0,
     100,
     {.zones = {{0, 50, AMBER}}},
     {30.0},
     {{{50, 32}, AMBER}, {{200, 32}, TRACK}}},
    {"led segments light to the value",
     "led",
     "horizontal",
     0,
     36,
     {},
     {18.0},
     {{{138, 32}, GREEN}, {{154, 32}, QColor(31, 55, 45)}}},
    {"unlit led colours follow the zones",
     "led",
     "horizontal",
     0,
     36,
     {.zones = {{0, 6, RED}, {6, 12, AMBER}}},
     {std::nullopt},
     {{{26, 32}, QColor(60, 34, 38)}, {{74, 32}, QColor(60, 52, 34)}, {{154, 32}, QColor(31, 55, 45)}}},
    {"led peak between two centres marks the lower segment",
     "led",
     "horizontal",
     0,
     36,
     {},
     {18.0, 1.0},
     {{{146, 29}, WHITE}, {{154, 32}, QColor(31, 55, 45)}, {{10, 32}, GREEN}}},
    {"peak line",
     "broadcast",
     "horizontal",
     0,
     100,
     {},
     {50.0, 20.0},
     {{{150, 29}, WHITE}, {{120, 29}, TRACK}, {{60, 29}, BC_YELLOW}}},
    {"no peak with a hold time of 0",
     "broadcast",
     "horizontal",
     0,
     100,
     {.hold_s = 0},
     {50.0, 20.0},
     {{{150, 29}, TRACK}}},
    {"no peak when peaks are off",
     "broadcast",
     "horizontal",
     0,
     100,
     {},
     {50.0, 20.0},
     {{{150, 29}, TRACK}},
     false},
    {"vertical bar grows from the bottom",
     "broadcast",
     "vertical",
     0,
     100,
     {},
     {50.0},
     {{{51, 250}, BC_YELLOW}, {{51, 100}, TRACK}}},
};

TEST_P(MeterPaint, Pixels) {
    const Case& c = GetParam();
    Meter::configure({.style = c.style, .peak = c.peak, .orient = c.orient});
    Meter m("Title", "u", c.vmin, c.vmax, c.options);
    m.resize(c.orient == "vertical" ? QSize(70, 300) : QSize(300, 46));
    for (const auto& v : c.values) m.set_value(v);
    const QImage image = m.grab().toImage();
    for (const Probe& p : c.probes) {
        const QColor got = image.pixelColor(p.at);
        EXPECT_TRUE(near(got, p.expected))
            << "at " << p.at.x() << "," << p.at.y() << " got " << got.name().toStdString() << " expected "
            << p.expected.name().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MeterPaint, ::testing::ValuesIn(CASES), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
});

TEST(MeterPaintMarker, DashedLimitLineStandsAtTheNearerEnd) {
    ombrix::test::qt_app();
    Meter m("T", "", 0, 100, {.marker = 150.0});
    m.resize(300, 46);
    const QImage image = m.grab().toImage();
    // The 1 px line at x = 294 straddles two pixel columns under antialiasing.
    int reddest = 0;
    for (int x = 293; x <= 294; ++x) reddest = std::max(reddest, image.pixelColor(x, 21).red());
    EXPECT_GT(reddest, 120);
    EXPECT_TRUE(near(image.pixelColor(150, 21), BG));
}

// A reading too wide for a standing meter keeps its start, sign and number: it begins at the value
// box's left edge (the 6 px padding) and is cut at the right, so a longer end leaves its start
// where it was.
TEST(MeterPaintValueText, TooWideForAStandingMeterKeepsItsStart) {
    ombrix::test::qt_app();
    Meter::configure({.orient = "vertical"});
    const auto value_band = [](const QString& extra) {
        Meter m("Level", "dB", -100, 0);
        m.resize(70, 300);
        m.set_value(-60.0, extra);
        return m.grab().toImage().copy(0, 30, 70, 26);  // below the title band, above the bar
    };
    const QImage shorter = value_band("service");
    const QImage longer = value_band("service of a long name");
    int first = shorter.width(), last = -1;
    for (int y = 0; y < shorter.height(); ++y)
        for (int x = 0; x < shorter.width(); ++x)
            if (shorter.pixelColor(x, y).lightness() > 160) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    EXPECT_GE(first, 6);  // nothing left of the box
    EXPECT_LE(first, 9);  // the text starts at its edge
    EXPECT_GE(last, 50);  // and fills it up to the cut
    EXPECT_EQ(shorter.copy(0, 0, 40, shorter.height()), longer.copy(0, 0, 40, longer.height()));
    Meter::configure({.orient = "horizontal"});
}

TEST(MeterPaintCache, ResizeRebuildsBackgroundAndSegments) {
    ombrix::test::qt_app();
    Meter::configure({.style = "led"});
    Meter m("T", "", 0, 100);
    m.resize(300, 46);
    (void)m.grab();
    EXPECT_TRUE(m.has_background());
    EXPECT_EQ(m.seg_cache().size(), 36u);
    m.show();
    m.resize(62, 46);
    EXPECT_FALSE(m.has_background());
    (void)m.grab();
    EXPECT_EQ(m.seg_cache().size(), 10u);
    // Every style keeps the segment list current.
    Meter::configure({.style = "solid"});
    m.resize(300, 46);
    (void)m.grab();
    EXPECT_EQ(m.seg_cache().size(), 36u);
    Meter::configure({.style = "broadcast"});
}

}  // namespace
}  // namespace hx::widgets
