// The diagnostics log as the program sets it up, its hooks, and the support package read back.
#include "hxcommon/qt/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>

#include "hxcommon/diaglog.h"
#include "hxcommon/log_line.h"
#include "hxcommon/product.h"
#include "hxcommon/qt/osdeps.h"
#include "hxcommon/threads.h"
#include "support/file_bytes.h"
#include "support/qt_app.h"
#include "support/scoped_env.h"

namespace {

using ombrix::test::file_bytes;

namespace fs = std::filesystem;
namespace diag = hx::diagnostics;

// Splits at newlines without keeping them. A final newline adds no empty line: "a\nb\n" gives two
// lines, and an empty text gives none, so the counts below are counts of written lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using hx::test::parse_log_line;

// Sets all five fields, as any left out would fall back to its default. The tests fetch the logger
// by the name given here, "ombx", and the file name ombrix.log follows from this record too.
void configure_ombrix() {
    hx::product::configure({.name = "Ombrix",
                            .dir_name = "Ombrix",
                            .logger = "ombx",
                            .app_id = "Halvex.Ombrix",
                            .version = "1.0.5"});
}

// The log set up once per test process, in the process's private data folder.
class DiagnosticsTest : public ::testing::Test {
protected:
    // Runs before each test, so each starts with debug records off whatever the one before did.
    // The product comes first because the log's path is derived from it.
    void SetUp() override {
        configure_ombrix();
        diag::setup(false);
    }
    // What the log gained while `fn` ran.
    template <class Fn>
    std::string logged(Fn&& fn) {
        // Takes the log's contents before and after and returns the part added at the end: 900
        // bytes before and 1000 after give the last 100.
        const std::string before = file_bytes(diag::log_file());
        fn();
        const std::string after = file_bytes(diag::log_file());
        // A log that got shorter was rotated in between; the old length then means nothing, and
        // the whole new file is returned.
        return after.size() >= before.size() ? after.substr(before.size()) : after;
    }
};

TEST_F(DiagnosticsTest, PathsFollowTheProduct) {
    EXPECT_EQ(diag::log_dir(), hx::osdeps::app_dir() / "logs");
    EXPECT_EQ(diag::log_file(), hx::osdeps::app_dir() / "logs" / "ombrix.log");
    EXPECT_EQ(hx::osdeps::app_dir().filename(), "Ombrix");
}

// SetUp() has already set the log up, so the call inside the block is a second one in the same
// process. It must write a new banner without adding a second output, which would double the
// lines.
TEST_F(DiagnosticsTest, BannerOpensEveryRunAndRecordsAreWrittenOnce) {
    const std::string text = logged([] {
        diag::setup(false);
        hx::log::get("ombx").info("after %d", 2);
    });
    const auto lines = lines_of(text);
    const auto info = diag::system_info();
    // A separator, the start line, one line per system entry and the record itself: with ten
    // entries, 2 + 10 + 1 = 13 lines.
    ASSERT_EQ(lines.size(), 2 + info.size() + 1);
    for (const std::string& line : lines) ASSERT_TRUE(parse_log_line(line)) << line;
    EXPECT_EQ(parse_log_line(lines[0])->message, std::string(60, '='));
    EXPECT_EQ(parse_log_line(lines[0])->thread, "MainThread");
    EXPECT_EQ(parse_log_line(lines[1])->message, "Ombrix 1.0.5 started");
    for (std::size_t i = 0; i < info.size(); ++i) {
        std::string key = info[i].first;
        // Keys are padded to ten columns so that the values line up: "os" gets eight spaces. A key
        // longer than ten would be cut here.
        key.resize(10, ' ');
        EXPECT_EQ(parse_log_line(lines[2 + i])->message, "  " + key + " " + diag::info_text(info[i].second));
    }
    EXPECT_NE(lines.back().find("] after 2"), std::string::npos);
}

TEST_F(DiagnosticsTest, SystemInfoEntries) {
    std::vector<std::string> keys;
    for (const auto& entry : diag::system_info()) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"product", "version", "os", "machine", "runtime", "frozen",
                                              "app_dir", "qt", "arrays", "sigproc"}));
    // Truth values become words, and floating-point values keep a decimal part or an exponent, so
    // 225648000.0 stays distinct from a whole number such as 4800.
    EXPECT_EQ(diag::info_text(true), "True");
    EXPECT_EQ(diag::info_text(false), "False");
    EXPECT_EQ(diag::info_text(225648000.0), "225648000.0");
    EXPECT_EQ(diag::info_text(0.1), "0.1");
    EXPECT_EQ(diag::info_text(1e22), "1e+22");
    EXPECT_EQ(diag::info_text(4800LL), "4800");
}

