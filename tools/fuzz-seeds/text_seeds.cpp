#include "tools/fuzz-seeds/text_seeds.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix/app/config.h"
#include "tools/fuzz-seeds/seed_files.h"

namespace ombrix::seeds {

namespace {

std::string nmea(std::string_view body) {
    std::uint8_t sum = 0;
    for (const char c : body) sum ^= static_cast<std::uint8_t>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    std::string sentence = "$";
    sentence.append(body);
    sentence.append(tail);
    return sentence;
}

// The NMEA target's first byte: each read of the port brings (its low 7 bits + 1) bytes, and a
// read time-out follows each when its top bit is set.
std::string reads(unsigned size, bool pause_after_each) {
    return std::string(1, static_cast<char>((size - 1) | (pause_after_each ? 0x80u : 0u)));
}

}  // namespace

void nmea_seeds() {
    write("nmea", "rmc-gga",
          reads(128, false) + nmea("GPRMC,092751.000,A,5321.6802,N,00630.3371,W,0.06,31.66,280511,,,A") +
              nmea("GPGGA,092751.000,5321.6802,N,00630.3371,W,1,8,1.03,61.7,M,55.3,M,,"));
    // Sentences split across reads.
    write("nmea", "gnss-south-east",
          reads(16, false) + nmea("GNRMC,235959.50,A,3351.8200,S,15112.5600,E,12.5,270.0,311226,,,D") +
              nmea("GNGGA,235959.50,3351.8200,S,15112.5600,E,2,12,0.8,-3.2,M,22.0,M,1.0,0000"));
    // Lines ended by read time-outs as well as by line feeds.
    write("nmea", "no-fix",
          reads(40, true) + nmea("GPRMC,000000.00,V,,,,,,,010100,,,N") +
              nmea("GPGGA,000000.00,,,,,0,0,,,M,,M,,") +
              "$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74\r\n");
    // A coordinate that is no number, with a checksum and without, between good sentences.
    write("nmea", "bad-coordinate",
          reads(128, false) + nmea("GPGGA,092751.000,5321.6802,N,00630.3371,W,1,8,1.03,61.7,M,55.3,M,,") +
              nmea("GPRMC,092752.000,A,53A1.6802,N,00630.3371,W,0.06,31.66,280511,,,A") +
              "$GPGGA,092753.000,5321.6802,N,006-0.3371,W,1,8,1.03,61.7,M,55.3,M,,\r\n" +
              nmea("GPRMC,092754.000,A,5321.6802,N,00630.3371,W,0.06,31.66,280511,,,A"));
    // Values past the globe's and a receiver's bounds, each in a sentence with a good checksum.
    write("nmea", "out-of-range",
          reads(128, false) + nmea("GPRMC,092751.000,A,9959.999,N,18100.0,E,0.06,31.66,280511,,,A") +
              nmea("GPGGA,092752.000,4899.0,N,00630.3371,X,1,8,1.03,999999999,M,55.3,M,,") +
              nmea("GPRMC,092753.000,A,5321.6802,Q,00630.3371,W,0.06,31.66,280511,,,A") +
              nmea("GPRMC,092753.500,A,5321.6802,N,00630.3371,W,12345678901234567890,31.66,280511,,,A") +
              nmea("GPRMC,092754.000,A,5321.6802,N,00630.3371,W,0.06,31.66,280511,,,A"));
}

namespace {

// The rtl_tcp target's first byte: whether the server hangs up after its last unit, the block size
// (2 << 3 × `block`: 2, 16, 128, 1024 bytes), the sample rate (1000, 100 000, 2 048 000, 0 samples/s
// by `rate`), a cancel after the first block and a gain request. Then the greeting, the console and
// the stream, one unit a second.
Bytes rtl_choice(bool hang_up, unsigned block, unsigned rate, bool cancel, bool gain) {
    return {static_cast<std::uint8_t>((hang_up ? 1u : 0u) | block << 1 | rate << 3 | (cancel ? 0x20u : 0u) |
                                      (gain ? 0x40u : 0u))};
}

}  // namespace

void rtl_tcp_seeds() {
    const Bytes greeting{'R', 'T', 'L', '0', 0, 0, 0, 5, 0, 0, 0, 29};
    const auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    const auto seed = [](Bytes choice, const std::vector<Bytes>& pieces) {
        const Bytes rest = units(pieces);
        choice.insert(choice.end(), rest.begin(), rest.end());
        return choice;
    };
    const Bytes samples(1024, 0x80);
    write("rtl_tcp", "started",
          seed(rtl_choice(true, 3, 1, false, true),
               {greeting,
                text("Found 1 device(s):\n  0:  Realtek, RTL2838UHIDIR, SN: 00000001\n\nUsing de"
                     "vice 0: Generic RTL2832U OEM\nFound Rafael Micro R820T tuner\nlistening...\n"),
                samples, samples, samples}));
    write("rtl_tcp", "no-permission",
          seed(rtl_choice(true, 1, 0, true, true),
               {Bytes{'R', 'T', 'L', '0', 0, 0, 0, 1, 0, 0, 0, 14},
                text("Found 1 device(s):\nusb_open error -3\nPlease fix the device permissions, e.g. by "
                     "installing "
                     "the udev rules file rtl-sdr.rules\r\nFailed to open rtlsdr device #0.\n"),
                Bytes(40, 0x7F)}));
    write("rtl_tcp", "no-device",
          seed(rtl_choice(true, 0, 0, false, false),
               {Bytes{'R', 'T', 'L', '1'}, text("No supported devices found.")}));
    // A byte a second after the greeting, and then silence: given up after ten seconds.
    std::vector<Bytes> trickle{greeting, {}};
    for (int i = 0; i < 12; ++i) trickle.push_back({0x80});
    write("rtl_tcp", "trickle", seed(rtl_choice(false, 1, 0, false, false), trickle));
    // Half a greeting, the connection held open.
    write("rtl_tcp", "held-greeting",
          seed(rtl_choice(false, 0, 2, false, false), {Bytes(greeting.begin(), greeting.begin() + 6)}));
}

void list_seeds() {
    write("transmitter_list", "list",
          "MainId;SubId;name;channel;lat;lon\r\n"
          "1;1;Zürich Uetliberg;12C;47,3517;8,4906\r\n"
          "1;2;Säntis;12C;47.2494;9.3432\n"
          "11;5;Hoher Kasten;;+47.2839;9.4861\n"
          "# comment\n"
          "70;23;Bantiger;5A\n");
}

void settings_seeds() {
    ombrix::config::Settings cfg = ombrix::config::defaults();
    write("settings", "defaults", ombrix::config::serialise(cfg));
    ombrix::config::set_gain(cfg, 29.7);
    ombrix::config::set_selected_service(cfg, 0xF201);
    ombrix::config::set_limit(cfg, "mer_min", 12.5);
    ombrix::config::store_calibration(cfg, "rtl", {29.7, -64.25});
    ombrix::config::set_operator_name(cfg, "Anaïs Müller");
    write("settings", "calibrated", ombrix::config::serialise(cfg));
    write("settings", "hand-edited",
          std::string_view("{\"freq\": 227360000, \"gps_baud\": 9600.0, \"limits\": {\"cnr_min\": 12}}\n"));
    // Hand edits the program holds to its ranges, of types it does not take, and a file it does not
    // read at all (moved aside at start).
    write(
        "settings", "out-of-range",
        std::string_view(
            R"({"source": "Simulator", "ppm": 1e308, "volume": 7, "peak_time": 1e9, "gps_baud": 0, "log_detailed": 1,
 "default_cal": {"sim": 1e300, "rtl": "-18", "airspy": -1e300},
 "cal": {"rtl": {"gain": 1e9, "k": -1e300}, "sdrplay": {"gain": 20.0}},
 "limits": {"level_min_dbm": 1e300, "fic_err_max": -5, "loudness_tol": -3, "true_peak_max": 3.5, "custom": 1}}
)"));
    write(
        "settings", "wrong-types",
        std::string_view(
            R"({"source": 5, "freq": "225.6", "gain": "x", "ppm": [1], "autostart": "yes", "volume": null, "audio": 0,
 "service": 1.5, "level_unit": {}, "meter_style": 1, "peak_hold": "no", "peak_time": 1.5,
 "log_detailed": "", "gps_port": [], "gps_baud": 9600.5, "tii_csv": false, "operator": 5,
 "default_cal": [], "cal": "none", "limits": 5}
)"));
    write("settings", "byte-order-mark", std::string_view("\xEF\xBB\xBF{\"freq\": 227360000}"));
}

}  // namespace ombrix::seeds
