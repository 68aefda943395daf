#include "ombrix/ui/pages/sfn_page.h"

#include <QDateTime>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "hxcommon/qt/theme.h"
#include "ombrix/dsp/params.h"
#include "ombrix/ui/pages/plot_items.h"

namespace ombrix::ui {

namespace {

// Transmitter names of 20 characters stay readable. Where the row is short, a longer name stays
// whole in the TII table and ends in "…" in the peak table, which puts "Tx 1: 12/3 " before it;
// there it keeps at least that and the name's first characters, and its tooltip the whole text.
// A name too long for the TII table's share ends in "…" there too, whole in its tooltip, so that
// every other column shows.
constexpr int NAME_CHARS = 20;
// The plot's labels stand over peaks a few microseconds apart: a longer name ends in "…".
constexpr int LABEL_NAME_CHARS = 16;
// The timing note names the reference in a sentence of two lines: a longer name ends in "…".
constexpr int NOTE_NAME_CHARS = 40;
constexpr int PEAK_TRANSMITTER_MIN_CHARS = 20;
constexpr int PEAK_TRANSMITTER_COLUMN = 4;
constexpr int TII_NAME_COLUMN = 9;
constexpr int TABLE_EDGE = 4;

// The curve's level at x, linear between neighbours and held beyond either end.
double level_at(const QVector<double>& xs, const QVector<double>& ys, double x) {
    if (x <= xs.front()) return ys.front();
    if (x >= xs.back()) return ys.back();
    const auto upper = std::upper_bound(xs.begin(), xs.end(), x);
    const auto i = static_cast<qsizetype>(upper - xs.begin());
    const double x0 = xs[i - 1], x1 = xs[i];
    if (x1 == x0) return ys[i];
    return ys[i - 1] + (ys[i] - ys[i - 1]) * (x - x0) / (x1 - x0);
}

QString code_text(const dsp::TiiEntry& t) { return QString::number(t.main) + "/" + QString::number(t.sub); }

bool is_reference_with_distance(const dsp::TiiEntry& t) { return t.no == 1 && t.dist_km.has_value(); }

// A GPS without a fix, in the local time of its last one.
QString gps_silence_text(const dsp::GpsSilence& silence) {
    if (!silence.last_fix) return "the GPS has no fix yet";
    const QDateTime since = QDateTime::fromMSecsSinceEpoch(std::llround(*silence.last_fix * 1000.0));
    return "the GPS has had no fix since " + since.toString("HH:mm:ss");
}

QString elided_name(const QString& name, int chars = LABEL_NAME_CHARS) {
    return name.size() <= chars ? name : name.left(chars - 1).trimmed() + "…";
}

// The box of a label of `size` whose bottom centre is `anchor`.
QRectF label_box(QPointF anchor, QSizeF size) {
    return {anchor.x() - size.width() / 2, anchor.y() - size.height(), size.width(), size.height()};
}

const QRectF* covered_by(const QRectF& box, const std::vector<QRectF>& placed) {
    for (const QRectF& other : placed)
        if (box.intersects(other)) return &other;
    return nullptr;
}

// Where a label first anchored at `at` covers none of the labels `placed`: above those it would
// cover, the weaker on top, while it stays inside `area` at the top; else beside them, to the
// right or else the left, inside `area`. A label over a peak near the top of the range may start
// above the area: it keeps its place when it covers nothing.
QPointF free_spot(QPointF at, QSizeF size, const std::vector<QRectF>& placed, const QRectF& area) {
    QPointF above = at;
    while (const QRectF* other = covered_by(label_box(above, size), placed)) above.setY(other->top());
    if (above == at || label_box(above, size).top() >= area.top()) return above;
    for (const bool right : {true, false}) {
        QPointF beside = at;
        while (const QRectF* other = covered_by(label_box(beside, size), placed))
            beside.setX(right ? other->right() + size.width() / 2 : other->left() - size.width() / 2);
        const QRectF box = label_box(beside, size);
        if (box.left() >= area.left() && box.right() <= area.right()) return beside;
    }
    return above;
}

}  // namespace

const char* timing_color(double err_us) {
    const double a = std::abs(err_us);
    if (a < 1.0) return palette::OK;
    if (a < 5.0) return palette::WARN;
    return palette::BAD;
}

SfnPage::SfnPage(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(build_plot(), 3);

    tables_row_ = new QHBoxLayout;
    tables_row_->addWidget(build_peaks_card());
    tables_row_->addWidget(build_tii_box(), 1);
    // A thin edge beside the tables: on a laptop screen the two need nearly the whole row.
    for (QGroupBox* box : {peaks_card_, tii_box_}) {
        QMargins edges = box->layout()->contentsMargins();
        edges.setLeft(TABLE_EDGE);
        edges.setRight(TABLE_EDGE);
        box->layout()->setContentsMargins(edges);
    }
    layout->addLayout(tables_row_, 2);
    tii_box_->installEventFilter(this);
    peaks_card_->installEventFilter(this);
}

QWidget* SfnPage::build_plot() {
    p = hx::theme::plot(
        "Channel impulse response (from the phase reference symbol) — numbers = TII transmitters",
        "delay relative to the strongest path (µs)", "dB");
    p->yAxis->setRange(-45, 9);
    p->xAxis->setRange(-60, 320);
    curve = p->addGraph();
    curve->setPen(QPen(QColor(palette::TRACE), 1));
    marks = scatter_graph(p, QCPScatterStyle::ssCircle, 8, QPen(QColor(palette::BRIGHT)),
                          QBrush(QColor(palette::BRIGHT)));
    for (std::size_t i = 0; i < palette::SERIES.size(); ++i)
        tx_marks[i] =
            scatter_graph(p, QCPScatterStyle::ssTriangleInverted, 12, Qt::NoPen, QColor(palette::SERIES[i]));
    const QPen peak_pen(QColor(palette::WARN), 1, Qt::DashLine);
    for (const auto& [x, text] : {std::pair{0.0, ""}, {dsp::GUARD_US, "guard interval 246 µs"}}) {
        vertical_line(p, x, peak_pen);
        auto* label = new QCPItemText(p);
        label->setText(text);
        label->setColor(QColor(palette::WARN));
        label->position->setTypeX(QCPItemPosition::ptPlotCoords);
        label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        label->position->setCoords(x, 0.05);
        label->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setPadding(QMargins(4, 0, 0, 0));
    }
    return p;
}

QGroupBox* SfnPage::build_peaks_card() {
    t_peaks =
        table({"#", "Delay (µs)", "Distance (km)", "Level (dB)", "Transmitter"}, PEAK_TRANSMITTER_COLUMN);
    // One line per row: a cut name reads better than a name broken over lines in a narrow column.
    t_peaks->setWordWrap(false);
    // The smaller of the two tables takes the width its columns need and no more, and gives way
    // where that shows the TII table whole (share_row); the TII table gets the rest, and scrolls
    // only where even that is too little.
    fit_columns_around(t_peaks, PEAK_TRANSMITTER_COLUMN, PEAK_TRANSMITTER_MIN_CHARS, TableWidth::elides);
    peaks_card_ = card("SFN peaks (strongest; delay relative to the strongest)", t_peaks);
    return peaks_card_;
}

QGroupBox* SfnPage::build_tii_box() {
    tii_box_ = new QGroupBox("Transmitter identification (TII) — number = label above the peak");
    auto* tii_layout = new QVBoxLayout(tii_box_);
    t_tii = table({"Tx", "MainId", "SubId", "Level (dB)", "Delay (µs)", "vs. Tx 1 (µs)", "Tx distance (km)",
                   "Expected (µs)", "Timing error (µs)", "Transmitter"},
                  TII_NAME_COLUMN);
    t_tii->setWordWrap(false);
    fit_columns_around(t_tii, TII_NAME_COLUMN, NAME_CHARS, TableWidth::shortens);
    t_tii->setToolTip(
        "Delay = arrival time of this transmitter relative to the strongest path.\n"
        "'vs. Tx 1' = difference with transmitter 1 (the strongest TII): adjust the\n"
        "transmitter delay (SFN offset) of a transmitter by this amount to align it.");
    tii_layout->addWidget(t_tii);
    lb_timing = new QLabel;
    lb_timing->setObjectName("key");
    lb_timing->setWordWrap(true);
    // The note carries a transmitter name from the user's list.
    lb_timing->setTextFormat(Qt::PlainText);
    tii_layout->addWidget(lb_timing);
    auto* list_row = new QHBoxLayout;
    lb_db = new QLabel("No transmitter list loaded");
    lb_db->setObjectName("key");
    list_row->addWidget(lb_db, 1);
    auto* load = new QPushButton("Load transmitter list…");
    load->setToolTip(
        "CSV with one transmitter per line:  MainId;SubId;name;channel\n"
        "(decimal MainId 0-69, SubId 0-23; channel optional)");
    connect(load, &QPushButton::clicked, this, [this] { host_.load_tii_csv(); });
    list_row->addWidget(load);
    tii_layout->addLayout(list_row);
    return tii_box_;
}

bool SfnPage::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Resize) share_row_soon();
    return QWidget::eventFilter(watched, e);
}

