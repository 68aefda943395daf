// The service page fed with hand-made service rows and selected-service records.
#include "ombrix/ui/pages/service_page.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "ombrix/ui/dabwidgets.h"
#include "support/qt_app.h"
#include "ui/recording_host.h"

namespace ombrix::ui {
namespace {

// Feeds ServicePage with complete snapshots and checks its service list, details, counters,
// broadcast texts and slide. The builders make one service of each kind, snapshot() puts them
// together and select() adds the record of the service the receiver is decoding. Which service the
// page shows is decided by host.cfg["service"], set through store(), and the tests then call
// show_snapshot() to have it taken up. The chosen service and the receiver's record are separate
// and may disagree for a while. Choices made on the page come back through the host, which records
// them.
std::shared_ptr<const dsp::AudioFormat> format(std::string codec, int rate, std::string channels,
                                               bool sbr = false, bool ps = false) {
    auto a = std::make_shared<dsp::AudioFormat>();
    a->codec = std::move(codec);
    a->sample_rate = rate;
    a->channels = std::move(channels);
    a->sbr = sbr;
    a->ps = ps;
    return a;
}

// The fixed figures here are what the in-depth test expects to read back, so changing one means
// changing its text there. The dynamic label and the DL Plus values hold markup characters on
// purpose, to show whether the page escapes them.
dsp::ServiceRow dab_plus(std::uint32_t sid, std::string label) {
    dsp::ServiceRow r;
    r.sid = sid;
    r.label = std::move(label);
    r.kind = "DAB+";
    r.pty = 10;
    r.subch = 3;
    r.bitrate = 80;
    r.prot = "EEP 3-A";
    r.start = 60;
    r.size = 60;
    r.language = 9;
    // Type 2 has a name, SlideShow; type 5 has none on the page and appears as 0x5.
    r.apps = {2, 5};
    r.asu = 1 << 12;
    r.decoding.emplace();
    dsp::DecodingFigures& d = *r.decoding;
    d.audio = format("HE-AAC v2", 48000, "Parametric stereo", true, true);
    d.ber = 3.2e-5;
    d.dls = "<b>Now</b> playing &lt;";
    d.dlplus = {{"ITEM.TITLE", "T'x"}, {"ITEM.ARTIST", "A<b>&"}};
    d.rs_corr = 5;
    d.rs_fail = 1;
    d.rs_packets = 40;
    d.au_err = 2;
    d.au_total = 60;
    d.sf_ok = 10;
    d.sf_total = 12;
    d.fire_err = 0;
    d.mot_dropped = 3;
    return r;
}

// Programme type, language and applications stay unset, which gives the tests their dashes. The
// superframe total is filled in beside the frame counts, so the good count of 1221 shows that the
// page reads the frame fields for this kind.
dsp::ServiceRow classic(std::uint32_t sid, std::string label) {
    dsp::ServiceRow r;
    r.sid = sid;
    r.label = std::move(label);
    r.kind = "DAB";
    r.bitrate = 128;
    r.prot = "UEP 3";
    r.subch = 1;
    r.start = 0;
    r.size = 96;
    r.decoding.emplace();
    r.decoding->audio = format("MPEG-1 Layer II", 22050, "Joint stereo");
    r.decoding->sf_total = 1234;
    r.decoding->frames_total = 1234;
    r.decoding->frames_ok = 1221;
    return r;
}

// Without a decoding record, bit rate or subchannel, this service takes the page through its
// branches for absent values.
dsp::ServiceRow data_service(std::uint32_t sid) {
    dsp::ServiceRow r;
    r.sid = sid;
    r.label = "EPG";
    r.kind = "data (MOT)";
    return r;
}

// The image has to be a real encoded picture, because the page decodes it and has_image() depends
// on that succeeding.
dsp::Bytes tiny_png() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(QColor("#336699"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return dsp::Bytes(bytes.begin(), bytes.end());
}

dsp::Snapshot snapshot() {
    dsp::Snapshot s;
    // The data service stands between the two audio services on purpose. The page does not list
    // it, so list row 1 is services[2], and a page that used the row as an index into the services
    // would pick the wrong one.
    s.services = {classic(0xC001, "Classic"), data_service(0xE0000001), dab_plus(0xD001, "Pop")};
    return s;
}

// Fills the receiver's record and does not touch the stored choice. Without with_slide the slide
// pointer stays null, and `progress` then describes an image that is still arriving.
void select(dsp::Snapshot& s, std::uint32_t sid, bool with_slide,
            std::optional<dsp::MotProgress> progress = {}) {
    s.selected.emplace();
    s.selected->sid = sid;
    if (with_slide) {
        auto slide = std::make_shared<dsp::MotObject>();
        slide->body = tiny_png();
        slide->name = "cover.png";
        slide->mime = "image/png";
        slide->transport_id = 77;
        slide->time = 1700000000.5;
        s.selected->slide = slide;
    }
    s.selected->slide_progress = progress;
}

class ServiceTabTest : public ::testing::Test {
protected:
    // at() throws for an unknown key, so a mistyped name fails the test instead of passing as an
    // empty text.
    QString detail(const char* key) const { return tab.details().at(key)->text(); }
    QString counter(const char* key) const { return tab.counters().at(key)->text(); }
    // The grey key beside a counter: the label left of it in its grid.
    QString counter_key(const char* key) {
        QWidget* value = tab.counters().at(key)->box();
        // The page has several grids and does not say which one holds a counter, so each is
        // searched; indexOf() gives -1 where the widget is absent. The key is the label in column
        // 0 of the same row, and an empty string means that none was found.
        for (QGridLayout* grid : tab.findChildren<QGridLayout*>()) {
            const int index = grid->indexOf(value);
            if (index < 0) continue;
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(index, &row, &column, &rows, &columns);
            if (auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(row, 0)->widget()))
                return label->text();
        }
        return {};
    }
    QString cell(int r, int c) const { return tab.service_list()->item(r, c)->text(); }
    QColor colour(int r, int c) const { return tab.service_list()->item(r, c)->foreground().color(); }
    // Writes the setting directly, as a choice made elsewhere in the program would; follow it with
    // show_snapshot() to have the page show the service.
    void store(std::uint32_t sid) { host.cfg["service"] = sid; }

    QApplication& app_ = test::qt_app();
    test::RecordingHost host;
    ServicePage tab{host};
};

TEST_F(ServiceTabTest, WithoutAStoredServiceOnlyTheListIsShown) {
    host.cfg["service"] = nullptr;
    tab.show_snapshot(snapshot());
    ASSERT_EQ(tab.service_list()->rowCount(), 2);  // the data service is not listed
    EXPECT_EQ(cell(0, 1), "Classic");
    EXPECT_EQ(cell(1, 1), "Pop");
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(cell(r, 0), "");
        EXPECT_EQ(colour(r, 1), QColor("#b4c3d8"));
    }
    EXPECT_EQ(cell(0, 2), "128 kbit/s");
    EXPECT_EQ(tab.name_label()->text(), "Select a service");
    EXPECT_EQ(tab.dls_label()->text(), "");
    EXPECT_EQ(tab.dlplus_label()->text(), "");
    EXPECT_EQ(tab.image_box()->text(), "No slideshow");
    // With no service chosen every field shows a dash, so no figure can be taken for a reading.
    for (const auto& [key, label] : tab.details()) EXPECT_EQ(label->text(), "—") << key;
    for (const auto& [key, label] : tab.counters()) EXPECT_EQ(label->text(), "—") << key;
}

TEST_F(ServiceTabTest, DabPlusServiceInDepth) {
    store(0xD001);
    tab.show_snapshot(snapshot());
    EXPECT_EQ(cell(1, 0), "▶");
    EXPECT_EQ(colour(1, 0), QColor("#3ec46d"));
    EXPECT_EQ(colour(1, 1), QColor("#ffffff"));
    EXPECT_EQ(colour(0, 1), QColor("#b4c3d8"));
    EXPECT_EQ(tab.name_label()->text(), "Pop");
    // Broadcast text is shown as it came, never read as markup.
    EXPECT_EQ(tab.dls_label()->text(), "<b>Now</b> playing &lt;");
    EXPECT_EQ(tab.dls_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(tab.name_label()->textFormat(), Qt::PlainText);

    // The capacity units run from start to start + size - 1, here 60 + 60 - 1 = 119. The sample
    // rate loses its trailing zeros, so 48000 Hz reads 48 kHz.
    const std::pair<const char*, QString> details[] = {
        {"sid", "D001  ·  Pop Music"},
        {"codec", "HE-AAC v2  ·  SBR  ·  PS"},
        {"sr", "48 kHz  ·  Parametric stereo"},
        {"rate", "80 kbit/s  ·  EEP 3-A"},
        {"subch", "3  (CU 60–119)"},
        {"lang", "English"},
        {"apps", "SlideShow, 0x5"},
        {"ann", "—"},  // only bit 12: no announcement type in use
    };
    for (const auto& [key, text] : details) EXPECT_EQ(detail(key), text) << key;
    // The bit error rate is also given in decibels: 10 times the base-10 logarithm of 3.2e-5 is
    // -44.9. Counters that come in pairs show the errors or the good ones first and the total
    // after the slash.
    const std::pair<const char*, QString> counters[] = {
        {"ber", "-44.9 dB  (3.2e-05)"},
        {"sf", "10 / 12"},
        {"rs", "5"},
        {"rsf", "1 / 40"},
        {"au", "2 / 60"},
        {"fire", "0"},
        {"mot", "3"},
    };
    for (const auto& [key, text] : counters) EXPECT_EQ(counter(key), text) << key;
    EXPECT_EQ(counter_key("mot"), "MOT objects dropped (memory)");
}

TEST_F(ServiceTabTest, ClassicAndDataServices) {
    store(0xC001);
    tab.show_snapshot(snapshot());
    EXPECT_EQ(detail("sid"), "C001  ·  —");
    EXPECT_EQ(detail("codec"), "MPEG-1 Layer II");
    EXPECT_EQ(detail("sr"), "22.05 kHz  ·  Joint stereo");
    EXPECT_EQ(detail("subch"), "1  (CU 0–95)");
    EXPECT_EQ(detail("lang"), "—");
    EXPECT_EQ(detail("apps"), "—");
    EXPECT_EQ(counter("ber"), "—");
    // A Layer II service has frames, not superframes: the good ones of those judged.
    EXPECT_EQ(counter_key("sf"), "Frames OK");
    EXPECT_EQ(counter("sf"), "1221 / 1234");
    // These counters belong to DAB+ coding, so for Layer II they are dashes rather than zeros,
    // which would read as error-free reception.
    for (const char* key : {"rs", "rsf", "au", "fire"}) EXPECT_EQ(counter(key), "—") << key;
    // Its slideshow shares the receiver's memory bound too.
    EXPECT_EQ(counter("mot"), "0");
    // Back on a DAB+ service, the key is the superframes' again.
    store(0xD001);
    tab.show_snapshot(snapshot());
    // What it counts: superframes the Fire code found, whatever their RS packets.
    EXPECT_EQ(counter_key("sf"), "Superframes in sync (Fire code)");
    EXPECT_EQ(counter("sf"), "10 / 12");

    // A data service is not listed, yet shown when stored.
    store(0xE0000001);
    tab.show_snapshot(snapshot());
    EXPECT_EQ(cell(0, 0), "");
    EXPECT_EQ(cell(1, 0), "");
    EXPECT_EQ(tab.name_label()->text(), "EPG");
    EXPECT_EQ(detail("sid"), "E0000001  ·  —");
    EXPECT_EQ(detail("codec"), "—");
    EXPECT_EQ(detail("sr"), "—");
    // The separator stays although both sides lack a value: the missing bit rate becomes a dash
    // and the empty protection text stays empty.
    EXPECT_EQ(detail("rate"), "—  ·  ");
    EXPECT_EQ(detail("subch"), "—");
    EXPECT_EQ(counter("sf"), "0 frames");
    EXPECT_EQ(tab.image_box()->text(), "This service does not signal a SlideShow (FIG 0/13)");
}

// The highlight stays with the service that the ▶ marks, whichever way it was chosen.
TEST_F(ServiceTabTest, HighlightFollowsTheShownService) {
    QTableWidget* list = tab.service_list();
    const auto highlighted = [&] {
        std::vector<int> rows;
        // selectedRows() returns the rows that are selected across their full width, so the lambda
        // also shows whether more than one is highlighted.
        for (const QModelIndex& i : list->selectionModel()->selectedRows()) rows.push_back(i.row());
        return rows;
    };
    store(0xC001);
    tab.show_snapshot(snapshot());
    EXPECT_EQ(highlighted(), std::vector<int>{0});
    // selectRow() and the emitted signal stand in for the two effects of a mouse click: the view
    // moves its own highlight, and the page is told of the cell.
    list->selectRow(1);  // a click on Pop...
    emit tab.service_list()->cellClicked(1, 1);
    tab.show_snapshot(snapshot());
    EXPECT_EQ(highlighted(), std::vector<int>{1});
    store(0xC001);  // ...then Classic chosen on the overview
    tab.show_snapshot(snapshot());
    EXPECT_EQ(highlighted(), std::vector<int>{0});
    store(0xE0000001);  // a data service is not listed
    tab.show_snapshot(snapshot());
    EXPECT_EQ(highlighted(), std::vector<int>{});
    host.cfg["service"] = nullptr;
    // With nothing stored, the refresh has to clear even a highlight that was set just before it.
    list->selectRow(1);
    tab.show_snapshot(snapshot());
    EXPECT_EQ(highlighted(), std::vector<int>{});
}

// Long lists of user applications and announcement types wrap and show whole in a 1500 x 920
// window (the page is about 1290 x 850 there).
TEST_F(ServiceTabTest, LongApplicationAndAnnouncementListsShowWhole) {
    dsp::Snapshot s = snapshot();
    s.services[2].apps = {2, 4, 7, 9, 13, 14, 1098, 5};
    // Sets bits 0 to 10, eleven announcement types, the last of which is Finance; the single bit
    // 12 in the standard service names none.
    s.services[2].asu = 0x7FF;
    store(0xD001);
    tab.resize(1290, 850);
    tab.show();
    tab.show_snapshot(s);
    // Wrapped labels get their final size while events are handled, so the geometry is read only
    // after this.
    QApplication::processEvents();
    for (const char* key : {"apps", "ann"}) {
        const QLabel* value = tab.details().at(key);
        ASSERT_GT(value->width(), 0) << key;
        // heightForWidth() is the height the wrapped text needs at its present width; a smaller
        // label would cut off its last lines. The next check makes sure that the text really
        // wraps, as a single line would pass this one without proving anything.
        EXPECT_GE(value->height(), value->heightForWidth(value->width())) << key;
        EXPECT_GT(value->height(), 2 * value->fontMetrics().height()) << key << ": more than one line";
        // A label can be tall enough and still reach beyond its parent, which would clip it.
        EXPECT_TRUE(value->parentWidget()->rect().contains(value->geometry())) << key;
    }
    EXPECT_TRUE(tab.details().at("ann")->text().endsWith("Sport, Finance"));
}

TEST_F(ServiceTabTest, DlPlusLineEscapesBroadcastText) {
    store(0xD001);
    tab.show_snapshot(snapshot());
    EXPECT_EQ(tab.dlplus_label()->textFormat(), Qt::RichText);
    // This label is rich text because of its coloured keys, so the broadcast values must be
    // escaped before they go in: the apostrophe in T'x becomes &#x27; and A<b>& becomes
    // A&lt;b&gt;&amp;.
    EXPECT_EQ(tab.dlplus_label()->text(),
              "<span style='color:#8fa3bf'>Title:</span> T&#x27;x&nbsp;&nbsp; "
              "<span style='color:#8fa3bf'>Artist:</span> A&lt;b&gt;&amp;");
    EXPECT_EQ(ServicePage::dlplus_html({}), "");
    // An entity that arrives in the broadcast is ordinary text, so its ampersand is escaped once
    // more and &amp; turns into &amp;amp;, which displays as it was sent. The tag in the name
    // vanishes because only the part after the dot is used.
    EXPECT_EQ(ServicePage::dlplus_html({{"<i>.X", "say \"hi\" &amp;"}}),
              "<span style='color:#8fa3bf'>X:</span> say &quot;hi&quot; &amp;amp;");
    // The title is what follows the last dot, with a capital at the start of each run of letters:
    // DAILY_DIVERSION becomes Daily_Diversion, a.b.c becomes C, and a name without a dot is used
    // whole.
    const std::pair<std::string, QString> titles[] = {
        {"ITEM.TITLE", "Title"}, {"INFO.DAILY_DIVERSION", "Daily_Diversion"},
        {"type 42", "Type 42"},  {"PROGRAMME.NOW", "Now"},
        {"a.b.c", "C"},          {"", ""},
    };
    for (const auto& [name, title] : titles) EXPECT_EQ(ServicePage::dlplus_title(name), title) << name;
}

TEST_F(ServiceTabTest, SlideOfTheStoredServiceIsShownWithItsInfoLine) {
    store(0xD001);
    dsp::Snapshot s = snapshot();
    select(s, 0xD001, true, dsp::MotProgress{12, 40});
    tab.show_snapshot(s);
    EXPECT_TRUE(tab.image_box()->has_image());
    EXPECT_EQ(tab.image_box()->decodes(), 1);
    // The same slide in the next snapshot is not decoded again, nor the same object completed anew
    // by the carousel; another object is.
    tab.show_snapshot(s);
    EXPECT_EQ(tab.image_box()->decodes(), 1);
    // A new object with the same contents and a later time: the page has to compare what the slide
    // holds, since comparing pointers or times would decode it again on every round of the
    // carousel.
    auto again = std::make_shared<dsp::MotObject>(*s.selected->slide);
    again->time += 30.0;
    s.selected->slide = again;
    tab.show_snapshot(s);
    EXPECT_EQ(tab.image_box()->decodes(), 1);
    auto next = std::make_shared<dsp::MotObject>(*again);
    next->time += 30.0;
    next->body.push_back(0);  // bytes after IEND: the same picture, another object
    s.selected->slide = next;
    tab.show_snapshot(s);
    EXPECT_EQ(tab.image_box()->decodes(), 2);
    EXPECT_TRUE(tab.image_box()->has_image());
    // Taken after the extra byte was appended, so the info line has to describe the newest object
    // and not the first one.
    const QString bytes = QString::number(s.selected->slide->body.size());
    EXPECT_EQ(tab.slide_info()->text(), "cover.png  ·  image/png  ·  " + bytes + " bytes");
    EXPECT_EQ(tab.slide_info()->textFormat(), Qt::PlainText);
    EXPECT_EQ(tab.slide_progress()->text(), "receiving next image: 12 of 40 segments");
    s.selected->slide_progress.reset();
    tab.show_snapshot(s);
    EXPECT_EQ(tab.slide_progress()->text(), "");
}

// The broadcast's texts come and go and the progress of the next slide counts up; nothing on the
// page moves for it (at the page's size in a window on a 1366 px wide screen).
TEST_F(ServiceTabTest, TextsComingAndGoingMoveNothing) {
    store(0xD001);
    tab.resize(1160, 600);
    tab.show();
    // Takes the snapshot by value so that the longer slide name stays inside the call. The slide
    // itself is copied too, since the snapshots share it through a pointer.
    const auto image_place = [this](dsp::Snapshot s) {
        auto slide = std::make_shared<dsp::MotObject>(*s.selected->slide);
        slide->name = "breakfast-show-cover-art.png";
        s.selected->slide = slide;
        tab.show_snapshot(s);
        // Wrapped labels take their height in a second layout pass.
        for (int pass = 0; pass < 3; ++pass) QApplication::processEvents();
        // The position is mapped to the page, because the image box's own coordinates would not
        // change if a surrounding container moved.
        return QRect(tab.image_box()->mapTo(&tab, QPoint()), tab.image_box()->size());
    };
    dsp::Snapshot s = snapshot();
    select(s, 0xD001, true);
    const QRect place = image_place(s);
    ASSERT_GT(place.height(), 0);
    const struct {
        const char* name;
        bool dlplus;
        std::optional<dsp::MotProgress> progress;
    } cases[] = {
        {"no DL Plus", false, std::nullopt},
        {"first segments", true, dsp::MotProgress{1, 40}},
        {"more segments", true, dsp::MotProgress{12, 40}},
        {"no total", false, dsp::MotProgress{5, std::nullopt}},
        {"all back", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh snapshot, so DL Plus entries cleared for one case are back
        // for the next.
        dsp::Snapshot changed = snapshot();
        if (!c.dlplus) changed.services[2].decoding->dlplus.clear();
        select(changed, 0xD001, true, c.progress);
        EXPECT_EQ(image_place(changed), place);
    }
}

TEST_F(ServiceTabTest, StatusTextsWithoutASlide) {
    struct Case {
        const char* name;
        std::uint32_t selected_sid;
        bool slide;
        std::optional<dsp::MotProgress> progress;
        std::vector<int> apps;
        QString status;
    };
    const std::vector<Case> cases = {
        {"waiting", 0xD001, false, std::nullopt, {2}, "SlideShow signalled — waiting for the first image"},
        {"receiving",
         0xD001,
         false,
         dsp::MotProgress{5, std::nullopt},
         {2},
         "SlideShow: receiving image: 5 segments so far\n(an image is shown when all segments arrived "
         "error-free)"},
        {"not signalled while segments arrive",
         0xD001,
         false,
         dsp::MotProgress{5, 9},
         {},
         "This service does not signal a SlideShow (FIG 0/13)"},
        // The receiver has not followed the choice yet: its slide belongs to another service.
        {"selected record of another service",
         0xC001,
         true,
         std::nullopt,
         {2},
         "SlideShow signalled — waiting for the first image"},
    };
    // The stored service stays the same for all cases; what varies is the receiver's record, which
    // in the last case belongs to 0xC001 and carries a slide that must not appear.
    store(0xD001);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dsp::Snapshot s = snapshot();
        s.services[2].apps = c.apps;
        select(s, c.selected_sid, c.slide, c.progress);
        tab.show_snapshot(s);
        EXPECT_EQ(tab.image_box()->text(), c.status);
        EXPECT_FALSE(tab.image_box()->has_image());
        EXPECT_EQ(tab.slide_info()->text(), "");
        // While no image is on show, the progress is part of the text in the image box, so the
        // line for the next image stays empty even when segments are arriving.
        EXPECT_EQ(tab.slide_progress()->text(), "");
    }
}

TEST_F(ServiceTabTest, StoredServiceMissingKeepsDetailsAndCounters) {
    store(0xD001);
    tab.show_snapshot(snapshot());
    tab.show_snapshot(dsp::Snapshot{});  // right after a retune: no services yet
    EXPECT_EQ(tab.service_list()->rowCount(), 0);
    EXPECT_EQ(tab.name_label()->text(), "Select a service");
    EXPECT_EQ(tab.dls_label()->text(), "");
    EXPECT_EQ(tab.dlplus_label()->text(), "");
    EXPECT_EQ(tab.image_box()->text(), "No slideshow");
    // The name, the texts and the image are cleared when the service is gone, but the details and
    // counters keep their last values until a snapshot contains the service again.
    EXPECT_EQ(detail("codec"), "HE-AAC v2  ·  SBR  ·  PS");
    EXPECT_EQ(counter("sf"), "10 / 12");
}

// Moving the current row with the arrow keys chooses its service as a click does; the page's own
// refresh, which moves the highlight to the shown service or drops rows, chooses nothing.
TEST_F(ServiceTabTest, ArrowKeysChooseAsAClickDoes) {
    QTableWidget* list = tab.service_list();
    tab.show();
    tab.activateWindow();
    // Keyboard focus needs an active window, so the test stops here if the window does not become
    // active, rather than failing later on keys that went nowhere.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tab));
    store(0xC001);
    tab.show_snapshot(snapshot());
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Up);
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(host.selected, (std::vector<std::pair<long, bool>>{{0xD001, false}, {0xC001, false}}));
    host.selected.clear();
    QTest::keyClick(list, Qt::Key_Down);
    store(0xC001);  // chosen elsewhere
    tab.show_snapshot(snapshot());
    // The refresh moves the current row back to the stored service, so the next Down starts from
    // row 0 and chooses 0xD001 again. The move itself must not be recorded, which the expected
    // list of just two choices below confirms.
    EXPECT_EQ(list->currentRow(), 0);
    QTest::keyClick(list, Qt::Key_Down);
    dsp::Snapshot fewer = snapshot();
    // Drops the last service, which is the one in the current row, so the view has to move its
    // current row while the page is refreshing.
    fewer.services.pop_back();  // the current row goes
    tab.show_snapshot(fewer);
    EXPECT_EQ(host.selected, (std::vector<std::pair<long, bool>>{{0xD001, false}, {0xD001, false}}));
    // A click moves the current row and clicks it: one choice.
    tab.show_snapshot(snapshot());
    host.selected.clear();
    // The click goes to the viewport, since that widget receives the mouse events of an item view
    // and visualRect() uses its coordinates. It can reach the page twice, as a change of the
    // current row and as a cell click, and must still count once.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(0, 1)).center());
    EXPECT_EQ(host.selected, (std::vector<std::pair<long, bool>>{{0xC001, false}}));
}

TEST_F(ServiceTabTest, ClicksSelectListedServicesAndTheButtonRetunes) {
    tab.show_snapshot(snapshot());
    emit tab.service_list()->cellClicked(1, 2);
    ASSERT_EQ(host.selected.size(), 1u);
    EXPECT_EQ(host.selected[0], std::make_pair(0xD001L, false));
    // With two rows listed, row 2 is past the end although the snapshot holds three services;
    // neither it nor row -1 may choose anything.
    emit tab.service_list()->cellClicked(2, 0);
    emit tab.service_list()->cellClicked(-1, 0);
    EXPECT_EQ(host.selected.size(), 1u);
    tab.reset_button()->click();
    EXPECT_EQ(host.retunes, 1);
}

}  // namespace
}  // namespace ombrix::ui
