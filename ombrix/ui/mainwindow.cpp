#include "ombrix/ui/mainwindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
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
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "hxcommon/audio.h"
#include "hxcommon/diaglog.h"
#include "hxcommon/product.h"
#include "hxcommon/qt/branding.h"
#include "hxcommon/qt/diagnostics.h"
#include "hxcommon/qt/widgets.h"
#include "ombrix/app/config.h"
#include "ombrix/dsp/measure.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/sources/base.h"
#include "ombrix/sources/registry.h"
#include "ombrix/ui/complete_snapshot.h"
#include "ombrix/ui/dabwidgets.h"
#include "ombrix/ui/driver_check.h"
#include "ombrix/ui/header_faces.h"
#include "ombrix/ui/listening.h"
#include "ombrix/ui/pages/page_kit.h"
#include "ombrix/ui/receiver_chain.h"
#include "ombrix/ui/receiver_tools.h"
#include "ombrix/ui/service_text.h"
#include "ombrix/ui/slot_guard.h"
#include "ombrix/ui/tooldeps.h"

namespace ombrix::ui {
namespace {

const hx::log::Logger& logger() { return hx::log::get("ombx"); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A label that shows text from outside (the air, a device, the system) never as rich text:
// `<img src=...>` in an ensemble label would make Qt load local files.
QLabel* plain_label(const QString& text, const char* object_name = nullptr) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    if (object_name) label->setObjectName(object_name);
    return label;
}

// A header label: it never widens the window and is cut with "…" where its room ends.
ElidedLabel* header_label(const QString& text, const char* object_name) {
    auto* label = new ElidedLabel(text);
    label->setObjectName(object_name);
    return label;
}

// The kind of a source name. A name that is not one of ours (a hand-edited file) counts as the
// RTL-SDR source: that is what the source list shows for it and what the next start stores.
std::string kind_of(const std::string& name) {
    if (const auto* type = sources::find_source(name)) return std::string(type->kind);
    return "rtl";
}

// The display settings as stored, applied to every meter at once.
void configure_meters(const nlohmann::ordered_json& cfg) {
    hx::widgets::MeterSettings display;
    display.style = config::text(cfg, "meter_style", "broadcast");
    display.seg_size = config::text(cfg, "led_size", "normal");
    display.peak = config::flag(cfg, "peak_hold", true);
    display.peak_time = config::number(cfg, "peak_time", 0.0);
    display.orient = config::text(cfg, "meter_orient", "vertical");
    hx::widgets::Meter::configure(display);
}

// Selects the item whose data equals `data`, else leaves the first one.
void select_data(QComboBox* combo, const QVariant& data) {
    if (const int i = combo->findData(data); i >= 0) combo->setCurrentIndex(i);
}

struct LimitBox {
    const char* key;
    const char* label;
    double min, max;
    int decimals;
};
constexpr LimitBox LIMIT_BOXES[] = {
    {"level_min_dbm", "Minimum RF level (dBm)", -120, 0, 0},
    {"cnr_min", "Minimum CNR (dB)", 0, 50, 1},
    {"mer_min", "Minimum MER (dB)", 0, 50, 1},
    {"freq_off_max_hz", "Max. frequency offset (Hz)", 0, 2000, 0},
    {"audio_err_max", "Max. audio errors (% of time)", 0, 100, 1},
    {"loudness_target", "Loudness target (LUFS)", -40, 0, 1},
    {"true_peak_max", "Max. true peak (dBTP)", -20, 3, 1},
};

constexpr int GPS_BAUDS[] = {4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace

MainWindow::MainWindow(MainWindowDeps deps, QWidget* parent) : QMainWindow(parent), deps_(std::move(deps)) {
    if (!deps_.usb) deps_.usb = std::make_shared<SystemUsbDriver>();
    if (!deps_.make_gps) deps_.make_gps = system_gps();
    if (!deps_.list_ports) deps_.list_ports = system_ports();
    if (!deps_.open_folder) deps_.open_folder = desktop_folder_opener();
    setWindowTitle(qs(hx::product::get().name) + " — Halvex");
    // On a screen too small for the full size the window opens smaller, wholly on it.
    const QScreen* screen = QGuiApplication::primaryScreen();
    resize(screen ? window_size(screen->availableGeometry()) : QSize(1500, 920));
    cfg_ = deps_.settings->load();

    chain_ = std::make_unique<ReceiverChain>(
        ChainParts{deps_.make_source, deps_.make_worker, deps_.sleep, deps_.scheduler}, cfg_);
    connect_chain();
    listening_ = new Listening(config::number(cfg_, "volume"), this);
    connect_listening();

    configure_meters(cfg_);

    _build_ui();
    _start_gps();

    // Shown over the window rather than before it: the user sees what the defaults replaced.
    if (const QString notice = deps_.settings->load_notice(); !notice.isEmpty())
        QTimer::singleShot(0, this, [this, notice] { deps_.prompts->warning("Settings", notice); });

    if (config::flag(cfg_, "autostart", true)) chain_->schedule_start(ReceiverChain::AUTOSTART_DELAY_MS);
}

MainWindow::~MainWindow() {
    chain_->cancel_pending_starts();
    stop_receiver();
    _stop_gps();
}

// ---------------------------------------------------------------------------------------------
// Layout and navigation

void MainWindow::_build_ui() {
    auto* central = new QWidget;
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(8, 6, 8, 4);
    v->setSpacing(6);
    _build_settings();
    v->addWidget(_build_header());

    tabs = new QTabWidget;
    pages_ = deps_.pages(*this);
    for (const Page& page : pages_.pages) tabs->addTab(page.widget, page.title);
    tabs->tabBar()->hide();

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(tabs, 1);
    row->addWidget(_build_nav());
    v->addLayout(row, 1);
    setCentralWidget(central);

    status = plain_label("Stopped");
    // A long device error must not make the window wider than the screen: the label is clipped
    // and the whole text is its tooltip.
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar()->addWidget(status, 1);
}

QWidget* MainWindow::_build_nav() {
    auto* column = new QWidget;
    column->setFixedWidth(176);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    nav_group = new QButtonGroup(column);
    nav_group->setExclusive(true);
    for (int i = 0; i < tabs->count(); ++i) {
        auto* button = new QPushButton(tabs->tabText(i));
        button->setObjectName("nav");
        button->setCheckable(true);
        button->setMinimumHeight(46);
        button->setCursor(Qt::PointingHandCursor);
        nav_group->addButton(button, i);
        layout->addWidget(button);
    }
    layout->addStretch(1);

    connect(nav_group, &QButtonGroup::idClicked, tabs, &QTabWidget::setCurrentIndex);
    connect(tabs, &QTabWidget::currentChanged, this, [this](int i) {
        if (auto* button = nav_group->button(i)) button->setChecked(true);
    });
    connect(tabs, &QTabWidget::currentChanged, this, [this](int) {
        if (last_) guarded("page change", [&] { _update_tab(*last_); });
    });
    connect(tabs, &QTabWidget::currentChanged, this, &MainWindow::_tab_changed);
    if (auto* first = nav_group->button(0)) first->setChecked(true);
    return column;
}

void MainWindow::_tab_changed(int) { chain_->set_want_figs(tabs->currentIndex() == PAGE_FIG); }

// ---------------------------------------------------------------------------------------------
// Header

QFrame* MainWindow::_build_header() {
    auto* frame = new QFrame;
    frame->setObjectName("header");
    auto* h = new QHBoxLayout(frame);
    h->setContentsMargins(12, 6, 12, 6);
    h->setSpacing(10);

    freq_edit = new DabFreqEdit(config::frequency(cfg_) / 1e6);
    freq_edit->setFixedWidth(224);
    // Not the window's first focus: a focused editor selects its whole text, as for typing.
    freq_edit->setFocusPolicy(Qt::ClickFocus);
    connect(freq_edit, &DabFreqEdit::tuned, this,
            [this](double mhz) { guarded("tune", [&] { tune(mhz * 1e6); }); });
    h->addWidget(freq_edit);

    auto* tuning = new QVBoxLayout;
    tuning->setSpacing(2);
    auto* mhz = new QLabel("MHz");
    mhz->setObjectName("mhz");
    tuning->addWidget(mhz);
    cb_ch = new QComboBox;
    for (std::string_view name : dsp::SCAN_CHANNELS)
        cb_ch->addItem(QString::fromUtf8(name.data(), static_cast<int>(name.size())),
                       *dsp::channel_mhz(name));
    cb_ch->setMinimumWidth(80);
    cb_ch->setStyleSheet("font-size: 16px; font-weight: bold;");
    cb_ch->setToolTip("DAB channel (Band III)");
    connect(cb_ch, &QComboBox::activated, this,
            [this](int i) { guarded("channel", [&] { tune(cb_ch->itemData(i).toDouble() * 1e6); }); });
    tuning->addWidget(cb_ch);
    h->addLayout(tuning);

    auto* ensemble = new QVBoxLayout;
    ensemble->setSpacing(0);
    lb_ens = header_label("—", "ps");
    lb_ens->setMinimumWidth(150);
    // The labels take the room the layout gives them: a long label never widens the window.
    lb_ens->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lb_ens_sub = header_label("", "mono");
    lb_ens_sub->setStyleSheet("color: #8fa3bf;");
    lb_ens_sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ensemble->addWidget(lb_ens);
    ensemble->addWidget(lb_ens_sub);
    h->addLayout(ensemble, 1);

    auto* level = new QVBoxLayout;
    level->setSpacing(0);
    lb_level = header_label("—", "level");
    lb_level->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lb_level_sub = header_label(" ", "levelsub");
    lb_level_sub->setAlignment(Qt::AlignRight);
    // The column always keeps room for a whole level reading such as "-100.0 dBµV", and takes the
    // width of the whole details line where the window has it.
    lb_level->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    for (QLabel* label : {lb_level, lb_level_sub}) label->setMinimumWidth(190);
    level->addWidget(lb_level);
    level->addWidget(lb_level_sub);
    h->addLayout(level);

    lamp_grid = new QGridLayout;
    lamp_grid->setSpacing(4);
    const struct {
        hx::widgets::Lamp** field;
        const char* text;
        const char* color;
    } lamps[] = {{&lamp_sync, "SYNC", "#3ee06d"},   {&lamp_fic, "FIC", "#3ee06d"},
                 {&lamp_audio, "AUDIO", "#3ee06d"}, {&lamp_dabp, "DAB+", "#3b8cff"},
                 {&lamp_tii, "TII", "#3b8cff"},     {&lamp_gps, "GPS", "#3b8cff"},
                 {&lamp_err, "ERRORS", "#ef4444"},  {&lamp_clip, "ADC CLIP", "#ef4444"}};
    for (int n = 0; n < 8; ++n) {
        *lamps[n].field = new hx::widgets::Lamp(lamps[n].text, QColor(lamps[n].color));
        lamp_grid->addWidget(*lamps[n].field, n / 4, n % 4);
    }
    h->addLayout(lamp_grid);
    h->addSpacing(10);
    h->addWidget(hx::branding::logo_label(40));
    h->addSpacing(4);
    btn_gear = new QToolButton;
    btn_gear->setText("⚙");
    btn_gear->setObjectName("gear");
    btn_gear->setToolTip("Settings");
    connect(btn_gear, &QToolButton::clicked, this, [this] {
        dlg_settings->show();
        dlg_settings->raise();
    });
    h->addWidget(btn_gear);

    _sync_channel_combo(config::frequency(cfg_));
    return frame;
}

// ---------------------------------------------------------------------------------------------
// Settings dialog

void MainWindow::_build_settings() {
    dlg_settings = new QDialog(this);
    dlg_settings->setWindowTitle("Settings");
    dlg_settings->setMinimumWidth(900);
    auto* outer = new QVBoxLayout(dlg_settings);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);
    auto* content = new QWidget;
    auto* columns = new QHBoxLayout(content);
    columns->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    scroll->setWidget(content);

    // Every control takes its stored value before its signal is connected, so building the dialog
    // changes no setting and calls no handler.
    auto* receiver = new QGroupBox("Receiver");
    auto* form = new QFormLayout(receiver);
    cb_source = new QComboBox;
    for (const auto& type : sources::SOURCES)
        cb_source->addItem(QString::fromUtf8(type.name.data(), static_cast<int>(type.name.size())));
    if (const int i = cb_source->findText(qs(config::text(cfg_, "source"))); i >= 0)
        cb_source->setCurrentIndex(i);
    btn_start = new QPushButton("▶ Start");
    btn_start->setCheckable(true);
    connect(btn_start, &QPushButton::toggled, this,
            [this](bool on) { guarded("start button", [&] { _toggle_run(on); }); });
    auto* source_row = new QHBoxLayout;
    source_row->addWidget(cb_source, 1);
    source_row->addWidget(btn_start);
    form->addRow("Source", source_row);

    lb_dev = plain_label("—", "key");
    form->addRow("Device", lb_dev);

    chk_auto = new QCheckBox("Start measuring automatically on launch");
    chk_auto->setChecked(config::flag(cfg_, "autostart", true));
    connect(chk_auto, &QCheckBox::toggled, this, [this](bool on) { cfg_["autostart"] = on; });
    form->addRow("", chk_auto);

    cb_gain = new QComboBox;
    cb_gain->addItem("Automatic", QVariant());
    connect(cb_gain, &QComboBox::currentIndexChanged, this,
            [this](int) { guarded("gain", [&] { _gain_changed(); }); });
    form->addRow("Gain", cb_gain);

    sp_ppm = new QDoubleSpinBox;
    sp_ppm->setRange(-200.0, 200.0);
    sp_ppm->setDecimals(1);
    sp_ppm->setKeyboardTracking(false);
    sp_ppm->setValue(config::number(cfg_, "ppm"));
    connect(sp_ppm, &QDoubleSpinBox::valueChanged, this,
            [this](double v) { guarded("ppm", [&] { _ppm_changed(v); }); });
    auto* from_offset = new QPushButton("← from offset");
    from_offset->setToolTip(
        "Calculate the crystal correction from the measured frequency offset of the current ensemble\n"
        "(assumes the transmitter is exactly on frequency, which DAB transmitters normally are).");
    connect(from_offset, &QPushButton::clicked, this,
            [this] { guarded("ppm from offset", [&] { _auto_ppm(); }); });
    auto* ppm_row = new QHBoxLayout;
    ppm_row->addWidget(sp_ppm, 1);
    ppm_row->addWidget(from_offset);
    form->addRow("Crystal correction (ppm)", ppm_row);
    left->addWidget(receiver);

    _build_level_group(left);
    _build_display_group(right);
    _build_gps_group(left);
    _build_limits_group(right);
    _build_audio_group(left);
    _build_diagnostics_group(right);

    left->addStretch(1);
    right->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, dlg_settings, &QDialog::hide);
    outer->addWidget(buttons);
    // Return in a field finishes that edit only: a dialog's push buttons are its default buttons
    // by Qt's rule, and the first of them is Start/Stop.
    for (auto* button : dlg_settings->findChildren<QPushButton*>()) button->setAutoDefault(false);
    _size_settings(content);
    _update_cal_label();
}

void MainWindow::_build_level_group(QBoxLayout* column) {
    auto* group = new QGroupBox("Level");
    auto* form = new QFormLayout(group);
    cb_unit = new QComboBox;
    cb_unit->addItem("dBm", "dBm");
    cb_unit->addItem("dBµV (50 Ω)", "dBuV");
    cb_unit->setCurrentIndex(config::text(cfg_, "level_unit") == "dBm" ? 0 : 1);
    connect(cb_unit, &QComboBox::currentIndexChanged, this,
            [this](int) { cfg_["level_unit"] = cb_unit->currentData().toString().toStdString(); });
    form->addRow("Unit", cb_unit);

    lb_cal = plain_label("—");
    lb_cal->setWordWrap(true);
    auto* calibrate = new QPushButton("Absolute calibration…");
    calibrate->setToolTip(
        "Connect a signal generator (DAB signal or CW in the band) with a known level and enter it.");
    connect(calibrate, &QPushButton::clicked, this,
            [this] { guarded("calibration", [&] { _calibrate(); }); });
    auto* row = new QHBoxLayout;
    row->addWidget(lb_cal, 1);
    row->addWidget(calibrate);
    form->addRow("Calibration", row);
    column->addWidget(group);
}

void MainWindow::_build_display_group(QBoxLayout* column) {
    auto* group = new QGroupBox("Display");
    auto* form = new QFormLayout(group);
    cb_meter_style = new QComboBox;
    cb_meter_style->addItem("Broadcast (yellow / red)", "broadcast");
    cb_meter_style->addItem("LED bars", "led");
    cb_meter_style->addItem("Solid bars", "solid");
    cb_meter_style->addItem("Gradient bars", "gradient");
    select_data(cb_meter_style, qs(config::text(cfg_, "meter_style")));
    cb_orient = new QComboBox;
    cb_orient->addItem("Horizontal", "horizontal");
    cb_orient->addItem("Vertical", "vertical");
    select_data(cb_orient, qs(config::text(cfg_, "meter_orient")));
    chk_peak = new QCheckBox("show peak hold");
    chk_peak->setChecked(config::flag(cfg_, "peak_hold", true));
    const auto apply = [this] { guarded("display", [&] { _apply_display(); }); };
    connect(cb_meter_style, &QComboBox::currentIndexChanged, this, apply);
    connect(cb_orient, &QComboBox::currentIndexChanged, this, apply);
    connect(chk_peak, &QCheckBox::toggled, this, apply);
    form->addRow("Meter style", cb_meter_style);
    form->addRow("Meter orientation", cb_orient);
    form->addRow("Peak hold", chk_peak);
    column->addWidget(group);
}

void MainWindow::_build_gps_group(QBoxLayout* column) {
    auto* group = new QGroupBox("GPS (NMEA)");
    auto* form = new QFormLayout(group);
    cb_gps = new QComboBox;
    _fill_gps_ports();
    cb_baud = new QComboBox;
    for (const int baud : GPS_BAUDS) cb_baud->addItem(QString::number(baud), baud);
    select_data(cb_baud, static_cast<int>(config::integer(cfg_, "gps_baud", 4800)));
    const auto changed = [this] { guarded("GPS port", [&] { _gps_changed(); }); };
    connect(cb_gps, &QComboBox::currentIndexChanged, this, changed);
    connect(cb_baud, &QComboBox::currentIndexChanged, this, changed);
    auto* row = new QHBoxLayout;
    row->addWidget(cb_gps, 1);
    row->addWidget(cb_baud);
    form->addRow("Serial port", row);

    lb_gps = plain_label("—", "key");
    form->addRow("Status", lb_gps);

    ed_pos = new QLineEdit(qs(config::text(cfg_, "manual_pos", "")));
    ed_pos->setPlaceholderText("e.g. 48.5123, 9.0456  (used when there is no GPS fix)");
    ed_pos->setToolTip(
        "Fixed receiver position in decimal degrees (WGS84) for stationary measurements.\n"
        "Needed for the SFN timing error per transmitter when no GPS is connected.");
    connect(ed_pos, &QLineEdit::editingFinished, this,
            [this] { cfg_["manual_pos"] = ed_pos->text().trimmed().toStdString(); });
    form->addRow("Manual position", ed_pos);
    column->addWidget(group);
}

void MainWindow::_build_limits_group(QBoxLayout* column) {
    auto* group = new QGroupBox("Report limits");
    auto* form = new QFormLayout(group);
    for (const LimitBox& def : LIMIT_BOXES) {
        auto* box = new QDoubleSpinBox;
        box->setRange(def.min, def.max);
        box->setDecimals(def.decimals);
        box->setValue(config::limit(cfg_, def.key));
        connect(box, &QDoubleSpinBox::valueChanged, this, [this, key = std::string(def.key)](double v) {
            if (!cfg_["limits"].is_object()) cfg_["limits"] = nlohmann::ordered_json::object();
            cfg_["limits"][key] = v;
        });
        form->addRow(def.label, box);
        limit_boxes.emplace_back(def.key, box);
    }
    column->addWidget(group);
}

void MainWindow::_build_audio_group(QBoxLayout* column) {
    auto* group = new QGroupBox("Audio");
    auto* row = new QHBoxLayout(group);
    row->addWidget(new QLabel("Volume"));
    sl_vol = new QSlider(Qt::Horizontal);
    sl_vol->setRange(0, 100);
    listening_->bind_slider(sl_vol);
    row->addWidget(sl_vol, 1);
    column->addWidget(group);
}

void MainWindow::_build_diagnostics_group(QBoxLayout* column) {
    auto* group = new QGroupBox("Diagnostics");
    auto* grid = new QGridLayout(group);
    chk_log = new QCheckBox("Detailed logging");
    chk_log->setChecked(config::truthy(cfg_.value("log_detailed", nlohmann::ordered_json(false))));
    connect(chk_log, &QCheckBox::toggled, this,
            [this](bool on) { guarded("logging", [&] { _log_detail(on); }); });
    auto* check = new QPushButton("Check dongle && driver");
    connect(check, &QPushButton::clicked, this,
            [this] { guarded("dongle check", [&] { _driver_check(true); }); });
    auto* logs = new QPushButton("Open log folder");
    connect(logs, &QPushButton::clicked, this,
            [this] { guarded("log folder", [&] { _open_log_folder(); }); });
    auto* package = new QPushButton("Save support package…");
    connect(package, &QPushButton::clicked, this,
            [this] { guarded("support package", [&] { _support_package(); }); });
    grid->addWidget(chk_log, 0, 0);
    grid->addWidget(check, 0, 1);
    grid->addWidget(logs, 1, 0);
    grid->addWidget(package, 1, 1);
    column->addWidget(group);
}

void MainWindow::_size_settings(QWidget* content) {
    // Without a screen (headless start-up) the minimum width is all there is to go by.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QSize size = dialog_size(content->minimumSizeHint().width(), content->sizeHint().height(),
                                   screen->availableGeometry());
    dlg_settings->resize(size);
}

