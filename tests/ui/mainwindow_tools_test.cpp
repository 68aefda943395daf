// The main window's faces and tools on fakes: the settings dialog's controls from stored values,
// the header and lamps from snapshots, the crystal correction from an offset, the calibration,
// the manual and GPS positions, the GPS port choice, diagnostics and the dongle check.
#include <gtest/gtest.h>
#include <zip.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "hxcommon/audio.h"
#include "hxcommon/diaglog.h"
#include "hxcommon/qt/diagnostics.h"
#include "hxcommon/qt/theme.h"
#include "hxcommon/qt/widgets.h"
#include "ombrix/ui/header_bar.h"
#include "ombrix/ui/mainwindow.h"
#include "ombrix/ui/receiver_chain.h"
#include "ombrix/ui/receiver_tools.h"
#include "support/placeholder_pages.h"
#include "support/qt_app.h"
#include "support/scoped_env.h"
#include "support/ui_fakes.h"

namespace ombrix::ui {
namespace {

using test::SnapshotBuilder;

// Fixture for the tests below. GoogleTest builds a new one per test, so settings, fakes and window
// start fresh each time. A test fills the fakes, gets a window from build() or running(), works
// its widgets or sends snapshots with emit_result(), then reads the outcome from labels, settings
// and what the fakes recorded. The fakes stay reachable here while the window uses them, so a test
// can change a reader, a dongle or a prompt's answer halfway through.
class Tools : public ::testing::Test {
protected:
    // Widgets need an application object before the first one is constructed, so it is fetched
    // here, ahead of each test body.
    void SetUp() override { test::qt_app(); }

    // Writes the changes into the shared fake settings, then builds a window on them. Each change
    // replaces a whole top-level key, so passing "cal" or "limits" drops what stood under it. The
    // settings outlive the window: a second build() in one test starts from what the first window
    // left there. The reference returned is good until the next build(), running() or
    // window.reset().
    MainWindow& build(const nlohmann::ordered_json& changes = nlohmann::ordered_json::object()) {
        // Set before the changes are applied, so a caller may still pass its own "autostart".
        // Without it a stored or default value could start the receiver before the test has
        // arranged its fakes.
        settings->cfg["autostart"] = false;
        for (const auto& [key, value] : changes.items()) settings->cfg[key] = value;
        MainWindowDeps deps;
        deps.settings = settings;
        deps.make_source = sources.factory();
        deps.make_worker = test::parked_workers();
        deps.sleep = std::make_shared<test::FakeSleepGuard>();
        deps.prompts = prompts;
        deps.scheduler = scheduler;
        deps.pages = [](PageHost& host) { return test::placeholder_pages(host); };
        deps.usb = usb;
        deps.make_gps = gps.factory();
        deps.list_ports = gps.lister();
        // Captures the fixture, so file_manager is read at the moment a folder is opened. A test
        // can therefore set it after the window exists, and every request is recorded whatever the
        // answer.
        deps.open_folder = [this](const QString& dir) {
            opened.push_back(dir);
            return file_manager;
        };
        // The new window is complete before the assignment destroys the old one, so for a moment
        // both exist. Tests that must not have two at once call window.reset() first.
        window = std::make_unique<MainWindow>(std::move(deps));
        return *window;
    }

    // build() followed by a start. The defaults are laid down first and the caller's keys over
    // them, so {"source", "RTL-SDR"} replaces the Simulator while audio stays off. A start that
    // fails is reported here, but the test goes on, since EXPECT does not end it.
    MainWindow& running(const nlohmann::ordered_json& changes = nlohmann::ordered_json::object()) {
        nlohmann::ordered_json c = {{"source", "Simulator"}, {"audio", false}};
        for (const auto& [key, value] : changes.items()) c[key] = value;
        build(c).start_receiver();
        EXPECT_TRUE(window->running());
        return *window;
    }

    // Stands in for a worker that has finished a block: the snapshot is copied and sent through
    // the worker's own signal, so it takes the same way into the window as a real result. It goes
    // through the chain's worker, so the receiver must have been started before.
    void emit_result(const dsp::Snapshot& s) {
        emit window->chain().worker()->result(std::make_shared<const dsp::Snapshot>(s));
        // Delivers queued slots and pending layout work, so the caller can check labels and lamps
        // on the next line.
        QCoreApplication::processEvents();
    }

