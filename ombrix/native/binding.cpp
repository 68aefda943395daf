/*
 * Loads a shared library of error-correction routines at run time and puts size-checked C++
 * wrappers over its C entry points. `open_library` turns a directory into a table of function
 * pointers; `load` keeps one such table for the whole process and raises the flag that publishes
 * it. The wrappers fetch that table through `entries()`, test their spans, because the library
 * sees bare pointers and 32-bit counts, and then pass the call on. `load` has to succeed first:
 * until then `entries()` throws `std::logic_error`.
 */
#include "ombrix/native/binding.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

#include "hxcommon/diaglog.h"
#include "ombrix/native/ferrox.h"

namespace ombrix::native {
namespace {

constexpr const char* LIBRARY_FILE = "libferrox.so";

// The declared signatures must be the library's own.
static_assert(std::is_same_v<decltype(Entries::viterbi_decode), decltype(&::viterbi_decode)>);
static_assert(
    std::is_same_v<decltype(Entries::viterbi_decode_punctured), decltype(&::viterbi_decode_punctured)>);
static_assert(std::is_same_v<decltype(Entries::conv_encode), decltype(&::conv_encode)>);
static_assert(std::is_same_v<decltype(Entries::rs_encode), decltype(&::rs_encode)>);
static_assert(std::is_same_v<decltype(Entries::rs_decode), decltype(&::rs_decode)>);
static_assert(std::is_same_v<decltype(Entries::crc16_ccitt), decltype(&::crc16_ccitt)>);
static_assert(std::is_same_v<decltype(Entries::firecode), decltype(&::firecode)>);

// Set once by load, before other threads exist, and never changed again: the library is never
// unloaded, so the wrappers need no lock.
Entries loaded_entries{};
// Guards `loaded_entries`: the release store in `load` pairs with the acquire loads, so a thread
// that reads true also sees the filled table.
std::atomic<bool> is_loaded{false};

const Entries& entries() {
    if (!is_loaded.load(std::memory_order_acquire))
        throw std::logic_error("ferrox library not loaded: call ombrix::native::load first");
    return loaded_entries;
}

// `Fn` is deduced from the table field passed as `entry`, which is written only when the symbol
// was found.
template <typename Fn>
void resolve(void* handle, const std::filesystem::path& path, const char* name, Fn& entry) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) throw std::runtime_error(path.string() + " lacks the entry point " + name);
    // The cast accepts any signature; the static_asserts above are what tie the field's type to
    // the function declared in the library's header.
    entry = reinterpret_cast<Fn>(symbol);
}

// `limit` must not exceed INT32_MAX, or the cast could change the value.
int32_t checked_length(std::size_t size, std::size_t limit, const char* what) {
    if (size > limit) throw std::invalid_argument(std::string(what) + ": input too long");
    return static_cast<int32_t>(size);
}

// Longest input whose 4 * (n + 6) code bits still count in a 32-bit length.
constexpr std::size_t MAX_CODED_BITS = INT32_MAX / 4 - 6;

// Whether nbits is a count the decoder takes and values holds the 4 * (nbits + 6) places of its
// block, what names what values holds.
void check_block(std::size_t values, int nbits, const char* what) {
    // Tested before the casts below, which would turn -1 into a huge `size_t`.
    if (nbits < 0) throw std::invalid_argument("viterbi: nbits must not be negative");
    // The limit is 536870911 - 6 = 536870905 bits, giving 4 * 536870911 = 2147483644 places; one
    // bit more would give 2147483648, past INT32_MAX.
    if (static_cast<std::size_t>(nbits) > MAX_CODED_BITS)
        throw std::invalid_argument("viterbi: nbits too large");
    if (values < 4 * (static_cast<std::size_t>(nbits) + 6))
        throw std::invalid_argument(std::string("viterbi: fewer than 4 * (nbits + 6) ") + what);
}

void check_viterbi_input(std::span<const float> soft, int nbits) {
    check_block(soft.size(), nbits, "soft values");
}

// Relies on `check_block` having refused a negative `nbits` already. A longer span is accepted.
void check_bits(std::span<uint8_t> bits, int nbits) {
    if (bits.size() < static_cast<std::size_t>(nbits))
        throw std::invalid_argument("viterbi: fewer than nbits bytes for the decoded bits");
}

}  // namespace

// On success the handle is deliberately not closed, since closing it could unmap the code that the
// returned pointers lead to.
Entries open_library(const std::filesystem::path& dir) {
    // A path with a slash makes `dlopen` take exactly this file instead of searching the system's
    // library directories.
    const std::filesystem::path path = std::filesystem::absolute(dir) / LIBRARY_FILE;
    std::error_code ec;
    // With `ec` a failed lookup yields false instead of throwing, so it too is reported as not
    // found.
    if (!std::filesystem::exists(path, ec))
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "ferrox library not found (run ombrix/native/build_native)");
    // RTLD_NOW makes an unresolved function symbol fail here rather than at its first call;
    // RTLD_LOCAL keeps the library's symbols from libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Read once and kept, because a second `dlerror` call would return null.
        const char* reason = dlerror();
        throw std::runtime_error("cannot load " + path.string() + ": " + (reason ? reason : "unknown error"));
    }
    Entries e{};
    try {
        resolve(handle, path, "viterbi_decode", e.viterbi_decode);
        resolve(handle, path, "viterbi_decode_punctured", e.viterbi_decode_punctured);
        resolve(handle, path, "conv_encode", e.conv_encode);
        resolve(handle, path, "rs_encode", e.rs_encode);
        resolve(handle, path, "rs_decode", e.rs_decode);
        resolve(handle, path, "crc16_ccitt", e.crc16_ccitt);
        resolve(handle, path, "firecode", e.firecode);
    } catch (...) {
        dlclose(handle);
        throw;
    }
    return e;
}

