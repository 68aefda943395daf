// The bar meter's model and geometry: placement tables, value texts, zones, the peak hold with a
// stepped clock and the rule that decides when a repaint is requested.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "hxcommon/qt/widgets.h"
#include "support/qt_app.h"

namespace hx::widgets {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// The clock is a plain function, so the time it returns, in seconds, lives in this variable; a
// test steps it before the call that should see the new time.
double fake_now = 0.0;
double fake_clock() { return fake_now; }

// The values are positional and must follow the order of the members. The 0.0 is the class-wide
// peak time, and zero leaves each meter its own hold time.
const MeterSettings DEFAULTS{"broadcast", "normal", true, 0.0, "horizontal"};

// Every test starts and ends with the initial class-wide settings and the real clock.
class MeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ombrix::test::qt_app();
        Meter::configure(DEFAULTS);
        fake_now = 0.0;
        Meter::set_clock(&fake_clock);
    }
    void TearDown() override {
        Meter::configure(DEFAULTS);
        Meter::set_clock(nullptr);
    }
};

void expect_rect(const QRectF& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.x(), x, 1e-9);
    EXPECT_NEAR(r.y(), y, 1e-9);
    EXPECT_NEAR(r.width(), w, 1e-9);
    EXPECT_NEAR(r.height(), h, 1e-9);
}

TEST(MeterGeometry, BarRectangles) {
    struct Case {
        bool big, vertical;
        double w, h;
        QRectF expected;
    } cases[] = {
        {false, false, 300, 46, {6, 24, 288, 10}},
        {true, false, 300, 88, {10, 38, 280, 22}},
        {false, true, 70, 300, {44, 66, 14, 222}},
        {true, true, 97, 400, {50.5, 92, 28, 292}},
        // Too low for a bar: it keeps 10 px and reaches past the bottom margin.
        {false, true, 70, 70, {44, 66, 14, 10}},
    };
    // The length is what the margins leave: 300 minus 6 at each end gives 288, and a standing bar
    // in 300 px runs from 66 to 288, 12 above the bottom. In the last case 70 - 66 - 12 would be
    // -8, so the minimum of 10 applies and the bar ends at 76, below the widget's edge.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.big << c.vertical << c.w << "x" << c.h);
        const QRectF r = bar_rect(MeterDims::of(c.big), c.w, c.h, c.vertical);
        expect_rect(r, c.expected.x(), c.expected.y(), c.expected.width(), c.expected.height());
    }
    EXPECT_EQ(vert_head(true), std::pair(40, 34));
    EXPECT_EQ(vert_head(false), std::pair(30, 22));
}

TEST(MeterGeometry, ValuePositionsClampToTheEnds) {
    const QRectF h(6, 24, 288, 10), v(44, 66, 14, 222);
    // The position is linear between the bar's ends: -30 is halfway through -60 to 0, so 6 + 0.5 *
    // 288 = 150. Values outside the scale stop at the nearer end. On a standing bar y grows
    // downwards, hence 66 + 222 = 288 for the lowest value.
    EXPECT_DOUBLE_EQ(value_pos(-60, -60, 0, h, false), 6);
    EXPECT_DOUBLE_EQ(value_pos(0, -60, 0, h, false), 294);
    EXPECT_DOUBLE_EQ(value_pos(-30, -60, 0, h, false), 150);
    EXPECT_DOUBLE_EQ(value_pos(-99, -60, 0, h, false), value_pos(-60, -60, 0, h, false));
    EXPECT_DOUBLE_EQ(value_pos(12, -60, 0, h, false), value_pos(0, -60, 0, h, false));
    EXPECT_DOUBLE_EQ(value_pos(-60, -60, 0, v, true), 288);  // low values at the bottom
    EXPECT_DOUBLE_EQ(value_pos(0, -60, 0, v, true), 66);
}

