/*
 * Scans for dongles and turns the result into one answer for the caller, whether to start now,
 * with a message box for each obstacle on the way. driver_check runs the scan, then stops at the
 * first case that fits: nothing found, all usable, or one blocked. The two text builders only
 * format what the scan returned; scanning and installing go through UsbDriver and every box
 * through Prompts.
 */
#include "ombrix/ui/driver_check.h"

#include <QApplication>
#include <QStringList>

#include "hxcommon/product.h"
#include "hxcommon/qt/qtext.h"
#include "ombrix/ui/deps.h"

namespace ombrix::ui {
namespace {

using hx::qtext::qs;

// The scan and the installer block the GUI thread; the wait cursor says so, and it is restored on
// every way out, exceptions included.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // Qt keeps override cursors on a stack, so a copy would pop one entry more than was pushed.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

QString dongle_ok_lines(const std::vector<hx::usbdriver::Dongle>& dongles) {
    QStringList lines;
    for (const auto& d : dongles)
        lines << qs(d.name) + ": USB access ok (kernel driver " + qs(d.service) + ") ✓";
    return lines.join("\n");
}

QString driver_needed_html(const hx::usbdriver::Dongle& dongle, bool can_install) {
    const QString product = qs(hx::product::get().name).toHtmlEscaped();
    QString html = "<b>" + qs(dongle.name).toHtmlEscaped() +
                   "</b> was found, but this user cannot open it (kernel driver <i>" +
                   qs(dongle.service).toHtmlEscaped() + "</i>).<br><br>" + product +
                   " needs read and write access to the USB device. ";
    if (can_install)
        html += "It can be set up automatically now.";
    else
        html +=
            "Install Debian's package <b>rtl-sdr</b> (its udev rules give the group <i>plugdev</i> access), "
            "add your user to that group, log in again and plug the dongle in again.";
    return html;
}

bool driver_check(UsbDriver& usb, Prompts& prompts, bool interactive,
                  const std::function<void()>& start_later) {
    std::vector<hx::usbdriver::Dongle> found;
    {
        // The inner scope ends before any box opens, so the user does not answer a prompt under a
        // wait cursor.
        const WaitCursor wait;
        found = usb.scan();
    }
    if (found.empty()) {
        prompts.warning(
            "RTL-SDR dongle",
            QString(NO_DONGLE) + ".\n\nPlug the dongle into a USB port and try again (Settings → Start).");
        return false;
    }
    // Only the first blocked dongle is named and installed: of ok, blocked, blocked it is the
    // second. The iterator points into `found`, which must stay unchanged until the install below.
    const auto blocked = std::find_if(found.begin(), found.end(), [](const auto& d) { return !d.ok; });
    if (blocked == found.end()) {
        if (interactive) prompts.info("RTL-SDR dongle", dongle_ok_lines(found));
        return true;
    }
    const bool can_install = usb.can_install();
    // The box comes first in the condition, so the user sees the instructions even when nothing
    // can be installed.
    if (!prompts.driver_needed(driver_needed_html(*blocked, can_install), can_install) || !can_install)
        return false;

    hx::usbdriver::InstallResult result;
    {
        const WaitCursor wait;
        result = usb.install(*blocked);
    }
    if (result.ok) {
        prompts.info("Driver installed",
                     "The driver has been installed. The measurement will start now.\n\nIf the dongle is not "
                     "found, unplug it and plug it in again.");
        start_later();
    } else {
        prompts.warning("Driver not installed", qs(result.message));
    }
    return false;
}

}  // namespace ombrix::ui
