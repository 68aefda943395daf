// The audio page fed with hand-made audio meter records.
#include "ombrix/ui/pages/audio_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <limits>

#include "hxcommon/qt/widgets.h"
#include "support/qt_app.h"
#include "ui/recording_host.h"

namespace ombrix::ui {
namespace {

using hx::widgets::Meter;

// The id the fixture stores as the chosen service and that with_meter gives its listed row. A test
// uses another id where the metered service has to differ from the stored one.
constexpr std::uint32_t SID = 0x8F01;
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

// A baseline record that each test copies and then changes in one place. The loudness figures and
// the correlation keep their defaults, and max_tp of -120 is low enough for its card to show the
// dash, so a plain quiet() leaves all four cards without a value.
dsp::AudioMeterRecord quiet() {
    dsp::AudioMeterRecord m{};
    m.peak = {-20.0, -21.0};
    m.tp = {-19.5, -20.5};
    m.rms = {-30.0, -30.0};
    m.max_tp = -120.0;
    return m;
}

// Builds the two independent parts of a snapshot. The listed row carries SID whatever selected_sid
// says, so the list and the meter record can disagree. Without a meter, selected stays empty and
// selected_sid has no effect.
dsp::Snapshot with_meter(std::optional<dsp::AudioMeterRecord> meter, std::uint32_t selected_sid = SID,
                         bool listed = true) {
    dsp::Snapshot s;
    if (listed) {
        dsp::ServiceRow row;
        row.sid = SID;
        // The markup shows whether the label is printed literally or interpreted as rich text.
        row.label = "HX <b>Radio</b> One";
        s.services.push_back(row);
    }
    if (meter) {
        s.selected.emplace();
        s.selected->sid = selected_sid;
        s.selected->meter = *meter;
    }
    return s;
}

// The page is not made with the fixture: tab is null until build() runs, so a test can change the
// host first. The stored service and volume are set in the constructor because they must be there
// before the page is built.
class AudioTabTest : public ::testing::Test {
protected:
    AudioTabTest() {
        host.cfg["service"] = SID;
        host.cfg["volume"] = 0.5;
    }
    // The pointers belong to the current page, so call this after build() and do not keep the
    // result across a second build().
    std::vector<Meter*> meters() const {
        return {tab->m_l, tab->m_r, tab->m_tp, tab->m_m, tab->m_s, tab->m_c};
    }
    // at() throws for an unknown key, so a mistyped card name fails the test instead of comparing
    // an empty text.
    QString card(const char* key) const { return tab->cards().at(key)->text(); }
    void build() { tab = std::make_unique<AudioPage>(host); }

