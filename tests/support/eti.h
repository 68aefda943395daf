// Reads the reference ETI(NI) recordings (EN 300 799): each 6144-byte frame carries the logical
// frames of every sub-channel for one CIF, so sub-channel data can be taken without demodulation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrix::test {

// The logical frames of sub-channel `subch_id`, one per ETI frame, from a gzip-compressed raw ETI file.
inline std::vector<std::vector<uint8_t>> eti_subchannel(const std::filesystem::path& eti_gz, int subch_id) {
    constexpr std::size_t FRAME = 6144;
    const std::string command = "gzip -dc '" + eti_gz.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> eti(FRAME);
    while (std::fread(eti.data(), 1, FRAME, pipe) == FRAME) {
        const bool fic = eti[5] & 0x80;
        const std::size_t streams = eti[5] & 0x7F;
        const int mid = (eti[6] >> 1) & 3;
        // MST after SYNC, FC, one STC word per stream and EOH; the FIC first (mode I: 3 FIBs).
        std::size_t at = 8 + 4 * streams + 4 + (fic ? (mid == 3 ? 128 : 96) : 0);
        for (std::size_t j = 0; j < streams; ++j) {
            const uint8_t* stc = &eti[8 + 4 * j];
            const std::size_t bytes = 8 * (((stc[2] & 3u) << 8) | stc[3]);
            if (at + bytes > FRAME) throw std::runtime_error("malformed ETI frame");
            if ((stc[0] >> 2) == subch_id) frames.emplace_back(eti.begin() + at, eti.begin() + at + bytes);
            at += bytes;
        }
    }
    pclose(pipe);
    return frames;
}

}  // namespace ombrix::test
