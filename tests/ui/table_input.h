// A page's table driven as a user drives it: a row double-clicked with the mouse, or made current
// and a key pressed on the table. The table must be shown, so that its rows have a place. The
// double click goes through the window, which turns a second press into a double click as a
// platform does; sent to the widget alone it would lack the presses before it.
#pragma once

#include <QTableView>
#include <QTest>
#include <QWindow>

namespace ombrix::test {

inline void double_click_row(QTableView* t, int row) {
    const QModelIndex index = t->model()->index(row, 0);
    t->scrollTo(index);
    const QPoint at = t->viewport()->mapTo(t->window(), t->visualRect(index).center());
    QTest::mouseDClick(t->window()->windowHandle(), Qt::LeftButton, {}, at);
}

inline void key_on_row(QTableView* t, int row, Qt::Key key) {
    t->setCurrentIndex(t->model()->index(row, 0));
    QTest::keyClick(t, key);
}

}  // namespace ombrix::test