TEST_F(DiagnosticsTest, DetailedSwitchesDebugRecords) {
    const auto& log = hx::log::get("ombx");
    const auto& shared = hx::log::get("hx");
    // Uses the program's logger and the shared one in turn, since the switch has to reach both.
    // Only "debug two" falls in a stretch with details off; "info two" in the same stretch shows
    // that just the debug level is held back.
    const std::string text = logged([&] {
        diag::setup(true);
        log.debug("debug one");
        shared.debug("debug shared");
        diag::set_detailed(false);
        log.debug("debug two");
        log.info("info two");
        diag::set_detailed(true);
        shared.debug("debug three");
        diag::set_detailed(false);
    });
    EXPECT_NE(text.find("debug one"), std::string::npos);
    EXPECT_NE(text.find("debug shared"), std::string::npos);
    EXPECT_EQ(text.find("debug two"), std::string::npos);
    EXPECT_NE(text.find("info two"), std::string::npos);
    EXPECT_NE(text.find("debug three"), std::string::npos);
}

TEST_F(DiagnosticsTest, QtMessagesBecomeWarnings) {
    ombrix::test::qt_app();
    const std::string text = logged([] {
        qDebug("quiet debug");
        qInfo("quiet info");
        qWarning("loud %d", 1);
        qCritical("louder");
    });
    const auto lines = lines_of(text);
    // Four messages give two lines: debug and info are dropped, and a critical message is recorded
    // as a warning like the other.
    ASSERT_EQ(lines.size(), 2u) << text;
    const auto first = parse_log_line(lines[0]), second = parse_log_line(lines[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->level, "WARNING");
    EXPECT_EQ(first->message, "Qt: loud 1");
    EXPECT_EQ(second->level, "WARNING");
    EXPECT_EQ(second->message, "Qt: louder");
}

TEST_F(DiagnosticsTest, ExceptionEndingAThreadIsLogged) {
    const std::string text = logged([] {
        hx::Thread failing("GPS", [] { throw std::runtime_error("port gone"); });
        // Joining first makes sure the thread has ended, and its record is written, before the log
        // is read again.
        failing.join();
    });
    const auto lines = lines_of(text);
    // The record is followed by a line of its own with the exception's type and text. That second
    // line has no record header, so only the first is parsed.
    ASSERT_EQ(lines.size(), 2u) << text;
    const auto record = parse_log_line(lines[0]);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->level, "CRITICAL");
    EXPECT_EQ(record->thread, "GPS");
    EXPECT_EQ(record->message, "Unhandled exception in thread GPS");
    EXPECT_EQ(lines[1], "std::runtime_error: port gone");
}

// An exception escaping an event handler: one CRITICAL record, and the loop goes on. Runs in a
// process of its own, which creates the guarded application.
void run_throwing_slot() {
    configure_ombrix();
    diag::setup(false);
    int argc = 1;
    // The application takes argc by reference and keeps using argv, so both are local variables
    // that outlive it, and the array ends in a null pointer.
    char name[] = "ombrix-test";
    char* argv[] = {name, nullptr};
    diag::GuardedApplication app(argc, argv);
    bool after = false;
    QTimer::singleShot(0, [] { throw std::runtime_error("slot failed"); });
    // Only this second timer ends the loop and sets the flag, so exec() returning with it set
    // shows that the loop outlived the first timer's exception.
    QTimer::singleShot(0, [&] {
        after = true;
        app.quit();
    });
    app.exec();
    const std::string text = file_bytes(diag::log_file());
    // The first and last CRITICAL being at the same place means there is exactly one; the search
    // before it rules out that there is none.
    const bool once =
        text.find("] Unhandled exception\nstd::runtime_error: slot failed\n") != std::string::npos &&
        text.find("CRITICAL") == text.rfind("CRITICAL");
    // Carries the verdict to the parent as exit code 0 or 1 and leaves at once, without running
    // destructors or exit handlers.
    std::_Exit(after && once ? 0 : 1);
}

