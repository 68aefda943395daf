// Unsigned 8-bit I/Q bytes, as dongles and recordings deliver them, to complex samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ombrix/base/cf32.h"
#include "ombrix/base/power.h"

namespace ombrix::sources {

// Converts bytes.size() / 2 interleaved I/Q pairs into out (at least as long) as
// ((byte - zero) / full_scale) per part, to the bit; a trailing odd byte is ignored. A scale that
// is a power of two is multiplied by its reciprocal, which gives the same floats; any other is
// divided, as a reciprocal would round some parts otherwise.
void convert_u8_iq(std::span<const std::uint8_t> bytes, std::span<dsp::cf32> out, float zero,
                   float full_scale);

// What the conversion's samples would measure, without keeping them: adds their power to `power`,
// to the bit, and returns how many of the bytes (a trailing odd one included) sit at either end of
// the scale. The samples are made a stretch at a time in a buffer that stays in the first-level
// cache, and the bytes are counted as they are converted.
std::size_t measure_u8_iq(std::span<const std::uint8_t> bytes, float zero, float full_scale,
                          dsp::PowerSum& power);

}  // namespace ombrix::sources
