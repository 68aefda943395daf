/*
 * Gives the application its dark look and builds plots in the same style. apply_dark sets the
 * Fusion style, a palette and a style sheet on the application, then installs the event filter for
 * Return; plot() puts together a QCustomPlot with a styled pair of axes, a cached title, a paint
 * buffer that holds the background and a filter for the wheel. The sheet takes its colours by
 * "@role" text, the palette takes them from the constants directly, and plots take them through
 * plot_defaults(). The finished sheet and the plot defaults are each built at first use and shared
 * from then on. Axis scaling stands apart: autoscale_values gathers the data's range, and
 * padded_range widens it.
 */
#include "hxcommon/qt/theme.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QPushButton>
#include <QStaticText>
#include <QStyleFactory>
#include <QToolButton>
#include <algorithm>
#include <optional>
#include <string_view>

#include "hxcommon/palette.h"

namespace hx::theme {
namespace {

// Where a focus rule thickens a border it takes the same amount off the padding, so the widget
// keeps its size: a push button has 1 + 5 px above its text, and 2 + 4 px when checked and
// focused. Change such pairs together. A group box's title lies inside the padding, so the 28 px
// at the top keep its content clear of it. Rules on a property, such as [error="true"], are not
// looked up again when the property changes: the widget has to be polished anew.
constexpr const char* STYLE_SHEET = R"(QMainWindow, QDialog { background: @window; }
QGroupBox { background: @panel; border: 1px solid @border; border-radius: 6px; margin-top: 0px; padding-top: 28px; }
QGroupBox::title { subcontrol-origin: padding; subcontrol-position: top left; left: 0px; top: 0px; padding: 5px 14px 5px 12px; color: @bright; background: @heading; border-top-left-radius: 6px; border-bottom-right-radius: 6px; }
QTabWidget::pane { border: none; }
QPushButton { background: @button; color: @text; border: 1px solid @button_border; border-radius: 5px; padding: 5px 12px; }
QPushButton:hover { background: @button_hover; }
QPushButton:checked { background: @accent; border-color: @accent_border; color: @bright; }
QPushButton:focus { border-color: @focus; outline: none; }
QPushButton:checked:focus { border: 2px solid @bright; padding: 4px 11px; }
QPushButton:disabled { color: @disabled; border-color: @border_dim; }
QPushButton#nav { background: @nav; border: 1px solid @border; border-radius: 6px; font-size: 14px; padding: 12px 8px; }
QPushButton#nav:hover { background: @nav_hover; }
QPushButton#nav:checked { background: @accent; border-color: @accent_border; color: @bright; }
QPushButton#nav:focus { border: 2px solid @focus; padding: 11px 7px; }
QPushButton#nav:checked:focus { border-color: @bright; }
QComboBox, QLineEdit, QSpinBox, QDoubleSpinBox { background: @field; border: 1px solid @border; border-radius: 4px; padding: 3px 6px; color: @text; }
QComboBox:focus, QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus { border-color: @accent_border; }
QComboBox:disabled, QLineEdit:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled { color: @disabled; border-color: @border_dim; }
QAbstractSpinBox::up-button, QAbstractSpinBox::down-button { subcontrol-origin: border; width: 18px; background: @button; border-left: 1px solid @border; }
QAbstractSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 4px; }
QAbstractSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 4px; }
QAbstractSpinBox::up-button:hover, QAbstractSpinBox::down-button:hover { background: @button_hover; }
QAbstractSpinBox::up-arrow { image: url(:/theme/arrow_up.png); width: 10px; height: 6px; }
QAbstractSpinBox::down-arrow { image: url(:/theme/arrow_down.png); width: 10px; height: 6px; }
QAbstractSpinBox::up-arrow:disabled, QAbstractSpinBox::up-arrow:off { image: url(:/theme/arrow_up_disabled.png); }
QAbstractSpinBox::down-arrow:disabled, QAbstractSpinBox::down-arrow:off { image: url(:/theme/arrow_down_disabled.png); }
QComboBox QAbstractItemView { background: @panel; border: 1px solid @border; selection-background-color: @accent; }
QTableWidget, QTableView, QTreeWidget, QPlainTextEdit, QTextEdit, QListWidget { background: @field; border: 1px solid @border; border-radius: 4px; gridline-color: @gridline; }
QTableWidget:focus, QTableView:focus, QTreeWidget:focus, QPlainTextEdit:focus, QTextEdit:focus, QListWidget:focus { border-color: @focus; }
QScrollArea { border: 1px solid transparent; border-radius: 4px; }
QScrollArea:focus { border-color: @focus; }
QHeaderView::section { background: @heading; color: @bright; border: none; padding: 4px 6px; }
QStatusBar { background: @field; color: @subtext; border-top: 1px solid @border_dim; }
QStatusBar QLabel { color: @subtext; }
QProgressBar { background: @field; border: 1px solid @border; border-radius: 4px; text-align: center; }
QProgressBar::chunk { background: @accent; border-radius: 3px; }
QScrollBar:vertical { background: @field; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: @button_border; border-radius: 4px; min-height: 24px; }
QScrollBar:horizontal { background: @field; height: 10px; margin: 0; }
QScrollBar::handle:horizontal { background: @button_border; border-radius: 4px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QToolTip { background: @button; color: @text; border: 1px solid @button_border; }
QCheckBox, QRadioButton { color: @text; spacing: 6px; }
QCheckBox::indicator, QRadioButton::indicator { width: 14px; height: 14px; background: @field; border: 1px solid @indicator_border; }
QCheckBox::indicator { border-radius: 3px; }
QRadioButton::indicator { border-radius: 8px; }
QCheckBox::indicator:checked, QRadioButton::indicator:checked { background: @accent; border: 3px solid @field; outline: none; }
QCheckBox::indicator:hover, QRadioButton::indicator:hover, QCheckBox::indicator:focus, QRadioButton::indicator:focus { border-color: @focus; }
QLabel#mono { font-family: Consolas, monospace; }
QLabel#key { color: @muted; }
QFrame#header { background: @header_panel; border: 1px solid @border; border-radius: 8px; }
QFrame#header QLabel { border: none; background: transparent; }
QLineEdit#freqedit { font-family: Consolas, monospace; font-size: 46px; font-weight: bold; color: @bright; background: @freq_field; border: 2px solid @freq_border; border-radius: 6px; padding: 0 8px; }
QLineEdit#freqedit:focus { border: 2px solid @focus; }
QLineEdit#freqedit[error="true"] { border: 2px solid @bad; }
QLabel#mhz { font-size: 20px; color: @subtext; }
QLabel#ps { font-size: 34px; font-weight: bold; color: @label; font-family: Consolas, monospace; }
QLabel#level { font-family: Consolas, monospace; font-size: 34px; font-weight: bold; color: @live; }
QLabel#level[live="false"] { color: @muted; }
QLabel#levelsub { color: @muted; font-size: 11px; }
QToolButton#gear { font-size: 24px; padding: 2px 8px; border: none; color: @subtext; }
QToolButton#gear:hover { color: @bright; }
QToolButton#gear:focus { color: @bright; border: 1px solid @focus; border-radius: 4px; padding: 1px 7px; }
QPushButton#play { font-size: 18px; font-weight: bold; color: @bright; background: @play; border: 1px solid @ok; border-radius: 8px; }
QPushButton#play:checked { background: @stop; border: 1px solid @bad; }
QPushButton#play:focus { border-color: @focus; }
QPushButton#play:checked:focus { border: 2px solid @bright; padding: 4px 11px; }
QFrame#card { background: @panel; border: 1px solid @border_dim; border-radius: 8px; }
QFrame#card QLabel { border: none; background: transparent; }
QLabel#cardtitle { color: @muted; font-size: 12px; letter-spacing: 1px; }
QLabel#cardsub { color: @subtext; font-size: 14px; }
QLabel#bigps { font-family: Consolas, monospace; font-size: 64px; font-weight: bold; color: @label; }
QLabel#bigrt { font-family: Consolas, monospace; font-size: 22px; color: @bright; }
QLabel#rtplus { font-size: 18px; color: @text; }
)";