void SfnPage::share_row_soon() {
    if (share_pending_) return;
    share_pending_ = true;
    // After the tables' own column fitting, which is queued the same way.
    QMetaObject::invokeMethod(
        this,
        [this] {
            share_pending_ = false;
            share_row();
        },
        Qt::QueuedConnection);
}

void SfnPage::share_row() {
    const int row = tables_row_->geometry().width() - tables_row_->spacing();
    if (row <= 0) return;
    // What each box adds around its table's columns: margins, the table's frame and scroll bar.
    const auto edges = [](const QWidget* box, const QTableWidget* t) {
        return box->width() - t->viewport()->width() - 2 * t->frameWidth();
    };
    const int tii_edges = edges(tii_box_, t_tii);
    const int peaks_edges = edges(peaks_card_, t_peaks);
    const int tii_whole = whole_width(t_tii, TII_NAME_COLUMN, NAME_CHARS) + tii_edges;
    const int tii_least = least_width(t_tii, TII_NAME_COLUMN, NAME_CHARS) + tii_edges;
    const int peaks_least = t_peaks->minimumWidth() + peaks_edges;
    // Whole, the card also shows its title whole.
    const int peaks_whole = std::max(
        {peaks_least, whole_width(t_peaks, PEAK_TRANSMITTER_COLUMN, PEAK_TRANSMITTER_MIN_CHARS) + peaks_edges,
         peaks_card_->minimumSizeHint().width()});
    // The TII table first: whole, else with its names cut, every column shown. Where even the
    // least peak table leaves it too little for that, it scrolls and the peak table gains nothing
    // by giving way, up to what leaves the TII box its title: the row never grows.
    int peaks = peaks_least;
    if (row - tii_whole >= peaks_least)
        peaks = std::min(row - tii_whole, peaks_whole);
    else if (row - tii_least < peaks_least)
        peaks = std::clamp(row - tii_box_->minimumSizeHint().width(), peaks_least, peaks_whole);
    if (peaks_card_->minimumWidth() != peaks || peaks_card_->maximumWidth() != peaks)
        peaks_card_->setFixedWidth(peaks);
}