TEST(MeterGeometry, SpansAndCrossLines) {
    const QRectF h(6, 24, 288, 10), v(44, 66, 14, 222);
    // The two positions may come in either order. The padding widens the span across the bar
    // alone: with 5, y goes from 24 to 19 and the height from 10 to 20, while 40 to 100 along the
    // bar stays.
    EXPECT_EQ(span_rect(h, 100, 40, 0, false), span_rect(h, 40, 100, 0, false));
    expect_rect(span_rect(h, 100, 40, 5, false), 40, 19, 60, 20);
    expect_rect(span_rect(v, 80, 70, 5, true), 39, 70, 24, 10);
    EXPECT_EQ(span_rect(h, 50, 50, 0, false).width(), 0);
    // Truncation toward zero, not flooring.
    EXPECT_EQ(cross_line(37.9, h, 4, false), QLine(37, 20, 37, 38));
    // 1.5 - 4 is -2.5, which truncates to -2 where flooring would give -3; a positive coordinate
    // cannot tell the two apart.
    EXPECT_EQ(cross_line(37.9, QRectF(0, 1.5, 10, 5), 4, false), QLine(37, -2, 37, 10));
    EXPECT_EQ(cross_line(100.7, v, 3, true), QLine(41, 100, 61, 100));
}

TEST(MeterGeometry, LedSegments) {
    struct Case {
        QRectF bar;
        bool big, vertical;
        std::string size;
        int n;
        double seg_len;
    } cases[] = {
        {{6, 24, 288, 10}, false, false, "normal", 36, 218.0 / 36},
        {{44, 66, 14, 222}, false, true, "normal", 39, 165.0 / 39},
        {{6, 24, 50, 10}, false, false, "normal", 10, 3.2},  // at least 10
        {{6, 24, 288, 10}, false, false, "fine", 51, (288 - 2.0 * 50) / 51},
        {{6, 24, 288, 10}, false, false, "coarse", 23, (288 - 2.0 * 22) / 23},
        {{6, 24, 288, 10}, false, false, "huge", 36, 218.0 / 36},  // unknown counts as normal
        {{10, 38, 280, 22}, true, false, "normal", 23, (280 - 3.0 * 22) / 23},
    };
    // Segments and the gaps between them fill the bar exactly: 36 segments with 35 gaps of 2 px
    // leave 288 - 70 = 218 px to share. The gap is 1.5 px on the standing bar, 222 - 38 * 1.5 =
    // 165, and 3 px on the big lying one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const auto segs = led_segments(c.bar, c.big, c.size, -60, 0, c.vertical);
        ASSERT_EQ(static_cast<int>(segs.size()), c.n);
        for (const auto& s : segs)
            EXPECT_NEAR(c.vertical ? s.rect.height() : s.rect.width(), c.seg_len, 1e-9);
        // The first segment starts at the low end, the last ends exactly at the high end.
        if (c.vertical) {
            EXPECT_NEAR(segs.front().rect.bottom(), c.bar.bottom(), 1e-9);
            EXPECT_NEAR(segs.back().rect.top(), c.bar.top(), 1e-9);
        } else {
            EXPECT_NEAR(segs.front().rect.left(), c.bar.left(), 1e-9);
            EXPECT_NEAR(segs.back().rect.right(), c.bar.right(), 1e-9);
        }
    }
    const auto v = led_segments({44, 66, 14, 222}, false, "normal", -60, 0, true);
    EXPECT_NEAR(v[0].rect.top(), 283.769, 1e-3);
    // Each segment stands for the middle of its share of the scale: 60 units over ten segments is
    // 6 each, so the first has -60 + 3 = -57.
    const auto ten = led_segments({6, 24, 50, 10}, false, "normal", -60, 0, false);
    for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(ten[i].value, -57 + 6 * i);
}

TEST(MeterGeometry, TickLabelsKeepTheirDistanceInVerticalOrientation) {
    const QRectF bar(44, 66, 14, 222);
    std::vector<double> ticks;
    std::vector<LabelExtent> extents;
    // The bar gives 222 / 60 = 3.7 px per unit, so neighbouring ticks are 7.4 px apart and their
    // 9.6 px labels overlap, while every second one, 14.8 px apart, has room. The label at -2
    // loses to the end at 0, which is placed first.
    for (int t = -60; t <= 0; t += 2) {
        ticks.push_back(t);
        const double pos = value_pos(t, -60, 0, bar, true);
        extents.push_back({pos - 4.8, pos + 4.8});  // 0.8 of a 12 px label between centres
    }
    std::vector<double> labelled;
    // The result lists indices in the order of acceptance, not of position: the ends and the
    // origin, then the others in tick order. Here the origin is the low end itself and is listed
    // once.
    for (std::size_t i : labelled_ticks(ticks, extents, -60, 0, -60, 0.0)) labelled.push_back(ticks[i]);
    std::vector<double> expected{-60, 0};
    for (int t = -56; t <= -4; t += 4) expected.push_back(t);
    EXPECT_EQ(labelled, expected);
}

