// The main window on fakes: construction and close, navigation, the header, start and stop with
// their generations, reconnection, tuning with the stale-snapshot floor, service and audio
// commands, and the distribution of snapshots.
#include "ombrix/ui/mainwindow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <fstream>
#include <functional>

#include "hxcommon/audio.h"
#include "hxcommon/qt/widgets.h"
#include "ombrix/dsp/receiver/receiver.h"
#include "ombrix/sources/registry.h"
#include "ombrix/ui/dabwidgets.h"
#include "ombrix/ui/header_bar.h"
#include "ombrix/ui/listening.h"
#include "ombrix/ui/pages/page_kit.h"
#include "ombrix/ui/receiver_chain.h"
#include "ombrix/ui/receiver_tools.h"
#include "support/event_count.h"
#include "support/placeholder_pages.h"
#include "support/qt_app.h"
#include "support/source_peer.h"
#include "support/ui_fakes.h"

namespace ombrix::ui {
namespace {

using test::FakePrompts;
using test::SnapshotBuilder;
using test::SourcePeer;

// Drives a MainWindow over fake settings, sources, scheduler, prompts, sleep guard and USB bus, so
// that starts, failures, tuning and snapshots can be stepped without hardware. A test gets its
// window from build() or running(), which also set the pointers to the placeholder pages whose
// counters tell what was drawn, cleared or fed. Snapshots enter through the worker's result signal
// and source events through on_open and on_error; both arrive by the event queue, so events are
// processed before the checks. Tests move the clock through scheduler->mono and run delayed work
// with fire_all(). Many tests loop over cases on the same fakes and clear what would carry over.
class Window : public ::testing::Test {
protected:
    void SetUp() override { test::qt_app(); }

    // Builds the window on the fakes with `changes` applied to the stored settings.
    MainWindow& build(const nlohmann::ordered_json& changes = nlohmann::ordered_json::object()) {
        // The changes are laid over whatever the store already holds, and build() does not reset
        // it. In a loop over cases a key set by one case is still there in the next, so each case
        // has to name the keys it depends on.
        for (const auto& [key, value] : changes.items()) settings->cfg[key] = value;
        MainWindowDeps deps;
        deps.settings = settings;
        deps.make_source = sources.factory();
        deps.make_worker = test::parked_workers();
        deps.sleep = sleep;
        deps.prompts = prompts;
        deps.scheduler = scheduler;
        deps.usb = usb;
        // The casts are unchecked: each placeholder must have exactly the type expected at its
        // index, or using the pointer is undefined. The pointers do not own the pages and are set
        // anew with every build, so a test must not keep one from an earlier window.
        deps.pages = [this](PageHost& host) {
            PageSet set = test::placeholder_pages(host);
            fig = static_cast<test::FigPlaceholder*>(set.pages[MainWindow::PAGE_FIG].widget);
            history = static_cast<test::HistoryPlaceholder*>(set.pages[MainWindow::PAGE_HISTORY].widget);
            service = static_cast<test::ServicePlaceholder*>(set.pages[MainWindow::PAGE_SERVICE].widget);
            audio = static_cast<test::AudioPlaceholder*>(set.pages[MainWindow::PAGE_AUDIO].widget);
            overview = static_cast<test::PlaceholderPage*>(set.pages[MainWindow::PAGE_OVERVIEW].widget);
            report = static_cast<test::FeedPlaceholder*>(set.pages[MainWindow::PAGE_REPORT].widget);
            scan = static_cast<test::FeedPlaceholder*>(set.pages[MainWindow::PAGE_SCAN].widget);
            return set;
        };
        // The new window is complete before the assignment destroys the previous one, so for a
        // moment two windows share the fakes. A reference returned by an earlier build() dangles
        // from here on.
        window = std::make_unique<MainWindow>(std::move(deps));
        return *window;
    }

    // Builds a window on the simulator with audio off and starts it.
    MainWindow& running(const nlohmann::ordered_json& changes = nlohmann::ordered_json::object()) {
        // The caller's changes win over these defaults, for example to run with RTL-SDR as the
        // source. With autostart off, no 400 ms timer waits in the scheduler, so tests that
        // compare its delays see just the timers they caused themselves.
        nlohmann::ordered_json c = {{"source", "Simulator"}, {"autostart", false}, {"audio", false}};
        for (const auto& [key, value] : changes.items()) c[key] = value;
        build(c).start_receiver();
        // An EXPECT, because the ASSERT macros return without a value and do not compile in a
        // function that returns a reference. When the start fails, the failure is recorded and the
        // test still runs on with a stopped window.
        EXPECT_TRUE(window->running());
        return *window;
    }

    // The source made by the latest start. A restart makes another, so a test that wants to speak
    // for the old chain keeps its own reference first. Before any start the list is empty and
    // back() is undefined.
    test::FakeSource& source() { return *sources.made.back(); }

    // Plays the DSP thread: emits a snapshot from the current worker and lets the queue run.
    void emit_result(const dsp::SnapshotPtr& s) { emit_from(window->chain().worker(), s); }
    // A stopped window has no worker; the null check then fails the test, but it returns from this
    // helper alone and the caller goes on. The signal's delivery is queued, and processEvents()
    // brings the snapshot to the window before the caller looks at it.
    static void emit_from(DspWorker* worker, const dsp::SnapshotPtr& s) {
        ASSERT_NE(worker, nullptr);
        emit worker->result(s);
        QCoreApplication::processEvents();
    }

    QString status() const { return window->status->text(); }

    // Runs an event loop, as the program's runs after start-up, until `done` holds.
    static void run_loop_until(const std::function<bool()>& done) {
        // The condition is polled by a timer inside a real loop instead of between calls of
        // processEvents(), because the settings notice waits for an event loop to run. A timeout
        // ends the wait just as success does, so the caller has to check its condition again
        // afterwards.
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        poll.start(1);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);  // a failure, never a hang
        loop.exec();
    }

    std::shared_ptr<test::MemorySettings> settings = std::make_shared<test::MemorySettings>();
    test::FakeSourceFactory sources;
    std::shared_ptr<test::FakeSleepGuard> sleep = std::make_shared<test::FakeSleepGuard>();
    std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();
    std::shared_ptr<test::ManualScheduler> scheduler = std::make_shared<test::ManualScheduler>();
    // One usable dongle, so that RTL-SDR starts get through the dongle check.
    std::shared_ptr<test::FakeUsbDriver> usb = [] {
        auto fake = std::make_shared<test::FakeUsbDriver>();
        fake->dongles = {test::dongle("Generic RTL2832U", "dvb_usb_rtl28xxu", true)};
        return fake;
    }();
    // Members are destroyed in reverse order of declaration. Standing below the fakes, the window
    // goes first, while `sources`, held by value, and the shared fakes still exist. Moving it
    // above them would turn that round.
    std::unique_ptr<MainWindow> window;
    test::FigPlaceholder* fig = nullptr;
    test::HistoryPlaceholder* history = nullptr;
    test::ServicePlaceholder* service = nullptr;
    test::AudioPlaceholder* audio = nullptr;
    test::PlaceholderPage* overview = nullptr;
    test::FeedPlaceholder* report = nullptr;
    test::FeedPlaceholder* scan = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Construction and close

TEST_F(Window, BuiltWithDefaultsStartsItselfAfter400ms) {
    const auto before = settings->cfg;
    MainWindow& w = build();
    EXPECT_EQ(w.settings(), before);  // building writes no setting
    EXPECT_EQ(settings->saves, 0);
    EXPECT_DOUBLE_EQ(w.chain().audio().volume(), 0.5);
    EXPECT_EQ(scheduler->delays(), std::vector<int>{400});
    EXPECT_EQ(status(), "Stopped");
    EXPECT_FALSE(w.running());
    EXPECT_TRUE(w.windowTitle().endsWith(" — Halvex"));

    // The default source is RTL-SDR, so this start gets through the dongle check thanks to the
    // fixture's one usable dongle. With an empty bus the same start ends in a message box, as
    // SettingsNoticeComesBeforeTheStartsDongleBox shows.
    scheduler->fire_all();
    ASSERT_EQ(sources.made.size(), 1u);
    EXPECT_EQ(source().name(), w.settings_dialog().source_box()->currentText().toStdString());
    EXPECT_TRUE(w.running());
    EXPECT_TRUE(sleep->held);
}

TEST_F(Window, StoredSettingsReachTheWindow) {
    MainWindow& w = build({{"autostart", false}, {"volume", 0.2}, {"freq", 174928000.0}});
    EXPECT_TRUE(scheduler->timers.empty());
    EXPECT_EQ(status(), "Stopped");
    EXPECT_DOUBLE_EQ(w.chain().audio().volume(), 0.2);
    // The stored 0.2 has to arrive in two places, the sink's volume and the slider, where it
    // stands at 20 of 100.
    EXPECT_EQ(audio->sl->value(), 20);
    EXPECT_EQ(w.header().channel_box()->currentText(), "5A");
}

// The test platform's screen is smaller than the full size: the window opens on it whole.
TEST_F(Window, FirstSizeFitsTheScreen) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // A precondition of the test, not a check of the window: with 960 pixels or more available,
    // the comparison below would say nothing about a screen that is too small.
    ASSERT_LT(available.height(), 920 + 40);
    const QSize size = build({{"autostart", false}}).size();
    EXPECT_EQ(size, window_size(available));
    EXPECT_LE(size.height(), available.height());
}

TEST_F(Window, VolumeOutOfRangeIsClampedForTheSink) {
    EXPECT_DOUBLE_EQ(build({{"autostart", false}, {"volume", 7.0}}).chain().audio().volume(), 1.0);
}

TEST_F(Window, CloseStopsAndSavesOnceEvenWhenTheSaveFails) {
    for (const bool fail : {false, true}) {
        // Every pass gets a new store, so that its save count starts at 0 and nothing the first
        // window wrote is carried over. The sources are cleared for the same reason, and running()
        // replaces the window closed in the pass before.
        settings = std::make_shared<test::MemorySettings>();
        settings->fail = fail;
        sources.made.clear();
        running();
        test::FakeSource& src = source();
        // The event is sent straight to the window, which was never shown. sendEvent() returns
        // after the handler has run, so the checks need no event processing.
        QCloseEvent close;
        QCoreApplication::sendEvent(window.get(), &close);
        EXPECT_TRUE(close.isAccepted());
        EXPECT_EQ(src.stops, 1);
        EXPECT_FALSE(window->running());
        EXPECT_FALSE(sleep->held);
        // One attempt in both passes: the fake counts a failed save too. A failure is told in one
        // box, but it is neither tried again nor a reason to refuse the close, which was accepted
        // above.
        EXPECT_EQ(settings->saves, 1);
        EXPECT_EQ(status(), "Stopped");
        if (fail) {
            ASSERT_EQ(prompts->shown.size(), 1u);
            EXPECT_EQ(prompts->shown[0].title, "Settings");
            EXPECT_EQ(prompts->shown[0].text,
                      "The settings could not be saved: No space left on device.\n\nThe settings file keeps "
                      "its previous content.");
        } else {
            EXPECT_TRUE(prompts->shown.empty());
        }
        prompts->shown.clear();
    }
}

TEST_F(Window, UnreadableSettingsAreToldOnceOverTheWindow) {
    settings->notice = "The settings file could not be read.";
    MainWindow& w = build();
    EXPECT_TRUE(prompts->shown.empty());  // not before the window is up
    w.show();
    // Events processed before the event loop runs are the splash screen's wait for the window:
    // a box opened there would lie under the splash.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompts->shown.empty());
    // Even the automatic start is not scheduled yet. It comes behind the notice: the delays are
    // empty here and hold the 400 ms once the box has been shown.
    EXPECT_TRUE(scheduler->delays().empty());
    run_loop_until([&] { return !prompts->shown.empty(); });
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, "warning");
    EXPECT_EQ(prompts->shown[0].title, "Settings");
    EXPECT_EQ(prompts->shown[0].text, "The settings file could not be read.");
    EXPECT_EQ(scheduler->delays(), std::vector<int>{400});  // the start is still on its way
}

