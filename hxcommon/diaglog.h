// Program-wide logging: named loggers ("ombx" for the program, "hx" for the shared package),
// printf-style messages, one process-wide sink. The rotating diagnostics file plugs in as the sink.
//
// Nothing here uses Qt: Qt's own messages are routed into these loggers, and a Qt warning raised
// while a record is being written must not come back into the locked sink.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace hx::log {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

std::string_view level_name(Level level);

// Receives every message at or above the current level, already formatted; an attached
// exception's description follows the message on lines of its own. Called in the logging thread,
// one record at a time.
using Sink = std::function<void(std::string_view logger, Level level, std::string_view message)>;

// Replaces the sink (the default writes "LEVEL [logger] message" lines to stderr).
void set_sink(Sink sink);
// One threshold for every logger: the program's and the shared package's always agree.
void set_level(Level level);
Level level();

// The lines that describe an exception: its type's name, ": " and its message.
std::string describe(std::exception_ptr error);

// The calling thread's name as log lines show it: the name a hx::Thread was started with,
// "MainThread" for the thread that called mark_main_thread(), else the system's name of the
// thread (threads of libraries such as the audio output or Qt).
std::string current_thread_name();
void mark_main_thread();

// One log line without its line end: "YYYY-MM-DD HH:MM:SS,mmm LEVEL   [thread] message", local
// time.
std::string format_line(Level level, std::string_view thread, std::string_view message);

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    void log(Level level, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));
    void debug(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void info(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void warning(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void critical(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    // The record is followed by the description of `error` (see describe()).
    void log_exception(Level level, std::exception_ptr error, const char* fmt, ...) const
        __attribute__((format(printf, 4, 5)));

private:
    std::string name_;
};

// The logger of that name; the same object for the life of the process.
const Logger& get(std::string_view name);

// A size-limited log file with numbered old copies, written through a file descriptor so that
// every record reaches the system at once (the process ends without an orderly shutdown).
class RotatingFile {
public:
    static constexpr std::uint64_t DEFAULT_LIMIT = 1'000'000;
    static constexpr int DEFAULT_COPIES = 4;

    // Opens `file` for appending, creating it; throws std::system_error when it cannot or when it
    // is not a regular file (a FIFO, device or folder is never written to).
    explicit RotatingFile(std::filesystem::path file, std::uint64_t limit = DEFAULT_LIMIT,
                          int copies = DEFAULT_COPIES);
    ~RotatingFile();
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    // Writes `line` and a line end whole. Before that, when the file is not empty and would
    // reach the limit, it becomes copy .1 and the older copies move up one (the oldest goes).
    // A record that cannot be written is lost and reported on stderr only.
    void write(std::string_view line);

    // Runs `fn` while no record is written and no rotation happens: the support package reads
    // the files as one consistent set.
    template <class Fn>
    auto locked(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return fn();
    }

    const std::filesystem::path& file() const { return file_; }

private:
    std::error_code open();
    std::error_code rotate();

    std::mutex mutex_;
    std::filesystem::path file_;
    std::uint64_t limit_;
    int copies_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace hx::log
