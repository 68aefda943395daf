// The transmitter list file, then a look-up of every code it names on a few channels, as the TII
// table does for each code it measures.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "fuzz/support/checks.h"
#include "ombrix/dsp/measure/measure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const ombrix::dsp::TxList list = ombrix::dsp::parse_tii_csv(bytes);
    // A file without a transmitter is refused with a message that quotes it, cut as whole characters.
    try {
        ombrix::fuzz::require(ombrix::dsp::parse_tii_file(bytes).size() == list.size(), "the same list");
    } catch (const std::invalid_argument& e) {
        ombrix::fuzz::require(list.empty(), "only a file without a transmitter is refused");
        ombrix::fuzz::require(ombrix::fuzz::well_formed_utf8(e.what()), "the message is UTF-8");
    }
    for (const auto& [code, transmitters] : list) {
        ombrix::fuzz::require(!transmitters.empty(), "a listed code has a transmitter");
        for (const ombrix::dsp::Transmitter& tx : transmitters) {
            ombrix::fuzz::require(tx.lat.has_value() == tx.lon.has_value(), "a position is whole");
            if (tx.lat)
                ombrix::fuzz::require(ombrix::dsp::valid_position(*tx.lat, *tx.lon), "a position is valid");
            ombrix::fuzz::require(ombrix::fuzz::well_formed_utf8(tx.name), "the name is UTF-8");
            // 100 characters of at most 4 bytes each.
            ombrix::fuzz::require(tx.name.size() <= 400, "the name is bounded");
        }
        for (const std::optional<std::string_view> channel :
             {std::optional<std::string_view>{}, std::optional<std::string_view>{"12C"},
              std::optional<std::string_view>{"5A"}})
            ombrix::fuzz::require(ombrix::dsp::tx_lookup(&list, code.first, code.second, channel) != nullptr,
                                  "a listed code is found");
    }
    return 0;
}
