// The program's one window: the header bar with tuning, ensemble, level and lamps; the page stack
// with its navigation column; the status line; the settings dialog. It owns the receiver chain
// (source, receiver, DSP worker), starts, stops and reconnects it, and completes every snapshot
// the worker sends before it reaches the header, the feeds and the page shown.
//
// Reports from the chain arrive queued, so by the time one is handled the chain that sent it may
// have been stopped or replaced. Every chain therefore gets a generation number when it starts,
// and every report carries the number of its chain: errors and "opened" reports of any chain but
// the running one are dropped, and a snapshot from a stopped chain is shown but never rewrites the
// status line.
#pragma once

#include <QMainWindow>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ombrix/dsp/snapshot.h"
#include "ombrix/ui/deps.h"
#include "ombrix/ui/elided_label.h"
#include "ombrix/ui/pages/page_host.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class QToolButton;
class QGridLayout;
class QBoxLayout;

namespace hx::widgets {
class Lamp;
}

namespace ombrix::ui {

class DabFreqEdit;

// Carries the source threads' reports into the GUI thread, tagged with the chain's generation.
class Bridge : public QObject {
    Q_OBJECT
signals:
    void error(int gen, QString msg);
    void opened(int gen);
};

class MainWindow : public QMainWindow, public PageHost {
    Q_OBJECT
public:
    // Page indexes, in navigation order.
    enum PageIndex {
        PAGE_OVERVIEW = 0,
        PAGE_SPECTRUM = 1,
        PAGE_CONSTELLATION = 2,
        PAGE_SFN = 3,
        PAGE_ENSEMBLE = 4,
        PAGE_SERVICE = 5,
        PAGE_AUDIO = 6,
        PAGE_FIG = 7,
        PAGE_HISTORY = 8,
        PAGE_REPORT = 9,
        PAGE_SCAN = 10,
        PAGE_COUNT = 11
    };
    static constexpr int RECONNECT_DELAY_MS = 2000;
    static constexpr int AUTOSTART_DELAY_MS = 400;
    static constexpr double RECONNECT_WINDOW_S = 60.0;
    static constexpr std::size_t SILENT_RECONNECTS = 3;
    // How long a snapshot of the previous tuning may still be dropped after a tune: a retune that
    // never takes effect (its failure reaches the error report) must not freeze the display.
    static constexpr double TUNE_FLOOR_S = 2.0;

    explicit MainWindow(MainWindowDeps deps, QWidget* parent = nullptr);
    ~MainWindow() override;

    // PageHost: what the pages may ask.
    void select_service(long sid, bool show_tab = false) override;
    void tune(double freq_hz, bool scan = false) override;
    void retune_now() override;
    void set_audio(bool on) override;
    void set_volume(int percent) override;
    void reset_audio_meter() override;
    void load_tii_csv() override;
    void scan_finished(const std::vector<ScanLevel>& found) override;
    void start_receiver() override;
    nlohmann::ordered_json& settings() override { return cfg_; }
    bool save_settings() override;
    bool running() const override { return running_; }
    std::string source_kind() const override;
    std::string source_info() const override;
    std::size_t txdb_size() const override;

    void stop_receiver();

    // The last completed snapshot; kept across stop, start and tuning.
    const dsp::SnapshotPtr& last() const { return last_; }
    const std::shared_ptr<dsp::DabReceiver>& rx() const { return rx_; }
    DspWorker* worker() const { return worker_; }
    hx::AudioSink& audio() const { return *audio_; }
    int generation() const { return gen_; }
    const PageSet& pages() const { return pages_; }
    const std::optional<long>& auto_selected_for() const { return auto_selected_for_; }

    // The window's widgets, reached by the pages' and the window's tests.
    QTabWidget* tabs = nullptr;
    QButtonGroup* nav_group = nullptr;
    QLabel* status = nullptr;
    DabFreqEdit* freq_edit = nullptr;
    QComboBox* cb_ch = nullptr;
    ElidedLabel* lb_ens = nullptr;
    ElidedLabel* lb_ens_sub = nullptr;
    ElidedLabel* lb_level = nullptr;
    ElidedLabel* lb_level_sub = nullptr;
    hx::widgets::Lamp* lamp_sync = nullptr;
    hx::widgets::Lamp* lamp_fic = nullptr;
    hx::widgets::Lamp* lamp_audio = nullptr;
    hx::widgets::Lamp* lamp_dabp = nullptr;
    hx::widgets::Lamp* lamp_tii = nullptr;
    hx::widgets::Lamp* lamp_gps = nullptr;
    hx::widgets::Lamp* lamp_err = nullptr;
    hx::widgets::Lamp* lamp_clip = nullptr;
    QGridLayout* lamp_grid = nullptr;
    QToolButton* btn_gear = nullptr;
    QDialog* dlg_settings = nullptr;
    QComboBox* cb_source = nullptr;
    QPushButton* btn_start = nullptr;
    QLabel* lb_dev = nullptr;
    QCheckBox* chk_auto = nullptr;
    QComboBox* cb_gain = nullptr;
    QDoubleSpinBox* sp_ppm = nullptr;
    QComboBox* cb_unit = nullptr;
    QLabel* lb_cal = nullptr;
    QComboBox* cb_meter_style = nullptr;
    QComboBox* cb_orient = nullptr;
    QCheckBox* chk_peak = nullptr;
    QComboBox* cb_gps = nullptr;
    QComboBox* cb_baud = nullptr;
    QLabel* lb_gps = nullptr;
    QLineEdit* ed_pos = nullptr;
    QSlider* sl_vol = nullptr;
    QCheckBox* chk_log = nullptr;
    // The report-limit boxes by limit key, in the dialog's order.
    std::vector<std::pair<std::string, QDoubleSpinBox*>> limit_boxes;

