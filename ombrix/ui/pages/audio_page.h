// The audio page: listen and volume controls, the selected service's name, six level and loudness
// meters, four loudness summary cards and the loudness reset.
#pragma once

#include <QWidget>
#include <map>
#include <string>

#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/ui/pages/page_host.h"
#include "ombrix/ui/pages/page_kit.h"

class QLabel;
class QPushButton;
class QSlider;

namespace hx::widgets {
class Meter;
}

namespace ombrix::ui {

class AudioPage : public QWidget {
    Q_OBJECT
public:
    explicit AudioPage(PageHost& host, QWidget* parent = nullptr);

    void show_snapshot(const dsp::Snapshot& s);

    // Both show the host's listening state and change it.
    QPushButton* play_button() const { return btn_play_; }
    QSlider* volume_slider() const { return sl_; }
    QPushButton* reset_button() const { return btn_reset_; }
    QLabel* service_label() const { return lb_svc_; }
    const std::map<std::string, ValueLabel*>& cards() const { return cards_; }

    hx::widgets::Meter* m_l;
    hx::widgets::Meter* m_r;
    hx::widgets::Meter* m_tp;
    hx::widgets::Meter* m_m;
    hx::widgets::Meter* m_s;
    hx::widgets::Meter* m_c;

private:
    PageHost& host_;
    QPushButton* btn_play_;
    QSlider* sl_;
    QLabel* lb_svc_;
    QPushButton* btn_reset_;
    std::map<std::string, ValueLabel*> cards_;
};

}  // namespace ombrix::ui