void MainWindow::_apply_display() {
    cfg_["meter_style"] = cb_meter_style->currentData().toString().toStdString();
    cfg_["meter_orient"] = cb_orient->currentData().toString().toStdString();
    cfg_["peak_hold"] = chk_peak->isChecked();
    configure_meters(cfg_);
}

// ---------------------------------------------------------------------------------------------
// Receiver start, stop and reconnection

std::string MainWindow::source_kind() const { return kind_of(config::text(cfg_, "source")); }

std::string MainWindow::source_info() const {
    std::string text = config::text(cfg_, "source");
    if (const auto& source = chain_->source()) {
        const std::string info = source->info();
        if (!info.empty()) text += " (" + info + ")";
    }
    return text;
}

std::size_t MainWindow::txdb_size() const { return chain_->txdb_size(); }

bool MainWindow::running() const { return chain_->running(); }

bool MainWindow::save_settings() { return deps_.settings->save(cfg_); }

void MainWindow::start_receiver() {
    if (chain_->running() || starting_) return;
    starting_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{starting_};

    const std::string name = cb_source->currentText().toStdString();
    cfg_["source"] = name;
    // The label speaks of the configured source, which has just changed.
    _update_cal_label();
    if (kind_of(name) == "rtl" && !_driver_check(false)) {
        btn_start->setChecked(false);
        return;
    }
    chain_->set_want_figs(tabs->currentIndex() == PAGE_FIG);
    if (const auto why = chain_->start(name)) {
        deps_.prompts->warning("Receiver", qs("Cannot use " + name + ":\n" + *why));
        btn_start->setChecked(false);
        return;
    }
    {
        const QSignalBlocker block(btn_start);
        btn_start->setChecked(true);
        btn_start->setText("■ Stop");
    }
    status->setText(qs("Opening " + name + "…"));
    status->setToolTip({});

    if (config::flag(cfg_, "audio", true)) {
        if (!listening_->on())
            listening_->set_on(true);
        else
            apply_listening(true);
    }
}