    // The dialog's tools, reached by the tests as the buttons reach them.
    void _auto_ppm();
    void _calibrate();
    bool _driver_check(bool interactive);
    void _open_log_folder();
    void _support_package();
    const std::shared_ptr<GpsDevice>& gps() const { return gps_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void _build_ui();
    QWidget* _build_nav();
    QFrame* _build_header();
    void _build_settings();
    void _build_level_group(QBoxLayout* column);
    void _build_display_group(QBoxLayout* column);
    void _build_gps_group(QBoxLayout* column);
    void _build_limits_group(QBoxLayout* column);
    void _build_audio_group(QBoxLayout* column);
    void _build_diagnostics_group(QBoxLayout* column);
    void _size_settings(QWidget* content);
    void _apply_display();
    void _update_cal_label();
    void _fill_gps_ports();
    void _gps_changed();
    void _start_gps();
    void _stop_gps();
    void _log_detail(bool on);
    void _tab_changed(int index);

    void _toggle_run(bool on);
    void _scheduled_start();
    void schedule_start(int ms);
    void cancel_pending_starts();
    void _on_source_opened(int gen);
    void _on_source_error(int gen, const QString& msg);
    void _gain_changed();
    void _ppm_changed(double v);
    void _sync_channel_combo(double freq_hz);

    void _on_result(int gen, const std::string& kind, const dsp::SnapshotPtr& in);
    void distribute(const std::shared_ptr<dsp::Snapshot>& s, bool current_chain);
    void _update_tab(const dsp::Snapshot& s);
    void _auto_select(const dsp::Snapshot& s);
    QString status_line(const dsp::Snapshot& s) const;

    void _update_header(const dsp::Snapshot& s);
    std::optional<dsp::Position> _manual_pos() const;
    // Runs `fn` on the DSP thread with the receiver, between two sample blocks; nothing when no
    // receiver runs.
    void command(std::function<void(dsp::DabReceiver&)> fn);
    // Sends a retune to the running source; snapshots of the old tuning are dropped after it.
    void retune_source(double freq_hz);

    // Runs a slot's body; an exception never leaves a Qt slot (it would end the program).
    template <class F>
    void guarded(const char* what, F&& body);

    MainWindowDeps deps_;
    nlohmann::ordered_json cfg_;
    PageSet pages_;

    std::shared_ptr<sources::BaseSource> source_;
    DspWorker* worker_ = nullptr;  // disposed, not deleted: its thread may outlive the stop wait
    std::shared_ptr<dsp::DabReceiver> rx_;
    std::shared_ptr<hx::AudioSink> audio_;
    // Source threads hold it through their callbacks; it is deleted on the GUI thread when the
    // last of them lets go, so a late report never reaches a destroyed object.
    std::shared_ptr<Bridge> bridge_;
    bool running_ = false;
    bool starting_ = false;  // a modal box inside a start runs a nested event loop
    int gen_ = 0;
    int last_gen_ = -1;       // generation of the chain that made last_
    std::string chain_kind_;  // source kind of the running chain
    dsp::SnapshotPtr last_;

    std::optional<double> hist_t_;  // monotonic time of the last history sample
    std::optional<long> auto_selected_for_;
    std::deque<double> reconnects_;  // monotonic times of the failures of the last minute
    std::vector<Scheduler::Handle> pending_starts_;
    // Snapshots with a block sequence number at or below this were built from blocks of the
    // previous tuning.
    std::optional<long> tune_floor_;
    double tune_floor_t_ = 0.0;
    std::optional<std::string> audio_error_;

    std::shared_ptr<GpsDevice> gps_;
    // The crystal correction and frequency `last_` was measured with; none when a tune or a new
    // correction came after it, so that "← from offset" never applies one offset twice.
    struct Tuning {
        double ppm = 0.0;
        double freq = 0.0;
    };
    std::optional<Tuning> last_tuning_;
};

}  // namespace ombrix::ui
