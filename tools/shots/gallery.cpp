// The gallery of ombrix-shots: every meter style in both orientations, a meter grid with extras,
// the frequency editors, lamps, the capacity-unit map and the slideshow image box.
#include "tools/shots/gallery.h"

#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <map>
#include <optional>
#include <vector>

#include "hxcommon/palette.h"
#include "hxcommon/qt/widgets.h"
#include "ombrix/ui/dabwidgets.h"

namespace shots {
namespace {

using hx::widgets::Lamp;
using hx::widgets::Meter;
using hx::widgets::MeterGrid;
using hx::widgets::MeterOptions;
using hx::widgets::MeterSettings;

const QColor AMBER(hx::palette::WARN);
const QColor RED(hx::palette::BAD);

// The label has no parent yet; the layout that a caller adds it to gives it one. font() returns a
// copy, so the changes count only once setFont() hands it back.
QLabel* heading(const QString& text) {
    auto* l = new QLabel(text);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSizeF(11);
    l->setFont(f);
    return l;
}

// Evenly spaced values from one end to the other, both included. The half step of slack keeps the
// last tick when repeated addition has drifted slightly past the end: ticks(0, 40, 10) runs up to
// 45 and gives 0, 10, 20, 30, 40. The step must be positive, as a zero step would never end the
// loop.
std::vector<double> ticks(double from, double to, double step) {
    std::vector<double> out;
    for (double t = from; t <= to + step / 2; t += step) out.push_back(t);
    return out;
}

// The meters of one panel, fed with a first value and then a second, so that peaks show.
struct Sample {
    QString title, unit;
    double vmin, vmax;
    MeterOptions options;
    // Both stay empty for a meter that has no reading to show.
    std::optional<double> first, second;
    QString extra;
};

// The values are picked to reach different states: most fall from first to second, so the peak
// differs from the current value, while MER repeats 27.5 and the error rate has no value at all.
// True peak stays above its -1 limit with both -0.2 and -0.6. A bound of 1e9 or -1e9 lies far
// outside every scale here and makes a zone open-ended.
std::vector<Sample> samples() {
    return {
        {"Input level",
         "dBm",
         -100,
         0,
         {.zones = {{-1e9, -90, RED}, {-90, -80, AMBER}}, .ticks = ticks(-100, 0, 20), .big = true},
         -31.0,
         -46.3,
         "cal"},
        {"CNR",
         "dB",
         0,
         40,
         {.zones = {{-1e9, 10, RED}, {10, 15, AMBER}}, .ticks = ticks(0, 40, 10)},
         24.0,
         21.6,
         {}},
        {"Frequency offset",
         "Hz",
         -3000,
         3000,
         {.fmt = "{:+.0f}",
          .zones = {{-1e9, -50, AMBER}, {50, 1e9, AMBER}},
          .ticks = {-3000, -1500, 0, 1500, 3000},
          .origin = 0},
         -1200.0,
         -820.0,
         {}},
        {"MER", "dB", 0, 40, {.ticks = ticks(0, 40, 10), .ok_zones = {{20, 40}}}, 27.5, 27.5, {}},
        {"True peak",
         "dBTP",
         -60,
         0,
         {.zones = {{-1, 1e9, RED}}, .ticks = ticks(-60, 0, 10), .marker = -1},
         -0.2,
         -0.6,
         {}},
        {"Audio superframe error rate",
         "%",
         0,
         100,
         {.fmt = "{:.2f}", .ticks = ticks(0, 100, 25)},
         std::nullopt,
         std::nullopt,
         {}},
    };
}

// Makes a fresh set of meters on each call, since a widget can sit in only one panel. They come
// back without a parent, and the vector of pointers does not own them, so the caller must pass
// them on to a grid.
std::vector<Meter*> build_meters(bool big_allowed) {
    std::vector<Meter*> meters;
    for (Sample s : samples()) {
        // This can only take the big form away, never add it. The loop works on a copy of the
        // sample, so the options can be changed here.
        s.options.big = s.options.big && big_allowed;
        auto* m = new Meter(s.title, s.unit, s.vmin, s.vmax, s.options);
        // The order matters: the first value has to be in place before the second replaces it, or
        // there would be no earlier peak to show.
        m->set_value(s.first);
        m->set_value(s.second, s.extra);
        meters.push_back(m);
    }
    return meters;
}

// The class-wide display settings apply to every meter at once, so each setting and orientation is
// rendered on its own and kept as a picture.
QPixmap meter_panel(const MeterSettings& settings) {
    // Must come before Meter::vertical() is asked and before the meters are built, so that both
    // follow this setting.
    Meter::configure(settings);
    QWidget panel;
    auto* layout = new QVBoxLayout(&panel);
    layout->setContentsMargins(8, 8, 8, 8);
    const bool vertical = Meter::vertical();
    layout->addWidget(new MeterGrid(build_meters(!vertical), vertical ? 1 : 2, {}, 14));
    panel.resize(660, 330);
    // The panel is shown and the pending events are handled first, so that layout and sizes are
    // settled when the picture is taken. The pixmap outlives the panel, which is destroyed with
    // its child widgets on return.
    panel.show();
    QApplication::processEvents();
    return panel.grab();
}

QWidget* meter_gallery() {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->addWidget(heading("Horizontal"), 0, 1);
    grid->addWidget(heading("Vertical"), 0, 2);
    // The title is kept apart from the style because led appears three times, differing only in
    // segment size.
    const struct {
        const char* title;
        const char* style;
        const char* seg_size;
    } rows[] = {{"broadcast", "broadcast", "normal"}, {"led", "led", "normal"},
                {"solid", "solid", "normal"},         {"gradient", "gradient", "normal"},
                {"led, fine", "led", "fine"},         {"led, coarse", "led", "coarse"}};
    int row = 1;
    for (const auto& r : rows) {
        grid->addWidget(heading(r.title), row, 0, Qt::AlignTop);
        // Column 0 of the grid holds the row titles, so the pictures go one column further right:
        // col 0 is horizontal in grid column 1, col 1 is vertical in grid column 2.
        for (int col = 0; col < 2; ++col) {
            auto* shot = new QLabel;
            shot->setPixmap(meter_panel(
                {.style = r.style, .seg_size = r.seg_size, .orient = col == 0 ? "horizontal" : "vertical"}));
            grid->addWidget(shot, row, col + 1);
        }
        ++row;
    }
    // The loop ends with the coarse, vertical led setting still in force for the whole class.
    // Without this reset, the live meters that grid_with_extras() builds later would take it over.
    Meter::configure({.style = "broadcast", .seg_size = "normal", .orient = "horizontal"});
    return box;
}

QWidget* grid_with_extras() {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(heading("Meter grid: three columns, fill, extras under the meters"));
    auto* reset = new QPushButton("Reset peaks");
    auto* note = new QLabel("Extras keep their order under the meters.");
    // These are live widgets rather than pictures, so they follow whatever class-wide setting is
    // in force, and the big form is turned off for them.
    auto* grid = new MeterGrid(build_meters(false), 3, {note, reset}, 14, true);
    grid->setMinimumSize(900, 200);
    layout->addWidget(grid);
    return box;
}

QWidget* editors_and_lamps() {
    auto* box = new QWidget;
    auto* layout = new QGridLayout(box);
    layout->addWidget(heading("Frequency editors"), 0, 0, 1, 3);
    auto* fm = new hx::widgets::FreqEdit(95.15);
    auto* dab = new ombrix::ui::DabFreqEdit(225.648);
    auto* flashing = new ombrix::ui::DabFreqEdit(227.36);
    // The casts give the list one element type, which the loop needs because the editors are of
    // different classes.
    for (QLineEdit* e :
         {static_cast<QLineEdit*>(fm), static_cast<QLineEdit*>(dab), static_cast<QLineEdit*>(flashing)})
        e->setFixedWidth(300);  // as in the header
    // The text has to be set first, since commit() is called directly here in place of a user
    // finishing the entry.
    flashing->setText("22");
    flashing->commit();  // rejected: shows the red flash
    layout->addWidget(fm, 1, 0);
    layout->addWidget(dab, 1, 1);
    layout->addWidget(flashing, 1, 2);
    layout->addWidget(new QLabel("FM 95.15"), 2, 0);
    layout->addWidget(new QLabel("Band III 225.648"), 2, 1);
    layout->addWidget(new QLabel("rejected entry flashing"), 2, 2);

    layout->addWidget(heading("Lamps"), 3, 0, 1, 3);
    auto* lamps = new QWidget;
    auto* row = new QHBoxLayout(lamps);
    row->setContentsMargins(0, 0, 0, 0);
    const struct {
        const char* text;
        const char* color;
        bool on;
    } lamp_rows[] = {{"SYNC", hx::palette::LIVE, true},   {"FIC", hx::palette::LIVE, true},
                     {"AUDIO", hx::palette::LIVE, false}, {"GPS", hx::palette::INFO, true},
                     {"ERRORS", hx::palette::BAD, true},  {"ADC CLIP", hx::palette::BAD, false},
                     {"DEFAULT", nullptr, true},          {"OFF", nullptr, false}};
    for (const auto& s : lamp_rows) {
        // A null colour selects the constructor without a colour argument, which shows the lamp's
        // default.
        auto* lamp = s.color ? new Lamp(s.text, s.color) : new Lamp(s.text);
        lamp->set_on(s.on);
        row->addWidget(lamp);
    }
    row->addStretch(1);
    layout->addWidget(lamps, 4, 0, 1, 3);
    return box;
}

// An ensemble's sub-channels as the ensemble page hands them over, sorted by start address; the
// last one is too narrow for its name and one has no service label.
QWidget* cu_map() {
    // Each start is the previous start plus its size, such as 84 + 72 = 156, and the last ends at
    // 662 + 24 = 686. Changing one size means shifting all later starts. The order goes by start,
    // not id, so 9 comes before 7.
    struct Sub {
        int id, start, size;
    } subs[] = {{1, 0, 84},   {2, 84, 72},  {3, 156, 116}, {4, 272, 48}, {5, 320, 96},
                {6, 416, 70}, {9, 486, 36}, {7, 522, 140}, {8, 662, 24}};
    std::vector<ombrix::dsp::SubchannelRow> rows;
    for (const Sub& s : subs) {
        ombrix::dsp::SubchannelRow row;
        row.id = s.id;
        row.start = s.start;
        row.size = s.size;
        rows.push_back(row);
    }
    // Id 9 is left out on purpose: it is the sub-channel without a label.
    const std::map<int, QString> names{
        {1, "Alpha One"},  {2, "Bravo Two"}, {3, "Charlie Three with a long name"},
        {4, "Delta"},      {5, "Echo"},      {6, "Foxtrot"},
        {7, "Golf Radio"}, {8, "Hotel"}};
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(heading("Capacity-unit map"));
    auto* map = new ombrix::ui::CuMap;
    map->set_data(rows, names);
    map->setMinimumWidth(900);
    layout->addWidget(map);
    // Never given any data, so it shows the map's empty state.
    auto* empty = new ombrix::ui::CuMap;
    layout->addWidget(empty);
    return box;
}

// A slide made here, since the gallery shows the box, not a broadcast.
QByteArray sample_slide() {
    // A new QImage has undefined pixels; the gradient fill below covers the whole rectangle, so
    // none of them remain.
    QImage image(320, 240, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 320, 240);
    g.setColorAt(0, QColor(hx::palette::ACCENT));
    g.setColorAt(1, QColor(hx::palette::OK));
    p.fillRect(image.rect(), g);
    p.setPen(QColor(hx::palette::BRIGHT));
    QFont f = p.font();
    f.setPointSize(28);
    f.setBold(true);
    p.setFont(f);
    p.drawText(image.rect(), Qt::AlignCenter, "Slide 1");
    // Painting must be finished before the image is encoded.
    p.end();
    QByteArray out;
    // The buffer writes straight into the byte array, which is declared first so that it outlives
    // the buffer.
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return out;
}

QWidget* image_boxes() {
    auto* box = new QWidget;
    auto* layout = new QGridLayout(box);
    layout->addWidget(heading("Slideshow image box"), 0, 0, 1, 2);
    auto* with_image = new ombrix::ui::ImageBox;
    with_image->setFixedSize(420, 260);
    with_image->set_image(sample_slide(), ombrix::ui::ImageBox::Key{1, 0.0});
    auto* waiting = new ombrix::ui::ImageBox;
    waiting->setFixedSize(420, 260);
    waiting->clear("Waiting for the first slide\u2026");
    layout->addWidget(with_image, 1, 0);
    layout->addWidget(waiting, 1, 1);
    // The empty third column takes the spare width, which keeps the two fixed-size boxes together
    // on the left.
    layout->setColumnStretch(2, 1);
    return box;
}

}  // namespace

// Needs a running QApplication, because the meter panels are shown and grabbed during the build.
// meter_gallery() goes first and leaves the class-wide meter settings at broadcast, normal and
// horizontal for the sections after it. Adding the sections to the layout makes them children of
// the returned widget, so they are freed along with it.
std::unique_ptr<QWidget> gallery() {
    auto gallery = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(gallery.get());
    layout->addWidget(meter_gallery());
    layout->addWidget(grid_with_extras());
    layout->addWidget(editors_and_lamps());
    layout->addWidget(cu_map());
    layout->addWidget(image_boxes());
    layout->addStretch(1);
    // Sizes the widget to its contents, so it has to follow the last section.
    gallery->adjustSize();
    return gallery;
}

}  // namespace shots