void SfnPage::place_label(std::size_t i, double x, double y, const QString& text, const char* color) {
    while (labels.size() <= i) {
        auto* item = new RichTextItem(p);
        // A label over a peak near the top of the fixed range may reach into the title row
        // rather than lose its transmitter number.
        item->setClipToAxisRect(false);
        labels.push_back(item);
    }
    RichTextItem* item = labels[i];
    showing_.labels.emplace_back(QPointF(x, y), text + color);
    item->set_html(QString("<div style='text-align:center; color:") + color +
                   "; font-weight:bold; font-size:11pt'>" + text + "</div>");
    item->position->setCoords(x, y);
    item->setVisible(true);
}

void SfnPage::show_snapshot(const dsp::Snapshot& s) {
    showing_ = {};
    const bool have_curve = s.cir.delay_us && s.cir.level_db && !s.cir.delay_us->empty() &&
                            s.cir.delay_us->size() == s.cir.level_db->size();
    if (have_curve) {
        xs_ = to_qvector(std::span<const float>(*s.cir.delay_us));
        ys_ = to_qvector(std::span<const float>(*s.cir.level_db));
        curve->setData(xs_, ys_, true);
    } else {
        curve->data()->clear();  // nothing received
    }

    QVector<double> px, py;
    for (const auto& peak : s.peaks) {
        px.push_back(peak.delay_us);
        py.push_back(peak.level_db);
    }
    marks->setData(px, py, true);
    if (have_curve) {
        showing_.xs = xs_;
        showing_.ys = ys_;
    }
    showing_.peak_x = std::move(px);
    showing_.peak_y = std::move(py);

    show_labels(s, have_curve);
    show_peak_table(s);
    show_tii_table(s);
    share_row_soon();
    lb_timing->setText(timing_note(s));

    const std::size_t n = host_.txdb_size();
    lb_db->setText(n == 0   ? QString("No transmitter list loaded")
                   : n == 1 ? QString("Transmitter list: 1 entry")
                            : "Transmitter list: " + QString::number(n) + " entries");
    // The curve is an average that may stand still (nothing received, a steady channel): then
    // a replot would only paint the same picture again.
    showing_.area = p->axisRect()->rect().size();
    if (showing_ == drawn_) return;
    drawn_ = std::move(showing_);
    p->replot(QCustomPlot::rpQueuedReplot);
}