void MainWindow::stop_receiver() { chain_->stop(); }

void MainWindow::show_stopped() {
    {
        const QSignalBlocker block(btn_start);
        btn_start->setChecked(false);
        btn_start->setText("▶ Start");
    }
    status->setText("Stopped");
    status->setToolTip({});
}

void MainWindow::_toggle_run(bool on) {
    if (on) {
        start_receiver();
    } else {
        chain_->cancel_pending_starts();  // the user's stop wins over a pending reconnection
        stop_receiver();
    }
}

void MainWindow::connect_chain() {
    connect(chain_.get(), &ReceiverChain::snapshot, this,
            [this](const dsp::SnapshotPtr& s, const SnapshotOrigin& origin) {
                guarded("snapshot", [&] { on_snapshot(s, origin); });
            });
    connect(chain_.get(), &ReceiverChain::opened, this,
            [this] { guarded("source opened", [&] { on_source_opened(); }); });
    connect(chain_.get(), &ReceiverChain::failed, this, [this](const QString& msg, bool reconnecting) {
        guarded("source error", [&] { on_source_failed(msg, reconnecting); });
    });
    connect(chain_.get(), &ReceiverChain::stopped, this, &MainWindow::show_stopped);
    connect(chain_.get(), &ReceiverChain::startDue, this,
            [this] { guarded("scheduled start", [&] { scheduled_start(); }); });
}

