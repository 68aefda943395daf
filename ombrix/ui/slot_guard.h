// An exception must never leave a Qt slot: Qt cannot carry it through its event loop and the
// program would end. Slot bodies that call into sources, devices or files run through guarded().
#pragma once

#include <exception>

#include "hxcommon/diaglog.h"

namespace ombrix::ui {

// Runs `body`; an exception is logged with `what` (the action, e.g. "tune") and goes no further.
template <class F>
void guarded(const char* what, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        hx::log::get("ombx").error("Unhandled exception in %s: %s", what, e.what());
    } catch (...) {
        hx::log::get("ombx").error("Unhandled exception in %s", what);
    }
}

}  // namespace ombrix::ui
