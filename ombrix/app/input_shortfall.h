// The seconds of a stream whose samples never came. A source that stalls for less than the
// worker's "no samples" threshold, again and again, passes every frame it does deliver, yet most of
// the time nothing was received; only the count of samples against the clock tells it.
#pragma once

namespace ombrix {

class InputShortfall {
public:
    // How far the samples may run behind or ahead of the clock before the lag counts as missing:
    // sources hand over up to a frame (96 ms) at once, and one that buffered while it was set up
    // hands that over in a burst.
    static constexpr double SLACK_S = 0.25;

    // `signal_s`: the seconds of samples the source delivered so far, at `now_s` on the worker's
    // clock. Counted where the source hands them over, so a receiver behind its queue loses none.
    void observe(double now_s, double signal_s);
    // A retune: the source pauses while it tunes, and the stream begins again with the next reading.
    void restart() { started_ = false; }
    // Seconds of the stream since the first reading that no sample stood for; it never decreases.
    double missing_s() const { return missing_s_; }

private:
    bool started_ = false;
    double last_s_ = 0.0;
    double last_signal_s_ = 0.0;
    // The clock's time since the first reading less the signal's, not yet counted; within ±SLACK_S.
    double lag_s_ = 0.0;
    double missing_s_ = 0.0;
};

}  // namespace ombrix
