#include "ombrix/gps/gps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Waits up to 10 s for the reader's thread to make `pred` true.
template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 1000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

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
    EXPECT_NEAR(*nmea_degrees("512.5", "S", Axis::latitude), -(5 + 12.5 / 60), 1e-12);
    EXPECT_NEAR(*nmea_degrees("512.5", "N", Axis::latitude), 5 + 12.5 / 60, 1e-12);
    EXPECT_NEAR(*nmea_degrees("01131.000", "W", Axis::longitude), -(11 + 31.0 / 60), 1e-12);
    EXPECT_FALSE(nmea_degrees("", "S", Axis::latitude));
    EXPECT_FALSE(nmea_degrees("", "X", Axis::longitude));
    for (const char* bad : {"nan", "inf", "0x10", "12,5", "1e3", "-", "."})
        EXPECT_THROW(nmea_degrees(bad, "N", Axis::latitude), std::invalid_argument) << bad;
}

// The edges of the globe and of a minute: what lies on them is a place, what lies past them is not.
TEST(Gps, DegreesOutOfRange) {
    struct Case {
        const char* v;
        const char* hemi;
        Axis axis;
        std::optional<double> degrees;  // none: refused
    };
    const Case cases[] = {
        {"9000.000", "N", Axis::latitude, 90.0},
        {"9000.000", "S", Axis::latitude, -90.0},
        {"18000.000", "W", Axis::longitude, -180.0},
        {"4859.9999", "N", Axis::latitude, 48 + 59.9999 / 60},
        {"0000.000", "E", Axis::longitude, 0.0},
        {"9959.999", "N", Axis::latitude, {}},   // 99° 59.999'
        {"18100.0", "E", Axis::longitude, {}},   // 181°
        {"9000.001", "N", Axis::latitude, {}},   // just past the pole
        {"18000.01", "E", Axis::longitude, {}},  // just past the date line
        {"99999999.0", "N", Axis::latitude, {}},
        {"99999999.0", "E", Axis::longitude, {}},
        {"4899.0", "N", Axis::latitude, {}},  // 99 minutes
        {"4860.0", "N", Axis::latitude, {}},  // 60 minutes
        {"01160.0", "E", Axis::longitude, {}},
        {"-4807.038", "N", Axis::latitude, {}},  // the sign is the hemisphere's
        {"4807.038", "X", Axis::latitude, {}},
        {"01131.000", "Q", Axis::longitude, {}},
        {"4807.038", "E", Axis::latitude, {}},  // a longitude's hemisphere
        {"01131.000", "N", Axis::longitude, {}},
        {"4807.038", "", Axis::latitude, {}},
        {"4807.038", "n", Axis::latitude, {}},
    };
    for (const Case& c : cases) {
        if (c.degrees) {
            EXPECT_NEAR(*nmea_degrees(c.v, c.hemi, c.axis), *c.degrees, 1e-12) << c.v << c.hemi;
        } else {
            EXPECT_THROW(nmea_degrees(c.v, c.hemi, c.axis), std::invalid_argument) << c.v << c.hemi;
        }
    }
}

