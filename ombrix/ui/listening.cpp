/*
 * Holds the on/off state and the volume and keeps the bound controls in step. A control's signal
 * enters through a setter, which drops an unchanged value and otherwise emits; that signal then
 * updates each bound control with its own signals blocked.
 */
#include "ombrix/ui/listening.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QSignalBlocker>
#include <algorithm>

#include "ombrix/ui/pages/page_kit.h"

namespace ombrix::ui {
namespace {

QString listen_text(bool on) { return on ? "■  Mute" : "▶  Listen"; }

}  // namespace

Listening::Listening(double volume, QObject* parent)
    : QObject(parent), volume_(std::clamp(volume, 0.0, 1.0)) {}

void Listening::set_on(bool on) {
    if (on == on_) return;
    // Stored before the signal, so a slot that reads on() finds the new state.
    on_ = on;
    emit onChanged(on);
}

void Listening::set_volume(double volume) {
    volume = std::clamp(volume, 0.0, 1.0);
    if (volume == volume_) return;
    volume_ = volume;
    emit volumeChanged(volume);
}

void Listening::bind_button(QAbstractButton* button) {
    button->setChecked(on_);
    button->setText(listen_text(on_));
    connect(button, &QAbstractButton::toggled, this, &Listening::set_on);
    connect(this, &Listening::onChanged, button, [button](bool on) {
        const QSignalBlocker block(button);
        button->setChecked(on);
        button->setText(listen_text(on));
    });
}

void Listening::bind_slider(QAbstractSlider* slider) {
    // Set before connecting, so that showing a stored 0.255 cannot write a whole hundredth back.
    slider->setValue(volume_position(volume_));
    connect(slider, &QAbstractSlider::valueChanged, this,
            [this](int position) { set_volume(std::clamp(position, 0, 100) / 100.0); });
    connect(this, &Listening::volumeChanged, slider, [slider](double volume) {
        const int position = volume_position(volume);
        if (slider->value() == position) return;
        // Unblocked, the move would re-enter set_volume with position / 100 and could replace a
        // finer volume.
        const QSignalBlocker block(slider);
        slider->setValue(position);
    });
}

}  // namespace ombrix::ui
