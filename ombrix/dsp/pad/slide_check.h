// The structure check of a slideshow picture before any picture decoder sees it. Slides come off
// the air, so the decoders are handed only a PNG or JPEG whose declared picture, chunk and segment
// lengths fit the bytes and the limits below; what they can then allocate is bounded by the slide's
// own size plus its declared picture. A PNG's image data must also inflate to no more than the
// rows of its declared picture, so that its decoder's work is bounded by the picture too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ombrix::dsp {

// Slides are a few hundred pixels a side; no broadcast picture comes near these.
inline constexpr int SLIDE_MAX_SIDE = 4096;
// What the decoder may hold for the picture: the decoded image and, for a JPEG that is progressive,
// has several scans or a scan without all its components, its coefficient buffer.
inline constexpr std::size_t SLIDE_DECODE_LIMIT = 64u << 20;
// Progressive encoders send about ten scans; each scan is a pass over the whole picture.
inline constexpr int SLIDE_MAX_SCANS = 64;

enum class SlideFormat { png, jpeg };

struct CheckedSlide {
    SlideFormat format;
    int width = 0;
    int height = 0;
    std::size_t decode_bytes = 0;  // what decoding the picture holds at most, see SLIDE_DECODE_LIMIT
    // The bytes to hand the decoder, in order. A PNG's compressed text and colour profile chunks
    // are left out: they inflate to sizes the file does not bound, and the picture does not need
    // them. Everything after the end chunk or marker is left out too.
    std::vector<std::span<const std::uint8_t>> parts;
};

// The slide's format, declared size and decodable parts, or nothing when it is neither a PNG nor a
// JPEG whose structure fits its bytes and the limits.
std::optional<CheckedSlide> check_slide(std::span<const std::uint8_t> data);

}  // namespace ombrix::dsp
