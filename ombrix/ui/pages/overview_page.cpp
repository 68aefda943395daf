#include "ombrix/ui/pages/overview_page.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <ctime>

#include "hxcommon/qt/widgets.h"
#include "ombrix/app/config.h"
#include "ombrix/ui/pages/page_kit.h"

namespace ombrix::ui {

namespace {

using hx::qtext::qs;
using hx::widgets::Meter;
using hx::widgets::MeterOptions;
using hx::widgets::Zone;

constexpr double OPEN = 1e9;  // an open end of a colour zone
// The name column is never narrower than its longest name; this only keeps it readable while the
// table is empty or its names are short.
constexpr int SERVICE_NAME_MIN_CHARS = 8;

Meter* big_meter(const QString& title, const QString& unit, double vmin, double vmax, MeterOptions options) {
    options.big = true;
    auto* meter = new Meter(title, unit, vmin, vmax, std::move(options));
    meter->set_min_height(120);
    return meter;
}

QString utc_text(std::time_t t, const char* pattern) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return QString::fromLatin1(buf, static_cast<qsizetype>(n));
}

QString hex4(int v) { return QString("%1").arg(v, 4, 16, QChar('0')).toUpper(); }

// After a stop the page keeps the last values received and says so where they would pass for live.
constexpr char LAST_RECEIVED[] = "  (last received)";
constexpr char RECONNECTING[] = "  (last received, reconnecting…)";

// The RF level meter's scale in the unit of the header: dBm, or dBµV across 50 Ω, the same
// scale shifted by what the unit adds.
struct LevelScale {
    QString unit;
    double vmin, vmax;
    MeterOptions options;
};

LevelScale level_scale(config::LevelUnit unit) {
    const bool dbuv = unit == config::LevelUnit::dbuv;
    const double shift = dbuv ? *config::dbm_to_dbuv(0.0) : 0.0;
    const QColor red(palette::BAD), amber(palette::WARN);
    MeterOptions options{.fmt = "{:.1f}",
                         .zones = {{-OPEN, -90 + shift, red}, {-90 + shift, -80 + shift, amber}}};
    for (const double tick : {-100, -90, -80, -60, -40, -20}) options.ticks.push_back(tick + shift);
    return {dbuv ? QString("dBµV") : QString("dBm"), -100 + shift, -20 + shift, std::move(options)};
}

}  // namespace

QString overview_datetime(double posix_seconds, std::optional<int> lto) {
    const int half_hours = lto.value_or(0);
    // Seconds are cut, not rounded: the clock shows the second that has begun. The offset in
    // brackets never breaks over two lines where the card's value column wraps.
    const auto utc = static_cast<std::time_t>(std::floor(posix_seconds));
    return utc_text(utc, "%Y-%m-%d %H:%M:%S") + " UTC  ·  local " +
           utc_text(utc + static_cast<std::time_t>(half_hours) * 1800, "%H:%M") + " (LTO\u00a0" +
           fmt(half_hours / 2.0, "{:+.1f}") + "\u00a0h)";
}

OverviewPage::OverviewPage(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(build_meters(), 3);
    auto* lower = new QHBoxLayout;
    lower->addWidget(build_ensemble_card(), 1);
    lower->addWidget(card("Services (double-click to listen)", build_services_table()), 1);
    layout->addLayout(lower, 2);
}

QWidget* OverviewPage::build_meters() {
    const QColor red(palette::BAD), amber(palette::WARN);
    level_unit_ = config::level_unit(host_.settings());
    LevelScale level = level_scale(level_unit_);
    m_level_ = big_meter("RF level", level.unit, level.vmin, level.vmax, std::move(level.options));
    m_cnr_ = big_meter("CNR (in-band)", "dB", 0, 40,
                       {.zones = {{-OPEN, 10, red}, {10, 15, amber}},
                        .ticks = {0, 10, 15, 20, 30, 40},
                        .hold_s = 0,
                        .resolved = {.ceiling = dsp::CNR_CEILING_DB}});
    m_mer_ = big_meter(
        "MER", "dB", 0, 40,
        {.zones = {{-OPEN, 10, red}, {10, 14, amber}}, .ticks = {0, 10, 14, 20, 30, 40}, .hold_s = 0});
    m_snr_ =
        big_meter("SNR (differential QPSK)", "dB", 0, 40,
                  {.zones = {{-OPEN, 8, red}, {8, 12, amber}}, .ticks = {0, 8, 12, 20, 30, 40}, .hold_s = 0});
    m_fic_ = big_meter(
        "FIC error rate (FIB CRC)", "%", 0, 10,
        {.fmt = "{:.2f}", .zones = {{1, 5, amber}, {5, OPEN, red}}, .ticks = {0, 1, 2, 5, 10}, .hold_s = 0});
    m_foff_ = big_meter("Frequency offset (vs. receiver, after PPM)", "Hz", -3000, 3000,
                        {.fmt = "{:+.0f}",
                         .zones = {{-OPEN, -50, amber}, {50, OPEN, amber}},
                         .ticks = {-3000, -1000, -50, 0, 50, 1000, 3000},
                         .hold_s = 0,
                         .origin = 0,
                         .ok_zones = {{-50, 50}}});
    // The meter's ratio is of the last seconds, the table's of every bit since the receiver started.
    m_ber_ = big_meter(qs("BER (before Viterbi, last " + hx::resolved(dsp::RECENT_RATIO_S, 1) + " s)"), "dB",
                       -60, 0,
                       {.fmt = "{:.1f}",
                        .zones = {{-20, -13, amber}, {-13, OPEN, red}},
                        .ticks = {-60, -50, -40, -30, -20, -13, 0},
                        .hold_s = 0,
                        .resolved = {.floor = dsp::BER_FLOOR_DB}});
    m_aerr_ = big_meter("Audio errors (AU CRC, selected service)", "%", 0, 20,
                        {.fmt = "{:.1f}",
                         .zones = {{0.5, 5, amber}, {5, OPEN, red}},
                         .ticks = {0, 1, 5, 10, 20},
                         .hold_s = 0});
    return new hx::widgets::MeterGrid({m_level_, m_mer_, m_ber_, m_cnr_, m_snr_, m_fic_, m_aerr_, m_foff_}, 4,
                                      {}, 14, true);
}

