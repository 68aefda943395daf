// The production side of the settings dialog's tool seams: the NMEA reader on a serial port, the
// serial-port list and the desktop's file manager.
#pragma once

#include "ombrix/ui/deps.h"

namespace ombrix::ui {

GpsFactory system_gps();
PortLister system_ports();
// xdg-open through Qt; whether a file manager came up is not reported back.
FolderOpener desktop_folder_opener();

}  // namespace ombrix::ui
