// The bar over the pages: the tuned frequency and its channel, the ensemble and the input level
// with their details, the eight status lamps, the logo and the settings button.
//
// It shows what header_faces() worked out for a snapshot and keeps no state of its own: a typed
// frequency or a chosen channel is only asked for (tuneRequested); the window tunes and then
// shows the frequency it tuned.
#pragma once

#include <QFrame>
#include <array>

#include "ombrix/ui/elided_label.h"
#include "ombrix/ui/header_faces.h"

class QBoxLayout;
class QComboBox;
class QGridLayout;
class QToolButton;

namespace hx::widgets {
class Lamp;
}

namespace ombrix::ui {

class DabFreqEdit;

class HeaderBar : public QFrame {
    Q_OBJECT
public:
    // The lamps in their grid order, four to a row.
    enum class Lamp { sync, fic, audio, dabp, tii, gps, err, clip };

    explicit HeaderBar(double freq_hz, QWidget* parent = nullptr);

    // Shows `freq_hz` in the editor and selects its channel (none off the channel raster), without
    // asking for a tune.
    void show_frequency(double freq_hz);
    void show_faces(const HeaderFaces& faces);

    DabFreqEdit* frequency_editor() const { return freq_edit_; }
    QComboBox* channel_box() const { return channel_box_; }
    ElidedLabel* ensemble_label() const { return ensemble_; }
    ElidedLabel* ensemble_details() const { return ensemble_details_; }
    ElidedLabel* level_label() const { return level_; }
    ElidedLabel* level_details() const { return level_details_; }
    hx::widgets::Lamp* lamp(Lamp which) const { return lamps_[static_cast<std::size_t>(which)]; }
    QGridLayout* lamp_grid() const { return lamp_grid_; }
    QToolButton* settings_button() const { return settings_button_; }

signals:
    void tuneRequested(double freq_hz);
    void settingsRequested();

private:
    void build_tuning(QBoxLayout* bar, double freq_hz);
    QLayout* build_ensemble();
    QLayout* build_level();
    QLayout* build_lamps();
    void select_channel(double freq_hz);

    DabFreqEdit* freq_edit_ = nullptr;
    QComboBox* channel_box_ = nullptr;
    ElidedLabel* ensemble_ = nullptr;
    ElidedLabel* ensemble_details_ = nullptr;
    ElidedLabel* level_ = nullptr;
    ElidedLabel* level_details_ = nullptr;
    std::array<hx::widgets::Lamp*, 8> lamps_{};
    QGridLayout* lamp_grid_ = nullptr;
    QToolButton* settings_button_ = nullptr;
};

}  // namespace ombrix::ui
