#include "ombrix/ui/program.h"

#include "hxcommon/product.h"
#include "ombrix/config.h"
#include "ombrix/sources.h"
#include "ombrix/ui/dabwidgets.h"
#include "ombrix/ui/mainwindow.h"
#include "ombrix/ui/placeholders.h"
#include "ombrix/ui/qtdeps.h"
#include "ombrix/ui/scan_tab.h"
#include "ombrix/ui/tabs_audio.h"
#include "ombrix/ui/tabs_constellation.h"
#include "ombrix/ui/tabs_ensemble.h"
#include "ombrix/ui/tabs_fig.h"
#include "ombrix/ui/tabs_history.h"
#include "ombrix/ui/tabs_overview.h"
#include "ombrix/ui/tabs_psd.h"
#include "ombrix/ui/tabs_service.h"
#include "ombrix/ui/tabs_sfn.h"
#include "ombrix/worker.h"

namespace ombrix::ui {
namespace {

class ConfigStore : public SettingsStore {
public:
    nlohmann::ordered_json load() override {
        config::Opened opened = config::open();
        notice_ = QString::fromStdString(opened.notice);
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

// Replaces the stand-in at `index` by a finished page.
void put_page(PageSet& set, int index, QWidget* widget, std::function<void(const dsp::Snapshot&)> show) {
    Page& page = set.pages.at(static_cast<std::size_t>(index));
    delete page.widget;
    page.widget = widget;
    page.show_snapshot = std::move(show);
}

// A finished page that redraws from the snapshot shown.
template <class T>
T* put_page(PageSet& set, int index, TabHost& host) {
    auto* page = new T(host);
    put_page(set, index, page, [page](const dsp::Snapshot& s) { page->show_snapshot(s); });
    return page;
}

}  // namespace

PageSet program_pages(TabHost& host) {
    PageSet set = placeholder_pages(host);
    put_page<OverviewTab>(set, MainWindow::PAGE_OVERVIEW, host);
    put_page<SpectrumTab>(set, MainWindow::PAGE_SPECTRUM, host);
    put_page<ConstellationTab>(set, MainWindow::PAGE_CONSTELLATION, host);
    put_page<SfnTab>(set, MainWindow::PAGE_SFN, host);
    put_page<EnsembleTab>(set, MainWindow::PAGE_ENSEMBLE, host);
    auto* service = put_page<ServiceTab>(set, MainWindow::PAGE_SERVICE, host);
    set.slide_clear = [service] { service->image_box()->clear(); };
    auto* audio = put_page<AudioTab>(set, MainWindow::PAGE_AUDIO, host);
    set.listen = audio->play_button();
    set.volume = audio->volume_slider();
    auto* fig = put_page<FigTab>(set, MainWindow::PAGE_FIG, host);
    set.fig_clear = [fig] { fig->clear(); };
    auto* history = put_page<HistoryTab>(set, MainWindow::PAGE_HISTORY, host);
    set.history_add = [history](const dsp::Snapshot& s) { history->add(s); };
    set.history_clear = [history] { history->clear(); };
    auto* scan = new ScanTab(host);
    put_page(set, MainWindow::PAGE_SCAN, scan, {});
    set.scan_feed = [scan](const dsp::Snapshot& s) { scan->feed(s); };
    return set;
}

std::unique_ptr<MainWindow> make_main_window() {
    auto prompts = std::make_shared<QtPrompts>();
    MainWindowDeps deps;
    deps.settings = std::make_shared<ConfigStore>();
    deps.make_source = [](const std::string& name) -> std::shared_ptr<sources::BaseSource> {
        const sources::SourceType* type = sources::find_source(name);
        if (!type) throw std::runtime_error("this source is not available in this version");
        return type->create();
    };
    deps.make_worker = [](std::shared_ptr<SampleSource> src, std::shared_ptr<dsp::DabReceiver> rx,
                          std::shared_ptr<hx::AudioSink> audio) {
        return new DspWorker(std::move(src), std::move(rx), std::move(audio));
    };
    deps.sleep = std::make_shared<LogindSleepGuard>(QString::fromStdString(hx::product::get().name));
    deps.prompts = prompts;
    deps.scheduler = std::make_shared<QtScheduler>();
    deps.pages = program_pages;
    auto window = std::make_unique<MainWindow>(std::move(deps));
    prompts->set_parent(window.get());
    return window;
}

}  // namespace ombrix::ui
