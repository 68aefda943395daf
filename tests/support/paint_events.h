// What one repaint of a widget costs its parent: the paint events each of them receives when the
// widget alone is updated inside a shown parent that fills its own background.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTest>
#include <QWidget>

namespace ombrix::test {

class PaintEvents : public QObject {
public:
    explicit PaintEvents(QWidget* watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        return false;
    }
};

struct Repaint {
    int parent = 0;
    int widget = 0;
};

// Takes `widget` (the parent made here owns it).
inline Repaint repaint_inside_a_parent(QWidget* widget) {
    QWidget parent;
    parent.setAutoFillBackground(true);
    parent.resize(400, 300);
    widget->setParent(&parent);
    widget->setGeometry(20, 20, 320, 240);
    parent.show();
    [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(&parent);
    QCoreApplication::processEvents();
    const PaintEvents on_parent(&parent), on_widget(widget);
    widget->update();
    QCoreApplication::processEvents();
    return {on_parent.count, on_widget.count};
}

}  // namespace ombrix::test