void MainWindow::scheduled_start() {
    start_receiver();
    // An abandoned automatic start must not leave "reconnecting…" standing.
    if (!chain_->running() && !starting_) status->setText("Stopped");
}

void MainWindow::on_source_opened() {
    const sources::BaseSource& source = *chain_->source();
    const std::string info = source.info();
    const std::string name(source.name());
    lb_dev->setText(qs(info.empty() ? name : info));

    const std::optional<double> stored = config::optional_number(cfg_, "gain");
    int chosen = 0;
    {
        const QSignalBlocker block(cb_gain);
        cb_gain->clear();
        cb_gain->addItem("Automatic", QVariant());
        const bool rtl = source.kind() == "rtl";
        for (const double g : source.gains()) {
            cb_gain->addItem(rtl ? QString::asprintf("%.1f dB", g) : QString::asprintf("%.0f", g), g);
            if (stored && std::abs(*stored - g) < 0.05) chosen = cb_gain->count() - 1;
        }
        cb_gain->setCurrentIndex(chosen);
    }
    // The combo cannot show a gain this device lacks; run the device on automatic gain so that
    // what is shown is what runs. The stored gain stays for the device it belongs to.
    if (stored && chosen == 0) {
        logger().info("Stored gain %.1f is not offered by %s; using automatic gain", *stored, name.c_str());
        chain_->set_gain(std::nullopt);
    }
    status->setText(qs(name + ": " + info));
}

