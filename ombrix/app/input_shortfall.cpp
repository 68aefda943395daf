#include "ombrix/app/input_shortfall.h"

#include <algorithm>

namespace ombrix {

void InputShortfall::observe(double now_s, double signal_s) {
    if (!started_) {
        started_ = true;
        lag_s_ = 0.0;
    } else {
        lag_s_ += (now_s - last_s_) - (signal_s - last_signal_s_);
    }
    last_s_ = now_s;
    last_signal_s_ = signal_s;
    // Past the slack the lag is a stall, all of it: what was within the slack before it counts too.
    if (lag_s_ > SLACK_S) {
        missing_s_ += lag_s_;
        lag_s_ = 0.0;
    }
    // Samples that came early do not make up for a later stall: they were received then.
    lag_s_ = std::max(lag_s_, -SLACK_S);
}

}  // namespace ombrix