QWidget* OverviewPage::build_ensemble_card() {
    auto* ensemble = new QFrame;
    ensemble->setObjectName("card");
    auto* ensemble_layout = new QVBoxLayout(ensemble);
    ensemble_layout->setContentsMargins(16, 10, 16, 10);
    auto* title = new QLabel("ENSEMBLE");
    title->setObjectName("cardtitle");
    ensemble_layout->addWidget(title);
    const KvGrid grid = kv_grid({{"sync", "Sync"},
                                 {"ens", "Ensemble"},
                                 {"services", "Services"},
                                 {"time", "Date / time"},
                                 {"ber", qs("Channel BER (FIC, before Viterbi, last " +
                                            hx::resolved(dsp::RECENT_RATIO_S, 1) + " s)")},
                                 {"pos", "Position"}},
                                ensemble_layout);
    kv_ = grid.values;
    // The card and the services table share the row; where the table needs more than half, a long
    // value (the date line) goes on to a second line across the whole value column.
    for (const auto& [key, value] : kv_) {
        value->setWordWrap(true);
        grid.grid->setAlignment(value->box(), Qt::AlignTop);
    }
    ensemble_layout->addStretch(1);
    return ensemble;
}

QTableWidget* OverviewPage::build_services_table() {
    // A reconnection brings a new receiver, which counts from nothing as after a tune: the columns
    // say so rather than pass for the whole time on the channel.
    tbl_ = table({"", "Service", "Type", "Bitrate", "Protection", "Codec", "Audio", "BER since start (dB)",
                  "RS fail since start"},
                 1);
    tbl_->horizontalHeaderItem(7)->setToolTip(
        "Bit error ratio before Viterbi of the service's sub-channel, over every bit since the receiver "
        "started: a tune, a reset of the counters, a new crystal correction and a reconnection start it "
        "again");
    tbl_->horizontalHeaderItem(8)->setToolTip(
        "Reed-Solomon code words beyond correction since the receiver started (a tune, a reset of the "
        "counters, a new crystal correction or a reconnection)");
    tbl_->setMinimumHeight(160);
    // Whole names on one line: on a narrow page the other columns give way, and the table claims
    // the width of its columns from the ENSEMBLE card, whose values wrap.
    tbl_->setWordWrap(false);
    fit_columns_around(tbl_, 1, SERVICE_NAME_MIN_CHARS, TableWidth::claims);
    connect(tbl_, &QTableWidget::activated, this, [this](const QModelIndex& i) { listen_to_row(i.row()); });
    return tbl_;
}

void OverviewPage::show_snapshot(const dsp::Snapshot& s) {
    const bool locked = s.locked();
    const bool receiving = host_.running();
    const dsp::GatedRf rf = s.gated_rf();
    show_level(s.level_dbm);
    // A reading that no frame fed in the snapshot's second is the last one, held.
    const auto held = [](const std::optional<double>& value, bool is_held) {
        return value && is_held ? QStringLiteral("held") : QString();
    };
    m_cnr_->set_value(rf.cnr, held(rf.cnr, rf.held.cnr));
    m_mer_->set_value(rf.mer, held(rf.mer, rf.held.mer));
    m_snr_->set_value(rf.snr, held(rf.snr, rf.held.snr));
    m_fic_->set_value(s.rf.fic_err);
    if (locked)
        m_ber_->set_value(ber_db(s.rf.ber), QString::fromStdString(s.rf.ber_src));
    else
        m_ber_->set_value(std::nullopt);
    m_aerr_->set_value(locked ? s.rf.au_err : std::nullopt);
    m_foff_->set_value(s.rf.freq_offset_tx);

    show_card(s, locked, receiving);
    show_table(s, receiving);
}