// A first start on the defaults (RTL-SDR, no dongle plugged in): the notice of the unusable file
// is read before the start's own box opens, never under it.
TEST_F(Window, SettingsNoticeComesBeforeTheStartsDongleBox) {
    settings->notice = "The settings file could not be read.";
    usb->dongles.clear();
    MainWindow& w = build();
    std::vector<std::string> opened_under_the_notice;
    // The box is already in `shown` when the hook runs, so `before` counts the notice itself and
    // the loop collects just the boxes that fire_all() opened on top of it. The title check keeps
    // the hook idle for the dongle box that the start opens later.
    prompts->while_shown = [&] {
        if (prompts->shown.back().title != "Settings") return;
        // The timers a real box's event loop would run while it is open.
        const std::size_t before = prompts->shown.size();
        scheduler->fire_all();
        for (std::size_t i = before; i < prompts->shown.size(); ++i)
            opened_under_the_notice.push_back(prompts->shown[i].text.toStdString());
    };
    w.show();
    run_loop_until([&] { return !prompts->shown.empty(); });
    // The message after << is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(opened_under_the_notice.empty()) << opened_under_the_notice.front();
    EXPECT_EQ(scheduler->delays(), std::vector<int>{400});
    scheduler->fire_all();
    ASSERT_EQ(prompts->shown.size(), 2u);
    EXPECT_EQ(prompts->shown[0].text, "The settings file could not be read.");
    EXPECT_TRUE(prompts->shown[1].text.startsWith("No RTL-SDR dongle was found."))
        << prompts->shown[1].text.toStdString();
    EXPECT_FALSE(w.running());
}

TEST_F(Window, CloseCancelsAPendingStart) {
    // Built on the defaults, so the 400 ms start is waiting in the scheduler. If its timer
    // outlived the close, it would start a receiver for a window that is already closed.
    build();
    QCloseEvent close;
    QCoreApplication::sendEvent(window.get(), &close);
    EXPECT_TRUE(scheduler->timers.empty());
}

// ---------------------------------------------------------------------------------------------
// Navigation

TEST_F(Window, NavigationColumnFollowsThePages) {
    MainWindow& w = build({{"autostart", false}});
    ASSERT_EQ(w.tabs->count(), 11);
    // The position in this list is the page's index, and the same index selects the tab, the id in
    // the button group and the entry of PageSet::pages. A page inserted in the middle therefore
    // moves all of them, together with the PAGE_ constants.
    const char* titles[] = {"Overview", "Spectrum", "Constellation", "Channel / SFN / TII",
                            "Ensemble", "Service",  "Audio",         "FIG tables",
                            "History",  "Report",   "Band scan"};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(w.tabs->tabText(i), titles[i]);
        EXPECT_EQ(w.nav_group->button(i)->text(), titles[i]);
    }
    EXPECT_FALSE(w.tabs->tabBar()->isVisible());
    EXPECT_EQ(w.nav_group->checkedId(), 0);
    EXPECT_EQ(w.nav_group->button(0)->parentWidget()->width(), 176);
}

TEST_F(Window, PageChangesRefreshFromTheLastSnapshot) {
    struct Case {
        int page;
        bool with_last;
        bool with_worker;
        bool refreshed;            // the page's show_snapshot ran
        std::optional<bool> figs;  // the worker's flag afterwards
    };
    // A page is redrawn on selection if a last snapshot exists and the page draws snapshots, which
    // Report and Band scan do not. Choosing the FIG page sets the worker's flag even before any
    // snapshot has come, as in the third case, and the other pages leave it off. An empty `figs`
    // stands for a stopped receiver, where there is no worker to ask.
    const Case cases[] = {
        {MainWindow::PAGE_FIG, true, true, true, true},
        {MainWindow::PAGE_FIG, true, false, true, {}},
        {MainWindow::PAGE_FIG, false, true, false, true},
        {MainWindow::PAGE_HISTORY, true, true, true, false},
        {MainWindow::PAGE_REPORT, true, true, false, false},
        {MainWindow::PAGE_SCAN, true, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        sources.made.clear();
        MainWindow& w = running();
        if (c.with_last) emit_result(SnapshotBuilder().frames(3).build());
        if (!c.with_worker) w.stop_receiver();
        auto* page = static_cast<test::PlaceholderPage*>(w.tabs->widget(c.page));
        // Read after the snapshot and the stop, so that the difference below is the work of the
        // click alone.
        const int shown = page->shown();
        w.nav_group->button(c.page)->click();
        EXPECT_EQ(w.tabs->currentIndex(), c.page);
        EXPECT_EQ(w.nav_group->checkedId(), c.page);
        EXPECT_EQ(page->shown() - shown, c.refreshed ? 1 : 0);
        if (c.figs) {
            EXPECT_EQ(w.chain().worker()->want_figs.load(), *c.figs);
        }
    }
}

// Tab leads from the header's settings button to the page buttons, and on from one to the next
// down the column; Space, Return or Enter on one shows its page. A click shows the page and
// leaves focus where it was.
TEST_F(Window, PageButtonsWorkFromTheKeyboard) {
    MainWindow& w = build({{"autostart", false}});
    w.show();
    w.activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active. Without this
    // wait the focus checks could fail for reasons that have nothing to do with the tab order.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    auto* gear = w.findChild<QToolButton*>("gear");
    ASSERT_NE(gear, nullptr);
    gear->setFocus(Qt::TabFocusReason);
    QTest::keyClick(gear, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), w.nav_group->button(0));
    const struct {
        int page;
        Qt::Key key;
    } steps[] = {{1, Qt::Key_Space}, {2, Qt::Key_Return}, {3, Qt::Key_Enter}, {4, Qt::Key_Space}};
    // Each round starts from the button on which the last one left the focus: Tab goes from button
    // 1 to button 2, and Return there shows page 2. If showing a page took the focus away, the
    // next Tab would start elsewhere and the ASSERT would stop the test.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.page);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), w.nav_group->button(step.page));
        QTest::keyClick(QApplication::focusWidget(), step.key);
        EXPECT_EQ(w.tabs->currentIndex(), step.page);
        EXPECT_EQ(w.nav_group->checkedId(), step.page);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), w.nav_group->button(3));

    // At this point page 4 is shown while the focus is on button 3, where Backtab put it. The
    // click changes the page to History, and the focus has to be on button 3 still.
    QTest::mouseClick(w.nav_group->button(MainWindow::PAGE_HISTORY), Qt::LeftButton);
    EXPECT_EQ(w.tabs->currentIndex(), MainWindow::PAGE_HISTORY);
    EXPECT_EQ(QApplication::focusWidget(), w.nav_group->button(3));
}

TEST_F(Window, ClickingTheShownPageDoesNothing) {
    MainWindow& w = running();
    emit_result(SnapshotBuilder().build());
    const int shown = overview->shown();
    // The button is checked already. The click must not redraw the page, and it must not uncheck
    // the button either, which would leave the column without a mark for the page shown.
    w.nav_group->button(0)->click();
    EXPECT_EQ(overview->shown(), shown);
    EXPECT_EQ(w.nav_group->checkedId(), 0);
}

// ---------------------------------------------------------------------------------------------
// Header

TEST_F(Window, HeaderShowsTheStoredFrequency) {
    // The editor shows MHz with three decimals. The channel box names a channel only near its
    // centre: 225.653 MHz is 5 kHz above 12B and leaves it empty. The value 1e308 is finite, so a
    // check for infinity alone would let it through; it has to be held against the band.
    const struct {
        double freq;
        const char* editor;
        const char* channel;
    } cases[] = {{225648000.0, "225.648", "12B"},
                 {210096000.0, "210.096", ""},
                 {225653000.0, "225.653", ""},
                 // Outside the band the receiver tunes: the default, not a number nobody can tune.
                 {1e308, "225.648", "12B"},
                 {1e6, "225.648", "12B"}};
    for (const auto& c : cases) {
        MainWindow& w = build({{"autostart", false}, {"freq", c.freq}});
        EXPECT_EQ(w.header().frequency_editor()->text(), c.editor);
        EXPECT_EQ(w.header().channel_box()->currentText(), c.channel);
    }
}

