// The SDRplay receivers: the vendor's API 3 library is looked for and loaded, but no binding to it
// exists yet, so opening a device always ends in a clear refusal. The source's side is written
// against the device interface below and is complete.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ombrix/sources/source.h"

namespace ombrix::sdrplay {

// Where the vendor's installer puts the API library on Linux. Only absolute paths: a library is
// never taken from the working folder.
extern const std::vector<std::string> API_CANDIDATES;

// The first existing candidate (absolute paths only), or none.
std::optional<std::string> find_api(const std::vector<std::string>& candidates = API_CANDIDATES);

// What an SDRplay source needs of a receiver.
class SdrplayDevice {
public:
    virtual ~SdrplayDevice() = default;
    virtual double fs() const = 0;
    virtual std::string info() const = 0;
    // Called with each raw block at fs(), one call at a time.
    std::function<void(std::span<const cf32>)> on_samples;
    virtual void start() = 0;
    virtual void set_freq(double hz) = 0;
    virtual void set_gain(std::optional<double> gain) = 0;
    virtual double gain_db() const = 0;
    virtual void stop() = 0;
};

// Opens a receiver. In this version it always throws: std::runtime_error when the API is not
// installed or once it has loaded, the loader's error when it does not load.
std::unique_ptr<SdrplayDevice> open_device(double freq, double fs,
                                           const std::vector<std::string>& candidates = API_CANDIDATES);

}  // namespace ombrix::sdrplay
