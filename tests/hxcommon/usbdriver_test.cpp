/*
 * Exercises USB id parsing, the table of known dongles, the device scan and the installer's
 * answers on Linux. The scan tests go through FakeSysfs, which builds a device tree in a temporary
 * folder and hands its path to scan() in ScanOptions, together with an access check that the test
 * controls. A test first creates its devices and sets denied, then calls run(), because the scan
 * sees only what is there at that moment. The folder is made anew for each test and removed after
 * it.
 */
#include "hxcommon/usbdriver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "hxcommon/diaglog.h"

namespace hx::usbdriver {
namespace {

namespace fs = std::filesystem;

TEST(UsbDriver, ParseId) {
    struct Case {
        const char* id;
        std::optional<ParsedId> expected;
    };
    // Matching ignores case and the numbers are hexadecimal, so MI_0A gives interface 10. An id
    // without MI still parses, with no interface, but a malformed MI rejects the whole id. A
    // product id shorter than four digits is accepted: PID_28 gives 0x28.
    const Case cases[] = {
        {"USB\\VID_0BDA&PID_2838\\00000001", ParsedId{0x0BDA, 0x2838, std::nullopt}},
        {"usb\\vid_0ccd&pid_00d3&mi_00\\7&2a&0&0000", ParsedId{0x0CCD, 0x00D3, 0}},
        {"USB\\VID_0BDA&PID_2838&MI_0A\\x", ParsedId{0x0BDA, 0x2838, 10}},
        {"USB\\VID_0BDA&PID_28", ParsedId{0x0BDA, 0x28, std::nullopt}},
        {"HID\\VID_0BDA&PID_2838", std::nullopt},
        {"USB\\ROOT_HUB30\\4&1", std::nullopt},
        {"USB\\VID_0BDA&XID_2838", std::nullopt},
        {"USB\\VID_0BDX&PID_2838", std::nullopt},
        {"USB\\VID_0BDA&PID_2838&MI_ZZ\\x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_pnp_id(c.id), c.expected) << c.id;
}

// The table is the list of the rtl-sdr package's udev rules, pair for pair.
TEST(UsbDriver, KnownEqualsThePackageRules) {
    std::ifstream in("/lib/udev/rules.d/60-librtlsdr0.rules");
    if (!in) GTEST_SKIP() << "the rtl-sdr udev rules are not installed";
    std::set<std::pair<unsigned, unsigned>> rules, known;
    // The four hex digits after `key=="` in a rule line, if the line has that key.
    const auto field = [](const std::string& line, const std::string& key) -> std::optional<unsigned> {
        const std::size_t at = line.find(key + "==\"");
        // The digits start three characters after the key, past ==", and end at key.size() + 7.
        // ATTRS{idVendor} has 15 characters, so a match at 0 reads characters 18 to 21 and needs a
        // line of at least 22.
        if (at == std::string::npos || line.size() < at + key.size() + 7) return std::nullopt;
        return std::stoul(line.substr(at + key.size() + 3, 4), nullptr, 16);
    };
    for (std::string line; std::getline(in, line);) {
        const auto v = field(line, "ATTRS{idVendor}"), p = field(line, "ATTRS{idProduct}");
        // A pair counts only when one line holds both keys, so comments and other rule lines drop
        // out.
        if (v && p) rules.insert({*v, *p});
    }
    for (const KnownDongle& k : KNOWN) known.insert({k.vid, k.pid});
    // The sets drop duplicates, so a pair entered twice in KNOWN would pass the comparison below;
    // the size of the table itself shows it.
    EXPECT_EQ(KNOWN.size(), 42u);
    EXPECT_EQ(known, rules);
}

// A sysfs tree made by the test: device folders with attributes, interface folders with driver links.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/usbdriver-test-XXXXXX";
        root = ::mkdtemp(tmpl);
        fs::create_directories(root / "sys");
        fs::create_directories(root / "drivers" / "dvb_usb_rtl28xxu");
        fs::create_directories(root / "drivers" / "usbfs");
    }
    void TearDown() override { fs::remove_all(root); }
    void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text << "\n";
    }
    // Every device sits on bus 1 and has interfaces 0 and 1, of which only interface 0 can get a
    // driver link. A null driver leaves it unbound, and a null product leaves that attribute out.
    fs::path device(const std::string& name, const std::string& vid, const std::string& pid, int dev,
                    const char* driver = nullptr, const char* product = "RTL2838UHIDIR") {
        const fs::path d = root / "sys" / name;
        write(d / "idVendor", vid);
        write(d / "idProduct", pid);
        write(d / "busnum", "1");
        write(d / "devnum", std::to_string(dev));
        if (product) write(d / "product", product);
        const fs::path iface = d / (name + ":1.0");
        write(iface / "bInterfaceNumber", "00");
        write(d / (name + ":1.1") / "bInterfaceNumber", "01");
        // The link's parent folder must exist already; writing bInterfaceNumber above created it.
        if (driver) fs::create_directory_symlink(root / "drivers" / driver, iface / "driver");
        return d;
    }
    std::vector<Dongle> run() {
        ScanOptions o;
        o.sysfs_root = (root / "sys").string();
        o.dev_root = "/dev/bus/usb";
        // While denied is empty it equals no node, so every device counts as accessible.
        o.accessible = [this](const std::string& node) { return node != denied; };
        return scan(o);
    }
    fs::path root;
    std::string denied;
};

TEST_F(FakeSysfs, DonglesWithTheirDriverAndAccess) {
    // Created out of name order, so that the order of the results shows sorting and not creation.
    device("1-2", "0bda", "2838", 7, "dvb_usb_rtl28xxu");
    device("1-1", "0bda", "2832", 5, "usbfs", nullptr);
    device("1-3", "0ccd", "00d3", 9);
    device("1-4", "0bda", "9999", 3, "usbfs");  // not a dongle
    // Bus 1 and device 9, each padded to three digits, as scan() is expected to build the node of
    // 1-3.
    denied = "/dev/bus/usb/001/009";
    const std::vector<Dongle> got = run();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].pid, 0x2832);  // in name order
    EXPECT_EQ(got[0].service, "usbfs");
    EXPECT_EQ(got[0].device, "");
    EXPECT_EQ(got[0].node, "/dev/bus/usb/001/005");
    EXPECT_EQ(got[1].name, "Generic RTL2832U OEM (RTL-SDR Blog, NooElec)");
    EXPECT_EQ(got[1].device, "RTL2838UHIDIR");
    EXPECT_EQ(got[1].service, "dvb_usb_rtl28xxu");
    EXPECT_EQ(got[1].interface, 0);
    EXPECT_TRUE(got[1].ok);
    EXPECT_EQ(got[2].service, "(none)");
    EXPECT_FALSE(got[2].ok);
}

