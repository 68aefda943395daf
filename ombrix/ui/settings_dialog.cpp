/*
 * Builds a scrollable two-column dialog whose controls are filled from the host's settings and
 * connected afterwards, so that loading a stored value does not write it back. A user's edit is
 * then either written straight into those settings or passed on as a signal such as gainChanged or
 * ppmChanged. State from outside comes back through the show, offer and refresh methods, which
 * block a control's signals where the update could be mistaken for the user's choice. The settings
 * object belongs to the host and is fetched from it again in each handler that writes to it.
 */
#include "ombrix/ui/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontMetricsF>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "hxcommon/qt/diagnostics.h"
#include "hxcommon/qt/qtext.h"
#include "hxcommon/qt/widgets.h"
#include "ombrix/ui/listening.h"
#include "ombrix/ui/pages/map_tiles.h"
#include "ombrix/ui/pages/report_page.h"
#include "ombrix/ui/receiver_tools.h"
#include "ombrix/ui/slot_guard.h"

namespace ombrix::ui {
namespace {

using hx::qtext::qs;

// A label that shows text from outside (a device, the system) never as rich text.
QLabel* plain_label(const QString& text, const char* object_name = nullptr) {
    auto* label = new QLabel(text);
    // QLabel's default format guesses from the content whether it is rich text, so a device name
    // that looks like markup would be interpreted.
    label->setTextFormat(Qt::PlainText);
    if (object_name) label->setObjectName(object_name);
    return label;
}

// The display settings as stored, applied to every meter at once.
void configure_meters(const config::Settings& cfg) {
    const config::MeterDisplay stored = config::meter_display(cfg);
    hx::widgets::MeterSettings display;
    display.style = stored.style;
    display.seg_size = stored.led_size;
    display.peak = stored.peak_hold;
    display.peak_time = stored.peak_time;
    display.orient = stored.orientation;
    hx::widgets::Meter::configure(display);
}

// A line edit never narrower than its placeholder needs, in the font and frame the style gives it:
// the placeholder tells what to type and is drawn cut with "…" where the field is too narrow.
void keep_room_for_placeholder(QLineEdit* edit) {
    // The style may still change the font and frame of a widget that was never shown; measuring
    // before this could use the wrong ones.
    edit->ensurePolished();
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth =
        edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QFontMetricsF metrics(edit->font());
    // The line edit insets its text by 2 px a side, and its placeholder by the font's largest left
    // bearing more; 2 px absorb the rounding of whole-pixel metrics.
    const double insets = 2 * 2 + std::max(0.0, -metrics.minLeftBearing()) + 2;
    const QMargins margins = edit->textMargins();
    // Rounded up so that no fraction of a pixel is lost: a 300.2 px placeholder with a left
    // bearing of -1.5 has insets of 7.5 and needs 308 px.
    const int text = static_cast<int>(std::ceil(metrics.horizontalAdvance(edit->placeholderText()) + insets));
    const QSize contents(text + margins.left() + margins.right(), edit->fontMetrics().height());
    // The style adds its own frame and padding around the contents, which is why the option above
    // has to carry the line width.
    edit->setMinimumWidth(
        edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, edit).width());
}

// Selects the item whose data equals `data`, else leaves the first one.
void select_data(QComboBox* combo, const QVariant& data) {
    // findData gives -1 for a value the box does not offer, and setting that index would leave the
    // box empty.
    if (const int i = combo->findData(data); i >= 0) combo->setCurrentIndex(i);
}

// Each box offers the range the settings hold its limit to.
struct LimitBox {
    // Points at a string literal, which lives as long as the program, so handlers may keep the
    // pointer.
    const char* key;
    const char* label;
    int decimals;
};
// The order here is the order of the rows in the form. Each key must be one that
// config::limit_range knows, because build_limits_group takes the range's value without a
// fallback.
constexpr LimitBox LIMIT_BOXES[] = {
    {"level_min_dbm", "Minimum RF level (dBm)", 0},
    {"cnr_min", "Minimum CNR (dB)", 1},
    {"mer_min", "Minimum MER (dB)", 1},
    {"freq_off_max_hz", "Max. frequency offset (Hz)", 0},
    {"audio_err_max", "Max. audio errors (% of time)", 1},
    {"loudness_target", "Loudness target (LUFS)", 1},
    {"true_peak_max", "Max. true peak (dBTP)", 1},
};

// A stored rate outside this list leaves the box on its first entry, 4800.
constexpr int GPS_BAUDS[] = {4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace

SettingsDialog::SettingsDialog(SettingsHost& host, SettingsDialogDeps deps, QWidget* parent)
    : QDialog(parent), host_(host), deps_(std::move(deps)) {
    configure_meters(host_.settings());
    setWindowTitle("Settings");
    // The same floor as in dialog_size, so the user cannot drag the dialog narrower than its
    // computed size may be.
    setMinimumWidth(900);
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Every control inside takes focus and is scrolled into view when it does; the area itself
    // would be a Tab stop that shows nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll, 1);
    auto* content = new QWidget;
    auto* columns = new QHBoxLayout(content);
    columns->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    scroll->setWidget(content);

    // Within a column the call order is the order from top to bottom: receiver, level, GPS and
    // audio on the left; display, limits and diagnostics on the right. The stretches come after
    // the groups so that spare height gathers below them.
    build_receiver_group(left);
    build_level_group(left);
    build_display_group(right);
    build_gps_group(left);
    build_limits_group(right);
    build_audio_group(left);
    build_diagnostics_group(right);

    left->addStretch(1);
    right->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button has the reject role. Hiding keeps the dialog and its widgets alive, so the
    // show methods can go on updating them while it is closed.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    outer->addWidget(buttons);
    // Return in a field finishes that edit only: a dialog's push buttons are its default buttons
    // by Qt's rule, and the first of them is Start/Stop.
    for (auto* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
    // Runs after the groups are built, since the size hints it reads must cover their contents.
    fit_to_screen(content);
    refresh_calibration();
}

void SettingsDialog::build_receiver_group(QBoxLayout* column) {
    config::Settings& cfg = host_.settings();
    auto* receiver = new QGroupBox("Receiver");
    auto* form = new QFormLayout(receiver);
    source_ = new QComboBox;
    for (const auto& type : sources::SOURCES) source_->addItem(qs(type.name));
    // A configured name that is not in the list leaves the first source selected.
    if (const int i = source_->findText(qs(config::source_name(cfg))); i >= 0) source_->setCurrentIndex(i);
    // The last accepted choice, which choose_source compares with and returns to when the host
    // refuses a change.
    source_index_ = source_->currentIndex();
    connect(source_, &QComboBox::currentIndexChanged, this,
            [this](int index) { guarded("source", [&] { choose_source(index); }); });
    start_ = new QPushButton("▶ Start");
    start_->setCheckable(true);
    // The click is only passed on; the caption changes when show_running is called, not here.
    connect(start_, &QPushButton::toggled, this, &SettingsDialog::runToggled);
    auto* source_row = new QHBoxLayout;
    source_row->addWidget(source_, 1);
    source_row->addWidget(start_);
    form->addRow("Source", source_row);

    device_ = plain_label(hx::qtext::NO_VALUE, "key");
    form->addRow("Device", device_);

    autostart_ = new QCheckBox("Start the receiver automatically on launch");
    autostart_->setChecked(config::autostart(cfg));
    connect(autostart_, &QCheckBox::toggled, this,
            [this](bool on) { config::set_autostart(host_.settings(), on); });
    form->addRow("", autostart_);

    gain_ = new QComboBox;
    // An invalid QVariant stands for automatic gain and reaches gainChanged as nullopt. The
    // numeric gains are added later by offer_gains.
    gain_->addItem("Automatic", QVariant());
    connect(gain_, &QComboBox::currentIndexChanged, this, [this](int) {
        const QVariant data = gain_->currentData();
        emit gainChanged(data.isValid() ? std::optional(data.toDouble()) : std::nullopt);
    });
    form->addRow("Gain", gain_);

    ppm_ = new QDoubleSpinBox;
    ppm_->setRange(config::PPM_MIN, config::PPM_MAX);
    ppm_->setDecimals(1);
    // With tracking off, valueChanged waits until the entry is finished; otherwise typing 12 would
    // first apply 1.
    ppm_->setKeyboardTracking(false);
    ppm_->setValue(config::ppm(cfg));
    // Needs both source_ and ppm_ to exist, and comes before the connection below so that rounding
    // the stored value here does not emit ppmChanged.
    fit_ppm_to_source();
    connect(ppm_, &QDoubleSpinBox::valueChanged, this, &SettingsDialog::ppmChanged);
    auto* from_offset = new QPushButton("← from offset");
    from_offset->setToolTip(
        "Calculate the crystal correction from the measured frequency offset of the current ensemble\n"
        "(assumes the transmitter is exactly on frequency, which DAB transmitters normally are).");
    connect(from_offset, &QPushButton::clicked, this,
            [this] { guarded("ppm from offset", [&] { set_ppm_from_offset(); }); });
    auto* ppm_row = new QHBoxLayout;
    ppm_row->addWidget(ppm_, 1);
    ppm_row->addWidget(from_offset);
    form->addRow("Crystal correction (ppm)", ppm_row);
    column->addWidget(receiver);
}

void SettingsDialog::build_level_group(QBoxLayout* column) {
    auto* group = new QGroupBox("Level");
    auto* form = new QFormLayout(group);
    unit_ = new QComboBox;
    // The enum's value travels as item data and is cast back when the choice changes, so the
    // caption and position of an entry can change without affecting what is stored.
    unit_->addItem("dBm", static_cast<int>(config::LevelUnit::dbm));
    unit_->addItem("dBµV (50 Ω)", static_cast<int>(config::LevelUnit::dbuv));
    select_data(unit_, static_cast<int>(config::level_unit(host_.settings())));
    connect(unit_, &QComboBox::currentIndexChanged, this, [this](int) {
        config::set_level_unit(host_.settings(),
                               static_cast<config::LevelUnit>(unit_->currentData().toInt()));
    });
    form->addRow("Unit", unit_);

    calibration_ = plain_label(hx::qtext::NO_VALUE);
    calibration_->setWordWrap(true);
    auto* calibrate_button = new QPushButton("Absolute calibration…");
    calibrate_button->setToolTip(
        "Connect a signal generator (DAB signal or CW in the band) with a known level and enter it.");
    connect(calibrate_button, &QPushButton::clicked, this,
            [this] { guarded("calibration", [&] { calibrate(); }); });
    auto* row = new QHBoxLayout;
    row->addWidget(calibration_, 1);
    row->addWidget(calibrate_button);
    form->addRow("Calibration", row);
    column->addWidget(group);
}

void SettingsDialog::build_display_group(QBoxLayout* column) {
    const config::MeterDisplay display = config::meter_display(host_.settings());
    auto* group = new QGroupBox("Display");
    auto* form = new QFormLayout(group);
    meter_style_ = new QComboBox;
    meter_style_->addItem("Broadcast (yellow / red)", "broadcast");
    meter_style_->addItem("LED bars", "led");
    meter_style_->addItem("Solid bars", "solid");
    meter_style_->addItem("Gradient bars", "gradient");
    select_data(meter_style_, qs(display.style));
    orientation_ = new QComboBox;
    orientation_->addItem("Horizontal", "horizontal");
    orientation_->addItem("Vertical", "vertical");
    select_data(orientation_, qs(display.orientation));
    peak_hold_ = new QCheckBox("show peak hold");
    peak_hold_->setChecked(display.peak_hold);
    // One handler serves the three controls: a change to one of them stores them all again, which
    // is harmless because the others hold their stored values.
    const auto apply = [this] { guarded("display", [&] { apply_display(); }); };
    connect(meter_style_, &QComboBox::currentIndexChanged, this, apply);
    connect(orientation_, &QComboBox::currentIndexChanged, this, apply);
    connect(peak_hold_, &QCheckBox::toggled, this, apply);
    form->addRow("Meter style", meter_style_);
    form->addRow("Meter orientation", orientation_);
    form->addRow("Peak hold", peak_hold_);

    // The Map page's optional background; it reads the folder at each update.
    map_tiles_ = new QLineEdit(qs(config::map_tiles_dir(host_.settings())));
    map_tiles_->setPlaceholderText("none");
    map_tiles_->setToolTip(
        "A folder of map tiles in the z/x/y layout (z/x/y.png or .jpg), drawn under the "
        "Map page's route.\nNothing is downloaded; empty: no background.");
    // editingFinished comes on Return or when the field loses focus, so a half-typed path is not
    // stored at each key.
    connect(map_tiles_, &QLineEdit::editingFinished, this, [this] { store_map_tiles(map_tiles_->text()); });
    map_tiles_choose_ = new QPushButton("Choose\u2026");
    connect(map_tiles_choose_, &QPushButton::clicked, this, [this] {
        const QString folder = deps_.prompts->choose_folder("Map tiles folder", map_tiles_->text().trimmed());
        // An empty answer keeps the present folder; only clearing the field by hand removes it.
        if (!folder.isEmpty()) store_map_tiles(folder);
    });
    auto* tiles_row = new QHBoxLayout;
    tiles_row->addWidget(map_tiles_, 1);
    tiles_row->addWidget(map_tiles_choose_);
    form->addRow("Map tiles", tiles_row);
    map_tiles_status_ = plain_label(tiles_folder_status(map_tiles_->text().trimmed()), "key");
    map_tiles_status_->setWordWrap(true);
    form->addRow(map_tiles_status_);
    column->addWidget(group);
}

// Typed and chosen folders both end here, so field, setting and status line stay in step. setText
// does not emit editingFinished, hence the handler that calls this is not triggered again.
void SettingsDialog::store_map_tiles(const QString& folder) {
    const QString trimmed = folder.trimmed();
    map_tiles_->setText(trimmed);
    config::set_map_tiles_dir(host_.settings(), trimmed.toStdString());
    map_tiles_status_->setText(tiles_folder_status(trimmed));
}

void SettingsDialog::build_gps_group(QBoxLayout* column) {
    auto* group = new QGroupBox("GPS (NMEA)");
    auto* form = new QFormLayout(group);
    gps_port_ = new QComboBox;
    // Filled and selected before the handlers below are connected, so opening the dialog neither
    // rewrites the GPS settings nor emits gpsChanged.
    fill_gps_ports();
    gps_baud_ = new QComboBox;
    for (const int baud : GPS_BAUDS) gps_baud_->addItem(QString::number(baud), baud);
    select_data(gps_baud_, config::gps_baud(host_.settings()));
    const auto changed = [this] { guarded("GPS port", [&] { store_gps(); }); };
    connect(gps_port_, &QComboBox::currentIndexChanged, this, changed);
    connect(gps_baud_, &QComboBox::currentIndexChanged, this, changed);
    auto* row = new QHBoxLayout;
    row->addWidget(gps_port_, 1);
    row->addWidget(gps_baud_);
    form->addRow("Serial port", row);

    gps_status_ = plain_label(hx::qtext::NO_VALUE, "key");
    form->addRow("Status", gps_status_);

    position_ = new QLineEdit(qs(config::manual_position(host_.settings())));
    position_->setPlaceholderText("e.g. 48.5123, 9.0456  (used when there is no GPS fix)");
    position_->setToolTip(
        "Fixed receiver position in decimal degrees (WGS84) for stationary measurements.\n"
        "Needed for the SFN timing error per transmitter when no GPS is connected.");
    // Must follow setPlaceholderText, whose text it measures.
    keep_room_for_placeholder(position_);
    connect(position_, &QLineEdit::editingFinished, this, [this] {
        // Only blanks at the ends are dropped; the text is otherwise stored as typed, without
        // being parsed here.
        config::set_manual_position(host_.settings(), position_->text().trimmed().toStdString());
    });
    form->addRow("Manual position", position_);
    column->addWidget(group);
}

void SettingsDialog::build_limits_group(QBoxLayout* column) {
    auto* group = new QGroupBox("Report limits");
    auto* form = new QFormLayout(group);
    for (const LimitBox& def : LIMIT_BOXES) {
        auto* box = new QDoubleSpinBox;
        const config::Range range = config::limit_range(def.key).value();
        // Range and decimals must precede the value, because a spin box clamps and rounds what it
        // is given. Qt's default range of 0 to 99.99 would turn a limit of -70 into 0.
        box->setRange(range.min, range.max);
        box->setDecimals(def.decimals);
        box->setValue(config::limit(host_.settings(), def.key));
        connect(box, &QDoubleSpinBox::valueChanged, this,
                [this, key = def.key](double v) { config::set_limit(host_.settings(), key, v); });
        form->addRow(def.label, box);
        limit_boxes_.emplace_back(def.key, box);
    }
    // Where the next report is proposed; saving one elsewhere makes that folder the next one's.
    report_folder_ = new QLineEdit(qs(config::report_dir(host_.settings())));
    // The default folder is shown only as a placeholder, so an untouched field still stores an
    // empty text and not that path.
    report_folder_->setPlaceholderText(default_report_folder());
    report_folder_->setToolTip("Where the next report is proposed; empty: " + default_report_folder());
    connect(report_folder_, &QLineEdit::editingFinished, this, [this] {
        config::set_report_dir(host_.settings(), report_folder_->text().trimmed().toStdString());
    });
    // A folder's path needs the group's whole width: beside the label it would show a few letters.
    form->addRow(new QLabel("Report folder"));
    form->addRow(report_folder_);
    column->addWidget(group);
}

void SettingsDialog::build_audio_group(QBoxLayout* column) {
    auto* group = new QGroupBox("Audio");
    auto* row = new QHBoxLayout(group);
    row->addWidget(new QLabel("Volume"));
    volume_ = new QSlider(Qt::Horizontal);
    volume_->setRange(0, 100);
    // No volume is read from the settings here; the slider is handed to the host's listening
    // object, with its range already set.
    host_.listening().bind_slider(volume_);
    row->addWidget(volume_, 1);
    column->addWidget(group);
}

void SettingsDialog::build_diagnostics_group(QBoxLayout* column) {
    auto* group = new QGroupBox("Diagnostics");
    auto* grid = new QGridLayout(group);
    detailed_log_ = new QCheckBox("Detailed logging");
    detailed_log_->setChecked(config::log_detailed(host_.settings()));
    connect(detailed_log_, &QCheckBox::toggled, this, [this](bool on) {
        guarded("logging", [&] {
            // Stored for the next launch and switched on or off at once, so no restart is needed.
            config::set_log_detailed(host_.settings(), on);
            hx::diagnostics::set_detailed(on);
        });
    });
    auto* check = new QPushButton("Check dongle && driver");
    connect(check, &QPushButton::clicked, this,
            [this] { guarded("dongle check", [&] { check_driver(true); }); });
    auto* logs = new QPushButton("Open log folder");
    connect(logs, &QPushButton::clicked, this, [this] { guarded("log folder", [&] { open_log_folder(); }); });
    auto* package = new QPushButton("Save support package…");
    connect(package, &QPushButton::clicked, this,
            [this] { guarded("support package", [&] { save_support_package(); }); });
    grid->addWidget(detailed_log_, 0, 0);
    grid->addWidget(check, 0, 1);
    grid->addWidget(logs, 1, 0);
    grid->addWidget(package, 1, 1);
    column->addWidget(group);
}

void SettingsDialog::fit_to_screen(QWidget* content) {
    // Without a screen (headless start-up) the minimum width is all there is to go by.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The width goes by the smallest the content can take, the height by what it would like. With
    // 1200 px of content on 1080 available, the height becomes min(1280, 1020) = 1020 and the
    // scroll area covers the rest.
    resize(dialog_size(content->minimumSizeHint().width(), content->sizeHint().height(),
                       screen->availableGeometry()));
}

// Stores the controls first and configures the meters from the settings afterwards, so that values
// without a control here, such as the LED size and the peak time, keep what is stored.
void SettingsDialog::apply_display() {
    config::Settings& cfg = host_.settings();
    config::set_meter_style(cfg, meter_style_->currentData().toString().toStdString());
    config::set_meter_orientation(cfg, orientation_->currentData().toString().toStdString());
    config::set_peak_hold(cfg, peak_hold_->isChecked());
    configure_meters(cfg);
}

// ---------------------------------------------------------------------------------------------
// What the window shows in the dialog

void SettingsDialog::choose_source(int index) {
    if (index == source_index_) return;
    // The box already shows the new entry when its signal arrives, so a refusal has to set it
    // back. Signals are blocked meanwhile so that the return is not reported as another choice.
    if (!host_.may_change_source()) {
        const QSignalBlocker block(source_);
        source_->setCurrentIndex(source_index_);
        return;
    }
    source_index_ = index;
    // Only an accepted source may change the ppm box, because losing a decimal can alter the
    // correction in use.
    fit_ppm_to_source();
}

void SettingsDialog::fit_ppm_to_source() {
    const sources::SourceType* type = sources::find_source(chosen_source());
    // A name without a registry entry gives a null pointer and is treated like a source that takes
    // tenths.
    const bool whole = type && type->kind == "rtl";
    // Fewer decimals round the value shown, and that new value is applied as any other.
    ppm_->setDecimals(whole ? 0 : 1);
    ppm_->setSuffix(whole ? "  (whole ppm)" : QString());
    ppm_->setToolTip(whole ? "The RTL-SDR (rtl_tcp) takes the crystal correction in whole ppm." : QString());
}

// The item texts are the registry's names, so the shown text serves as the key for find_source.
std::string SettingsDialog::chosen_source() const { return source_->currentText().toStdString(); }

void SettingsDialog::show_running(bool running) {
    // Without the block, setChecked would emit runToggled and a mere state update would look like
    // a request to start or stop.
    const QSignalBlocker block(start_);
    start_->setChecked(running);
    start_->setText(running ? "■ Stop" : "▶ Start");
}

void SettingsDialog::show_device(const QString& text) { device_->setText(text); }

// Replaces the gain list with the one given and selects the stored gain in it. Returns false only
// when a gain is stored but not offered; the box then shows Automatic while the setting stays
// unchanged, and the caller has to deal with the difference.
bool SettingsDialog::offer_gains(const std::vector<double>& gains, bool tenths) {
    const std::optional<double> stored = config::gain(host_.settings());
    int chosen = 0;
    // Clearing and refilling moves the current index, which would otherwise send gainChanged for
    // entries nobody chose.
    const QSignalBlocker block(gain_);
    gain_->clear();
    gain_->addItem("Automatic", QVariant());
    for (const double g : gains) {
        gain_->addItem(tenths ? QString::asprintf("%.1f dB", g) : QString::asprintf("%.0f", g), g);
        // The tolerance is half of the tenth shown, so tiny floating-point differences still
        // match. With gains 0, 20.7 and 40.2 and 40.2 stored, chosen becomes 3; a match is never
        // 0, as that index is Automatic.
        if (stored && std::abs(*stored - g) < 0.05) chosen = gain_->count() - 1;
    }
    gain_->setCurrentIndex(chosen);
    return !stored || chosen != 0;
}

void SettingsDialog::show_gps_status(const QString& text) { gps_status_->setText(text); }

void SettingsDialog::refresh_calibration() { calibration_->setText(cal_label(host_.settings())); }

// ---------------------------------------------------------------------------------------------
// GPS

void SettingsDialog::fill_gps_ports() {
    // Once the box is connected, adding "Off" to the empty list would run store_gps and overwrite
    // the stored port before it is read below.
    const QSignalBlocker block(gps_port_);
    gps_port_->clear();
    gps_port_->addItem("Off", QString());
    // The description is for the eye only; the item data holds the bare device name, which is what
    // gets stored and searched for.
    for (const auto& [device, description] : deps_.list_ports())
        gps_port_->addItem(qs(device) + " — " + qs(description), qs(device));
    const QString stored = qs(config::gps_port(host_.settings()));
    // An unplugged receiver stays visible and chosen.
    if (!stored.isEmpty() && gps_port_->findData(stored) < 0) gps_port_->addItem(stored, stored);
    const int i = gps_port_->findData(stored);
    // Index 0 is "Off", which is also where an empty stored port ends up.
    gps_port_->setCurrentIndex(i >= 0 ? i : 0);
}

void SettingsDialog::store_gps() {
    // Port and baud rate are stored together, with an empty port for "Off". The signal follows the
    // write so that a receiver reading the settings finds the new values.
    config::set_gps(host_.settings(), gps_port_->currentData().toString().toStdString(),
                    gps_baud_->currentData().toInt());
    emit gpsChanged();
}

}  // namespace ombrix::ui
