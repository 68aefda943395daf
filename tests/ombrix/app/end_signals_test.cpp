// How the process ends when told to from outside, and what it survives: the signal pipe on its
// own, then the built program as a child process (a signal, a standard error whose reader has
// gone, no display at all).
#include "ombrix/app/end_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hxcommon/product.h"
#include "hxcommon/qt/osdeps.h"
#include "ombrix/app/config.h"
#include "support/file_bytes.h"
#include "support/paths.h"
#include "support/processes.h"
#include "support/qt_app.h"
#include "support/scoped_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace app = ombrix::app;
using ombrix::test::file_bytes;

// --- In this process ---

void write_to_a_pipe_without_reader() {
    app::ignore_broken_pipes();
    int ends[2];
    if (::pipe(ends) != 0) std::_Exit(2);
    ::close(ends[0]);
    const ssize_t n = ::write(ends[1], "x", 1);
    std::_Exit(n == -1 && errno == EPIPE ? 0 : 1);
}

TEST(BrokenPipe, AWriteFailsWithEpipeInsteadOfEndingTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(write_to_a_pipe_without_reader(), ::testing::ExitedWithCode(0), "");
}

// Each signal reaches the loop once, by its number; afterwards the signals have their default
// action again, and so once the object is gone.
void signal_into_the_loop(int signo) {
    ombrix::test::qt_app();
    std::vector<int> received;
    std::optional<app::EndSignals> end_signals;
    end_signals.emplace([&](int n) { received.push_back(n); });
    ::raise(signo);
    QElapsedTimer waited;
    waited.start();
    while (received.empty() && waited.elapsed() < 10'000) QCoreApplication::processEvents();
    const auto disposition = [](int s) {
        struct sigaction current {};
        ::sigaction(s, nullptr, &current);
        return current.sa_handler;
    };
    bool defaults = true;
    for (const int s : app::EndSignals::SIGNALS) defaults = defaults && disposition(s) == SIG_DFL;
    end_signals.reset();
    std::_Exit(received == std::vector<int>{signo} && defaults && disposition(signo) == SIG_DFL ? 0 : 1);
}

TEST(EndSignals, EachSignalReachesTheLoopOnceThenHasItsDefaultAction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signo : app::EndSignals::SIGNALS) {
        SCOPED_TRACE(app::signal_name(signo));
        EXPECT_EXIT(signal_into_the_loop(signo), ::testing::ExitedWithCode(0), "");
    }
}

// --- The built program ---

// The program started with the environment changed by `env` (a value of none removes the
// variable) and its standard error on `stderr_fd`.
pid_t start_program(const std::map<std::string, std::optional<std::string>>& env, int stderr_fd) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!env.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (value) entries.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
    const std::string program = (ombrix::test::binary_dir() / "ombrix").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether the program's receiver runs: the simulator's source thread is up.
bool wait_for_receiver(pid_t pid) { return ombrix::test::wait_for_thread(pid, "Simulator"); }

// A data folder whose settings select the simulator and start it; `audio` as given. The
// settings file holds only these keys: the program writes it whole when it saves.
struct ProgramHome {
    explicit ProgramHome(bool audio) {
        hx::product::configure({.name = "Ombrix", .dir_name = "Ombrix"});
        fs::create_directories(ombrix::config::path().parent_path());
        std::ofstream(ombrix::config::path())
            << R"({"source": "Simulator", "autostart": true, "audio": )" << (audio ? "true" : "false") << "}";
        settings_before = file_bytes(ombrix::config::path());
    }
    fs::path folder() const { return home.root() / "Ombrix"; }
    std::string log() const { return file_bytes(folder() / "logs" / "ombrix.log"); }

    ombrix::test::TempDataHome home;
    std::string settings_before;
};

int wait_status(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// A signal that asks the program to end closes it as closing its window does: the settings are
// written, the receiver stops, the lock is released, a line says why, the exit status is 0.
TEST(ProgramEnd, TermIntAndHupCloseTheProgramAsItsWindowDoes) {
    for (const int signo : app::EndSignals::SIGNALS) {
        SCOPED_TRACE(app::signal_name(signo));
        ProgramHome home(false);
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = start_program({}, devnull);
        ::close(devnull);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_for_receiver(pid));
        EXPECT_TRUE(fs::exists(home.folder() / "running.lock"));
        ::kill(pid, signo);
        const int status = wait_status(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                    : "exit status " + std::to_string(WEXITSTATUS(status)));
        const std::string settings = file_bytes(ombrix::config::path());
        EXPECT_NE(settings, home.settings_before);
        EXPECT_NE(settings.find("\"freq\""), std::string::npos) << settings;
        EXPECT_FALSE(fs::exists(home.folder() / "running.lock"));
        EXPECT_NE(home.log().find(std::string(app::signal_name(signo)) + " received: closing"),
                  std::string::npos);
    }
}

// With audio on, the sound libraries complain about every device and server they cannot reach.
// Started from a launcher that has closed its end of the program's stderr, the program lives on;
// started with stderr into a file, none of that chatter lands there.
TEST(ProgramEnd, SoundLibraryChatterStaysOffStderrAndAGoneReaderKillsNothing) {
    for (const bool reader_gone : {true, false}) {
        SCOPED_TRACE(reader_gone ? "stderr a pipe without reader" : "stderr a file");
        ProgramHome home(true);
        const fs::path stderr_file = home.home.root() / "stderr.txt";
        int ends[2] = {-1, -1};
        int stderr_fd = -1;
        if (reader_gone) {
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            stderr_fd = ends[1];
        } else {
            stderr_fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        }
        const pid_t pid = start_program({}, stderr_fd);
        if (reader_gone) ::close(ends[0]);
        ::close(stderr_fd);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_for_receiver(pid));
        // The audio output opens right after the receiver has started; give it time to write.
        usleep(1'500'000);
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the program ended";
        ::kill(pid, SIGTERM);
        const int status = wait_status(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "exit status");
        if (!reader_gone) {
            std::string lower = file_bytes(stderr_file);
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            EXPECT_EQ(lower.find("alsa"), std::string::npos) << lower;
            EXPECT_EQ(lower.find("jack"), std::string::npos) << lower;
        }
    }
}

// Without any display the program cannot show a window. Why, and what to do about it, goes to
// stderr, where whoever started it from a shell looks, not only into the log.
TEST(ProgramEnd, NoDisplaySaysWhyOnStderr) {
    struct Case {
        const char* what;
        std::map<std::string, std::optional<std::string>> env;
        std::vector<std::string> said;
        std::optional<int> exit_status;  // none: Qt aborts
    };
    const Case cases[] = {
        {"no display named",
         {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
         {"no display", "QT_QPA_PLATFORM=offscreen or under Xvfb"},
         1},
        {"an X display nobody serves",
         {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":197"}, {"WAYLAND_DISPLAY", std::nullopt}},
         {"could not connect to display", "no Qt platform plugin could be initialized"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ombrix::test::TempDataHome home;
        const fs::path stderr_file = home.root() / "stderr.txt";
        const int fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t pid = start_program(c.env, fd);
        ::close(fd);
        ASSERT_GT(pid, 0);
        const int status = wait_status(pid);
        if (c.exit_status) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == *c.exit_status) << status;
        }
        const std::string said = file_bytes(stderr_file);
        for (const std::string& part : c.said) EXPECT_NE(said.find(part), std::string::npos) << said;
    }
}

}  // namespace
