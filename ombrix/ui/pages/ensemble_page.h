// The ensemble page: what the FIC tells of the tuned ensemble, its capacity map, one row per
// service and the FIG 0/21 frequency information. A double-click (or Return) on a service selects it.
#pragma once

#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/ui/pages/page_host.h"
#include "ombrix/ui/pages/page_kit.h"
#include "ombrix/ui/pages/service_table.h"

class QLabel;
class QPlainTextEdit;
class QTableWidget;

namespace ombrix::ui {

class CuMap;

class EnsemblePage : public QWidget {
    Q_OBJECT
public:
    explicit EnsemblePage(PageHost& host, QWidget* parent = nullptr);

    // Until an ensemble identifier arrives only the large label changes: after a retune the page
    // goes on showing the previous ensemble.
    void show_snapshot(const dsp::Snapshot& s);

    QLabel* ensemble_label() const { return lb_label_; }
    QLabel* short_label() const { return lb_short_; }
    const std::map<std::string, ValueLabel*>& values() const { return kv_; }
    // A double-click or Return on a row selects the service last shown there.
    QTableWidget* services() const { return tbl_; }
    QPlainTextEdit* frequencies() const { return freqs_; }
    CuMap* cu_map() const { return cumap_; }

    // The FIG 0/21 box's text: one line per frequency-information entry, "—" without any.
    static QString frequency_text(const std::vector<dsp::FrequencyInfo>& entries);

private:
    void show_services(const std::vector<dsp::ServiceRow>& services);
    // A double-click or Return on a row selects its service and shows the Service page.
    void listen_to_row(int row);

    PageHost& host_;
    QLabel* lb_label_;
    QLabel* lb_short_;
    std::map<std::string, ValueLabel*> kv_;
    CuMap* cumap_;
    QTableWidget* tbl_;
    QPlainTextEdit* freqs_;
    // The rows a row activation acts on; kept while no ensemble is received.
    ServiceTable service_rows_;
};

}  // namespace ombrix::ui
