// An SDRplay receiver as a signal source.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "ombrix/sources/base.h"

namespace ombrix::dsp {
class StreamResampler;
}
namespace ombrix::sdrplay {
class SdrplayDevice;
}

namespace ombrix::sources {

// An SDRplay receiver through the device interface of sdrplay_device.h; every block the device
// delivers is resampled and queued as it comes. No device can be opened in this version, so a start
// ends in the device's refusal.
class SdrplaySource : public BaseSource {
public:
    static constexpr std::string_view NAME = "SDRplay";
    static constexpr std::string_view KIND = "sdrplay";

    SdrplaySource();
    ~SdrplaySource() override;

    std::string_view name() const override { return NAME; }
    std::string_view kind() const override { return KIND; }

private:
    friend class test::SourcePeer;

    void run() override;

    // Makes the device from the frequency and the wanted rate; replaceable for tests.
    std::function<std::unique_ptr<sdrplay::SdrplayDevice>(double freq, double fs)> open_device_;

    std::unique_ptr<dsp::StreamResampler> rs_;
};

}  // namespace ombrix::sources