TEST(GuardedApplicationDeathTest, ThrowingSlotIsLoggedAndTheLoopGoesOn) {
    // This style runs the test program anew for the child instead of continuing in a forked copy,
    // so the child can create its own application although the parent may already hold one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_throwing_slot(), ::testing::ExitedWithCode(0), "");
}

// --- Support package ---

struct Member {
    std::string name;
    std::string bytes;
    std::time_t mtime;
    zip_uint16_t method;
};

// Gives the members in the order they have in the archive, which the tests compare. If the archive
// cannot be opened, the failure is recorded and the list is empty.
std::vector<Member> unzip(const fs::path& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    EXPECT_NE(archive, nullptr) << path;
    std::vector<Member> members;
    if (!archive) return members;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        // The buffer has the uncompressed size, and the read has to fill it completely: a short
        // read or an error code fails the comparison.
        std::string bytes(st.size, '\0');
        zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        EXPECT_EQ(zip_fread(f, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(f);
        // The name in the stat record belongs to the archive, so it is copied into the member
        // before the archive is closed.
        members.push_back({st.name, bytes, st.mtime, st.comp_method});
    }
    zip_close(archive);
    return members;
}

class SupportPackageTest : public DiagnosticsTest {
protected:
    // Worked out after SetUp() has configured the product.
    fs::path dest, settings;
    void SetUp() override {
        DiagnosticsTest::SetUp();
        // Two levels above the data folder: /a/b/Ombrix gives /a/Desktop/nested. Neither level
        // needs to exist, so the package has to create both.
        dest = hx::osdeps::app_dir().parent_path().parent_path() / "Desktop" / "nested";
        settings = hx::osdeps::app_dir() / "settings.json";
    }
    // Brings back the log folder, which one test deletes, and removes the settings file so that it
    // does not turn up in the next test's package.
    void TearDown() override {
        fs::create_directories(diag::log_dir());
        fs::remove_all(dest);
        fs::remove(settings);
    }
};

TEST_F(SupportPackageTest, HoldsLogsSettingsAndSystemInfo) {
    // Old copies written first get older times; the names decide the order, not the times.
    for (const char* copy : {"ombrix.log.4", "ombrix.log.1"})
        std::ofstream(diag::log_dir() / copy) << copy << "\n";
    // Zip times have a resolution of two seconds: an even time reads back exactly.
    constexpr std::time_t OLD_TIME = 1'700'000'000;
    const timespec times[2] = {{OLD_TIME, 0}, {OLD_TIME, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (diag::log_dir() / "ombrix.log.4").c_str(), times, 0), 0);
    std::ofstream(settings, std::ios::binary) << "{\n  \"operator\": \"J\\u00f6rg\"\n}";
    const fs::path zip =
        diag::support_package(dest, {{"source", std::string("Simulator")}, {"freq", 225648000.0}});

    EXPECT_EQ(zip.parent_path(), dest) << "the missing folder is created";
    const std::string name = zip.filename().string();
    // Only the length and the beginning are compared, as the time in the name is that of the run.
    EXPECT_EQ(name.size(), std::string("Ombrix-support-YYYYMMDD-HHMMSS.zip").size());
    EXPECT_EQ(name.rfind("Ombrix-support-", 0), 0u);
    const auto members = unzip(zip);
    std::vector<std::string> names;
    for (const Member& m : members) names.push_back(m.name);
    // "ombrix.log" is a prefix of its copies' names and so sorts before them; settings and system
    // information follow all logs.
    EXPECT_EQ(names, (std::vector<std::string>{"logs/ombrix.log", "logs/ombrix.log.1", "logs/ombrix.log.4",
                                               "settings.json", "system-info.txt"}));
    for (const Member& m : members) EXPECT_EQ(m.method, ZIP_CM_DEFLATE) << m.name;
    EXPECT_EQ(members[2].bytes, "ombrix.log.4\n");
    EXPECT_EQ(members[2].mtime, OLD_TIME);
    EXPECT_EQ(members[3].bytes, file_bytes(settings));

    std::string expected;
    // The caller's own entries come after the system's, in the order given and in the same "key:
    // value" form.
    for (const auto& [key, value] : diag::system_info())
        expected += key + ": " + diag::info_text(value) + "\n";
    expected += "source: Simulator\nfreq: 225648000.0\n";
    EXPECT_EQ(members[4].bytes, expected);
    EXPECT_NE(file_bytes(diag::log_file()).find("Support package written: " + zip.string()),
              std::string::npos);
    // TearDown() leaves the log folder's contents alone, so the copies have to go here or later
    // packages would hold them.
    fs::remove(diag::log_dir() / "ombrix.log.1");
    fs::remove(diag::log_dir() / "ombrix.log.4");
}

// Settings given as text stand in for the file: the program's settings as they are now.
TEST_F(SupportPackageTest, GivenSettingsReplaceTheFile) {
    // The file says dBm and the given text dBuV, so the packed unit shows which of the two was
    // used.
    std::ofstream(settings, std::ios::binary) << "{\n  \"level_unit\": \"dBm\"\n}";
    constexpr std::time_t SECOND = 1'700'000'000;
    const std::string now = "{\n  \"level_unit\": \"dBuV\"\n}";
    // An empty text counts as given too: the member is there with no bytes, and the file is not
    // used in its place.
    for (const std::string& given : {now, std::string()}) {
        const auto members = unzip(diag::support_package(dest, {}, given, SECOND));
        const auto held = std::find_if(members.begin(), members.end(),
                                       [](const Member& m) { return m.name == "settings.json"; });
        ASSERT_NE(held, members.end());
        EXPECT_EQ(held->bytes, given);
        // The member carries the time passed in, not that of the file on disk, which was written
        // just now.
        EXPECT_EQ(held->mtime, SECOND);
        EXPECT_EQ(members.back().name, "system-info.txt");
    }
}

TEST_F(SupportPackageTest, WithoutLogsOrSettingsOnlyTheText) {
    fs::remove_all(diag::log_dir());
    constexpr std::time_t SECOND = 1'700'000'000;
    const fs::path first = diag::support_package(dest, {}, SECOND);
    const auto members = unzip(first);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, "system-info.txt");
    EXPECT_EQ(members[0].bytes.back(), '\n');
    // No entries of the caller's own were passed, so there is one line for each system entry.
    EXPECT_EQ(lines_of(members[0].bytes).size(), diag::system_info().size());
    // A second package in the same second takes the same name and replaces the first.
    fs::create_directories(diag::log_dir());
    // The folder was deleted while logging was set up. This record has to create the log file
    // anew, or the second package would again hold the text alone.
    hx::log::get("ombx").info("log folder back");
    const fs::path second = diag::support_package(dest, {}, SECOND);
    EXPECT_EQ(second, first);
    EXPECT_GE(unzip(second).size(), 2u) << "the replacing package holds the new log";
    // Nothing is left under the ".part" name once the package has its final one.
    EXPECT_FALSE(fs::exists(first.string() + ".part"));
}

