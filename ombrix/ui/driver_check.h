// The dialogue around the RTL-SDR dongle check: is a dongle there, can this user open it, and
// what to do when not. On Linux nothing can be installed; the user is told how the device node
// becomes accessible (the rtl-sdr package's udev rules, the group plugdev, replugging). A backend
// that can install (not this platform's) keeps the offer and the timed start afterwards.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "hxcommon/usbdriver.h"

namespace ombrix::ui {

class Prompts;

// The dongle scan and the driver installation, behind a seam: tests cannot plug in dongles.
class UsbDriver {
public:
    virtual ~UsbDriver() = default;
    virtual std::vector<hx::usbdriver::Dongle> scan() = 0;
    virtual bool can_install() = 0;
    virtual hx::usbdriver::InstallResult install(const hx::usbdriver::Dongle& dongle) = 0;
};

// The system's own scan; installation is never offered here.
class SystemUsbDriver : public UsbDriver {
public:
    std::vector<hx::usbdriver::Dongle> scan() override { return hx::usbdriver::scan(); }
    bool can_install() override { return hx::usbdriver::can_install(); }
    hx::usbdriver::InstallResult install(const hx::usbdriver::Dongle& d) override {
        return hx::usbdriver::install(d);
    }
};

inline constexpr int DRIVER_RESTART_MS = 1500;
inline constexpr char NO_DONGLE[] = "No RTL-SDR dongle was found";

// One line per usable dongle for the information box.
QString dongle_ok_lines(const std::vector<hx::usbdriver::Dongle>& dongles);

// The "Driver needed" box's rich text for `dongle`; every inserted name is escaped.
QString driver_needed_html(const hx::usbdriver::Dongle& dongle, bool can_install);

// True when a dongle is there and every one of them can be opened now. After an installation the
// answer is false: `start_later` is then called (it should start the receiver after
// DRIVER_RESTART_MS), because the caller's start would come too early.
bool driver_check(UsbDriver& usb, Prompts& prompts, bool interactive,
                  const std::function<void()>& start_later);

}  // namespace ombrix::ui
