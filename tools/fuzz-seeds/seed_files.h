// Where the seed tool writes: one folder a fuzz target below the output folder, a file a seed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::seeds {

using Bytes = std::vector<std::uint8_t>;

// The corpora's folder, from the command line.
extern std::filesystem::path out_dir;

// Writes the seed `name` of `target` whole; a failed write throws std::runtime_error naming it.
void write(const std::string& target, const std::string& name, std::string_view bytes);
void write(const std::string& target, const std::string& name, const Bytes& bytes);

// The pieces as the targets read them, each behind its length.
Bytes units(const std::vector<Bytes>& pieces);

}  // namespace ombrix::seeds
