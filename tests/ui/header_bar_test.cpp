// The header bar on its own: it asks for tuning and shows what it is told, nothing more.
#include "ombrix/ui/header_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "hxcommon/qt/widgets.h"
#include "ombrix/ui/dabwidgets.h"
#include "support/event_count.h"
#include "support/qt_app.h"

namespace ombrix::ui {
namespace {

TEST(HeaderBar, AsksForTuningAndLeavesTheShownFrequencyToTheWindow) {
    test::qt_app();
    HeaderBar bar(225648000.0);
    QSignalSpy tunes(&bar, &HeaderBar::tuneRequested);
    QComboBox* channels = bar.channel_box();

    const int five_a = channels->findText("5A");
    channels->setCurrentIndex(five_a);
    emit channels->activated(five_a);
    bar.frequency_editor()->setText("239.200");
    emit bar.frequency_editor()->returnPressed();
    ASSERT_EQ(tunes.count(), 2);
    EXPECT_DOUBLE_EQ(tunes[0][0].toDouble(), 174928000.0);
    EXPECT_DOUBLE_EQ(tunes[1][0].toDouble(), 239200000.0);

    const struct {
        double freq_hz;
        const char* editor;
        const char* channel;
    } shown[] = {{239200000.0, "239.200", "13F"}, {210096000.0, "210.096", ""}};
    for (const auto& c : shown) {
        bar.show_frequency(c.freq_hz);
        EXPECT_EQ(bar.frequency_editor()->text(), c.editor);
        EXPECT_EQ(channels->currentText(), c.channel);
    }
    EXPECT_EQ(tunes.count(), 2);  // showing is no request
}

// Tab goes from the channel box to the frequency editor and on to the settings button; the
// window's first focus is the channel box, not the editor.
TEST(HeaderBar, TabReachesTheFrequencyEditor) {
    test::qt_app();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new HeaderBar(225648000.0);
    layout->addWidget(bar);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(QApplication::focusWidget(), bar->channel_box());
    const QWidget* stops[] = {bar->frequency_editor(), bar->settings_button(), bar->channel_box()};
    for (const QWidget* stop : stops) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), stop);
    }
}

TEST(HeaderBar, ShowsFacesOnLabelsAndLamps) {
    test::qt_app();
    HeaderBar bar(225648000.0);
    QSignalSpy settings(&bar, &HeaderBar::settingsRequested);
    HeaderFaces faces;
    faces.ens = "Test DAB";
    faces.ens_sub = "EId 10AB";
    faces.level = "-62.4 dBm";
    faces.level_sub = "CNR 21.3 dB · MER 18.2 dB";
    faces.sync = true;
    faces.dabp = true;
    faces.dabp_text = "DAB";
    faces.clip = true;
    bar.show_faces(faces);
    EXPECT_EQ(bar.ensemble_label()->text(), "Test DAB");
    EXPECT_EQ(bar.ensemble_details()->text(), "EId 10AB");
    EXPECT_EQ(bar.level_label()->text(), "-62.4 dBm");
    EXPECT_EQ(bar.level_details()->text(), "CNR 21.3 dB · MER 18.2 dB");
    // The theme dims a level that is not of a received ensemble.
    EXPECT_FALSE(bar.level_label()->property("live").toBool());
    faces.level_live = true;
    bar.show_faces(faces);
    EXPECT_TRUE(bar.level_label()->property("live").toBool());
    using Lamp = HeaderBar::Lamp;
    const std::pair<Lamp, bool> lamps[] = {{Lamp::sync, true}, {Lamp::fic, false}, {Lamp::audio, false},
                                           {Lamp::dabp, true}, {Lamp::tii, false}, {Lamp::gps, false},
                                           {Lamp::err, false}, {Lamp::clip, true}};
    for (const auto& [lamp, on] : lamps) EXPECT_EQ(bar.lamp(lamp)->is_on(), on) << static_cast<int>(lamp);
    EXPECT_EQ(bar.lamp(Lamp::dabp)->text(), "DAB");
    bar.settings_button()->click();
    EXPECT_EQ(settings.count(), 1);
}

// The level and its details change with every snapshot: a new reading repaints its label and asks
// for no layout of the header, and the widest reading still shows whole.
TEST(HeaderBar, ANewLevelReadingLaysNothingOut) {
    test::qt_app();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new HeaderBar(225648000.0);
    layout->addWidget(bar);
    window.resize(1366, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    HeaderFaces faces;
    faces.level = "-62.4 dBm";
    faces.level_sub = "CNR 21.3 dB · MER 18.2 dB  (uncalibrated)";
    bar->show_faces(faces);
    QTest::qWait(50);  // the first texts' layouts settle
    const struct {
        const char* level;
        const char* details;
    } readings[] = {
        {"-62.5 dBm", "CNR 21.3 dB · MER 18.2 dB  (uncalibrated)"},
        {"-62.5 dBm", "CNR 21.4 dB · MER 18.1 dB  (uncalibrated)"},
        {"-100.0 dBµV", "CNR -10.0 dB · MER 10.0 dB  (uncalibrated)"},
        {"—", " "},
    };
    for (const auto& r : readings) {
        test::EventCount header(bar, QEvent::LayoutRequest), top(&window, QEvent::LayoutRequest);
        faces.level = r.level;
        faces.level_sub = r.details;
        bar->show_faces(faces);
        QCoreApplication::processEvents();
        EXPECT_EQ(header.count + top.count, 0) << r.level << " / " << r.details;
        EXPECT_EQ(bar->level_label()->shown_text(), r.level);
        EXPECT_EQ(bar->level_details()->shown_text(), r.details);
    }
}

}  // namespace
}  // namespace ombrix::ui
