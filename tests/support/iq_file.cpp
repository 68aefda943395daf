#include "support/iq_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace ombrix::test {
namespace {

template <typename T>
std::vector<T> read_items(const std::filesystem::path& file, std::size_t first, std::size_t count) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + file.string());
    in.seekg(static_cast<std::streamoff>(first * sizeof(T)));
    std::vector<T> items(count);
    in.read(reinterpret_cast<char*>(items.data()), static_cast<std::streamsize>(count * sizeof(T)));
    items.resize(static_cast<std::size_t>(in.gcount()) / sizeof(T));
    return items;
}

}  // namespace

std::vector<std::complex<float>> read_cf32(const std::filesystem::path& file, std::size_t first,
                                           std::size_t count) {
    return read_items<std::complex<float>>(file, first, count);
}

std::vector<std::complex<float>> read_u8(const std::filesystem::path& file, std::size_t first,
                                         std::size_t count) {
    struct Pair {
        std::uint8_t i, q;
    };
    const auto raw = read_items<Pair>(file, first, count);
    std::vector<std::complex<float>> x(raw.size());
    for (std::size_t n = 0; n < raw.size(); ++n)
        x[n] = {(raw[n].i - 127.5f) / 120.0f, (raw[n].q - 127.5f) / 120.0f};
    return x;
}

void append_u8(const std::filesystem::path& file, std::span<const std::complex<float>> x) {
    std::vector<std::uint8_t> bytes(2 * x.size());
    const auto quantise = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(127.5f + 127.5f * v), 0L, 255L));
    };
    for (std::size_t n = 0; n < x.size(); ++n) {
        bytes[2 * n] = quantise(x[n].real());
        bytes[2 * n + 1] = quantise(x[n].imag());
    }
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace ombrix::test