TEST_F(FakeSysfs, UnreadableOrMissing) {
    device("1-1", "0bda", "2838", 5, "usbfs");
    const fs::path bad = device("1-2", "0bda", "2838", 6);
    fs::remove(bad / "idProduct");
    fs::create_directory(bad / "idProduct");  // a folder where the attribute should be
    const fs::path garbled = device("1-3", "0bda", "zz38", 7);
    // Only 1-1 remains: an unreadable or non-hex product id drops its own device without ending
    // the scan.
    EXPECT_EQ(run().size(), 1u);
    fs::remove_all(root / "sys");
    std::vector<std::string> warnings;
    log::set_sink([&](std::string_view, log::Level level, std::string_view msg) {
        if (level >= log::Level::Warning) warnings.emplace_back(msg);
    });
    EXPECT_TRUE(run().empty());
    // The sink holds a reference to warnings, so it is replaced before that vector goes out of
    // scope.
    log::set_sink({});
    EXPECT_TRUE(warnings.empty());
}

TEST(UsbDriver, NoInstallerOnLinux) {
    EXPECT_FALSE(can_install());
    EXPECT_FALSE(helper_path());
    Dongle d;
    d.node = "/dev/bus/usb/001/005";
    const InstallResult r = install(d);
    EXPECT_FALSE(r.ok);
    // The refusal must name the device's node and the plugdev group, so the user learns what to
    // give access to.
    EXPECT_NE(r.message.find("/dev/bus/usb/001/005"), std::string::npos);
    EXPECT_NE(r.message.find("plugdev"), std::string::npos);
}

}  // namespace
}  // namespace hx::usbdriver