void MainWindow::on_source_failed(const QString& msg, bool reconnecting) {
    if (reconnecting) {
        status->setText("Receiver connection lost — reconnecting… (" + msg + ")");
        status->setToolTip(msg);
    } else {
        deps_.prompts->warning("Receiver", "The receiver stopped:\n" + msg);
    }
}

// ---------------------------------------------------------------------------------------------
// Tuning and receiver settings

void MainWindow::tune(double freq_hz, bool scan) {
    if (!std::isfinite(freq_hz)) return;
    cfg_["freq"] = freq_hz;
    freq_edit->setValue(freq_hz / 1e6, false);
    _sync_channel_combo(freq_hz);
    auto_selected_for_.reset();
    if (pages_.fig_clear) pages_.fig_clear();
    if (pages_.slide_clear) pages_.slide_clear();
    last_tuning_.reset();
    chain_->retune(freq_hz);
    if (!scan && pages_.history_clear) pages_.history_clear();
}

void MainWindow::retune_now() { tune(config::frequency(cfg_)); }

void MainWindow::_sync_channel_combo(double freq_hz) {
    int index = -1;
    if (const auto name = dsp::channel_of(freq_hz))
        index = cb_ch->findText(QString::fromUtf8(name->data(), static_cast<int>(name->size())));
    const QSignalBlocker block(cb_ch);
    cb_ch->setCurrentIndex(index);
}

