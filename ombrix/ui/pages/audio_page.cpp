/*
 * Lays out the listening controls, meters and loudness cards once, then refills them from the
 * receiver's snapshots. The constructor hands the listen button and the volume slider to the
 * host's listening object, so the page connects no handler to them itself. show_snapshot takes the
 * chosen service from the stored settings and the readings from the snapshot, and compares the two
 * before it shows a reading.
 */
#include "ombrix/ui/pages/audio_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "hxcommon/qt/theme.h"
#include "hxcommon/qt/widgets.h"
#include "ombrix/app/config.h"
#include "ombrix/ui/listening.h"
#include "ombrix/ui/pages/page_kit.h"
#include "ombrix/ui/service_text.h"

namespace ombrix::ui {

namespace {

using hx::widgets::Meter;
using hx::widgets::MeterOptions;
using hx::widgets::Zone;

// Stands for no limit at the outer end of a zone. It lies far outside the scales, so a true peak
// above the scale's end at +3 still belongs to the zone that starts at -1.
constexpr double OPEN = 1e9;
// The audio meter floors silence far below what the bars can show.
constexpr double FLOOR_DB = -120.0;

// Takes the options by value: `peak` and `lufs` each serve two meters, and setting `big` and
// moving from the copy here leaves the caller's options whole for the second one.
Meter* meter(const QString& title, const QString& unit, double vmin, double vmax, MeterOptions options) {
    options.big = true;
    auto* m = new Meter(title, unit, vmin, vmax, std::move(options));
    m->set_min_height(120);
    return m;
}

}  // namespace

AudioPage::AudioPage(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(8, 8, 8, 8);

    auto* bar = new QHBoxLayout;
    btn_play_ = new QPushButton("▶  Listen");
    btn_play_->setObjectName("play");
    btn_play_->setCheckable(true);
    btn_play_->setMinimumSize(170, 44);
    host_.listening().bind_button(btn_play_);
    bar->addWidget(btn_play_);
    bar->addWidget(new QLabel("Volume"));
    sl_ = new QSlider(Qt::Horizontal);
    // The range comes before the binding: a new QSlider ends at 99 and would clamp a volume of
    // 100.
    sl_->setRange(0, 100);
    sl_->setMaximumWidth(220);
    host_.listening().bind_slider(sl_);
    bar->addWidget(sl_);
    bar->addSpacing(20);
    lb_svc_ = new QLabel;
    lb_svc_->setStyleSheet(hx::theme::with_roles("font-size: 18px; color: @label; font-weight: bold;"));
    // The name is received text. QLabel's default format guesses at rich text, so a name with
    // angle brackets could be drawn as markup.
    lb_svc_->setTextFormat(Qt::PlainText);
    bar->addWidget(lb_svc_, 1);
    btn_reset_ = new QPushButton("Reset loudness");
    connect(btn_reset_, &QPushButton::clicked, this, [this] { host_.reset_audio_meter(); });
    bar->addWidget(btn_reset_);
    v->addLayout(bar);

    const std::vector<Zone> peak_zones = {{-1.0, OPEN, QColor(palette::BAD)},
                                          {-6, -1.0, QColor(palette::WARN)}};
    // Too quiet is a warning, too loud is bad, and the -23 marker stands in the unzoned span
    // between: -40 warns, -20 lies in no zone, -15 is bad.
    const std::vector<Zone> loudness_zones = {{-OPEN, -36, QColor(palette::WARN)},
                                              {-18, OPEN, QColor(palette::BAD)}};
    const std::vector<double> loudness_ticks = {-50, -36, -23, -18, -10, 0};
    MeterOptions peak{.zones = peak_zones, .ticks = {-60, -40, -20, -10, -6, -1, 0}, .hold_s = 2};
    m_l = meter("Left peak", "dBFS", -60, 0, peak);
    m_r = meter("Right peak", "dBFS", -60, 0, peak);
    // A title that wraps on a narrow page keeps its bracket on one line.
    m_tp = meter("True peak (max\u00a0L/R)", "dBTP", -60, 3,
                 {.zones = {{-1.0, OPEN, QColor(palette::BAD)}},
                  .ticks = {-60, -40, -20, -10, -1, 0, 3},
                  .hold_s = 3});
    MeterOptions lufs{.zones = loudness_zones, .ticks = loudness_ticks, .marker = -23, .hold_s = 0};
    m_m = meter("Loudness momentary (400\u00a0ms)", "LUFS", -50, 0, lufs);
    m_s = meter("Loudness short-term (3\u00a0s)", "LUFS", -50, 0, lufs);
    m_c = meter("L/R correlation", "", -1, 1,
                {.fmt = "{:+.2f}",
                 .zones = {{-OPEN, 0, QColor(palette::WARN)}},
                 .ticks = {-1, -0.5, 0, 0.5, 1},
                 .hold_s = 0,
                 .origin = 0});
    v->addWidget(new hx::widgets::MeterGrid({m_l, m_r, m_tp, m_m, m_s, m_c}, 3, {}, 14, true), 3);

    auto* card_row = new QHBoxLayout;
    // The first of each pair is the key by which show_snapshot finds the card. It uses at(), which
    // throws on an unknown key, so a key changed here must change there too.
    const std::pair<const char*, const char*> card_titles[] = {{"lufs_i", "INTEGRATED LOUDNESS"},
                                                               {"lra", "LOUDNESS RANGE"},
                                                               {"max_tp", "MAX TRUE PEAK"},
                                                               {"max_m", "MAX MOMENTARY"}};
    for (const auto& [key, title] : card_titles) {
        auto* frame = new QFrame;
        frame->setObjectName("card");
        auto* fv = new QVBoxLayout(frame);
        fv->setContentsMargins(16, 8, 16, 8);
        auto* title_label = new QLabel(title);
        title_label->setObjectName("cardtitle");
        auto* value = new ValueLabel(NO_VALUE);
        value->setStyleSheet(hx::theme::with_roles(
            "font-family: Consolas, monospace; font-size: 32px; font-weight: bold; color: @bright;"));
        fv->addWidget(title_label);
        fv->addWidget(value->box());
        cards_[key] = value;
        card_row->addWidget(frame);
    }
    v->addLayout(card_row);

    auto* note = new QLabel(
        "Loudness per ITU-R BS.1770-4 / EBU R128 on the decoded audio (0 dBFS = digital full scale). Target "
        "−23 LUFS (EBU R128); many DAB+ broadcasters use other targets.");
    note->setObjectName("key");
    v->addWidget(note);
}

void AudioPage::show_snapshot(const dsp::Snapshot& s) {
    const std::optional<std::uint32_t> stored = config::selected_service(host_.settings());
    const dsp::ServiceRow* row = stored ? s.service(*stored) : nullptr;
    lb_svc_->setText(row ? QString::fromStdString(row->label) : "No service selected");

    // For a snapshot or two after a new choice the receiver still meters the previous service.
    if (!s.selected || s.selected->sid != stored) {
        // Reached also without a stored choice, because an empty optional differs from any sid.
        // The meters are emptied so that the old service's levels do not stand under the new name;
        // the cards keep their last text.
        for (Meter* m : {m_l, m_r, m_tp, m_m, m_s, m_c}) m->set_value(std::nullopt);
        return;
    }
    const dsp::AudioMeterRecord& m = s.selected->meter;
    // Silence is still given as a number, -120 at the lowest; the empty value is what the branch
    // above uses when the metered service is not the chosen one.
    m_l->set_value(std::max(m.peak[0], FLOOR_DB));
    m_r->set_value(std::max(m.peak[1], FLOOR_DB));
    // One meter serves both channels and shows the louder: -3.2 and -1.5 give -1.5, still below
    // the zone at -1.
    m_tp->set_value(std::max(std::max(m.tp[0], m.tp[1]), FLOOR_DB));
    m_m->set_value(dsp::loudness_reading(m.lufs_m));
    m_s->set_value(dsp::loudness_reading(m.lufs_s));
    m_c->set_value(m.corr);

    cards_.at("lufs_i")->setText(fmt(m.lufs_i, "{:.1f} LUFS"));
    cards_.at("lra")->setText(fmt(m.lra, "{:.1f} LU"));
    // -120 is the meter's value after a reset, not a measurement.
    cards_.at("max_tp")->setText(
        fmt(m.max_tp > -100.0 ? std::optional(m.max_tp) : std::nullopt, "{:+.1f} dBTP"));
    cards_.at("max_m")->setText(fmt(m.max_m, "{:.1f} LUFS"));
}

}  // namespace ombrix::ui
