/*
 * Turns the receiver's snapshots into the ensemble page, and a row activated in its service table
 * into a service choice at the host. With an ensemble identifier, show_snapshot fills the value
 * grid, the capacity map, the service table and the frequency box in turn. show_services stores
 * the rows in service_rows_ before it draws them, and listen_to_row looks the activated row up
 * there, so the two must keep the same order.
 */
#include "ombrix/ui/pages/ensemble_page.h"

#include <QDateTime>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "ombrix/ui/dabwidgets.h"
#include "ombrix/ui/pages/page_kit.h"
#include "ombrix/ui/service_text.h"

namespace ombrix::ui {

namespace {

// Index of the last column, "Audio", in the constructor's headers and in show_services' cells; a
// column added before it moves it.
constexpr int COL_AUDIO = 12;

// Names what an entry's `rm` refers to; a value without a case is shown as a number, so 5 gives
// "R&M 5".
QString frequency_kind(int rm) {
    switch (rm) {
        case 0:
            return "DAB ensemble";
        case 8:
            return "FM (RDS PI)";
        case 6:
            return "DRM";
        case 14:
            return "AMSS";
        default:
            return QString("R&M %1").arg(rm);
    }
}

}  // namespace

EnsemblePage::EnsemblePage(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(4, 4, 4, 4);

    auto* top = new QHBoxLayout;
    auto* frame = new QFrame;
    frame->setObjectName("card");
    auto* fh = new QHBoxLayout(frame);
    fh->setContentsMargins(16, 10, 16, 10);
    auto* names = new QVBoxLayout;
    lb_label_ = new QLabel(NO_VALUE);
    lb_label_->setObjectName("bigps");
    lb_label_->setStyleSheet("font-size: 40px;");
    lb_label_->setTextFormat(Qt::PlainText);
    lb_short_ = new QLabel;
    lb_short_->setObjectName("cardsub");
    lb_short_->setTextFormat(Qt::PlainText);
    names->addWidget(lb_label_);
    names->addWidget(lb_short_);
    fh->addLayout(names, 1);
    // show_snapshot finds the values by these keys with at(), which throws on a key that is not
    // listed here.
    const KvGrid grid = kv_grid({{"eid", "Ensemble ID"},
                                 {"ecc", "ECC / country"},
                                 {"lto", "Local time offset"},
                                 {"time", "Date / time (FIG 0/10)"},
                                 {"cif", "CIF count"},
                                 {"cu", "Capacity"},
                                 {"al", "Alarm announcements"}});
    fh->addLayout(grid.grid);
    kv_ = grid.values;
    top->addWidget(frame);
    v->addLayout(top);

    cumap_ = new CuMap;
    v->addWidget(card("Multiplex capacity (Capacity Units)", cumap_));

    tbl_ = table({"Service", "SId", "PTY", "Type", "Bitrate", "Protection", "SubCh", "Start CU", "Size CU",
                  "Language", "Apps", "Announcements", "Audio"},
                 0);
    connect(tbl_, &QTableWidget::activated, this, [this](const QModelIndex& i) { listen_to_row(i.row()); });
    v->addWidget(card("Services", tbl_), 3);

    freqs_ = new QPlainTextEdit;
    freqs_->setReadOnly(true);
    freqs_->setMaximumHeight(90);
    v->addWidget(card("Frequency information (FIG 0/21)", freqs_));
}

void EnsemblePage::show_snapshot(const dsp::Snapshot& s) {
    const dsp::EnsembleSummary& e = s.ensemble;
    if (!e.eid) {
        lb_label_->setText(NO_VALUE);
        return;
    }
    lb_label_->setText(e.label.empty() ? NO_VALUE : QString::fromStdString(e.label));
    lb_short_->setText(e.short_label.empty() ? QString()
                                             : "Short label: " + QString::fromStdString(e.short_label));

    kv_.at("eid")->setText(hex_id(*e.eid));
    kv_.at("ecc")->setText(e.ecc ? hex_id(*e.ecc, 2) + " · " + QString::fromStdString(e.country.value_or(""))
                                 : NO_VALUE);
    // The offset counts half hours: 4 shows +2.0 h and -7 shows -3.5 h.
    kv_.at("lto")->setText(e.lto ? fmt(*e.lto / 2.0, "{:+.1f}") + " h" : NO_VALUE);
    // The clock keeps its last text until a snapshot carries a date again, also across ensembles.
    if (e.datetime && *e.datetime != 0.0 && std::isfinite(*e.datetime)) {
        // Seconds since the epoch with the fraction dropped: 86461.7 shows 00:01:01 on the second
        // day. The finite check has to come first, because converting NaN or infinity to an
        // integer is undefined.
        const auto secs = static_cast<qint64>(std::floor(*e.datetime));
        kv_.at("time")->setText(QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString("yyyy-MM-dd HH:mm:ss") +
                                " UTC");
    }
    kv_.at("cif")->setText(fmt(e.cif_count, "{}"));
    kv_.at("cu")->setText(QString("%1 / 864 CU  ·  %2 sub-channels").arg(e.used_cu).arg(e.n_subch));
    kv_.at("al")->setText(e.al_flag ? "yes" : "no");

    // Services without a sub-channel are left out; where two share one, the later in the list
    // gives the name.
    std::map<int, QString> subch_names;
    for (const dsp::ServiceRow& r : s.services)
        if (r.subch) subch_names[*r.subch] = QString::fromStdString(r.label);
    cumap_->set_data(e.subchannels, subch_names);

    show_services(s.services);

    const QString freq_text = frequency_text(e.frequencies);
    // Setting the text resets the cursor and the scroll position, so an unchanged text is left
    // alone and the user can scroll or select in the box while snapshots arrive.
    if (freqs_->toPlainText() != freq_text) freqs_->setPlainText(freq_text);
}

void EnsemblePage::show_services(const std::vector<dsp::ServiceRow>& services) {
    service_rows_.set_services(services);
    // Counted from service_rows_ and not from `services`, so that a table row and the row sid_at()
    // looks up are the same service.
    tbl_->setRowCount(service_rows_.size());
    for (int i = 0; i < service_rows_.size(); ++i) {
        const ServiceTableRow& r = service_rows_.rows()[static_cast<std::size_t>(i)];
        set_row(tbl_, i,
                {r.label, r.sid_text, r.pty, r.type, r.bitrate, r.protection, r.subch, r.start_cu, r.size_cu,
                 r.language, r.apps, r.announcements, r.audio},
                {{COL_AUDIO, status_color(r.audio_ok)}});
    }
}

QString EnsemblePage::frequency_text(const std::vector<dsp::FrequencyInfo>& entries) {
    QStringList lines;
    for (const dsp::FrequencyInfo& f : entries) {
        QStringList mhz;
        for (const auto& [kind, hz] : f.freqs) mhz << fmt(hz / 1e6, "{:.3f}") + " MHz";
        // One arg() call fills the four places together; in chained calls a percent sign in an
        // inserted text could be taken for a place. With `rm` 8 and 98500000 Hz the line reads "FM
        // (RDS PI)", the identifier, then ": 98.500 MHz".
        lines << QString("%1%2 %3: %4")
                     .arg(f.oe ? QString("Other ensemble ") : QString(), frequency_kind(f.rm), hex_id(f.id),
                          mhz.join(", "));
    }
    return lines.isEmpty() ? NO_VALUE : lines.join("\n");
}

void EnsemblePage::listen_to_row(int row) {
    // A row for which sid_at() gives no sid selects nothing.
    if (const std::optional<std::uint32_t> sid = service_rows_.sid_at(row)) host_.select_service(*sid, true);
}

}  // namespace ombrix::ui