void MainWindow::_gain_changed() {
    const QVariant data = cb_gain->currentData();
    const std::optional<double> gain = data.isValid() ? std::optional(data.toDouble()) : std::nullopt;
    cfg_["gain"] = gain ? nlohmann::ordered_json(*gain) : nlohmann::ordered_json(nullptr);
    chain_->set_gain(gain);
}

void MainWindow::_ppm_changed(double v) {
    cfg_["ppm"] = v;
    last_tuning_.reset();
    chain_->set_ppm(v, config::frequency(cfg_));
}

void MainWindow::_auto_ppm() {
    // The offset is only meaningful against the correction and frequency it was measured with; a
    // snapshot older than the last change of either would apply the same offset twice.
    std::optional<double> ppm;
    if (last_ && last_->locked() && last_->rf.frame && last_tuning_)
        ppm = corrected_ppm(last_tuning_->ppm, last_tuning_->freq, last_->rf.frame->freq_offset);
    if (!ppm) {
        deps_.prompts->info("PPM", "No ensemble received.");
        return;
    }
    sp_ppm->setValue(*ppm);  // clamps to ±200; calls _ppm_changed only when the value changes
}

void MainWindow::scan_finished(const std::vector<ScanLevel>& found) {
    const ScanLevel* best = nullptr;
    for (const auto& entry : found)
        if (!best || entry.level.value_or(-200.0) > best->level.value_or(-200.0)) best = &entry;
    if (!best) return;
    if (const auto mhz = dsp::channel_mhz(best->channel)) tune(*mhz * 1e6);
}

// ---------------------------------------------------------------------------------------------
// Service, audio and receiver commands

void MainWindow::reset_audio_meter() { chain_->reset_audio_meter(); }

void MainWindow::select_service(long sid, bool show_tab) {
    cfg_["service"] = sid;
    chain_->select_service(static_cast<std::uint32_t>(sid));
    if (pages_.slide_clear) pages_.slide_clear();
    if (show_tab) tabs->setCurrentIndex(PAGE_SERVICE);
}

