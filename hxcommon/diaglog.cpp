#include "hxcommon/diaglog.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <vector>

#include "hxcommon/files.h"
#include "hxcommon/threads.h"

namespace hx::log {
namespace {

struct State {
    std::mutex mutex;
    Sink sink;
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
};

State& state() {
    static State s;
    return s;
}

std::atomic<Level> current_level{Level::Info};
std::atomic<std::thread::id> main_thread{};

std::string vformat(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string message(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(message.data(), message.size() + 1, fmt, args);
    return message;
}

void emit(const std::string& logger, Level level, std::exception_ptr error, const char* fmt, va_list args) {
    if (level < current_level.load(std::memory_order_relaxed)) return;
    std::string message = vformat(fmt, args);
    if (error) message.append("\n").append(describe(error));

    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.sink) {
        s.sink(logger, level, message);
    } else {
        std::fprintf(stderr, "%-7s [%s] %s\n", std::string(level_name(level)).c_str(), logger.c_str(),
                     message.c_str());
    }
}

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                    std::free);
    return status == 0 && readable ? readable.get() : name;
}

void report_failure(const char* what, const std::filesystem::path& file, std::error_code error) {
    std::fprintf(stderr, "log: %s %s: %s\n", what, file.c_str(), error.message().c_str());
}

void report_failure(const char* what, const std::filesystem::path& file, int error) {
    report_failure(what, file, std::error_code(error, std::generic_category()));
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warning:
            return "WARNING";
        case Level::Error:
            return "ERROR";
        case Level::Critical:
            return "CRITICAL";
    }
    return "INFO";
}

void set_sink(Sink sink) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

void set_level(Level level) { current_level.store(level); }
Level level() { return current_level.load(); }

std::string describe(std::exception_ptr error) {
    if (!error) return "no exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return demangle(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return (type ? demangle(type->name()) : std::string("unknown exception")) + ": (no message)";
    }
}

void mark_main_thread() { main_thread.store(std::this_thread::get_id()); }

std::string current_thread_name() {
    const std::string& named = hx::thread_name();
    // Threads we did not start carry thread_name()'s default, "MainThread".
    if (named != "MainThread") return named;
    const std::thread::id main = main_thread.load();
    if (main == std::thread::id() || main == std::this_thread::get_id()) return "MainThread";
    char system_name[16] = {};
    if (pthread_getname_np(pthread_self(), system_name, sizeof system_name) == 0 && system_name[0])
        return system_name;
    return "Thread";
}

std::string format_line(Level level, std::string_view thread, std::string_view message) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d,%03d ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_nsec / 1'000'000));
    std::string line = stamp;
    const std::string_view name = level_name(level);
    line.append(name);
    if (name.size() < 7) line.append(7 - name.size(), ' ');
    line.append(" [").append(thread).append("] ").append(message);
    return line;
}

const Logger& get(std::string_view name) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.loggers.find(name);
    if (it == s.loggers.end())
        it = s.loggers.emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
    return *it->second;
}

#define HX_LOG_FORWARD(LEVEL, ERROR)      \
    va_list args;                         \
    va_start(args, fmt);                  \
    emit(name_, LEVEL, ERROR, fmt, args); \
    va_end(args)

void Logger::log(Level level, const char* fmt, ...) const { HX_LOG_FORWARD(level, nullptr); }
void Logger::debug(const char* fmt, ...) const { HX_LOG_FORWARD(Level::Debug, nullptr); }
void Logger::info(const char* fmt, ...) const { HX_LOG_FORWARD(Level::Info, nullptr); }
void Logger::warning(const char* fmt, ...) const { HX_LOG_FORWARD(Level::Warning, nullptr); }
void Logger::error(const char* fmt, ...) const { HX_LOG_FORWARD(Level::Error, nullptr); }
void Logger::critical(const char* fmt, ...) const { HX_LOG_FORWARD(Level::Critical, nullptr); }
void Logger::log_exception(Level level, std::exception_ptr error, const char* fmt, ...) const {
    HX_LOG_FORWARD(level, error);
}

#undef HX_LOG_FORWARD

RotatingFile::RotatingFile(std::filesystem::path file, std::uint64_t limit, int copies)
    : file_(std::move(file)), limit_(limit), copies_(copies) {
    if (const std::error_code error = open()) throw std::system_error(error, "Cannot open " + file_.string());
}

RotatingFile::~RotatingFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Only a regular file: a FIFO would block the open or, once its reader left, end the process
// with SIGPIPE; a device would swallow the records.
std::error_code RotatingFile::open() {
    return hx::files::open_regular(file_, O_WRONLY | O_CREAT | O_APPEND, fd_);
}

std::error_code RotatingFile::rotate() {
    ::close(fd_);
    fd_ = -1;
    const std::string base = file_.string();
    for (int i = copies_ - 1; i >= 1; --i) {
        const std::string from = base + "." + std::to_string(i);
        const std::string to = base + "." + std::to_string(i + 1);
        if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT)
            report_failure("cannot rename", from, errno);
    }
    if (copies_ > 0) {
        const std::string first = base + ".1";
        if (::rename(base.c_str(), first.c_str()) != 0) report_failure("cannot rename", file_, errno);
    } else if (::truncate(base.c_str(), 0) != 0) {
        report_failure("cannot empty", file_, errno);
    }
    return open();
}

void RotatingFile::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    // Another instance of the program may have rotated the file under us: follow the name.
    struct stat by_name {};
    struct stat open_file {};
    if (fd_ >= 0 && (::stat(file_.c_str(), &by_name) != 0 || ::fstat(fd_, &open_file) != 0 ||
                     by_name.st_ino != open_file.st_ino || by_name.st_dev != open_file.st_dev)) {
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) {
        if (const std::error_code error = open()) {
            report_failure("cannot open", file_, error);
            return;
        }
    }
    const std::uint64_t size =
        ::fstat(fd_, &open_file) == 0 ? static_cast<std::uint64_t>(open_file.st_size) : 0;
    const std::uint64_t record = line.size() + 1;
    if (size > 0 && size + record >= limit_) {
        if (const std::error_code error = rotate()) {
            report_failure("cannot open", file_, error);
            return;
        }
    }
    std::string text;
    text.reserve(record);
    text.append(line).push_back('\n');
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            report_failure("cannot write", file_, errno);
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace hx::log