// After a success further calls return at once, whatever `dir` they name. If anything throws, the
// flag stays false and `load` can be called again.
void load(const std::filesystem::path& dir) {
    if (is_loaded.load(std::memory_order_acquire)) return;
    const Entries e = open_library(dir);
    // Build the library's lazily made tables here, in the loading thread.
    const float zeros[4 * (1 + 6)] = {};
    uint8_t bit = 0;
    int32_t compared = 0;
    // One bit needs 4 * (1 + 6) = 28 soft values, the size of `zeros`; the decoded result is
    // ignored.
    e.viterbi_decode(zeros, 1, &bit, &compared);
    const uint8_t zero_byte = 0;
    uint8_t parity[10];
    e.rs_encode(&zero_byte, 1, parity);
    loaded_entries = e;
    // Must stay after the table is copied, or another thread could call through null pointers.
    is_loaded.store(true, std::memory_order_release);
    hx::log::get("ombx").info("FEC library loaded from %s", dir.string().c_str());
}

bool loaded() { return is_loaded.load(std::memory_order_acquire); }

ViterbiCounts viterbi_into(std::span<const float> soft, int nbits, std::span<uint8_t> bits) {
    const Entries& e = entries();
    check_viterbi_input(soft, nbits);
    check_bits(bits, nbits);
    int32_t compared = 0;
    const int32_t errors = e.viterbi_decode(soft.data(), nbits, bits.data(), &compared);
    return {errors, compared};
}

// `sent` has a mark for each place of the block, so it is held to the full block size, while
// `received` may be shorter; whether it suffices for the marks is told by the library's return
// value.
ViterbiCounts viterbi_punctured_into(std::span<const float> received, std::span<const uint8_t> sent,
                                     int nbits, std::span<uint8_t> bits) {
    const Entries& e = entries();
    check_block(sent.size(), nbits, "transmission marks");
    check_bits(bits, nbits);
    // held to the library's count type: no block marks that many values
    const auto nreceived = static_cast<int32_t>(std::min<std::size_t>(received.size(), INT32_MAX));
    int32_t compared = 0;
    const int32_t errors =
        e.viterbi_decode_punctured(received.data(), nreceived, sent.data(), nbits, bits.data(), &compared);
    if (errors == -3) throw std::invalid_argument("viterbi: fewer received values than transmission marks");
    return {errors, compared};
}

ViterbiResult viterbi(std::span<const float> soft, int nbits) {
    // Checked before the array is made, so that a bad count never becomes its size.
    check_viterbi_input(soft, nbits);
    // Sized to exactly `nbits`, so the check of the output span in `viterbi_into` holds.
    ViterbiResult result{std::vector<uint8_t>(static_cast<std::size_t>(nbits)), 0, 0};
    const ViterbiCounts counts = viterbi_into(soft, nbits, result.bits);
    result.errors = counts.errors;
    result.compared = counts.compared;
    return result;
}

std::vector<uint8_t> conv_encode(std::span<const uint8_t> bits) {
    const Entries& e = entries();
    const int32_t n = checked_length(bits.size(), MAX_CODED_BITS, "conv_encode");
    // Four output bytes per input bit plus 24 more: 10 bits give 64 bytes, an empty input 24.
    std::vector<uint8_t> out(4 * (bits.size() + 6));
    e.conv_encode(bits.data(), n, out.data());
    return out;
}

std::array<uint8_t, 10> rs_encode(std::span<const uint8_t> data) {
    const Entries& e = entries();
    std::array<uint8_t, 10> parity{};
    e.rs_encode(data.data(), checked_length(data.size(), INT32_MAX, "rs_encode"), parity.data());
    return parity;
}

// The library gets a writable pointer to the caller's own bytes, and its return value is handed
// back unchanged.
int rs_decode(std::span<uint8_t> codeword) {
    const Entries& e = entries();
    // 255 symbols is the longest Reed-Solomon code word over bytes; shorter ones go on with their
    // own length.
    if (codeword.size() > 255) throw std::invalid_argument("rs_decode: code word longer than 255 bytes");
    return e.rs_decode(codeword.data(), static_cast<int32_t>(codeword.size()));
}

uint16_t crc16(std::span<const uint8_t> data) {
    const Entries& e = entries();
    return e.crc16_ccitt(data.data(), checked_length(data.size(), INT32_MAX, "crc16"));
}

// As in `crc16`, an empty span is not refused but passed on with length 0.
uint16_t firecode(std::span<const uint8_t> data) {
    const Entries& e = entries();
    return e.firecode(data.data(), checked_length(data.size(), INT32_MAX, "firecode"));
}

}  // namespace ombrix::native
