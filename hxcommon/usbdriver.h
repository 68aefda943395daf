// Finds RTL2832U dongles on the USB bus and tells whether this user can open them. On Linux the
// kernel's DVB driver is no obstacle (librtlsdr detaches it itself); what stops rtl_tcp is the
// permission on the device node, which the rtl-sdr package's udev rules grant. There is no driver
// installer here: `install` explains what to do instead.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hx::usbdriver {

struct KnownDongle {
    std::uint16_t vid;
    std::uint16_t pid;
    const char* name;
};
// The dongles librtlsdr drives (the same pairs as the rtl-sdr package's udev rules).
extern const std::span<const KnownDongle> KNOWN;
// The name of a known dongle, or none.
std::optional<std::string> known_name(std::uint16_t vid, std::uint16_t pid);

inline constexpr const char* HELPER_NAME = "rtlsdr-driver.exe";
// Folders searched first for a driver installer; filled once at start-up.
inline std::vector<std::string> SEARCH_DIRS;

// A Windows plug-and-play id such as USB\VID_0CCD&PID_00D3&MI_00\...
struct ParsedId {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::optional<int> interface;
    bool operator==(const ParsedId&) const = default;
};
// None when the id is not a USB id with readable hexadecimal fields.
std::optional<ParsedId> parse_pnp_id(std::string_view pnp_id);

struct Dongle {
    int vid = 0;
    int pid = 0;
    std::string name;     // from KNOWN
    std::string device;   // the device's own product text, empty when it has none
    std::string service;  // the kernel driver on interface 0, or "(none)"
    bool ok = false;      // this user can read and write the device node
    std::optional<int> interface;
    std::string node;  // /dev/bus/usb/BBB/DDD
};

struct ScanOptions {
    std::string sysfs_root = "/sys/bus/usb/devices";
    std::string dev_root = "/dev/bus/usb";
    // Whether this user may read and write the node (injectable: tests run as root).
    std::function<bool(const std::string& node)> accessible;
};

// The known dongles on the bus, in the order of their bus names. Never throws: a failed scan is
// logged and gives an empty list.
std::vector<Dongle> scan(const ScanOptions& options = {});

// There is no driver installer on Linux.
std::optional<std::string> helper_path();
bool can_install();

struct InstallResult {
    bool ok = false;
    std::string message;
};
// Starts nothing; explains how the dongle becomes accessible.
InstallResult install(const Dongle& dev);

}  // namespace hx::usbdriver
