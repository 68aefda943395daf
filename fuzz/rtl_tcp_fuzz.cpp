// What the rtl_tcp server sends us: its 12-byte greeting (the first unit), whose tuner type picks
// the gains offered, and its console output read in pieces (the other units), whose lines explain
// a failure to the user.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/support/checks.h"
#include "fuzz/support/units.h"
#include "hxcommon/rtltcp.h"

namespace rtltcp = hx::rtltcp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    bool first = true;
    rtltcp::ConsoleLineSplitter splitter;
    std::deque<std::string> lines;
    const auto keep = [&](std::string line) {
        ombrix::fuzz::require(!line.empty() && line.size() <= 3 * rtltcp::ConsoleLineSplitter::MAX_LINE,
                              "a console line is short and not empty");
        ombrix::fuzz::require(ombrix::fuzz::well_formed_utf8(line), "a console line is UTF-8");
        if (lines.size() == rtltcp::RtlTcpDevice::LOG_LINES) lines.pop_front();
        lines.push_back(std::move(line));
    };
    ombrix::fuzz::for_each_unit(std::span(data, size), [&](std::span<const uint8_t> unit) {
        if (std::exchange(first, false)) {
            if (unit.size() < 12) return;
            if (const auto greeting = rtltcp::parse_greeting(unit.first<12>())) {
                std::vector<double> gains;
                for (const int g : rtltcp::tuner_gains(greeting->tuner_type)) gains.push_back(g / 10.0);
                (void)rtltcp::tuner_name(greeting->tuner_type);
                (void)rtltcp::choose_gain(gains, static_cast<double>(greeting->gain_count % 600) / 10.0);
            }
            return;
        }
        for (std::string& line :
             splitter.feed(std::span(reinterpret_cast<const char*>(unit.data()), unit.size())))
            keep(std::move(line));
    });
    if (auto rest = splitter.finish()) keep(std::move(*rest));
    const std::string text = rtltcp::explain("rtl_tcp stopped", {lines.begin(), lines.end()});
    ombrix::fuzz::require(ombrix::fuzz::well_formed_utf8(text), "the explanation is UTF-8");
    return 0;
}
