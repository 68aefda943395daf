// The slide check on a legitimate PNG and on inflate bombs, small pictures whose image data
// inflates to far more than their rows: the check's work follows the picture, not the stream.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <vector>

#include "ombrix/dsp/pad/slide_check.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(Bytes& out, const char* type, const Bytes& body) {
    put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    put32(out, 0);  // the check leaves the CRCs to the decoder
}

// An 8-bit RGB PNG of `side` x `side` whose image data is the zlib stream of `inflated` zero bytes.
Bytes png_of_zeros(std::uint32_t side, std::size_t inflated) {
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::array<std::uint8_t, 1 << 20> zeros{};
    std::array<std::uint8_t, 1 << 16> out;
    Bytes stream;
    for (std::size_t left = inflated;;) {
        const std::size_t take = std::min(left, zeros.size());
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(take);
        left -= take;
        int rc;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            stream.insert(stream.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
        if (rc == Z_STREAM_END) break;
    }
    deflateEnd(&z);
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    put32(ihdr, side);
    put32(ihdr, side);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    put_chunk(png, "IHDR", ihdr);
    put_chunk(png, "IDAT", stream);
    put_chunk(png, "IEND", {});
    return png;
}

void check(benchmark::State& state, const Bytes& png, bool passes) {
    for (auto _ : state) {
        const auto slide = ombrix::dsp::check_slide(png);
        if (slide.has_value() != passes) state.SkipWithError("unexpected verdict");
        benchmark::DoNotOptimize(slide);
    }
    state.counters["slide_KiB"] = static_cast<double>(png.size()) / 1024.0;
}

void BM_SlideCheckPng320x240(benchmark::State& state) {
    static const Bytes png = png_of_zeros(320, 240 * (1 + 320 * 3));
    check(state, png, true);
}
BENCHMARK(BM_SlideCheckPng320x240)->Unit(benchmark::kMicrosecond);

// 16 x 16 pixels need 784 bytes of rows; the stream inflates to 1 GiB.
void BM_SlideCheckInflateBomb16x16(benchmark::State& state) {
    static const Bytes png = png_of_zeros(16, std::size_t{1} << 30);
    check(state, png, false);
}
BENCHMARK(BM_SlideCheckInflateBomb16x16)->Unit(benchmark::kMicrosecond);

}  // namespace
