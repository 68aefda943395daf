#include "ombrix/ui/tooldeps.h"

#include <QDesktopServices>
#include <QUrl>

#include "ombrix/gps/gps.h"

namespace ombrix::ui {
namespace {

class ReaderDevice : public GpsDevice {
public:
    ReaderDevice(const std::string& port, int baud) : reader_(std::make_shared<gps::GpsReader>(port, baud)) {
        reader_->start();
    }
    // The reader's thread holds its own reference, so a thread that outlives the stop wait keeps
    // its reader alive.
    void stop() override { reader_->stop(); }
    std::optional<std::string> error() const override { return reader_->error(); }
    std::optional<std::pair<double, double>> position() const override { return reader_->position(); }
    std::optional<int> sats() const override { return reader_->fix().sats; }
    std::optional<double> last_fix() const override {
        const gps::GpsFix fix = reader_->fix();
        return fix.last_mono ? std::optional<double>(fix.last) : std::nullopt;
    }
    std::uint64_t dropped() const override { return reader_->dropped(); }

private:
    std::shared_ptr<gps::GpsReader> reader_;
};

}  // namespace

GpsFactory system_gps() {
    return [](const std::string& port, int baud) -> std::shared_ptr<GpsDevice> {
        return std::make_shared<ReaderDevice>(port, baud);
    };
}

PortLister system_ports() {
    return [] { return gps::list_ports(); };
}

FolderOpener desktop_folder_opener() {
    return [](const QString& dir) { return QDesktopServices::openUrl(QUrl::fromLocalFile(dir)); };
}

}  // namespace ombrix::ui
