// Ombrix entry point: the start-up sequence runs in ombrix::app; here only what must hold even
// when it fails. The process ends at once with the exit code, without waiting for the receiver,
// source, GPS or audio threads.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "hxcommon/diaglog.h"
#include "hxcommon/product.h"
#include "ombrix/app/app.h"
#include "ombrix/app/end_signals.h"
#include "ombrix/ui/mainwindow.h"
#include "ombrix/ui/program.h"

int main(int argc, char** argv) {
    ombrix::app::open_standard_streams();
    ombrix::app::ignore_broken_pipes();
    ombrix::app::configure_product();
    int code = 1;
    try {
        const auto make_window = []() -> std::unique_ptr<QWidget> { return ombrix::ui::make_main_window(); };
        ombrix::app::Deps deps = ombrix::app::default_deps(make_window);
        deps.end_window = [](QWidget& window) {
            static_cast<ombrix::ui::MainWindow&>(window).close_unasked();
        };
        code = ombrix::app::app_main(argc, argv, deps);
    } catch (...) {
        hx::log::get(hx::product::get().logger)
            .log_exception(hx::log::Level::Critical, std::current_exception(), "Unhandled exception");
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
