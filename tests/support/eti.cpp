#include "support/eti.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace ombrix::test {
namespace {

// FIC bytes per CIF in transmission mode I (mode III carries 128).
constexpr std::size_t FIC_BYTES_MODE_I = 96;
constexpr std::size_t FIC_BYTES_MODE_III = 128;
constexpr int MODE_III = 3;

}  // namespace

EtiFrame parse_eti_frame(std::span<const std::uint8_t> f) {
    if (f.size() < 12) throw std::runtime_error("ETI frame too short");
    EtiFrame out;
    out.fct = f[4];
    const bool has_fic = (f[5] & 0x80) != 0;
    const std::size_t nst = f[5] & 0x7F;
    const int mid = (f[6] >> 3) & 0x03;
    std::size_t at = 8;  // stream characterisation, 4 bytes a stream
    std::vector<std::size_t> lengths;
    for (std::size_t s = 0; s < nst; ++s, at += 4) {
        if (at + 4 > f.size()) throw std::runtime_error("ETI stream characterisation truncated");
        EtiStream st;
        st.scid = f[at] >> 2;
        st.sad = ((f[at] & 0x03) << 8) | f[at + 1];
        st.tpl = f[at + 2] >> 2;
        lengths.push_back(8 * static_cast<std::size_t>(((f[at + 2] & 0x03) << 8) | f[at + 3]));
        out.streams.push_back(std::move(st));
    }
    at += 4;  // end of header: MNSC and header CRC
    const std::size_t fic_bytes = has_fic ? (mid == MODE_III ? FIC_BYTES_MODE_III : FIC_BYTES_MODE_I) : 0;
    if (at + fic_bytes > f.size()) throw std::runtime_error("ETI FIC truncated");
    out.fic.assign(f.begin() + static_cast<std::ptrdiff_t>(at),
                   f.begin() + static_cast<std::ptrdiff_t>(at + fic_bytes));
    at += fic_bytes;
    for (std::size_t s = 0; s < nst; ++s) {
        if (at + lengths[s] > f.size()) throw std::runtime_error("ETI stream data truncated");
        out.streams[s].data.assign(f.begin() + static_cast<std::ptrdiff_t>(at),
                                   f.begin() + static_cast<std::ptrdiff_t>(at + lengths[s]));
        at += lengths[s];
    }
    return out;
}

std::vector<EtiFrame> read_eti_gz(const std::filesystem::path& file, std::size_t first, std::size_t count) {
    if (!std::filesystem::exists(file)) throw std::runtime_error("missing " + file.string());
    const std::string command = "gzip -dc '" + file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run gzip");
    std::vector<EtiFrame> frames;
    std::vector<std::uint8_t> frame(ETI_FRAME_BYTES);
    for (std::size_t i = 0; frames.size() < count; ++i) {
        if (std::fread(frame.data(), 1, frame.size(), pipe.get()) != frame.size()) break;
        if (i >= first) frames.push_back(parse_eti_frame(frame));
    }
    return frames;
}

std::vector<std::vector<std::uint8_t>> eti_subchannel(const std::filesystem::path& eti_gz, int subch_id) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (EtiFrame& f : read_eti_gz(eti_gz, 0, SIZE_MAX))
        for (EtiStream& st : f.streams)
            if (st.scid == subch_id) frames.push_back(std::move(st.data));
    return frames;
}

}  // namespace ombrix::test
