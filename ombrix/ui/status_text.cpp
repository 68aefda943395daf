#include "ombrix/ui/status_text.h"

#include <cstdio>

#include "ombrix/app/input_rate.h"
#include "ombrix/dsp/params.h"

namespace ombrix::ui {

std::string reception_status(const dsp::Snapshot& s) {
    std::string text = std::to_string(s.frames) + " frames  ·  ";
    char part[64];
    if (s.load) {
        std::snprintf(part, sizeof part, "DSP %.0f %%  ·  ", *s.load);
        text += part;
    }
    text += "overruns " + std::to_string(s.overruns);
    if (s.backlog > 3) text += "  ·  backlog " + std::to_string(s.backlog);
    // A source behind real time loses nothing and overruns nothing: only its rate tells it.
    if (rate_worth_showing(s.input_rate, dsp::FS)) {
        std::snprintf(part, sizeof part, "  ·  input %.3f MS/s (%+.1f %%)", *s.input_rate / 1e6,
                      100.0 * (*s.input_rate / dsp::FS - 1.0));
        text += part;
    }
    return text;
}

}  // namespace ombrix::ui
