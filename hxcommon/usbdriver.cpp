#include "hxcommon/usbdriver.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "hxcommon/diaglog.h"

namespace hx::usbdriver {
namespace {

namespace fs = std::filesystem;

constexpr KnownDongle KNOWN_TABLE[] = {
    {0x0BDA, 0x2832, "Generic RTL2832U"},
    {0x0BDA, 0x2838, "Generic RTL2832U OEM (RTL-SDR Blog, NooElec)"},
    {0x0413, 0x6680, "DigitalNow Quad DVB-T PCI-E card"},
    {0x0413, 0x6F0F, "Leadtek WinFast DTV Dongle mini D"},
    {0x0458, 0x707F, "Genius TVGo DVB-T03 USB dongle (Ver. B)"},
    {0x0CCD, 0x00A9, "Terratec Cinergy T Stick Black (rev 1)"},
    {0x0CCD, 0x00B3, "Terratec NOXON DAB/DAB+ USB dongle (rev 1)"},
    {0x0CCD, 0x00B4, "Terratec Deutschlandradio DAB Stick"},
    {0x0CCD, 0x00B5, "Terratec NOXON DAB Stick - Radio Energy"},
    {0x0CCD, 0x00B7, "Terratec Media Broadcast DAB Stick"},
    {0x0CCD, 0x00B8, "Terratec BR DAB Stick"},
    {0x0CCD, 0x00B9, "Terratec WDR DAB Stick"},
    {0x0CCD, 0x00C0, "Terratec MuellerVerlag DAB Stick"},
    {0x0CCD, 0x00C6, "Terratec Fraunhofer DAB Stick"},
    {0x0CCD, 0x00D3, "Terratec Cinergy T Stick RC (Rev.3)"},
    {0x0CCD, 0x00D7, "Terratec T Stick PLUS"},
    {0x0CCD, 0x00E0, "Terratec NOXON DAB/DAB+ USB dongle (rev 2)"},
    {0x1554, 0x5020, "PixelView PV-DT235U(RN)"},
    {0x15F4, 0x0131, "Astrometa DVB-T/DVB-T2"},
    {0x15F4, 0x0133, "HanfTek DAB+FM+DVB-T"},
    {0x185B, 0x0620, "Compro Videomate U620F"},
    {0x185B, 0x0650, "Compro Videomate U650F"},
    {0x185B, 0x0680, "Compro Videomate U680F"},
    {0x1B80, 0xD393, "GIGABYTE GT-U7300"},
    {0x1B80, 0xD394, "DIKOM USB-DVBT HD"},
    {0x1B80, 0xD395, "Peak 102569AGPK"},
    {0x1B80, 0xD397, "KWorld KW-UB450-T USB DVB-T Pico TV"},
    {0x1B80, 0xD398, "Zaapa ZT-MINDVBZP"},
    {0x1B80, 0xD39D, "SVEON STV20 DVB-T USB & FM"},
    {0x1B80, 0xD3A4, "Twintech UT-40"},
    {0x1B80, 0xD3A8, "ASUS U3100MINI_PLUS_V2"},
    {0x1B80, 0xD3AF, "SVEON STV27 DVB-T USB & FM"},
    {0x1B80, 0xD3B0, "SVEON STV21 DVB-T USB & FM"},
    {0x1D19, 0x1101, "Dexatek DK DVB-T Dongle (Logilink VG0002A)"},
    {0x1D19, 0x1102, "Dexatek DK DVB-T Dongle (MSI DigiVox mini II V3.0)"},
    {0x1D19, 0x1103, "Dexatek Technology Ltd. DK 5217 DVB-T Dongle"},
    {0x1D19, 0x1104, "MSI DigiVox Micro HD"},
    {0x1F4D, 0xA803, "Sweex DVB-T USB"},
    {0x1F4D, 0xB803, "GTek T803"},
    {0x1F4D, 0xC803, "Lifeview LV5TDeluxe"},
    {0x1F4D, 0xD286, "MyGica TD312"},
    {0x1F4D, 0xD803, "PROlectrix DV107669"},
};

const log::Logger& logger() { return log::get("hx"); }

// A whole field of hexadecimal digits, nothing else.
std::optional<unsigned> parse_hex(std::string_view s) {
    unsigned v = 0;
    if (s.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The first line of a sysfs attribute, trimmed; none when it cannot be read.
std::optional<std::string> attribute(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

std::optional<int> decimal(const std::optional<std::string>& s) {
    int v = 0;
    if (!s || s->empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
    if (ec != std::errc{} || end != s->data() + s->size()) return std::nullopt;
    return v;
}

bool node_accessible(const std::string& node) { return ::access(node.c_str(), R_OK | W_OK) == 0; }

// One device folder; none when it is no known dongle or cannot be read.
std::optional<Dongle> read_device(const fs::path& dir, const ScanOptions& options) {
    const auto vid = attribute(dir / "idVendor"), pid = attribute(dir / "idProduct");
    const auto v = vid ? parse_hex(*vid) : std::nullopt, p = pid ? parse_hex(*pid) : std::nullopt;
    if (!v || !p || *v > 0xFFFF || *p > 0xFFFF) return std::nullopt;
    const auto name = known_name(static_cast<std::uint16_t>(*v), static_cast<std::uint16_t>(*p));
    if (!name) return std::nullopt;
    const auto bus = decimal(attribute(dir / "busnum")), dev = decimal(attribute(dir / "devnum"));
    if (!bus || !dev) return std::nullopt;

    Dongle d;
    d.vid = static_cast<int>(*v);
    d.pid = static_cast<int>(*p);
    d.name = *name;
    d.device = attribute(dir / "product").value_or("");
    d.service = "(none)";
    const std::string prefix = dir.filename().string() + ":";
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        const std::string child = e.path().filename().string();
        if (child.rfind(prefix, 0) != 0 || attribute(e.path() / "bInterfaceNumber") != "00") continue;
        d.interface = 0;
        std::error_code link_ec;
        const fs::path driver = fs::read_symlink(e.path() / "driver", link_ec);
        if (!link_ec && !driver.filename().empty()) d.service = driver.filename().string();
        break;
    }
    char node[64];
    std::snprintf(node, sizeof node, "/%03d/%03d", *bus, *dev);
    d.node = options.dev_root + node;
    d.ok = (options.accessible ? options.accessible : node_accessible)(d.node);
    return d;
}

std::string describe(const std::vector<Dongle>& list) {
    std::string out;
    for (const Dongle& d : list) {
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04X:%04X", d.vid, d.pid);
        out += (out.empty() ? "" : ", ") + std::string(ids) + " " + d.name + " (driver " + d.service + ", " +
               (d.ok ? "accessible" : "no access") + ", " + d.node + ")";
    }
    return out;
}

}  // namespace

const std::span<const KnownDongle> KNOWN{KNOWN_TABLE};

std::optional<std::string> known_name(std::uint16_t vid, std::uint16_t pid) {
    for (const KnownDongle& k : KNOWN)
        if (k.vid == vid && k.pid == pid) return k.name;
    return std::nullopt;
}

std::optional<ParsedId> parse_pnp_id(std::string_view pnp_id) {
    std::string id(pnp_id);
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    constexpr std::string_view prefix = "USB\\VID_";
    if (id.rfind(prefix, 0) != 0) return std::nullopt;
    const std::string_view s = id;
    const auto field = [&](std::size_t at, std::size_t len) {
        return s.substr(at, std::min(len, s.size() - at));
    };
    const auto vid = parse_hex(field(prefix.size(), 4));
    const std::size_t pid_at = s.find("PID_");
    if (!vid || pid_at == std::string_view::npos) return std::nullopt;
    const auto pid = parse_hex(field(pid_at + 4, 4));
    if (!pid) return std::nullopt;
    ParsedId out{static_cast<std::uint16_t>(*vid), static_cast<std::uint16_t>(*pid), std::nullopt};
    if (const std::size_t mi = s.find("&MI_"); mi != std::string_view::npos) {
        // An interface field that is not hexadecimal makes the id unusable, like a bad vendor field.
        const auto iface = parse_hex(field(mi + 4, 2));
        if (!iface) return std::nullopt;
        out.interface = static_cast<int>(*iface);
    }
    return out;
}

std::vector<Dongle> scan(const ScanOptions& options) {
    std::vector<Dongle> found;
    try {
        std::error_code ec;
        if (!fs::is_directory(options.sysfs_root, ec)) {
            // Containers and sandboxes have no USB bus at all; that is not a failure.
            logger().debug("USB scan: %s", "no RTL-SDR dongle");
            return found;
        }
        std::vector<fs::path> devices;
        for (const fs::directory_entry& e : fs::directory_iterator(options.sysfs_root)) {
            if (e.path().filename().string().find(':') == std::string::npos) devices.push_back(e.path());
        }
        std::sort(devices.begin(), devices.end());
        for (const fs::path& dir : devices)
            if (auto d = read_device(dir, options)) found.push_back(std::move(*d));
    } catch (const std::exception& e) {
        logger().warning("USB device scan failed: %s", e.what());
        return {};
    }
    logger().debug("USB scan: %s", found.empty() ? "no RTL-SDR dongle" : describe(found).c_str());
    return found;
}

std::optional<std::string> helper_path() { return std::nullopt; }

bool can_install() { return false; }

InstallResult install(const Dongle& dev) {
    const std::string node = dev.node.empty() ? "of the dongle" : dev.node;
    logger().info("No driver installation on this system; USB device %s is not accessible", node.c_str());
    return {false, "Linux needs no driver installation. The dongle's USB device " + node +
                       " cannot be opened by this user: install the package rtl-sdr (its udev rules grant "
                       "access to the logged-in user), then unplug and replug the dongle; without a desktop "
                       "session add the user to the group plugdev."};
}

}  // namespace hx::usbdriver