TEST_F(Window, ChoosingAChannelTunesEveryTime) {
    MainWindow& w = build({{"autostart", false}});
    const struct {
        const char* channel;
        double hz;
    } cases[] = {{"5A", 174928000.0}, {"13F", 239200000.0}, {"13F", 239200000.0}};
    int clears = fig->clears();
    for (const auto& c : cases) {
        const int i = w.header().channel_box()->findText(c.channel);
        w.header().channel_box()->setCurrentIndex(i);
        // Qt sends activated() for a choice by the user, also of the item already current, whereas
        // setCurrentIndex() does not send it. Hence the signal by hand, and hence the second 13F,
        // which has to tune again although the index does not change.
        emit w.header().channel_box()->activated(i);
        EXPECT_DOUBLE_EQ(w.settings()["freq"].get<double>(), c.hz);
        EXPECT_EQ(w.header().frequency_editor()->text(), QString::number(c.hz / 1e6, 'f', 3));
        EXPECT_EQ(fig->clears(), ++clears);  // one tune per choice, also of the channel shown
    }
}

TEST_F(Window, CommittingTheShownFrequencyDoesNotTune) {
    MainWindow& w = build({{"autostart", false}});
    w.header().frequency_editor()->setText("225.648");
    emit w.header().frequency_editor()->returnPressed();
    // Each tune clears the FIG page once, so its clear count serves as the count of tunes. The
    // text 225.648 is the frequency already shown, and pressing Return on it must not throw away
    // the tables received on it.
    EXPECT_EQ(fig->clears(), 0);
    w.header().frequency_editor()->setText("174.928");
    emit w.header().frequency_editor()->returnPressed();
    EXPECT_EQ(fig->clears(), 1);
    EXPECT_EQ(w.header().channel_box()->currentText(), "5A");
}

TEST_F(Window, LampsStandInTwoRowsOfFour) {
    MainWindow& w = build({{"autostart", false}});
    const char* texts[] = {"SYNC", "FIC", "AUDIO", "DAB+", "TII", "GPS", "ERRORS", "ADC CLIP"};
    for (int n = 0; n < 8; ++n) {
        // Lamps are looked up by their place in the grid, four to a row: n = 6, ERRORS, is row 1,
        // column 2.
        auto* lamp =
            qobject_cast<hx::widgets::Lamp*>(w.header().lamp_grid()->itemAtPosition(n / 4, n % 4)->widget());
        ASSERT_NE(lamp, nullptr);
        EXPECT_EQ(lamp->text(), texts[n]);
        EXPECT_FALSE(lamp->is_on());
    }
    EXPECT_EQ(w.header().ensemble_label()->text(), "—");
    // The ensemble's name is received text. As plain text, a label that contains "<b>" shows those
    // characters instead of being taken as markup.
    EXPECT_EQ(w.header().ensemble_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.header().ensemble_details()->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.header().level_label()->text(), "—");
    EXPECT_EQ(w.header().level_details()->text(), " ");
}

TEST_F(Window, GearShowsOneSettingsDialog) {
    MainWindow& w = build({{"autostart", false}});
    w.header().settings_button()->click();
    w.header().settings_button()->click();
    EXPECT_TRUE(w.settings_dialog().isVisible());
    // The search goes through the whole tree below the window, so a second dialog made by the
    // second click would be found and counted.
    EXPECT_EQ(w.findChildren<QDialog*>().size(), 1);
    EXPECT_EQ(w.settings_dialog().windowTitle(), "Settings");
}

// ---------------------------------------------------------------------------------------------
// Settings dialog: the Receiver group

TEST_F(Window, ReceiverGroupShowsTheStoredValuesAndWritesNothing) {
    // The dialog shows the nearest thing it can offer: 300 ppm stands at the box's limit of 200,
    // and an unknown source name falls back to the first entry of SOURCES. The stored values stay
    // as they were, so that building the window alone cannot change a user's settings.
    const struct {
        const char* source;
        double ppm;
        const char* shown_source;
        double shown_ppm;
    } cases[] = {{"Simulator", 1.5, "Simulator", 1.5},
                 {"Nonsense", 300.0, sources::SOURCES.front().name.data(), 200.0}};
    for (const auto& c : cases) {
        MainWindow& w = build({{"autostart", false}, {"source", c.source}, {"ppm", c.ppm}});
        EXPECT_EQ(w.settings_dialog().source_box()->currentText(), c.shown_source);
        EXPECT_DOUBLE_EQ(w.settings_dialog().ppm_box()->value(), c.shown_ppm);
        EXPECT_EQ(w.settings()["source"], c.source);  // changed only by the next start
        EXPECT_EQ(w.settings()["ppm"], c.ppm);
        EXPECT_EQ(w.settings_dialog().gain_box()->currentText(), "Automatic");
    }
    // `window` is still the one built by the last case, with "Nonsense" as its source.
    EXPECT_EQ(window->source_kind(), "rtl");  // an unknown source counts as RTL-SDR
}

TEST_F(Window, AutostartBoxWritesItsSetting) {
    MainWindow& w = build({{"autostart", false}});
    w.settings_dialog().autostart_box()->setChecked(true);
    EXPECT_EQ(w.settings()["autostart"], true);
}

// ---------------------------------------------------------------------------------------------
// Start and stop

TEST_F(Window, StartBuildsTheChainAndStopTakesItDown) {
    MainWindow& w = running({{"freq", 174928000.0}, {"gain", 12.5}, {"ppm", -3.0}, {"service", 0x1234}});
    test::FakeSource& src = source();
    EXPECT_DOUBLE_EQ(src.freq.load(), 174928000.0);
    EXPECT_EQ(src.gain, 12.5);
    EXPECT_DOUBLE_EQ(src.ppm, -3.0);
    ASSERT_TRUE(w.chain().rx());
    EXPECT_EQ(w.chain().rx()->selected(), 0x1234u);
    EXPECT_TRUE(w.settings_dialog().start_button()->isChecked());
    EXPECT_EQ(w.settings_dialog().start_button()->text(), "■ Stop");
    // start_receiver() returns before the source has reported that it is open. This line stands
    // until on_open() replaces it with the device, or the first snapshot with its counts.
    EXPECT_EQ(status(), "Opening Simulator…");
    EXPECT_TRUE(sleep->held);
    EXPECT_EQ(w.source_info(), "Simulator");

    const auto rx = w.chain().rx();
    w.stop_receiver();
    EXPECT_FALSE(w.running());
    EXPECT_EQ(w.chain().worker(), nullptr);
    EXPECT_EQ(src.stops, 1);
    EXPECT_EQ(w.chain().rx(), rx);  // kept for the pages and the transmitter list
    EXPECT_FALSE(w.settings_dialog().start_button()->isChecked());
    EXPECT_EQ(w.settings_dialog().start_button()->text(), "▶ Start");
    EXPECT_EQ(status(), "Stopped");
    EXPECT_FALSE(sleep->held);
}

TEST_F(Window, StartWhileRunningChangesNothing) {
    MainWindow& w = running();
    // A start that went ahead would store the source chosen in the dialog, make a second source
    // and raise the generation. Choosing another source first makes sure that each of these would
    // show.
    w.settings_dialog().source_box()->setCurrentText("RTL-SDR");
    const int gen = w.chain().generation();
    w.start_receiver();
    EXPECT_EQ(sources.made.size(), 1u);
    EXPECT_EQ(w.settings()["source"], "Simulator");
    EXPECT_EQ(w.chain().generation(), gen);
}

TEST_F(Window, StopWhileStoppedResetsTheControls) {
    MainWindow& w = build({{"autostart", false}});
    // Set by hand, as no start has taken the guard: that the stop releases it shows that a stop
    // does its full work even when nothing is running.
    sleep->held = true;
    w.stop_receiver();
    EXPECT_EQ(status(), "Stopped");
    EXPECT_FALSE(sleep->held);
    EXPECT_FALSE(w.chain().audio().active());
}

TEST_F(Window, AFailingSourceIsReportedAndTheStartAbandoned) {
    MainWindow& w = running();
    const auto rx = w.chain().rx();
    w.stop_receiver();
    sources.fail = "device busy";
    // click() checks the button before its handler runs, so the failed start has to uncheck it
    // again; otherwise it would offer a stop while nothing runs.
    w.settings_dialog().start_button()->click();  // checks the button and starts
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].title, "Receiver");
    EXPECT_EQ(prompts->shown[0].text, "Cannot use Simulator:\ndevice busy");
    EXPECT_FALSE(w.settings_dialog().start_button()->isChecked());
    EXPECT_FALSE(w.running());
    // The failure leaves the receiver of the run before in place. An abandoned start must not cost
    // the pages what they still show from it.
    EXPECT_EQ(w.chain().rx(), rx);
    EXPECT_EQ(status(), "Stopped");
}

TEST_F(Window, AStartInsideAModalBoxIsRefused) {
    MainWindow& w = build({{"autostart", false}, {"source", "Simulator"}});
    sources.fail = "device busy";
    int nested = 0;
    prompts->while_shown = [&] {
        ++nested;
        // With the failure lifted, the inner start would succeed if it were let in, and `made`
        // would hold a source. An empty list therefore proves a refusal and not a second failure,
        // and `nested` proves that the hook ran at all.
        sources.fail.reset();
        w.start_receiver();  // a timer firing inside the box's event loop
    };
    w.settings_dialog().start_button()->click();
    EXPECT_EQ(nested, 1);
    EXPECT_TRUE(sources.made.empty());
    EXPECT_FALSE(w.running());
}

TEST_F(Window, AudioComesOnWithEveryStartWhenItsSettingIsOn) {
    for (const bool checked_before : {false, true}) {
        sources.made.clear();
        MainWindow& w = build({{"autostart", false}, {"source", "Simulator"}, {"audio", true}});
        // The start must set listening, not toggle it: with listening on already, a toggle would
        // switch it off in the second pass.
        w.listening().set_on(checked_before);
        w.start_receiver();
        EXPECT_TRUE(audio->btn_play->isChecked());
        EXPECT_EQ(audio->btn_play->text(), "■  Mute");
        EXPECT_EQ(w.settings()["audio"], true);
    }
}

