// The SFN page: transmitter labels and markers over the impulse response, the peak and TII tables,
// the timing note and the transmitter-list line.
#include "ombrix/ui/pages/sfn_page.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>

#include "hxcommon/qt/theme.h"
#include "ombrix/ui/pages/plot_items.h"
#include "support/qt_app.h"
#include "ui/recording_host.h"
#include "ui/snapshot_builder.h"

namespace ombrix::ui {
namespace {

dsp::TiiEntry tx(int no, std::optional<double> delay, std::optional<double> peak_delay = std::nullopt,
                 std::optional<double> peak_level = std::nullopt) {
    dsp::TiiEntry t;
    t.no = no;
    t.main = 12;
    t.sub = no;
    t.delay_us = delay;
    t.peak_delay_us = peak_delay;
    t.peak_level_db = peak_level;
    t.level_db = no == 1 ? 0.0 : -1.5 * (no - 1);
    return t;
}

dsp::CirPeak peak(double delay, double level) {
    dsp::CirPeak p;
    p.delay_us = delay;
    p.level_db = level;
    p.km = delay * dsp::C_KM_PER_US;
    return p;
}

// Two matched transmitters with their peaks: the near one (main id `main_a`) at 0 µs, the far one
// (69/23) at -38.5 µs, as the layout tests show them.
dsp::Snapshot named_pair(const std::string& name_a, int main_a, const std::string& name_b) {
    dsp::Snapshot s;
    s.peaks = {peak(0.0, 0.0), peak(-38.5, -27.25)};
    auto a = tx(1, 0.0, 0.0, 0.0);
    a.main = main_a;
    a.name = name_a;
    a.dist_km = 12.3;
    a.expected_us = 0.0;
    a.timing_err_us = 0.0;
    auto b = tx(2, -38.5, -38.5, -27.25);
    b.main = 69;
    b.sub = 23;
    b.name = name_b;
    b.level_db = -27.5;
    b.dist_km = 1234.5;
    b.expected_us = -4076.34;
    b.timing_err_us = -4114.84;
    s.tii = {a, b};
    return s;
}

// A straight impulse response from (-100 µs, -40 dB) to (300 µs, 0 dB).
dsp::CirCurve ramp() {
    return {test::shared(std::vector<float>{-100, 300}), test::shared(std::vector<float>{-40, 0})};
}

class SfnPageTest : public ::testing::Test {
protected:
    QString cell(int r, int c) const { return tab.t_tii->item(r, c)->text(); }
    QColor colour(const QTableWidget* t, int r, int c) const { return t->item(r, c)->foreground().color(); }
    std::size_t visible_labels() const {
        return static_cast<std::size_t>(
            std::count_if(tab.labels.begin(), tab.labels.end(), [](auto* l) { return l->visible(); }));
    }
    QApplication& app = test::qt_app();
    test::RecordingHost host;
    SfnPage tab{host};
};

TEST_F(SfnPageTest, TimingColourBoundaries) {
    const std::pair<double, const char*> cases[] = {
        {0.0, palette::OK},   {-0.6, palette::OK},   {0.999, palette::OK},
        {1.0, palette::WARN}, {-1.0, palette::WARN}, {4.99, palette::WARN},
        {5.0, palette::BAD},  {-5.0, palette::BAD},  {120.0, palette::BAD}};
    for (const auto& [err, colour] : cases) EXPECT_STREQ(timing_color(err), colour) << err;
}

TEST_F(SfnPageTest, EscapesMarkupInNames) {
    EXPECT_EQ(escape_html("<b>&x \"q\" 'a'"), "&lt;b&gt;&amp;x &quot;q&quot; &#x27;a&#x27;");
    EXPECT_EQ(escape_html("Sender Süd"), "Sender Süd");
}

TEST_F(SfnPageTest, LabelTextsForReferenceTimedAndUnnamedTransmitters) {
    dsp::Snapshot s;
    s.cir = ramp();
    auto t1 = tx(1, 0.0, 0.0, -0.5);
    t1.name = "<b>&x";
    t1.dist_km = 10.0;
    t1.timing_err_us = 0.0;
    auto t2 = tx(2, 40.0, 40.2, -8.0);
    t2.timing_err_us = -1.25;
    auto t3 = tx(3, 60.0, 60.0, -9.0);  // no timing: no extra line
    t3.name = "Mast";
    s.tii = {t1, t2, t3};
    tab.show_snapshot(s);
    ASSERT_EQ(visible_labels(), 3u);
    EXPECT_EQ(
        tab.labels[0]->html(),
        "<div style='text-align:center; color:#3ee06d; font-weight:bold; font-size:11pt'>1<br><span "
        "style='font-size:8pt; font-weight:normal'>&lt;b&gt;&amp;x</span><br><span style='font-size:8pt; "
        "font-weight:normal'>reference</span></div>");
    EXPECT_EQ(tab.labels[1]->html(),
              "<div style='text-align:center; color:#4ea3ff; font-weight:bold; font-size:11pt'>2<br><span "
              "style='font-size:8pt; font-weight:normal'>12/2</span><br><span style='font-size:9pt; "
              "color:#f0b429'>Δt -1.2 µs</span></div>");
    EXPECT_EQ(tab.labels[2]->html(),
              "<div style='text-align:center; color:#f0b429; font-weight:bold; font-size:11pt'>3<br><span "
              "style='font-size:8pt; font-weight:normal'>Mast</span></div>");
    // Bottom edge 1 dB above the matched peak.
    EXPECT_DOUBLE_EQ(tab.labels[1]->position->coords().x(), 40.2);
    EXPECT_DOUBLE_EQ(tab.labels[1]->position->coords().y(), -7.0);
}

TEST_F(SfnPageTest, MarkersGoToTheGraphOfTheirColour) {
    dsp::Snapshot s;
    s.cir = ramp();
    s.tii = {tx(1, 0.0, 0.0, 0.0), tx(2, 20.0, std::nullopt, -3.0), tx(11, 100.0)};
    tab.show_snapshot(s);
    // Transmitter 11 shares the first colour; without a matched peak it sits on the curve.
    ASSERT_EQ(tab.tx_marks[0]->data()->size(), 2);
    EXPECT_DOUBLE_EQ(tab.tx_marks[0]->data()->at(0)->key, 0.0);
    EXPECT_DOUBLE_EQ(tab.tx_marks[0]->data()->at(0)->value, 0.6);
    EXPECT_DOUBLE_EQ(tab.tx_marks[0]->data()->at(1)->key, 100.0);
    EXPECT_DOUBLE_EQ(tab.tx_marks[0]->data()->at(1)->value, -40.0 + 40.0 * 200 / 400 + 0.6);
    ASSERT_EQ(tab.tx_marks[1]->data()->size(), 1);
    EXPECT_DOUBLE_EQ(tab.tx_marks[1]->data()->at(0)->value, -2.4);
    for (std::size_t i = 2; i < tab.tx_marks.size(); ++i) EXPECT_EQ(tab.tx_marks[i]->data()->size(), 0);
}

TEST_F(SfnPageTest, CurveBeyondItsEndsHoldsTheEndLevels) {
    dsp::Snapshot s;
    s.cir = ramp();
    s.tii = {tx(1, -300.0), tx(2, 900.0)};
    tab.show_snapshot(s);
    EXPECT_DOUBLE_EQ(tab.labels[0]->position->coords().y(), -39.0);
    EXPECT_DOUBLE_EQ(tab.labels[1]->position->coords().y(), 1.0);
}

TEST_F(SfnPageTest, LabelPoolGrowsOnlyAndHidesSpareSlots) {
    const auto with = [](int n) {
        dsp::Snapshot s;
        for (int i = 1; i <= n; ++i) s.tii.push_back(tx(i, i * 10.0, i * 10.0, -i));
        return s;
    };
    tab.show_snapshot(with(7));
    ASSERT_EQ(tab.labels.size(), 7u);
    const auto first = tab.labels;
    tab.show_snapshot(with(3));
    EXPECT_EQ(tab.labels.size(), 7u);
    EXPECT_EQ(visible_labels(), 3u);
    for (std::size_t i = 3; i < 7; ++i) EXPECT_FALSE(tab.labels[i]->visible());
    tab.show_snapshot(with(7));
    EXPECT_EQ(tab.labels, first);
    EXPECT_EQ(visible_labels(), 7u);
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(visible_labels(), 0u);
    EXPECT_EQ(tab.tx_marks[0]->data()->size(), 0);
}

TEST_F(SfnPageTest, EntriesWithoutDelayOrLevelTakeNoSlot) {
    dsp::Snapshot s;  // no impulse response in this snapshot
    s.tii = {tx(1, std::nullopt), tx(2, 5.0), tx(3, 7.0, 7.0, -6.0)};
    tab.show_snapshot(s);
    EXPECT_EQ(visible_labels(), 1u);
    EXPECT_TRUE(tab.labels[0]->html().contains(">3<br>"));
    EXPECT_EQ(tab.t_tii->rowCount(), 3);
    EXPECT_EQ(cell(0, 4), "—");
}

// The plot is drawn again only when what it shows changed: a snapshot like the last one, with or
// without a curve, costs no replot.
TEST_F(SfnPageTest, ReplotsOnlyWhenWhatItShowsChanged) {
    const auto curve = [](float end_db) {
        dsp::Snapshot s;
        s.cir = {test::shared(std::vector<float>{-100, 300}), test::shared(std::vector<float>{-40, end_db})};
        return s;
    };
    dsp::Snapshot labelled = curve(-1);
    labelled.tii = {tx(1, 0.0, 0.0, 0.0)};
    dsp::Snapshot renamed = labelled;
    renamed.tii[0].name = "Lopik";
    dsp::Snapshot with_peak = renamed;
    with_peak.peaks = {peak(0.0, 0.0)};
    const struct {
        const char* what;
        dsp::Snapshot s;
        bool replots;
    } steps[] = {
        {"a first curve", curve(0), true},
        {"the same curve", curve(0), false},
        {"its end moved", curve(-1), true},
        {"a transmitter's label", labelled, true},
        {"the same label", labelled, false},
        {"the transmitter's name", renamed, true},
        {"a peak", with_peak, true},
        {"the same peak", with_peak, false},
        {"nothing received", dsp::Snapshot{}, true},
        {"still nothing", dsp::Snapshot{}, false},
    };
    tab.resize(900, 600);
    QCoreApplication::processEvents();  // the plot's own first replot
    QSignalSpy replots(tab.p, &QCustomPlot::afterReplot);
    for (const auto& step : steps) {
        replots.clear();
        tab.show_snapshot(step.s);
        QCoreApplication::processEvents();  // the replot is queued
        EXPECT_EQ(replots.count(), step.replots ? 1 : 0) << step.what;
    }
}

// A snapshot without an impulse response (searching) shows none, not the last one before the loss.
TEST_F(SfnPageTest, CurveClearedWithoutImpulseResponse) {
    dsp::Snapshot s;
    s.cir = ramp();
    tab.show_snapshot(s);
    EXPECT_EQ(tab.curve->data()->size(), 2);
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(tab.curve->data()->size(), 0);
}

TEST_F(SfnPageTest, PeakTableNamesTheFirstMatchingTransmitter) {
    dsp::Snapshot s;
    s.peaks = {peak(0.0, 0.0), peak(38.5, -7.25), peak(120.0, -20.0)};
    auto a = tx(1, 0.0, 0.004, 0.0);
    a.name = "Alpha ";
    auto b = tx(2, 38.4, 38.5, -7.0);
    auto c = tx(3, 38.6, 38.5, -8.0);
    c.name = "Gamma";
    auto d = tx(4, 120.0, 120.01, -20.0);  // 0.01 µs away: not the same peak
    s.tii = {a, b, c, d};
    tab.show_snapshot(s);
    ASSERT_EQ(tab.t_peaks->rowCount(), 3);
    const auto row = [&](int r) {
        QStringList out;
        for (int c = 0; c < 5; ++c) out << tab.t_peaks->item(r, c)->text();
        return out;
    };
    EXPECT_EQ(row(0), QStringList({"1", "+0.00", "+0.00", "0.0", "Tx 1: 12/1 Alpha"}));
    EXPECT_EQ(row(1), QStringList({"2", "+38.50", "+11.54", "-7.2", "Tx 2: 12/2"}));
    EXPECT_EQ(row(2)[4], "");
    EXPECT_EQ(colour(tab.t_peaks, 0, 4), QColor("#3ee06d"));
    EXPECT_EQ(colour(tab.t_peaks, 1, 4), QColor("#4ea3ff"));
    EXPECT_EQ(colour(tab.t_peaks, 2, 4), QColor(palette::MUTED));
}

// On the page of a 1500 x 920 window (about 1290 x 740) and on that of the window a 1366 x 768
// laptop opens (about 1146 x 596) every header (on at most two lines) and a 20-character
// transmitter name are whole in both tables without scrolling; on a narrower page the TII table
// scrolls sideways rather than cut a name.
TEST_F(SfnPageTest, TwentyCharacterNamesReadableOnFullAndLaptopWindows) {
    tab.setStyleSheet(hx::theme::style_sheet());
    const dsp::Snapshot s = named_pair("Lopik Zendmast Noord", 12, "Smilde Zendmast West");
    const auto cut_cells = [](const QTableWidget* t) {
        QStringList cut;
        const QFontMetrics header = t->horizontalHeader()->fontMetrics();
        if (t->horizontalHeader()->height() < 2 * header.lineSpacing() + 8) cut << "header height";
        for (int c = 0; c < t->columnCount(); ++c) {
            const QString text = t->horizontalHeaderItem(c)->text();
            const QRect wrapped =
                header.boundingRect(QRect(0, 0, t->columnWidth(c) - 12, 1000), Qt::TextWordWrap, text);
            if (wrapped.width() > t->columnWidth(c) - 12 || wrapped.height() > 2 * header.lineSpacing())
                cut << "header " + text;
            for (int r = 0; r < t->rowCount(); ++r)
                if (t->fontMetrics().horizontalAdvance(t->item(r, c)->text()) + 6 > t->columnWidth(c))
                    cut << t->item(r, c)->text();
        }
        return cut;
    };
    tab.show();
    tab.show_snapshot(s);
    for (const QSize page : {QSize(1290, 740), QSize(1146, 596)}) {
        tab.resize(page);
        // The fitted widths reach the page's layout over a few event rounds.
        for (int round = 0; round < 3; ++round) QApplication::processEvents();
        for (const QTableWidget* t : {tab.t_peaks, tab.t_tii}) {
            EXPECT_EQ(cut_cells(t), QStringList()) << page.width();
            EXPECT_EQ(t->horizontalScrollBar()->maximum(), 0) << page.width();
            int columns = 0;
            for (int c = 0; c < t->columnCount(); ++c) columns += t->columnWidth(c);
            EXPECT_LE(columns, t->viewport()->width()) << page.width();
        }
    }
    tab.resize(900, 740);  // the peak table keeps its width, the TII table scrolls
    QApplication::processEvents();
    for (const QTableWidget* t : {tab.t_peaks, tab.t_tii}) EXPECT_EQ(cut_cells(t), QStringList());
    EXPECT_GT(tab.t_tii->horizontalScrollBar()->maximum(), 0);
}

// Real transmitter lists have names of 30 characters. On the page of the window a 1366 x 768
// laptop opens, the TII table shows them whole without scrolling sideways; the peak table gives
// way, its longer texts ending in "…" with the whole text in the tooltip. On a full window both
// show them whole.
TEST_F(SfnPageTest, ThirtyCharacterNamesWholeInTheTiiTableOnALaptop) {
    tab.setStyleSheet(hx::theme::style_sheet());
    const dsp::Snapshot s =
        named_pair("Hilltop Main Tower Transmitter", 11, "Riverside Relay Northern Ridge");
    const auto whole = [](const QTableWidget* t, int r, int c) {
        return t->fontMetrics().horizontalAdvance(t->item(r, c)->text()) + 6 <= t->columnWidth(c);
    };
    tab.show();
    tab.show_snapshot(s);
    const struct {
        QSize page;
        bool peaks_whole;
    } cases[] = {{QSize(1146, 596), false}, {QSize(1700, 900), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page.width());
        tab.resize(c.page);
        for (int round = 0; round < 4; ++round) QApplication::processEvents();
        for (int r = 0; r < 2; ++r) {
            EXPECT_TRUE(whole(tab.t_tii, r, 9)) << r;
            for (int col = 0; col < tab.t_tii->columnCount(); ++col)
                EXPECT_TRUE(whole(tab.t_tii, r, col)) << col;
            EXPECT_EQ(whole(tab.t_peaks, r, 4), c.peaks_whole) << r;
            EXPECT_EQ(tab.t_peaks->item(r, 4)->toolTip(), tab.t_peaks->item(r, 4)->text());
        }
        EXPECT_EQ(tab.t_tii->horizontalScrollBar()->maximum(), 0);
        EXPECT_EQ(tab.t_peaks->horizontalScrollBar()->maximum(), 0);
        // The peak table keeps the transmitter's number and code and the first word of its name.
        EXPECT_GE(tab.t_peaks->columnWidth(4),
                  tab.t_peaks->fontMetrics().horizontalAdvance("Tx 2: 69/23 Riverside…"));
    }
    EXPECT_EQ(tab.t_peaks->item(0, 4)->toolTip(), "Tx 1: 11/1 Hilltop Main Tower Transmitter");
}

// A transmitter list of very long names on the page of the window a 1366 x 768 laptop opens: the
// names end in "…" (whole in their tooltips), every other TII column shows whole without a sideways
// scroll bar, and the page asks for no more width than the window has, also after a list of short
// names follows one of long names.
TEST_F(SfnPageTest, LongNamesAreCutAndTheTimingErrorStillShows) {
    tab.setStyleSheet(hx::theme::style_sheet());
    const QSize laptop(1146, 596);
    const auto settle = [] {
        for (int round = 0; round < 4; ++round) QApplication::processEvents();
    };
    const auto whole = [](const QTableWidget* t, int r, int c) {
        return t->fontMetrics().horizontalAdvance(t->item(r, c)->text()) + 6 <= t->columnWidth(c);
    };
    tab.show();
    tab.resize(laptop);
    tab.show_snapshot(named_pair("Lopik", 12, "Smilde"));
    settle();
    const int short_least = tab.minimumSizeHint().width();
    const std::string long_a(74, 'W'), long_b = "Riverside Relay Northern Ridge Hill 39";
    for (const auto& [a, b] : {std::pair{long_a, long_b}, std::pair{long_b, long_a}}) {
        SCOPED_TRACE(a.size());
        tab.show_snapshot(named_pair(a, 11, b));
        settle();
        EXPECT_LE(tab.minimumSizeHint().width(), laptop.width());
        EXPECT_EQ(tab.t_tii->horizontalScrollBar()->maximum(), 0);
        for (int r = 0; r < 2; ++r) {
            for (int col = 0; col < 9; ++col) EXPECT_TRUE(whole(tab.t_tii, r, col)) << r << " " << col;
            EXPECT_EQ(tab.t_tii->item(r, 9)->toolTip(), tab.t_tii->item(r, 9)->text());
        }
        const int long_row = a.size() == 74 ? 0 : 1;
        EXPECT_FALSE(whole(tab.t_tii, long_row, 9));
        EXPECT_GE(tab.t_tii->columnWidth(9), tab.t_tii->fontMetrics().averageCharWidth() * 20);
    }
    tab.show_snapshot(named_pair("Lopik", 12, "Smilde"));
    settle();
    EXPECT_EQ(tab.minimumSizeHint().width(), short_least);
}

// Labels of transmitters that arrive close together stand one above the other, the weaker one on
// top, and a long name in them ends in "…".
TEST_F(SfnPageTest, LabelsOfNearTransmittersDoNotCoverEachOther) {
    tab.setStyleSheet(hx::theme::style_sheet());
    tab.show();
    tab.resize(1146, 596);
    QApplication::processEvents();
    dsp::Snapshot s;
    s.cir = ramp();
    auto a = tx(1, 0.0, 0.0, -0.5);
    a.name = "Hilltop Main Tower Transmitter";
    auto b = tx(2, 1.5, 1.5, -1.0);
    b.name = "Riverside Relay";
    auto c = tx(3, 3.0, 3.0, -0.8);
    s.tii = {a, b, c};
    tab.show_snapshot(s);
    ASSERT_EQ(visible_labels(), 3u);
    std::vector<QRectF> boxes;
    for (std::size_t i = 0; i < 3; ++i) {
        const QPointF at = tab.labels[i]->position->pixelPosition();
        const QSizeF size = tab.labels[i]->size();
        boxes.emplace_back(at.x() - size.width() / 2, at.y() - size.height(), size.width(), size.height());
    }
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = i + 1; j < 3; ++j) {
            EXPECT_FALSE(boxes[i].intersects(boxes[j])) << i << " " << j;
            EXPECT_LT(boxes[j].top(), boxes[i].bottom()) << "the weaker above";
        }
    EXPECT_TRUE(tab.labels[0]->html().contains("Hilltop Main To…"));
    EXPECT_TRUE(tab.labels[1]->html().contains(">Riverside Relay<"));
}

// With a position, each label has a third line (its timing error, or "reference"); over two strong
// transmitters a few microseconds apart on a laptop screen, the weaker label would stand above
// the plot, its number out of sight: it stands beside the stronger one instead, inside the plot.
TEST_F(SfnPageTest, AStackedLabelThatWouldLeaveThePlotStandsBeside) {
    tab.setStyleSheet(hx::theme::style_sheet());
    tab.show();
    tab.resize(1146, 560);
    QApplication::processEvents();
    dsp::Snapshot s = named_pair("Lopik", 12, "Smilde");
    s.cir = ramp();
    s.peaks = {peak(0.0, 0.0), peak(1.5, -0.5)};
    s.tii[1].delay_us = s.tii[1].peak_delay_us = 1.5;
    s.tii[1].peak_level_db = -0.5;
    s.tii[1].timing_err_us = 1.2;
    tab.show_snapshot(s);
    ASSERT_EQ(visible_labels(), 2u);
    std::vector<QRectF> boxes;
    for (std::size_t i = 0; i < 2; ++i) {
        const QPointF at = tab.labels[i]->position->pixelPosition();
        const QSizeF size = tab.labels[i]->size();
        boxes.emplace_back(at.x() - size.width() / 2, at.y() - size.height(), size.width(), size.height());
    }
    EXPECT_TRUE(tab.labels[1]->html().contains("Δt +1.2 µs"));
    EXPECT_FALSE(boxes[0].intersects(boxes[1]));
    // At the height of its own peak, no higher than the stronger label, inside the plot's width.
    const QRect plot = tab.p->axisRect()->rect();
    EXPECT_GE(boxes[1].top(), boxes[0].top());
    EXPECT_LE(boxes[1].right(), plot.right());
    EXPECT_GT(boxes[1].left(), boxes[0].left()) << "beside, to the right";
}

TEST_F(SfnPageTest, TiiTableCellsAndColours) {
    dsp::Snapshot s;
    auto a = tx(1, 2.0);
    a.name = "Alpha";
    a.dist_km = 12.34;
    a.expected_us = 0.0;
    a.timing_err_us = 0.0;
    auto b = tx(2, 40.0);
    b.main = 3;
    b.sub = 17;
    b.ambiguous = true;
    b.dist_km = 20.0;
    b.expected_us = 25.5;
    b.timing_err_us = 12.5;
    auto c = tx(3, std::nullopt);
    s.tii = {a, b, c};
    tab.show_snapshot(s);
    const auto row = [&](int r) {
        QStringList out;
        for (int col = 0; col < 10; ++col) out << cell(r, col);
        return out;
    };
    EXPECT_EQ(row(0),
              QStringList({"1", "12", "1", "0.0", "+2.00", "+0.00", "12.3", "+0.00", "ref.", "Alpha"}));
    EXPECT_EQ(row(1), QStringList({"2", "3", "17", "-1.5", "+40.00", "+38.00", "20.0", "+25.50", "+12.50",
                                   "  (ambiguous)"}));
    EXPECT_EQ(row(2), QStringList({"3", "12", "3", "-3.0", "—", "—", "—", "—", "—", ""}));
    EXPECT_EQ(colour(tab.t_tii, 0, 8), QColor(palette::OK));
    EXPECT_EQ(colour(tab.t_tii, 1, 8), QColor(palette::BAD));
    EXPECT_EQ(colour(tab.t_tii, 1, 0), QColor("#4ea3ff"));
    EXPECT_EQ(colour(tab.t_tii, 2, 9), QColor("#f0b429"));

    // Transmitter 1 without a delay: no reference for the whole column.
    s.tii[0].delay_us.reset();
    tab.show_snapshot(s);
    EXPECT_EQ(cell(0, 5), "—");
    EXPECT_EQ(cell(1, 5), "—");
    EXPECT_EQ(cell(0, 4), "—");
}

TEST_F(SfnPageTest, TimingNotes) {
    dsp::Snapshot s;
    tab.show_snapshot(s);
    EXPECT_EQ(tab.lb_timing->text(), "");
    EXPECT_EQ(tab.lb_timing->textFormat(), Qt::PlainText);

    auto a = tx(1, 0.0);
    a.name = "Mast <1>";
    s.tii = {a, tx(2, 5.0)};
    tab.show_snapshot(s);
    EXPECT_EQ(tab.lb_timing->text(),
              "Timing error per transmitter: needs the receiver position — connect a GPS or enter a manual "
              "position "
              "in Settings → GPS.");

    // A GPS that is connected says what it lacks: a fix, since its last one (local time).
    s.gps_silent = dsp::GpsSilence{};
    tab.show_snapshot(s);
    EXPECT_EQ(tab.lb_timing->text(),
              "Timing error per transmitter: needs the receiver position — the GPS has no fix yet.");
    const QDateTime last_fix(QDate(2026, 12, 24), QTime(17, 6, 54));
    s.gps_silent->last_fix = static_cast<double>(last_fix.toSecsSinceEpoch()) + 0.4;
    tab.show_snapshot(s);
    EXPECT_EQ(tab.lb_timing->text(),
              "Timing error per transmitter: needs the receiver position — the GPS has had no fix since "
              "17:06:54.");
    s.gps_silent.reset();

    s.gps = dsp::Position{52.090712, 5.121423};
    s.pos_src = "manual";
    tab.show_snapshot(s);
    EXPECT_EQ(tab.lb_timing->text(),
              "Timing error per transmitter: add coordinates to the transmitter list "
              "(MainId;SubId;name;channel;lat;lon).");

    s.tii[1].dist_km = 3.0;
    tab.show_snapshot(s);
    EXPECT_EQ(
        tab.lb_timing->text(),
        "Position 52.09071, 5.12142 (manual). Timing error = measured − expected arrival difference vs. Tx 1 "
        "(Mast <1>). Positive: the transmitter is late relative to Tx 1 — reduce its delay by this amount "
        "(or increase Tx 1's).");

    // A reference name too long for the note's two lines ends in "…" there.
    s.tii[0].name = std::string(100, 'M');
    tab.show_snapshot(s);
    EXPECT_TRUE(tab.lb_timing->text().contains("vs. Tx 1 (" + QString(39, 'M') + "…)"))
        << tab.lb_timing->text().toStdString();

    s.tii[0].no = 5;  // no transmitter 1 in the list
    tab.show_snapshot(s);
    EXPECT_TRUE(tab.lb_timing->text().contains("vs. Tx 1 (?)"));
}

TEST_F(SfnPageTest, TransmitterListLineFollowsTheWindowsList) {
    EXPECT_EQ(tab.lb_db->text(), "No transmitter list loaded");
    host.tx_count = 57;
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(tab.lb_db->text(), "Transmitter list: 57 entries");
    host.tx_count = 1;
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(tab.lb_db->text(), "Transmitter list: 1 entry");
    // A list without entries is no list: the old count must not stay on screen.
    host.tx_count = 0;
    tab.show_snapshot(dsp::Snapshot{});
    EXPECT_EQ(tab.lb_db->text(), "No transmitter list loaded");
}

TEST_F(SfnPageTest, LoadButtonAsksTheWindow) {
    for (auto* button : tab.findChildren<QPushButton*>())
        if (button->text() == "Load transmitter list…") button->click();
    EXPECT_EQ(host.tii_loads, 1);
}

TEST_F(SfnPageTest, FixedViewAndGuardLine) {
    EXPECT_EQ(tab.p->xAxis->range(), QCPRange(-60, 320));
    EXPECT_EQ(tab.p->yAxis->range(), QCPRange(-45, 9));
    std::vector<double> lines;
    for (int i = 0; i < tab.p->itemCount(); ++i)
        if (auto* line = qobject_cast<QCPItemStraightLine*>(tab.p->item(i)))
            lines.push_back(line->point1->coords().x());
    EXPECT_EQ(lines, std::vector<double>({0.0, 246.09375}));
    bool guard_label = false;
    for (int i = 0; i < tab.p->itemCount(); ++i)
        if (auto* text = qobject_cast<QCPItemText*>(tab.p->item(i)))
            guard_label = guard_label || text->text() == "guard interval 246 µs";
    EXPECT_TRUE(guard_label);
}

}  // namespace
}  // namespace ombrix::ui
