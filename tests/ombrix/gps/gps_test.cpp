#include "ombrix/gps/gps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "hxcommon/diaglog.h"
#include "support/log_capture.h"
#include "support/qt_app.h"

namespace ombrix::gps {
namespace {

using namespace std::chrono_literals;

// The textbook sentences, with their published checksums.
constexpr const char* RMC = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
constexpr const char* GGA = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

std::string with_checksum(const std::string& body) {
    unsigned x = 0;
    for (char c : body.substr(1)) x ^= static_cast<unsigned char>(c);
    char cs[4];
    std::snprintf(cs, sizeof cs, "*%02X", x);
    return body + cs;
}

TEST(Gps, Degrees) {
    EXPECT_NEAR(*nmea_degrees("512.5", "S"), -(5 + 12.5 / 60), 1e-12);
    EXPECT_NEAR(*nmea_degrees("512.5", "N"), 5 + 12.5 / 60, 1e-12);
    EXPECT_NEAR(*nmea_degrees("01131.000", "W"), -(11 + 31.0 / 60), 1e-12);
    EXPECT_FALSE(nmea_degrees("", "S"));
    for (const char* bad : {"nan", "inf", "0x10", "12,5", "1e3", "-", "."})
        EXPECT_THROW(nmea_degrees(bad, "N"), std::invalid_argument) << bad;
}

TEST(Gps, Checksums) {
    struct Case {
        std::string line;
        bool ok;
    };
    const Case cases[] = {
        {RMC, true},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6a", true},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6B", false},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*", false},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*G1", false},
        {"$GPRMC,123519,A", true},  // cut short before the checksum
        {with_checksum("$GPTXT,ab") + "", true},
        {"$GPTXT,a\xEF\xBF\xBD"
         "b*" +
             with_checksum("$GPTXT,ab").substr(10),
         false},  // one non-ASCII byte
        {"$GPTXT,a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b*" +
             with_checksum("$GPTXT,ab").substr(10),
         true},  // two cancel
    };
    for (const Case& c : cases) EXPECT_EQ(nmea_checksum_ok(c.line), c.ok) << c.line;
}

// Sentences applied in order to a new reader, on a clock that stands still.
TEST(Gps, Sentences) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool fix;
        std::optional<double> lat, lon, speed_kmh, alt;
        std::optional<int> sats;
        std::optional<std::string> utc;
        bool position;
    };
    const double lat = 48 + 7.038 / 60, lon = 11 + 31.0 / 60;
    const Case cases[] = {
        {"RMC", {RMC}, true, lat, lon, 22.4 * 1.852, {}, {}, "940323 123519", true},
        {"GGA", {GGA}, true, lat, lon, {}, 545.4, 8, {}, true},
        {"any talker",
         {with_checksum("$GNRMC,010203.50,A,4807.038,N,01131.000,E,,,311224,,")},
         true,
         lat,
         lon,
         {},
         {},
         {},
         "241231 010203",
         true},
        {"void RMC",
         {RMC, with_checksum("$GPRMC,123520,V,,,,,,,230394,,")},
         false,
         lat,
         lon,
         22.4 * 1.852,
         {},
         {},
         "940323 123519",
         false},
        {"GGA quality 0 keeps the fix",
         {RMC, with_checksum("$GPGGA,1,0000.000,N,00000.000,E,0,08,0.9,1.0,M,,M,,")},
         true,
         lat,
         lon,
         22.4 * 1.852,
         {},
         {},
         "940323 123519",
         true},
        {"GGA quality 6",
         {with_checksum("$GPGGA,1,4807.038,N,01131.000,E,6,,0.9,1.0,M,,M,,")},
         true,
         lat,
         lon,
         {},
         {},
         {},
         {},
         true},
        {"empty latitude",
         {with_checksum("$GPRMC,1,A,,N,01131.000,E,1.0,,010101,,")},
         true,
         {},
         lon,
         1.852,
         {},
         {},
         "010101 1",
         false},
        {"empty longitude",
         {with_checksum("$GPGGA,1,4807.038,N,,E,1,05,0.9,1.0,M,,M,,")},
         true,
         lat,
         {},
         {},
         1.0,
         5,
         {},
         false},
        {"bad checksum dropped",
         {std::string(RMC).replace(std::string(RMC).size() - 2, 2, "00")},
         false,
         {},
         {},
         {},
         {},
         {},
         {},
         false},
        {"short RMC ignored",
         {with_checksum("$GPRMC,1,A,4807.038,N,01131.000,E")},
         false,
         {},
         {},
         {},
         {},
         {},
         {},
         false},
        {"a speed beyond any number of km/h keeps the last",
         {RMC, with_checksum("$GPRMC,1,A,4807.038,N,01131.000,E,1" + std::string(308, '0') + ",,230394,,")},
         true,
         lat,
         lon,
         22.4 * 1.852,
         {},
         {},
         "940323 1",
         true},
        {"other sentence",
         {with_checksum("$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00")},
         false,
         {},
         {},
         {},
         {},
         {},
         {},
         false},
    };
    for (const Case& c : cases) {
        GpsReader r("none");
        const SteadyClock::time_point t0{};
        r.set_clocks_for_test([&] { return t0 + 100s; }, [] { return 1.7e9; });
        for (const std::string& line : c.lines) r.parse(line);
        const GpsFix f = r.fix();
        EXPECT_EQ(f.fix, c.fix) << c.what;
        const auto near = [&](std::optional<double> got, std::optional<double> want, const char* field) {
            ASSERT_EQ(got.has_value(), want.has_value()) << c.what << " " << field;
            if (got) {
                EXPECT_NEAR(*got, *want, 1e-9) << c.what << " " << field;
            }
        };
        near(f.lat, c.lat, "lat");
        near(f.lon, c.lon, "lon");
        near(f.speed_kmh, c.speed_kmh, "speed");
        near(f.alt, c.alt, "alt");
        EXPECT_EQ(f.sats, c.sats) << c.what;
        EXPECT_EQ(f.utc, c.utc) << c.what;
        EXPECT_EQ(r.position().has_value(), c.position) << c.what;
    }
}