    std::shared_ptr<test::MemorySettings> settings = std::make_shared<test::MemorySettings>();
    test::FakeSourceFactory sources;
    std::shared_ptr<test::FakePrompts> prompts = std::make_shared<test::FakePrompts>();
    std::shared_ptr<test::ManualScheduler> scheduler = std::make_shared<test::ManualScheduler>();
    std::shared_ptr<test::FakeUsbDriver> usb = std::make_shared<test::FakeUsbDriver>();
    test::FakeGpsFactory gps;
    std::vector<QString> opened;
    bool file_manager = true;  // whether the desktop starts one
    // Declared last and so destroyed first: the window stops its GPS reader as it goes, and the
    // fakes that record this must still exist.
    std::unique_ptr<MainWindow> window;
};

// ---------------------------------------------------------------------------------------------
// Settings dialog

TEST_F(Tools, DialogShowsStoredValuesAndWritesNothing) {
    // Several stored values are ones the dialog cannot show as they stand: an unknown source,
    // meter style and orientation, a baud rate not in the list, and numbers beyond their range.
    // Each must fall back on the screen alone, with the stored document left as it was.
    settings->cfg["source"] = "Funkbox";
    settings->cfg["level_unit"] = "dBuV";
    settings->cfg["meter_style"] = "plasma";
    settings->cfg["meter_orient"] = "diagonal";
    settings->cfg["gps_baud"] = 9601;
    settings->cfg["limits"]["cnr_min"] = 80.0;
    settings->cfg["limits"]["level_min_dbm"] = -85.4;
    settings->cfg["ppm"] = 300.0;
    settings->cfg["volume"] = 0.29;
    settings->cfg["manual_pos"] = "48.1, 11.5";
    settings->cfg["peak_hold"] = false;
    settings->cfg["log_detailed"] = true;
    // build() writes this same value itself. Storing it before the copy is taken keeps that write
    // from showing up as a difference in the comparison below.
    settings->cfg["autostart"] = false;
    const auto before = settings->cfg;
    MainWindow& w = build();
    EXPECT_EQ(w.settings(), before);
    EXPECT_EQ(settings->saves, 0);

    EXPECT_EQ(w.settings_dialog().source_box()->currentText(), "RTL-SDR");
    EXPECT_EQ(w.settings_dialog().unit_box()->currentText(), "dBµV (50 Ω)");
    EXPECT_EQ(w.settings_dialog().meter_style_box()->currentText(), "Broadcast (yellow / red)");
    EXPECT_EQ(w.settings_dialog().orientation_box()->currentText(), "Horizontal");
    EXPECT_EQ(w.settings_dialog().gps_baud_box()->currentText(), "4800");
    // The stored 300 lies beyond the box's range, so the box stands at its upper end, 200, while
    // the settings keep 300.
    EXPECT_DOUBLE_EQ(w.settings_dialog().ppm_box()->value(), 200.0);
    // 0.29 * 100 is 28.999999999999996 in double, so cutting off the decimals would show 28 here.
    // The volume test further down expects 45 for 0.456, which plain rounding would turn into 46.
    // A conversion has to satisfy both.
    EXPECT_EQ(w.settings_dialog().volume_slider()->value(), 29);
    EXPECT_EQ(w.settings_dialog().position_edit()->text(), "48.1, 11.5");
    // No folder stored: the default one shows where reports go.
    EXPECT_TRUE(w.settings_dialog().report_folder_edit()->text().isEmpty());
    EXPECT_TRUE(w.settings_dialog().report_folder_edit()->placeholderText().endsWith("/DAB Test Reports"));
    EXPECT_FALSE(w.settings_dialog().peak_hold_box()->isChecked());
    EXPECT_TRUE(w.settings_dialog().detailed_log_box()->isChecked());
    EXPECT_EQ(w.settings_dialog().calibration_label()->text(),
              "✘ RTL-SDR not calibrated (level is an estimate)");
    EXPECT_EQ(w.settings_dialog().calibration_label()->textFormat(), Qt::PlainText);
    ASSERT_EQ(w.settings_dialog().limit_boxes().size(), 7u);
    // Copied into a map so that the checks below can name a limit instead of relying on the order
    // of the boxes. Its operator[] adds a null pointer for an unknown key, so a key used below
    // must be one the dialog has.
    std::map<std::string, QDoubleSpinBox*> boxes(w.settings_dialog().limit_boxes().begin(),
                                                 w.settings_dialog().limit_boxes().end());
    for (const auto& [key, box] : boxes) {
        // Each box offers the range the settings hold its limit to.
        const config::Range range = config::limit_range(key).value();
        EXPECT_EQ(box->minimum(), range.min) << key;
        EXPECT_EQ(box->maximum(), range.max) << key;
    }
    EXPECT_DOUBLE_EQ(boxes["cnr_min"]->value(), 50.0);  // shown at the range end, stored unchanged
    EXPECT_DOUBLE_EQ(boxes["level_min_dbm"]->value(), -85.0);
    // Showing 50 must not pull the stored 80 down with it: the setting changes when somebody edits
    // the box, not when the box is filled.
    EXPECT_DOUBLE_EQ(w.settings()["limits"]["cnr_min"].get<double>(), 80.0);

    // Edits write their keys.
    boxes["mer_min"]->setValue(20.5);
    EXPECT_DOUBLE_EQ(w.settings()["limits"]["mer_min"].get<double>(), 20.5);
    w.settings_dialog().unit_box()->setCurrentIndex(0);
    EXPECT_EQ(w.settings()["level_unit"], "dBm");
    // The blanks and the tab around the text go, the semicolon inside it stays: what is stored is
    // the text as typed, trimmed, not a normalised pair of numbers.
    w.settings_dialog().position_edit()->setText("  47.5; 8.25 \t");
    // QLineEdit sends editingFinished for Return or loss of focus, not for setText(), so the test
    // sends it to have the text taken over.
    emit w.settings_dialog().position_edit()->editingFinished();
    EXPECT_EQ(w.settings()["manual_pos"], "47.5; 8.25");
    w.settings_dialog().meter_style_box()->setCurrentIndex(1);
    EXPECT_EQ(w.settings()["meter_style"], "led");
    // The meter style is static, shared by all meters of the process, so the choice must reach it
    // as well as the settings.
    EXPECT_EQ(hx::widgets::Meter::style(), "led");
    // Nobody touched the orientation box. Choosing a style also writes the orientation shown, and
    // this replaces the stored "diagonal", which the dialog had displayed as Horizontal.
    EXPECT_EQ(w.settings()["meter_orient"], "horizontal");
}

// Tab leads through the dialog's controls only: no stop on the scroll area around them, which
// showed no focus (between Close and Source).
TEST_F(Tools, EveryTabStopOfTheDialogIsAControl) {
    MainWindow& w = build();
    SettingsDialog& dialog = w.settings_dialog();
    dialog.show();
    dialog.activateWindow();
    // Keyboard focus needs an active window. Without the wait focusWidget() could still be null
    // when the first Tab is sent to it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.source_box()->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> stops{dialog.source_box()};
    // Follows the focus as Tab moves it, collecting each widget until the chain is back at the
    // source box. The bound of 100 ends the walk if the chain never returns there, for example
    // when two widgets pass the focus between them.
    while (stops.size() < 100) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == stops.front()) break;
        stops.push_back(QApplication::focusWidget());
    }
    // Guards against a walk that ends at once: with a handful of stops the check for scroll areas
    // would pass without having seen the dialog's controls.
    EXPECT_GT(stops.size(), 10u);
    EXPECT_LT(stops.size(), 100u);
    for (QWidget* stop : stops)
        EXPECT_EQ(qobject_cast<QScrollArea*>(stop), nullptr) << stop->metaObject()->className();
}

TEST_F(Tools, VolumeFromEitherSliderMovesBoth) {
    MainWindow& w = build({{"volume", 0.456}});
    // 0.456 shows as 45: the part below one percent is dropped, not rounded up to 46.
    EXPECT_EQ(w.settings_dialog().volume_slider()->value(), 45);
    w.settings_dialog().volume_slider()->setValue(37);
    EXPECT_DOUBLE_EQ(w.settings()["volume"].get<double>(), 0.37);
    EXPECT_DOUBLE_EQ(w.chain().audio().volume(), 0.37);
    // The cast is unchecked. It holds because build() fills the pages from placeholder_pages(),
    // whose audio page is this type.
    auto* audio = static_cast<test::AudioPlaceholder*>(w.pages().pages[MainWindow::PAGE_AUDIO].widget);
    EXPECT_EQ(audio->sl->value(), 37);
    // Now the other way round: the audio page's slider moves and the dialog's must follow, with no
    // snapshot or event loop in between.
    audio->sl->setValue(58);
    EXPECT_EQ(w.settings_dialog().volume_slider()->value(), 58);
}