TEST_F(Window, AudioOffLeavesTheListenButtonAlone) {
    running();
    EXPECT_FALSE(audio->btn_play->isChecked());
    EXPECT_EQ(audio->btn_play->text(), "▶  Listen");
    EXPECT_FALSE(window->chain().audio().active());
}

TEST_F(Window, TheFigPageShownAtStartSwitchesFigsOn) {
    MainWindow& w = build({{"autostart", false}, {"source", "Simulator"}, {"audio", false}});
    // When the page is chosen there is no worker to take the flag. The start therefore has to set
    // it from the page being shown; a handler for page changes alone would miss this order.
    w.tabs->setCurrentIndex(MainWindow::PAGE_FIG);
    w.start_receiver();
    EXPECT_TRUE(w.chain().worker()->want_figs.load());
}

TEST_F(Window, AMissingTransmitterListGivesAnEmptyListQuietly) {
    MainWindow& w = running({{"tii_csv", "/nonexistent/list.csv"}});
    EXPECT_EQ(w.txdb_size(), 0u);
    // A stored path that no longer works is passed over in silence at a start. The same fault in
    // load_tii_csv(), where the user has just picked the file, opens a warning.
    EXPECT_TRUE(prompts->shown.empty());
}

TEST_F(Window, ATransmitterListThatIsNoFileNeverHoldsUpTheStart) {
    QTemporaryDir dir;
    const std::string fifo = dir.filePath("fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Three paths that exist without being usable files: opening a FIFO for reading waits until
    // somebody writes to it, /dev/zero never comes to an end, and a directory can't be read as
    // text. A loader that just opened and read the path would hang the start on the first two.
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path().toStdString()}) {
        sources.made.clear();
        MainWindow& w = running({{"tii_csv", path}});
        EXPECT_EQ(w.txdb_size(), 0u) << path;
        EXPECT_TRUE(prompts->shown.empty()) << path;
        w.stop_receiver();
    }
}

// ---------------------------------------------------------------------------------------------
// Generations: reports of stopped or replaced chains

TEST_F(Window, ReportsOfAStoppedChainChangeNothing) {
    MainWindow& w = running();
    test::FakeSource& src = source();
    w.stop_receiver();
    // Either callback would leave a trace if it were taken: the error a restart in the scheduler
    // or a box, the opening a device name and a status line. The checks look at each of these.
    src.on_error("RuntimeError: late");
    src.on_open();
    QCoreApplication::processEvents();
    EXPECT_EQ(status(), "Stopped");
    EXPECT_TRUE(scheduler->timers.empty());
    EXPECT_EQ(w.settings_dialog().device_label()->text(), "—");
    EXPECT_TRUE(prompts->shown.empty());
}

TEST_F(Window, ASnapshotAfterStopIsShownButKeepsTheStatus) {
    MainWindow& w = running();
    DspWorker* worker = w.chain().worker();
    // Queued before the stop, delivered after it.
    emit worker->result(SnapshotBuilder().eid(0x1001, "Late").frames(9).build());
    w.stop_receiver();
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.last());
    EXPECT_EQ(w.last()->ensemble.label, "Late");
    // The stop had nothing to redraw, as no snapshot had arrived before it, so the one draw
    // belongs to the late snapshot. Its status line is held back, or the window would seem to be
    // receiving again.
    EXPECT_EQ(overview->shown(), 1);
    EXPECT_EQ(status(), "Stopped");
}

// After a stop the header keeps the last values and says so, its lamps of reception go dark, and
// a snapshot still queued from the stopped chain lights none again. The page shown, and any page
// shown later, draws the stopped view.
TEST_F(Window, AStoppedReceiverDarkensTheLampsAndShowsTheLastValues) {
    MainWindow& w = running();
    // A SnapshotPtr points to a const snapshot, so the values are set on a mutable copy before it
    // is sent.
    auto live = std::make_shared<dsp::Snapshot>(*SnapshotBuilder().locked().eid(0x1001, "Live").build());
    live->rf.fic_err = 0.0;
    live->rf.frame->meas.cnr = 21.0;
    live->rf.frame->meas.mer = 18.0;
    const auto lit = [&] {
        return w.header().lamp(HeaderBar::Lamp::sync)->is_on() ||
               w.header().lamp(HeaderBar::Lamp::fic)->is_on();
    };
    emit_result(live);
    ASSERT_TRUE(lit());
    EXPECT_EQ(w.header().level_details()->text(), "CNR 21.0 dB · MER 18.0 dB  (uncalibrated)");

    DspWorker* worker = w.chain().worker();
    emit worker->result(live);  // queued before the stop, delivered after it
    // The second snapshot is still in the queue here, so the one draw expected below is the stop's
    // own, which turns the page to the stopped view at once.
    const int shown = overview->shown();
    w.stop_receiver();
    EXPECT_FALSE(lit());
    EXPECT_EQ(overview->shown(), shown + 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(lit());
    EXPECT_EQ(w.header().ensemble_label()->text(), "Live");
    EXPECT_EQ(w.header().level_details()->text(), "Last values: CNR 21.0 dB · MER 18.0 dB");
    EXPECT_EQ(status(), "Stopped");

    w.tabs->setCurrentIndex(MainWindow::PAGE_FIG);
    EXPECT_EQ(fig->shown(), 1);
    // The very same snapshot lights the lamps again when a running chain brings it. What kept them
    // dark was the stop and not anything in the snapshot.
    w.start_receiver();
    emit_result(live);
    EXPECT_TRUE(lit());
    EXPECT_EQ(w.header().level_details()->text(), "CNR 21.0 dB · MER 18.0 dB  (uncalibrated)");
}

TEST_F(Window, ASnapshotOfAReplacedChainIsDropped) {
    MainWindow& w = running();
    // Queued by the first chain and delivered while the second is running. After a plain stop such
    // a snapshot is still shown, but here it would pass for data of the new chain, so the
    // generation it was made under decides.
    emit w.chain().worker()->result(SnapshotBuilder().eid(0x1001, "Old").build());
    w.stop_receiver();
    w.start_receiver();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.last());
    EXPECT_EQ(status(), "Opening Simulator…");
}

// ---------------------------------------------------------------------------------------------
// Source events and reconnection

TEST_F(Window, OpenedShowsTheDeviceAndItsGains) {
    // The stored gain is matched to the device's list: 49.62 selects 49.6, while 15.0 has nothing
    // near it in {0, 49.6} and falls back to Automatic, which must then be sent to the source too.
    // A stored null means automatic, whereas a stored 0.0 is a real gain. The unit is shown for
    // the rtl kind alone.
    const struct {
        const char* kind;
        std::vector<double> gains;
        nlohmann::ordered_json stored;
        std::vector<QString> items;
        QString chosen;
        bool sent_automatic;
    } cases[] = {
        {"sim", {0.0}, nullptr, {"Automatic", "0"}, "Automatic", false},
        {"sim", {0.0}, 0.0, {"Automatic", "0"}, "0", false},
        {"airspy", {0.0, 1.0, 21.0}, 21.0, {"Automatic", "0", "1", "21"}, "21", false},
        {"rtl", {0.0, 49.6}, 49.62, {"Automatic", "0.0 dB", "49.6 dB"}, "49.6 dB", false},
        {"rtl", {0.0, 49.6}, 15.0, {"Automatic", "0.0 dB", "49.6 dB"}, "Automatic", true},
    };
    for (const auto& c : cases) {
        sources.gains = c.gains;
        sources.kind = c.kind;
        sources.made.clear();
        MainWindow& w = running({{"gain", c.stored}});
        test::FakeSource& src = source();
        src.describe("Test device");
        // Takes away what the start itself requested, so that the requests read further down are
        // those caused by on_open().
        SourcePeer::take_pending(src);
        src.on_open();
        QCoreApplication::processEvents();
        std::vector<QString> items;
        for (int i = 0; i < w.settings_dialog().gain_box()->count(); ++i)
            items.push_back(w.settings_dialog().gain_box()->itemText(i));
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(w.settings_dialog().gain_box()->currentText(), c.chosen);
        EXPECT_EQ(w.settings_dialog().device_label()->text(), "Test device");
        EXPECT_EQ(status(), "Simulator: Test device");
        EXPECT_EQ(w.settings()["gain"], c.stored);  // the refill runs no handler
        const auto pending = SourcePeer::take_pending(src);
        // `pending.gain` is an optional within an optional. The outer one says whether a gain was
        // requested at all; an empty inner one is the request for automatic gain.
        EXPECT_EQ(pending.gain.has_value(), c.sent_automatic);
        if (c.sent_automatic) {
            EXPECT_FALSE(pending.gain->has_value());
        }
    }
}

TEST_F(Window, FailuresRestartSilentlyUpToThreeAMinute) {
    // Each restart is paced from the start of the chain that failed: 2 s after it at the earliest.
    const struct {
        std::vector<double> times;
        std::vector<bool> restarts;
        std::vector<int> delays_ms;
    } cases[] = {
        {{0, 1, 2, 3}, {true, true, true, false}, {2000, 1000, 1000}},
        {{0, 30, 60, 90}, {true, true, true, true}, {2000, 0, 0, 0}},
        {{0, 1, 2, 62}, {true, true, true, true}, {2000, 1000, 1000, 0}},  // time 2 is exactly 60 s old
    };
    // In the first case the failure at 1 s hits a chain restarted at 0 s, since firing a timer
    // does not move the clock, so 1000 ms of its 2 s are left. At 3 s three failures lie within
    // the minute and the receiver gives up. In the second case each chain has run for 30 s, so the
    // delay is 0, and at 90 s only the failure at 60 s still counts.
    for (const auto& c : cases) {
        sources.made.clear();
        prompts->shown.clear();
        MainWindow& w = running();
        const double t0 = scheduler->mono;
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            SCOPED_TRACE(i);
            scheduler->mono = t0 + c.times[i];
            source().on_error("RuntimeError: lost");
            QCoreApplication::processEvents();
            EXPECT_FALSE(w.running());
            if (c.restarts[i]) {
                EXPECT_EQ(status(), "Receiver connection lost — reconnecting… (RuntimeError: lost)");
                EXPECT_EQ(scheduler->delays(), std::vector<int>{c.delays_ms[i]});
                scheduler->fire_all();
                EXPECT_TRUE(w.running());
            } else {
                EXPECT_EQ(status(), "Stopped");
                EXPECT_TRUE(scheduler->timers.empty());
                ASSERT_EQ(prompts->shown.size(), 1u);
                EXPECT_EQ(prompts->shown[0].text, "The receiver stopped:\nRuntimeError: lost");
            }
        }
    }
}

