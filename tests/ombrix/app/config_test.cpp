// Settings file: defaults, merge rules, the exact file form, failure paths, level calibration.
#include "ombrix/app/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include "hxcommon/diaglog.h"
#include "hxcommon/files.h"
#include "hxcommon/product.h"
#include "hxcommon/utf8.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"
#include "support/qt_app.h"
#include "support/scoped_env.h"
#include "support/small_tmpfs.h"

namespace {

using ombrix::test::file_bytes;

namespace config = ombrix::config;
using config::Settings;
namespace fs = std::filesystem;

// Fixture for the tests that touch the settings file. GoogleTest builds a new object for each
// test, so each one starts with its own data home and no settings file in it. The suites declared
// with plain TEST further down work on settings maps in memory and need neither the folder nor the
// product name.
class ConfigTest : public ::testing::Test {
protected:
    // Runs after home_ has been constructed and before the test body. dir_name becomes the folder
    // between the data home and settings.json, so it has to be set before anything asks for
    // config::path().
    void SetUp() override { hx::product::configure({.name = "Ombrix", .dir_name = "Ombrix"}); }

    // Puts raw bytes in place of the settings file, going round config::save so that a test can
    // store broken content. The folder is made here because config::path() does not make it.
    // Binary mode keeps the bytes as given, and the temporary stream closes at the end of its
    // statement, so the file is complete when this returns.
    void write(const std::string& bytes) {
        fs::create_directories(config::path().parent_path());
        std::ofstream(config::path(), std::ios::binary) << bytes;
    }
    // As a member it exists before SetUp runs and lasts until the test is over; config::path()
    // lies below its root during that time.
    ombrix::test::TempDataHome home_;
};

// The file that saving the defaults writes, byte for byte.
constexpr const char* DEFAULTS_FILE = R"({
  "source": "RTL-SDR",
  "freq": 225648000.0,
  "gain": null,
  "ppm": 0.0,
  "autostart": true,
  "volume": 0.5,
  "audio": true,
  "service": null,
  "level_unit": "dBm",
  "cal": {},
  "default_cal": {
    "rtl": -20.0,
    "airspy": -10.0,
    "sdrplay": -15.0,
    "sim": -20.0
  },
  "meter_style": "broadcast",
  "meter_orient": "vertical",
  "led_size": "normal",
  "peak_hold": true,
  "peak_time": 0,
  "log_detailed": false,
  "gps_port": "",
  "gps_baud": 4800,
  "tii_csv": "",
  "report_dir": "",
  "map_tiles_dir": "",
  "operator": "",
  "limits": {
    "level_min_dbm": -85.0,
    "cnr_min": 15.0,
    "mer_min": 14.0,
    "snr_min": 10.0,
    "fic_err_max": 0.0,
    "freq_off_max_hz": 50.0,
    "audio_err_max": 0.0,
    "loudness_target": -23.0,
    "loudness_tol": 3.0,
    "true_peak_max": -1.0
  }
})";

// Ties three things together: no file loads as the defaults, saving them succeeds although the
// folder does not exist yet, and the bytes written equal DEFAULTS_FILE. A new default key, a
// changed order or another number format therefore needs that constant changed too.
TEST_F(ConfigTest, DefaultsSaveAsTheFixedFile) {
    ombrix::test::qt_app();
    EXPECT_EQ(config::path(), home_.root() / "Ombrix" / "settings.json");
    // Has to come before the save below, which creates the folder.
    EXPECT_FALSE(fs::exists(config::path().parent_path())) << "path() creates nothing";
    const Settings loaded = config::load();
    EXPECT_EQ(loaded, config::defaults());
    ASSERT_TRUE(config::save(loaded));
    // The comparison covers the end of the file as well: the expected text stops at the closing
    // brace, with no newline after it.
    EXPECT_EQ(file_bytes(config::path()), DEFAULTS_FILE);
}

// Writes go into nested maps on purpose. A copy that shared its inner maps with the defaults would
// pass a test on top-level keys, yet a changed limit would then show up in each later load.
TEST_F(ConfigTest, LoadedMapIsADeepCopy) {
    Settings first = config::load();
    first["limits"]["cnr_min"] = 1.0;
    first["cal"]["rtl"] = {{"gain", 1.0}, {"k", 2.0}};
    EXPECT_EQ(config::defaults()["limits"]["cnr_min"], 15.0);
    EXPECT_TRUE(config::defaults()["cal"].empty());
    EXPECT_EQ(config::load(), config::defaults());
}

TEST_F(ConfigTest, RoundTripKeepsOrderTypesAndUnknownKeys) {
    ombrix::test::qt_app();
    // The input mixes what a merge could lose: two keys without a default (zeta, alpha), a whole
    // number where the default is a decimal (freq), a partial limits map with an extra member, and
    // text outside ASCII, one character of it outside the 16-bit range.
    write(R"({"zeta": 1, "freq": 178352000, "operator": "Jörg 😀", "limits": {"cnr_min": 12.5, "custom": 7},)"
          R"( "cal": {"rtl": {"gain": 20.0, "k": -50.0}}, "alpha": [1, 2.0, "x"]})");
    Settings cfg = config::load();
    cfg["manual_pos"] = "51.5, 7.4";
    // The default volume is the decimal 0.5. Storing the integer 1 shows that the type follows the
    // stored value and is not turned back into that of the default.
    cfg["volume"] = 1;
    ASSERT_TRUE(config::save(cfg));
    const Settings back = config::load();
    EXPECT_EQ(back, cfg);
    // Integers stay integers and floats stay floats, also the ones the file changed.
    EXPECT_TRUE(back["freq"].is_number_integer());
    // Equality alone would not show a change of type, because 1 and 1.0 compare equal as JSON
    // numbers. That is why the types are asked for one by one.
    EXPECT_TRUE(back["volume"].is_number_integer());
    EXPECT_TRUE(back["ppm"].is_number_float());
    EXPECT_TRUE(back["alpha"][1].is_number_float());
    // Defaults first in their order, then the file's own keys in its order, then new ones.
    std::vector<std::string> keys;
    for (const auto& item : back.items()) keys.push_back(item.key());
    // 24 is the number of top-level keys in DEFAULTS_FILE, from source to limits; the 3 are zeta,
    // alpha and manual_pos. A new top-level default changes this sum and the index 23 and offset
    // 24 below.
    ASSERT_EQ(keys.size(), 24u + 3u);
    EXPECT_EQ(keys.front(), "source");
    EXPECT_EQ(keys[23], "limits");
    EXPECT_EQ((std::vector<std::string>(keys.begin() + 24, keys.end())),
              (std::vector<std::string>{"zeta", "alpha", "manual_pos"}));
    // The file's own member custom, with the value 7, comes after the ten default limits, so the
    // order rule for the top level holds inside limits too.
    EXPECT_EQ(back["limits"].back(), 7);
    const std::string file = file_bytes(config::path());
    // Text is written as pure ASCII with JSON escapes. U+00F6 becomes one escape, while U+1F600
    // needs a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, whose upper ten bits give d83d and
    // lower ten bits de00.
    EXPECT_NE(file.find(R"("operator": "J\u00f6rg \ud83d\ude00")"), std::string::npos) << file;
    EXPECT_EQ(file.find('\r'), std::string::npos);
    EXPECT_EQ(file.back(), '}');
}