// The map tiles folder, typed or chosen, is stored as given and the dialog says what it holds:
// none, a folder that is not there, one without zoom folders, the zooms of one with tiles.
TEST_F(Tools, TheMapTilesFolderSaysWhatItHolds) {
    QTemporaryDir dir;
    // Four layouts for the cases below: a subfolder whose name is no number, zooms 10 and 14 with
    // nothing between them, and a single zoom 7. The status names the lowest and highest zoom, so
    // a gap still reads "10 to 14". Folder 14 is empty and counts all the same.
    QDir(dir.path()).mkpath("empty/notazoom");
    QDir(dir.path()).mkpath("tiles/10/526");
    QDir(dir.path()).mkpath("tiles/14");
    QDir(dir.path()).mkpath("one/7");
    MainWindow& w = build();
    SettingsDialog& d = w.settings_dialog();
    EXPECT_TRUE(d.map_tiles_edit()->text().isEmpty());
    EXPECT_TRUE(d.map_tiles_status_label()->text().startsWith("None"));
    // The status is compared by its beginning, so wording after it may change freely. The empty
    // folder comes last on purpose: it leaves map_tiles_dir stored as "", which the picker checks
    // after the loop rely on.
    const struct {
        QString folder;
        const char* status;
    } cases[] = {{dir.filePath("gone"), "No such folder"},
                 {dir.filePath("empty"), "No zoom folders"},
                 {dir.filePath("tiles"), "Tiles of zoom 10 to 14"},
                 {dir.filePath("one"), "Tiles of zoom 7"},
                 {"", "None"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        d.map_tiles_edit()->clear();
        // Typed key by key and ended with Return, as a user would do it, so the field's own
        // signals store the path. For the last case nothing is typed and Return applies the
        // cleared field.
        QTest::keyClicks(d.map_tiles_edit(), c.folder);
        QTest::keyClick(d.map_tiles_edit(), Qt::Key_Return);
        EXPECT_EQ(w.settings()["map_tiles_dir"], c.folder.toStdString());
        EXPECT_TRUE(d.map_tiles_status_label()->text().startsWith(c.status))
            << d.map_tiles_status_label()->text().toStdString();
    }
    // The picker starts at the folder typed; cancelling it changes nothing.
    d.map_tiles_edit()->setText(dir.filePath("one"));
    d.map_tiles_button()->click();
    ASSERT_FALSE(prompts->shown.empty());
    EXPECT_EQ(prompts->shown.back().kind, "folder");
    EXPECT_EQ(prompts->shown.back().text, dir.filePath("one"));
    // setText() put the path into the field without finishing an edit, so the setting is still ""
    // from the loop. The picker was given the field's text all the same, and with no folder to
    // return it counts as cancelled.
    EXPECT_EQ(w.settings()["map_tiles_dir"], "");
    // From here the fake picker answers with a folder, and that answer must reach the setting, the
    // field and the status line together.
    prompts->folder = dir.filePath("tiles");
    d.map_tiles_button()->click();
    EXPECT_EQ(w.settings()["map_tiles_dir"], dir.filePath("tiles").toStdString());
    EXPECT_EQ(d.map_tiles_edit()->text(), dir.filePath("tiles"));
    EXPECT_EQ(d.map_tiles_status_label()->text(), "Tiles of zoom 10 to 14");
}

// Return finishes the edit of the field it is typed in and nothing else: the Start/Stop button
// is no default button of the dialog.
TEST_F(Tools, ReturnInAFieldAppliesItAndLeavesTheReceiverAlone) {
    // Stopped comes first because the source factory is shared by both passes: its count must be 0
    // in the first and exactly 1 in the second. In the other order the source made by the running
    // pass would still be counted.
    for (const bool run : {false, true}) {
        SCOPED_TRACE(run ? "running" : "stopped");
        MainWindow& w = run ? running() : build({{"source", "Simulator"}, {"audio", false}});
        w.header().settings_button()->click();
        ASSERT_TRUE(w.settings_dialog().isVisible());
        // One row per field: the keys typed and the JSON value expected under the pointer. For the
        // position the value is text, for the numeric boxes a double.
        struct Field {
            QWidget* widget;
            std::string typed;
            std::string key;  // JSON pointer into the settings
            nlohmann::ordered_json stored;
        };
        // The ppm of 12.5 needs the Simulator chosen above, since with the RTL-SDR the box takes
        // whole numbers. The blanks around the tiles folder show that it is trimmed before it is
        // stored.
        std::vector<Field> fields = {
            {w.settings_dialog().ppm_box(), "12.5", "/ppm", 12.5},
            {w.settings_dialog().position_edit(), "48.1, 11.5", "/manual_pos", "48.1, 11.5"},
            {w.settings_dialog().report_folder_edit(), "/srv/reports", "/report_dir", "/srv/reports"},
            {w.settings_dialog().map_tiles_edit(), " /srv/tiles ", "/map_tiles_dir", "/srv/tiles"}};
        // In the order of limit_boxes(), one value per box. Each must lie within its box's range
        // and decimals, or the box would change it and the stored number would differ from the
        // typed one.
        const char* limit_values[] = {"-70", "12.5", "9.5", "250", "2.5", "-23", "-1.5"};
        // Ends the test if a limit is added or removed, before the loop could read past the end of
        // limit_values.
        ASSERT_EQ(w.settings_dialog().limit_boxes().size(), std::size(limit_values));
        for (std::size_t i = 0; i < w.settings_dialog().limit_boxes().size(); ++i)
            fields.push_back({w.settings_dialog().limit_boxes()[i].second, limit_values[i],
                              "/limits/" + w.settings_dialog().limit_boxes()[i].first,
                              std::stod(limit_values[i])});
        for (const Field& f : fields) {
            SCOPED_TRACE(f.key);
            // Ctrl+A selects the old content, so the first key typed replaces it instead of being
            // added to it.
            QTest::keyClick(f.widget, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(f.widget, QString::fromStdString(f.typed));
            QTest::keyClick(f.widget, Qt::Key_Return);
            EXPECT_EQ(w.settings()[nlohmann::ordered_json::json_pointer(f.key)], f.stored);
            // These four checks catch Return reaching the Start/Stop button or the dialog: the
            // receiver would change state, a second source would be made, or the dialog would
            // close.
            EXPECT_EQ(w.running(), run);
            EXPECT_EQ(w.settings_dialog().start_button()->isChecked(), run);
            EXPECT_EQ(sources.made.size(), run ? 1u : 0u);
            EXPECT_TRUE(w.settings_dialog().isVisible());
        }
        // Removes this pass's window before the next one is built, so the running pass does not
        // begin beside the old dialog.
        window.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// Header

// A locked snapshot of ensemble 10AB in DE whose service D001 is selected, with the CNR and MER the
// header's details line shows.
dsp::Snapshot header_snapshot(const std::string& ensemble, const std::string& service, double dbfs) {
    // A copy of the built snapshot, so each caller can change its own. The country and the two
    // quality values are written in afterwards.
    auto s = *SnapshotBuilder()
                  .locked()
                  .eid(0x10AB, ensemble)
                  .service(0xD001, service, "DAB+", 96)
                  .dbfs(dbfs)
                  .build();
    s.ensemble.country = "DE";
    // The header tests find -10.25 again as "CNR -10.2 dB": it is shown with one decimal. Of the
    // 18.25 they check just "MER 18.", leaving the last digit open.
    s.rf.frame->meas.cnr = -10.25;
    s.rf.frame->meas.mer = 18.25;
    return s;
}

// Labels run to 16 characters; on a laptop and on a full-size window every header text is whole
// or cut with "…", never mid-glyph, also after a resize without a new snapshot; the navigation,
// ⚙ and the status line stay in the window.
TEST_F(Tools, HeaderTextsFitTheirWindow) {
    // The service is stored before the start and matches the one in the snapshot, which is what
    // puts "▶" and its label on the details line.
    MainWindow& w = running({{"service", 0xD001}, {"level_unit", "dBuV"}});
    w.setStyleSheet(hx::theme::style_sheet());  // the program's fonts and sizes
    w.resize(1500, 920);
    w.show();
    QCoreApplication::processEvents();
    emit_result(header_snapshot("HX Test Ensemble", "HX Radio Classic", -30.0));
    EXPECT_EQ(w.header().ensemble_label()->text(), "HX Test Ensemble");
    EXPECT_EQ(w.header().ensemble_details()->text(), "EId 10AB  ·  DE  ·  ▶ HX Radio Classic");

    // From large to small and back: the last size proves that a text cut on the laptop gets its
    // room again when the window grows. window_size() gives the size the program picks for a
    // screen with 728 px of usable height.
    const QSize sizes[] = {{1500, 920}, {1366, 768}, window_size(QRect(0, 0, 1366, 728)), {1500, 920}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        w.resize(size);
        // Lets the layout settle after the resize. No snapshot is sent in this loop, so the labels
        // have to shorten their texts anew on the resize alone.
        QCoreApplication::processEvents();
        EXPECT_EQ(w.size(), size);  // the window's minimum allows it
        for (ElidedLabel* label : {w.header().ensemble_label(), w.header().ensemble_details(),
                                   w.header().level_label(), w.header().level_details()}) {
            SCOPED_TRACE(label->text().toStdString());
            // What the label paints, as opposed to text(), which stays complete. Either both are
            // equal and fit the room, or the painted one is a true beginning of the text with "…"
            // in place of the rest; chopped(1) takes off that single character for the comparison.
            const QString shown = label->shown_text();
            const int room = label->contentsRect().width();
            if (shown == label->text())
                EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), room);
            else
                EXPECT_TRUE(shown.endsWith("…") && label->text().startsWith(shown.chopped(1)));
            EXPECT_EQ(label->toolTip(), label->text());  // every text here has content
            // Maps the label's corner into window coordinates, so a label pushed past the window's
            // edge fails even if its own text fits.
            EXPECT_TRUE(w.rect().contains(QRect(label->mapTo(&w, QPoint(0, 0)), label->size())));
        }
        // The casts give the three different widget types one pointer type, which the braced list
        // needs in order to be looped over.
        for (const QWidget* part : {static_cast<const QWidget*>(w.header().settings_button()),
                                    static_cast<const QWidget*>(w.nav_group->button(MainWindow::PAGE_SCAN)),
                                    static_cast<const QWidget*>(w.status)}) {
            EXPECT_TRUE(part->isVisible());
            EXPECT_TRUE(w.rect().contains(QRect(part->mapTo(&w, QPoint(0, 0)), part->size())));
        }
    }
}

// A device's long error in the status line of the window a 1366 x 768 laptop opens: the line
// keeps its beginning whole, which says what happens, and ends in "…" instead of being cut off
// mid-glyph; the whole text is the tooltip. A short status is whole.
TEST_F(Tools, StatusLineOfAReconnectionFitsALaptopWindow) {
    MainWindow& w = running();
    w.setStyleSheet(hx::theme::style_sheet());
    w.show();
    const QString error =
        "Connection to the dongle lost (unplugged?). [rtl_tcp: usb_claim_interface error -6; Failed to open "
        "rtlsdr device #0; Reattached kernel driver; Found 1 device(s): 0: Realtek, RTL2838UHIDIR, SN: "
        "00000001]";
    // The error is too long even for the 1500 px window, so both sizes expect the "…".
    for (const QSize& size : {window_size(QRect(0, 0, 1366, 728)), QSize(1500, 920)}) {
        SCOPED_TRACE(size.width());
        w.resize(size);
        // Taken from the newest source, as the reconnection at the end of each pass may have made
        // another one.
        sources.made.back()->on_error(error.toStdString());
        QCoreApplication::processEvents();
        // Between the loss and the next attempt the receiver counts as stopped; the attempt waits
        // in the scheduler, so the status text can be examined at leisure.
        ASSERT_FALSE(w.running());
        const QString text = "Receiver connection lost — reconnecting… (" + error + ")";
        EXPECT_EQ(w.status->text(), text);
        EXPECT_EQ(w.status->toolTip(), text);
        const QString shown = w.status->shown_text();
        EXPECT_TRUE(shown.endsWith("…"));
        EXPECT_TRUE(
            shown.startsWith("Receiver connection lost — reconnecting… (Connection to the dongle lost"));
        EXPECT_LE(w.status->fontMetrics().horizontalAdvance(shown), w.status->contentsRect().width());
        EXPECT_TRUE(w.rect().contains(QRect(w.status->mapTo(&w, QPoint(0, 0)), w.status->size())));
        // Runs the reconnection now instead of after its delay. With the receiver up again, the
        // next size starts from the same state as the first.
        scheduler->fire_all();
        ASSERT_TRUE(w.running());
    }
    w.stop_receiver();
    EXPECT_EQ(w.status->shown_text(), "Stopped");
}

// A 16-character ensemble label and its details line with the selected service are whole in the
// window a 1366 x 768 laptop opens; at the window's narrowest the level line still carries its
// "(uncalibrated)" note whole.
TEST_F(Tools, HeaderKeepsEnsembleAndLevelLinesWholeOnALaptop) {
    MainWindow& w = running({{"service", 0xD001}, {"level_unit", "dBuV"}});
    w.setStyleSheet(hx::theme::style_sheet());
    w.show();
    emit_result(header_snapshot("HX Test DAB+ 16c", "HX Classic", -95.0));
    HeaderBar& header = w.header();
    ASSERT_EQ(header.ensemble_details()->text(), "EId 10AB  ·  DE  ·  ▶ HX Classic");
    // No calibration is stored for the Simulator here, so the level is an estimate and the line
    // must carry this note, the part that has to survive in the narrowest window.
    ASSERT_TRUE(header.level_details()->text().endsWith("  (uncalibrated)"));

    w.resize(window_size(QRect(0, 0, 1366, 768)));
    QCoreApplication::processEvents();
    // Pins the width this test is about: for a screen of 1366 px the window takes 1350. If
    // window_size() changes, the test ends here instead of checking another case.
    ASSERT_EQ(w.width(), 1350);
    for (const ElidedLabel* label :
         {header.ensemble_label(), header.ensemble_details(), header.level_label(), header.level_details()})
        EXPECT_EQ(label->shown_text(), label->text());

    // The narrowest width the layout asks for. The ensemble details are left out of the loop that
    // follows, as at this width they may be cut.
    w.resize(w.minimumSizeHint().width(), 728);
    QCoreApplication::processEvents();
    for (const ElidedLabel* label : {header.ensemble_label(), header.level_label(), header.level_details()})
        EXPECT_EQ(label->shown_text(), label->text()) << w.width();

    // Stopped, the line says it holds the last values, whole in the same room.
    w.stop_receiver();
    QCoreApplication::processEvents();
    EXPECT_TRUE(header.level_details()->text().startsWith("Last values: CNR -10.2 dB · MER 18."));
    EXPECT_EQ(header.level_details()->shown_text(), header.level_details()->text()) << w.width();
}

// A calibration that gives a level no receiver meets shows no level, and the details line says
// so at the window's narrowest, where the quality after it is cut.
TEST_F(Tools, HeaderSaysTheCalibrationIsOutOfRange) {
    // Both numbers are finite doubles and so can stand in a settings file, but together they
    // exceed the largest double, about 1.8e308. The window must cope with such a record instead of
    // printing a huge or infinite level.
    MainWindow& w = running({{"service", 0xD001}, {"cal", {{"sim", {{"gain", 1e308}, {"k", 1e308}}}}}});
    w.setStyleSheet(hx::theme::style_sheet());
    w.show();
    emit_result(header_snapshot("HX Test DAB+ 16c", "HX Classic", -11.3));
    HeaderBar& header = w.header();
    EXPECT_EQ(header.level_label()->text(), "—");
    EXPECT_TRUE(
        header.level_details()->text().startsWith("Calibration out of range  ·  CNR -10.2 dB · MER 18."));
    // At the narrowest width the line is cut from the right, so the notice has to come before the
    // quality values to stay readable.
    w.resize(w.minimumSizeHint().width(), 728);
    QCoreApplication::processEvents();
    EXPECT_TRUE(header.level_details()->shown_text().startsWith("Calibration out of range  ·  CNR"))
        << header.level_details()->shown_text().toStdString();
}

// The unit box and the header read the stored unit by one rule: a text that is no unit of ours
// shows dBm in both.
TEST_F(Tools, UnitBoxAndHeaderAgreeOnTheStoredUnit) {
    // The last row is the telling one: "dBµV" is how the unit is written on the screen, but the
    // stored form is "dBuV", so it counts as unknown and both places show dBm.
    const struct {
        const char* stored;
        const char* box;
        const char* level_suffix;
    } cases[] = {{"dBm", "dBm", " dBm"}, {"dBuV", "dBµV (50 Ω)", " dBµV"}, {"dBµV", "dBm", " dBm"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        MainWindow& w = running({{"level_unit", c.stored}});
        emit_result(*SnapshotBuilder().locked().dbfs(-30.0).build());
        EXPECT_EQ(w.settings_dialog().unit_box()->currentText(), c.box);
        EXPECT_TRUE(w.header().level_label()->text().endsWith(c.level_suffix));
        EXPECT_EQ(w.settings()["level_unit"], c.stored);  // showing it writes nothing
        // The next running() builds its window before this one is destroyed, so the receiver is
        // stopped first and two never run side by side.
        w.stop_receiver();
    }
}

TEST_F(Tools, HeaderAndLampsFollowSnapshots) {
    // A position written with decimal commas and a semicolon between the numbers: "48,5; 9,0" must
    // come out as 48.5 and 9.0, checked at the end.
    MainWindow& w = running({{"service", 0xD001}, {"manual_pos", "48,5; 9,0"}});
    auto s = *SnapshotBuilder()
                  .locked()
                  .eid(0x10AB, "<b>Test</b>")
                  .service(0xD001, "Eins", "DAB+", 96)
                  .dbfs(-30.0)
                  .build();
    s.rf.fic_err = 0.0;
    emit_result(s);
    EXPECT_EQ(w.header().ensemble_label()->text(), "<b>Test</b>");
    EXPECT_EQ(w.header().ensemble_label()->textFormat(), Qt::PlainText);
    // This snapshot was given no country, so that part is left out together with its separator,
    // unlike the "DE" line in the tests above.
    EXPECT_EQ(w.header().ensemble_details()->text(), "EId 10AB  ·  ▶ Eins");
    EXPECT_TRUE(w.header().level_label()->text().endsWith(" dBm"));
    EXPECT_TRUE(w.header().lamp(HeaderBar::Lamp::sync)->is_on());
    EXPECT_TRUE(w.header().lamp(HeaderBar::Lamp::fic)->is_on());
    EXPECT_TRUE(w.header().lamp(HeaderBar::Lamp::dabp)->is_on());
    EXPECT_FALSE(w.header().lamp(HeaderBar::Lamp::gps)->is_on());  // a manual position is no GPS
    // The snapshot sent had no position set. The window adds one to the snapshot it keeps, here
    // from the manual setting, and names where it came from in pos_src.
    ASSERT_TRUE(w.last()->gps);
    EXPECT_DOUBLE_EQ(w.last()->gps->lat, 48.5);
    EXPECT_DOUBLE_EQ(w.last()->gps->lon, 9.0);
    EXPECT_EQ(w.last()->pos_src, "manual");
}

TEST_F(Tools, GpsFixWinsOverManualPositionAndFeedsTheStatusLine) {
    MainWindow& w = running({{"gps_port", "/dev/ttyACM0"}, {"manual_pos", "1, 2"}});
    ASSERT_EQ(gps.made.size(), 1u);
    EXPECT_EQ(w.settings_dialog().gps_status_label()->text(), "no fix");  // as the reader starts
    // The window's own reader, seen from the test. Changes made to it show up in the window with
    // the next snapshot, hence an emit_result() after each one.
    auto& reader = *gps.made[0];
    reader.pos = std::pair{52.1, 13.2};
    // A fix with zero satellites stands for a count that is not known, and the status shows "?" in
    // place of 0.
    reader.satellites = 0;
    emit_result(*SnapshotBuilder().locked().build());
    EXPECT_EQ(w.last()->pos_src, "GPS");
    EXPECT_TRUE(w.header().lamp(HeaderBar::Lamp::gps)->is_on());
    EXPECT_EQ(w.settings_dialog().gps_status_label()->text(), "fix 52.10000, 13.20000 (? sats)");
    // The position is still set, so this checks the order of precedence: an error is shown before
    // a fix.
    reader.err = "Permission denied";
    emit_result(*SnapshotBuilder().locked().build());
    EXPECT_EQ(w.settings_dialog().gps_status_label()->text(), "Permission denied");
    // With neither an error nor a position the status returns to "no fix", and the stored manual
    // position takes over again from the GPS.
    reader.err.reset();
    reader.pos.reset();
    emit_result(*SnapshotBuilder().locked().build());
    EXPECT_EQ(w.settings_dialog().gps_status_label()->text(), "no fix");
    EXPECT_EQ(w.last()->pos_src, "manual");
}

// ---------------------------------------------------------------------------------------------
// Crystal correction from the offset

TEST_F(Tools, PpmFromOffsetNeverCompounds) {
    MainWindow& w = running({{"ppm", 0.0}, {"freq", 225648000.0}});
    w.settings_dialog().set_ppm_from_offset();
    ASSERT_EQ(prompts->shown.size(), 1u);  // no snapshot yet
    EXPECT_EQ(prompts->shown[0].text, "No ensemble received.");

    auto s = *SnapshotBuilder().locked().build();
    // At 225.648 MHz one ppm is 225.648 Hz, so 112.824 Hz is 0.5 ppm. Added to the stored 0.0 this
    // gives the 0.5 expected below.
    s.rf.frame->freq_offset = 112.824;
    s.freq = 225648000.0;
    emit_result(s);
    w.settings_dialog().set_ppm_from_offset();
    EXPECT_DOUBLE_EQ(w.settings_dialog().ppm_box()->value(), 0.5);
    EXPECT_DOUBLE_EQ(w.settings()["ppm"].get<double>(), 0.5);
    // Still the one message from before the first snapshot: a correction that succeeds says
    // nothing.
    EXPECT_EQ(prompts->shown.size(), 1u);

    // The same snapshot again would add the offset a second time.
    w.settings_dialog().set_ppm_from_offset();
    EXPECT_DOUBLE_EQ(w.settings_dialog().ppm_box()->value(), 0.5);
    ASSERT_EQ(prompts->shown.size(), 2u);
    EXPECT_EQ(prompts->shown[1].text, "No ensemble received.");

    // A snapshot of the corrected tuning (newer block sequence) is used again.
    w.stop_receiver();
    w.start_receiver();
    // -451.296 Hz / 225.648 Hz per ppm = -2.0 ppm. This offset was measured with 0.5 already
    // applied, so it is added to that value: 0.5 - 2.0 = -1.5.
    s.rf.frame->freq_offset = -451.296;
    s.freq = 225648000.0;
    emit_result(s);
    w.settings_dialog().set_ppm_from_offset();
    EXPECT_DOUBLE_EQ(w.settings_dialog().ppm_box()->value(), -1.5);
}

TEST_F(Tools, PpmFromOffsetNeedsALockedEnsemble) {
    MainWindow& w = running();
    // A snapshot alone is not enough. Without a lock its offset belongs to no ensemble, so a
    // message appears instead of a correction.
    emit_result(*SnapshotBuilder().locked(false).build());
    w.settings_dialog().set_ppm_from_offset();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].title, "PPM");
}

// rtl_tcp takes whole ppm: for the RTL-SDR the box offers those and says so, and what it shows is
// what is stored and applied; the other sources take tenths.
TEST_F(Tools, TheCrystalCorrectionComesInTheStepsTheSourceTakes) {
    MainWindow& w = build({{"source", "RTL-SDR"}, {"ppm", 1.5}, {"audio", false}});
    QDoubleSpinBox* box = w.settings_dialog().ppm_box();
    EXPECT_EQ(box->decimals(), 0);
    // With no decimals the box rounds the stored 1.5 to 2. Compare the end of the test, where the
    // same rounding is also written back.
    EXPECT_DOUBLE_EQ(box->value(), 2.0);
    EXPECT_TRUE(box->suffix().contains("whole ppm"));
    EXPECT_TRUE(box->toolTip().contains("whole ppm"));
    EXPECT_DOUBLE_EQ(w.settings()["ppm"].get<double>(), 1.5) << "building the dialog changes no setting";

    // Choosing another source must change the open dialog at once: one decimal returns and the
    // note about whole steps goes.
    w.settings_dialog().source_box()->setCurrentText("Simulator");
    EXPECT_EQ(box->decimals(), 1);
    EXPECT_TRUE(box->suffix().isEmpty());
    box->setValue(-2.5);
    EXPECT_DOUBLE_EQ(w.settings()["ppm"].get<double>(), -2.5);
    w.settings_dialog().source_box()->setCurrentText("RTL-SDR");
    // -2.5 rounds away from zero to -3. Unlike at building time this is a change made by the user,
    // so the rounded value is stored too; otherwise the box would show a correction that differs
    // from the one in use.
    EXPECT_DOUBLE_EQ(box->value(), -3.0);
    EXPECT_DOUBLE_EQ(w.settings()["ppm"].get<double>(), -3.0) << "the value shown is the one applied";
}

// ---------------------------------------------------------------------------------------------
// Calibration

TEST_F(Tools, CalibrationStoresSavesAndLabels) {
    // A record for another receiver, there to show that calibrating the RTL-SDR adds its own entry
    // beside it and does not replace the whole "cal" object.
    settings->cfg["cal"] = {{"airspy", {{"gain", 5.0}, {"k", -10.0}}}};
    // A start with the RTL-SDR checks for a dongle first, so a working one has to be plugged into
    // the fake before running().
    usb->dongles = {test::dongle("Generic RTL2832U", "dvb_usb_rtl28xxu", true)};
    MainWindow& w = running({{"source", "RTL-SDR"}});
    emit_result(*SnapshotBuilder().locked().dbfs(-35.2).gain(40.2).build());
    // The answer the fake gives when asked for the true level at the input, in dBm.
    prompts->number = -60.0;
    w.settings_dialog().calibrate();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].title, "Absolute calibration");
    const auto& cal = w.settings()["cal"];
    EXPECT_DOUBLE_EQ(cal["rtl"]["gain"].get<double>(), 40.2);
    // k is the true level less the measured one: -60 - (-35.2) = -24.8. The gain in use, 40.2, is
    // kept beside it.
    EXPECT_NEAR(cal["rtl"]["k"].get<double>(), -24.8, 1e-9);
    EXPECT_DOUBLE_EQ(cal["airspy"]["gain"].get<double>(), 5.0);
    EXPECT_EQ(settings->saves, 1);
    EXPECT_EQ(w.settings_dialog().calibration_label()->text(), "✔ RTL-SDR calibrated at gain 40.2 dB");

    // A failed save is said, and the record stays in use.
    settings->fail = true;
    w.settings_dialog().calibrate();
    // One prompt from the first calibration, then the level question and the warning of the
    // second.
    ASSERT_EQ(prompts->shown.size(), 3u);
    EXPECT_EQ(prompts->shown[2].kind, "warning");
    EXPECT_TRUE(prompts->shown[2].text.startsWith("The calibration is in use but could not be saved"));

    // Cancelled: nothing stored, nothing saved.
    prompts->number.reset();
    // Taken afresh instead of expecting a fixed number, so the check does not depend on whether
    // the fake counts the save that failed.
    const int saves = settings->saves;
    w.settings_dialog().calibrate();
    EXPECT_EQ(settings->saves, saves);
}