QPalette dark_palette() {
    // These colours show where no rule of the style sheet sets one; a role missing here stays as a
    // default-constructed QPalette has it.
    const std::pair<QPalette::ColorRole, const char*> roles[] = {
        {QPalette::Window, palette::WINDOW},
        {QPalette::WindowText, palette::TEXT},
        {QPalette::Base, palette::PANEL},
        {QPalette::AlternateBase, palette::ALTERNATE},
        {QPalette::Text, palette::TEXT},
        {QPalette::Button, palette::BUTTON},
        {QPalette::ButtonText, palette::TEXT},
        {QPalette::Highlight, palette::HIGHLIGHT},
        {QPalette::HighlightedText, palette::BRIGHT},
        {QPalette::ToolTipBase, palette::BUTTON},
        {QPalette::ToolTipText, palette::TEXT},
        {QPalette::PlaceholderText, palette::MUTED},
    };
    QPalette qt_palette;
    for (const auto& [role, colour] : roles) qt_palette.setColor(QPalette::All, role, QColor(colour));
    return qt_palette;
}

void style_axis(QCPAxis* axis, const QString& label, const QColor& foreground) {
    const QPen pen(foreground);
    axis->setBasePen(pen);
    axis->setTickPen(pen);
    axis->setSubTickPen(pen);
    axis->setTickLabelColor(foreground);
    axis->setLabelColor(foreground);
    // An empty text leaves the axis with the label it has, rather than clearing it.
    if (!label.isEmpty()) axis->setLabel(label);
    QColor grid = foreground;
    // The grid is the axis colour at 18 % opacity, so that it stays behind the curves. A pen of
    // width 0 is cosmetic: one device pixel wide at any scale.
    grid.setAlphaF(0.18f);
    axis->grid()->setPen(QPen(grid, 0, Qt::SolidLine));
    // The library draws the grid line at value 0 with a pen of its own; given the same pen, it
    // looks like the other lines.
    axis->grid()->setZeroLinePen(QPen(grid, 0, Qt::SolidLine));
    axis->grid()->setVisible(true);
}