TEST(Gps, MalformedCoordinateKeepsNothingOfTheSentence) {
    GpsReader r("none");
    r.parse(GGA);
    EXPECT_THROW(r.parse(with_checksum("$GPRMC,1,A,12x4.0,N,01131.000,E,1.0,,010101,,")),
                 std::invalid_argument);
    EXPECT_EQ(r.fix().sats, 8);
    EXPECT_NEAR(*r.fix().lat, 48 + 7.038 / 60, 1e-9);
}

// Receivers send coordinates that are no number at start-up and over a noisy line. Such a
// sentence, with its checksum or without one, is dropped and counted, and the log hears of them
// once a minute; the sentences around it are read.
TEST(Gps, ASentenceWhoseCoordinateIsNoNumberIsDroppedCountedAndLoggedOnceAMinute) {
    const test::LogCapture log(hx::log::Level::Warning);
    GpsReader r("none");
    SteadyClock::time_point now{};
    r.set_clocks_for_test([&] { return now; }, [] { return 1.7e9; });
    const std::string bad_lat =
        with_checksum("$GPRMC,123520,A,48A7.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
    const std::string bad_lon =
        "$GPGGA,123521,4807.038,N,011\x01"
        "1.000,E,1,09,0.9,545.4,M,46.9,M,,";
    struct Step {
        std::chrono::seconds at;
        std::string bytes;
    } const steps[] = {
        {0s, std::string(GGA) + "\r\n" + bad_lat + "\r\n"},
        {10s, bad_lon + "\r\n" + bad_lat.substr(0, 20)},  // the rest of the sentence comes later
        {20s, bad_lat.substr(20) + "\r\n"},
        {59s, bad_lat + "\r\n"},
        {60s, bad_lon + "\r\n"},
        {61s, bad_lat + "\r\n" + RMC + "\r\n"},
    };
    std::vector<std::size_t> logged;
    for (const Step& step : steps) {
        now = SteadyClock::time_point{} + step.at;
        r.receive(step.bytes);
        logged.push_back(log.lines().size());
    }
    EXPECT_EQ(r.dropped(), 6u);
    EXPECT_EQ(logged, (std::vector<std::size_t>{1, 1, 1, 1, 2, 2}));
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[0].find("1 sentence"), std::string::npos) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find(bad_lat), std::string::npos) << log.lines()[0];
    // Four more since, the last with its control character shown as "?".
    EXPECT_NE(log.lines()[1].find("4 sentence"), std::string::npos) << log.lines()[1];
    EXPECT_NE(log.lines()[1].find("011?1.000"), std::string::npos) << log.lines()[1];
    // The fix is the good sentences' alone.
    const GpsFix f = r.fix();
    EXPECT_TRUE(f.fix);
    EXPECT_EQ(f.sats, 8);
    EXPECT_EQ(f.utc, "940323 123519");
    EXPECT_NEAR(*f.speed_kmh, 22.4 * 1.852, 1e-9);
    EXPECT_TRUE(r.position());
}

