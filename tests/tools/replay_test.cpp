// The replay tool run as a developer runs it: on the reference recording and on the simulator.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/file_bytes.h"
#include "support/paths.h"

namespace ombrix::test {
namespace {

struct ToolRun {
    int status = -1;
    std::vector<std::string> lines;
};

// The tool's standard output, with its standard error behind it when `with_errors`.
ToolRun replay(const std::string& args, bool with_errors = false) {
    const std::string command =
        (binary_dir() / "ombrix-replay").string() + " " + args + (with_errors ? " 2>&1" : " 2>/dev/null");
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c == '\n') {
            run.lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

QJsonObject parse(const std::string& line) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

TEST(Replay, ReferenceRecordingGivesItsEnsembleAudioAndTii) {
    const ToolRun run = replay(testsignal("verif_A.u8").string() + " --select 0x4A01 --full");
    ASSERT_EQ(run.status, 0);
    ASSERT_GE(run.lines.size(), 9u);  // one line per second of the 8 s recording, the last, the speed
    const QJsonObject last = parse(run.lines[run.lines.size() - 2]);
    const QJsonObject ens = last["ensemble"].toObject();
    EXPECT_EQ(ens["eid"].toInt(), 0x4FFF);
    EXPECT_EQ(ens["label"].toString(), "Verif Ensemble");

    // Replayed as fast as the machine goes, yet the rates are those of the signal: the multiplexer
    // sent FIG 0/0 every 96 ms and FIG 0/1 every 8 ms.
    std::map<std::pair<int, int>, double> rate;
    for (const auto& f : ens["figs"].toArray())
        rate[{f.toObject()["type"].toInt(), f.toObject()["ext"].toInt()}] = f.toObject()["rate"].toDouble();
    const double fig0_0 = rate[{0, 0}], fig0_1 = rate[{0, 1}];
    EXPECT_NEAR(fig0_0, 1 / 0.096, 0.05 / 0.096);
    EXPECT_NEAR(fig0_1, 125.0, 0.05 * 125.0);

    struct Row {
        int sid;
        const char* label;
        int bitrate, subch;
    };
    const std::vector<Row> rows = {
        {0x4A01, "Alpha One", 96, 1}, {0x4A02, "Bravo Two", 64, 2}, {0x4A03, "Charlie Three", 128, 3}};
    const QJsonArray services = last["services"].toArray();
    ASSERT_EQ(services.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject s = services[i].toObject();
        EXPECT_EQ(s["sid"].toInt(), rows[i].sid);
        EXPECT_EQ(s["label"].toString(), rows[i].label);
        EXPECT_EQ(s["bitrate"].toInt(), rows[i].bitrate);
        EXPECT_EQ(s["subch"].toInt(), rows[i].subch);
    }
    const QJsonObject alpha = services[0].toObject();
    EXPECT_EQ(alpha["au_err"].toInt(-1), 0);
    EXPECT_GT(alpha["au_total"].toInt(), 100);
    EXPECT_EQ(services[1].toObject()["dls"].toString(), "Bravo Two: DLS test 1234");

    const QJsonObject selected = last["selected"].toObject();
    EXPECT_EQ(selected["sid"].toInt(), 0x4A01);
    EXPECT_EQ(selected["audio"].toObject()["codec"].toString(), "HE-AAC");
    EXPECT_GT(selected["meter"].toObject()["peak"].toArray()[0].toDouble(), -20.0);
    EXPECT_EQ(last["rf"].toObject()["au_err"].toDouble(-1.0), 0.0);

    const QJsonArray tii = last["tii"].toArray();
    ASSERT_FALSE(tii.isEmpty());
    EXPECT_EQ(tii[0].toObject()["main"].toInt(), 11);
    EXPECT_EQ(tii[0].toObject()["sub"].toInt(), 5);

    const QJsonObject closing = parse(run.lines.back());
    EXPECT_GT(closing["realtime_factor"].toDouble(), 0.0);
    // The receiver, its tables and the recording's blocks take megabytes, never kilobytes or gigabytes.
    EXPECT_GT(closing["max_rss_kb"].toDouble(), 10'000.0);
    EXPECT_LT(closing["max_rss_kb"].toDouble(), 10'000'000.0);
}

TEST(Replay, SimulatorSignalIsWrittenAsIq) {
    const auto dir = std::filesystem::temp_directory_path() / "ombrix_replay_test";
    std::filesystem::create_directories(dir);
    const auto cf32 = dir / "sim.cf32";
    const ToolRun run = replay("--simulate 0.5 --write-iq " + cf32.string());
    ASSERT_EQ(run.status, 0);
    // Whole 96 ms frames of 196 608 complex samples until 0.5 s are covered.
    EXPECT_EQ(std::filesystem::file_size(cf32), 6u * 196608u * 8u);
    const QJsonObject last = parse(run.lines[run.lines.size() - 2]);
    const QJsonArray events = last["events"].toArray();
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events[0].toArray()[2].toString(), "225.648 MHz");

    EXPECT_EQ(replay("--simulate 0.5 --write-iq " + (dir / "sim.wav").string()).status, 2);
    EXPECT_EQ(replay("--simulate 0.5 " + testsignal("verif_A.u8").string()).status, 2);
    EXPECT_EQ(replay((dir / "missing.u8").string()).status, 1);
    std::filesystem::remove_all(dir);
}

// A recording played twice over is one stream of twice its length: the recording holds whole
// frames, so the receiver stays locked across the seam.
TEST(Replay, RepeatPlaysTheRecordingAgainAsOneStream) {
    const ToolRun run = replay(testsignal("verif_A.u8").string() + " --repeat 2 --select 0x4A03");
    ASSERT_EQ(run.status, 0);
    const QJsonObject closing = parse(run.lines.back());
    EXPECT_DOUBLE_EQ(closing["signal_s"].toDouble(), 2 * 8.064);
    ASSERT_EQ(run.lines.size(), 16u + 2u);  // one line per second of signal, the last, the speed
    const QJsonObject last = parse(run.lines[run.lines.size() - 2]);
    EXPECT_EQ(last["ensemble"].toObject()["label"].toString(), "Verif Ensemble");
    EXPECT_EQ(last["rf"].toObject()["sync_events"].toInt(), 1);
}

// The recording of an independent encoder carries two slides; both must come out exactly as sent.
TEST(Replay, SlidesOfAnIndependentEncoderComeOutByteForByte) {
    const auto dir = std::filesystem::path(std::getenv("HOME")) / "slides";
    const ToolRun run =
        replay(testsignal("verif_E.u8").string() + " --select 0xE501 --slides " + dir.string());
    ASSERT_EQ(run.status, 0);
    const auto sent = shared_dir() / "testsignals" / "verif_E_slides";
    EXPECT_EQ(test::file_bytes(dir / "0-0000.png"), test::file_bytes(sent / "slide1_shapes.png"));
    EXPECT_EQ(test::file_bytes(dir / "1-0001.jpg"), test::file_bytes(sent / "slide2_gradient.jpg"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()),
              2);
}

// Input the tool cannot use ends with a message and status 1, never as an empty success.
TEST(Replay, UnusableInputIsRefused) {
    const auto home = std::filesystem::path(std::getenv("HOME"));
    const std::string recording = testsignal("verif_A.u8").string();
    // A 32 ms block of u8 samples at 2.048 MS/s takes 131 072 bytes.
    const auto empty = home / "empty.u8", short_of_a_block = home / "short.u8";
    std::ofstream(empty, std::ios::binary).flush();
    std::ofstream(short_of_a_block, std::ios::binary) << std::string(131070, '\x80');
    struct Case {
        const char* what;
        std::string args;
    } const cases[] = {
        {"a folder", home.string()},
        {"a rate with no sample per block", recording + " --rate 20"},
        {"an SId beyond 32 bits", recording + " --select 0x1FFFFFFFF"},
        {"a negative SId", recording + " --select -1"},
        {"no play", recording + " --repeat 0"},
        {"part of a play", recording + " --repeat 1.5"},
        {"an empty recording", empty.string()},
        {"a recording shorter than one block", short_of_a_block.string()},
    };
    for (const Case& c : cases) EXPECT_EQ(replay(c.args).status, 1) << c.what;
}

// Asked for help, the tool prints its usage and succeeds; a command line it cannot carry out ends
// with status 2 and names what is missing, never as a run that silently writes nothing.
TEST(Replay, HelpAndIncompleteCommandLines) {
    const auto dir = std::filesystem::path(std::getenv("HOME")) / "unselected-slides";
    const std::string recording = testsignal("verif_A.u8").string();
    struct Case {
        const char* what;
        std::string args;
        int status;
        const char* first_words;
    } const cases[] = {
        {"help", "--help", 0, "usage: ombrix-replay FILE"},
        {"short help", "-h", 0, "usage: ombrix-replay FILE"},
        {"help among other options", recording + " --full --help", 0, "usage: ombrix-replay FILE"},
        {"slides of no service", recording + " --slides " + dir.string(), 2, "--slides needs --select"},
        {"slides of no simulated service", "--simulate 0.5 --slides " + dir.string(), 2,
         "--slides needs --select"},
        {"an unknown option", "--hlep", 2, "unknown option --hlep"},
    };
    for (const Case& c : cases) {
        const ToolRun run = replay(c.args, true);
        EXPECT_EQ(run.status, c.status) << c.what;
        ASSERT_FALSE(run.lines.empty()) << c.what;
        EXPECT_TRUE(run.lines.front().starts_with(c.first_words)) << c.what << ": " << run.lines.front();
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
    // Help goes to standard output, where a reader piping it into a pager looks for it.
    EXPECT_FALSE(replay("--help").lines.empty());
}

// A recording cut short while it is read ends the run with a message: what was read so far and
// what is left no longer belong to one recording.
TEST(Replay, RecordingCutWhileReadIsRefused) {
    const auto cut = std::filesystem::path(std::getenv("HOME")) / "cut.u8";
    std::vector<char> two_seconds(2 * 2 * 2'048'000);
    std::ifstream(testsignal("verif_A.u8"), std::ios::binary)
        .read(two_seconds.data(), std::ssize(two_seconds));
    std::ofstream(cut, std::ios::binary).write(two_seconds.data(), std::ssize(two_seconds));
    // Played at real time, the run is still reading when the file is cut half a second in.
    std::thread cutter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::filesystem::resize_file(cut, 0);
    });
    const ToolRun run = replay(cut.string() + " --realtime");
    cutter.join();
    EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace ombrix::test
