#include "ombrix/app/config_ranges.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "hxcommon/diaglog.h"
#include "hxcommon/numfmt.h"
#include "hxcommon/utf8.h"

namespace ombrix::config::rules {

namespace {

// The report limits: the boxes of the settings dialog offer these ranges. The three without a box
// keep to the range of their kind: the SNR as the other ratios, the FIC error rate as the other
// share, and the loudness tolerance within half the targets offered.
constexpr LimitRange LIMIT_RANGES[] = {
    {"level_min_dbm", {-120.0, 0.0}, "dBm"}, {"cnr_min", {0.0, 50.0}, "dB"},
    {"mer_min", {0.0, 50.0}, "dB"},          {"snr_min", {0.0, 50.0}, "dB"},
    {"fic_err_max", {0.0, 100.0}, "%"},      {"freq_off_max_hz", {0.0, 2000.0}, "Hz"},
    {"audio_err_max", {0.0, 100.0}, "%"},    {"loudness_target", {-40.0, 0.0}, "LUFS"},
    {"loudness_tol", {0.0, 20.0}, "LU"},     {"true_peak_max", {-20.0, 3.0}, "dBTP"},
};

}  // namespace

void warn_once(std::string_view key, std::string_view expected, const std::string& instead) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> warned;
    std::lock_guard lock(mutex);
    if (warned.insert(std::string(key) + '\n' + std::string(expected)).second)
        hx::log::get("ombx").warning("Setting '%.*s' is not %.*s; using %s", static_cast<int>(key.size()),
                                     key.data(), static_cast<int>(expected.size()), expected.data(),
                                     instead.c_str());
}

double held_to(double x, std::string_view key, Range range, std::string_view what, std::string_view unit) {
    const double used = std::clamp(x, range.min, range.max);
    if (used != x) {
        std::string expected = std::string(what) + " between " + hx::resolved(range.min, 3) + " and " +
                               hx::resolved(range.max, 3);
        if (!unit.empty()) expected.append(" ").append(unit);
        warn_once(key, expected, hx::resolved(used, 3));
    }
    return used;
}

const LimitRange* find_limit_range(std::string_view key) {
    for (const LimitRange& entry : LIMIT_RANGES)
        if (entry.key == key) return &entry;
    return nullptr;
}

std::string held_text(std::string_view text, std::string_view key) {
    // Only as far as the cut is looked at: a text of megabytes costs no more than one that fits.
    std::size_t end = 0;
    for (std::size_t chars = 0; end < text.size() && chars < MAX_TEXT_CHARS; ++chars)
        hx::next_code_point(text, end);
    if (end < text.size()) {
        const std::string count = std::to_string(MAX_TEXT_CHARS);
        warn_once(key, "a text of at most " + count + " characters", "its first " + count + " characters");
    }
    return std::string(text.substr(0, end));
}

}  // namespace ombrix::config::rules
