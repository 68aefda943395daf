/*
 * Puts the production parts together behind the interfaces the main window works with.
 * make_main_window fills the dependency set with factories and shared objects, builds the window
 * from it and only then gives the dialogs their parent. The window gets its pages through a
 * callback into program_pages, which creates them in display order and connects them to the host's
 * page signals. Measurement starts and ends travel from the report page to the history and map
 * pages, and the band scan tells the report page when it is active.
 */
#include "ombrix/ui/program.h"

#include "hxcommon/product.h"
#include "ombrix/app/config.h"
#include "ombrix/app/worker.h"
#include "ombrix/sources/base.h"
#include "ombrix/sources/registry.h"
#include "ombrix/ui/dabwidgets.h"
#include "ombrix/ui/mainwindow.h"
#include "ombrix/ui/pages/audio_page.h"
#include "ombrix/ui/pages/constellation_page.h"
#include "ombrix/ui/pages/ensemble_page.h"
#include "ombrix/ui/pages/fig_page.h"
#include "ombrix/ui/pages/history_page.h"
#include "ombrix/ui/pages/map_page.h"
#include "ombrix/ui/pages/overview_page.h"
#include "ombrix/ui/pages/report_page.h"
#include "ombrix/ui/pages/scan_page.h"
#include "ombrix/ui/pages/service_page.h"
#include "ombrix/ui/pages/sfn_page.h"
#include "ombrix/ui/pages/spectrum_page.h"
#include "ombrix/ui/qtdeps.h"

