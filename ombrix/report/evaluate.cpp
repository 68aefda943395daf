/*
 * Reduces a series to its minimum, average and maximum, and turns numbers and times into the
 * report's texts. The functions keep no state between calls. The rows compare the unrounded values
 * with their limits and use these texts only for display, so rounding here cannot change a
 * verdict.
 */
#include "ombrix/report/evaluate.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "hxcommon/numfmt.h"
#include "ombrix/dsp/params.h"
#include "ombrix/report/history.h"

namespace ombrix::report {

using hx::fixed;

std::optional<Stats> stats(const std::vector<Entry>& vals) {
    std::optional<Stats> out;
    double sum = 0.0;
    long n = 0;
    for (const Entry& e : vals) {
        // A single NaN would make the sum, and so the average, NaN.
        if (!e || std::isnan(*e)) continue;
        const double v = *e;
        if (!out) out = Stats{v, 0.0, v};
        out->min = std::min(out->min, v);
        out->max = std::max(out->max, v);
        sum += v;
        ++n;
    }
    if (out) out->avg = sum / static_cast<double>(n);
    return out;
}

std::string measured_span(const Collector& c) {
    constexpr char DATE[] = "%Y-%m-%d";
    constexpr char TIME[] = "%H:%M:%S";
    constexpr char DATE_TIME[] = "%Y-%m-%d %H:%M:%S";
    // Needs a finite duration: a run until stopped has an infinite one before `stop_now`.
    const double end = c.t0_wall + c.duration;
    const bool same_day = local_time(c.t0_wall, DATE) == local_time(end, DATE);
    // The offset names the time zone once, or at both ends when the clocks changed in between.
    const std::string offset = utc_offset(end);
    const std::string start_offset = utc_offset(c.t0_wall);
    return local_time(c.t0_wall, DATE_TIME) + (start_offset == offset ? "" : " " + start_offset) +
           " \u2013 " + local_time(end, same_day ? TIME : DATE_TIME) + " " + offset;
}

std::string fmt_rate(const dsp::ServiceRow& r) {
    if (!r.bitrate || *r.bitrate == 0) return {};
    return std::to_string(*r.bitrate) + " kbit/s";
}

std::string signed_fixed(double v, int decimals) {
    const std::string text = fixed(v, decimals);
    // The sign is read from the rounded text: -0.04 at one decimal becomes "0.0", then "+0.0".
    return std::isnan(v) || text.starts_with('-') ? text : "+" + text;
}

std::string exponent(double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 1);
    // `to_chars` writes no terminating zero, so `res.ptr` marks the end.
    return std::string(buf, res.ptr);
}

std::string hex(unsigned long v, int digits) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    // The body runs once even for 0, which gives "0" before padding.
    do {
        out.insert(out.begin(), DIGITS[v & 15]);
        v >>= 4;
    } while (v);
    if (static_cast<int>(out.size()) < digits) out.insert(0, digits - out.size(), '0');
    return out;
}

std::string limit_text(double v, int min_decimals, bool sign) {
    constexpr int MAX_DECIMALS = 6;
    const auto format = [&](int d) { return sign ? signed_fixed(v, d) : fixed(v, d); };
    for (int d = min_decimals; d < MAX_DECIMALS; ++d) {
        // Parsed without the plus sign, which `from_chars` rejects. For 14.5, "14" reads back
        // unequal and "14.5" matches.
        const std::string text = fixed(v, d);
        double back = 0.0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        if (back == v) return format(d);
    }
    return format(MAX_DECIMALS);
}

}  // namespace ombrix::report
