// Reading parts of the recorded I/Q test signals.
#pragma once

#include <complex>
#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

namespace ombrix::test {

// Samples first .. first + count - 1 (fewer at the end of the file) of an interleaved
// little-endian float32 I/Q file.
std::vector<std::complex<float>> read_cf32(const std::filesystem::path& file, std::size_t first,
                                           std::size_t count);

// The same from an unsigned 8-bit I/Q file, scaled as x = (u8 - 127.5) / 120.
std::vector<std::complex<float>> read_u8(const std::filesystem::path& file, std::size_t first,
                                         std::size_t count);

// Appends `x` to an unsigned 8-bit I/Q file as a dongle delivers it: u8 = 127.5 + 127.5 x, rounded
// and clipped.
void append_u8(const std::filesystem::path& file, std::span<const std::complex<float>> x);

}  // namespace ombrix::test
