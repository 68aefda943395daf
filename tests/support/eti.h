// Reading ETI(NI) reference frames (6144 bytes each) for comparisons with decoded FIC and sub-channels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace ombrix::test {

struct EtiStream {
    int scid = 0;  // sub-channel identifier
    int sad = 0;   // start address in capacity units
    int tpl = 0;   // protection field
    std::vector<std::uint8_t> data;
};

struct EtiFrame {
    int fct = 0;                     // frame count, 0..249
    std::vector<std::uint8_t> fic;   // the CIF's FIC: three FIBs of 32 bytes in mode I
    std::vector<EtiStream> streams;  // in the order of the stream characterisation
};

inline constexpr std::size_t ETI_FRAME_BYTES = 6144;

// Parses one frame; throws std::runtime_error on a frame whose headers do not fit its bytes.
EtiFrame parse_eti_frame(std::span<const std::uint8_t> frame);

// Frames first .. first + count - 1 of a gzip-compressed ETI file (fewer at its end).
std::vector<EtiFrame> read_eti_gz(const std::filesystem::path& file, std::size_t first, std::size_t count);

// The logical frames of sub-channel `subch_id`, one per ETI frame, from a gzip-compressed ETI file.
std::vector<std::vector<std::uint8_t>> eti_subchannel(const std::filesystem::path& eti_gz, int subch_id);

}  // namespace ombrix::test