// A sentence with a value that no receiver reports is dropped whole and counted: the fix, the
// position and the speed stay those of the last good sentence.
TEST(Gps, SentencesWithValuesOutOfRangeAreDroppedAndCounted) {
    struct Case {
        const char* what;
        std::string sentence;
        bool dropped;
    };
    const std::string twenty_digits = "12345678901234567890";
    const Case cases[] = {
        {"a latitude past the pole", with_checksum("$GPRMC,1,A,9959.999,N,18100.0,E,1.0,,010101,,"), true},
        {"a longitude past the date line", with_checksum("$GPRMC,1,A,4807.038,N,18100.0,E,1.0,,010101,,"),
         true},
        {"a latitude of eight digits", with_checksum("$GPGGA,1,99999999.0,N,01131.000,E,1,05,0.9,1.0,M,,M,,"),
         true},
        {"99 minutes", with_checksum("$GPGGA,1,4899.0,N,01131.000,E,1,05,0.9,1.0,M,,M,,"), true},
        {"hemisphere X", with_checksum("$GPRMC,1,A,4807.038,X,01131.000,E,1.0,,010101,,"), true},
        {"hemisphere Q", with_checksum("$GPGGA,1,4807.038,N,01131.000,Q,1,05,0.9,1.0,M,,M,,"), true},
        {"a speed of twenty digits",
         with_checksum("$GPRMC,1,A,4807.038,N,01131.000,E," + twenty_digits + ",,010101,,"), true},
        {"a speed past 1000 knots", with_checksum("$GPRMC,1,A,4807.038,N,01131.000,E,1000.1,,010101,,"),
         true},
        {"a negative speed", with_checksum("$GPRMC,1,A,4807.038,N,01131.000,E,-1.0,,010101,,"), true},
        {"an altitude of 999999999 m",
         with_checksum("$GPGGA,1,4807.038,N,01131.000,E,1,05,0.9,999999999,M,,M,,"), true},
        {"an altitude deep below the sea",
         with_checksum("$GPGGA,1,4807.038,N,01131.000,E,1,05,0.9,-1000.1,M,,M,,"), true},
        {"an altitude past the bound without a satellite count",
         with_checksum("$GPGGA,1,4807.038,N,01131.000,E,1,,0.9,100000.1,M,,M,,"), true},
        // On the bounds, a place.
        {"1000 knots", with_checksum("$GPRMC,1,A,4807.038,N,01131.000,E,1000.0,,010101,,"), false},
        {"100 km up", with_checksum("$GPGGA,1,4807.038,N,01131.000,E,1,05,0.9,100000,M,,M,,"), false},
        {"1000 m down", with_checksum("$GPGGA,1,4807.038,N,01131.000,E,1,05,0.9,-1000,M,,M,,"), false},
        // A void RMC carries no position to judge.
        {"a void RMC", with_checksum("$GPRMC,1,V,9959.999,X,18100.0,Q,99999,,010101,,"), false},
    };
    for (const Case& c : cases) {
        GpsReader r("none");
        r.set_clocks_for_test([] { return SteadyClock::time_point{} + 100s; }, [] { return 1.7e9; });
        r.receive(std::string(RMC) + "\r\n" + GGA + "\r\n" + c.sentence + "\r\n");
        const GpsFix f = r.fix();
        EXPECT_EQ(r.dropped(), c.dropped ? 1u : 0u) << c.what;
        if (!c.dropped) continue;
        EXPECT_TRUE(f.fix) << c.what;
        EXPECT_NEAR(*f.lat, 48 + 7.038 / 60, 1e-9) << c.what;
        EXPECT_NEAR(*f.lon, 11 + 31.0 / 60, 1e-9) << c.what;
        EXPECT_NEAR(*f.speed_kmh, 22.4 * 1.852, 1e-9) << c.what;
        EXPECT_EQ(f.alt, 545.4) << c.what;
        EXPECT_EQ(f.sats, 8) << c.what;
        EXPECT_EQ(f.utc, "940323 123519") << c.what;
        EXPECT_TRUE(r.position()) << c.what;
    }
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
        {"GGA quality 0 ends the fix",
         {RMC, with_checksum("$GPGGA,1,0000.000,N,00000.000,E,0,08,0.9,1.0,M,,M,,")},
         false,
         lat,
         lon,
         22.4 * 1.852,
         {},
         {},
         "940323 123519",
         false},
        {"GGA without a quality ends the fix",
         {GGA, with_checksum("$GPGGA,1,4807.038,N,01131.000,E,,08,0.9,1.0,M,,M,,")},
         false,
         lat,
         lon,
         {},
         545.4,
         8,
         {},
         false},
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
        {"a speed beyond any number of km/h is no speed: the sentence is refused",
         {RMC, with_checksum("$GPRMC,1,A,4807.038,N,01131.000,E,1" + std::string(308, '0') + ",,230394,,")},
         true,
         lat,
         lon,
         22.4 * 1.852,
         {},
         {},
         "940323 123519",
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
        for (const std::string& line : c.lines) r.receive(line + "\r\n");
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

// A sentence whose checksum does not match is dropped and counted with those of a bad value.
TEST(Gps, ASentenceWithAWrongChecksumIsDroppedAndCounted) {
    const test::LogCapture log(hx::log::Level::Warning);
    GpsReader r("none");
    const std::string wrong = std::string(RMC).replace(std::string(RMC).size() - 2, 2, "00");
    std::string no_hex = with_checksum("$GPGGA,1,4807.038,N,01131.000,E,1,05,0.9,1.0,M,,M,,");
    no_hex.replace(no_hex.size() - 2, 2, "G1");
    r.receive(wrong + "\r\n" + no_hex + "\r\n");
    EXPECT_EQ(r.dropped(), 2u);
    EXPECT_FALSE(r.fix().fix);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("checksum"), std::string::npos) << log.lines()[0];
    r.receive(std::string(GGA) + "\r\n");
    EXPECT_EQ(r.dropped(), 2u);
    EXPECT_TRUE(r.position());
}

// Fixes a second apart, as a receiver sends them: an RMC and a GGA of each time of fix.
struct TimedFix {
    std::chrono::milliseconds at;
    const char* time;
    const char* lat;  // ddmm.mmm north
    const char* lon;  // dddmm.mmm east
};

std::string sentences_of(const TimedFix& f) {
    return with_checksum(std::string("$GPRMC,") + f.time + ",A," + f.lat + ",N," + f.lon +
                         ",E,0.0,,241226,,") +
           "\r\n" +
           with_checksum(std::string("$GPGGA,") + f.time + "," + f.lat + ",N," + f.lon +
                         ",E,1,08,0.9,1.0,M,,M,,") +
           "\r\n";
}

// A fix farther from the last one than 1000 km/h reach is held back and logged until a fix of
// a later time confirms it; the RMC and GGA of one time do not confirm each other.
TEST(Gps, AJumpNoVehicleMakesWaitsForConfirmation) {
    constexpr const char *MUNICH = "4808.000", *MUNICH_E = "01134.000";
    constexpr const char *BERLIN = "5231.000", *BERLIN_E = "01324.000";  // 504 km north
    const struct {
        const char* what;
        std::vector<TimedFix> fixes;
        double lat;  // degrees north at the end
        std::uint64_t jumps;
    } cases[] = {
        {"alternating every second stays",
         {{0ms, "100000", MUNICH, MUNICH_E},
          {1000ms, "100001", BERLIN, BERLIN_E},
          {2000ms, "100002", MUNICH, MUNICH_E},
          {3000ms, "100003", BERLIN, BERLIN_E},
          {4000ms, "100004", MUNICH, MUNICH_E},
          {5000ms, "100005", BERLIN, BERLIN_E}},
         48 + 8.0 / 60,
         3},
        {"a jump confirmed by the next fix is taken",
         {{0ms, "100000", MUNICH, MUNICH_E},
          {1000ms, "100001", BERLIN, BERLIN_E},
          {2000ms, "100002", BERLIN, "01324.010"}},
         52 + 31.0 / 60,
         1},
        {"a move at motorway speed is taken at once",
         {{0ms, "100000", MUNICH, MUNICH_E}, {1000ms, "100001", "4808.020", MUNICH_E}},
         48 + 8.02 / 60,
         0},
        {"504 km in 45 minutes is a flight, taken",
         {{0ms, "100000", MUNICH, MUNICH_E}, {2700000ms, "104500", BERLIN, BERLIN_E}},
         52 + 31.0 / 60,
         0},
    };
    for (const auto& c : cases) {
        const test::LogCapture log(hx::log::Level::Warning);
        GpsReader r("none");
        SteadyClock::time_point now{};
        r.set_clocks_for_test([&] { return now; }, [] { return 1.7e9; });
        for (const TimedFix& f : c.fixes) {
            now = SteadyClock::time_point{} + f.at;
            r.receive(sentences_of(f));
        }
        ASSERT_TRUE(r.position()) << c.what;
        EXPECT_NEAR(r.position()->first, c.lat, 1e-9) << c.what;
        EXPECT_EQ(r.jumps(), c.jumps) << c.what;
        EXPECT_EQ(r.dropped(), 0u) << c.what;
        // The first jump is logged at once, the rest with the next line a minute later.
        ASSERT_EQ(log.lines().size(), c.jumps ? 1u : 0u) << c.what;
        if (c.jumps) {
            EXPECT_NE(log.lines()[0].find("504."), std::string::npos) << log.lines()[0];
        }
    }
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
        EXPECT_NEAR(*nmea_degrees("4807.038", "N", Axis::latitude), 48 + 7.038 / 60, 1e-12);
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
    // Noise first: an overlong line without end, a line without "$", then the sentences.
    const std::string noise(600, 'x');
    const std::string text = noise + "\r\ngarbage\r\n  " + std::string(GGA) + "\r\n" + RMC + "\r\n";
    EXPECT_TRUE(eventually([&] {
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
    EXPECT_TRUE(eventually([&] {
        kept = kept && !r->error() && r->position();
        return r->fix().sats == 9;
    }));
    EXPECT_TRUE(kept);
    EXPECT_EQ(r->dropped(), 2u);
    EXPECT_EQ(log.lines().size(), 1u);
    ::close(slave);
    ::close(master);
    EXPECT_TRUE(eventually([&] { return r->error().has_value(); }));
    EXPECT_FALSE(r->fix().fix);
    r->stop();
    EXPECT_EQ(QtMessages::taken(), std::vector<std::string>{});
}

// A storm of sentences while a second reader of the same port takes bytes between the poll that
// reports them and the reader's read, which then finds nothing: that is no hang-up, the port
// stays open and the error never shows. Closing the other end afterwards still is one.
TEST(Gps, AReadThatFindsNothingIsNoHangUp) {
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    auto r = std::make_shared<GpsReader>(name, 115200);
    r->start();
    ASSERT_TRUE(eventually([&] {
        const std::string line = std::string(GGA) + "\r\n";
        [[maybe_unused]] ssize_t n = ::write(master, line.data(), line.size());
        return r->position().has_value();
    }));
    std::atomic<bool> stealing{true};
    std::thread thief([&] {
        const int fd = ::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK);
        char buf[64];
        while (stealing)
            if (fd >= 0 && ::read(fd, buf, sizeof buf) <= 0) std::this_thread::yield();
        if (fd >= 0) ::close(fd);
    });
    std::string storm;
    for (int i = 0; i < 10000; ++i) storm += std::string(i % 2 ? RMC : GGA) + "\r\n";
    bool kept = true;
    for (std::size_t at = 0; at < storm.size();) {
        const ssize_t n = ::write(master, storm.data() + at, std::min<std::size_t>(4096, storm.size() - at));
        if (n > 0) at += static_cast<std::size_t>(n);
        kept = kept && !r->error();
    }
    stealing = false;
    thief.join();
    // What the storm left in the port's buffer is read before the last sentence is.
    const std::string last = with_checksum("$GPGGA,123521,4807.038,N,01131.000,E,1,11,0.9,545.4,M,46.9,M,,");
    EXPECT_TRUE(eventually([&] {
        const std::string line = "\r\n" + last + "\r\n";
        [[maybe_unused]] ssize_t n = ::write(master, line.data(), line.size());
        kept = kept && !r->error();
        return r->fix().sats == 11;
    }));
    EXPECT_TRUE(kept);
    EXPECT_TRUE(r->position());
    ::close(slave);
    ::close(master);
    EXPECT_TRUE(eventually([&] { return r->error().has_value(); }));
    EXPECT_FALSE(r->fix().fix);
    r->stop();
}

}  // namespace
}  // namespace ombrix::gps