TEST_F(Tools, CalibrationNeedsARunningSourceWithPower) {
    MainWindow& w = build({{"source", "Simulator"}, {"audio", false}});
    w.settings_dialog().calibrate();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].text, "Start the receiver with a generator signal connected first.");

    w.start_receiver();
    emit_result(*SnapshotBuilder().locked().dbfs(-30.0).build());
    // The receiver stops while the level dialog is open.
    prompts->number = -60.0;
    // Runs while the fake shows a prompt, the way events go on behind a real modal dialog. It
    // reacts to the number question and leaves message boxes alone. calibrate() therefore has to
    // look at the receiver again once the answer is in, and must drop the answer if it has
    // stopped.
    prompts->while_shown = [&] {
        if (prompts->shown.back().kind == "double") w.stop_receiver();
    };
    w.settings_dialog().calibrate();
    EXPECT_EQ(prompts->shown.back().title, "Calibration");
    // The key "cal" may be absent or hold other receivers; both are fine as long as no record for
    // the Simulator has appeared.
    EXPECT_FALSE(w.settings().contains("cal") && w.settings()["cal"].contains("sim"));
    EXPECT_EQ(settings->saves, 0);
}

TEST_F(Tools, CalibrationLabelFollowsTheStartedSource) {
    // A gain of 0.0 is a valid record: the label must say "calibrated at gain 0.0 dB" and not take
    // the zero for a missing value.
    settings->cfg["cal"] = {{"sim", {{"gain", 0.0}, {"k", -3.0}}}};
    MainWindow& w = build({{"source", "Airspy"}, {"audio", false}});
    EXPECT_EQ(w.settings_dialog().calibration_label()->text(),
              "✘ Airspy not calibrated (level is an estimate)");
    w.settings_dialog().source_box()->setCurrentText("Simulator");
    w.start_receiver();
    EXPECT_EQ(w.settings_dialog().calibration_label()->text(), "✔ Simulator calibrated at gain 0.0 dB");
}

