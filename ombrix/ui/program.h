// The window as the program builds it: the real settings file, sources, DSP worker, sleep
// inhibitor, message boxes, timers and pages.
#pragma once

#include <memory>

#include "ombrix/ui/deps.h"

namespace ombrix::ui {

class MainWindow;

// The pages in navigation order: the finished ones, and stand-ins where a page is still missing.
PageSet program_pages(TabHost& host);

// A main window on the program's own parts; not shown yet.
std::unique_ptr<MainWindow> make_main_window();

}  // namespace ombrix::ui
