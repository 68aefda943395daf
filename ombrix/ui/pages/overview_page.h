// The overview page: eight large meters for the input level and reception quality, the ENSEMBLE
// card (sync, identity, service counts, date and time, FIC bit error ratio, position) and the
// services table, where a double-click or Return selects a service for listening.
#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <string>

#include "ombrix/app/config.h"
#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/ui/pages/page_host.h"
#include "ombrix/ui/pages/page_kit.h"
#include "ombrix/ui/pages/service_table.h"

class QLabel;
class QTableWidget;

namespace hx::widgets {
class Meter;
}

namespace ombrix::ui {

// "2024-05-01 10:20:30 UTC  ·  local 12:20 (LTO +2.0 h)": `lto` in signed half hours.
QString overview_datetime(double posix_seconds, std::optional<int> lto);

class OverviewPage : public QWidget {
    Q_OBJECT
public:
    explicit OverviewPage(PageHost& host, QWidget* parent = nullptr);

    void show_snapshot(const dsp::Snapshot& s);

    hx::widgets::Meter* level_meter() const { return m_level_; }
    hx::widgets::Meter* cnr_meter() const { return m_cnr_; }
    hx::widgets::Meter* mer_meter() const { return m_mer_; }
    hx::widgets::Meter* snr_meter() const { return m_snr_; }
    hx::widgets::Meter* fic_meter() const { return m_fic_; }
    hx::widgets::Meter* foff_meter() const { return m_foff_; }
    hx::widgets::Meter* ber_meter() const { return m_ber_; }
    hx::widgets::Meter* audio_error_meter() const { return m_aerr_; }
    // The ENSEMBLE card's values: sync, ens, services, time, ber, pos.
    const std::map<std::string, ValueLabel*>& values() const { return kv_; }
    // A double-click or Return on a row selects the service last shown there.
    QTableWidget* services() const { return tbl_; }

private:
    // The page's three parts: the meters, the ENSEMBLE card and the services table.
    QWidget* build_meters();
    QWidget* build_ensemble_card();
    QTableWidget* build_services_table();
    // `receiving`: whether a receiver runs; without one the page shows the last values received.
    // The level in the header's unit.
    void show_level(std::optional<double> dbm);
    void show_card(const dsp::Snapshot& s, bool locked, bool receiving);
    // The ensemble's date and time; the last one it sent while it has none.
    void show_time(const dsp::EnsembleSummary& ens, bool received);
    void show_table(const dsp::Snapshot& s, bool receiving);
    // A double-click or Return on a row selects the service last shown there.
    void listen_to_row(int row);

    PageHost& host_;
    hx::widgets::Meter* m_level_;
    hx::widgets::Meter* m_cnr_;
    hx::widgets::Meter* m_mer_;
    hx::widgets::Meter* m_snr_;
    hx::widgets::Meter* m_fic_;
    hx::widgets::Meter* m_foff_;
    hx::widgets::Meter* m_ber_;
    hx::widgets::Meter* m_aerr_;
    std::map<std::string, ValueLabel*> kv_;
    config::LevelUnit level_unit_;
    QString time_;                 // the last date and time received, empty for none
    std::optional<int> time_eid_;  // the ensemble that sent it
    QTableWidget* tbl_;
    ServiceTable service_rows_;
};

}  // namespace ombrix::ui
