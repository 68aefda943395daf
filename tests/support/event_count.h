// Counts the events of one type an object receives: paints, style changes, or layout requests
// (each has its layout laid out anew).
#pragma once

#include <QEvent>
#include <QObject>

namespace ombrix::test {

class EventCount : public QObject {
public:
    EventCount(QObject* watched, QEvent::Type type) : type_(type) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == type_) ++count;
        return false;
    }

private:
    QEvent::Type type_;
};

}  // namespace ombrix::test