// A file is taken as a whole or not at all. Several cases hold a readable source entry before the
// place where they break, and that entry must not reach the result.
TEST_F(ConfigTest, UnusableFilesGiveTheDefaults) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The two nesting cases lie on different scales: 10 000 brackets test a depth far beyond any
    // real file, while 64 arrays inside the outer object make 65 levels, one more than the 64
    // allowed. The array case is valid JSON but has no map at the top. The last case holds 5 242
    // 880 characters against a limit of 4 194 304 bytes.
    const Case cases[] = {
        {"empty", ""},
        {"cut off", R"({"source": "Airspy", "freq": 2256)"},
        {"not JSON", "source = Airspy"},
        {"byte-order mark", "\xEF\xBB\xBF{\"source\": \"Airspy\"}"},
        {"array", "[]"},
        {"invalid UTF-8", "{\"operator\": \"\xFF\xFE\"}"},
        {"trailing comma", R"({"source": "Airspy",})"},
        {"Latin-1", "{\"operator\": \"caf\xE9\"}"},
        {"nested 10 000 deep", "{\"x\": " + std::string(10000, '[') + std::string(10000, ']') + "}"},
        {"nested 65 deep", "{\"x\": " + std::string(64, '[') + std::string(64, ']') + "}"},
        {"larger than 4 MiB", "{\"operator\": \"" + std::string(5 << 20, 'x') + "\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.bytes);
        EXPECT_EQ(config::load(), config::defaults());
        EXPECT_EQ(file_bytes(config::path()), c.bytes) << "load leaves the file alone";
    }
    // The program's own keys nest three levels; a few more are still read.
    write("{\"x\": " + std::string(60, '[') + std::string(60, ']') + "}");
    // One object around 60 arrays makes 61 levels, inside the limit of 64. The unknown key x
    // surviving the load proves that the file was read and not replaced by the defaults.
    EXPECT_TRUE(config::load().contains("x"));
}

// The limit is 4 MiB (4 194 304 bytes): a file of exactly that size is read, one byte more is
// refused, and the notice names the limit in the unit it is counted in.
TEST_F(ConfigTest, SizeLimitIsFourMebibytesAndSaidSo) {
    // The object takes 19 bytes and the rest is filled with spaces, which JSON permits after the
    // value. Both files therefore hold the same settings and differ only in length, by one byte at
    // the limit.
    const std::size_t limit = 4u << 20;
    const std::string object = R"({"operator": "big"})";
    write(object + std::string(limit - object.size(), ' '));
    EXPECT_EQ(config::load()["operator"], "big");
    write(object + std::string(limit + 1 - object.size(), ' '));
    // open is used here and not load, because it returns the notice for the user along with the
    // settings.
    const config::Opened opened = config::open();
    EXPECT_EQ(opened.cfg, config::defaults());
    EXPECT_NE(opened.notice.find("is larger than 4 MiB"), std::string::npos) << opened.notice;
}

