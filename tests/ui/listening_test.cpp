// The listening state and the controls bound to it: each control shows the state and changes it,
// and every other control follows without announcing a change of its own.
#include "ombrix/ui/listening.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

#include "support/qt_app.h"

namespace ombrix::ui {
namespace {

// Ties one volume and on/off state to real Qt sliders and a button, and checks that moving a
// control changes the state and that changing the state moves the controls. Each test binds a
// local Listening to the fixture's widgets by pointer, so the widgets outlive it. A QSignalSpy
// counts the changes, which shows that a control that merely follows does not report a second one.
class ListeningTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (QSlider* slider : {&first, &second}) slider->setRange(0, 100);
        play.setCheckable(true);
    }
    QApplication& app_ = test::qt_app();  // before the widgets
    QPushButton play;
    QSlider first{Qt::Horizontal};
    QSlider second{Qt::Horizontal};
};

TEST_F(ListeningTest, ControlsShowTheStoredVolumeAtItsPosition) {
    // Positions are cut, not rounded: 0.456 gives 45. Yet 0.29 must give 29 although 0.29 * 100 is
    // 28.999999999999996 in a double, so a bare truncation would show 28.
    const struct {
        double stored;
        int position;
    } cases[] = {{0.29, 29}, {0.456, 45}, {0.999, 99}, {1.0, 100}, {7.0, 100}, {-1.0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Listening listening(c.stored);
        listening.bind_slider(&first);
        listening.bind_slider(&second);
        EXPECT_EQ(first.value(), c.position);
        EXPECT_EQ(second.value(), c.position);
        EXPECT_DOUBLE_EQ(listening.volume(), std::clamp(c.stored, 0.0, 1.0));
    }
}

TEST_F(ListeningTest, EitherSliderMovesTheOtherAndChangesTheVolumeOnce) {
    Listening listening(0.5);
    listening.bind_slider(&first);
    listening.bind_slider(&second);
    QSignalSpy changes(&listening, &Listening::volumeChanged);
    first.setValue(37);
    EXPECT_DOUBLE_EQ(listening.volume(), 0.37);
    EXPECT_EQ(second.value(), 37);
    second.setValue(58);
    EXPECT_EQ(first.value(), 58);
    listening.set_volume(0.29);
    EXPECT_EQ(first.value(), 29);
    EXPECT_EQ(second.value(), 29);
    listening.set_volume(0.29);
    // Three changes: 0.37, 0.58 and the first 0.29. Setting 0.29 again adds none.
    EXPECT_EQ(changes.count(), 3);
}

TEST_F(ListeningTest, TheButtonShowsAndSwitchesListening) {
    Listening listening(0.5);
    listening.bind_button(&play);
    QSignalSpy changes(&listening, &Listening::onChanged);
    EXPECT_FALSE(play.isChecked());
    EXPECT_EQ(play.text(), "▶  Listen");
    play.click();
    EXPECT_TRUE(listening.on());
    EXPECT_EQ(play.text(), "■  Mute");
    listening.set_on(false);
    EXPECT_FALSE(play.isChecked());
    EXPECT_EQ(play.text(), "▶  Listen");
    listening.set_on(false);
    // The click and the first set_on(false) count; the second finds listening already off.
    EXPECT_EQ(changes.count(), 2);
}

}  // namespace
}  // namespace ombrix::ui
