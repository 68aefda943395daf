// The overview page: eight large meters for the input level and reception quality, the ENSEMBLE
// card (sync, identity, service counts, date and time, FIC bit error ratio, position) and the
// services table, where a double-click selects a service for listening.
#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "ombrix/dsp/snapshot.h"
#include "ombrix/ui/pages/page_host.h"

class QLabel;
class QTableWidget;

namespace hx::widgets {
class Meter;
}

namespace ombrix::ui {

// "2024-05-01 10:20:30 UTC  ·  local 12:20 (LTO +2.0 h)": `lto` in signed half hours.
QString overview_datetime(double posix_seconds, std::optional<int> lto);

class OverviewPage : public QWidget {
public:
    explicit OverviewPage(PageHost& host, QWidget* parent = nullptr);

    void show_snapshot(const dsp::Snapshot& s);

    hx::widgets::Meter* m_level;
    hx::widgets::Meter* m_cnr;
    hx::widgets::Meter* m_mer;
    hx::widgets::Meter* m_snr;
    hx::widgets::Meter* m_fic;
    hx::widgets::Meter* m_foff;
    hx::widgets::Meter* m_ber;
    hx::widgets::Meter* m_aerr;
    std::map<std::string, QLabel*> kv;  // sync, ens, services, time, ber, pos
    QTableWidget* tbl;

private:
    void show_card(const dsp::Snapshot& s, bool locked);
    void show_table(const dsp::Snapshot& s);
    // A double-click on a row selects the service last shown there.
    void select_row(int row);

    PageHost& host_;
    std::vector<std::uint32_t> row_sids_;  // the service ids of the table rows as last shown
};

}  // namespace ombrix::ui
