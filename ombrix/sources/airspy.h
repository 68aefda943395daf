// An Airspy receiver as a signal source. The only header that brings libairspy's declarations.
#pragma once

#include <libairspy/airspy.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "ombrix/sources/base.h"

namespace ombrix::dsp {
class StreamResampler;
}
namespace ombrix::codecs {
class Library;
struct SearchDirs;
}  // namespace ombrix::codecs

namespace ombrix::sources {

// libairspy's functions as this program calls them; a test hands in a table of its own.
struct AirspyApi {
    int (*open)(airspy_device**);
    int (*close)(airspy_device*);
    int (*set_samplerate)(airspy_device*, std::uint32_t);
    int (*set_sample_type)(airspy_device*, airspy_sample_type);
    int (*set_freq)(airspy_device*, std::uint32_t);
    int (*set_linearity_gain)(airspy_device*, std::uint8_t);
    int (*set_lna_agc)(airspy_device*, std::uint8_t);
    int (*set_mixer_agc)(airspy_device*, std::uint8_t);
    int (*set_rf_bias)(airspy_device*, std::uint8_t);
    int (*start_rx)(airspy_device*, airspy_sample_block_cb_fn, void*);
    int (*stop_rx)(airspy_device*);
    int (*get_samplerates)(airspy_device*, std::uint32_t*, std::uint32_t);
    int (*board_id_read)(airspy_device*, std::uint8_t*);
};

// The loaded library (none for a test table) with its functions.
struct AirspyLib {
    std::shared_ptr<codecs::Library> lib;
    AirspyApi api{};
};

// An Airspy receiver through libairspy, loaded at run time. The library delivers transfers on its
// own thread; they are gathered into blocks of 48 ms, resampled to 2.048 MS/s and queued with the
// device-rate block for the spectrum. The source's thread applies pending settings every 20 ms.
class AirspySource : public BaseSource {
public:
    static constexpr std::string_view NAME = "Airspy";
    static constexpr std::string_view KIND = "airspy";
    static constexpr int MAX_STEP = 21;
    static constexpr std::uint32_t MAX_RATES = 64;
    static constexpr int MAX_TRANSFER = 1 << 22;

    AirspySource();
    ~AirspySource() override;

    std::string_view name() const override { return NAME; }
    std::string_view kind() const override { return KIND; }
    // The linearity-gain steps 0 ... 21.
    std::vector<double> gains() const override;

    // The library's file names, most preferred first. On Linux only its soname: the other
    // systems' names can never load there, and a failure must name the file that is missing.
#ifdef __linux__
    static constexpr std::string_view LIBRARY_NAMES[] = {"libairspy.so.0"};
#else
    static constexpr std::string_view LIBRARY_NAMES[] = {"airspy.dll", "libairspy.so.0", "libairspy.dylib"};
#endif

    // The library through the program's library loader, all thirteen functions bound. On Linux a
    // library that cannot be loaded is reported with the package that brings it.
    static AirspyLib load_library();
    static AirspyLib load_library(const codecs::SearchDirs& dirs,
                                  std::span<const std::string_view> names = LIBRARY_NAMES);
    void open(const AirspyApi& api);

private:
    friend class test::SourcePeer;

    void run() override;
    void apply(const Pending& p);
    // The streaming callback's work; errors go to the caller.
    int on_transfer(const airspy_transfer& t);
    static int trampoline(airspy_transfer* t) noexcept;

    std::function<AirspyLib()> load_ = [] { return load_library(); };  // replaceable for tests
    const AirspyApi* api_ = nullptr;
    airspy_device* dev_ = nullptr;
    std::unique_ptr<dsp::StreamResampler> rs_;
    std::vector<cf32> acc_;           // the callback thread's alone
    std::atomic<bool> flush_{false};  // set by a retune, taken by the callback
    std::mutex error_mutex_;          // guards callback_error_
    std::exception_ptr callback_error_;
};

}  // namespace ombrix::sources