// QCustomPlot takes every wheel event and keeps mouse events from its parents, also where it zooms
// nothing: a plot on a page that scrolls would stop the page's scrolling under the mouse. Without
// range zoom it passes the wheel on to its parent, as a plain widget does; its other mouse events
// it accepts itself.
class WheelPassOn : public QObject {
public:
    // The plot is the filter's parent and deletes it, so the filter needs no other owner.
    explicit WheelPassOn(QCustomPlot* plot) : QObject(plot), plot_(plot) {}

    bool eventFilter(QObject*, QEvent* e) override {
        // The interactions are read at each event, so a plot that is given range zoom later gets
        // its wheel back without removing the filter.
        if (e->type() != QEvent::Wheel || plot_->interactions().testFlag(QCP::iRangeZoom)) return false;
        // Both steps are needed: returning true keeps the event from the plot, which would accept
        // it, and the ignored event is then offered to the parent widget.
        e->ignore();
        return true;
    }

private:
    QCustomPlot* plot_;
};

// Qt clicks a focused push button on Space only, and on Return only where it is a dialog's
// (auto-)default button, which would also take a Return typed in a field. Return and Enter click
// the focused button itself instead.
class ReturnClicksButtons : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        // Enter on the numeric keypad carries the keypad modifier, so that one is masked out;
        // Return with Ctrl, Shift or Alt goes on to its usual receiver.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        // Check boxes and radio buttons are QAbstractButtons too, but Return keeps its usual
        // meaning on them.
        if (!button || !(qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button)))
            return false;
        // A key press that a child ignores travels up through its parents, so a button can be
        // handed one without having the focus.
        if (!button->hasFocus() || !button->isEnabled()) return false;
        // A held key clicks once: its repeats are consumed below without a click. The button is
        // not touched after click(), whose handlers may have deleted it.
        if (!key->isAutoRepeat()) button->click();
        // Consuming the press keeps it from the button's own handling and from the dialog, where
        // an auto-default or default button would be clicked for the same key.
        return true;
    }
};

}  // namespace

