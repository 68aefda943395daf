#include "ombrix/ui/pages/service_page.h"

#include <QByteArray>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "ombrix/app/config.h"
#include "ombrix/dsp/fic/labels.h"
#include "ombrix/ui/dabwidgets.h"
#include "ombrix/ui/pages/page_kit.h"
#include "ombrix/ui/service_text.h"

namespace ombrix::ui {

namespace {

constexpr int SLIDESHOW_APP = 2;
// The Fire code finds a superframe whatever its RS packets; their failures have a row of their own.
constexpr char SUPERFRAMES_KEY[] = "Superframes in sync (Fire code)";

// QLabel::clear relays out and repaints the label even when it is empty already.
void clear_text(QLabel* label) {
    if (!label->text().isEmpty()) label->clear();
}
const QString SEP = QStringLiteral("  ·  ");

using hx::qtext::qs;

QString or_dash(const QStringList& names) { return names.isEmpty() ? NO_VALUE : names.join(", "); }

// The details and the counters stand one above the other: one key width lets their values line up.
void align_key_columns(std::initializer_list<QGridLayout*> grids) {
    int width = 0;
    for (QGridLayout* g : grids)
        for (int r = 0; r < g->rowCount(); ++r)
            if (QLayoutItem* key = g->itemAtPosition(r, 0); key && key->widget()) {
                // The style sheet may set the font: measure as it will be shown.
                key->widget()->ensurePolished();
                width = std::max(width, key->widget()->sizeHint().width());
            }
    for (QGridLayout* g : grids) g->setColumnMinimumWidth(0, width);
}

QString progress_text(const std::optional<dsp::MotProgress>& p) {
    if (!p) return {};
    if (p->total) return QString("receiving next image: %1 of %2 segments").arg(p->received).arg(*p->total);
    return QString("receiving image: %1 segments so far").arg(p->received);
}

}  // namespace

ServicePage::ServicePage(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(4, 4, 4, 4);
    h->addWidget(build_list());
    auto* right = new QVBoxLayout;
    right->addWidget(build_name());
    auto* cards = new QHBoxLayout;
    cards->addWidget(build_slideshow(), 3);
    cards->addWidget(build_details(), 2);
    right->addLayout(cards, 1);
    h->addLayout(right, 1);
}

QWidget* ServicePage::build_list() {
    lst_ = table({"", "Service", "Bitrate"}, 1);
    lst_->setFixedWidth(300);
    connect(lst_, &QTableWidget::cellClicked, this, &ServicePage::choose_row);
    // The arrow keys choose as a click does. Only the user moves the current row of the focused
    // list: the page's own refresh moves it with the list's signals blocked.
    connect(lst_, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (lst_->hasFocus()) choose_row(row);
    });
    return card("Audio services", lst_);
}

QWidget* ServicePage::build_name() {
    auto* frame = new QFrame;
    frame->setObjectName("card");
    auto* fv = new QVBoxLayout(frame);
    fv->setContentsMargins(16, 10, 16, 10);
    lb_name_ = new QLabel("Select a service");
    lb_name_->setObjectName("bigps");
    lb_name_->setStyleSheet("font-size: 40px;");
    lb_name_->setTextFormat(Qt::PlainText);
    lb_dls_ = new QLabel;
    lb_dls_->setObjectName("bigrt");
    lb_dls_->setWordWrap(true);
    lb_dls_->setMinimumHeight(64);
    lb_dls_->setTextFormat(Qt::PlainText);
    lb_dlp_ = new QLabel;
    lb_dlp_->setObjectName("rtplus");
    lb_dlp_->setWordWrap(true);
    lb_dlp_->setTextFormat(Qt::RichText);
    keep_line(lb_dlp_);
    fv->addWidget(lb_name_);
    fv->addWidget(lb_dls_);
    fv->addWidget(lb_dlp_);
    return frame;
}

QWidget* ServicePage::build_slideshow() {
    auto* slide_box = new QVBoxLayout;
    img_ = new ImageBox;
    lb_img_ = new QLabel;
    lb_img_->setObjectName("key");
    lb_img_->setTextFormat(Qt::PlainText);
    lb_img_->setWordWrap(true);  // the content name comes from the broadcast and may be long
    keep_line(lb_img_);
    // The progress changes with every segment: on a line of its own, it never rewraps the name's
    // line, and the line stays while it is empty.
    lb_progress_ = new QLabel;
    lb_progress_->setObjectName("key");
    lb_progress_->setTextFormat(Qt::PlainText);
    lb_progress_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    keep_line(lb_progress_);
    slide_box->addWidget(img_, 1);
    slide_box->addWidget(lb_img_);
    slide_box->addWidget(lb_progress_);
    return card("SlideShow (MOT)", nullptr, slide_box);
}

