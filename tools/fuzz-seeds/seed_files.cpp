#include "tools/fuzz-seeds/seed_files.h"

#include <fstream>
#include <stdexcept>

#include "fuzz/support/units.h"

namespace ombrix::seeds {

std::filesystem::path out_dir;

void write(const std::string& target, const std::string& name, std::string_view bytes) {
    const std::filesystem::path dir = out_dir / target;
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) throw std::runtime_error("cannot write the seed " + (dir / name).string());
}

void write(const std::string& target, const std::string& name, const Bytes& bytes) {
    write(target, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Bytes units(const std::vector<Bytes>& pieces) {
    Bytes out;
    for (const Bytes& piece : pieces) ombrix::fuzz::append_unit(out, piece);
    return out;
}

}  // namespace ombrix::seeds
