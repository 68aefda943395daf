// The window as the program builds it: the real settings file, sources, DSP worker, sleep
// inhibitor, message boxes, timers and pages.
#pragma once

#include <memory>

#include "ombrix/ui/deps.h"
#include "ombrix/ui/pages/report_page.h"

namespace ombrix::ui {

class MainWindow;

// The pages in navigation order. The Report page gets `report_env` (its prompts, clocks and
// folders); the default is the real dialogs and clocks.
PageSet program_pages(PageHost& host, ReportEnv report_env = {});

// A main window on the program's own parts; not shown yet. `report_env` as for program_pages.
std::unique_ptr<MainWindow> make_main_window(ReportEnv report_env = {});

}  // namespace ombrix::ui