QWidget* ServicePage::build_details() {
    auto* details_box = new QVBoxLayout;
    const KvGrid details = kv_grid({{"sid", "SId / PTY"},
                                    {"codec", "Codec"},
                                    {"sr", "Sample rate / channels"},
                                    {"rate", "Bitrate / protection"},
                                    {"subch", "Sub-channel"},
                                    {"lang", "Language"},
                                    {"apps", "User applications"},
                                    {"ann", "Announcements"}},
                                   details_box);
    kv_ = details.values;
    // Lists of applications and announcement types can outgrow the card. A wrapped value takes the
    // whole column: aligned left it would keep its own narrower size hint, wrap to more lines than
    // the row's height was worked out for at the column's width, and lose the lines below.
    for (const char* key : {"apps", "ann"}) {
        kv_.at(key)->setWordWrap(true);
        details.grid->setAlignment(kv_.at(key)->box(), Qt::AlignTop);
    }
    details_box->addSpacing(8);
    auto* counters_title = new QLabel("ERROR COUNTERS (since the receiver started)");
    counters_title->setObjectName("cardtitle");
    details_box->addWidget(counters_title);
    const KvGrid counters = kv_grid({{"ber", "Channel BER (before Viterbi, since start)"},
                                     {"sf", SUPERFRAMES_KEY},
                                     {"rs", "RS corrected bytes"},
                                     {"rsf", "RS uncorrectable packets"},
                                     {"au", "AU CRC errors"},
                                     {"fire", "Fire code errors"},
                                     {"mot", "MOT objects dropped (memory)"}},
                                    details_box);
    ec_ = counters.values;
    lb_sf_key_ = qobject_cast<QLabel*>(counters.grid->itemAtPosition(1, 0)->widget());
    details_box->addStretch(1);
    btn_reset_ = new QPushButton("Reset counters (retune)");
    connect(btn_reset_, &QPushButton::clicked, this, [this] { host_.retune_now(); });
    details_box->addWidget(btn_reset_);
    align_key_columns({details.grid, counters.grid});
    return card("Service details", nullptr, details_box);
}

void ServicePage::show_snapshot(const dsp::Snapshot& s) {
    const std::optional<std::uint32_t> stored = config::selected_service(host_.settings());

    service_rows_.set_services(s.services, ServiceListing::audio);
    const QSignalBlocker refreshing(lst_);
    lst_->setRowCount(service_rows_.size());
    std::optional<int> shown_row;
    for (int i = 0; i < service_rows_.size(); ++i) {
        const ServiceTableRow& r = service_rows_.rows()[static_cast<std::size_t>(i)];
        const bool shown = stored == r.sid;
        if (shown) shown_row = i;
        set_row(lst_, i, {shown ? "▶" : "", r.label, r.bitrate},
                {{0, palette::OK}, {1, shown ? palette::BRIGHT : palette::SUBTEXT}});
    }
    // The highlight marks the service shown, however it was chosen (here, on the overview or
    // by the stored setting), not the row clicked last.
    if (!shown_row)
        lst_->clearSelection();
    else if (lst_->selectionModel()->selectedRows() != QModelIndexList{lst_->model()->index(*shown_row, 0)})
        lst_->selectRow(*shown_row);

    const dsp::ServiceRow* row = stored ? s.service(*stored) : nullptr;
    if (!row) {
        lb_name_->setText("Select a service");
        clear_text(lb_dls_);
        clear_text(lb_dlp_);
        img_->clear();
        return;
    }
    lb_name_->setText(QString::fromStdString(row->label));
    lb_dls_->setText(row->decoding ? QString::fromStdString(row->decoding->dls) : QString());
    lb_dlp_->setText(row->decoding ? dlplus_html(row->decoding->dlplus) : QString());
    show_details(*row);
    show_counters(*row);
    show_slide(s, *row, *stored);
}

void ServicePage::show_details(const dsp::ServiceRow& row) {
    const dsp::AudioFormat* a = row.decoding && row.decoding->audio ? row.decoding->audio.get() : nullptr;
    kv_.at("sid")->setText(hex_id(row.sid) + SEP + (row.pty ? qs(dsp::pty_name(*row.pty)) : NO_VALUE));
    QString codec = a ? QString::fromStdString(a->codec) : NO_VALUE;
    if (a && a->sbr) codec += SEP + "SBR";
    if (a && a->ps) codec += SEP + "PS";
    kv_.at("codec")->setText(codec);
    kv_.at("sr")->setText(a ? fmt(a->sample_rate / 1000.0, "{:g}") + " kHz" + SEP +
                                  QString::fromStdString(a->channels)
                            : NO_VALUE);
    kv_.at("rate")->setText(fmt(row.bitrate, "{} kbit/s") + SEP + QString::fromStdString(row.prot));
    kv_.at("subch")->setText(row.start ? QString("%1  (CU %2–%3)")
                                             .arg(row.subch.value_or(0))
                                             .arg(*row.start)
                                             .arg(*row.start + row.size.value_or(0) - 1)
                                       : NO_VALUE);
    kv_.at("lang")->setText(row.language ? language_name(*row.language).value_or(NO_VALUE) : NO_VALUE);
    kv_.at("apps")->setText(or_dash(app_names(row.apps, 0)));
    kv_.at("ann")->setText(or_dash(announcement_names(row.asu)));
}