void MainWindow::connect_listening() {
    connect(listening_, &Listening::onChanged, this,
            [this](bool on) { guarded("listen", [&] { apply_listening(on); }); });
    connect(listening_, &Listening::volumeChanged, this,
            [this](double volume) { guarded("volume", [&] { apply_volume(volume); }); });
}

void MainWindow::apply_listening(bool on) {
    cfg_["audio"] = on;
    audio_error_.reset();
    if (on && chain_->running()) {
        try {
            chain_->audio().start();
        } catch (const std::exception& e) {
            audio_error_ = e.what();
            status->setText(qs("Audio output unavailable: " + *audio_error_));
        }
    } else {
        chain_->audio().stop();
    }
}

void MainWindow::apply_volume(double volume) {
    cfg_["volume"] = volume;
    chain_->audio().set_volume(volume);
}

void MainWindow::load_tii_csv() {
    const QString path = deps_.prompts->open_file("Transmitter list", "CSV (*.csv *.txt)");
    if (path.isEmpty()) return;
    dsp::TxListPtr list;
    try {
        list = dsp::load_tii_csv(path.toStdString());
    } catch (const std::exception& e) {
        deps_.prompts->warning("Transmitter list", QString::fromUtf8(e.what()));
        return;
    }
    cfg_["tii_csv"] = path.toStdString();
    chain_->set_txdb(list);
    deps_.prompts->info(
        "Transmitter list",
        QString("%1 transmitters loaded.").arg(static_cast<qulonglong>(list ? list->size() : 0)));
}

// ---------------------------------------------------------------------------------------------
// Snapshot distribution

void MainWindow::on_snapshot(const dsp::SnapshotPtr& in, const SnapshotOrigin& origin) {
    if (!in) return;
    const auto s = complete_snapshot(*in, cfg_, origin.kind, gps_ ? gps_->position() : std::nullopt);
    last_ = s;
    last_gen_ = origin.generation;
    if (origin.current)
        last_tuning_ = Tuning{config::number(cfg_, "ppm"), s->freq > 0.0 ? s->freq : config::frequency(cfg_)};
    distribute(s, origin.current);
}

void MainWindow::distribute(const std::shared_ptr<dsp::Snapshot>& s, bool current_chain) {
    _update_header(*s);
    _auto_select(*s);
    const double now = deps_.scheduler->monotonic();
    if (!hist_t_ || now - *hist_t_ >= 1.0) {
        hist_t_ = now;
        if (pages_.history_add) pages_.history_add(*s);
    }
    if (pages_.report_feed) pages_.report_feed(*s);
    if (pages_.scan_feed) pages_.scan_feed(*s);
    _update_tab(*s);
    // "Stopped" and "reconnecting…" stay until the next chain reports.
    if (current_chain) status->setText(status_line(*s));
}

QString MainWindow::status_line(const dsp::Snapshot& s) const {
    std::string text = source_info() + "  ·  " + std::to_string(s.frames) + " frames  ·  ";
    if (s.load) {
        char load[48];
        std::snprintf(load, sizeof load, "DSP %.0f %%  ·  ", *s.load);
        text += load;
    }
    text += "overruns " + std::to_string(s.overruns);
    if (s.backlog > 3) text += "  ·  backlog " + std::to_string(s.backlog);
    // The failure to open the audio output would otherwise vanish with the next snapshot while
    // the listen button still says "Mute".
    if (audio_error_ && config::flag(cfg_, "audio", true) && chain_->running() && !chain_->audio().active())
        text += "  ·  Audio output unavailable: " + *audio_error_;
    return qs(text);
}

void MainWindow::_update_tab(const dsp::Snapshot& s) {
    const int index = tabs->currentIndex();
    if (index < 0 || index >= static_cast<int>(pages_.pages.size())) return;
    const auto& show = pages_.pages[static_cast<std::size_t>(index)].show_snapshot;
    if (!show) return;
    try {
        show(s);
    } catch (const std::exception& e) {
        logger().error("Tab update failed: %s", e.what());
    } catch (...) {
        logger().error("Tab update failed");
    }
}

void MainWindow::_auto_select(const dsp::Snapshot& s) {
    const auto eid = s.ensemble.eid;
    if (!eid || auto_selected_for_ == *eid) return;
    std::vector<std::uint32_t> candidates;
    for (const auto& row : s.services)
        if (row.dab_audio() && row.bitrate && *row.bitrate != 0) candidates.push_back(row.sid);
    if (candidates.empty()) return;
    auto_selected_for_ = *eid;
    const auto saved = stored_service(*this);
    if (saved && std::find(candidates.begin(), candidates.end(), *saved) != candidates.end()) return;
    select_service(static_cast<long>(candidates.front()));
}

// ---------------------------------------------------------------------------------------------
// Header faces, calibration, position