// A loose USB plug: the dongle is off the bus when its connection is lost, or when the restart
// after a failure is due. The window says that it waits for the dongle, without a box, for as long
// as it takes; the event log names the dongle's going and the receiver's return once each; the
// receiver comes back on the same frequency, and the waiting costs none of the silent restarts.
TEST_F(Window, AReconnectionWaitsForTheDongleWithoutABox) {
    const struct {
        const char* what;
        bool gone_at_failure;  // else the dongle goes between the failure and its restart
        int looks;             // looks for the dongle before it is back
    } cases[] = {
        {"pulled, back within a second", true, 1},
        {"pulled for 20 s", true, 20},
        {"gone while the restart was due", false, 4},
        {"gone for two minutes", true, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sources.made.clear();
        prompts->shown.clear();
        const auto dongles = usb->dongles;
        MainWindow& w = running({{"source", "RTL-SDR"}, {"freq", 174928000.0}});
        std::vector<std::string> events;
        QObject::connect(
            &w.page_events(), &PageSignals::chainEvent,
            [&](const std::string& kind, const std::string& text) { events.push_back(kind + ": " + text); });
        std::vector<std::string> expected;
        if (c.gone_at_failure) usb->dongles.clear();
        source().on_error("RuntimeError: lost");
        QCoreApplication::processEvents();
        // With the dongle still there, the failure is logged and an ordinary restart scheduled,
        // and it is that restart which finds the bus empty. With the dongle gone already, the
        // window goes straight to waiting and logs no lost connection.
        if (!c.gone_at_failure) {
            expected.push_back("Receiver: connection lost, reconnecting: RuntimeError: lost");
            ASSERT_EQ(scheduler->delays(), std::vector<int>{ReceiverChain::RECONNECT_DELAY_MS});
            usb->dongles.clear();
            scheduler->fire_all();
        }
        expected.push_back("Receiver: away (dongle removed)");
        for (int i = 0; i < c.looks; ++i) {
            ASSERT_EQ(scheduler->delays(), std::vector<int>{ReceiverChain::DONGLE_POLL_MS});
            EXPECT_FALSE(w.running());
            EXPECT_TRUE(w.reconnecting());
            EXPECT_EQ(status(), "Waiting for the RTL-SDR dongle…");
            // The dongle is back just before the last look, so that look finds it. With looks = 1
            // the first timer restarts the receiver; with 120 it is the last of two minutes of
            // timers, each set by the look before it.
            if (i + 1 == c.looks) usb->dongles = dongles;
            scheduler->mono += 1.0;
            scheduler->fire_all();
        }
        ASSERT_TRUE(w.running());
        EXPECT_TRUE(prompts->shown.empty());
        // The first start and the return make two sources. The looks in between must not make any,
        // since opening a source for a dongle that is absent would only fail again.
        EXPECT_EQ(sources.made.size(), 2u);
        EXPECT_DOUBLE_EQ(source().freq.load(), 174928000.0);
        source().on_open();
        QCoreApplication::processEvents();
        expected.push_back("Receiver: back");
        EXPECT_EQ(events, expected);
        scheduler->mono += 60.0;  // the next case has its own budget
    }
}

// Three failures of a dongle that is there and pulls between them: only the failures count, so the
// receiver still comes back after each.
TEST_F(Window, PullsBetweenFailuresLeaveTheBudgetToTheFailures) {
    const auto dongles = usb->dongles;
    MainWindow& w = running({{"source", "RTL-SDR"}});
    // Each round reports two losses, one with the dongle gone and one with it there, and takes 3
    // s. If the pulls counted too, the fourth report, in the second round, would already find the
    // minute's three restarts used up and end in a box.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        usb->dongles.clear();
        source().on_error("RuntimeError: lost");
        QCoreApplication::processEvents();
        usb->dongles = dongles;
        scheduler->mono += 1.0;
        scheduler->fire_all();
        ASSERT_TRUE(w.running());
        source().on_error("RuntimeError: refused");
        QCoreApplication::processEvents();
        EXPECT_EQ(status(), "Receiver connection lost — reconnecting… (RuntimeError: refused)");
        scheduler->mono += 2.0;
        scheduler->fire_all();
        ASSERT_TRUE(w.running());
    }
    EXPECT_TRUE(prompts->shown.empty());
}

// Without a reconnection, a missing dongle is the user's to know: the dongle check's box.
TEST_F(Window, AStartOfTheUsersOwnThatFindsNoDongleSaysSo) {
    usb->dongles.clear();
    MainWindow& w = build({{"source", "RTL-SDR"}, {"autostart", false}, {"audio", false}});
    w.start_receiver();
    EXPECT_FALSE(w.running());
    // A start of the user's own is not retried: after the box no timer goes on looking for the
    // dongle, as one does during a reconnection.
    EXPECT_FALSE(w.start_pending());
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_TRUE(prompts->shown[0].text.startsWith("No RTL-SDR dongle was found."))
        << prompts->shown[0].text.toStdString();
}

TEST_F(Window, ARestartTakesTheSettingsOfItsMoment) {
    MainWindow& w = running();
    source().on_error("RuntimeError: lost");
    QCoreApplication::processEvents();
    // Tuned between the failure and its restart, when no source is running to take the request.
    // The frequency is stored, and the restart has to read it when it fires; settings copied at
    // the time of the failure would bring back the old channel.
    w.tune(174928000.0);
    scheduler->fire_all();
    ASSERT_EQ(sources.made.size(), 2u);
    EXPECT_DOUBLE_EQ(source().freq.load(), 174928000.0);
}

TEST_F(Window, AUserStopCancelsThePendingRestart) {
    MainWindow& w = running();
    source().on_error("RuntimeError: lost");
    QCoreApplication::processEvents();
    w.settings_dialog().start_button()->click();  // start
    w.settings_dialog().start_button()->click();  // and stop again within the 2 s
    // The user's start overtakes the scheduled one, and the stop ends it. A restart timer left
    // over would bring back a receiver that the user has just switched off.
    EXPECT_TRUE(scheduler->timers.empty());
    EXPECT_FALSE(w.running());
}

TEST_F(Window, AnAbandonedRestartSaysStopped) {
    running();
    source().on_error("RuntimeError: lost");
    QCoreApplication::processEvents();
    sources.fail = "gone";
    scheduler->fire_all();
    // The line had said "reconnecting…". Since the failed start ends the attempt, leaving it would
    // promise a return that is no longer coming.
    EXPECT_EQ(status(), "Stopped");
}

TEST_F(Window, ASecondReportOfTheSameFailureCountsOnce) {
    MainWindow& w = running();
    test::FakeSource& src = source();
    src.on_error("RuntimeError: lost");
    src.on_error("RuntimeError: lost");  // the control thread reports it too
    // Both reports are in the queue now. The first takes the chain down and schedules the restart;
    // the second then speaks for a stopped chain, and must neither set another timer nor use up
    // another of the minute's restarts.
    QCoreApplication::processEvents();
    EXPECT_EQ(scheduler->timers.size(), 1u);
    scheduler->fire_all();
    EXPECT_TRUE(w.running());
}

// ---------------------------------------------------------------------------------------------
// Tuning

TEST_F(Window, TuneStoresShowsAndClears) {
    // The channel's name holds for less than 5 kHz off its centre: 225652999 Hz is 4999 Hz above
    // 12B and keeps it, 225653000 Hz does not, though the editor shows 225.653 for both. A scan's
    // tune clears the FIG tables and the slides like any other, but leaves the history standing.
    // The exact frequency goes to a running source, not the rounded text.
    const struct {
        double freq;
        bool scan;
        bool running;
        const char* editor;
        const char* channel;
        bool history_cleared;
    } cases[] = {
        {225648000.0, false, false, "225.648", "12B", true},
        {225648000.0, true, true, "225.648", "12B", false},
        {225652999.0, false, true, "225.653", "12B", true},
        {225653000.0, false, true, "225.653", "", true},
        {210096000.0, false, false, "210.096", "", true},
    };
    for (const auto& c : cases) {
        sources.made.clear();
        MainWindow& w = c.running ? running() : build({{"autostart", false}});
        const int fig_clears = fig->clears(), slide_clears = service->slide_clears(),
                  history_clears = history->clears();
        w.tune(c.freq, c.scan);
        EXPECT_DOUBLE_EQ(w.settings()["freq"].get<double>(), c.freq);
        EXPECT_EQ(w.header().frequency_editor()->text(), c.editor);
        EXPECT_EQ(w.header().channel_box()->currentText(), c.channel);
        EXPECT_EQ(fig->clears(), fig_clears + 1);
        EXPECT_EQ(service->slide_clears(), slide_clears + 1);
        EXPECT_EQ(history->clears(), history_clears + (c.history_cleared ? 1 : 0));
        if (c.running) {
            EXPECT_EQ(SourcePeer::take_pending(source()).freq, c.freq);
        }
    }
}

TEST_F(Window, SnapshotsOfTheOldTuningAreDropped) {
    MainWindow& w = running();
    emit_result(SnapshotBuilder().seq(1).fig(0, 0, 5).eid(0x1001).build());
    w.tabs->setCurrentIndex(MainWindow::PAGE_FIG);
    // tune() takes the source's sequence number as its floor. With 1 here, a snapshot numbered 1
    // was still made on the old channel and is dropped, and number 2 is the first of the new one.
    // Without the floor the old ensemble would fill the tables that the tune has just cleared.
    source().seq = 1;
    w.tune(174928000.0);
    EXPECT_TRUE(fig->rows().empty());
    emit_result(SnapshotBuilder().seq(1).fig(0, 0, 6).eid(0x1001).build());  // still the old ensemble
    EXPECT_TRUE(fig->rows().empty());
    EXPECT_EQ(w.last()->seq, 1);
    emit_result(SnapshotBuilder().seq(2).build());  // the retune took effect
    EXPECT_EQ(w.last()->seq, 2);
    emit_result(SnapshotBuilder().seq(1).fig(1, 0, 1).build());
    EXPECT_EQ(fig->rows().size(), 1u);  // the floor is gone once the new tuning arrived
}