// ---------------------------------------------------------------------------------------------
// GPS port and diagnostics

TEST_F(Tools, GpsPortList) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> ports;
        std::string stored;
        QStringList items;
        int selected;
    };
    // Item 0 is "Off" in every row, and the ports follow in the order listed. A stored port that
    // is not plugged in is added at the end without a description and stays selected, so opening
    // the dialog does not lose the choice.
    const std::vector<Row> rows = {
        {"two ports, the second stored",
         {{"/dev/ttyUSB0", "USB serial"}, {"/dev/rfcomm0", "Bluetooth"}},
         "/dev/rfcomm0",
         {"Off", "/dev/ttyUSB0 — USB serial", "/dev/rfcomm0 — Bluetooth"},
         2},
        {"stored port unplugged",
         {{"/dev/ttyUSB0", "USB serial"}},
         "/dev/ttyACM7",
         {"Off", "/dev/ttyUSB0 — USB serial", "/dev/ttyACM7"},
         2},
        {"nothing", {}, "", {"Off"}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the readers and ports of the previous row, so the count below belongs to this
        // row. The window that used them has been removed at the end of the pass before.
        gps = {};
        gps.ports = row.ports;
        MainWindow& w = build({{"gps_port", row.stored}});
        QStringList items;
        for (int i = 0; i < w.settings_dialog().gps_port_box()->count(); ++i)
            items << w.settings_dialog().gps_port_box()->itemText(i);
        EXPECT_EQ(items, row.items);
        EXPECT_EQ(w.settings_dialog().gps_port_box()->currentIndex(), row.selected);
        // A reader is made for the unplugged port as well: the stored name decides, not the list
        // of ports.
        EXPECT_EQ(gps.made.size(), row.stored.empty() ? 0u : 1u);  // started with the window
        window.reset();
    }
}