// A file the reader takes saves as a file it takes again: a member whose indented form would
// outgrow the reader's limit is dropped as it is read, and named, while the rest is kept.
TEST_F(ConfigTest, WhatIsReadSavesAsAFileThatReadsBack) {
    // A calibration record goes into both files as the part that has to survive when the oversized
    // member beside it is dropped.
    const std::string cal = R"({"cal": {"rtl": {"gain": 20.0, "k": -50.0}}, )";
    std::string zeros;
    // The compact text is about 4 million bytes and fits the limit. Saved with two spaces per
    // level, each zero would stand on a line of its own: newline, four spaces, digit and comma
    // make 7 bytes, so about 14 million in all.
    for (int i = 0; i < 2'000'000; ++i) zeros += i ? ",0" : "0";
    std::string deep_zeros;
    // Here the depth makes the size. Inside the object and 61 arrays each zero is indented by 124
    // spaces, about 127 bytes a line, so 240 000 zeros that take under half a million bytes in the
    // file would grow to some 30 million.
    for (int i = 0; i < 240'000; ++i) deep_zeros += i ? ",0" : "0";
    const struct {
        const char* name;
        std::string key;
        std::string bytes;
        std::size_t size;
    } cases[] = {
        {"two million zeros under an unknown key", "zeros", cal + R"("zeros": [)" + zeros + "]}", 4'000'058},
        {"nested 62 levels deep", "deep",
         cal + R"("deep": )" + std::string(61, '[') + deep_zeros + std::string(61, ']') + "}", 486'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the subtraction in the next statement: both sizes are unsigned, and a text longer
        // than the wanted size would wrap round to an enormous padding length.
        ASSERT_LE(c.bytes.size(), c.size);
        write(c.bytes + std::string(c.size - c.bytes.size(), ' '));
        const ombrix::test::LogCapture log(hx::log::Level::Warning);
        const config::Opened opened = config::open();
        // Dropping one member does not make the file unusable, so there is no notice and the file
        // is not given up for the defaults; the log carries the message instead.
        EXPECT_EQ(opened.notice, "");
        EXPECT_FALSE(opened.cfg.contains(c.key));
        EXPECT_EQ(opened.cfg["cal"]["rtl"]["k"], -50.0);
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        // rfind with position 0 can match only at the start, so this is a prefix test. The
        // computed size that follows in the message is left unchecked.
        EXPECT_EQ(lines[0].rfind("Setting '" + c.key + "' would take ", 0), 0u) << lines[0];
        ASSERT_TRUE(config::save(opened.cfg));
        EXPECT_LT(fs::file_size(config::path()), 4096u);
        const config::Opened again = config::open();
        EXPECT_EQ(again.notice, "");
        // The second read has to give exactly the first result: once the oversized member is gone,
        // saving and opening change nothing more.
        EXPECT_EQ(again.cfg, opened.cfg);
    }
}

// What the program itself put into the map is checked against the reader's limits before it
// replaces the file.
TEST_F(ConfigTest, SaveWritesNoFileTheReaderWouldRefuse) {
    // The empty array is one level and each of the 70 rounds wraps it in another, which gives 71.
    // Settings::array is named explicitly so that a list with one element makes an array around it
    // and not a copy of it.
    Settings deep = Settings::array();
    for (int i = 0; i < 70; ++i) deep = Settings::array({deep});
    const struct {
        const char* name;
        std::string key;
        Settings value;
        const char* said;
    } cases[] = {
        {"larger than 4 MiB", "operator", std::string(5 << 20, 'x'), "is larger than 4 MiB"},
        {"nested 71 levels deep", "x", deep, "is nested deeper than 64 levels"},
    };
    const std::string good = R"({"cal": {"rtl": {"gain": 20.0, "k": -50.0}}})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so that the byte comparison at the end starts from a known
        // file even if the case before it replaced the file.
        write(good);
        Settings cfg = config::load();
        cfg[c.key] = c.value;
        std::string why;
        // The refusal comes back as a false result with the reason in why. Nothing is cut or
        // dropped to make the map fit, unlike the oversized members that reading leaves out.
        EXPECT_FALSE(config::save(cfg, &why));
        EXPECT_NE(why.find(c.said), std::string::npos) << why;
        // Compares with the compact text written above. Even a save that put the same settings
        // back in indented form would fail here.
        EXPECT_EQ(file_bytes(config::path()), good);
    }
}

// Opening a FIFO for reading normally waits until a writer opens it, which would hang start-up.
// The load runs on a second thread so that the test can give up after five seconds.
TEST_F(ConfigTest, SettingsFileThatIsAFifoNeverBlocks) {
    fs::create_directories(config::path().parent_path());
    ASSERT_EQ(::mkfifo(config::path().c_str(), 0600), 0);
    auto loaded = std::async(std::launch::async, [] { return config::load(); });
    if (loaded.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        // Lets the blocked reader go, so that the test ends.
        const int writer = ::open(config::path().c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        FAIL() << "loading waits for a writer of the FIFO";
    }
    EXPECT_EQ(loaded.get(), config::defaults());
}

// Two unusable files are opened one after the other, the way two starts of the program would meet
// them. Each must survive under a name of its own, and the notice must give that name.
TEST_F(ConfigTest, OpeningKeepsEveryUnusableFileAndSaysWhere) {
    const std::string first = R"({"cal": {"rtl": {"gain": 20.0, "k": -50.0}},})";
    const std::string second = "\xEF\xBB\xBF{\"cal\": {\"sim\": {\"gain\": 0.0, \"k\": -30.0}}}";
    std::vector<fs::path> kept;
    for (const std::string& bytes : {first, second}) {
        write(bytes);
        const config::Opened opened = config::open();
        EXPECT_EQ(opened.cfg, config::defaults());
        // The unusable file is moved and not copied: nothing is left at the settings path, so the
        // next open finds no file and starts without a notice.
        EXPECT_FALSE(fs::exists(config::path()));
        // A directory listing has no fixed order, so the new copy is recognised by not being in
        // kept yet. Each round adds one entry, which makes kept.back() the copy of this round.
        for (const auto& entry : fs::directory_iterator(config::path().parent_path()))
            if (std::find(kept.begin(), kept.end(), entry.path()) == kept.end()) kept.push_back(entry.path());
        ASSERT_FALSE(kept.empty());
        EXPECT_NE(opened.notice.find("started with the default settings"), std::string::npos)
            << opened.notice;
        EXPECT_NE(opened.notice.find(kept.back().string()), std::string::npos) << opened.notice;
    }
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(file_bytes(kept[0]), first);
    EXPECT_EQ(file_bytes(kept[1]), second);
    EXPECT_EQ(kept[0].filename().string().rfind("settings.json.bad-", 0), 0u);

    // A good file and no file at all say nothing.
    EXPECT_EQ(config::open().notice, "");
    write(R"({"source": "Simulator"})");
    const config::Opened good = config::open();
    EXPECT_EQ(good.notice, "");
    EXPECT_EQ(good.cfg["source"], "Simulator");
}

// The window's settings are opened with every value out of range named in the log at once, not
// only when a page first reads it (a limit only when a report is judged).
TEST_F(ConfigTest, OpeningNamesEveryValueOutOfRange) {
    write(R"({"limits": {"mer_min": 99, "audio_err_max": -1}, "default_cal": {"sdrplay": -1e9},)"
          R"( "cal": {"airspy": {"gain": 300, "k": 1}}})");
    // The capture has to exist before open, since the warnings are written during that call.
    const ombrix::test::LogCapture log(hx::log::Level::Warning);
    const config::Opened opened = config::open();
    EXPECT_EQ(opened.notice, "");
    // Ranges are applied when a value is read through its accessor. The map keeps 99, so a later
    // save does not overwrite what the user wrote.
    EXPECT_EQ(opened.cfg["limits"]["mer_min"], 99) << "the file's value stays in the map";
    std::vector<std::string> lines = log.lines();
    // Sorted so that the test does not depend on the order in which the settings are checked.
    std::sort(lines.begin(), lines.end());
    // Four values are out of range: 300 is held to 200, -1e9 to -200, -1 to 0 and 99 to 50. The
    // fifth, the k of 1 in the same airspy record, lies inside its range and causes no line.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Setting 'cal.airspy.gain' is not a gain between -200 and 200 dB; using 200",
                         "Setting 'default_cal.sdrplay' is not an offset between -200 and 200 dB; using -200",
                         "Setting 'limits.audio_err_max' is not a limit between 0 and 100 %; using 0",
                         "Setting 'limits.mer_min' is not a limit between 0 and 50 dB; using 50",
                     }));
}

TEST_F(ConfigTest, LimitsMergeKeyByKeyOtherMapsReplaceWhole) {
    write(R"({"limits": {"cnr_min": 12.0}, "default_cal": {"rtl": -18.0}})");
    const Settings cfg = config::load();
    Settings expected_limits = config::defaults()["limits"];
    expected_limits["cnr_min"] = 12.0;
    EXPECT_EQ(cfg["limits"], expected_limits);
    // The file's default_cal replaces the default map, so the entries for airspy, sdrplay and sim
    // are gone and are not filled in again.
    EXPECT_EQ(cfg["default_cal"], (Settings{{"rtl", -18.0}}));
    // With the airspy entry gone, the level uses the offset for kinds that have none: -30 - 20 =
    // -50. Had the default of -10 been merged in, the result would be -40.
    EXPECT_EQ(config::level_dbm(cfg, "airspy", -30.0, std::nullopt).level, -50.0);

    write(R"({"limits": [], "source": "Simulator"})");
    const Settings odd = config::load();
    // A limits entry that is not a map is ignored as a whole, while the other keys of the same
    // file still count.
    EXPECT_EQ(odd["limits"], config::defaults()["limits"]);
    EXPECT_EQ(odd["source"], "Simulator");
}

// The copies of unusable files beside the settings file, oldest first.
std::vector<fs::path> kept_copies() {
    std::vector<fs::path> copies;
    // The folder has to exist, as the iterator throws otherwise. The callers have written a
    // settings file before they get here.
    for (const auto& entry : fs::directory_iterator(config::path().parent_path()))
        if (entry.path().filename().string().rfind("settings.json.bad-", 0) == 0)
            copies.push_back(entry.path());
    // The iterator's order is unspecified; sorting by path makes the result repeatable.
    std::sort(copies.begin(), copies.end());
    return copies;
}