TEST_F(Window, TheTuneFloorLapsesAfterTwoSeconds) {
    MainWindow& w = running();
    source().seq = 4;
    w.tune(174928000.0);
    scheduler->mono += 1.9;
    emit_result(SnapshotBuilder().seq(4).build());
    EXPECT_FALSE(w.last());
    // Two seconds after the tune the same number 4 is let through. The limit keeps a source whose
    // number does not advance from holding back every snapshot for good.
    scheduler->mono += 0.1;
    emit_result(SnapshotBuilder().seq(4).build());
    EXPECT_TRUE(w.last());
}

TEST_F(Window, PpmAndGainReachTheRunningSource) {
    MainWindow& w = running();
    // Empties the requests made so far, so that the ones read next come from the correction box.
    SourcePeer::take_pending(source());
    w.settings_dialog().ppm_box()->setValue(2.5);
    auto pending = SourcePeer::take_pending(source());
    EXPECT_EQ(w.settings()["ppm"], 2.5);
    EXPECT_EQ(pending.ppm, 2.5);
    EXPECT_EQ(pending.freq, 225648000.0);  // the correction takes effect with a retune
    source().on_open();
    QCoreApplication::processEvents();
    // Index 0 is "Automatic", and index 1 is the lowest gain in the list that on_open() has just
    // filled in.
    w.settings_dialog().gain_box()->setCurrentIndex(1);
    pending = SourcePeer::take_pending(source());
    EXPECT_EQ(w.settings()["gain"], 0.0);
    // Both levels are tested for presence, not for value: the inner optional holds 0.0 and still
    // counts as set. A gain takes effect without a retune, so no frequency may go with it.
    ASSERT_TRUE(pending.gain && *pending.gain);
    EXPECT_FALSE(pending.freq);
}

TEST_F(Window, ScanFinishedTunesToTheStrongestChannel) {
    const struct {
        // The strongest level wins, so -48.5 on 12B beats -62.0 on 5C. A channel without a level
        // ranks below any measured one, yet it is taken when there is no other. Equal levels go to
        // the first in the list, here 5C. An empty list leaves the frequency alone, and 100 MHz as
        // the start makes an unwanted tune visible.
        std::vector<ScanLevel> found;
        std::optional<double> tuned;
    } cases[] = {
        {{}, {}},
        {{{"5C", -62.0}, {"12B", -48.5}, {"11D", {}}}, 225648000.0},
        {{{"5C", -50.0}, {"12B", -50.0}}, 178352000.0},
        {{{"11D", {}}}, 222064000.0},
    };
    for (const auto& c : cases) {
        MainWindow& w = build({{"autostart", false}, {"freq", 100.0e6}});
        w.scan_finished(c.found);
        EXPECT_DOUBLE_EQ(w.settings()["freq"].get<double>(), c.tuned.value_or(100.0e6));
    }
}

// ---------------------------------------------------------------------------------------------
// Service, audio and volume

TEST_F(Window, SelectServiceStoresClearsAndMayShowThePage) {
    for (const bool show_tab : {false, true}) {
        MainWindow& w = build({{"autostart", false}});
        w.select_service(0x5001, show_tab);
        EXPECT_EQ(w.settings()["service"], 0x5001);
        EXPECT_EQ(service->slide_clears(), 1);
        EXPECT_EQ(w.tabs->currentIndex(), show_tab ? MainWindow::PAGE_SERVICE : 0);
        EXPECT_EQ(w.nav_group->checkedId(), w.tabs->currentIndex());
    }
}

// What the pages follow besides the shown snapshot reaches them as the window's page signals.
TEST_F(Window, PageSignalsFollowTuningServicesAndSnapshots) {
    MainWindow& w = running();
    const PageSignals& events = w.page_events();
    // A spy keeps the arguments of each emission in order, so tuned[1][0] is the scan flag of the
    // second tune. retune_now() is announced too, and as a tune outside a scan.
    QSignalSpy tuned(&events, &PageSignals::tuned);
    QSignalSpy selected(&events, &PageSignals::serviceSelected);
    QSignalSpy samples(&events, &PageSignals::sampleReady);
    QSignalSpy snapshots(&events, &PageSignals::snapshotReady);
    w.tune(174928000.0);
    w.tune(178352000.0, true);
    w.retune_now();
    ASSERT_EQ(tuned.size(), 3);
    EXPECT_EQ(tuned[0][0].toBool(), false);
    EXPECT_EQ(tuned[1][0].toBool(), true);
    EXPECT_EQ(tuned[2][0].toBool(), false);
    EXPECT_EQ(selected.size(), 0);
    w.select_service(0x5001);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0][0].toLongLong(), 0x5001);
    EXPECT_EQ(tuned.size(), 3);
    EXPECT_EQ(snapshots.size(), 0);
    emit_result(SnapshotBuilder().seq(1).build());  // made after the last tune
    emit_result(SnapshotBuilder().seq(1).build());
    EXPECT_EQ(snapshots.size(), 2);
    EXPECT_EQ(samples.size(), 1);  // the second came within the same second
}

TEST_F(Window, ListeningWhileStoppedOnlyStoresAndLabels) {
    for (const bool on : {true, false}) {
        MainWindow& w = build({{"autostart", false}});
        // Switched on first in both passes, so that switching off in the second is a real change.
        // Listening that is already off would announce nothing, and the setting and the label
        // would go untested.
        w.listening().set_on(true);
        w.listening().set_on(on);
        EXPECT_EQ(w.settings()["audio"], on);
        EXPECT_EQ(audio->btn_play->text(), on ? "■  Mute" : "▶  Listen");
        EXPECT_FALSE(w.chain().audio().active());
        EXPECT_EQ(status(), "Stopped");
    }
}

TEST_F(Window, VolumeFollowsBothWaysOnce) {
    MainWindow& w = build({{"autostart", false}});
    audio->sl->setValue(37);
    // Compared exactly: the stored value has to be the double nearest to 0.37, which is what 37
    // divided by 100 gives.
    EXPECT_EQ(w.settings()["volume"], 0.37);
    EXPECT_DOUBLE_EQ(w.chain().audio().volume(), 0.37);
    w.listening().set_volume(0.29);
    EXPECT_EQ(audio->sl->value(), 29);
    EXPECT_EQ(volume_position(0.29), 29);
    EXPECT_EQ(volume_position(0.456), 45);
}

TEST_F(Window, AMeterResetWithoutAReceiverIsDropped) {
    MainWindow& w = build({{"autostart", false}});
    w.reset_audio_meter();
    EXPECT_EQ(w.chain().worker(), nullptr);
}

// What was loaded is counted: transmitters, also several on one code, not codes.
TEST_F(Window, TransmitterListIsLoadedCountedAndHandedOver) {
    QTemporaryDir dir;
    // Each count names its file, so the three lists do not overwrite each other. The first has
    // three rows on two codes and counts 3; the second shows that the heading is not counted and
    // that a row may end after the name.
    const struct {
        const char* rows;
        const char* said;
        std::size_t count;
    } lists[] = {
        {"1;2;Alpha;12B;48.5;9.0\n1;2;Beta;12B;48.6;9.1\n3;4;Gamma;12B;48.7;9.2\n", "3 transmitters loaded.",
         3},
        {"MainId;SubId;name\n1;2;Alpha\n", "1 transmitter loaded.", 1},
        {"1;2;Alpha\n1;2;Beta\n", "2 transmitters loaded.", 2},
    };
    MainWindow& w = running();
    // Gives the window a last snapshot before the stop. Without one, loading a list would have
    // nothing to redraw, and the check on the page's draws further down could not hold.
    emit_result(SnapshotBuilder().build());
    w.stop_receiver();
    QString path;
    for (const auto& list : lists) {
        SCOPED_TRACE(list.rows);
        path = dir.filePath(QString("tx%1.csv").arg(list.count));
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before load_tii_csv() reads the file.
        std::ofstream(path.toStdString()) << list.rows;
        prompts->shown.clear();
        prompts->file = path;
        const int shown = overview->shown();
        w.load_tii_csv();
        // The first entry is the file dialog and the second the message about the outcome, here
        // and in the failing cases below.
        ASSERT_EQ(prompts->shown.size(), 2u);
        EXPECT_EQ(prompts->shown[1].text, list.said);
        EXPECT_EQ(w.settings()["tii_csv"], path.toStdString());
        EXPECT_EQ(w.txdb_size(), list.count);  // the kept receiver has it at once
        EXPECT_EQ(overview->shown(), shown + 1) << "the page shown counts the new list while stopped";
    }

    for (const QString& bad : {dir.filePath("missing.csv"), dir.path()}) {
        prompts->shown.clear();
        prompts->file = bad;
        w.load_tii_csv();
        ASSERT_EQ(prompts->shown.size(), 2u);
        EXPECT_EQ(prompts->shown[1].kind, "warning");
        // `path` is still the last list that loaded, tx2.csv. A file that fails must not take its
        // place in the settings, or the next start would find no transmitters.
        EXPECT_EQ(w.settings()["tii_csv"], path.toStdString());
    }
    // A file of which no line is a transmitter is refused, and the list loaded before stays.
    const QString commas = dir.filePath("commas.csv");
    std::ofstream(commas.toStdString()) << "MainId,SubId,name\n1,2,Alpha\n";
    prompts->shown.clear();
    prompts->file = commas;
    w.load_tii_csv();
    ASSERT_EQ(prompts->shown.size(), 2u);
    EXPECT_EQ(prompts->shown[1].kind, "warning");
    EXPECT_TRUE(prompts->shown[1].text.contains("MainId;SubId;name;channel;lat;lon"))
        << prompts->shown[1].text.toStdString();
    EXPECT_TRUE(prompts->shown[1].text.endsWith("Line 2 did not parse: 1,2,Alpha"));
    EXPECT_EQ(w.settings()["tii_csv"], path.toStdString());
    EXPECT_EQ(w.txdb_size(), 2u);

    prompts->shown.clear();
    prompts->file.clear();
    w.load_tii_csv();
    EXPECT_EQ(prompts->shown.size(), 1u);  // cancelled: only the file dialog
}