// Lying labels are as wide as their texts: the ends and the origin come first, and a label that
// would touch one accepted before is left out ("-50 0 50" printed over each other).
TEST(MeterGeometry, LyingTickLabelsThatWouldOverlapAreLeftOut) {
    const std::vector<double> ticks{-3000, -1000, -50, 0, 50, 1000, 3000};
    const struct {
        const char* what;
        std::vector<LabelExtent> extents;
        double gap;
        std::vector<double> labelled;
    } cases[] = {
        {"room for every label",
         {{0, 28}, {100, 128}, {190, 205}, {230, 236}, {260, 272}, {330, 358}, {420, 448}},
         6,
         {-3000, 0, 3000, -1000, -50, 50, 1000}},
        {"the labels around the origin crowd",
         {{0, 28}, {60, 88}, {125, 140}, {136, 142}, {141, 153}, {186, 214}, {238, 266}},
         6,
         {-3000, 0, 3000, -1000, 1000}},
        {"a gap of less than 6 px is too close",
         {{0, 28}, {100, 128}, {190, 205}, {210, 216}, {221, 233}, {330, 358}, {420, 448}},
         6,
         {-3000, 0, 3000, -1000, 1000}},
        {"labels that just keep the gap",
         {{0, 28}, {100, 128}, {190, 204}, {210, 216}, {222, 234}, {330, 358}, {420, 448}},
         6,
         {-3000, 0, 3000, -1000, -50, 50, 1000}},
    };
    // Each remaining label is checked against those already accepted. In the crowded case -50 ends
    // at 140 after 0 has started at 136, and 50 starts at 141 before 0 ends at 142, so both give
    // way. Ending at 204 before a start at 210 leaves exactly 6 px and is enough; ending at 205
    // leaves 5 and is not.
    for (const auto& c : cases) {
        std::vector<double> labelled;
        for (std::size_t i : labelled_ticks(ticks, c.extents, -3000, 3000, 0, c.gap))
            labelled.push_back(ticks[i]);
        EXPECT_EQ(labelled, c.labelled) << c.what;
    }
}

TEST(MeterText, ShrinkingToFit) {
    struct Case {
        const char* what;
        double start, step, floor;
        double fits_from;  // the text fits at this size and below
        double drawn;
    } cases[] = {
        {"normal vertical title that never fits", 7.65, 0.5, 6.5, 0, 6.15},
        {"big vertical title that never fits", 9.9, 0.5, 6.5, 0, 6.4},
        {"title that fits at once", 7.65, 0.5, 6.5, 100, 7.65},
        {"normal value text that never fits", 11, 1, 8, 0, 8},
        {"big value text that never fits", 22, 1, 8, 0, 8},
        {"big value text that fits at 15 pt", 22, 1, 8, 15, 15},
    };
    for (const Case& c : cases) {
        std::vector<double> tried;
        // A size that fails is reduced by one step, and the first size at or below the floor is
        // returned without a try. From 7.65 the tries are 7.65, 7.15 and 6.65, then 6.15 is
        // returned untested, so the result can lie up to a step below the floor.
        const double drawn = shrink_to_fit(c.start, c.step, c.floor, [&](double pt) {
            tried.push_back(pt);
            return pt <= c.fits_from + 1e-9;
        });
        EXPECT_NEAR(drawn, c.drawn, 1e-9) << c.what;
        // The test comes before each step: every size tried above the floor, none below it.
        for (double pt : tried) EXPECT_GT(pt, c.floor) << c.what;
    }
}