TEST_F(ConfigTest, UnusableFileIsMovedAsideBeforeTheFirstSave) {
    const std::string typo = R"({"cal": {"rtl": {"gain": 20.0, "k": -50.0}},})";
    write(typo);
    // load only reads. The bad file stays at its path until the save below, which is the step that
    // would destroy it.
    Settings cfg = config::load();
    EXPECT_EQ(cfg, config::defaults());
    ASSERT_TRUE(config::save(cfg));
    ASSERT_EQ(kept_copies().size(), 1u);
    EXPECT_EQ(file_bytes(kept_copies()[0]), typo);
    EXPECT_EQ(file_bytes(config::path()), DEFAULTS_FILE);
    // A good file is simply replaced.
    ASSERT_TRUE(config::save(cfg));
    ASSERT_EQ(kept_copies().size(), 1u);
    // A second bad file, within the same second, never replaces the first copy.
    const std::string other = R"({"cal": {"sim": {"gain": 0.0, "k": -30.0}},})";
    write(other);
    // The map was not loaded again after the second bad file appeared, so save has to look at what
    // is on disk at that moment and cannot rely on what an earlier load found.
    ASSERT_TRUE(config::save(cfg));
    const std::vector<fs::path> copies = kept_copies();
    ASSERT_EQ(copies.size(), 2u);
    // Two copies made within one second need not sort in the order they were made, so either order
    // is accepted as long as both contents are there.
    EXPECT_TRUE((file_bytes(copies[0]) == typo && file_bytes(copies[1]) == other) ||
                (file_bytes(copies[0]) == other && file_bytes(copies[1]) == typo));
}

// Has the signature of write(2) and fails the way that call does: -1 with the reason in errno. EIO
// is what turns into the words Input/output error in the message checked below.
ssize_t failing_write(int, const void*, std::size_t) {
    errno = EIO;
    return -1;
}

TEST_F(ConfigTest, FailedSaveIsReportedAndKeepsTheOldFile) {
    // Failure points that hold even as root: a write that fails, and a regular file where the
    // data folder should be.
    const std::string good = R"({"cal": {"rtl": {"gain": 20.0, "k": -50.0}}})";
    write(good);
    // Swaps in the failing call and keeps the one that was set before, so that it can be put back.
    const hx::files::WriteCall before = hx::files::set_write_call(&failing_write);
    std::string why;
    // The result goes into a variable so that the real write call is back in place before the
    // first check. An assertion that returned early in between would leave later saves failing.
    const bool saved = config::save(config::defaults(), &why);
    hx::files::set_write_call(before);
    EXPECT_FALSE(saved);
    EXPECT_NE(why.find("Input/output error"), std::string::npos) << why;
    EXPECT_EQ(file_bytes(config::path()), good);

    ombrix::test::TempDataHome other;
    // A regular file has the name the program folder needs, so the folder cannot be created. This
    // also fails for root, whom missing permissions would not stop.
    std::ofstream(other.root() / "Ombrix") << "not a folder";
    EXPECT_FALSE(config::save(config::defaults()));
    EXPECT_EQ(file_bytes(other.root() / "Ombrix"), "not a folder");
}

TEST_F(ConfigTest, FullDiskKeepsTheOldFileAndSaysSo) {
    const ombrix::test::SmallTmpfs disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
    // Points the data home at the small disk in place of the fixture's folder. It is declared
    // after disk and so destroyed before it, which restores the variable while the disk object
    // still exists.
    ombrix::test::ScopedEnv data("XDG_DATA_HOME", disk.root().string());
    const std::string good = R"({"cal": {"rtl": {"gain": 20.0, "k": -50.0}}})";
    // Must come before disk.fill(), while there is still room for the file whose survival is
    // tested.
    write(good);
    disk.fill();
    std::string why;
    EXPECT_FALSE(config::save(config::load(), &why));
    // The system's own reason has to reach the caller, so that a full disk can be told from other
    // failures.
    EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
    EXPECT_EQ(file_bytes(config::path()), good);
    EXPECT_EQ(config::load()["cal"]["rtl"]["k"], -50.0);
}

TEST_F(ConfigTest, FolderInPlaceOfTheFileIsMovedAside) {
    // Creates a directory with the name settings.json and puts a folder inside it. Since it is not
    // empty, it can neither be removed with a plain rmdir nor be replaced by renaming a file over
    // it.
    fs::create_directories(config::path() / "inside");
    EXPECT_EQ(config::load(), config::defaults());
    ASSERT_TRUE(config::save(config::defaults()));
    EXPECT_EQ(file_bytes(config::path()), DEFAULTS_FILE);
}

TEST_F(ConfigTest, SaveNeverThrowsOnBytesThatAreNotUtf8) {
    Settings cfg = config::defaults();
    // The byte FF cannot occur in UTF-8, and a strict JSON writer would throw on it. The save
    // replaces it with U+FFFD, the three bytes EF BF BD expected below, so the path that is read
    // back differs from the one in the map.
    cfg["tii_csv"] = std::string("/data/\xFF.csv");
    ASSERT_TRUE(config::save(cfg));
    EXPECT_EQ(config::load()["tii_csv"], "/data/\xEF\xBF\xBD.csv");
}

// The rule differs by getter: a whole decimal such as 9600.0 serves as an integer while 1.5 does
// not, an integer serves as a decimal, and text is not parsed as a number. NaN counts as no number
// at all.
TEST_F(ConfigTest, TypedGettersFallBackOnWrongTypes) {
    Settings cfg = config::defaults();
    cfg["freq"] = "225.6";
    cfg["gain"] = 12;
    cfg["volume"] = std::nan("");
    cfg["gps_baud"] = 9600.0;
    cfg["peak_time"] = 1.5;
    cfg["audio"] = 1;
    cfg["service"] = 0xC221;
    cfg["operator"] = 5;
    cfg["limits"]["mer_min"] = "x";
    cfg["limits"]["cnr_min"] = 11;
    EXPECT_EQ(config::frequency(cfg), 225648000.0);
    EXPECT_EQ(config::optional_number(cfg, "gain"), 12.0);
    EXPECT_EQ(config::optional_number(config::defaults(), "gain"), std::nullopt);
    EXPECT_EQ(config::number(cfg, "volume"), 0.5);
    EXPECT_EQ(config::integer(cfg, "gps_baud"), 9600);
    EXPECT_EQ(config::integer(cfg, "peak_time"), 0);
    EXPECT_TRUE(config::flag(cfg, "audio"));
    EXPECT_EQ(config::optional_integer(cfg, "service"), 0xC221);
    EXPECT_EQ(config::text(cfg, "operator"), "");
    EXPECT_EQ(config::text(cfg, "manual_pos"), "");
    // The third argument is what an absent key gives. Without it the answer is empty text, as for
    // manual_pos in the line above; neither key has an entry among the defaults.
    EXPECT_EQ(config::text(cfg, "report_location", "here"), "here");
    EXPECT_EQ(config::limit(cfg, "mer_min"), 14.0);
    EXPECT_EQ(config::limit(cfg, "cnr_min"), 11.0);
    // Even a map without a limits entry gives the built-in limit, so callers need not merge the
    // defaults in first.
    EXPECT_EQ(config::limit(Settings::object(), "true_peak_max"), -1.0);
}

