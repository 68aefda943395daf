// The page column beside the page stack: one button per page, in the stack's order, that shows
// its page when clicked or pressed from the keyboard; the shown page's button is the checked one.
#pragma once

class QButtonGroup;
class QTabWidget;
class QWidget;

namespace ombrix::ui {

struct Navigation {
    QWidget* column = nullptr;
    QButtonGroup* group = nullptr;  // the buttons, by page index
};

// Builds the column for the pages `stack` holds now; the first page's button starts checked.
Navigation build_navigation(QTabWidget* stack);

}  // namespace ombrix::ui
