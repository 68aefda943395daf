// FIB assembly: FIG 0/0 at the head of each CIF, the other FIGs through a strict-order carousel.
#include <algorithm>
#include <stdexcept>

#include "ombrix/native/binding.h"
#include "ombrix/sim/transmitter.h"

namespace ombrix::sim {
namespace {

constexpr std::size_t FIB_DATA = 30;
constexpr std::uint8_t END_MARKER = 0xFF;
constexpr int FIBS_PER_CIF = 3;

}  // namespace

std::vector<Fib> FibAssembler::fibs(int n, int cif_count, UtcTime utc) {
    const std::vector<Bytes> cycle = ens_->figs(cif_count, utc);
    if (cycle.size() < 2) throw std::logic_error("FIG cycle holds nothing but FIG 0/0");
    std::vector<Fib> out;
    out.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (int k = 0; k < n; ++k) {
        Bytes field;
        field.reserve(FIB_DATA);
        if (k % FIBS_PER_CIF == 0) {
            // The count is not wrapped here: the modulator passes multiples of 4, so it stays below 5000.
            const Bytes fig00 =
                k == 0 ? cycle.front() : ens_->figs(cif_count + k / FIBS_PER_CIF, utc).front();
            field.insert(field.end(), fig00.begin(), fig00.end());
        }
        for (;;) {
            if (pending_.empty()) pending_.assign(cycle.begin() + 1, cycle.end());
            const Bytes& head = pending_.front();
            if (field.size() + head.size() > FIB_DATA) break;
            field.insert(field.end(), head.begin(), head.end());
            pending_.pop_front();
            if (field.size() >= FIB_DATA - 1) break;
        }
        Fib fib{};  // the zero bytes behind the end marker
        std::copy(field.begin(), field.end(), fib.begin());
        if (field.size() < FIB_DATA) fib[field.size()] = END_MARKER;
        const std::uint16_t crc = native::crc16(std::span(fib).first(FIB_DATA));
        fib[30] = static_cast<std::uint8_t>(crc >> 8);
        fib[31] = static_cast<std::uint8_t>(crc & 0xFF);
        out.push_back(fib);
    }
    return out;
}

}  // namespace ombrix::sim