namespace ombrix::ui {
namespace {

// Adapts the config functions to SettingsStore. The message of the last load and that of the last
// save are kept apart, so each can be asked for after its call has returned; both are empty before
// the first one.
class ConfigStore : public SettingsStore {
public:
    nlohmann::ordered_json load() override {
        config::Opened opened = config::open();
        notice_ = QString::fromStdString(opened.notice);
        // The explicit move is needed: a member of a local object is not moved on return by
        // itself, and the whole settings tree would be copied.
        return std::move(opened.cfg);
    }
    bool save(const nlohmann::ordered_json& cfg) override {
        std::string why;
        const bool saved = config::save(cfg, &why);
        save_error_ = QString::fromStdString(why);
        return saved;
    }
    QString load_notice() const override { return notice_; }
    QString save_error() const override { return save_error_; }

private:
    QString notice_;
    QString save_error_;
};

// Without `show` the entry holds an empty function, as for the report and band-scan pages, which
// are fed by signals instead.
void add_page(PageSet& set, const QString& title, QWidget* page,
              std::function<void(const dsp::Snapshot&)> show = {}) {
    set.pages.push_back({title, page, std::move(show), {}, {}});
}

// A page that redraws from the snapshot shown.
template <class T>
T* add_shown_page(PageSet& set, const QString& title, T* page) {
    // The closure holds a bare pointer, so the page must live as long as the set's entry is used.
    // The concrete type is returned so that the caller can connect the page's own signals and
    // slots.
    add_page(set, title, page, [page](const dsp::Snapshot& s) { page->show_snapshot(s); });
    return page;
}

}  // namespace

PageSet program_pages(PageHost& host, ReportEnv report_env) {
    PageSet set;
    add_shown_page(set, "Overview", new OverviewPage(host));
    add_shown_page(set, "Spectrum", new SpectrumPage(host));
    add_shown_page(set, "Constellation", new ConstellationPage(host));
    add_shown_page(set, "Channel / SFN / TII", new SfnPage(host));
    add_shown_page(set, "Ensemble", new EnsemblePage(host));
    PageSignals& events = host.page_events();
    auto* service = add_shown_page(set, "Service", new ServicePage(host));
    // A slide belongs to the service and ensemble it came with.
    const auto clear_slide = [service] { service->image_box()->clear(); };
    add_shown_page(set, "Audio", new AudioPage(host));
    auto* fig = add_shown_page(set, "FIG tables", new FigPage(host));
    auto* history = add_shown_page(set, "History", new HistoryPage(host));
    // The FIG tables and the slide are cleared on every tune, including those of the band scan;
    // only the history looks at who tuned.
    QObject::connect(&events, &PageSignals::tuned, fig, &FigPage::clear);
    QObject::connect(&events, &PageSignals::tuned, service, clear_slide);
    // A tune by the band scan keeps the history.
    QObject::connect(&events, &PageSignals::tuned, history, [history, &host](bool by_scan) {
        // The signal carries no frequency, so the settings must already hold the new one when
        // `tuned` is emitted.
        if (!by_scan) history->tuned(config::frequency(host.settings()));
    });
    QObject::connect(&events, &PageSignals::chainEvent, history, &HistoryPage::add_event);
    QObject::connect(&events, &PageSignals::serviceSelected, service, clear_slide);
    QObject::connect(&events, &PageSignals::sampleReady, history, &HistoryPage::add);
    // The report and band-scan pages follow every snapshot, not only the one shown.
    auto* report = new ReportPage(host, std::move(report_env));
    add_page(set, "Report", report);
    // back() is the report page only until the next add_page, so both release hooks have to be set
    // before the band-scan page is added.
    set.pages.back().release = [report](Closing how) { return report->release(how); };
    set.pages.back().release_run = [report](const RunEnd& end) { return report->release_run(end); };
    QObject::connect(&events, &PageSignals::snapshotReady, report, &ReportPage::feed);
    // These connections need the history page to exist already, which is why it is created before
    // the report page; the map, created later, is connected further down.
    QObject::connect(report, &ReportPage::measurementStarted, history, &HistoryPage::measurement_started);
    QObject::connect(report, &ReportPage::measurementEnded, history, &HistoryPage::measurement_ended);
    auto* scan = new ScanPage(host);
    add_page(set, "Band scan", scan);
    QObject::connect(&events, &PageSignals::snapshotReady, scan, &ScanPage::feed);
    QObject::connect(scan, &ScanPage::activeChanged, report, &ReportPage::show_scan_running);
    auto* map = add_shown_page(set, "Map", new MapPage(host));
    QObject::connect(&events, &PageSignals::sampleReady, map, &MapPage::add);
    QObject::connect(report, &ReportPage::measurementStarted, map, &MapPage::measurement_started);
    QObject::connect(report, &ReportPage::measurementEnded, map, &MapPage::measurement_ended);
    return set;
}

std::unique_ptr<MainWindow> make_main_window(ReportEnv report_env) {
    // Kept in a local as well as in the dependencies, because its parent can only be set once the
    // window exists.
    auto prompts = std::make_shared<QtPrompts>();
    MainWindowDeps deps;
    deps.settings = std::make_shared<ConfigStore>();
    deps.make_source = [](const std::string& name) -> std::shared_ptr<sources::BaseSource> {
        const sources::SourceType* type = sources::find_source(name);
        // ReceiverChain::start catches this and returns the text as the reason why no chain was
        // started.
        if (!type) throw std::runtime_error("this source is not available in this version");
        return type->create();
    };
    deps.make_worker = [](std::shared_ptr<SampleSource> src, std::shared_ptr<dsp::DabReceiver> rx,
                          std::shared_ptr<hx::AudioSink> audio) {
        // A bare pointer on purpose: the receiver chain gives the worker up through
        // DspWorker::dispose and does not delete it.
        return new DspWorker(std::move(src), std::move(rx), std::move(audio));
    };
    deps.sleep = std::make_shared<LogindSleepGuard>(QString::fromStdString(hx::product::get().name));
    deps.prompts = prompts;
    deps.scheduler = std::make_shared<QtScheduler>();
    // The captured environment is const inside the closure, so each call passes program_pages a
    // copy and the callback can be used again.
    deps.pages = [report_env = std::move(report_env)](PageHost& host) {
        return program_pages(host, report_env);
    };
    auto window = std::make_unique<MainWindow>(std::move(deps));
    // A dialog opened while the window is still being constructed has no parent.
    prompts->set_parent(window.get());
    return window;
}

}  // namespace ombrix::ui