TEST_F(SupportPackageTest, OddlyNamedLogFilesAreLeftOutAndThePackageIsMade) {
    const struct {
        std::string name;
        bool packed;
    } cases[] = {
        {"caf\xE9.txt", false},           // Latin-1
        {"tab\there.txt", false},         // a control character
        {"bell\x7F.txt", false},          // DEL
        {"c1-\xC2\x85.txt", false},       // a C1 control character in UTF-8
        {"over\xC0\xAF.txt", false},      // an overlong form
        {"half\xE2\x82.txt", false},      // cut short
        {"caf\xC3\xA9.txt", true},        // UTF-8
        {"note-\xF0\x9F\x93\xBB", true},  // four bytes
    };
    for (const auto& c : cases) std::ofstream(diag::log_dir() / c.name) << "x";
    fs::path zip;
    // The local variable hides the fixture's method of the same name, hence "this->".
    const std::string logged = this->logged([&] { zip = diag::support_package(dest); });
    std::vector<std::string> names;
    for (const Member& m : unzip(zip)) names.push_back(m.name);
    for (const auto& c : cases) {
        const bool packed = std::find(names.begin(), names.end(), "logs/" + c.name) != names.end();
        EXPECT_EQ(packed, c.packed) << c.name;
        fs::remove(diag::log_dir() / c.name);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "logs/ombrix.log"), names.end());
    // The byte 0xE9 appears in the log as the four characters \xE9, so the odd name brings no
    // invalid UTF-8 into the log.
    EXPECT_NE(logged.find("Support package: caf\\xE9.txt left out"), std::string::npos) << logged;
}