TEST(MeterGeometry, HorizontalScaleLabelsStayInsideTheWidget) {
    struct Case {
        double pos, text_w;
        QRectF box;
        Qt::Alignment align;
    } cases[] = {
        {150, 22, {126, 37, 48, 12}, Qt::AlignCenter},
        {6, 10, {-18, 37, 48, 12}, Qt::AlignCenter},  // "0" fits centred under the left end
        {6, 22, {0, 37, 48, 12}, Qt::AlignLeft | Qt::AlignVCenter},
        {294, 22, {252, 37, 48, 12}, Qt::AlignRight | Qt::AlignVCenter},
        {294, 12, {270, 37, 48, 12}, Qt::AlignCenter},
    };
    // The box is 48 px wide and centred on the tick, 150 - 24 = 126, and may stick out as long as
    // the text does not. At 6 a text of 22 would begin at -5, so the box moves to 0 and aligns
    // left; at 294 it would end at 305, so the box ends at 300 and aligns right. A text of 12 ends
    // at exactly 300 and stays centred.
    for (const Case& c : cases) {
        const auto [box, align] = horizontal_label_box(c.pos, 37, 12, c.text_w, 300);
        EXPECT_EQ(box, c.box) << c.pos << " " << c.text_w;
        EXPECT_EQ(align, c.align) << c.pos << " " << c.text_w;
    }
}

TEST(MeterGeometry, ValueTextTooWideKeepsItsStart) {
    const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignVCenter;
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const struct {
        Qt::Alignment wanted;
        double text_w;
        Qt::Alignment expected;
    } cases[] = {
        {centred, 50, centred}, {centred, 58, centred}, {centred, 58.5, left},
        {right, 40, right},     {right, 90, left},
    };
    // A text as wide as the 58 px still fits. Beyond that, left alignment replaces the wanted one,
    // so the overflow falls on the end and the sign and leading digits stay readable.
    for (const auto& c : cases)
        EXPECT_EQ(value_text_alignment(c.wanted, c.text_w, 58), c.expected) << c.wanted << " " << c.text_w;
}