// The program's theme for the whole application, set before a window is built as the program sets
// it, and taken away again after the test.
class ThemedApplication {
public:
    // The old sheet is saved by the initialiser before the body sets the new one. It needs the
    // application object, which SetUp() has fetched by then.
    ThemedApplication() : before_(qApp->styleSheet()) { qApp->setStyleSheet(hx::theme::style_sheet()); }
    ~ThemedApplication() { qApp->setStyleSheet(before_); }

private:
    QString before_;
};

// The room a line edit paints its placeholder in, as QLineEdit lays it out: the contents rectangle
// of its frame, less the text margins, its 2 px inset a side and the font's left bearing.
int placeholder_room(QLineEdit& field) {
    QStyleOptionFrame option;
    // Fills in the widget's state, font and palette, which the style sheet's rules depend on. The
    // rectangle and frame width are set afterwards, as the style derives the contents area from
    // them.
    option.initFrom(&field);
    option.rect = field.rect();
    option.lineWidth = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field);
    const QRect contents = field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field);
    // The 4 is the inset of 2 px on both sides. A bearing counts just when it is negative, meaning
    // that a glyph reaches left of its origin: -1 takes away 1 px, while +1 takes nothing.
    return contents.marginsRemoved(field.textMargins()).width() - 4 -
           std::max(0, -field.fontMetrics().minLeftBearing());
}