// Whatever else lies in the log folder, the package is made: links that lead nowhere (also in a
// loop), FIFOs and folders are passed over, and a file far larger than the rotation ever writes
// is left out and logged instead of read into memory.
TEST_F(SupportPackageTest, OnlyRegularFilesOfAFittingSizeArePacked) {
    const fs::path logs = diag::log_dir();
    // The two links point at each other and "self" at itself, so following any of them ends in an
    // error instead of a file.
    fs::create_symlink("loop-b", logs / "loop-a");
    fs::create_symlink("loop-a", logs / "loop-b");
    fs::create_symlink("self", logs / "self");
    fs::create_symlink("missing", logs / "dangling");
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a package
    // that opened it would hang.
    ASSERT_EQ(::mkfifo((logs / "fifo").c_str(), 0600), 0);
    fs::create_directories(logs / "folder");
    // Sparse files: their size is what counts, not what the disk holds.
    std::ofstream(logs / "at-the-cap");
    // The limit itself still fits: 4194304 bytes are packed, one byte more is left out.
    fs::resize_file(logs / "at-the-cap", diag::MAX_MEMBER_BYTES);
    std::ofstream(logs / "over-the-cap");
    fs::resize_file(logs / "over-the-cap", diag::MAX_MEMBER_BYTES + 1);
    std::ofstream(settings, std::ios::binary);
    // The settings file is held to the same limit as the logs, so system-info.txt follows the logs
    // directly.
    fs::resize_file(settings, 200'000'000);

    fs::path zip;
    const std::string logged = this->logged([&] { zip = diag::support_package(dest); });
    std::vector<std::string> names;
    for (const Member& m : unzip(zip)) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"logs/at-the-cap", "logs/ombrix.log", "system-info.txt"}));
    EXPECT_NE(logged.find("Support package: over-the-cap left out, it is larger than 4194304 bytes"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("Support package: settings.json left out, it is larger than 4194304 bytes"),
              std::string::npos)
        << logged;
    // Removing a link removes the link itself, never its target, so the loops and the dangling one
    // go like plain files.
    for (const char* name :
         {"loop-a", "loop-b", "self", "dangling", "fifo", "folder", "at-the-cap", "over-the-cap"})
        fs::remove(logs / name);
}

// A regular file stands where a parent folder is needed, so the destination cannot be created and
// the caller gets an exception.
TEST_F(SupportPackageTest, FailureLeavesNoFile) {
    std::ofstream(hx::osdeps::app_dir() / "blocker") << "a file, not a folder";
    EXPECT_THROW(diag::support_package(hx::osdeps::app_dir() / "blocker" / "dest"), std::exception);
    fs::remove(hx::osdeps::app_dir() / "blocker");
}

TEST_F(SupportPackageTest, RotationDuringThePackageNeverMixesFiles) {
    std::atomic<bool> stop = false;
    std::atomic<int> written = 0;
    hx::Thread writer("writer", [&] {
        const std::string big(50'000, 'w');
        for (int i = 0; !stop; ++i) {
            // The running number makes each record different, so two log files can have equal
            // bytes only if the same file was packed twice.
            hx::log::get("ombx").info("%d %s", i, big.c_str());
            ++written;
        }
    });
    while (written < 30) std::this_thread::yield();
    for (int round = 0; round < 5; ++round) {
        const auto members = unzip(diag::support_package(dest));
        std::vector<std::string> seen;
        for (const Member& m : members) {
            if (m.name.rfind("logs/", 0) != 0) continue;
            EXPECT_LT(m.bytes.size(), 1'000'000u) << m.name;
            // Each record ends in a newline, so any other last byte means that a file was read in
            // the middle of a record.
            EXPECT_TRUE(m.bytes.empty() || m.bytes.back() == '\n') << m.name << " cut short";
            // A file renamed by the rotation while the package is being made could be met again
            // under its new name; comparing with the earlier members finds that.
            for (const std::string& other : seen) EXPECT_NE(other, m.bytes) << m.name << " duplicated";
            seen.push_back(m.bytes);
        }
    }
    // The writer loops until it sees this flag, so it must be set before the join. The join in
    // turn comes before the variables it uses by reference go away.
    stop = true;
    writer.join();
}

}  // namespace