// ---------------------------------------------------------------------------------------------
// Snapshot distribution

TEST_F(Window, LevelUsesTheChainsKindAndCalibration) {
    MainWindow& w = running();
    emit_result(SnapshotBuilder().dbfs(-35.0).gain(0.0).build());
    EXPECT_DOUBLE_EQ(*w.last()->level_dbm, -55.0);  // the simulator's default offset
    EXPECT_FALSE(*w.last()->level_cal);
    // Calibration is stored by source kind, here "sim": -35.2 dBFS and k = -24.8 give -60.0 dBm,
    // and the level is marked as calibrated. Before, the default offset of -20 turned -35.0 into
    // -55.0 without the mark.
    w.settings()["cal"] = {{"sim", {{"gain", 0.0}, {"k", -24.8}}}};
    emit_result(SnapshotBuilder().dbfs(-35.2).gain(0.0).build());
    EXPECT_NEAR(*w.last()->level_dbm, -60.0, 1e-9);
    EXPECT_TRUE(*w.last()->level_cal);
    emit_result(SnapshotBuilder().gain(0.0).build());
    EXPECT_FALSE(w.last()->level_dbm);
    // Without a measured level there is nothing to calibrate: the flag is present but false, even
    // though a calibration for this kind is stored.
    EXPECT_FALSE(*w.last()->level_cal);
}

TEST_F(Window, FrequencyOffsetIsCopiedForTheViews) {
    MainWindow& w = running();
    emit_result(SnapshotBuilder().build());
    EXPECT_FALSE(w.last()->rf.freq_offset_tx);
    auto s = std::make_shared<dsp::Snapshot>(*SnapshotBuilder().locked().build());
    s->rf.frame->freq_offset = 112.8;
    emit_result(s);
    EXPECT_EQ(w.last()->rf.freq_offset_tx, 112.8);
    // While searching the last frame's offset is not shown as received.
    s = std::make_shared<dsp::Snapshot>(*s);
    s->rf.sync = dsp::SyncState::searching;
    emit_result(s);
    EXPECT_FALSE(w.last()->rf.freq_offset_tx);
}

TEST_F(Window, TransmitterTimingRunsWithoutAPosition) {
    MainWindow& w = running();
    auto s = std::make_shared<dsp::Snapshot>(*SnapshotBuilder().tii(1, 2, 1, 0.0, 48.5, 9.0).build());
    s->tii[0].dist_km = 5.0;  // a stale value must not survive
    emit_result(s);
    EXPECT_FALSE(w.last()->gps);
    EXPECT_FALSE(w.last()->pos_src);
    // No receiver position is set, so no distance can be worked out. The 5 km that came in with
    // the snapshot have to be removed, not passed on as if they had been computed.
    EXPECT_FALSE(w.last()->tii[0].dist_km);
}

TEST_F(Window, HistoryTakesAtMostOneSampleASecond) {
    running();
    const struct {
        double dt;
        int samples;
    } steps[] = {{0.0, 1}, {0.9, 1}, {0.1, 2}, {0.5, 2}, {2.0, 3}};
    // The steps add up to 0, 0.9, 1.0, 1.5 and 3.5 s, with samples at 0, 1.0 and 3.5. The gap of
    // 2.5 s before the last one gives a single sample; seconds without a snapshot are not filled
    // in.
    for (const auto& step : steps) {
        scheduler->mono += step.dt;
        emit_result(SnapshotBuilder().build());
        EXPECT_EQ(history->samples(), step.samples);
    }
}

TEST_F(Window, FeedsGetEverySnapshotAndOnlyTheShownPageRedraws) {
    MainWindow& w = running();
    // Report and Band scan are fed whichever page is in front, so what they collect does not
    // depend on being looked at. Drawing, by contrast, goes to the shown page alone, as the idle
    // FIG page shows.
    emit_result(SnapshotBuilder().build());
    emit_result(SnapshotBuilder().build());
    EXPECT_EQ(report->fed(), 2);
    EXPECT_EQ(scan->fed(), 2);
    EXPECT_EQ(overview->shown(), 2);
    EXPECT_EQ(fig->shown(), 0);
    w.tabs->setCurrentIndex(MainWindow::PAGE_REPORT);
    emit_result(SnapshotBuilder().build());
    EXPECT_EQ(overview->shown(), 2);
    EXPECT_EQ(report->fed(), 3);
}

// Minimised, the window draws nothing but keeps collecting; restored, it shows the latest snapshot.
TEST_F(Window, AMinimisedWindowDrawsTheLatestSnapshotWhenRestored) {
    MainWindow& w = running();
    source().describe("sim device");
    w.show();
    emit_result(SnapshotBuilder().eid(0x1001, "First").frames(1).build());
    w.showMinimized();
    ASSERT_TRUE(w.isMinimized());
    // Moves the clock past the history's one-second limit, so "Second" becomes a sample. "Latest"
    // comes at the same moment and does not, which makes two samples from three snapshots, while
    // the feeds took all three.
    scheduler->mono += 2.0;
    emit_result(SnapshotBuilder().eid(0x1001, "Second").frames(2).build());
    emit_result(SnapshotBuilder().eid(0x1001, "Latest").frames(3).build());
    EXPECT_EQ(overview->shown(), 1);
    EXPECT_EQ(overview->line(), "First  ·  1 frames  ·  0 services");
    EXPECT_EQ(w.header().ensemble_label()->text(), "First");
    EXPECT_EQ(status(), "Simulator (sim device)  ·  1 frames  ·  overruns 0");
    EXPECT_EQ(report->fed(), 3);
    EXPECT_EQ(scan->fed(), 3);
    EXPECT_EQ(history->samples(), 2);

    w.showNormal();
    EXPECT_EQ(overview->shown(), 2);
    EXPECT_EQ(overview->line(), "Latest  ·  3 frames  ·  0 services");
    EXPECT_EQ(w.header().ensemble_label()->text(), "Latest");
    EXPECT_EQ(status(), "Simulator (sim device)  ·  3 frames  ·  overruns 0");
    w.showNormal();  // nothing new came: nothing is drawn again
    EXPECT_EQ(overview->shown(), 2);
}

// A receiver that gets no samples shows no counts of before: the status line and the header say
// that nothing arrives, and the next snapshot with samples shows the receiver at work again.
TEST_F(Window, NoSamplesAreSaidOnTheStatusLineAndInTheHeader) {
    MainWindow& w = running();
    source().describe("sim device");
    dsp::Snapshot quiet = *SnapshotBuilder().locked().frames(40).build();
    // 3.6 s is rounded to "4 s" on the status line. The snapshot still says that the receiver is
    // locked, but a lock without samples is an old one, so the sync lamp has to stay dark.
    quiet.no_samples_s = 3.6;
    emit_result(std::make_shared<const dsp::Snapshot>(quiet));
    EXPECT_EQ(status(), "Simulator (sim device)  ·  No samples from the receiver for 4 s");
    EXPECT_EQ(w.header().level_details()->text(), "No samples from the receiver");
    EXPECT_FALSE(w.header().lamp(HeaderBar::Lamp::sync)->is_on());
    emit_result(SnapshotBuilder().locked().frames(41).build());
    EXPECT_EQ(status(), "Simulator (sim device)  ·  41 frames  ·  overruns 0");
    EXPECT_TRUE(w.header().lamp(HeaderBar::Lamp::sync)->is_on());
}

// A status written after the last snapshot of a minimised window stands after the restore.
TEST_F(Window, AStopWhileMinimisedKeepsItsStatusOverTheRestore) {
    MainWindow& w = running();
    w.show();
    w.showMinimized();
    emit_result(SnapshotBuilder().frames(4).build());
    w.stop_receiver();
    // The snapshot with 4 frames arrived while minimised and is drawn only now. Its counts must
    // not go to the status line, as they are older than the "Stopped" written there.
    w.showNormal();
    EXPECT_EQ(status(), "Stopped");
    EXPECT_EQ(overview->shown(), 1);
}

// Stopped while minimised with nothing new to draw: restored, the window shows the stopped view.
TEST_F(Window, AReceiverStoppedWhileMinimisedIsShownStoppedWhenRestored) {
    MainWindow& w = running();
    w.show();
    emit_result(SnapshotBuilder().locked().eid(0x1001, "Live").build());
    ASSERT_TRUE(w.header().lamp(HeaderBar::Lamp::sync)->is_on());
    w.showMinimized();
    // No snapshot has come since the window was minimised, so a restore that redraws for new
    // snapshots alone would leave the lamp lit. The stop itself has to count as something still to
    // be drawn.
    w.stop_receiver();
    w.showNormal();
    EXPECT_FALSE(w.header().lamp(HeaderBar::Lamp::sync)->is_on());
    EXPECT_EQ(w.header().ensemble_label()->text(), "Live");
    EXPECT_EQ(status(), "Stopped");
}

// A page whose text changes repaints that text, not the whole page.
TEST_F(Window, ANewSnapshotLeavesTheUnchangedPartsOfThePageUnpainted) {
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            // Passing the event on is essential: returning true would swallow the paint, and the
            // label would never be drawn.
            return false;
        }
    } count;
    MainWindow& w = running();
    auto* still = new QLabel("unchanged", overview);
    // Placed well away from the line that changes, so a paint reaches this label when the whole
    // page is repainted and not when the text alone is.
    still->move(0, 200);
    still->installEventFilter(&count);
    w.resize(1200, 800);
    w.show();
    // Snapshots whose ensemble label grows with the frame count.
    const auto show_frames = [&](int first, int last) {
        for (int frames = first; frames <= last; ++frames) {
            emit_result(SnapshotBuilder()
                            .eid(0x1001, std::string(static_cast<std::size_t>(frames), 'E'))
                            .frames(frames)
                            .build());
            QCoreApplication::processEvents();
        }
    };
    show_frames(1, 3);
    // The first three snapshots get the window laid out and painted for the first time. Counting
    // starts afterwards, so the later text changes alone are measured.
    count.paints = 0;
    show_frames(4, 6);
    EXPECT_EQ(overview->shown(), 6);
    EXPECT_EQ(count.paints, 0);
}

