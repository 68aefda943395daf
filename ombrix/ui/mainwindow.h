// The program's one window: the header bar (HeaderBar); the page stack with its navigation column;
// the status line; the settings dialog (SettingsDialog). It owns the receiver chain, shows what the
// chain reports (a snapshot from a stopped chain is shown but never rewrites the status line) and
// completes every snapshot before it reaches the header, the feeds and the page shown.
#pragma once

#include <QMainWindow>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/ui/deps.h"
#include "ombrix/ui/pages/page_host.h"
#include "ombrix/ui/settings_dialog.h"

class QButtonGroup;
class QLabel;
class QTabWidget;

namespace ombrix::ui {

class ElidedLabel;
class HeaderBar;
class Listening;
class ReceiverChain;
struct SnapshotOrigin;

class MainWindow : public QMainWindow, public PageHost, private SettingsHost {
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
        PAGE_MAP = 11,
        PAGE_COUNT = 12
    };
    explicit MainWindow(MainWindowDeps deps, QWidget* parent = nullptr);
    ~MainWindow() override;

    // PageHost: what the pages may ask.
    void select_service(long sid, bool show_tab = false) override;
    void tune(double freq_hz, bool scan = false) override;
    bool may_tune(std::optional<double> freq_hz) override;
    void retune_now() override;
    Listening& listening() override { return *listening_; }
    void reset_audio_meter() override;
    void load_tii_csv() override;
    void scan_finished(const std::vector<ScanLevel>& found) override;
    void start_receiver() override;
    nlohmann::ordered_json& settings() override { return cfg_; }
    bool save_settings() override;
    bool running() const override;
    bool reconnecting() const override;
    // A start is scheduled: the automatic one, a reconnection's or its next look for the dongle.
    bool start_pending() const;
    std::string source_kind() const override;
    std::string source_info() const override;
    std::size_t txdb_size() const override;
    dsp::TxListPtr txdb() const override;
    void show_message(const std::string& text) override;
    PageSignals& page_events() override { return page_events_; }

    void stop_receiver();
    // Closes the window as the user's close does, without asking anything: the program is being
    // ended from outside. Called while a page's question is open (its nested event loop runs), it
    // cannot close at once; once the question's loop ends, the window closes all the same.
    void close_unasked();

    // The last completed snapshot; kept across stop, start and tuning.
    const dsp::SnapshotPtr& last() const { return last_; }
    const ReceiverChain& chain() const { return *chain_; }
    const PageSet& pages() const { return pages_; }
    const std::optional<long>& auto_selected_for() const { return auto_selected_for_; }

    // The parts the window composes; the tests reach their widgets through them.
    HeaderBar& header() const { return *header_; }
    SettingsDialog& settings_dialog() const { return *settings_; }
    const std::shared_ptr<GpsDevice>& gps() const { return gps_; }

    // The window's widgets, reached by the pages' and the window's tests.
    QTabWidget* tabs = nullptr;
    QButtonGroup* nav_group = nullptr;
    ElidedLabel* status = nullptr;

protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // Asks each page whether the window may close; false when one keeps it open.
    bool release_pages(Closing how);
    // Asks each page whether the user's request may end a running measurement; false when one
    // keeps it, and then the request is not carried out.
    bool may_end_run(const RunEnd& end);
    void build_ui();
    // The notice of an unusable settings file, once the application's event loop runs; then the
    // automatic start when `autostart`.
    void show_load_notice(const QString& notice, bool autostart);
    void connect_settings();
    // SettingsHost: what the settings dialog's tools measure with and ask.
    std::optional<InputMeasurement> input_measurement() const override;
    std::optional<double> ppm_from_offset() const override;
    bool may_change_source() override;
    void start_gps();
    void stop_gps();
    void show_gps_status();
    void page_changed(int index);

    // A tune asked for in the header: made when the pages let it, else the header shows the tuned
    // frequency again.
    void tune_asked(double freq_hz);
    void toggle_run(bool on);
    void connect_listening();
    void apply_listening(bool on);
    void apply_volume(double volume);
    void connect_chain();
    void scheduled_start();
    void show_stopped();
    void on_source_opened();
    void on_source_failed(const QString& msg, bool reconnecting);
    void on_dongle_away();
    void on_server_away(const QString& msg, bool first);
    void apply_gain(std::optional<double> gain);
    void apply_ppm(double v);

    void on_snapshot(const dsp::SnapshotPtr& in, const SnapshotOrigin& origin);
    void distribute(const std::shared_ptr<dsp::Snapshot>& s, bool current_chain);
    void update_page(const dsp::Snapshot& s);
    void redraw_last();  // the header and the page shown, from the last snapshot
    void auto_select(const dsp::Snapshot& s);
    QString status_line(const dsp::Snapshot& s) const;
    bool audio_failed() const;
    void show_reception_status(const dsp::Snapshot& s, double now);
    void show_status(const QString& text);

    void update_header(const dsp::Snapshot& s);

    MainWindowDeps deps_;
    nlohmann::ordered_json cfg_;
    PageSignals page_events_;  // declared before the pages: they connect to it when built
    PageSet pages_;
    HeaderBar* header_ = nullptr;
    SettingsDialog* settings_ = nullptr;

    std::unique_ptr<ReceiverChain> chain_;
    Listening* listening_ = nullptr;
    bool starting_ = false;  // a modal box inside a start runs a nested event loop
    bool ending_ = false;    // closed from outside: nothing may ask any more
    bool in_close_ = false;  // a page's question inside the close runs a nested event loop
    int last_gen_ = -1;      // generation of the chain that made last_
    dsp::SnapshotPtr last_;
    // Snapshots came while the window was minimised: the header, the shown page and the status
    // line (when a snapshot of the running chain was among them) are behind.
    bool redraw_on_restore_ = false;
    std::optional<QString> held_status_;
    // When the status line last showed a snapshot's counts, and what kind of line that was; none
    // while it shows anything else.
    struct CountsShown {
        double at;  // monotonic seconds
        bool no_samples;
        bool audio_failed;
    };
    std::optional<CountsShown> counts_shown_;
    // Until when a page's message keeps the status line from the snapshots' (monotonic seconds).
    std::optional<double> message_until_;

    std::optional<double> hist_t_;  // monotonic time of the last history sample
    std::optional<long> auto_selected_for_;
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