void return_clicks_buttons(QApplication& app) {
    constexpr char NAME[] = "return_clicks_buttons";
    // The object name marks the filter as installed. It is looked for among the application's
    // direct children, where the line below puts it, and the application deletes it at its end.
    if (app.findChild<QObject*>(NAME, Qt::FindDirectChildrenOnly)) return;
    auto* filter = new ReturnClicksButtons(&app);
    filter->setObjectName(NAME);
    app.installEventFilter(filter);
}

const PlotDefaults& plot_defaults() {
    static const PlotDefaults defaults;
    return defaults;
}

QString with_roles(std::string_view text) { return QString::fromStdString(palette::with_roles(text)); }

// The roles are filled in once, at the first call; the reference stays valid until the program
// ends.
const QString& style_sheet() {
    static const QString text = with_roles(STYLE_SHEET);
    return text;
}

void apply_dark(QApplication& app) {
    // The style comes first, since changing it can reset the application's palette. The
    // application takes ownership of the style object.
    app.setStyle(QStyleFactory::create("Fusion"));
    app.setPalette(dark_palette());
    app.setStyleSheet(style_sheet());
    return_clicks_buttons(app);
}

// Expects lo <= hi. For 10..30 the margin is 1, which gives 9..31. For 20..20.2 with a min_span of
// 1 the margin gives 19.99..20.21, still too narrow, so the range becomes 19.6..20.6 about the
// middle 20.1.
std::pair<double, double> padded_range(double lo, double hi, double min_span) {
    const double margin = 0.05 * (hi - lo);
    lo -= margin;
    hi += margin;
    // Tested after the margin is added, so a span of 0.96 grows to 1.056 and is not widened to 1.
    // With lo == hi the margin is 0 and the range is min_span wide, centred on the value.
    if (hi - lo < min_span) {
        const double middle = lo + (hi - lo) / 2;
        lo = middle - min_span / 2;
        hi = middle + min_span / 2;
    }
    return {lo, hi};
}

// Sets the range without replotting; the new range shows at the plot's next replot.
void autoscale_values(QCPAxis* axis, double min_span) {
    std::optional<QCPRange> data;
    for (QCPAbstractPlottable* plottable : axis->plottables()) {
        // The axis also lists plottables that use it as their key axis, whose values belong to
        // another axis.
        if (!plottable->visible() || plottable->valueAxis() != axis) continue;
        bool found = false;
        // Without a key range given, this covers the plottable's whole data, including points
        // outside the keys now shown. `found` stays false when there is no value to measure, and
        // the returned range is then not used.
        const QCPRange range = plottable->getValueRange(found);
        if (found)
            data = data ? QCPRange(std::min(data->lower, range.lower), std::max(data->upper, range.upper))
                        : range;
    }
    if (!data) return;
    // The margin is added once to the joined range, not to each plottable's, so the result does
    // not depend on their order.
    const auto [lower, upper] = padded_range(data->lower, data->upper, min_span);
    axis->setRange(lower, upper);
}