// The age is measured on the monotonic clock; the wall clock does not enter it.
TEST(Gps, PositionAge) {
    struct Case {
        std::chrono::milliseconds age;
        bool fresh;
    };
    for (const Case c : {Case{4900ms, true}, Case{5000ms, false}, Case{60000ms, false}}) {
        GpsReader r("none");
        SteadyClock::time_point now{};
        double wall = 1.7e9;
        r.set_clocks_for_test([&] { return now; }, [&] { return wall; });
        r.parse(RMC);
        now += c.age;
        wall -= 3600;  // the system clock set back an hour
        EXPECT_EQ(r.position().has_value(), c.fresh) << c.age.count();
    }
}

// Qt takes the numeric locale from the environment; in German "51.5" is no number to strtod.
// The sentences must read the same.
TEST(Gps, SentencesReadTheSameUnderAGermanLocale) {
    char tmpl[] = "/tmp/gps-locale-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    const std::string target = (dir / "de_DE.UTF-8").string();
    const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr};
    pid_t pid = -1;
    int status = -1;
    if (::posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
        ::waitpid(pid, &status, 0);
    ::setenv("LOCPATH", dir.c_str(), 1);
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (german) {
        EXPECT_EQ(std::strtod("51.5", nullptr), 51.0);  // the locale is in force
        EXPECT_NEAR(*nmea_degrees("4807.038", "N"), 48 + 7.038 / 60, 1e-12);
        GpsReader r("none");
        r.parse(GGA);
        EXPECT_EQ(r.fix().alt, 545.4);
        std::setlocale(LC_NUMERIC, "C");
    }
    ::unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
    if (!german) GTEST_SKIP() << "no German locale could be built";
}

TEST(Gps, StopOfANeverStartedReader) {
    auto r = std::make_shared<GpsReader>("/dev/null-gps");
    r->stop();
    EXPECT_FALSE(r->error());
}

// Every message that Qt hands to its message handler while this lives.
class QtMessages {
public:
    QtMessages() { previous_ = qInstallMessageHandler(&QtMessages::keep); }
    ~QtMessages() { qInstallMessageHandler(previous_); }
    static std::vector<std::string> taken() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    static void keep(QtMsgType, const QMessageLogContext&, const QString& text) {
        std::lock_guard lock(mutex_);
        messages_.push_back(text.toStdString());
    }
    static inline std::mutex mutex_;
    static inline std::vector<std::string> messages_;
    QtMessageHandler previous_ = nullptr;
};

// The reader on one end of a pseudo-terminal: sentences arrive, and closing the other end is an
// unplugged receiver. The reader reports through its fields alone: Qt has nothing to say.
TEST(Gps, ReadsAPortAndNoticesItsLoss) {
    test::qt_app();
    const QtMessages qt_messages;
    const test::LogCapture log(hx::log::Level::Warning);
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    auto r = std::make_shared<GpsReader>(name, 9600);
    r->start();
    const auto poll = [](auto pred) {
        for (int i = 0; i < 1000; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    // Noise first: an overlong line without end, a line without "$", then the sentences.
    const std::string noise(600, 'x');
    const std::string text = noise + "\r\ngarbage\r\n  " + std::string(GGA) + "\r\n" + RMC + "\r\n";
    EXPECT_TRUE(poll([&] {
        [[maybe_unused]] ssize_t n = ::write(master, text.data(), text.size());
        return r->position().has_value();
    }));
    EXPECT_EQ(r->fix().sats, 8);
    EXPECT_FALSE(r->error());
    // A sentence whose coordinate is no number, with its checksum and without, keeps the port
    // and the fix: the next sentence is read at once, and the error never shows.
    const std::string bad = "$GPRMC,123520,A,48A7.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
    const std::string next = with_checksum("$GPGGA,123521,4807.038,N,01131.000,E,1,09,0.9,545.4,M,46.9,M,,");
    const std::string more = with_checksum(bad) + "\r\n" + bad + "\r\n" + next + "\r\n";
    ASSERT_EQ(::write(master, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    bool kept = true;
    EXPECT_TRUE(poll([&] {
        kept = kept && !r->error() && r->position();
        return r->fix().sats == 9;
    }));
    EXPECT_TRUE(kept);
    EXPECT_EQ(r->dropped(), 2u);
    EXPECT_EQ(log.lines().size(), 1u);
    ::close(slave);
    ::close(master);
    EXPECT_TRUE(poll([&] { return r->error().has_value(); }));
    EXPECT_FALSE(r->fix().fix);
    r->stop();
    EXPECT_EQ(QtMessages::taken(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ombrix::gps
