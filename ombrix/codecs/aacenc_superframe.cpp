// DAB+ audio superframe assembly: header byte and Fire code word, the 12-bit AU start table, and
// the AUs each followed by its CRC, filling exactly 110 x s bytes.
#include <algorithm>
#include <stdexcept>

#include "ombrix/codecs/aacenc_parts.h"
#include "ombrix/native/binding.h"

namespace ombrix::codecs::aac {
namespace {

constexpr std::size_t FIRE_CHECKED = 9;  // the header byte and the first 64 bits of the start table
constexpr std::size_t AU_CRC_BYTES = 2;

}  // namespace

int au_start0(int num_aus) {
    switch (num_aus) {
        case 2:
            return 5;
        case 3:
            return 6;
        case 4:
            return 8;
        case 6:
            return 11;
        default:
            throw std::invalid_argument("a superframe holds 2, 3, 4 or 6 AUs");
    }
}

SuperframeBuilder::SuperframeBuilder(int subchannel_index, int num_aus, uint8_t header)
    : sf_(static_cast<std::size_t>(110) * subchannel_index, 0),
      num_aus_(num_aus),
      start0_(static_cast<std::size_t>(au_start0(num_aus))),
      pos_(start0_) {
    sf_[2] = header;
}

std::size_t SuperframeBuilder::next_budget() const {
    const int left = num_aus_ - count_ % num_aus_;
    const std::size_t room = count_ == num_aus_ ? sf_.size() - start0_ : sf_.size() - pos_;
    return room / static_cast<std::size_t>(left) - AU_CRC_BYTES;
}

std::span<const uint8_t> SuperframeBuilder::add(std::span<const uint8_t> payload) {
    if (count_ == num_aus_) {  // the previous superframe has been handed out
        std::fill(sf_.begin() + 3, sf_.end(), uint8_t{0});
        count_ = 0;
        pos_ = start0_;
    }
    const std::size_t budget = next_budget();
    if (payload.size() > budget || (next_is_last() && payload.size() != budget))
        throw std::logic_error("AU does not match its budget");
    starts_[count_] = pos_;
    std::copy(payload.begin(), payload.end(), sf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    const uint16_t crc = native::crc16(payload);
    pos_ += payload.size();
    sf_[pos_++] = static_cast<uint8_t>(crc >> 8);
    sf_[pos_++] = static_cast<uint8_t>(crc);
    if (++count_ < num_aus_) return {};

    // Start addresses of AUs 1 ... n-1, 12 bits each, packed from the top bit of byte 3.
    for (int n = 1; n < num_aus_; ++n) {
        const std::size_t bit = 24 + 12 * static_cast<std::size_t>(n - 1);
        for (int i = 0; i < 12; ++i) {
            if ((starts_[n] >> (11 - i)) & 1u)
                sf_[(bit + i) / 8] |= static_cast<uint8_t>(0x80u >> ((bit + i) % 8));
        }
    }
    const uint16_t fire = native::firecode(std::span(sf_).subspan(2, FIRE_CHECKED));
    sf_[0] = static_cast<uint8_t>(fire >> 8);
    sf_[1] = static_cast<uint8_t>(fire);
    return sf_;
}

}  // namespace ombrix::codecs::aac
