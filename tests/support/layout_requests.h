// Counts the layout requests a widget receives: each has its layout laid out anew.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace ombrix::test {

class LayoutRequests : public QObject {
public:
    explicit LayoutRequests(QWidget* watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest) ++count;
        return false;
    }
};

}  // namespace ombrix::test
