// Unsigned 8-bit I/Q bytes, as dongles and recordings deliver them, to complex samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ombrix/base/cf32.h"
#include "ombrix/base/power.h"

namespace ombrix::sources {

// Converts bytes.size() / 2 interleaved I/Q pairs into out (at least as long) as
// ((byte - zero) / full_scale) per part; a trailing odd byte is ignored. The loop runs over the
// parts as plain floats so that it vectorises; the division is kept (not a reciprocal) so that
// every caller's numbers stay exactly what they were.
void convert_u8_iq(std::span<const std::uint8_t> bytes, std::span<dsp::cf32> out, float zero,
                   float full_scale);

// The same conversion, which also adds the samples' power to `power` and returns how many of the
// bytes (a trailing odd one included) sit at either end of the scale. It goes a stretch at a time
// that stays in the first-level cache, so that the power and the count read what was just touched
// instead of making passes of their own over the whole buffer.
std::size_t convert_u8_iq_measured(std::span<const std::uint8_t> bytes, std::span<dsp::cf32> out, float zero,
                                   float full_scale, dsp::PowerSum& power);

}  // namespace ombrix::sources
