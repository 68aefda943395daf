#include "ombrix/ui/header_bar.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "hxcommon/palette.h"
#include "hxcommon/qt/branding.h"
#include "hxcommon/qt/qtext.h"
#include "hxcommon/qt/widgets.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/ui/dabwidgets.h"

namespace ombrix::ui {
namespace {

// A header label: it never widens the window and is cut with "…" where its room ends.
ElidedLabel* header_label(const QString& text, const char* object_name) {
    auto* label = new ElidedLabel(text);
    label->setObjectName(object_name);
    return label;
}

// Left and right of a lamp's text together.
constexpr int LAMP_MARGINS = 20;

using hx::qtext::NO_VALUE;
using hx::qtext::qs;

}  // namespace

HeaderBar::HeaderBar(double freq_hz, QWidget* parent) : QFrame(parent) {
    setObjectName("header");
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(12, 6, 12, 6);
    h->setSpacing(10);
    build_tuning(h, freq_hz);
    h->addLayout(build_ensemble(), 1);
    h->addLayout(build_level());
    h->addLayout(build_lamps());
    h->addSpacing(10);
    // The mark alone: the program's name is in the title bar, and the ensemble label needs the room.
    h->addWidget(hx::branding::logo_label(40, nullptr, hx::branding::logo_mark()));
    h->addSpacing(4);
    settings_button_ = new QToolButton;
    settings_button_->setText("⚙");
    settings_button_->setObjectName("gear");
    settings_button_->setToolTip("Settings");
    connect(settings_button_, &QToolButton::clicked, this, &HeaderBar::settingsRequested);
    h->addWidget(settings_button_);
    // Tab reaches the frequency editor after the channel box: the editor is not the window's first
    // focus, since a focused editor selects its whole text, as for typing.
    setTabOrder(channel_box_, freq_edit_);

    select_channel(freq_hz);
}

void HeaderBar::build_tuning(QBoxLayout* bar, double freq_hz) {
    freq_edit_ = new DabFreqEdit(freq_hz / 1e6);
    freq_edit_->setFixedWidth(224);
    connect(freq_edit_, &DabFreqEdit::tuned, this, [this](double mhz) { emit tuneRequested(mhz * 1e6); });
    bar->addWidget(freq_edit_);

    auto* tuning = new QVBoxLayout;
    tuning->setSpacing(2);
    auto* mhz = new QLabel("MHz");
    mhz->setObjectName("mhz");
    tuning->addWidget(mhz);
    channel_box_ = new QComboBox;
    for (std::string_view name : dsp::SCAN_CHANNELS) channel_box_->addItem(qs(name), *dsp::channel_mhz(name));
    channel_box_->setMinimumWidth(80);
    channel_box_->setStyleSheet("font-size: 16px; font-weight: bold;");
    channel_box_->setToolTip("DAB channel (Band III)");
    connect(channel_box_, &QComboBox::activated, this,
            [this](int i) { emit tuneRequested(channel_box_->itemData(i).toDouble() * 1e6); });
    tuning->addWidget(channel_box_);
    bar->addLayout(tuning);
}

QLayout* HeaderBar::build_ensemble() {
    auto* ensemble = new QVBoxLayout;
    ensemble->setSpacing(0);
    ensemble_ = header_label(NO_VALUE, "ps");
    // Ensemble labels have at most 16 characters; a longer text still never widens the window.
    ensemble_->keep_room_for(QString(16, QChar('M')));
    ensemble_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ensemble_details_ = header_label("", "mono");
    ensemble_details_->setStyleSheet("color: #8fa3bf;");
    ensemble_details_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ensemble->addWidget(ensemble_);
    ensemble->addWidget(ensemble_details_);
    return ensemble;
}

QLayout* HeaderBar::build_level() {
    auto* level = new QVBoxLayout;
    level->setSpacing(0);
    level_ = header_label(NO_VALUE, "level");
    level_->setProperty("live", false);  // nothing received yet
    level_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    level_details_ = header_label(" ", "levelsub");
    level_details_->setAlignment(Qt::AlignRight);
    // The column always keeps room for a whole level reading and a whole details line with its
    // calibration note. Both change with every snapshot: held at that size, a new reading
    // repaints its label alone instead of laying out the header and the window.
    level_->hold_size_for("-100.0 dBµV");
    level_details_->hold_size_for("CNR -10.0 dB · MER 10.0 dB  (uncalibrated)");
    level->addWidget(level_, 0, Qt::AlignRight);
    level->addWidget(level_details_, 0, Qt::AlignRight);
    return level;
}

QLayout* HeaderBar::build_lamps() {
    lamp_grid_ = new QGridLayout;
    lamp_grid_->setSpacing(4);
    const struct {
        const char* text;
        const char* color;
    } lamps[] = {{"SYNC", hx::palette::LIVE},  {"FIC", hx::palette::LIVE},    {"AUDIO", hx::palette::LIVE},
                 {"DAB+", hx::palette::INFO},  {"TII", hx::palette::INFO},    {"GPS", hx::palette::INFO},
                 {"ERRORS", hx::palette::BAD}, {"ADC CLIP", hx::palette::BAD}};
    static_assert(std::size(lamps) == std::tuple_size_v<decltype(lamps_)>);
    for (std::size_t n = 0; n < lamps_.size(); ++n) {
        lamps_[n] = new hx::widgets::Lamp(lamps[n].text, QColor(lamps[n].color));
        // A lamp as wide as its text: the grid's columns line the two rows up, and the ensemble
        // label gets the width.
        lamps_[n]->setMinimumWidth(lamps_[n]->text_width(lamps[n].text) + LAMP_MARGINS);
        lamp_grid_->addWidget(lamps_[n], static_cast<int>(n / 4), static_cast<int>(n % 4));
    }
    return lamp_grid_;
}

void HeaderBar::show_frequency(double freq_hz) {
    freq_edit_->setValue(freq_hz / 1e6, false);
    select_channel(freq_hz);
}

void HeaderBar::select_channel(double freq_hz) {
    int index = -1;
    if (const auto name = dsp::channel_of(freq_hz)) index = channel_box_->findText(qs(*name));
    const QSignalBlocker block(channel_box_);
    channel_box_->setCurrentIndex(index);
}

void HeaderBar::show_faces(const HeaderFaces& faces) {
    ensemble_->set_full_text(faces.ens);
    ensemble_details_->set_full_text(faces.ens_sub);
    level_->set_full_text(faces.level);
    if (level_->property("live").toBool() != faces.level_live) {
        level_->setProperty("live", faces.level_live);
        level_->style()->unpolish(level_);
        level_->style()->polish(level_);
    }
    level_details_->set_full_text(faces.level_sub);
    lamp(Lamp::sync)->set_on(faces.sync);
    lamp(Lamp::fic)->set_on(faces.fic);
    lamp(Lamp::audio)->set_on(faces.audio);
    lamp(Lamp::dabp)->set_on(faces.dabp, faces.dabp_text);
    lamp(Lamp::tii)->set_on(faces.tii);
    lamp(Lamp::gps)->set_on(faces.gps);
    lamp(Lamp::err)->set_on(faces.err);
    lamp(Lamp::clip)->set_on(faces.clip);
}

}  // namespace ombrix::ui
