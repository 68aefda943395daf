#include "support/iq_file.h"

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

}  // namespace ombrix::test
