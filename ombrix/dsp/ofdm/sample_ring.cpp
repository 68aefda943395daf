/*
 * Maps one block of memory twice in a row, so that a run of up to capacity_ samples from any place
 * in the first half is contiguous, even past its end. The constructor builds both mappings or
 * throws. One object owns them at a time: moves hand them over, and the destructor unmaps both
 * halves together.
 */
#include "ombrix/dsp/ofdm/sample_ring.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace ombrix::dsp {
namespace {

[[noreturn]] void refused(const char* what) {
    throw std::runtime_error(std::string("sample ring: ") + what + ": " + std::strerror(errno));
}

}  // namespace

SampleRing::SampleRing(std::size_t min_samples) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Whole pages, as the second half must start on a page boundary: with 4096-byte pages, 1000
    // samples of 8 bytes become 8192 bytes, so 1024 samples.
    const std::size_t bytes = (std::max<std::size_t>(min_samples, 1) * sizeof(cf32) + page - 1) / page * page;
    const int fd = ::memfd_create("ombrix-sample-ring", MFD_CLOEXEC);
    if (fd < 0) refused("memfd_create");
    if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        ::close(fd);
        refused("ftruncate");
    }
    // Address space for both copies first, then each half mapped over it onto the same pages.
    void* base = ::mmap(nullptr, 2 * bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        ::close(fd);
        refused("mmap");
    }
    char* at = static_cast<char*>(base);
    for (char* half : {at, at + bytes})
        if (::mmap(half, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
            ::munmap(base, 2 * bytes);
            ::close(fd);
            refused("mmap");
        }
    // The mappings keep the pages; the descriptor is not needed any more.
    ::close(fd);
    data_ = static_cast<cf32*>(base);
    // Counts one half only; data_[i] and data_[i + capacity_] are the same memory.
    capacity_ = bytes / sizeof(cf32);
}

SampleRing::~SampleRing() {
    if (data_) ::munmap(data_, 2 * capacity_ * sizeof(cf32));
}

// The source is left null and empty, so its destructor unmaps nothing.
SampleRing::SampleRing(SampleRing&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

SampleRing& SampleRing::operator=(SampleRing&& other) noexcept {
    if (this != &other) {
        if (data_) ::munmap(data_, 2 * capacity_ * sizeof(cf32));
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

}  // namespace ombrix::dsp