void ServicePage::show_counters(const dsp::ServiceRow& row) {
    const std::optional<double> ber = row.decoding ? row.decoding->ber : std::nullopt;
    ec_.at("ber")->setText(fmt_ber(ber) + (ber ? "  (" + fmt(*ber, "{:.1e}") + ")" : QString()));
    const dsp::DecodingFigures* d = row.decoding ? &*row.decoding : nullptr;
    // Every decoded service's slideshow shares the receiver's memory bound, whatever its coding.
    ec_.at("mot")->setText(d ? QString::number(d->mot_dropped) : NO_VALUE);
    lb_sf_key_->setText(row.classic_dab() ? "Frames OK" : SUPERFRAMES_KEY);
    const auto pair = [](std::optional<long> a, std::optional<long> b) {
        return QString("%1 / %2").arg(a.value_or(0)).arg(b.value_or(0));
    };
    if (d && d->rs_packets) {
        ec_.at("sf")->setText(pair(d->sf_ok, d->sf_total));
        ec_.at("rs")->setText(fmt(d->rs_corr, "{}"));
        ec_.at("rsf")->setText(pair(d->rs_fail, d->rs_packets));
        ec_.at("au")->setText(pair(d->au_err, d->au_total));
        ec_.at("fire")->setText(fmt(d->fire_err, "{}"));
        return;
    }
    // Layer II services count their audio frames and the good ones among them; a service that is
    // not decoded counts nothing.
    if (row.classic_dab())
        ec_.at("sf")->setText(pair(d ? d->frames_ok : std::nullopt, d ? d->frames_total : std::nullopt));
    else
        ec_.at("sf")->setText(QString("%1 frames").arg(d ? d->sf_total : 0));
    for (const char* key : {"rs", "rsf", "au", "fire"}) ec_.at(key)->setText(NO_VALUE);
}

void ServicePage::show_slide(const dsp::Snapshot& s, const dsp::ServiceRow& row, std::uint32_t stored) {
    // The receiver follows a new choice one or two snapshots later; until then its selected
    // record still carries the previous service's slide.
    const bool ours = s.selected && s.selected->sid == stored;
    const std::shared_ptr<const dsp::MotObject> slide = ours ? s.selected->slide : nullptr;
    const QString progress = progress_text(ours ? s.selected->slide_progress : std::nullopt);
    if (slide) {
        img_->set_image(QByteArray(reinterpret_cast<const char*>(slide->body.data()),
                                   static_cast<qsizetype>(slide->body.size())),
                        std::make_pair(slide->transport_id, slide->time));
        lb_img_->setText(QString::fromStdString(slide->name) + SEP + QString::fromStdString(slide->mime) +
                         SEP + QString::number(slide->body.size()) + " bytes");
        lb_progress_->setText(progress);
        return;
    }
    QString status;
    if (std::find(row.apps.begin(), row.apps.end(), SLIDESHOW_APP) == row.apps.end())
        status = "This service does not signal a SlideShow (FIG 0/13)";
    else if (!progress.isEmpty())
        status = "SlideShow: " + progress + "\n(an image is shown when all segments arrived error-free)";
    else
        status = "SlideShow signalled — waiting for the first image";
    img_->clear(status);
    clear_text(lb_img_);
    clear_text(lb_progress_);
}

QString ServicePage::dlplus_title(const std::string& content_type) {
    const QString name = QString::fromStdString(content_type);
    QString title = name.mid(name.lastIndexOf('.') + 1);
    bool in_word = false;
    for (QChar& c : title) {
        const bool letter = c.isLetter();
        c = letter && !in_word ? c.toUpper() : c.toLower();
        in_word = letter;
    }
    return title;
}

QString ServicePage::dlplus_html(const dsp::DlPlusItems& items) {
    QStringList parts;
    for (const dsp::DlPlusItem& item : items)
        parts << QString("<span style='color:") + palette::MUTED + "'>" +
                     escape_html(dlplus_title(item.name)) + ":</span> " +
                     escape_html(QString::fromStdString(item.text));
    // Rich text shows a run of blanks as one; non-breaking ones keep the items visibly apart and
    // the final blank still lets a long line wrap between two items.
    return parts.join("&nbsp;&nbsp; ");
}

void ServicePage::choose_row(int row) {
    const std::optional<std::uint32_t> sid = service_rows_.sid_at(row);
    // A click first moves the current row, which has chosen the service already.
    if (sid && sid != config::selected_service(host_.settings())) host_.select_service(*sid);
}

}  // namespace ombrix::ui