void MainWindow::_update_header(const dsp::Snapshot& s) {
    const HeaderFaces f =
        header_faces(s, config::optional_integer(cfg_, "service"), config::text(cfg_, "level_unit"));
    lb_ens->set_full_text(f.ens);
    lb_ens_sub->set_full_text(f.ens_sub);
    lb_level->set_full_text(f.level);
    lb_level_sub->set_full_text(f.level_sub);
    lamp_sync->set_on(f.sync);
    lamp_fic->set_on(f.fic);
    lamp_audio->set_on(f.audio);
    lamp_dabp->set_on(f.dabp, f.dabp_text);
    lamp_tii->set_on(f.tii);
    lamp_gps->set_on(f.gps);
    lamp_err->set_on(f.err);
    lamp_clip->set_on(f.clip);
    if (gps_) lb_gps->setText(gps_line(gps_->error(), gps_->position(), gps_->sats()));
}

void MainWindow::_update_cal_label() { lb_cal->setText(cal_label(cfg_)); }

void MainWindow::_calibrate() {
    // Only a snapshot of the chain that runs now measured the input this calibration is for.
    const auto usable = [this] {
        return chain_->source() && last_ && last_gen_ == chain_->generation() && last_->dbfs;
    };
    const QString need = "Start the receiver with a generator signal connected first.";
    if (!usable()) {
        deps_.prompts->info("Calibration", need);
        return;
    }
    const auto level = deps_.prompts->get_double(
        "Absolute calibration", "Actual generator level at the receiver input (dBm):", -60.0, -130.0, 0.0, 1);
    if (!level) return;
    // Snapshots kept coming while the dialog was open; the receiver may even have stopped.
    if (!usable()) {
        deps_.prompts->info("Calibration", need);
        return;
    }
    if (!last_->gain_db)
        logger().warning("Calibrated under the device's automatic gain; the record holds gain 0.0 dB");
    store_calibration(cfg_, chain_->kind(), calibration_record(*level, *last_->dbfs, last_->gain_db));
    const bool saved = save_settings();
    _update_cal_label();
    if (!saved)
        deps_.prompts->warning(
            "Calibration",
            "The calibration is in use but could not be saved: the settings file could not be "
            "written (the log says why).");
}

bool MainWindow::_driver_check(bool interactive) {
    return driver_check(*deps_.usb, *deps_.prompts, interactive,
                        [this] { chain_->schedule_start(DRIVER_RESTART_MS); });
}

// ---------------------------------------------------------------------------------------------
// GPS and diagnostics

void MainWindow::_fill_gps_ports() {
    const QSignalBlocker block(cb_gps);
    cb_gps->clear();
    cb_gps->addItem("Off", QString());
    for (const auto& [device, description] : deps_.list_ports())
        cb_gps->addItem(qs(device) + " — " + qs(description), qs(device));
    const QString stored = qs(config::text(cfg_, "gps_port", ""));
    // An unplugged receiver stays visible and chosen.
    if (!stored.isEmpty() && cb_gps->findData(stored) < 0) cb_gps->addItem(stored, stored);
    const int i = cb_gps->findData(stored);
    cb_gps->setCurrentIndex(i >= 0 ? i : 0);
}

void MainWindow::_gps_changed() {
    cfg_["gps_port"] = cb_gps->currentData().toString().toStdString();
    cfg_["gps_baud"] = cb_baud->currentData().toInt();
    _start_gps();
}

void MainWindow::_stop_gps() {
    if (!gps_) return;
    gps_->stop();
    gps_.reset();
}

void MainWindow::_start_gps() {
    // The old reader lets go of the port before the new one opens it.
    _stop_gps();
    const std::string port = config::text(cfg_, "gps_port", "");
    if (port.empty()) return;
    gps_ = deps_.make_gps(port, static_cast<int>(config::integer(cfg_, "gps_baud", 4800)));
}

void MainWindow::_log_detail(bool on) {
    cfg_["log_detailed"] = on;
    hx::diagnostics::set_detailed(on);
}

void MainWindow::_open_log_folder() {
    const std::filesystem::path dir = hx::diagnostics::log_dir();
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return;
    const QString path = QString::fromStdString(dir.string());
    // Without a file manager the user still needs to know where to look.
    if (!deps_.open_folder(path))
        deps_.prompts->info("Log folder", "No file manager could be started. The log files are in:\n" + path);
}

void MainWindow::_support_package() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const hx::diagnostics::InfoMap extra = {{"source", source_info()}, {"freq", config::frequency(cfg_)}};
    try {
        const auto path = hx::diagnostics::support_package(desktop.toStdString(), extra);
        deps_.prompts->info("Support package", "Saved:\n" + QString::fromStdString(path.string()));
    } catch (const std::exception& e) {
        deps_.prompts->warning("Support package", QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* e) {
    guarded("close", [&] {
        chain_->cancel_pending_starts();
        stop_receiver();
        _stop_gps();
        if (!save_settings()) {
            const QString why = deps_.settings->save_error();
            deps_.prompts->warning("Settings", "The settings could not be saved" +
                                                   (why.isEmpty() ? QString() : ": " + why) +
                                                   ".\n\nThe settings file keeps its previous content.");
        }
    });
    QMainWindow::closeEvent(e);
}

}  // namespace ombrix::ui
