// The audio decoders as the decoder targets make them, and what their output must show.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "ombrix/codecs/loader.h"

namespace ombrix::fuzz {

// The decoder that `make` returns. A library that does not load aborts, since every run would
// then test nothing; a library that refuses a handle gives no decoder, as the receiver then
// counts a codec error and goes on without audio.
template <class Make>
auto open_decoder(Make&& make) -> std::optional<decltype(make())> {
    try {
        return make();
    } catch (const codecs::LoadError& e) {
        std::fprintf(stderr, "fuzz target: %s\n", e.what());
        std::abort();
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// The rates of DAB and DAB+ audio, the only ones the decoders are set up to put out.
inline bool dab_output_rate(int hz) { return hz == 48000 || hz == 32000 || hz == 24000 || hz == 16000; }

}  // namespace ombrix::fuzz
