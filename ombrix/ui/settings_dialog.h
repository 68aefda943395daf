// The settings dialog: receiver (source, start/stop, gain, crystal correction), level unit and
// calibration, meter display, GPS and manual position, report limits, volume and diagnostics.
//
// Every control takes its stored value before its signal is connected, so building the dialog
// changes no setting. Settings that only the window's looks depend on are written here; what
// changes the running receiver (start/stop, gain, correction, GPS port) is handed to the window
// through signals, the volume slider binds to the window's Listening, and the tools ask the
// window's measurements through SettingsHost, as another source asks whether it may be chosen.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrix/app/config.h"
#include "ombrix/ui/deps.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace ombrix::ui {

class Listening;

// The running chain's newest measurement of the input.
struct InputMeasurement {
    std::string kind;  // source kind of the chain that measured it
    double dbfs = 0.0;
    std::optional<double> gain_db;  // none under the device's automatic gain
};

// What the dialog asks of the window.
class SettingsHost {
public:
    virtual ~SettingsHost() = default;
    virtual config::Settings& settings() = 0;
    virtual bool save_settings() = 0;
    virtual std::string source_info() const = 0;
    // Whether the selected service is heard and how loud; the volume slider shows and sets it.
    virtual Listening& listening() = 0;
    // None when no chain runs or the running one has measured nothing yet.
    virtual std::optional<InputMeasurement> input_measurement() const = 0;
    // The crystal correction that puts the measured offset of the ensemble received now to zero;
    // none without a usable measurement.
    virtual std::optional<double> ppm_from_offset() const = 0;
    // Asked before another source is chosen; false keeps the source shown before.
    virtual bool may_change_source() = 0;
};

// The system services the dialog's tools use; MainWindowDeps supplies them.
struct SettingsDialogDeps {
    std::shared_ptr<Prompts> prompts;
    std::shared_ptr<UsbDriver> usb;
    PortLister list_ports;
    FolderOpener open_folder;
};

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Applies the stored meter display to every meter before any page creates one.
    SettingsDialog(SettingsHost& host, SettingsDialogDeps deps, QWidget* parent = nullptr);

    // The source name chosen in the list.
    std::string chosen_source() const;
    // Start/Stop shows whether the receiver runs, without asking for a change.
    void show_running(bool running);
    void show_device(const QString& text);
    // Offers "Automatic" and `gains` (dB, shown to 0.1 dB with `tenths`, else whole) and selects
    // the stored gain; false when the stored gain is not offered (Automatic is selected then).
    bool offer_gains(const std::vector<double>& gains, bool tenths);
    void show_gps_status(const QString& text);
    // The calibration line speaks of the configured source, which may have just changed.
    void refresh_calibration();

    // The tools, as their buttons reach them.
    void set_ppm_from_offset();
    void calibrate();
    // True when the RTL-SDR dongles can be opened now (see driver_check()).
    bool check_driver(bool interactive);
    void open_log_folder();
    void save_support_package();

    QComboBox* source_box() const { return source_; }
    QPushButton* start_button() const { return start_; }
    QLabel* device_label() const { return device_; }
    QCheckBox* autostart_box() const { return autostart_; }
    QComboBox* gain_box() const { return gain_; }
    QDoubleSpinBox* ppm_box() const { return ppm_; }
    QComboBox* unit_box() const { return unit_; }
    QLabel* calibration_label() const { return calibration_; }
    QComboBox* meter_style_box() const { return meter_style_; }
    QComboBox* orientation_box() const { return orientation_; }
    QCheckBox* peak_hold_box() const { return peak_hold_; }
    QComboBox* gps_port_box() const { return gps_port_; }
    QComboBox* gps_baud_box() const { return gps_baud_; }
    QLabel* gps_status_label() const { return gps_status_; }
    QLineEdit* position_edit() const { return position_; }
    // Empty: the default folder, which it shows greyed.
    QLineEdit* report_folder_edit() const { return report_folder_; }
    QLineEdit* map_tiles_edit() const { return map_tiles_; }
    QPushButton* map_tiles_button() const { return map_tiles_choose_; }
    QLabel* map_tiles_status_label() const { return map_tiles_status_; }
    QSlider* volume_slider() const { return volume_; }
    QCheckBox* detailed_log_box() const { return detailed_log_; }
    // The report-limit boxes by limit key, in the dialog's order.
    const std::vector<std::pair<std::string, QDoubleSpinBox*>>& limit_boxes() const { return limit_boxes_; }

signals:
    void runToggled(bool on);
    void gainChanged(std::optional<double> gain_db);  // none is automatic gain
    void ppmChanged(double ppm);
    // The stored GPS port or speed changed.
    void gpsChanged();
    // A driver was installed: the receiver should start after `delay_ms`.
    void startWanted(int delay_ms);

private:
    void build_receiver_group(QBoxLayout* column);
    void build_level_group(QBoxLayout* column);
    void build_display_group(QBoxLayout* column);
    void build_gps_group(QBoxLayout* column);
    void build_limits_group(QBoxLayout* column);
    void build_audio_group(QBoxLayout* column);
    void build_diagnostics_group(QBoxLayout* column);
    void fit_to_screen(QWidget* content);
    // Keeps the source shown before unless the window lets the new choice stand.
    void choose_source(int index);
    // The crystal correction in the steps the chosen source takes: whole ppm for the RTL-SDR.
    void fit_ppm_to_source();
    void apply_display();
    void fill_gps_ports();
    void store_gps();
    void store_map_tiles(const QString& folder);

    SettingsHost& host_;
    SettingsDialogDeps deps_;

    QComboBox* source_ = nullptr;
    int source_index_ = -1;  // the choice the window has let stand
    QPushButton* start_ = nullptr;
    QLabel* device_ = nullptr;
    QCheckBox* autostart_ = nullptr;
    QComboBox* gain_ = nullptr;
    QDoubleSpinBox* ppm_ = nullptr;
    QComboBox* unit_ = nullptr;
    QLabel* calibration_ = nullptr;
    QComboBox* meter_style_ = nullptr;
    QComboBox* orientation_ = nullptr;
    QCheckBox* peak_hold_ = nullptr;
    QComboBox* gps_port_ = nullptr;
    QComboBox* gps_baud_ = nullptr;
    QLabel* gps_status_ = nullptr;
    QLineEdit* position_ = nullptr;
    QLineEdit* report_folder_ = nullptr;
    QLineEdit* map_tiles_ = nullptr;
    QPushButton* map_tiles_choose_ = nullptr;
    QLabel* map_tiles_status_ = nullptr;
    QSlider* volume_ = nullptr;
    QCheckBox* detailed_log_ = nullptr;
    std::vector<std::pair<std::string, QDoubleSpinBox*>> limit_boxes_;
};

}  // namespace ombrix::ui