    // The member order matters: the application must exist before any widget, and tab comes last
    // so that the page is destroyed before the host it was built with.
    QApplication& app_ = test::qt_app();
    test::RecordingHost host;
    std::unique_ptr<AudioPage> tab;
};

// Where a meter's title wraps on a laptop page, it breaks between words and never inside its
// bracket: "(3" above "s)" once read as two values.
TEST_F(AudioTabTest, MeterTitlesNeverBreakInsideTheirBrackets) {
    build();
    for (const Meter* m : meters()) {
        const QString title = m->title();
        const qsizetype open = title.indexOf('(');
        if (open < 0) continue;
        // The part checked runs from the opening bracket up to the closing one. For "(3 s)" with
        // an ordinary space it is "(3 s" and fails, while a no-break space is a different
        // character and passes.
        EXPECT_FALSE(title.mid(open, title.indexOf(')', open) - open).contains(' ')) << title.toStdString();
    }
}

TEST_F(AudioTabTest, StartsWithoutValuesAndTheStoredVolume) {
    build();
    EXPECT_EQ(tab->volume_slider()->value(), 50);
    EXPECT_EQ(tab->play_button()->text(), "▶  Listen");
    EXPECT_TRUE(tab->play_button()->isCheckable());
    EXPECT_FALSE(tab->play_button()->isChecked());
    for (const char* key : {"lufs_i", "lra", "max_tp", "max_m"}) EXPECT_EQ(card(key), "—");
    EXPECT_DOUBLE_EQ(host.listening_state.volume(), 0.5);  // building the page changes nothing
    // 0.999 is 99.9 on the slider's scale and has to appear as 99, so the position is cut off, not
    // rounded. The rebuilt page also has to pick up the changed volume.
    host.listening_state.set_volume(0.999);
    build();
    EXPECT_EQ(tab->volume_slider()->value(), 99);
}

TEST_F(AudioTabTest, ControlsReachTheWindow) {
    build();
    // The button is checkable, so one click turns listening on. No event loop runs before the
    // checks, so each control must have reached the host by the time its call returns.
    tab->play_button()->click();
    tab->volume_slider()->setValue(30);
    tab->reset_button()->click();
    EXPECT_TRUE(host.listening_state.on());
    EXPECT_DOUBLE_EQ(host.listening_state.volume(), 0.30);
    EXPECT_EQ(host.meter_resets, 1);
}

TEST_F(AudioTabTest, NoSelectedServiceClearsTheMetersAndKeepsTheCards) {
    build();
    dsp::AudioMeterRecord m = quiet();
    m.lufs_i = -23.04;
    tab->show_snapshot(with_meter(m));
    EXPECT_EQ(card("lufs_i"), "-23.0 LUFS");
    EXPECT_EQ(tab->service_label()->text(), "HX <b>Radio</b> One");
    EXPECT_EQ(tab->service_label()->textFormat(), Qt::PlainText);

    // The service is still stored and listed, only its meter record is gone. The label therefore
    // stays, the live meters lose their values, and the cards keep the last measured figures.
    tab->show_snapshot(with_meter(std::nullopt));
    EXPECT_EQ(tab->service_label()->text(), "HX <b>Radio</b> One");
    for (Meter* meter : meters()) {
        EXPECT_FALSE(meter->value().has_value()) << meter->title().toStdString();
        EXPECT_TRUE(meter->text().startsWith("—"));
    }
    EXPECT_EQ(card("lufs_i"), "-23.0 LUFS");

    // The row is still in the snapshot's list, so the changed label must come from the stored
    // choice being null, not from a missing row.
    host.cfg["service"] = nullptr;
    tab->show_snapshot(with_meter(std::nullopt));
    EXPECT_EQ(tab->service_label()->text(), "No service selected");
}

TEST_F(AudioTabTest, MetersOnlyForTheStoredService) {
    build();
    // The receiver still meters the previous service right after a new choice.
    tab->show_snapshot(with_meter(quiet(), 0x8F02));
    for (Meter* meter : meters()) EXPECT_FALSE(meter->value().has_value());
    // Right after tuning the stored service is not listed yet, but its meter record is shown.
    tab->show_snapshot(with_meter(quiet(), SID, false));
    // The label needs a listed row, but the meters need only a record whose id equals the stored
    // one. That is why -20.0 appears next to "No service selected".
    EXPECT_EQ(tab->service_label()->text(), "No service selected");
    EXPECT_EQ(tab->m_l->value(), -20.0);
}

TEST_F(AudioTabTest, MeterValues) {
    build();
    // One change to a quiet record and the value one meter must then hold. The meter is a pointer
    // to member, resolved against the page when the case runs, and an empty shown means that the
    // meter has no value.
    struct Case {
        const char* name;
        std::function<void(dsp::AudioMeterRecord&)> set;
        Meter* AudioPage::*meter;
        std::optional<double> shown;
    };
    // The loudness cases sit on both sides of the limit: -70.0 gives no value and -69.9 is shown.
    // Minus infinity, 0.0 and an unset field give no value either. Peaks differ: they are raised
    // to the floor of -120 and still shown.
    const std::vector<Case> cases = {
        {"digital silence floors at -120",
         [](auto& m) {
             m.peak = {-240.0, -10.0};
         },
         &AudioPage::m_l, -120.0},
        {"right peak",
         [](auto& m) {
             m.peak = {-240.0, -10.0};
         },
         &AudioPage::m_r, -10.0},
        {"true peak is the larger channel",
         [](auto& m) {
             m.tp = {-3.2, -0.5};
         },
         &AudioPage::m_tp, -0.5},
        {"true peak floor",
         [](auto& m) {
             // The larger channel is taken first, -240 here, and the floor then lifts it to -120.
             m.tp = {-300.0, -240.0};
         },
         &AudioPage::m_tp, -120.0},
        {"momentary at the gate", [](auto& m) { m.lufs_m = -70.0; }, &AudioPage::m_m, std::nullopt},
        {"momentary of silence", [](auto& m) { m.lufs_m = NEG_INF; }, &AudioPage::m_m, std::nullopt},
        {"momentary of zero", [](auto& m) { m.lufs_m = 0.0; }, &AudioPage::m_m, std::nullopt},
        {"momentary without value", [](auto& m) { m.lufs_m.reset(); }, &AudioPage::m_m, std::nullopt},
        {"momentary above the gate", [](auto& m) { m.lufs_m = -69.9; }, &AudioPage::m_m, -69.9},
        {"short-term at the gate", [](auto& m) { m.lufs_s = -70.0; }, &AudioPage::m_s, std::nullopt},
        {"short-term", [](auto& m) { m.lufs_s = -23.0; }, &AudioPage::m_s, -23.0},
        {"no correlation", [](auto& m) { m.corr.reset(); }, &AudioPage::m_c, std::nullopt},
        {"negative correlation", [](auto& m) { m.corr = -0.25; }, &AudioPage::m_c, -0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh record, so no earlier change carries over, although the
        // page itself is the same throughout.
        dsp::AudioMeterRecord m = quiet();
        c.set(m);
        tab->show_snapshot(with_meter(m));
        EXPECT_EQ((tab.get()->*c.meter)->value(), c.shown);
    }
    EXPECT_EQ(tab->m_tp->color_for_test(-0.5), QColor("#ef4444"));
    EXPECT_EQ(tab->m_c->color_for_test(-0.25), QColor("#f0b429"));
    dsp::AudioMeterRecord m = quiet();
    m.corr = 0.0;
    tab->show_snapshot(with_meter(m));
    EXPECT_EQ(tab->m_c->text().trimmed(), "+0.00");
    // Zero belongs to the green side: -0.25 is amber, and 0.0 already has the good colour.
    EXPECT_EQ(tab->m_c->color_for_test(0.0), QColor("#3ec46d"));
}

TEST_F(AudioTabTest, Cards) {
    build();
    struct Case {
        double max_tp;
        QString shown;
    };
    // The limit of the true peak card is exclusive: -100.0 still reads as the dash and -99.9 is
    // the first figure shown. Positive values carry an explicit plus sign.
    for (const Case& c :
         {Case{-120.0, "—"}, Case{-100.0, "—"}, Case{-99.9, "-99.9 dBTP"}, Case{0.4, "+0.4 dBTP"}}) {
        dsp::AudioMeterRecord m = quiet();
        m.max_tp = c.max_tp;
        tab->show_snapshot(with_meter(m));
        EXPECT_EQ(card("max_tp"), c.shown) << c.max_tp;
    }
    dsp::AudioMeterRecord m = quiet();
    m.lufs_i = -23.04;
    // 7.25 is exact in binary and lies halfway between two printed values. The expected "7.2"
    // fixes that the tie goes to the even digit, not up to 7.3.
    m.lra = 7.25;
    m.max_m = -18.5;
    tab->show_snapshot(with_meter(m));
    EXPECT_EQ(card("lufs_i"), "-23.0 LUFS");
    EXPECT_EQ(card("lra"), "7.2 LU");
    EXPECT_EQ(card("max_m"), "-18.5 LUFS");
    // After a loudness reset the cards fall back to the dash.
    tab->show_snapshot(with_meter(quiet()));
    for (const char* key : {"lufs_i", "lra", "max_tp", "max_m"}) EXPECT_EQ(card(key), "—") << key;
}

}  // namespace
}  // namespace ombrix::ui