void OverviewPage::show_level(std::optional<double> dbm) {
    if (const config::LevelUnit unit = config::level_unit(host_.settings()); unit != level_unit_) {
        level_unit_ = unit;
        LevelScale level = level_scale(unit);
        m_level_->set_scale(level.unit, level.vmin, level.vmax, std::move(level.options));
    }
    m_level_->set_value(level_unit_ == config::LevelUnit::dbuv ? config::dbm_to_dbuv(dbm) : dbm);
}

void OverviewPage::show_card(const dsp::Snapshot& s, bool locked, bool receiving) {
    // Between a lost connection and the restart the values are the last ones received.
    const bool reconnecting = !receiving && host_.reconnecting();
    kv_.at("sync")->setText(reconnecting ? "Reconnecting…"
                            : !receiving ? "Stopped"
                            : locked     ? "Locked"
                                         : "Searching…");
    // A new style sheet restyles the label and its layout even when it is the same text.
    const char* sync_color = reconnecting ? palette::WARN
                             : !receiving ? palette::MUTED
                             : locked     ? palette::OK
                                          : palette::WARN;
    const QString sync_style = QString("color: ") + sync_color + ";";
    if (kv_.at("sync")->styleSheet() != sync_style) kv_.at("sync")->setStyleSheet(sync_style);

    const auto& ens = s.ensemble;
    if (!ens.eid) {
        kv_.at("ens")->setText(NO_VALUE);
    } else {
        const QString label = ens.label.empty() ? NO_VALUE : QString::fromStdString(ens.label);
        const QString country =
            ens.country && !ens.country->empty() ? QString::fromStdString(*ens.country) : QString("?");
        kv_.at("ens")->setText(label + "  ·  EId " + hex4(*ens.eid) + "  ·  " + country);
    }

    int audio = 0, bad = 0;
    for (const auto& row : s.services) {
        // A search decodes nothing.
        if (locked && row.decoding && row.decoding->audio) {
            ++audio;
            if (row.decoding->audio_ok == false) ++bad;
        }
    }
    QString services =
        QString::number(s.services.size()) + " services, " + QString::number(audio) + " audio decoded";
    if (bad > 0) services += ", " + QString::number(bad) + " with errors";
    if (!receiving) services += reconnecting ? RECONNECTING : LAST_RECEIVED;
    kv_.at("services")->setText(services);
    show_time(ens, receiving && locked);

    // A search decodes no FIC: whatever the window still counts measured nothing of this channel.
    const std::optional<double> fic_ber = locked ? s.rf.fic_ber : std::nullopt;
    QString ber = fmt_ber(fic_ber);
    if (fic_ber) ber += "  (" + fmt(*fic_ber, "{:.1e}") + ")";
    kv_.at("ber")->setText(ber);

    kv_.at("pos")->setText(s.gps ? fmt(s.gps->lat, "{:.5f}") + ", " + fmt(s.gps->lon, "{:.5f}")
                                 : QString("no GPS"));
}

void OverviewPage::show_time(const dsp::EnsembleSummary& ens, bool received) {
    const bool sent = ens.datetime && *ens.datetime != 0.0;
    // Without a lock the ensemble's clock runs on only in the receiver: the page keeps the time
    // last received, unless it has none to keep (a page first drawn then).
    if (sent && (received || time_.isEmpty() || ens.eid != time_eid_)) {
        time_ = overview_datetime(*ens.datetime, ens.lto);
        time_eid_ = ens.eid;
    } else if (!ens.eid || ens.eid != time_eid_) {
        // Another ensemble, or none: the date shown was another ensemble's.
        time_.clear();
        time_eid_.reset();
    }
    // A stopped or searching receiver's clock stands still; without a date of its own yet (after
    // a restart) the ensemble shows the one it sent last.
    const bool last_received = !received || !sent;
    kv_.at("time")->setText(time_.isEmpty() ? QString(NO_VALUE)
                                            : time_ + (last_received ? LAST_RECEIVED : ""));
}

void OverviewPage::show_table(const dsp::Snapshot& s, bool receiving) {
    service_rows_.set_services(s.services);
    tbl_->setRowCount(service_rows_.size());
    for (int i = 0; i < service_rows_.size(); ++i) {
        const ServiceTableRow& row = service_rows_.rows()[static_cast<std::size_t>(i)];
        // Whether audio decodes is a state of the moment: nothing decodes without a receiver.
        const QString colour = status_color(receiving ? row.audio_ok : std::nullopt);
        set_row(tbl_, i,
                {"●", row.label, row.kind, row.bitrate, row.protection, row.codec,
                 receiving ? row.audio : NO_VALUE, row.ber, row.rs_fail},
                {{0, colour}, {6, colour}});
    }
}

void OverviewPage::listen_to_row(int row) {
    if (const std::optional<std::uint32_t> sid = service_rows_.sid_at(row)) host_.select_service(*sid, true);
}

}  // namespace ombrix::ui