// The manual position's placeholder says how to write a position; the dialog as it opens on a
// full-HD screen and on a laptop shows it whole, without scrolling sideways. It was cut to
// "… no GP…".
TEST_F(Tools, ManualPositionShowsItsWholePlaceholder) {
    // Must come before build(), so that the dialog's size hints are worked out with the theme's
    // fonts and margins.
    const ThemedApplication themed;
    SettingsDialog& dialog = build().settings_dialog();
    QWidget* content = dialog.findChild<QScrollArea*>()->widget();
    QLineEdit& field = *dialog.position_edit();
    ASSERT_EQ(field.placeholderText(), "e.g. 48.5123, 9.0456  (used when there is no GPS fix)");
    for (const QRect& screen : {QRect(0, 0, 1920, 1040), QRect(0, 0, 1366, 728)}) {
        SCOPED_TRACE(screen.width());
        // Sized from its content and the screen, so the check covers the dialog as it opens and
        // not a size chosen for the test.
        dialog.resize(dialog_size(content->minimumSizeHint().width(), content->sizeHint().height(), screen));
        dialog.show();
        QCoreApplication::processEvents();
        EXPECT_LE(dialog.width(), screen.width());
        // The scroll area would need a sideways scroll bar if its content had less than its
        // minimum width.
        EXPECT_GE(content->width(), content->minimumSizeHint().width());
        // elidedText() returns the text unchanged when it fits the room, so equality means nothing
        // is cut. Both sides are compared as std::string so that a failure prints readable text.
        EXPECT_EQ(field.fontMetrics()
                      .elidedText(field.placeholderText(), Qt::ElideRight, placeholder_room(field))
                      .toStdString(),
                  field.placeholderText().toStdString());
        dialog.hide();
    }
}

TEST_F(Tools, GpsRestartsOnEveryChoiceOldReaderFirst) {
    gps.ports = {{"/dev/ttyUSB0", "USB serial"}};
    MainWindow& w = build({{"gps_port", "/dev/ttyUSB0"}});
    w.settings_dialog().gps_baud_box()->setCurrentText("9600");
    EXPECT_EQ(w.settings()["gps_baud"], 9600);
    w.settings_dialog().gps_port_box()->setCurrentIndex(0);  // "Off"
    EXPECT_EQ(w.settings()["gps_port"], "");
    EXPECT_EQ(w.gps(), nullptr);
    w.settings_dialog().gps_baud_box()->setCurrentText("4800");  // while off: stored, nothing started
    // The whole history up to here. Each change stops the old reader before the next is created,
    // so two never hold the same port. The baud rate chosen while GPS was off has left no entry.
    EXPECT_EQ(gps.events, (std::vector<std::string>{"create /dev/ttyUSB0 4800", "stop /dev/ttyUSB0",
                                                    "create /dev/ttyUSB0 9600", "stop /dev/ttyUSB0"}));
    w.settings_dialog().gps_port_box()->setCurrentIndex(1);
    window.reset();  // the window stops its reader
    EXPECT_EQ(gps.events.back(), "stop /dev/ttyUSB0");
}

// The status line speaks of the reader that runs now: none once GPS is set to Off, also with the
// snapshots that follow, and a new port's reader has no fix of the old one's.
TEST_F(Tools, GpsStatusFollowsThePortChoice) {
    gps.ports = {{"/dev/ttyUSB0", "USB serial"}, {"/dev/ttyUSB1", "USB serial"}};
    EXPECT_EQ(build().settings_dialog().gps_status_label()->text(), "Off");
    MainWindow& w = running({{"gps_port", "/dev/ttyUSB0"}});
    QLabel* status = w.settings_dialog().gps_status_label();
    EXPECT_EQ(status->text(), "no fix");
    // The first window had no port and made no reader, so this one belongs to the second window.
    ASSERT_EQ(gps.made.size(), 1u);
    gps.made.back()->pos = std::pair{52.3, 4.9};
    gps.made.back()->satellites = 8;
    emit_result(*SnapshotBuilder().locked().build());
    EXPECT_EQ(status->text(), "fix 52.30000, 4.90000 (8 sats)");

    w.settings_dialog().gps_port_box()->setCurrentIndex(2);  // the other port
    // The status changes with the choice itself, without waiting for a snapshot, and the fix of
    // the first port is gone.
    EXPECT_EQ(status->text(), "no fix");
    w.settings_dialog().gps_port_box()->setCurrentIndex(0);  // "Off"
    EXPECT_EQ(status->text(), "Off");
    // A snapshot normally refreshes the GPS status. With no reader it must leave "Off" standing,
    // and with no manual position stored the snapshot gets no position source either.
    emit_result(*SnapshotBuilder().locked().build());
    EXPECT_EQ(status->text(), "Off");
    EXPECT_FALSE(w.last()->pos_src);
}

