#include "ombrix/ui/navigation.h"

#include <QButtonGroup>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ombrix::ui {
namespace {

// A navigation button. Qt treats the buttons of an exclusive group as radio buttons: the one that
// takes focus drops the others from the tab chain, so Tab would reach one page button only, the
// shown page's, on which Space does nothing. Every page button stays in the tab chain instead.
// It takes focus from the keyboard only: a click chooses the page and leaves focus where it was.
class PageButton : public QPushButton {
public:
    explicit PageButton(const QString& text) : QPushButton(text) {
        setFocusPolicy(Qt::TabFocus);
        // Return and Enter choose the page as Space does.
        setAutoDefault(true);
    }

protected:
    void focusInEvent(QFocusEvent* e) override {
        QPushButton::focusInEvent(e);
        if (group())
            for (QAbstractButton* button : group()->buttons()) button->setFocusPolicy(Qt::TabFocus);
    }
};

}  // namespace

Navigation build_navigation(QTabWidget* stack) {
    auto* column = new QWidget;
    column->setFixedWidth(176);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* group = new QButtonGroup(column);
    group->setExclusive(true);
    for (int i = 0; i < stack->count(); ++i) {
        auto* button = new PageButton(stack->tabText(i));
        button->setObjectName("nav");
        button->setCheckable(true);
        button->setMinimumHeight(46);
        button->setCursor(Qt::PointingHandCursor);
        group->addButton(button, i);
        layout->addWidget(button);
    }
    layout->addStretch(1);

    QObject::connect(group, &QButtonGroup::idClicked, stack, &QTabWidget::setCurrentIndex);
    QObject::connect(stack, &QTabWidget::currentChanged, group, [group](int i) {
        if (auto* button = group->button(i)) button->setChecked(true);
    });
    if (auto* first = group->button(0)) first->setChecked(true);
    return {column, group};
}

}  // namespace ombrix::ui
