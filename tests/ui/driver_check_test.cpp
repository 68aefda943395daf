// The dongle check's dialogue on a fake USB backend: no dongle, usable dongles, a dongle this
// user cannot open (Linux: explained, nothing installed) and a backend that can install.
#include "ombrix/ui/driver_check.h"

#include <gtest/gtest.h>

#include "support/qt_app.h"
#include "support/ui_fakes.h"

namespace ombrix::ui {
namespace {

using test::dongle;
using test::FakeUsbDriver;

struct CheckRun {
    bool result;
    int starts;
};

CheckRun check(FakeUsbDriver& usb, test::FakePrompts& prompts, bool interactive) {
    test::qt_app();
    int starts = 0;
    const bool ok = driver_check(usb, prompts, interactive, [&] { ++starts; });
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "wait cursor left behind";
    return {ok, starts};
}

TEST(DriverCheck, NoDongleWarnsInBothModes) {
    for (const bool interactive : {false, true}) {
        FakeUsbDriver usb;
        test::FakePrompts prompts;
        const CheckRun r = check(usb, prompts, interactive);
        EXPECT_FALSE(r.result);
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].kind, "warning");
        EXPECT_EQ(prompts.shown[0].title, "RTL-SDR dongle");
        EXPECT_EQ(prompts.shown[0].text,
                  "No RTL-SDR dongle was found.\n\nPlug the dongle into a USB port and try again (Settings → "
                  "Start).");
    }
}

TEST(DriverCheck, UsableDonglesListedOnlyWhenAsked) {
    FakeUsbDriver usb;
    usb.dongles = {dongle("Generic RTL2832U", "dvb_usb_rtl28xxu", true),
                   dongle("NooElec NESDR", "(none)", true)};
    test::FakePrompts quiet;
    EXPECT_TRUE(check(usb, quiet, false).result);
    EXPECT_TRUE(quiet.shown.empty());

    test::FakePrompts asked;
    EXPECT_TRUE(check(usb, asked, true).result);
    ASSERT_EQ(asked.shown.size(), 1u);
    EXPECT_EQ(asked.shown[0].kind, "info");
    EXPECT_EQ(asked.shown[0].text,
              "Generic RTL2832U: USB access ok (kernel driver dvb_usb_rtl28xxu) ✓\n"
              "NooElec NESDR: USB access ok (kernel driver (none)) ✓");
}

TEST(DriverCheck, InaccessibleDongleExplainedWithoutInstallOffer) {
    FakeUsbDriver usb;
    usb.dongles = {dongle("Generic RTL2832U", "dvb_usb_rtl28xxu", true), dongle("Evil & Co", "<b>x", false)};
    test::FakePrompts prompts;
    prompts.install = true;  // even a yes cannot install where nothing can be installed
    const CheckRun r = check(usb, prompts, true);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.starts, 0);
    EXPECT_TRUE(usb.installed.empty());
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, "driver");
    EXPECT_FALSE(prompts.offered_install);
    const QString html = prompts.shown[0].text;
    EXPECT_TRUE(
        html.startsWith("<b>Evil &amp; Co</b> was found, but this user cannot open it (kernel driver "
                        "<i>&lt;b&gt;x</i>)."));
    EXPECT_TRUE(html.contains("<b>rtl-sdr</b>"));
    EXPECT_TRUE(html.contains("<i>plugdev</i>"));
    EXPECT_FALSE(html.contains("WinUSB"));
}

// GCC 12 takes the strings of the rows' results, moved by its own basic_string, for uninitialised
// (-Wmaybe-uninitialized).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(DriverCheck, InstallingBackend) {
    struct Row {
        const char* name;
        bool accept;
        hx::usbdriver::InstallResult result;
        std::vector<std::pair<std::string, QString>> boxes;  // kind, title after the driver box
        int starts;
    };
    const std::vector<Row> rows = {
        {"installed", true, {true, ""}, {{"info", "Driver installed"}}, 1},
        {"refused", true, {false, "Installation was cancelled."}, {{"warning", "Driver not installed"}}, 0},
        {"cancelled", false, {true, ""}, {}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeUsbDriver usb;
        usb.installer = true;
        usb.result = row.result;
        usb.dongles = {dongle("Generic RTL2832U", "dvb_usb_rtl28xxu", false)};
        test::FakePrompts prompts;
        prompts.install = row.accept;
        const CheckRun r = check(usb, prompts, false);
        EXPECT_FALSE(r.result);
        EXPECT_EQ(r.starts, row.starts);
        EXPECT_TRUE(prompts.offered_install);
        ASSERT_EQ(prompts.shown.size(), 1 + row.boxes.size());
        for (std::size_t i = 0; i < row.boxes.size(); ++i) {
            EXPECT_EQ(prompts.shown[i + 1].kind, row.boxes[i].first);
            EXPECT_EQ(prompts.shown[i + 1].title, row.boxes[i].second);
        }
        if (!row.result.ok && row.accept) {
            EXPECT_EQ(prompts.shown[1].text, "Installation was cancelled.");
        }
        EXPECT_EQ(usb.installed.size(), row.accept ? 1u : 0u);
    }
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace ombrix::ui
