// The capacity-unit map and the slideshow image box: geometry and texts as tables, the map's
// colours sampled from a render, the image box driven through a table of steps with hostile data.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageWriter>
#include <cstdint>
#include <string>

#include "ombrix/ui/dabwidgets.h"
#include "support/file_bytes.h"
#include "support/paths.h"
#include "support/qt_app.h"

namespace ombrix::ui {
namespace {

// The percentage is rounded to a whole number with exact halves going to the even neighbour: 108
// CU is 12.5 % and reads 12, 324 CU is 37.5 % and reads 38, 540 CU is 62.5 % and reads 62. Nothing
// is clamped when sub-channels claim more than 864 CU, so 900 gives 104 % and a negative free
// count.
TEST(CuMapParts, UsageText) {
    const std::pair<int, const char*> cases[] = {
        {0, "0 of 864 CU used (0 %) \u00b7 864 CU free"},
        {1, "1 of 864 CU used (0 %) \u00b7 863 CU free"},
        {108, "108 of 864 CU used (12 %) \u00b7 756 CU free"},
        {324, "324 of 864 CU used (38 %) \u00b7 540 CU free"},
        {432, "432 of 864 CU used (50 %) \u00b7 432 CU free"},
        {540, "540 of 864 CU used (62 %) \u00b7 324 CU free"},
        {900, "900 of 864 CU used (104 %) \u00b7 -36 CU free"},
    };
    for (const auto& [used, text] : cases) EXPECT_EQ(cu_usage_text(used), QString::fromUtf8(text)) << used;
}

// Geometry and naming of one block, checked without painting a widget.
TEST(CuMapParts, BlocksAndLabels) {
    // A widget 866 px wide has an 864 px bar: one pixel per CU.
    const QRectF bar(1, 4, 864, 32);
    // A block starts at bar.x() + start and is one pixel narrower than its size, which leaves a
    // gap before its neighbour: start 100, size 42 gives x 101, width 41. Size 0 still gets one
    // pixel. Start 850, size 30 runs on to x 880, past the bar's end at 865, since the rectangle
    // is not clipped. A width of 40 carries no label, 41 does.
    struct Case {
        int start, size;
        double x, width;
        bool label;
    } cases[] = {
        {0, 41, 1, 40, false},
        {100, 42, 101, 41, true},
        {10, 0, 11, 1, false},
        {850, 30, 851, 29, false},
    };
    for (const Case& c : cases) {
        const QRectF r = cu_block_rect(bar, c.start, c.size);
        EXPECT_DOUBLE_EQ(r.x(), c.x) << c.start;
        EXPECT_DOUBLE_EQ(r.width(), c.width) << c.start;
        // The block is inset by one pixel at the top and bottom of the bar, which spans 4 to 36.
        EXPECT_DOUBLE_EQ(r.top(), 5);
        EXPECT_DOUBLE_EQ(r.height(), 30);
        EXPECT_EQ(cu_block_has_label(r), c.label) << c.start;
    }
    const std::map<int, QString> names{{1, "Alpha One"}};
    EXPECT_EQ(cu_block_name(1, names), "Alpha One");
    // An id without an entry in the names falls back to its number.
    EXPECT_EQ(cu_block_name(7, names), "SubCh 7");
}

// Thirteen blocks against a palette of twelve, so the last one must wrap round to the first
// colour. The expected colours are computed here and compared with pixels of the grabbed widget.
TEST(CuMapRender, ColoursFollowTheRowOrder) {
    // Qt needs its application object before the first widget is constructed.
    test::qt_app();
    CuMap map;
    map.resize(866, 54);
    std::vector<dsp::SubchannelRow> rows;
    for (int i = 0; i < 13; ++i) {
        dsp::SubchannelRow row;
        // The ids fall while the position rises, so colouring by id or after sorting by id would
        // give other colours than colouring by row index.
        row.id = 20 - i;
        row.start = i * 60;
        row.size = 60;
        rows.push_back(row);
    }
    map.set_data(rows, {{20, "First"}});
    ASSERT_EQ(map.subchannels().size(), 13u);
    ASSERT_EQ(map.names().at(20), "First");
    const QImage image = map.grab().toImage();
    const QColor under(0x0b, 0x1a, 0x30);
    for (int i = 0; i < 13; ++i) {
        QColor c = CuMap::PALETTE[i % 12];
        // The palette colour lies over the bar's background with an alpha of 200 out of 255. A
        // channel at 255 over the background's red of 11 comes to 200 + 2.4, so 202. The 0.5 added
        // before the cast rounds to nearest, and the tolerance of 2 below absorbs the painter's
        // own rounding.
        const double a = 200 / 255.0;
        const QColor expected(static_cast<int>(c.red() * a + under.red() * (1 - a) + 0.5),
                              static_cast<int>(c.green() * a + under.green() * (1 - a) + 0.5),
                              static_cast<int>(c.blue() * a + under.blue() * (1 - a) + 0.5));
        // Right end of the block, below the label.
        const QColor got = image.pixelColor(1 + i * 60 + 55, 32);
        EXPECT_NEAR(got.red(), expected.red(), 2) << i;
        EXPECT_NEAR(got.green(), expected.green(), 2) << i;
        EXPECT_NEAR(got.blue(), expected.blue(), 2) << i;
    }
    // The 13 blocks of 60 CU end at CU 780, so x 860 lies well beyond the last of them.
    EXPECT_EQ(image.pixelColor(860, 20), under);  // the empty rest of the bar
}

TEST(CuMapRender, RepaintsOnlyWhatChanged) {
    test::qt_app();
    CuMap map;
    map.resize(866, 54);
    // A hidden widget gets no paint events, so the map has to be shown for the counts to mean
    // anything.
    map.show();
    std::vector<dsp::SubchannelRow> rows(2);
    rows[0].id = 1;
    rows[0].size = 60;
    rows[1].id = 2;
    rows[1].start = 60;
    rows[1].size = 84;
    map.set_data(rows, {{1, "One"}});
    // Delivers the first paint before the counter is installed; otherwise it would be counted in
    // the first step, which expects none.
    QApplication::processEvents();
    int paints = 0;
    // Counts paint events through a pointer to the test's variable, so that the loop can reset the
    // count. Returning false passes the event on, and the map still paints itself.
    struct PaintCount : QObject {
        int* paints;
        explicit PaintCount(int* n) : paints(n) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++*paints;
            return false;
        }
    } counter(&paints);
    map.installEventFilter(&counter);
    // The steps build on one another: each is compared with the data the step before it left, and
    // the first with the data set above.
    const struct {
        const char* name;
        int size_of_second;
        const char* first_name;
        bool repainted;
    } steps[] = {
        {"the same blocks and names", 84, "One", false},
        {"a block grows", 96, "One", true},
        {"a name changes", 96, "Uno", true},
        {"the same again", 96, "Uno", false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        paints = 0;
        rows[1].size = step.size_of_second;
        map.set_data(rows, {{1, step.first_name}});
        // A scheduled repaint arrives through the event loop, so the count is read only after the
        // events have run.
        QApplication::processEvents();
        // Whether the map painted is what matters; one change may lead to more than one paint
        // event.
        EXPECT_EQ(paints > 0, step.repainted);
    }
}

// ---------------------------------------------------------------------------------------------

std::uint32_t crc32(const QByteArray& bytes) {
    // The CRC-32 that PNG chunks carry, bit by bit with the lowest bit first. It starts from all
    // ones and is inverted at the end, so empty input gives 0.
    std::uint32_t crc = 0xffffffffu;
    for (char ch : bytes) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and
        // would disturb the upper 24 bits.
        crc ^= static_cast<std::uint8_t>(ch);
        // 0 - (crc & 1) is a mask of all ones when the lowest bit is set and 0 otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first, as PNG stores its numbers: 16 becomes 00 00 00 10.
QByteArray be32(std::uint32_t v) {
    QByteArray out(4, 0);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (24 - 8 * i));
    return out;
}

// The length field counts the body alone, while the checksum covers type and body. `type` must be
// four letters ended by a zero; an empty body, as for IEND, gives a chunk of 12 bytes.
QByteArray png_chunk(const char* type, const QByteArray& body) {
    const QByteArray typed = QByteArray(type) + body;
    return be32(static_cast<std::uint32_t>(body.size())) + typed + be32(crc32(typed));
}

// A valid PNG header that declares a picture far larger than any slide.
QByteArray huge_png_header() {
    // Width, then height. Decoded at three bytes per pixel this would take 1.2 GB.
    QByteArray ihdr = be32(20000) + be32(20000);
    ihdr += QByteArray("\x08\x02\x00\x00\x00", 5);  // 8 bit RGB, no interlace
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IEND", {});
}

// The result of save is not passed on; an encoder that fails to write anything leaves the returned
// array empty.
QByteArray encoded(const char* format, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// One box goes through every step in order, so a step's expectation depends on those before it.
// Moving or inserting a step changes the decode counts that follow.
TEST(ImageBoxSteps, KeysDecodingAndClearing) {
    test::qt_app();
    ImageBox box;
    // The picture area is 4 pixels smaller than the box each way, so 320 x 240. The 64 x 48 PNG
    // fills it; the 48 x 64 JPEG is limited by the height and comes out 180 x 240.
    box.resize(324, 244);
    box.show();
    const QByteArray png = encoded("PNG", {64, 48}, Qt::red);
    const QByteArray jpeg = encoded("JPEG", {48, 64}, Qt::blue);
    // Sound structure, but no zlib stream in its pixel data: only the decoder can tell.
    const QByteArray broken_png =
        QByteArray("\x89PNG\r\n\x1a\n", 8) +
        png_chunk("IHDR", be32(16) + be32(16) + QByteArray("\x08\x02\x00\x00\x00", 5)) +
        png_chunk("IDAT", QByteArray(200, 'x')) + png_chunk("IEND", {});
    // A valid IHDR, then a text chunk that claims 0x45003225 bytes and is cut off where it starts.
    const QByteArray claiming_png = QByteArray::fromHex(
        "89504e470d0a1a0a0000000d4948445200000010000000100103000000253d6d224500322574455874");
    // Qt can read and write BMP itself, so a refusal of this one comes from the box and not from a
    // missing codec.
    const QByteArray bmp = encoded("BMP", {64, 48}, Qt::green);
    // An encoder that wrote nothing would otherwise turn these steps into further cases of empty
    // data.
    ASSERT_FALSE(png.isEmpty());
    ASSERT_FALSE(jpeg.isEmpty());
    ASSERT_FALSE(bmp.isEmpty());

    enum Op { SET, CLEAR };
    struct Step {
        const char* what;
        Op op;
        QByteArray data;
        std::optional<ImageBox::Key> key;
        QString text;  // clear's argument
        // The running total since the box was made, not the decodes of this step. An unchanged
        // number means the data never reached the decoder.
        int decodes;
        QSize shown;  // empty: the text is shown
        QString shown_text;
    } steps[] = {
        {"a PNG", SET, png, ImageBox::Key{1, 1.5}, {}, 1, {320, 240}, {}},
        {"same key, other data", SET, jpeg, ImageBox::Key{1, 1.5}, {}, 1, {320, 240}, {}},
        // A carousel sends an object again and again; each reception is a new key.
        {"new key, same data", SET, png, ImageBox::Key{2, 1.5}, {}, 1, {320, 240}, {}},
        {"a JPEG keeps its aspect", SET, jpeg, ImageBox::Key{3, 0.0}, {}, 2, {180, 240}, {}},
        {"broken data", SET, broken_png, ImageBox::Key{4, 0.0}, {}, 3, {}, "No slideshow"},
        {"the broken key is not tried again",
         SET,
         broken_png,
         ImageBox::Key{4, 0.0},
         {},
         3,
         {},
         "No slideshow"},
        {"nor the broken data under a new key",
         SET,
         broken_png,
         ImageBox::Key{9, 0.0},
         {},
         3,
         {},
         "No slideshow"},
        {"clear", CLEAR, {}, {}, "No slideshow", 3, {}, "No slideshow"},
        {"after clear the key is new", SET, broken_png, ImageBox::Key{4, 0.0}, {}, 4, {}, "No slideshow"},
        {"a declared 20000 x 20000 is not decoded",
         SET,
         huge_png_header(),
         ImageBox::Key{5, 0.0},
         {},
         4,
         {},
         "No slideshow"},
        {"a chunk longer than the slide is not decoded",
         SET,
         claiming_png,
         ImageBox::Key{8, 0.0},
         {},
         4,
         {},
         "No slideshow"},
        {"other formats are not decoded", SET, bmp, ImageBox::Key{6, 0.0}, {}, 4, {}, "No slideshow"},
        {"empty data", SET, {}, ImageBox::Key{7, 0.0}, {}, 4, {}, "No slideshow"},
        {"no key", SET, png, std::nullopt, {}, 5, {320, 240}, {}},
        {"no key again still decodes", SET, png, std::nullopt, {}, 6, {320, 240}, {}},
        {"clear with a text", CLEAR, {}, {}, "Waiting for a slide", 6, {}, "Waiting for a slide"},
        {"the same text again", CLEAR, {}, {}, "Waiting for a slide", 6, {}, "Waiting for a slide"},
    };
    EXPECT_EQ(box.text(), "No slideshow");
    EXPECT_FALSE(box.has_image());
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.op == SET)
            box.set_image(s.data, s.key);
        else
            box.clear(s.text);
        EXPECT_EQ(box.decodes(), s.decodes);
        // A `{}` in the table is a default QSize of -1 x -1, which counts as empty. Where a
        // picture is expected, shown_text is not looked at.
        if (s.shown.isEmpty()) {
            EXPECT_TRUE(box.pixmap().isNull());
            EXPECT_FALSE(box.has_image());
            EXPECT_EQ(box.text(), s.shown_text);
        } else {
            EXPECT_EQ(box.pixmap().size(), s.shown);
            EXPECT_TRUE(box.has_image());
        }
    }
}

// What the box holds against the picture the decoder reads from all of the same bytes.
void expect_shown_as_decoded(const QByteArray& data) {
    // A fresh box for every call, so the key is new to it and exactly one decode is expected.
    ImageBox box;
    box.set_image(data, ImageBox::Key{1, 0.0});
    const QImage direct = QImage::fromData(data);
    // A failed ASSERT leaves only this helper; the calling loop goes on with its next picture.
    ASSERT_FALSE(direct.isNull());
    ASSERT_TRUE(box.image());
    EXPECT_EQ(box.decodes(), 1);
    // Pixel for pixel; the colour space is left out: a PNG's colour profile is not handed to the
    // decoder, and the window draws pictures without colour management.
    QImage expected = QPixmap::fromImage(direct).toImage(), shown = box.image()->toImage();
    expected.setColorSpace({});
    shown.setColorSpace({});
    // Both sides have been through a QPixmap, so a pixel format changed by that conversion does
    // not make them differ.
    EXPECT_EQ(shown, expected);
}

TEST(ImageBoxSlides, TheRecordingsSlidesShowAsTheyDecode) {
    test::qt_app();
    for (const char* file : {"slide1_shapes.png", "slide2_gradient.jpg"}) {
        SCOPED_TRACE(file);
        const std::string bytes = test::file_bytes(test::testsignal("verif_E_slides") / file);
        // Stops on an unreadable file here, before it can look like a decoding failure.
        ASSERT_FALSE(bytes.empty());
        expect_shown_as_decoded(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
}

// Pictures from the image library's own encoders, in the kinds a slideshow encoder makes: each
// passes the check and shows pixel for pixel as the decoder reads the whole file.
TEST(ImageBoxSlides, EncodedPicturesShowAsTheyDecode) {
    test::qt_app();
    QImage picture(200, 150, QImage::Format_ARGB32);
    // Red holds x and green holds y, so no two pixels are alike and a shifted or mirrored picture
    // would be noticed. Alpha runs from 128 to 255 and starts again at x 128; no pixel is fully
    // transparent.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba(x, y, (x * y) & 0xFF, 128 + (x & 0x7F)));
    struct Kind {
        const char* name;
        const char* format;
        QImage image;
        bool progressive;
    };
    QImage with_text = picture.convertToFormat(QImage::Format_RGB32);
    with_text.setText("Description", QString(300, QChar(u'\u00e9')));  // long, Latin-1 and beyond
    with_text.setText("Title", "Slide");
    QImage with_profile = picture;
    // This tags the picture with the profile and leaves the pixel values as they are.
    with_profile.setColorSpace(QColorSpace::DisplayP3);
    const Kind kinds[] = {
        {"PNG, RGB", "PNG", picture.convertToFormat(QImage::Format_RGB32), false},
        {"PNG, RGB and alpha", "PNG", picture, false},
        {"PNG, palette", "PNG", picture.convertToFormat(QImage::Format_Indexed8), false},
        {"PNG, grey", "PNG", picture.convertToFormat(QImage::Format_Grayscale8), false},
        {"PNG, 16 bits", "PNG", picture.convertToFormat(QImage::Format_RGBA64), false},
        {"PNG with text", "PNG", with_text, false},
        {"PNG with a colour profile", "PNG", with_profile, false},
        {"JPEG, baseline", "JPEG", picture.convertToFormat(QImage::Format_RGB32), false},
        {"JPEG, progressive", "JPEG", picture.convertToFormat(QImage::Format_RGB32), true},
        {"JPEG, grey", "JPEG", picture.convertToFormat(QImage::Format_Grayscale8), false},
        {"JPEG with text", "JPEG", with_text, false},
        {"JPEG with a colour profile", "JPEG", with_profile.convertToFormat(QImage::Format_RGB32), false},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        // The writer uses the buffer and the buffer fills `data`, so they are declared in the
        // order in which they must outlive each other.
        QImageWriter writer(&buffer, kind.format);
        writer.setProgressiveScanWrite(kind.progressive);
        ASSERT_TRUE(writer.write(kind.image));
        expect_shown_as_decoded(data);
    }
}

// A 16 x 16 slide whose image data inflates to 64 MiB: the check refuses it without the decoder,
// and the same object received again is not checked again; the next good slide shows.
TEST(ImageBoxSlides, AnInflateBombIsNotDecoded) {
    test::qt_app();
    const QByteArray ihdr = be32(16) + be32(16) + QByteArray("\x08\x02\x00\x00\x00", 5);
    // qCompress puts four bytes with the unpacked length before the zlib stream; PNG wants the
    // bare stream, hence mid(4). The picture itself needs 16 rows of 1 + 48 bytes, 784 in all,
    // against 64 MiB of zeros.
    const QByteArray bomb = QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
                            png_chunk("IDAT", qCompress(QByteArray(64 << 20, '\0'), 9).mid(4)) +
                            png_chunk("IEND", {});
    // The packed file stays below 1 MiB, so its size as received gives no hint of what it unpacks
    // to.
    ASSERT_LT(bomb.size(), 1 << 20);
    ImageBox box;
    box.set_image(bomb, ImageBox::Key{1, 0.0});
    // Same bytes under a different key, as when a carousel repeats the object.
    box.set_image(bomb, ImageBox::Key{1, 10.0});
    EXPECT_EQ(box.decodes(), 0);
    EXPECT_FALSE(box.has_image());
    EXPECT_EQ(box.text(), "No slideshow");
    // A refused slide must not keep the box from taking the next one.
    box.set_image(encoded("PNG", {64, 48}, Qt::red), ImageBox::Key{2, 20.0});
    EXPECT_EQ(box.decodes(), 1);
    EXPECT_TRUE(box.has_image());
}

TEST(ImageBoxSteps, ResizingRescalesFromTheFullSizeImage) {
    test::qt_app();
    ImageBox box;
    box.resize(324, 244);
    // Qt holds back the resize event of a hidden widget until it is shown, so without this the
    // rescaling would not follow each resize.
    box.show();
    box.resize(400, 400);  // no image: nothing to rescale
    EXPECT_TRUE(box.pixmap().isNull());
    box.set_image(encoded("PNG", {640, 480}, Qt::red), ImageBox::Key{1, 0.0});
    // The area is 396 x 396; at 4:3 the width is the limit, and 396 * 3 / 4 gives 297.
    EXPECT_EQ(box.pixmap().size(), QSize(396, 297));
    box.resize(324, 244);
    EXPECT_EQ(box.pixmap().size(), QSize(320, 240));
    box.resize(644, 484);
    EXPECT_EQ(box.pixmap().size(), QSize(640, 480));
    // image() keeps the picture at its decoded size while pixmap() follows the box, so shrinking
    // in between has cost no detail.
    EXPECT_EQ(box.image()->size(), QSize(640, 480));
}

}  // namespace
}  // namespace ombrix::ui
