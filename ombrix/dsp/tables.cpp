#include "ombrix/dsp/tables.h"

#include <cmath>
#include <iterator>

#include "ombrix/base/numeric.h"

namespace ombrix::dsp {

// ---------------------------------------------------------------------------------------------
// Phase reference symbol

namespace detail {

// exp(j phi) in double first, as the transmitters' reference is defined, then stored as float.
std::array<cf32, T_U> make_prs_freq() {
    std::array<cf32, T_U> bins{};
    for (int p = 0; p < K; ++p) bins[CARRIER_BINS[p]] = cf32(std::polar(1.0, PRS_PHASE[p]));
    return bins;
}

std::array<cf32, K> make_prs_carriers() {
    std::array<cf32, K> c{};
    for (int p = 0; p < K; ++p) c[p] = cf32(std::polar(1.0, PRS_PHASE[p]));
    return c;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Protection profiles

namespace {

// Every table 15 entry must code its 24 x bitrate information bits into exactly size_cu CUs.
constexpr bool uep_tables_consistent() {
    for (const UepSize& row : UEP_TABLE8) {
        int found = 0;
        for (const UepProfile& p : UEP_TABLE15) {
            if (p.bitrate != row.bitrate || p.level != row.level) continue;
            ++found;
            int blocks = 0, bits = 12 + p.filler;
            for (int x = 0; x < 4; ++x) {
                const bool no_vector = p.pi[x] == 0;
                if (no_vector ? (p.blocks[x] != 0 || x != 3) : (p.pi[x] < 1 || p.pi[x] > 24)) return false;
                blocks += p.blocks[x];
                bits += p.blocks[x] * (32 + 4 * p.pi[x]);
            }
            if (blocks * 32 != 24 * p.bitrate || bits != row.size_cu * CU_BITS) return false;
        }
        if (found != 1) return false;
    }
    return true;
}
static_assert(uep_tables_consistent());

// EN 300 401 table 18 (set A), by protection level p = 1..4, for n = size_cu / divisor.
constexpr std::array<int, 4> EEP_A_DIVISOR = {12, 8, 6, 4};
PunctureProfile eep_a_profile(int p, int n) {
    switch (p) {
        case 1:
            return {{6 * n - 3, 24}, {3, 23}};
        case 2:
            if (n == 1) return {{5, 13}, {1, 12}};
            return {{2 * n - 3, 14}, {4 * n + 3, 13}};
        case 3:
            return {{6 * n - 3, 8}, {3, 7}};
        default:
            return {{4 * n - 3, 3}, {2 * n + 3, 2}};
    }
}

// EN 300 401 table 20 (set B): (24n - 3) blocks of the first index, then 3 of the second.
constexpr std::array<int, 4> EEP_B_DIVISOR = {27, 21, 18, 15};
constexpr std::array<std::array<int, 2>, 4> EEP_B_PI = {{{10, 9}, {6, 5}, {4, 3}, {2, 1}}};

// Far beyond any real sub-channel (a CIF has 864 CUs); keeps the size and rate arithmetic in range.
constexpr int EEP_LIMIT = 1 << 16;

int eep_level_index(int level) {
    if (level < 0 || level > 3) throw std::out_of_range("no EEP protection level " + std::to_string(level));
    return level;
}

}  // namespace

const UepProfile& uep_profile(int bitrate, int level) {
    for (const UepProfile& p : UEP_TABLE15)
        if (p.bitrate == bitrate && p.level == level) return p;
    throw std::out_of_range("no UEP profile for " + std::to_string(bitrate) + " kbit/s at level " +
                            std::to_string(level));
}

SubchannelProtection::SubchannelProtection(int bitrate_, int size_cu_, PunctureProfile profile_,
                                           std::string label_, int padding_)
    : bitrate(bitrate_),
      size_cu(size_cu_),
      profile(std::move(profile_)),
      label(std::move(label_)),
      padding(padding_),
      info_bits(24 * bitrate_),
      mask(puncture_mask(profile, info_bits)) {
    const int sent = sent_bits(mask);
    if (sent + padding != size_cu * CU_BITS)
        throw ConsistencyError("protection profile does not fill its size: (" + label + ", " +
                               std::to_string(sent) + ", " + std::to_string(padding) + ", " +
                               std::to_string(size_cu) + ")");
}

SubchannelProtection uep(int table_index) {
    if (table_index < 0 || table_index >= static_cast<int>(UEP_TABLE8.size()))
        throw std::out_of_range("UEP table index out of range: " + std::to_string(table_index));
    const UepSize& row = UEP_TABLE8[table_index];
    const UepProfile& p = uep_profile(row.bitrate, row.level);
    PunctureProfile profile;
    for (int x = 0; x < 4; ++x)
        if (p.blocks[x] != 0) profile.push_back({p.blocks[x], p.pi[x]});
    return SubchannelProtection(row.bitrate, row.size_cu, std::move(profile),
                                "UEP " + std::to_string(row.level), p.filler);
}

SubchannelProtection eep(int option, int level, int size_cu) {
    const int p = eep_level_index(level);
    if (size_cu > EEP_LIMIT) throw std::invalid_argument("EEP size out of range: " + std::to_string(size_cu));
    const std::string name = "EEP " + std::to_string(p + 1);
    if (option == 0) {
        const int n = floor_div(size_cu, EEP_A_DIVISOR[p]);
        return SubchannelProtection(8 * n, size_cu, eep_a_profile(p + 1, n), name + "-A");
    }
    const int n = floor_div(size_cu, EEP_B_DIVISOR[p]);
    return SubchannelProtection(32 * n, size_cu, {{24 * n - 3, EEP_B_PI[p][0]}, {3, EEP_B_PI[p][1]}},
                                name + "-B");
}

int eep_size(int option, int level, int bitrate) {
    const int p = eep_level_index(level);
    if (bitrate > EEP_LIMIT)
        throw std::invalid_argument("EEP bit rate out of range: " + std::to_string(bitrate));
    if (option == 0) return EEP_A_DIVISOR[p] * floor_div(bitrate, 8);
    return EEP_B_DIVISOR[p] * floor_div(bitrate, 32);
}

// ---------------------------------------------------------------------------------------------
// Energy dispersal

namespace {

constexpr void generate_prbs(std::span<uint8_t> out) {
    unsigned reg = 0x1FF;  // stage s at bit s - 1, all ones
    for (uint8_t& bit : out) {
        const unsigned b = ((reg >> 8) ^ (reg >> 4)) & 1u;
        bit = static_cast<uint8_t>(b);
        reg = ((reg << 1) | b) & 0x1FF;
    }
}

constexpr std::array<uint8_t, CIF_BITS> PRBS_CACHE = [] {
    std::array<uint8_t, CIF_BITS> c{};
    generate_prbs(c);
    return c;
}();
// The sequence as EN 300 401 prints its start: 0000 0111 1011 1110.
static_assert([] {
    constexpr uint8_t start[16] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0};
    return std::equal(std::begin(start), std::end(start), PRBS_CACHE.begin());
}());

}  // namespace

std::vector<uint8_t> prbs(std::size_t n) {
    std::vector<uint8_t> out(n);
    generate_prbs(out);
    return out;
}

std::span<const uint8_t> prbs_seq(std::size_t n) {
    return std::span<const uint8_t>(PRBS_CACHE).first(std::min(n, PRBS_CACHE.size()));
}

// ---------------------------------------------------------------------------------------------
// Transmitter identification

std::array<int, 16> tii_carriers(int main_id, int sub_id) {
    if (main_id < 0 || main_id >= static_cast<int>(TII_PATTERNS.size()))
        throw std::out_of_range("TII main identifier out of range: " + std::to_string(main_id));
    const int pattern = TII_PATTERNS[main_id];
    std::array<int, 16> carriers{};
    std::size_t n = 0;
    for (const int base : {-768, -384, 1, 385})
        for (int i = 0; i < 8; ++i)
            if (pattern & (1 << (7 - i))) carriers[n++] = base + 2 * sub_id + 48 * i;
    return carriers;
}

// ---------------------------------------------------------------------------------------------
// Band III channels

std::optional<std::string_view> channel_of(double freq_hz) {
    for (const Channel& c : CHANNELS)
        if (std::fabs(c.mhz * 1e6 - freq_hz) < 5000.0) return c.name;
    return std::nullopt;
}

std::optional<double> channel_mhz(std::string_view name) {
    for (const Channel& c : CHANNELS)
        if (c.name == name) return c.mhz;
    return std::nullopt;
}

}  // namespace ombrix::dsp