TEST_F(Tools, DetailedLoggingSwitchesAtOnce) {
    MainWindow& w = build();
    w.settings_dialog().detailed_log_box()->setChecked(true);
    EXPECT_EQ(hx::log::level(), hx::log::Level::Debug);
    EXPECT_EQ(w.settings()["log_detailed"], true);
    // The log level belongs to the whole process. Switching back checks the other direction and
    // also leaves Info behind for the tests that follow.
    w.settings_dialog().detailed_log_box()->setChecked(false);
    EXPECT_EQ(hx::log::level(), hx::log::Level::Info);
    EXPECT_EQ(w.settings()["log_detailed"], false);
}

TEST_F(Tools, LogFolderOpensOrItsPathIsShown) {
    // Logging is set up first, so that its folder exists and log_dir() names the one the button
    // will open.
    hx::diagnostics::setup(false);
    const QString dir = QString::fromStdString(hx::diagnostics::log_dir().string());
    ASSERT_TRUE(std::filesystem::is_directory(dir.toStdString()));
    for (const bool started : {true, false}) {
        SCOPED_TRACE(started);
        file_manager = started;
        opened.clear();
        prompts->shown.clear();
        build().settings_dialog().open_log_folder();
        // The folder is tried once in both passes. The prompt with its path appears just when the
        // desktop reports that nothing was started.
        EXPECT_EQ(opened, std::vector<QString>{dir});
        if (started) {
            EXPECT_TRUE(prompts->shown.empty());
        } else {
            ASSERT_EQ(prompts->shown.size(), 1u);
            EXPECT_EQ(prompts->shown[0].title, "Log folder");
            EXPECT_TRUE(prompts->shown[0].text.endsWith("\n" + dir)) << prompts->shown[0].text.toStdString();
        }
        window.reset();
    }
}

TEST_F(Tools, SupportPackageOnTheDesktop) {
    // Declared before the two environment guards, so it is destroyed after them: the real HOME is
    // back before the temporary folder is deleted.
    QTemporaryDir home;
    const test::ScopedEnv h("HOME", home.path().toStdString());
    const test::ScopedEnv d("XDG_CONFIG_HOME", (home.path() + "/.config").toStdString());
    MainWindow& w = build({{"source", "Simulator"}, {"freq", 225648000.0}});
    w.settings_dialog().save_support_package();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].title, "Support package");
    ASSERT_TRUE(prompts->shown[0].text.startsWith("Saved:\n")) << prompts->shown[0].text.toStdString();
    // "Saved:\n" is 7 characters long, so mid(7) leaves the path.
    const std::string zip = prompts->shown[0].text.mid(7).toStdString();
    EXPECT_TRUE(std::filesystem::is_regular_file(zip));
    // The temporary home starts out empty, so the Desktop folder has been created along the way.
    EXPECT_EQ(std::filesystem::path(zip).parent_path(),
              std::filesystem::path(home.path().toStdString()) / "Desktop");
}

// The package holds the settings as they are now, changed in this session and not yet saved.
TEST_F(Tools, SupportPackageHoldsTheSettingsOfTheSession) {
    QTemporaryDir home;
    const test::ScopedEnv h("HOME", home.path().toStdString());
    const test::ScopedEnv d("XDG_CONFIG_HOME", (home.path() + "/.config").toStdString());
    MainWindow& w = build({{"source", "Simulator"}});
    // Written straight into the window's settings with no save, so a package made from the stored
    // file would lack both changes.
    w.settings()["level_unit"] = "dBuV";
    w.settings()["limits"]["cnr_min"] = 21.5;
    w.settings_dialog().save_support_package();
    ASSERT_EQ(prompts->shown.size(), 1u);
    ASSERT_TRUE(prompts->shown[0].text.startsWith("Saved:\n")) << prompts->shown[0].text.toStdString();
    int error = 0;
    zip_t* archive = zip_open(prompts->shown[0].text.mid(7).toStdString().c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    zip_stat_t st;
    // Gives the uncompressed size, which the buffer below is made to hold. The name is matched
    // exactly, at the top level of the archive.
    ASSERT_EQ(zip_stat(archive, "settings.json", 0, &st), 0);
    std::string bytes(st.size, '\0');
    zip_file_t* member = zip_fopen(archive, "settings.json", 0);
    ASSERT_NE(member, nullptr);
    // zip_fread() returns the number of bytes read, or -1 on an error, so one comparison catches
    // both a failed and a short read.
    EXPECT_EQ(zip_fread(member, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(member);
    zip_close(archive);
    // Byte for byte the form the settings file itself has. The two values are then read from the
    // parsed copy, so the test also fails if the session's changes are missing on both sides.
    EXPECT_EQ(bytes, config::serialise(w.settings()));
    const auto held = nlohmann::ordered_json::parse(bytes);
    EXPECT_EQ(held["level_unit"], "dBuV");
    EXPECT_EQ(held["limits"]["cnr_min"], 21.5);
}

TEST_F(Tools, SupportPackageFailureIsShown) {
    QTemporaryDir home;
    const test::ScopedEnv h("HOME", home.path().toStdString());
    const test::ScopedEnv d("XDG_CONFIG_HOME", (home.path() + "/.config").toStdString());
    // An ordinary file takes the name of the folder, so no folder can be created there and saving
    // must fail. The temporary stream is closed at the end of this statement, before the window
    // needs the path.
    std::ofstream(home.path().toStdString() + "/Desktop") << "not a folder";
    MainWindow& w = build();
    w.settings_dialog().save_support_package();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, "warning");
    EXPECT_EQ(prompts->shown[0].title, "Support package");
}

// ---------------------------------------------------------------------------------------------
// Dongle check at a start

TEST_F(Tools, RtlStartWithoutDongleIsAbandoned) {
    MainWindow& w = build({{"source", "RTL-SDR"}, {"audio", false}});
    // The fake has no dongle plugged in. Checking the button starts the receiver as a click would;
    // when the dongle check refuses, the button must return to unchecked, or it would show a
    // receiver that is not running.
    w.settings_dialog().start_button()->setChecked(true);
    EXPECT_FALSE(w.running());
    EXPECT_FALSE(w.settings_dialog().start_button()->isChecked());
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].title, "RTL-SDR dongle");
    // The check comes before the source is made, so an abandoned start leaves nothing to clean up.
    EXPECT_TRUE(sources.made.empty());
}

TEST_F(Tools, InstalledDriverStartsTheReceiver1500msLater) {
    // An installer is at hand, the dongle is plugged in but not usable, and the user agrees to the
    // installation: all three are needed to reach the delayed start.
    usb->installer = true;
    usb->dongles = {test::dongle("Generic RTL2832U", "dvb_usb_rtl28xxu", false)};
    prompts->install = true;
    MainWindow& w = build({{"source", "RTL-SDR"}, {"audio", false}});
    w.settings_dialog().check_driver(true);
    // The start is handed to the scheduler and not made at once, which leaves the system time to
    // take up the new driver.
    EXPECT_EQ(scheduler->delays(), std::vector<int>{1500});
    // Must be set before the scheduled start runs, since a start checks the dongle again and would
    // be abandoned if it were still unusable.
    usb->dongles[0].ok = true;
    scheduler->fire_all();
    EXPECT_TRUE(w.running());
}

}  // namespace
}  // namespace ombrix::ui
