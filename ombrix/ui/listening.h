// Whether the selected service is heard, and how loud: one state that the Audio page's listen
// button and volume slider and the settings dialog's volume slider all show and all change. The
// window acts on the changes (audio output, settings); the controls never talk to each other.
#pragma once

#include <QObject>

class QAbstractButton;
class QAbstractSlider;

namespace ombrix::ui {

class Listening : public QObject {
    Q_OBJECT
public:
    // Not listening, at `volume` (0..1, clamped).
    explicit Listening(double volume, QObject* parent = nullptr);

    bool on() const { return on_; }
    double volume() const { return volume_; }
    // Each announces a change of its value, and nothing else.
    void set_on(bool on);
    void set_volume(double volume);

    // A checkable button that shows and switches listening: "▶  Listen" while off, "■  Mute" while on.
    void bind_button(QAbstractButton* button);
    // A slider over 0..100 that shows and sets the volume; a stored volume takes the position of
    // volume_position.
    void bind_slider(QAbstractSlider* slider);

signals:
    void onChanged(bool on);
    void volumeChanged(double volume);

private:
    bool on_ = false;
    double volume_ = 0.0;
};

}  // namespace ombrix::ui
