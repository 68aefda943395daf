// The meter grid, the frequency entry field and the status lamp.
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "hxcommon/qt/qtext.h"
#include "hxcommon/qt/widgets.h"

namespace hx::widgets {

// ---------------------------------------------------------------------------------------------
// Meter grid

MeterGrid::MeterGrid(std::vector<Meter*> meters, int cols, std::vector<QWidget*> extras, int spacing,
                     bool fill, std::optional<int> compact_w, QWidget* parent)
    : QWidget(parent),
      meters_(std::move(meters)),
      // Rows are counted by dividing by the column count.
      cols_(std::max(cols, 1)),
      fill_(fill),
      compact_w_(compact_w) {
    // Meter::configure finds the grids through this set when the orientation changes; the
    // destructor takes the entry out.
    instances_.insert(this);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(spacing);
    // Created without a parent; adding it to the column below makes it a child of the grid.
    holder_ = new QWidget;
    grid_ = new QGridLayout(holder_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(spacing + (fill ? 6 : 0));
    column_->addWidget(holder_);
    for (QWidget* w : extras) column_->addWidget(w);
    // relayout() addresses the holder as item 0 of the column and this stretch as the last item.
    // Something appended later would be taken for the stretch.
    column_->addStretch(0);
    relayout();
}

MeterGrid::~MeterGrid() { instances_.erase(this); }

void MeterGrid::relayout() {
    ++relayouts_;
    // takeAt() hands over the layout item, and deleting that leaves the meter itself alive as a
    // child of the holder. The same meters are added again below.
    QGridLayout* g = grid_;
    while (g->count() > 0) delete g->takeAt(0);
    const int n = static_cast<int>(meters_.size());
    // QGridLayout remembers stretch factors for rows and columns that no longer hold anything, so
    // those of the previous arrangement are set back first.
    for (int i = 0; i <= std::max(n, 1); ++i) {
        g->setRowStretch(i, 0);
        g->setColumnStretch(i, 0);
    }
    const bool vertical = Meter::vertical();
    // An empty grid in vertical orientation keeps one column, so that it shows just its extras.
    const int c = vertical ? std::max(n, 1) : cols_;
    // The compact width applies only to standing meters, and 0 counts as not given.
    const bool compact = vertical && compact_w_ && *compact_w_ != 0;
    for (int i = 0; i < n; ++i) {
        Meter* m = meters_[i];
        // The maximum is set in both cases, so a meter that was compact while standing gets its
        // full width back when it is laid down.
        m->setMaximumWidth(compact ? *compact_w_ : QWIDGETSIZE_MAX);
        // Filled row by row: with 2 columns the meter at index 3 goes to row 1, column 1.
        // Standing, there are as many columns as meters, so the row is always 0.
        g->addWidget(m, i / c, i % c);
    }
    for (int j = 0; j < c; ++j) g->setColumnStretch(j, compact ? 0 : 1);
    // Division rounded up: 5 meters in 2 columns make 3 rows, and no meters make none. c is at
    // least 1 in either orientation.
    const int r = (n + c - 1) / c;
    if (vertical || fill_)
        for (int i = 0; i < r; ++i) g->setRowStretch(i, 1);
    const bool grow = vertical || fill_;
    // Spare height goes either to the holder, so that the bars grow, or to the stretch at the end,
    // so that lying meters stay together at the top.
    column_->setStretch(0, grow ? 1 : 0);
    column_->setStretch(column_->count() - 1, grow ? 0 : 1);
    holder_->setSizePolicy(QSizePolicy::Preferred, grow ? QSizePolicy::Expanding : QSizePolicy::Fixed);
    g->invalidate();
}

// ---------------------------------------------------------------------------------------------
// Frequency entry field

FreqEdit::FreqEdit(double value, QWidget* parent) : QLineEdit(parent), value_(value) {
    setObjectName("freqedit");
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Room for three digits, the point and two decimals, as in "108.00". The limit also cuts text
    // set by the program, so a subclass with a longer text form has to raise it.
    setMaxLength(6);
    setToolTip(
        QString::fromUtf8("Type the frequency, e.g. 951 or 1035, and press Enter.\n"
                          "\u2191/\u2193 or mouse wheel: 0.1 MHz \u00b7 PgUp/PgDn: 1 MHz \u00b7 "
                          "Esc: cancel"));
    // Through the instance, so that a subclass's typing aid applies.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& t) { format_typed(t); });
    connect(this, &QLineEdit::returnPressed, this, &FreqEdit::commit);
    // A virtual call in a constructor reaches this class's version, so a subclass with its own
    // text form must set the text again itself. The starting value is taken as given, neither
    // clamped nor snapped.
    setText(value_text(value_));
}

QString FreqEdit::value_text(double v) const {
    // Two decimals only when the hundredths digit is not zero: 95.15 but 95.1 and 100.0.
    const bool hundredths = std::fmod(std::nearbyint(v * 100), 10.0) != 0;
    return QString::number(v, 'f', hundredths ? 2 : 1);
}

void FreqEdit::setValue(double v, bool announce) {
    if (!std::isfinite(v)) return;
    const double clamped = std::min(std::max(v, range_min()), range_max());
    // Snapping to hundredths removes the error that repeated steps of 0.1 would pile up, so ten
    // steps up from 95.0 end at 96.0 and store_value can compare for equality.
    store_value(std::nearbyint(clamped * 100) / 100, announce);
}

void FreqEdit::store_value(double v, bool announce) {
    const bool changed = v != value_;
    value_ = v;
    // Set even when the value is unchanged, because the field may hold typed text in another form.
    // setText() does not emit textEdited, so the typing aid is not started by it.
    setText(value_text(v));
    // Emitted last, so that a receiver already finds the new value and text in the field.
    if (announce && changed) emit tuned(v);
}

void FreqEdit::format_typed(const QString& text) {
    QString digits;
    for (QChar ch : text)
        if (ch >= '0' && ch <= '9') digits += ch;
    // With no digit there is nothing to place, and the text stays as typed until commit() judges
    // it.
    if (digits.isEmpty()) return;
    // A leading 1 means three digits before the point, anything else two: 951 becomes 95.1, 1035
    // becomes 103.5 and 10315 becomes 103.15.
    const int n = digits.startsWith('1') ? 3 : 2;
    QString out = digits.left(n);
    // The point appears as soon as the whole part is complete, so "95" turns into "95."; commit()
    // strips a point left at the end. Digits after the second decimal are dropped.
    if (digits.size() >= n) out += '.' + digits.mid(n, 2);
    setText(out);
    setCursorPosition(static_cast<int>(out.size()));
}

void FreqEdit::commit() {
    QString t = text();
    while (t.endsWith('.')) t.chop(1);
    const std::optional<double> v = qtext::typed_decimal(t);
    // Typed values outside the range are refused, not clamped as setValue() would do. 200 is
    // formatted to 20.0 and fails here; the old value stays and nothing is emitted.
    if (!v || *v < range_min() || *v > range_max()) {
        flash();
        setText(value_text(value_));
        return;
    }
    setValue(*v);
    selectAll();
}

bool FreqEdit::flashing() const { return property("error").toBool(); }

void FreqEdit::repolish() {
    // A style sheet rule that selects on a dynamic property is not evaluated again when the
    // property changes; taking the style off and putting it back makes the change visible.
    style()->unpolish(this);
    style()->polish(this);
}

void FreqEdit::flash() {
    setProperty("error", true);
    repolish();
    // With the field as context object, the call is dropped if the field is destroyed before the
    // time is up.
    QTimer::singleShot(FLASH_MS, this, &FreqEdit::unflash);
}

void FreqEdit::unflash() {
    setProperty("error", false);
    repolish();
}

void FreqEdit::focusInEvent(QFocusEvent* e) {
    QLineEdit::focusInEvent(e);
    // After the event that gave the focus, which would otherwise place the cursor again.
    QTimer::singleShot(0, this, &QLineEdit::selectAll);
}

void FreqEdit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    // Typing that was not confirmed with Return is discarded when the field loses the focus.
    setText(value_text(value_));
}

void FreqEdit::keyPressEvent(QKeyEvent* e) {
    // Steps start from the stored value and not from the typed text, so unconfirmed typing is
    // lost. At an end of the range setValue() clamps, the value stays the same and `tuned` is not
    // emitted. The keys handled here do not reach QLineEdit.
    switch (e->key()) {
        case Qt::Key_Up:
            setValue(value_ + 0.1);
            selectAll();
            return;
        case Qt::Key_Down:
            setValue(value_ - 0.1);
            selectAll();
            return;
        case Qt::Key_PageUp:
            setValue(value_ + 1.0);
            selectAll();
            return;
        case Qt::Key_PageDown:
            setValue(value_ - 1.0);
            selectAll();
            return;
        case Qt::Key_Escape:
            setText(value_text(value_));
            selectAll();
            return;
        case Qt::Key_Period:
        case Qt::Key_Comma:
            return;  // the point is placed automatically
        default:
            QLineEdit::keyPressEvent(e);
    }
}

void FreqEdit::wheelEvent(QWheelEvent* e) {
    // Only the sign counts: each event with vertical movement is one step, however large its
    // delta.
    const int d = e->angleDelta().y();
    if (d > 0)
        setValue(value_ + 0.1);
    else if (d < 0)
        setValue(value_ - 0.1);
    // Taken here either way, so that it does not scroll whatever holds the field.
    e->accept();
}

// ---------------------------------------------------------------------------------------------
// Status lamp

Lamp::Lamp(const QString& text, const QColor& color_on, QWidget* parent)
    : QWidget(parent), text_(text), color_on_(color_on) {
    setMinimumSize(78, 24);
}

void Lamp::set_on(bool on, const std::optional<QString>& text) {
    const bool new_text = text && *text != text_;
    // Without a given text the label stays, and a call that changes neither state nor label costs
    // no repaint.
    if (on == on_ && !new_text) return;
    if (new_text) text_ = *text;
    on_ = on;
    ++repaint_requests_;
    update();
}

void Lamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by 1 px, so that the border, which is drawn centred on the rectangle's edge, is not
    // cut off by the widget's.
    const QRectF r(1, 1, width() - 2, height() - 2);
    p.setPen(QPen(on_ ? color_on_.lighter(115) : theme::rgb(palette::LAMP_OFF_BORDER), 1));
    p.setBrush(on_ ? color_on_.darker(160) : theme::rgb(palette::LAMP_OFF));
    p.drawRoundedRect(r, 4, 4);
    p.setPen(on_ ? theme::rgb(palette::BRIGHT) : MUTED);
    p.setFont(lettering());
    p.drawText(r, Qt::AlignCenter, text_);
}

// Used by both the painting and text_width(), so that the measured width is that of the text as
// drawn.
QFont Lamp::lettering() const {
    QFont f = font();
    f.setBold(true);
    f.setPointSizeF(8.5);
    return f;
}

int Lamp::text_width(const QString& text) const {
    // Rounded up, since a lamp sized to a truncated width could be a fraction of a pixel too
    // narrow: 40.2 gives 41.
    return static_cast<int>(std::ceil(QFontMetricsF(lettering()).horizontalAdvance(text)));
}

}  // namespace hx::widgets