void SfnPage::show_labels(const dsp::Snapshot& s, bool have_curve) {
    std::array<QVector<double>, palette::SERIES.size()> mx, my;
    std::size_t n = 0;
    for (const auto& t : s.tii) {
        if (!t.delay_us) continue;
        const double x = t.peak_delay_us.value_or(*t.delay_us);
        double y;
        if (t.peak_level_db)
            y = *t.peak_level_db;
        else if (have_curve)
            y = level_at(xs_, ys_, x);
        else
            continue;
        const char* col = tx_color(t.no);
        const QString name = t.name.empty() ? code_text(t) : QString::fromStdString(t.name);
        QString extra;
        if (t.timing_err_us && t.no != 1)
            extra = QString("<br><span style='font-size:9pt; color:") + timing_color(*t.timing_err_us) +
                    "'>Δt " + fmt(*t.timing_err_us, "{:+.1f}") + " µs</span>";
        else if (is_reference_with_distance(t))
            extra = "<br><span style='font-size:8pt; font-weight:normal'>reference</span>";
        place_label(n, x, y + 1.0,
                    QString::number(t.no) + "<br><span style='font-size:8pt; font-weight:normal'>" +
                        escape_html(elided_name(name)) + "</span>" + extra,
                    col);
        const auto colour_index = static_cast<std::size_t>(
            std::find(palette::SERIES.begin(), palette::SERIES.end(), col) - palette::SERIES.begin());
        mx[colour_index].push_back(x);
        my[colour_index].push_back(y + 0.6);
        ++n;
    }
    for (std::size_t i = n; i < labels.size(); ++i) labels[i]->setVisible(false);
    stack_labels(n);
    for (std::size_t i = 0; i < tx_marks.size(); ++i) tx_marks[i]->setData(mx[i], my[i]);
}

void SfnPage::stack_labels(std::size_t n) {
    // The axes map coordinates to pixels only once the plot has its size.
    if (p->axisRect()->width() <= 0 || p->axisRect()->height() <= 0) return;
    // A weaker transmitter's label goes where it covers no stronger one, never over the title.
    const QRectF area = p->axisRect()->rect();
    std::vector<QRectF> placed;
    for (std::size_t i = 0; i < n; ++i) {
        RichTextItem* label = labels[i];
        const QSizeF size = label->size();
        const QPointF at = label->position->pixelPosition();
        const QPointF anchor = free_spot(at, size, placed, area);
        placed.push_back(label_box(anchor, size));
        if (anchor != at) label->position->setPixelPosition(anchor);
    }
}