namespace {

// A plot's title, laid out once. The library measures and shapes a text element's text again on
// every replot; a title changes only with its text, font or margins.
class PlotTitle : public QCPTextElement {
public:
    PlotTitle(QCustomPlot* plot, const QString& text, const QFont& font) : QCPTextElement(plot, text, font) {}

protected:
    // The layout asks for both hints on each replot; measure() answers from its stored sizes
    // unless something changed.
    QSize minimumOuterSizeHint() const override {
        measure();
        return min_size_;
    }
    QSize maximumOuterSizeHint() const override {
        measure();
        return max_size_;
    }
    void draw(QCPPainter* painter) override {
        measure();
        // The static text was prepared for the element's font; drawn with another one it would be
        // laid out again.
        painter->setFont(mainFont());
        painter->setPen(QPen(mainTextColor()));
        const QSizeF size = text_.size();
        // Centred in the inner rectangle, which excludes the margins; the element's text flags
        // have no part in this.
        const QPointF corner = QRectF(mRect).center() - QPointF(size.width(), size.height()) / 2.0;
        painter->drawStaticText(corner, text_);
        // The base class tests clicks on the text against this rectangle, so a draw() that
        // replaces the base's must set it.
        mTextBoundingRect = QRectF(corner, size).toAlignedRect();
    }

private:
    // Const because the size hints are, hence the mutable members. The margins are compared as
    // well, because the outer sizes include them.
    void measure() const {
        if (text_.text() == mText && font_ == mFont && margins_ == mMargins) return;
        text_.setText(mText);
        // Without this a title with markup-like characters could be taken for rich text.
        text_.setTextFormat(Qt::PlainText);
        text_.prepare(QTransform(), mFont);
        font_ = mFont;
        margins_ = mMargins;
        // Called on the base class by name: the overrides would only return the stored sizes that
        // are being renewed here.
        min_size_ = QCPTextElement::minimumOuterSizeHint();
        max_size_ = QCPTextElement::maximumOuterSizeHint();
    }

    mutable QStaticText text_;
    mutable QFont font_;
    mutable QMargins margins_;
    mutable QSize min_size_, max_size_;
};

// A plot whose layers are drawn straight onto its background. The library clears its paint
// buffer to transparent on every replot, and every paint event fills the widget with the
// background and blends that buffer over it, a plot-sized blend per paint. Here the buffer starts
// each replot as the opaque background in an image without alpha, so a paint is a copy. The buffer
// is an image, so that what draws thousands of small pieces may write its pixels directly.
class OpaquePlot : public QCustomPlot {
public:
    OpaquePlot() {
        // The base constructor has already made the library's own buffer. It is replaced here, and
        // later replots reuse the buffer they find first in the list.
        mPaintBuffers.clear();
        auto* buffer = new Buffer(*this, viewport().size(), bufferDevicePixelRatio());
        buffer_ = buffer;
        mPaintBuffers.append(QSharedPointer<QCPAbstractPaintBuffer>(buffer));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // With a translucent or pictured background the buffer is not opaque, and the library's
        // own painting fills the background under it.
        if (!buffer_->opaque() || mPaintBuffers.isEmpty() || mPaintBuffers.first().data() != buffer_) {
            QCustomPlot::paintEvent(event);
            return;
        }
        QCPPainter painter(this);
        if (!painter.isActive()) return;
        // In list order, so that a layer with a buffer of its own lands over the opaque first one.
        for (const QSharedPointer<QCPAbstractPaintBuffer>& buffer : mPaintBuffers) buffer->draw(&painter);
    }

private:
    class Buffer : public QCPAbstractPaintBuffer {
    public:
        Buffer(const OpaquePlot& plot, const QSize& size, double ratio)
            : QCPAbstractPaintBuffer(size, ratio), plot_(plot) {
            // The base constructor cannot reach this override, so the image is allocated here.
            Buffer::reallocateBuffer();
        }
        // The library's caller owns the painter and deletes it when the layer is drawn.
        QCPPainter* startPainting() override { return new QCPPainter(&image_); }
        void draw(QCPPainter* painter) const override { painter->drawImage(0, 0, image_); }
        // The library asks for transparent: the background it would fill under the buffer at
        // every paint is filled into it once instead.
        void clear(const QColor& color) override {
            // setBackground() may have changed the kind of background since the last replot; a
            // pixmap, for example, turns the RGB32 image into one with alpha here.
            if (plot_.opaque_background() != opaque()) reallocateBuffer();
            image_.fill(opaque() ? plot_.mBackgroundBrush.color() : color);
        }
        // Tells what the image now holds, not what the brush asks for: after a change of
        // background the two differ until the next clear().
        bool opaque() const { return image_.format() == QImage::Format_RGB32; }

