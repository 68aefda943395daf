// A one-line label for text from outside (the air, a device) in a place of fixed width: it shows
// as much of its text as its width allows, ending in "…" where it has to cut, and follows every
// resize. Its size hint is still that of the whole text, so a layout with room gives it all.
#pragma once

#include <QLabel>

namespace ombrix::ui {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    // Plain text only: a label from the air never becomes markup.
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    // Sets the whole text, which the tooltip keeps.
    void set_full_text(const QString& text);
    // What the label paints at its present width.
    QString shown_text() const;
    // Never narrower than `sample` needs in the label's font, whatever font the style gives it: a
    // text up to that length is always whole.
    void keep_room_for(const QString& sample);
    // As keep_room_for, and the label also keeps exactly that width and one line's height: for a
    // reading that changes often, so that a new text repaints the label and lays nothing out.
    void hold_size_for(const QString& sample);

protected:
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    QRect text_rect() const;
    void fit_room();

    QString room_sample_;
    bool held_ = false;
};

}  // namespace ombrix::ui
