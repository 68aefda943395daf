// libFuzzer target for the slide structure check: any bytes, as a slideshow object's body. What
// passes must describe itself consistently: the parts lie inside the input in order, the picture
// within the limits, and the decoder's bytes (the parts joined) pass the check again unchanged.
// Seeds: the recording's two slides and small pictures from Qt's PNG and JPEG writers (palette,
// grey, 16-bit, compressed text, colour profile, progressive), and a 16 x 16 PNG whose image data
// inflates to 4 MiB, which the check refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "ombrix/dsp/pad/slide_check.h"

using ombrix::dsp::check_slide;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Every PNG input inflates through zlib, whose state and window (about 40 KiB) wait in the
// sanitizer's quarantine (256 MiB by default) once freed; a smaller one keeps the process's size
// well within -rss_limit_mb at ninety thousand inputs a second.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }
#endif
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> input(data, size);
    const auto slide = check_slide(input);
    if (!slide) return 0;
    if (slide->width < 1 || slide->width > ombrix::dsp::SLIDE_MAX_SIDE || slide->height < 1 ||
        slide->height > ombrix::dsp::SLIDE_MAX_SIDE || slide->decode_bytes > ombrix::dsp::SLIDE_DECODE_LIMIT)
        std::abort();
    std::vector<uint8_t> decodable;
    const uint8_t* after_last = data;
    for (const auto part : slide->parts) {
        if (part.data() < after_last || part.data() + part.size() > data + size) std::abort();
        after_last = part.data() + part.size();
        decodable.insert(decodable.end(), part.begin(), part.end());
    }
    const auto again = check_slide(decodable);
    if (!again || again->format != slide->format || again->width != slide->width ||
        again->height != slide->height || again->decode_bytes != slide->decode_bytes ||
        again->parts.size() != 1 || again->parts[0].size() != decodable.size())
        std::abort();
    return 0;
}