// Unlike the settings that are held to the nearer end, a frequency outside 170 to 245 MHz falls
// back to the default: 245.001 MHz gives 225.648 MHz and not 245. Both ends of the range are
// accepted.
TEST(ConfigFrequency, StoredFrequencyOutsideTheBandGivesTheDefault) {
    const struct {
        Settings stored;
        double read;
    } cases[] = {
        {1e308, 225648000.0}, {-1.0, 225648000.0},      {0.0, 225648000.0},
        {100e6, 225648000.0}, {245.001e6, 225648000.0}, {174928000.0, 174928000.0},
        {170e6, 170e6},       {245e6, 245e6},           {239200000, 239200000.0},
    };
    for (const auto& c : cases) {
        Settings cfg = config::defaults();
        cfg["freq"] = c.stored;
        EXPECT_EQ(config::frequency(cfg), c.read) << c.stored.dump();
    }
}

// The crystal correction as the settings dialog shows it: the dialog's box holds -200 to 200, and
// a stored value beyond that would otherwise reach the source as a correction no device takes.
TEST(ConfigPpm, StoredCorrectionOutsideTheDialogsRangeGivesTheNearerEnd) {
    std::vector<std::string> warnings;
    // The sink holds a reference to the local warnings vector, so it has to be taken out before
    // this test returns. The check on the level keeps other messages out of the list.
    hx::log::set_sink([&](std::string_view, hx::log::Level level, std::string_view message) {
        if (level == hx::log::Level::Warning) warnings.emplace_back(message);
    });
    const struct {
        Settings stored;
        double read;
    } cases[] = {
        {1e308, 200.0}, {-1e308, -200.0}, {200.5, 200.0}, {-250, -200.0},
        {200.0, 200.0}, {-200.0, -200.0}, {-1.5, -1.5},   {37, 37.0},
    };
    for (const auto& c : cases) {
        Settings cfg = config::defaults();
        cfg["ppm"] = c.stored;
        EXPECT_EQ(config::ppm(cfg), c.read) << c.stored.dump();
    }
    hx::log::set_sink({});
    // Four of the eight stored values are out of range, yet only the first, 1e308, is logged: a
    // key is reported once. Moving another case to the front would change the expected text.
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "Setting 'ppm' is not a correction between -200 and 200 ppm; using 200"});
}

