// A Qt slot must never let an exception out (it would end the program): the window's and the
// receiver chain's slots run their bodies through `guarded`, which logs what escaped.
#pragma once

#include <exception>
#include <utility>

#include "hxcommon/diaglog.h"

namespace ombrix::ui {

template <class F>
void guarded(const char* what, F&& body) {
    try {
        std::forward<F>(body)();
    } catch (const std::exception& e) {
        hx::log::get("ombx").error("Unhandled exception in %s: %s", what, e.what());
    } catch (...) {
        hx::log::get("ombx").error("Unhandled exception in %s", what);
    }
}

}  // namespace ombrix::ui
