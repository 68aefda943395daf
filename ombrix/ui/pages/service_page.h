// The service page: the ensemble's audio services to choose from, and the chosen service in depth:
// name, dynamic label, DL Plus items, slideshow, technical details and error counters since the
// last tuning, with a button that retunes to reset them. The chosen service is the settings'
// `service`; the page rebuilds everything from each snapshot and that key.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <string>

#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/ui/pages/page_host.h"
#include "ombrix/ui/pages/page_kit.h"
#include "ombrix/ui/pages/service_table.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace ombrix::ui {

class ImageBox;

class ServicePage : public QWidget {
    Q_OBJECT
public:
    explicit ServicePage(PageHost& host, QWidget* parent = nullptr);

    void show_snapshot(const dsp::Snapshot& s);

    // The DL Plus line as rich text: every broadcast text in it is escaped.
    static QString dlplus_html(const dsp::DlPlusItems& items);
    // The content-type name's last part in title case: "ITEM.TITLE" -> "Title".
    static QString dlplus_title(const std::string& content_type);

    // A click on a row chooses the service shown there.
    QTableWidget* service_list() const { return lst_; }
    QLabel* name_label() const { return lb_name_; }
    QLabel* dls_label() const { return lb_dls_; }
    QLabel* dlplus_label() const { return lb_dlp_; }
    QLabel* slide_info() const { return lb_img_; }
    // How far the next slide has come while one is shown.
    QLabel* slide_progress() const { return lb_progress_; }
    ImageBox* image_box() const { return img_; }
    QPushButton* reset_button() const { return btn_reset_; }
    const std::map<std::string, ValueLabel*>& details() const { return kv_; }
    const std::map<std::string, ValueLabel*>& counters() const { return ec_; }

private:
    // The parts of the page, left to right and top to bottom.
    QWidget* build_list();
    QWidget* build_name();
    QWidget* build_slideshow();
    QWidget* build_details();
    void show_details(const dsp::ServiceRow& row);
    void show_counters(const dsp::ServiceRow& row);
    void show_slide(const dsp::Snapshot& s, const dsp::ServiceRow& row, std::uint32_t stored);
    // A click on a row selects its service.
    void choose_row(int row);

    PageHost& host_;
    QTableWidget* lst_;
    QLabel* lb_name_;
    QLabel* lb_dls_;
    QLabel* lb_dlp_;
    ImageBox* img_;
    QLabel* lb_img_;
    QLabel* lb_progress_;
    QPushButton* btn_reset_;
    std::map<std::string, ValueLabel*> kv_;
    std::map<std::string, ValueLabel*> ec_;
    // The frame counter's key: superframes for DAB+, frames for MPEG Layer II.
    QLabel* lb_sf_key_;
    // The list's rows, for clicks.
    ServiceTable service_rows_;
};

}  // namespace ombrix::ui