void SfnPage::show_peak_table(const dsp::Snapshot& s) {
    t_peaks->setRowCount(static_cast<int>(s.peaks.size()));
    for (std::size_t i = 0; i < s.peaks.size(); ++i) {
        const auto& peak = s.peaks[i];
        const auto mt = std::find_if(s.tii.begin(), s.tii.end(), [&](const dsp::TiiEntry& t) {
            return t.peak_delay_us && std::abs(*t.peak_delay_us - peak.delay_us) < PEAK_MATCH_US;
        });
        QString transmitter;
        QString colour = palette::MUTED;
        if (mt != s.tii.end()) {
            transmitter = ("Tx " + QString::number(mt->no) + ": " + code_text(*mt) + " " +
                           QString::fromStdString(mt->name))
                              .trimmed();
            colour = tx_color(mt->no);
        }
        set_row(t_peaks, static_cast<int>(i),
                {static_cast<int>(i + 1), fmt(peak.delay_us, "{:+.2f}"), fmt(peak.km, "{:+.2f}"),
                 fmt(peak.level_db, "{:.1f}"), transmitter},
                {{PEAK_TRANSMITTER_COLUMN, colour}});
        QTableWidgetItem* name = t_peaks->item(static_cast<int>(i), PEAK_TRANSMITTER_COLUMN);
        if (name->toolTip() != transmitter) name->setToolTip(transmitter);
    }
}

void SfnPage::show_tii_table(const dsp::Snapshot& s) {
    std::optional<double> ref;
    if (const auto first = std::find_if(s.tii.begin(), s.tii.end(), [](const auto& t) { return t.no == 1; });
        first != s.tii.end())
        ref = first->delay_us;
    t_tii->setRowCount(static_cast<int>(s.tii.size()));
    for (std::size_t i = 0; i < s.tii.size(); ++i) {
        const auto& t = s.tii[i];
        std::optional<double> rel;
        if (t.delay_us && ref) rel = *t.delay_us - *ref;
        const QString error =
            is_reference_with_distance(t) ? QString("ref.") : fmt(t.timing_err_us, "{:+.2f}");
        QString name = QString::fromStdString(t.name);
        if (t.ambiguous) name += "  (ambiguous)";
        const char* col = tx_color(t.no);
        std::map<int, QString> colours{{0, col}, {TII_NAME_COLUMN, col}};
        if (t.timing_err_us) colours[8] = timing_color(*t.timing_err_us);
        set_row(t_tii, static_cast<int>(i),
                {t.no, t.main, t.sub, fmt(t.level_db, "{:.1f}"), fmt(t.delay_us, "{:+.2f}"),
                 fmt(rel, "{:+.2f}"), fmt(t.dist_km, "{:.1f}"), fmt(t.expected_us, "{:+.2f}"), error, name},
                colours);
        QTableWidgetItem* name_item = t_tii->item(static_cast<int>(i), TII_NAME_COLUMN);
        if (name_item->toolTip() != name) name_item->setToolTip(name);
    }
}

QString SfnPage::timing_note(const dsp::Snapshot& s) const {
    if (s.tii.empty()) return {};
    if (!s.gps && s.gps_silent)
        return "Timing error per transmitter: needs the receiver position — " +
               gps_silence_text(*s.gps_silent) + ".";
    if (!s.gps)
        return "Timing error per transmitter: needs the receiver position — connect a GPS or enter a manual "
               "position in Settings → GPS.";
    if (std::none_of(s.tii.begin(), s.tii.end(), [](const auto& t) { return t.dist_km.has_value(); }))
        return "Timing error per transmitter: add coordinates to the transmitter list "
               "(MainId;SubId;name;channel;lat;lon).";
    const auto ref = std::find_if(s.tii.begin(), s.tii.end(), [](const auto& t) { return t.no == 1; });
    const QString ref_name =
        ref != s.tii.end() ? elided_name(QString::fromStdString(ref->name), NOTE_NAME_CHARS) : QString("?");
    return "Position " + fmt(s.gps->lat, "{:.5f}") + ", " + fmt(s.gps->lon, "{:.5f}") + " (" +
           QString::fromStdString(s.pos_src.value_or("?")) +
           "). Timing error = measured − expected arrival difference vs. Tx 1 (" + ref_name +
           "). Positive: the transmitter is late relative to Tx 1 — reduce its delay by this amount (or "
           "increase "
           "Tx 1's).";
}

}  // namespace ombrix::ui
