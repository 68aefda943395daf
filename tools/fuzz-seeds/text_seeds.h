// The seeds of the targets that read text or a peer's bytes: NMEA sentences, an rtl_tcp server's
// greeting, console and stream, a transmitter list and settings files.
#pragma once

namespace ombrix::seeds {

void nmea_seeds();
void rtl_tcp_seeds();
void list_seeds();
void settings_seeds();

}  // namespace ombrix::seeds