TEST(MeterText, ScaleLabelsInTheGeneralFormat) {
    // Six significant digits without trailing zeros, as printf's %g writes them: the exponent form
    // begins below 0.0001 and at 1e6.
    const std::pair<double, const char*> cases[] = {{-60, "-60"},       {2.5, "2.5"},   {0.0001, "0.0001"},
                                                    {0.00001, "1e-05"}, {1e6, "1e+06"}, {123456, "123456"},
                                                    {0, "0"},           {-0.5, "-0.5"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(scale_label(v), text) << v;
}

TEST(MeterText, ValueTemplates) {
    struct Case {
        const char* fmt;
        double v;
        const char* text;
    } cases[] = {
        {"{:.1f}", 12.34, "12.3"}, {"{:.1f}", -0.0, "0.0"},           {"{:.2f}", 1.0, "1.00"},
        {"{:.0f}", 2.5, "2"},      {"{:+.2f}", 1.5, "+1.50"},         {"{:+.2f}", -0.001, "+0.00"},
        {"{:+.0f}", -0.4, "+0"},   {"{:+.0f}", -0.0, "+0"},           {"{:+.0f}", -0.6, "-1"},
        {"{:+.0f}", 3, "+3"},      {"{:.3f}", 1e9, "1000000000.000"}, {"x{:.1f}y", 1, "x1.0y"},
    };
    // An exact tie rounds to the even digit, 2.5 giving 2. A result that rounds to zero loses its
    // minus sign, also under a forced plus, so -0.4 reads +0 while -0.6 reads -1.
    for (const Case& c : cases) EXPECT_EQ(ValueFormat(c.fmt)(c.v), c.text) << c.fmt << " " << c.v;
    // A template needs a fixed-point field with a digit count; a bad one throws in the
    // constructor, before any value is formatted.
    for (const char* bad : {"{:.1e}", "{}", "plain", "{:.f}", "{:.1f"})
        EXPECT_THROW((void)ValueFormat{bad}, std::invalid_argument) << bad;
}

// Builds the German locale into a private folder, since the machine may have none installed.
bool make_german_locale(const std::filesystem::path& dir) {
    const std::string target = (dir / "de_DE.UTF-8").string();
    const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number directly instead of setting errno, so anything but 0
    // means there is no child to wait for.
    if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // localedef can return a non-zero status for mere warnings although the locale was written, so
    // the outcome is judged by the folder. The wait before it makes sure the tool has finished.
    return std::filesystem::exists(target);
}

TEST_F(MeterTest, TextsDoNotFollowTheNumericLocale) {
    const auto dir = std::filesystem::path(std::getenv("HOME")) / "locales";
    std::filesystem::create_directories(dir);
    if (!make_german_locale(dir)) GTEST_SKIP() << "localedef is not available";
    // glibc looks for locales in LOCPATH, so it must be set before setlocale asks for the German
    // one.
    setenv("LOCPATH", dir.c_str(), 1);
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    Meter m("Level", "dBm", -100, 0);
    m.set_value(-42.25);
    const QString text = m.text();
    const QString label = scale_label(2.5);
    // The locale belongs to the whole process. It is put back before the first check, since a
    // failing ASSERT leaves the function at once and later tests would run with decimal commas.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    ASSERT_TRUE(german);
    ASSERT_STREQ(probe, "1,5");  // the locale really was active
    EXPECT_EQ(text, "-42.2 dBm");
    EXPECT_EQ(label, "2.5");
}

TEST_F(MeterTest, NewMeterShowsTheDashAndItsUnit) {
    Meter m("Level", "dBm", -100, 0);
    EXPECT_EQ(m.text(), QString::fromUtf8("\u2014 dBm"));
    EXPECT_FALSE(m.hold());
    Meter no_unit("Count", "", 0, 10);
    EXPECT_EQ(no_unit.text(), QString::fromUtf8("\u2014 "));
    // -42.25 is an exact tie and rounds to the even -42.2 in the text, while the hold keeps the
    // full value. Building the meter requests no repaint; the first value requests one.
    m.set_value(-42.25, "RTL");
    EXPECT_EQ(m.text(), "-42.2 dBm  RTL");
    EXPECT_EQ(m.hold(), -42.25);
    EXPECT_EQ(m.repaint_requests(), 1);
}

// A value at an end of what the measurement resolves, or beyond it, reads as a bound.
TEST_F(MeterTest, ValuesAtTheResolvedEndsReadAsBounds) {
    Meter cnr("CNR", "dB", 0, 40, {.resolved = {.ceiling = 60.0}});
    Meter ber("BER", "dB", -60, 0, {.resolved = {.floor = -60.0}});
    struct Case {
        Meter* meter;
        double v;
        const char* text;
    };
    // The comparison uses the value, not its rounded text: 59.96 prints as 60.0 dB but is below
    // the ceiling, whereas 60.0 itself already reads as a bound. The ceiling does not depend on
    // the scale, which ends at 40.
    for (const Case& c :
         {Case{&cnr, 59.96, "60.0 dB"}, Case{&cnr, 60.0, "> 60 dB"}, Case{&cnr, 300.0, "> 60 dB"},
          Case{&ber, -59.96, "-60.0 dB"}, Case{&ber, -60.0, "< -60 dB"}}) {
        c.meter->set_value(c.v, "FIC");
        EXPECT_EQ(c.meter->text(), QString(c.text) + "  FIC") << c.v;
    }
}

// A meter moved to another unit shows nothing of the old scale: no value, no peak, a new background.
TEST_F(MeterTest, ANewScaleForgetsTheOldValueAndPeak) {
    Meter m("RF level", "dBm", -100, -20, {.zones = {{-1e9, -90, QColor(Qt::red)}}, .ticks = {-100, -20}});
    m.set_value(-61.0);
    const int before = m.repaint_requests();
    m.set_scale("dBµV", 7, 87, {.zones = {{-1e9, 17, QColor(Qt::red)}}, .ticks = {7, 87}});
    EXPECT_EQ(m.unit(), "dBµV");
    EXPECT_FALSE(m.value());
    EXPECT_FALSE(m.hold());
    EXPECT_FALSE(m.has_background());
    EXPECT_EQ(m.repaint_requests(), before + 1);
    m.set_value(46.0);
    EXPECT_EQ(m.text(), "46.0 dBµV");
    // 10 lies in the new zone below 17 but outside the old one, which ended at -90, so red shows
    // that the zones were replaced.
    EXPECT_EQ(m.color_for_test(10.0), QColor(Qt::red));
    EXPECT_EQ(m.title(), "RF level");
}

TEST_F(MeterTest, ZoneColours) {
    const QColor amber("#f0b429");
    Meter m("Level", "dBm", -100, 0, {.zones = {{-1e9, -90, RED}, {-90, -80, amber}}});
    // A zone includes its low end and excludes its high end, so -90 is amber and -80 is in no
    // zone. Values in no zone are green, and -1e9 is an ordinary bound: -1e12 lies below it.
    EXPECT_EQ(m.color_for_test(-90), amber);
    EXPECT_EQ(m.color_for_test(-90.01), RED);
    EXPECT_EQ(m.color_for_test(-80), GREEN);
    EXPECT_EQ(m.color_for_test(-1e12), GREEN);
}

TEST_F(MeterTest, LimitZones) {
    const QColor amber("#f0b429");
    struct Case {
        const char* name;
        double vmin, vmax;
        MeterOptions opt;
        std::vector<std::pair<double, double>> expected;
    } cases[] = {
        {"one-sided with marker", -50, 0, {.zones = {{-1e9, -40, amber}}, .marker = -23}, {{-23, 0}}},
        {"two-sided amber ends",
         -3000,
         3000,
         {.zones = {{-1e9, -50, amber}, {50, 1e9, amber}}, .origin = 0},
         {{-3000, -50}, {50, 3000}}},
        {"two-sided green ends",
         -3000,
         3000,
         {.zones = {{-1e9, -50, "#3ec46d"}, {50, 1e9, GREEN}}, .origin = 0},
         {}},
        {"one-sided low warning is no limit", -100, 0, {.zones = {{-1e9, -80, amber}}}, {}},
        {"one-sided high zone", 0, 100, {.zones = {{0, 80, GREEN}, {80, 1e9, RED}}}, {{80, 100}}},
        {"marker on a two-sided meter uses the zones",
         -10,
         10,
         {.zones = {{5, 1e9, RED}}, .marker = 3, .origin = 0},
         {{5, 10}}},
    };
    // A meter with an origin is two-sided: its limits are the zones that are not green, cut to the
    // scale, so -1e9 to -50 becomes -3000 to -50, and a marker is ignored. A one-sided meter uses
    // the stretch from its marker to the upper end or, without a marker, the non-green zone at the
    // high end; a low warning gives nothing.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Meter m("M", "", c.vmin, c.vmax, c.opt);
        std::vector<std::pair<double, double>> got;
        for (const Range& r : m.limit_zones_for_test()) got.emplace_back(r.lo, r.hi);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(MeterTest, PeakHoldAndRepaintRule) {
    // 0..1 on a 288 px bar with whole-number text: values can move the bar without changing the text.
    Meter m("M", "u", 0, 1, {.fmt = "{:.0f}", .hold_s = 2.0});
    // A 300 px widget has the 288 px bar: 0.40 and 0.401 fall at 115.2 and 115.49 px, the same
    // whole pixel, while 0.45 is at 129.6.
    m.resize(300, 46);
    struct Step {
        double t;
        std::optional<double> v;
        const char* extra;
        std::optional<double> hold;
        bool repaint;
    } steps[] = {
        {0.0, 0.40, "", 0.40, true},     // first value
        {0.1, 0.40, "", 0.40, false},    // nothing visible changed
        {0.2, 0.401, "", 0.401, false},  // a higher value in the same pixel: hold moves, no repaint
        {0.3, 0.45, "", 0.45, true},     // the bar moves by pixels
        {0.4, 0.45, "e", 0.45, true},    // extra text alone
        {0.5, 0.30, "e", 0.45, true},    // lower value within the hold time keeps the hold
        {0.6, std::nullopt, "e", 0.45, true},
        {9.0, std::nullopt, "e", 0.45, false},  // no value: the hold neither clears nor expires
        {9.1, 0.20, "e", 0.20, true},           // first value after the hold time replaces it
        {9.2, NaN, "e", 0.20, true},            // NaN is no value
        {9.3, Inf, "e", 0.20, false},
        {9.4, -Inf, "e", 0.20, false},
        {9.5, 0.20, "e", 0.20, true},  // equal value restarts the hold time
        {11.4, 0.10, "e", 0.20, true},
        {11.6, 0.10, "e", 0.10, true},  // expired: the lower value takes over and the mark moves
        {11.7, 0.10, "e", 0.10, false},
    };
    int before = m.repaint_requests();
    // The hold time counts from the last value that set or equalled the hold: 0.20 arrives again
    // at 9.5, so at 11.4 it still stands after 1.9 s, although 9.1 is 2.3 s back; at 11.6 it is
    // 2.1 s and 0.10 takes over. A missing value repaints once, when the shown one disappears: NaN
    // follows a number and does so, Inf follows NaN and does not.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.t);
        // Set before set_value, which reads the clock to judge the age of the hold.
        fake_now = s.t;
        m.set_value(s.v, s.extra);
        EXPECT_EQ(m.hold(), s.hold);
        EXPECT_EQ(m.repaint_requests() - before, s.repaint ? 1 : 0);
        before = m.repaint_requests();
    }
    EXPECT_EQ(m.value(), 0.10);
    EXPECT_EQ(m.text(), "0 u  e");
}

TEST_F(MeterTest, ClassWideHoldTime) {
    Meter holds("A", "", 0, 10, {.hold_s = 2.0});
    Meter follows("B", "", 0, 10, {.hold_s = 0.0});
    // The class-wide time replaces the meter's own 2 s, so 8 still stands after 4 s, but it gives
    // no hold to a meter built with hold_s 0, which goes straight to 3.
    Meter::configure({.peak_time = 5.0});
    ASSERT_EQ(Meter::peak_time(), 5.0);
    holds.set_value(8);
    follows.set_value(8);
    fake_now = 4.0;
    holds.set_value(3);
    follows.set_value(3);
    EXPECT_EQ(holds.hold(), 8);
    EXPECT_EQ(follows.hold(), 3);
    fake_now = 5.5;
    holds.set_value(2);
    EXPECT_EQ(holds.hold(), 2);
    Meter::configure({.peak_time = 0.0});
    EXPECT_FALSE(Meter::peak_time());
}

TEST_F(MeterTest, ConfigureRefreshesEveryMeterAndRelaysGridsOnlyOnAnOrientationChange) {
    Meter a("A", "", 0, 10);
    auto* b = new Meter("B", "", 0, 10);  // the grid's holder owns it
    a.resize(300, 46);
    MeterGrid grid({b}, 2);
    a.set_value(5);
    a.render_background_for_test();
    ASSERT_TRUE(a.has_background());
    const int a0 = a.repaint_requests(), b0 = b->repaint_requests(), g0 = grid.relayouts();

    // A call without settings still refreshes the meters, but moves no grid, as the orientation is
    // unchanged.
    Meter::configure();
    EXPECT_FALSE(a.has_background());
    EXPECT_EQ(a.repaint_requests(), a0 + 1);
    EXPECT_EQ(b->repaint_requests(), b0 + 1);
    EXPECT_EQ(grid.relayouts(), g0);
    a.set_value(5);  // the shown state was dropped, so even the same value repaints
    EXPECT_EQ(a.repaint_requests(), a0 + 2);
    EXPECT_EQ(Meter::style(), "broadcast");

    Meter::configure({.orient = "horizontal"});
    EXPECT_EQ(grid.relayouts(), g0);
    EXPECT_EQ(a.minimumSize(), QSize(0, 46));

    // Orientation also swaps the size rules: lying, the meter is fixed in height, at least 46 px,
    // with no minimum width; standing, it needs 70 by 160 and expands in height.
    Meter::configure({.style = "led", .seg_size = "fine", .peak = false, .orient = "vertical"});
    EXPECT_TRUE(Meter::vertical());
    EXPECT_EQ(Meter::style(), "led");
    EXPECT_EQ(Meter::seg_size(), "fine");
    EXPECT_FALSE(Meter::peak());
    EXPECT_EQ(grid.relayouts(), g0 + 1);
    EXPECT_EQ(a.minimumSize(), QSize(70, 160));
    EXPECT_EQ(a.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(a.sizeHint(), QSize(100, 220));

    Meter::configure({.orient = "sideways"});  // anything but "vertical" lies down
    EXPECT_FALSE(Meter::vertical());
    EXPECT_EQ(grid.relayouts(), g0 + 2);
    EXPECT_EQ(a.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
}

TEST_F(MeterTest, RegistryFollowsTheLifeOfEachMeter) {
    const auto before = Meter::instances().size();
    {
        Meter m("A", "", 0, 1);
        EXPECT_EQ(Meter::instances().size(), before + 1);
        EXPECT_TRUE(Meter::instances().contains(&m));
    }
    EXPECT_EQ(Meter::instances().size(), before);
    Meter::configure({.orient = "vertical"});  // walks only live meters
}

TEST_F(MeterTest, TitleAndSizes) {
    Meter m("Level", "dBm", -100, 0, {.big = true});
    m.resize(300, 88);
    m.show();  // resize events reach shown widgets only
    m.render_background_for_test();
    // Setting the same title again keeps the rendered background. A new one drops it but requests
    // no repaint by itself.
    m.set_title("Level");
    EXPECT_TRUE(m.has_background());
    const int repaints = m.repaint_requests();
    m.set_title("Input level");
    EXPECT_FALSE(m.has_background());
    EXPECT_EQ(m.repaint_requests(), repaints);
    EXPECT_EQ(m.title(), "Input level");
    EXPECT_EQ(m.minimumSize(), QSize(0, 88));
    m.set_min_height(120);
    EXPECT_EQ(m.minimumHeight(), 120);
    // Rendered again, since the title change has dropped the background and the resize needs one
    // to discard.
    m.render_background_for_test();
    m.resize(320, 120);
    EXPECT_FALSE(m.has_background());
}

// The lying big meters of a laptop-sized overview page are about 270 px wide: the scale keeps its
// ends and origin and drops the labels that would print over them, and a long title wraps in its
// half of the head row instead of losing its end.
TEST_F(MeterTest, LyingMeterAtLaptopWidthKeepsItsTitleAndSeparateScaleLabels) {
    Meter offset("Frequency offset (vs. receiver, after PPM)", "Hz", -3000, 3000,
                 {.ticks = {-3000, -1000, -50, 0, 50, 1000, 3000}, .big = true, .origin = 0});
    Meter ber("BER (before Viterbi)", "dB", -60, 0,
              {.ticks = {-60, -50, -40, -30, -20, -13, 0}, .big = true});
    Meter level("RF level", "dBm", -100, -20, {.big = true});
    for (const int width : {270, 320}) {
        for (Meter* m : {&offset, &ber, &level}) {
            m->resize(width, 120);
            const auto labels = m->scale_labels_for_test();
            // Every pair is compared, not just neighbours in the list, because labels are accepted
            // in an order other than left to right.
            for (std::size_t i = 0; i < labels.size(); ++i)
                for (std::size_t j = i + 1; j < labels.size(); ++j)
                    EXPECT_FALSE(labels[i].second.intersects(labels[j].second))
                        << width << ": " << labels[i].first.toStdString() << " over "
                        << labels[j].first.toStdString();
            const Meter::TitleShown title = m->title_for_test();
            EXPECT_EQ(title.text, m->title()) << width << " " << m->title().toStdString();
            EXPECT_LE(title.rect.right(), width * 0.5) << width << " " << m->title().toStdString();
            // 38 is the top of a big lying bar, as in the rectangle table above, so even a wrapped
            // title must end before it.
            EXPECT_LE(title.rect.bottom(), 38.0)
                << width << " " << m->title().toStdString();  // above the bar
            EXPECT_GE(title.point_size, 7.5) << width;
        }
        QStringList scale;
        for (const auto& [text, rect] : offset.scale_labels_for_test()) scale << text;
        for (const char* end : {"-3000", "0", "3000"})
            EXPECT_TRUE(scale.contains(end)) << width << " " << end;
        EXPECT_EQ(level.title_for_test().point_size, 11.0) << width;  // a short title keeps its size
    }
    // Where two lines cannot hold it even small, the title is cut at the end.
    offset.resize(120, 120);
    EXPECT_TRUE(offset.title_for_test().text.endsWith("…"));
}

}  // namespace
}  // namespace hx::widgets