    protected:
        void reallocateBuffer() override {
            // Tells the library that the content is lost, so that it does not redraw a single
            // layer into an empty image.
            setInvalidated();
            // The size is in logical pixels: 400 x 300 at a ratio of 1.5 needs an image of 600 x
            // 450.
            image_ = QImage(mSize * mDevicePixelRatio, plot_.opaque_background()
                                                           ? QImage::Format_RGB32
                                                           : QImage::Format_ARGB32_Premultiplied);
            // With the ratio set on the image, painters on it work in logical pixels and draw()
            // shows it at its logical size.
            image_.setDevicePixelRatio(mDevicePixelRatio);
            image_.fill(opaque() ? plot_.mBackgroundBrush.color() : QColor(Qt::transparent));
        }

    private:
        const OpaquePlot& plot_;
        QImage image_;
    };

    // A pixmap or a see-through brush has to be painted under the layers, which an image without
    // alpha cannot allow for.
    bool opaque_background() const {
        return mBackgroundBrush.style() == Qt::SolidPattern && mBackgroundBrush.isOpaque() &&
               mBackgroundPixmap.isNull();
    }

    // Not an owner: the shared pointer in mPaintBuffers is.
    const Buffer* buffer_ = nullptr;
};

}  // namespace

QCustomPlot* plot(const QString& title, const QString& xlabel, const QString& ylabel) {
    const PlotDefaults& defaults = plot_defaults();
    auto* p = new OpaquePlot;
    p->setBackground(QBrush(defaults.background));
    if (!defaults.antialiasing) p->setNotAntialiasedElements(QCP::aeAll);
    style_axis(p->xAxis, xlabel, defaults.foreground);
    style_axis(p->yAxis, ylabel, defaults.foreground);
    if (!title.isEmpty()) {
        QFont font = p->font();
        font.setPointSizeF(9);
        auto* heading = new PlotTitle(p, title, font);
        heading->setTextColor(defaults.foreground);
        // Moves the axis rectangle down to row 1, which frees row 0 for the title.
        p->plotLayout()->insertRow(0);
        p->plotLayout()->addElement(0, 0, heading);
    }
    // No plot here has a legend: a graph kept in the hidden one is still measured on every replot.
    p->setAutoAddPlottableToLegend(false);
    p->setInteractions(QCP::Interactions());
    // The library sets this attribute on its plots; while it is set, even an ignored wheel event
    // stops at the plot, and WheelPassOn would have no effect.
    p->setAttribute(Qt::WA_NoMousePropagation, false);
    p->installEventFilter(new WheelPassOn(p));
    // Leaves a request for a context menu to the parent widget.
    p->setContextMenuPolicy(Qt::NoContextMenu);
    // A replot is painted with the window's other changes, not flushed on its own at once; and
    // with nothing on the overlay layer its own buffer would be cleared and composed for nothing.
    p->setPlottingHint(QCP::phImmediateRefresh, false);
    // Whatever is put on the overlay now shares a buffer with the other layers, so replotting that
    // layer alone replots the whole plot.
    p->layer("overlay")->setMode(QCPLayer::lmLogical);
    return p;
}

}  // namespace hx::theme