// Every number a control sets reads within that control's range, and the numbers without a
// control within a range of their kind: a value outside reads as the nearer end (or, not being a
// number, as the default) and is logged once, naming its key.
TEST(ConfigRanges, NumbersOutsideTheirRangeAreHeldToItAndNamed) {
    // Besides values beyond each range the table holds the exceptions: 50 and 100 lie exactly on
    // an end and are taken without a warning, limits.custom has no range and passes even 1e300,
    // and the text "-18" is not a number, so that offset reads as its default -20.
    const struct {
        const char* key;  // as the warning names it
        Settings stored;
        double read;
        const char* warning;  // none: taken as stored
    } cases[] = {
        {"limits.level_min_dbm", 1e300, 0.0,
         "Setting 'limits.level_min_dbm' is not a limit between -120 and 0 dBm; using 0"},
        {"limits.cnr_min", -0.5, 0.0, "Setting 'limits.cnr_min' is not a limit between 0 and 50 dB; using 0"},
        {"limits.mer_min", 50, 50.0, nullptr},
        {"limits.snr_min", 51.0, 50.0,
         "Setting 'limits.snr_min' is not a limit between 0 and 50 dB; using 50"},
        {"limits.fic_err_max", -5, 0.0,
         "Setting 'limits.fic_err_max' is not a limit between 0 and 100 %; using 0"},
        {"limits.freq_off_max_hz", 2000.5, 2000.0,
         "Setting 'limits.freq_off_max_hz' is not a limit between 0 and 2000 Hz; using 2000"},
        {"limits.audio_err_max", 100.0, 100.0, nullptr},
        {"limits.loudness_target", -40.5, -40.0,
         "Setting 'limits.loudness_target' is not a limit between -40 and 0 LUFS; using -40"},
        {"limits.loudness_tol", -3, 0.0,
         "Setting 'limits.loudness_tol' is not a limit between 0 and 20 LU; using 0"},
        {"limits.true_peak_max", -1e308, -20.0,
         "Setting 'limits.true_peak_max' is not a limit between -20 and 3 dBTP; using -20"},
        {"limits.custom", 1e300, 1e300, nullptr},
        {"default_cal.sim", 1e300, 200.0,
         "Setting 'default_cal.sim' is not an offset between -200 and 200 dB; using 200"},
        {"default_cal.rtl", "-18", -20.0, "Setting 'default_cal.rtl' is not a finite number; using -20"},
        {"default_cal.airspy", -12.5, -12.5, nullptr},
        {"cal.sdrplay.k", -1e300, -200.0,
         "Setting 'cal.sdrplay.k' is not a level difference between -200 and 200 dB; using -200"},
        {"cal.sdrplay.gain", 1e9, 200.0,
         "Setting 'cal.sdrplay.gain' is not a gain between -200 and 200 dB; using 200"},
        {"volume", 7, 1.0, "Setting 'volume' is not a volume between 0 and 1; using 1"},
        {"peak_time", 1e9, 60.0, "Setting 'peak_time' is not a hold time between 0 and 60 s; using 60"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string key = c.key;
        // Drops the part before the first dot. For a key without a dot find returns npos, and
        // adding 1 wraps to 0, so the whole key remains. Of cal.sdrplay.k the text sdrplay.k is
        // left and is split again below.
        const std::string member = key.substr(key.find('.') + 1);
        Settings cfg = config::defaults();
        // Each branch stores the value and sets read to the accessor in charge of that key. The
        // closures refer to cfg and member, which live until the end of the loop body.
        std::function<double()> read;
        if (key.starts_with("limits.")) {
            cfg["limits"][member] = c.stored;
            read = [&] { return config::limit(cfg, member); };
        } else if (key.starts_with("default_cal.")) {
            cfg["default_cal"][member] = c.stored;
            // Without gain, the level of 0 dBFS is the offset itself.
            read = [&] { return *config::level_dbm(cfg, member, 0.0, std::nullopt).level; };
        } else if (key.starts_with("cal.")) {
            const std::string kind = member.substr(0, member.find('.'));
            // A calibration record counts only with both numbers present. A complete record is
            // stored first and one field overwritten after it, since a record with a single field
            // would be ignored.
            cfg["cal"][kind] = {{"gain", 0.0}, {"k", 0.0}};
            cfg["cal"][kind][member.substr(member.find('.') + 1)] = c.stored;
            // kind and field are captured by value because they belong to this branch, while read
            // is called after it has ended.
            read = [&, kind, field = member.substr(member.find('.') + 1)] {
                const config::Calibration cal = config::calibration(cfg, kind).value();
                return field == "k" ? cal.k : cal.gain;
            };
        } else if (key == "volume") {
            cfg[key] = c.stored;
            read = [&] { return config::volume(cfg); };
        } else {
            cfg[key] = c.stored;
            read = [&] { return config::meter_display(cfg).peak_time; };
        }
        const ombrix::test::LogCapture log(hx::log::Level::Warning);
        EXPECT_EQ(read(), c.read);
        // The second read must give the same value but no second line, so the log below holds at
        // most one entry.
        EXPECT_EQ(read(), c.read);
        EXPECT_EQ(log.lines(), c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    }
}

// A text is held to what a line edit takes, counted in characters (not bytes), and cut only
// between two of them; the cut is logged once, naming its key.
TEST(ConfigRanges, TextsLongerThanABoxTakesAreCutThereAndNamed) {
    // One character but two bytes in UTF-8, which separates a limit in characters from a limit in
    // bytes.
    const std::string e_acute = "\u00e9";
    const struct {
        const char* key;
        std::string stored;
        std::size_t chars;  // read back
        bool logged;
    } cases[] = {
        {"operator", std::string(3'900'000, 'x'), 32767, true},
        {"report_location",
         [&] {
             std::string s;
             // Exactly 32767 characters but 65 534 bytes. A limit counted in bytes would cut this
             // text in half; here it has to come back whole and without a warning.
             for (int i = 0; i < 32767; ++i) s += e_acute;
             return s;
         }(),
         32767, false},
        {"manual_pos",
         [&] {
             std::string s;
             // One character more than fits, so exactly the last one is lost and the cut is
             // logged.
             for (int i = 0; i < 32768; ++i) s += e_acute;
             return s;
         }(),
         32767, true},
        {"tii_csv", "/home/kim/tx.csv", 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Settings cfg = config::defaults();
        cfg[c.key] = c.stored;
        const ombrix::test::LogCapture log(hx::log::Level::Warning);
        const std::string read = config::text(cfg, c.key);
        EXPECT_EQ(config::text(cfg, c.key), read);
        // What is read has to be the beginning of the stored text, so nothing is added to mark the
        // cut.
        EXPECT_TRUE(c.stored.starts_with(read));
        std::size_t chars = 0;
        // next_code_point moves i past one character, so the loop header advances only the count.
        for (std::size_t i = 0; i < read.size(); ++chars) hx::next_code_point(read, i);
        EXPECT_EQ(chars, c.chars);
        EXPECT_EQ(log.lines(), c.logged ? std::vector<std::string>{"Setting '" + std::string(c.key) +
                                                                   "' is not a text of at most 32767 "
                                                                   "characters; using its first 32767 "
                                                                   "characters"}
                                        : std::vector<std::string>{});
        EXPECT_EQ(cfg[c.key], c.stored) << "the stored value stays";
    }
}

// The report limits as evaluated: each default lies inside its range, and every limit has one.
TEST(ConfigRanges, EveryLimitHasARangeAroundItsDefault) {
    for (const auto& [key, value] : config::defaults()["limits"].items()) {
        SCOPED_TRACE(key);
        const auto range = config::limit_range(key);
        // Stops the test for a limit without a range, because the lines below dereference the
        // result. A limit added to the defaults therefore needs a range as well.
        ASSERT_TRUE(range);
        EXPECT_LE(range->min, value.get<double>());
        EXPECT_GE(range->max, value.get<double>());
    }
    EXPECT_FALSE(config::limit_range("custom"));
    Settings cfg = config::defaults();
    cfg["limits"]["fic_err_max"] = -5.0;
    cfg["limits"]["level_min_dbm"] = 1e300;
    // limits returns a corrected copy of the map. Both values end at 0 but from opposite sides: -5
    // rises to the lower end of its range and 1e300 falls to the upper end of the other.
    const Settings held = config::limits(cfg);
    EXPECT_EQ(held["fic_err_max"], 0.0);
    EXPECT_EQ(held["level_min_dbm"], 0.0);
    EXPECT_EQ(cfg["limits"]["fic_err_max"], -5.0) << "the stored value stays";
}

// Null, false, zero and whatever is empty count as off. Content is not interpreted: the text "no"
// is on because it is not empty, and so is an array that holds only 0.
TEST(ConfigTruthy, AsStartUpReadsLogDetailed) {
    EXPECT_FALSE(config::truthy(Settings()));
    EXPECT_FALSE(config::truthy(false));
    EXPECT_FALSE(config::truthy(0));
    EXPECT_FALSE(config::truthy(0.0));
    EXPECT_FALSE(config::truthy(""));
    EXPECT_FALSE(config::truthy(Settings::array()));
    EXPECT_FALSE(config::truthy(Settings::object()));
    EXPECT_TRUE(config::truthy(true));
    EXPECT_TRUE(config::truthy(1));
    EXPECT_TRUE(config::truthy("no"));
    EXPECT_TRUE(config::truthy(Settings::array({0})));
}

// Without a calibration the level is dbfs plus the offset of the kind minus the gain: -30 - 20 -
// 30 = -80 for rtl. With a record it is dbfs plus k minus the gain above the calibration gain: -30
// - 50 - (26 - 20) = -86. Without a dbfs value there is no level in either case.
TEST(ConfigLevel, CalibrationTable) {
    Settings plain = config::defaults();
    Settings calibrated = plain;
    calibrated["cal"]["rtl"] = {{"gain", 20.0}, {"k", -50.0}};
    Settings empty_record = plain;
    empty_record["cal"]["rtl"] = Settings::object();
    Settings broken_record = plain;
    // A record with one unusable field is ignored as a whole. The gain of 20 is not used on its
    // own, and the result equals that without a calibration.
    broken_record["cal"]["rtl"] = {{"gain", 20.0}, {"k", nullptr}};
    Settings odd_maps = plain;
    odd_maps["cal"] = Settings::array();
    // With both maps of the wrong type the level still comes out, using the offset of -20 that
    // also serves unknown kinds.
    odd_maps["default_cal"] = "x";
    Settings no_default = plain;
    no_default["default_cal"] = Settings::object();

    struct Case {
        const char* name;
        // Points to one of the maps above, which outlive the table, so that no case copies a whole
        // map.
        const Settings* cfg;
        const char* kind;
        std::optional<double> dbfs, gain;
        std::optional<double> level;
        bool calibrated;
    };
    const Case cases[] = {
        {"no dbfs", &plain, "rtl", std::nullopt, 30.0, std::nullopt, false},
        {"no dbfs, calibrated", &calibrated, "rtl", std::nullopt, 30.0, std::nullopt, false},
        {"rtl offset", &plain, "rtl", -30.0, 30.0, -80.0, false},
        {"automatic gain", &plain, "rtl", -30.0, std::nullopt, -50.0, false},
        {"gain zero", &plain, "rtl", -30.0, 0.0, -50.0, false},
        {"airspy offset", &plain, "airspy", -30.0, 10.0, -50.0, false},
        {"sdrplay offset", &plain, "sdrplay", -30.0, 0.0, -45.0, false},
        {"gain above calibration", &calibrated, "rtl", -30.0, 26.0, -86.0, true},
        {"calibration gain", &calibrated, "rtl", -30.0, 20.0, -80.0, true},
        {"record of another kind", &calibrated, "airspy", -30.0, 0.0, -40.0, false},
        {"empty record", &empty_record, "rtl", -30.0, 30.0, -80.0, false},
        {"record without k", &broken_record, "rtl", -30.0, 30.0, -80.0, false},
        {"maps of the wrong type", &odd_maps, "rtl", -30.0, 30.0, -80.0, false},
        {"kind without offset", &no_default, "sim", -30.0, 0.0, -50.0, false},
        {"unknown kind", &plain, "other", -30.0, 0.0, -50.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = config::level_dbm(*c.cfg, c.kind, c.dbfs, c.gain);
        EXPECT_EQ(result.level, c.level);
        EXPECT_EQ(result.calibrated, c.calibrated);
    }
    // The conversion adds 107, the usual figure for 50 ohms: -60 + 107 = 47. A missing level stays
    // missing.
    EXPECT_EQ(config::dbm_to_dbuv(-60.0), 47.0);
    EXPECT_EQ(config::dbm_to_dbuv(std::nullopt), std::nullopt);
}

// Also covers the keys that DEFAULTS_FILE does not hold: manual_position and report_location read
// as empty text although the map has no entry for them.
TEST(ConfigKeys, DefaultsReadThroughTheTypedAccessors) {
    const Settings& cfg = config::defaults();
    EXPECT_EQ(config::source_name(cfg), "RTL-SDR");
    EXPECT_EQ(config::source_type(cfg).kind, "rtl");
    EXPECT_EQ(config::gain(cfg), std::nullopt);
    EXPECT_EQ(config::ppm(cfg), 0.0);
    EXPECT_TRUE(config::autostart(cfg));
    EXPECT_EQ(config::volume(cfg), 0.5);
    EXPECT_TRUE(config::audio_on(cfg));
    EXPECT_EQ(config::selected_service(cfg), std::nullopt);
    EXPECT_EQ(config::level_unit(cfg), config::LevelUnit::dbm);
    const config::MeterDisplay display = config::meter_display(cfg);
    EXPECT_EQ(display.style, "broadcast");
    EXPECT_EQ(display.led_size, "normal");
    EXPECT_EQ(display.orientation, "vertical");
    EXPECT_TRUE(display.peak_hold);
    EXPECT_EQ(display.peak_time, 0.0);
    EXPECT_FALSE(config::log_detailed(cfg));
    EXPECT_EQ(config::gps_port(cfg), "");
    EXPECT_EQ(config::gps_baud(cfg), 4800);
    EXPECT_EQ(config::manual_position(cfg), "");
    EXPECT_EQ(config::tii_csv(cfg), "");
    EXPECT_EQ(config::report_dir(cfg), "");
    EXPECT_EQ(config::map_tiles_dir(cfg), "");
    EXPECT_EQ(config::report_location(cfg), "");
    EXPECT_EQ(config::operator_name(cfg), "");
    // The defaults lie inside their ranges, so the corrected copy equals the stored map.
    EXPECT_EQ(config::limits(cfg), cfg.at("limits"));
    EXPECT_EQ(config::calibration(cfg, "rtl"), std::nullopt);
}

TEST(ConfigKeys, WrongTypesReadAsTheDefaults) {
    Settings cfg = config::defaults();
    for (const char* key :
         {"source",          "gain",       "ppm",          "autostart",  "volume",       "audio",
          "service",         "level_unit", "meter_style",  "led_size",   "meter_orient", "peak_hold",
          "peak_time",       "gps_port",   "gps_baud",     "manual_pos", "tii_csv",      "report_dir",
          "report_location", "operator",   "map_tiles_dir"})
        cfg[key] = Settings::array({1});
    // Only one member is spoilt while limits itself stays a map, so the fallback has to work for
    // single members. The array in the loop is unsuitable for all accessors tested here;
    // log_detailed is not in the list, because a non-empty array counts as on there.
    cfg["limits"]["cnr_min"] = "x";
    EXPECT_EQ(config::source_name(cfg), "RTL-SDR");
    EXPECT_EQ(config::gain(cfg), std::nullopt);
    EXPECT_EQ(config::ppm(cfg), 0.0);
    EXPECT_TRUE(config::autostart(cfg));
    EXPECT_EQ(config::volume(cfg), 0.5);
    EXPECT_TRUE(config::audio_on(cfg));
    EXPECT_EQ(config::selected_service(cfg), std::nullopt);
    EXPECT_EQ(config::level_unit(cfg), config::LevelUnit::dbm);
    const config::MeterDisplay display = config::meter_display(cfg);
    EXPECT_EQ(display.style, "broadcast");
    EXPECT_EQ(display.led_size, "normal");
    EXPECT_EQ(display.orientation, "vertical");
    EXPECT_TRUE(display.peak_hold);
    EXPECT_EQ(display.peak_time, 0.0);
    EXPECT_EQ(config::gps_port(cfg), "");
    EXPECT_EQ(config::gps_baud(cfg), 4800);
    EXPECT_EQ(config::manual_position(cfg), "");
    EXPECT_EQ(config::tii_csv(cfg), "");
    EXPECT_EQ(config::report_dir(cfg), "");
    EXPECT_EQ(config::report_location(cfg), "");
    EXPECT_EQ(config::operator_name(cfg), "");
    EXPECT_EQ(config::map_tiles_dir(cfg), "");
    EXPECT_EQ(config::limits(cfg)["cnr_min"], 15.0);
}

// Each value differs from its default where one exists, so a setter that writes nothing or writes
// to the wrong key cannot go unnoticed. No file is involved: setters and getters share only the
// map.
TEST(ConfigKeys, WrittenValuesReadBack) {
    Settings cfg = config::defaults();
    config::set_source_name(cfg, "Airspy");
    config::set_frequency(cfg, 174928000.0);
    config::set_gain(cfg, 40.2);
    config::set_ppm(cfg, -1.5);
    config::set_autostart(cfg, false);
    config::set_volume(cfg, 0.29);
    config::set_audio_on(cfg, false);
    config::set_selected_service(cfg, 0xE1C238u);
    config::set_level_unit(cfg, config::LevelUnit::dbuv);
    config::set_meter_style(cfg, "led");
    config::set_meter_orientation(cfg, "horizontal");
    config::set_peak_hold(cfg, false);
    config::set_log_detailed(cfg, true);
    config::set_gps(cfg, "/dev/ttyUSB0", 9600);
    config::set_manual_position(cfg, "48.5, 9.0");
    config::set_tii_csv(cfg, "/data/tx.csv");
    config::set_report_dir(cfg, "/data/reports");
    config::set_report_location(cfg, "Roof");
    config::set_operator_name(cfg, "A. Tester");
    config::set_map_tiles_dir(cfg, "/data/tiles");
    config::set_limit(cfg, "mer_min", 12.5);

    EXPECT_EQ(config::source_type(cfg).kind, "airspy");
    EXPECT_EQ(config::frequency(cfg), 174928000.0);
    EXPECT_EQ(config::gain(cfg), 40.2);
    EXPECT_EQ(config::ppm(cfg), -1.5);
    EXPECT_FALSE(config::autostart(cfg));
    EXPECT_EQ(config::volume(cfg), 0.29);
    EXPECT_FALSE(config::audio_on(cfg));
    EXPECT_EQ(config::selected_service(cfg), 0xE1C238u);
    EXPECT_EQ(config::level_unit(cfg), config::LevelUnit::dbuv);
    // Looks at the stored text and not only at the enum, because this spelling is what ends up in
    // the file.
    EXPECT_EQ(cfg["level_unit"], "dBuV");
    const config::MeterDisplay display = config::meter_display(cfg);
    EXPECT_EQ(display.style, "led");
    EXPECT_EQ(display.orientation, "horizontal");
    EXPECT_FALSE(display.peak_hold);
    EXPECT_TRUE(config::log_detailed(cfg));
    EXPECT_EQ(config::gps_port(cfg), "/dev/ttyUSB0");
    EXPECT_EQ(config::gps_baud(cfg), 9600);
    EXPECT_EQ(config::manual_position(cfg), "48.5, 9.0");
    EXPECT_EQ(config::tii_csv(cfg), "/data/tx.csv");
    EXPECT_EQ(config::report_dir(cfg), "/data/reports");
    EXPECT_EQ(config::report_location(cfg), "Roof");
    EXPECT_EQ(config::operator_name(cfg), "A. Tester");
    EXPECT_EQ(config::map_tiles_dir(cfg), "/data/tiles");
    EXPECT_EQ(config::limit(cfg, "mer_min"), 12.5);

    config::set_gain(cfg, std::nullopt);
    // No gain is stored as null; the key itself stays in the map, as it does in the saved
    // defaults.
    EXPECT_TRUE(cfg["gain"].is_null());
    // A limits entry of the wrong type is replaced whole by the first limit written.
    cfg["limits"] = "x";
    config::set_limit(cfg, "cnr_min", 9.0);
    // The new map holds only the limit that was written. The others are not filled in, and reading
    // them gives their defaults.
    EXPECT_EQ(cfg["limits"], Settings({{"cnr_min", 9.0}}));
}

// Shows which rule applies when a value has the right type but is not usable. A volume is held to
// its nearer end, a baud rate of 0 or beyond int gives 4800, a service that is negative,
// fractional or 2^32 and above counts as none, and an unknown source or unit stands for the
// default one.
TEST(ConfigKeys, ValueRules) {
    const struct {
        const char* name;
        const char* key;
        Settings stored;
        // Each result is turned into text, so that names, numbers and switches fit into one table.
        // 0xC221, for example, is expected as 49697.
        std::string read;
    } cases[] = {
        {"known source", "source", "Simulator", "sim"},
        {"unknown source stands for RTL-SDR", "source", "Funkbox", "rtl"},
        {"service", "service", 0xC221, "49697"},
        {"service written as a whole decimal", "service", 49697.0, "49697"},
        {"negative service", "service", -1, "none"},
        {"service beyond 32 bits", "service", 0x100000000LL, "none"},
        {"service fraction", "service", 1.5, "none"},
        {"unit dBuV", "level_unit", "dBuV", "dBuV"},
        {"unknown unit shows dBm", "level_unit", "dBµV", "dBm"},
        {"volume above 1", "volume", 1.5, "1.000"},
        {"volume below 0", "volume", -0.5, "0.000"},
        {"baud", "gps_baud", 115200, "115200"},
        {"baud written as a whole decimal", "gps_baud", 9600.0, "9600"},
        {"baud zero", "gps_baud", 0, "4800"},
        {"baud beyond int", "gps_baud", 1LL << 40, "4800"},
        {"log detail as start-up reads it", "log_detailed", "no", "on"},
        {"log detail zero", "log_detailed", 0, "off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings cfg = config::defaults();
        cfg[c.key] = c.stored;
        const std::string key = c.key;
        std::string read;
        if (key == "source") {
            read = config::source_type(cfg).kind;
        } else if (key == "service") {
            const auto sid = config::selected_service(cfg);
            read = sid ? std::to_string(*sid) : "none";
        } else if (key == "level_unit") {
            read = config::level_unit(cfg) == config::LevelUnit::dbuv ? "dBuV" : "dBm";
        } else if (key == "volume") {
            char text[16];
            std::snprintf(text, sizeof text, "%.3f", config::volume(cfg));
            read = text;
        } else if (key == "gps_baud") {
            read = std::to_string(config::gps_baud(cfg));
        } else {
            read = config::log_detailed(cfg) ? "on" : "off";
        }
        EXPECT_EQ(read, c.read);
    }
    // An absent key reads as off, the same as a stored zero.
    EXPECT_FALSE(config::log_detailed(Settings::object()));
}

TEST(ConfigCalibration, RecordCountsOnlyWithFiniteGainAndK) {
    const struct {
        const char* name;
        Settings cal;
        // Both empty means that no calibration is expected; the two are set or left out together
        // in each case.
        std::optional<double> gain, k;
    } cases[] = {
        {"record", {{"rtl", {{"gain", 40.2}, {"k", -24.8}}}}, 40.2, -24.8},
        {"integers", {{"rtl", {{"gain", 20}, {"k", -50}}}}, 20.0, -50.0},
        {"another kind only", {{"airspy", {{"gain", 1.0}, {"k", 2.0}}}}, std::nullopt, std::nullopt},
        {"empty record", {{"rtl", Settings::object()}}, std::nullopt, std::nullopt},
        {"without k", {{"rtl", {{"gain", 20.0}}}}, std::nullopt, std::nullopt},
        {"k null", {{"rtl", {{"gain", 20.0}, {"k", nullptr}}}}, std::nullopt, std::nullopt},
        {"gain text", {{"rtl", {{"gain", "x"}, {"k", 1.0}}}}, std::nullopt, std::nullopt},
        {"record an array", {{"rtl", Settings::array({1, 2})}}, std::nullopt, std::nullopt},
        {"cal an array", Settings::array(), std::nullopt, std::nullopt},
        {"cal null", nullptr, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings cfg = config::defaults();
        cfg["cal"] = c.cal;
        const auto cal = config::calibration(cfg, "rtl");
        // Has to stop the test on a mismatch, because the block below dereferences c.gain and c.k
        // as soon as cal holds a value.
        ASSERT_EQ(cal.has_value(), c.gain.has_value());
        if (cal) {
            EXPECT_EQ(cal->gain, *c.gain);
            EXPECT_EQ(cal->k, *c.k);
        }
        // The level conversion goes by the same record.
        EXPECT_EQ(config::level_dbm(cfg, "rtl", -30.0, 0.0).calibrated, cal.has_value());
    }
}

TEST(ConfigCalibration, StoredUnderItsKindOnly) {
    Settings cfg = config::defaults();
    // Starts from null and not from a map, so the first store has to create the map itself.
    cfg["cal"] = nullptr;
    config::store_calibration(cfg, "airspy", {10.0, -30.0});
    config::store_calibration(cfg, "rtl", {40.2, -24.8});
    // A second calibration of the same kind replaces the first and keeps no history, while the
    // airspy record stays as it was.
    config::store_calibration(cfg, "rtl", {41.0, -25.0});
    EXPECT_EQ(cfg["cal"],
              Settings::parse(R"({"airspy":{"gain":10.0,"k":-30.0},"rtl":{"gain":41.0,"k":-25.0}})"));
}

}  // namespace