TEST_F(Window, StatusLineTable) {
    // The load is rounded, 12.4 to 12 and 12.6 to 13, and left out when unknown. A backlog of 3 is
    // not mentioned, while 4 is.
    const struct {
        std::optional<double> load;
        int backlog;
        const char* text;
    } cases[] = {
        {{}, 0, "Simulator (sim device)  ·  7 frames  ·  overruns 2"},
        {12.4, 3, "Simulator (sim device)  ·  7 frames  ·  DSP 12 %  ·  overruns 2"},
        {12.6, 4, "Simulator (sim device)  ·  7 frames  ·  DSP 13 %  ·  overruns 2  ·  backlog 4"},
    };
    running();
    source().describe("sim device");
    for (const auto& c : cases) {
        auto s = std::make_shared<dsp::Snapshot>(
            *SnapshotBuilder().frames(7).load(c.load).backlog(c.backlog).build());
        s->overruns = 2;
        // Counts are renewed once a second; without this step the second and third cases would
        // still read the first one's line.
        scheduler->mono += 1.0;
        emit_result(s);
        EXPECT_EQ(status(), c.text);
    }
}

// The counts are shown once a second, not with every snapshot (each new line lays out and paints
// the whole status bar); a line of another kind is shown at once.
TEST_F(Window, TheStatusLineShowsTheCountsOnceASecond) {
    running();
    source().describe("sim device");
    emit_result(SnapshotBuilder().frames(1).build());
    EXPECT_EQ(status(), "Simulator (sim device)  ·  1 frames  ·  overruns 0");
    scheduler->mono += 0.3;
    emit_result(SnapshotBuilder().frames(4).build());
    EXPECT_EQ(status(), "Simulator (sim device)  ·  1 frames  ·  overruns 0");
    dsp::Snapshot quiet = *SnapshotBuilder().frames(4).build();
    quiet.no_samples_s = 1.2;
    scheduler->mono += 0.3;
    emit_result(std::make_shared<const dsp::Snapshot>(quiet));
    EXPECT_EQ(status(), "Simulator (sim device)  ·  No samples from the receiver for 1 s");
    // 0.9 s after the first counts, yet these are shown at once, because the line before them was
    // of another kind. The second is counted anew from here: 14 frames after 0.9 s are held back,
    // and 15 frames at 1.0 s are shown.
    scheduler->mono += 0.3;
    emit_result(SnapshotBuilder().frames(5).build());
    EXPECT_EQ(status(), "Simulator (sim device)  ·  5 frames  ·  overruns 0");
    scheduler->mono += 0.9;
    emit_result(SnapshotBuilder().frames(14).build());
    EXPECT_EQ(status(), "Simulator (sim device)  ·  5 frames  ·  overruns 0");
    scheduler->mono += 0.1;
    emit_result(SnapshotBuilder().frames(15).build());
    EXPECT_EQ(status(), "Simulator (sim device)  ·  15 frames  ·  overruns 0");
}

// The counts change every second: a new line repaints the status label and lays out neither the
// status bar nor the window, and it still shows whole.
TEST_F(Window, ANewStatusLineLaysNothingOut) {
    MainWindow& w = running();
    source().describe("sim device");
    w.resize(1366, 768);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    emit_result(SnapshotBuilder().frames(1).build());
    // Layout requests are posted, not handled on the spot, so the first line may still have some
    // under way. They have to be gone before the counting starts.
    QTest::qWait(50);  // the first line's layouts settle
    const auto overrun = [](long n) {
        dsp::Snapshot s = *SnapshotBuilder().frames(90210).load(35).build();
        s.overruns = n;
        return std::make_shared<const dsp::Snapshot>(s);
    };
    const struct {
        dsp::SnapshotPtr snapshot;
        const char* line;
    } steps[] = {
        {SnapshotBuilder().frames(11).build(), "Simulator (sim device)  ·  11 frames  ·  overruns 0"},
        {SnapshotBuilder().frames(123456789).load(7).build(),
         "Simulator (sim device)  ·  123456789 frames  ·  DSP 7 %  ·  overruns 0"},
        {SnapshotBuilder().frames(9).backlog(12).build(),
         "Simulator (sim device)  ·  9 frames  ·  overruns 0  ·  backlog 12"},
        {overrun(4321), "Simulator (sim device)  ·  90210 frames  ·  DSP 35 %  ·  overruns 4321"},
    };
    for (const auto& step : steps) {
        // The counters are new for every step and watch both the bar and the window. The lines
        // change a lot in length, from 123456789 frames down to 9, so a label whose size hint
        // followed its text would ask for a layout here.
        test::EventCount bar(w.statusBar(), QEvent::LayoutRequest), top(&w, QEvent::LayoutRequest);
        // A full second apart, so that each step's line really is written; a line held back would
        // cause no layout either and prove nothing.
        scheduler->mono += 1.0;
        emit_result(step.snapshot);
        QCoreApplication::processEvents();
        EXPECT_EQ(bar.count + top.count, 0) << step.line;
        EXPECT_EQ(w.status->shown_text(), step.line);
    }
}

TEST_F(Window, AFailingPageIsLoggedAndTheStatusStillWritten) {
    MainWindow& w = build({{"autostart", false}, {"source", "Simulator"}, {"audio", false}});
    // pages() hands the set out as const. The cast swaps the drawing function of the page shown,
    // so that the next snapshot runs into an exception inside the window's own distribution.
    const_cast<PageSet&>(w.pages()).pages[0].show_snapshot = [](const dsp::Snapshot&) {
        throw std::runtime_error("page broke");
    };
    w.start_receiver();
    emit_result(SnapshotBuilder().frames(1).build());
    EXPECT_EQ(status(), "Simulator  ·  1 frames  ·  overruns 0");
    // The exception must stay with the page that threw it: the same snapshot still reaches the
    // feeds and the status line. No device was described here, so that line has no brackets.
    EXPECT_EQ(report->fed(), 1);
}

TEST_F(Window, AutomaticServiceChoice) {
    struct Step {
        SnapshotBuilder snap;
        // Empty means that the setting still holds what the case began with, which may be null.
        // `done_for` is the ensemble for which the choice is closed, and it is empty as long as
        // the window is still waiting for a usable service.
        std::optional<long> stored_after;
        std::optional<long> done_for;
    };
    const auto ens = [] { return SnapshotBuilder().eid(0x1001); };
    // A service without a bit rate, or with 0, can't be chosen yet and leaves the ensemble open,
    // so the next snapshot gets another try. In the last case 0x99 is replaced by 0x11 and
    // ensemble 0x1001 is closed; when 0x12 then stands alone in the list, the setting keeps 0x11.
    const struct {
        const char* name;
        nlohmann::ordered_json stored;
        std::vector<Step> steps;
    } cases[] = {
        {"no ensemble yet", nullptr, {{SnapshotBuilder().service(0x11, "A", "DAB+", 64), {}, {}}}},
        {"no bit rate yet, then the first by name",
         nullptr,
         {{ens().service(0x11, "A", "DAB+", {}), {}, {}},
          {ens().service(0x11, "A", "DAB+", 64).service(0x12, "B", "DAB", 128), 0x11, 0x1001}}},
        {"data services are never chosen",
         nullptr,
         {{ens().service(0x21, "A", "Data", 16).service(0x22, "B", "DAB+", 0), {}, {}}}},
        {"the saved service stays",
         0x12,
         {{ens().service(0x11, "A", "DAB+", 64).service(0x12, "B", "DAB+", 64), 0x12, 0x1001}}},
        {"the saved service is missing",
         0x99,
         {{ens().service(0x11, "A", "DAB+", 64), 0x11, 0x1001},
          {ens().service(0x12, "B", "DAB+", 64), 0x11, 0x1001}}},  // once per ensemble
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sources.made.clear();
        MainWindow& w = running({{"service", c.stored}});
        for (const Step& step : c.steps) {
            emit_result(step.snap.build());
            const auto stored = w.settings()["service"];
            // Null is turned into an empty optional first, because get<long>() throws on a null
            // value.
            EXPECT_EQ(stored.is_null() ? std::optional<long>() : std::optional<long>(stored.get<long>()),
                      step.stored_after ? step.stored_after
                                        : (c.stored.is_null() ? std::optional<long>()
                                                              : std::optional<long>(c.stored.get<long>())));
            EXPECT_EQ(w.auto_selected_for(), step.done_for);
        }
    }
}

TEST_F(Window, ATuneReArmsTheAutomaticChoice) {
    MainWindow& w = running();
    emit_result(SnapshotBuilder().eid(0x1001).service(0x11, "A", "DAB+", 64).build());
    EXPECT_EQ(w.auto_selected_for(), 0x1001);
    w.stop_receiver();
    w.start_receiver();
    EXPECT_EQ(w.auto_selected_for(), 0x1001);  // a restart on the same ensemble chooses nothing new
    // This is the default frequency, the one already tuned. Even so the tune opens the choice
    // again, since it is the act of tuning that counts and not a change of channel.
    w.tune(225648000.0);
    EXPECT_FALSE(w.auto_selected_for());
}

// A page's word to the user (an export written and where) holds the status line for ten seconds
// against the line each snapshot brings; then the receiver's line comes back.
TEST_F(Window, APagesMessageHoldsTheStatusLineAWhile) {
    MainWindow& w = running();
    const std::string message = "History exported to /tmp/history.csv (3 samples)";
    w.show_message(message);
    emit_result(SnapshotBuilder().build());
    EXPECT_EQ(status().toStdString(), message);
    // Checked on both sides of the limit, at 9.5 s and then at 10.5 s. A snapshot is sent each
    // time because it is the snapshot that writes the receiver's line back.
    scheduler->mono += 9.5;
    emit_result(SnapshotBuilder().build());
    EXPECT_EQ(status().toStdString(), message);
    scheduler->mono += 1.0;
    emit_result(SnapshotBuilder().build());
    EXPECT_NE(status().toStdString(), message);
    EXPECT_TRUE(status().contains("frames")) << status().toStdString();
}

}  // namespace
}  // namespace ombrix::ui
