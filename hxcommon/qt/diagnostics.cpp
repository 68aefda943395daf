#include "hxcommon/qt/diagnostics.h"

#include <fftw3.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "hxcommon/diaglog.h"
#include "hxcommon/files.h"
#include "hxcommon/product.h"
#include "hxcommon/qt/osdeps.h"

namespace hx::diagnostics {
namespace {

namespace fs = std::filesystem;

struct Paths {
    fs::path dir, file;
};

std::mutex paths_mutex;
Paths current_paths;
// Made once by the first successful setup() and kept for the life of the process: the sink and
// the support package hold on to it.
std::shared_ptr<log::RotatingFile> handler;

const log::Logger& program_log() { return log::get(product::get().logger); }

Paths compute_paths() {
    std::lock_guard lock(paths_mutex);
    current_paths.dir = osdeps::app_dir() / "logs";
    current_paths.file = current_paths.dir / product::get().log_file();
    return current_paths;
}

// Set once the application object stands. Before, Qt's warnings go to stderr as well: a platform
// that cannot start (no display) says why in warnings just before its fatal message, and the log
// is not where a user who started the program from a shell looks.
std::atomic<bool> application_up{false};

void qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtWarningMsg && type != QtCriticalMsg && type != QtFatalMsg) return;
    program_log().log(type == QtFatalMsg ? log::Level::Critical : log::Level::Warning, "Qt: %s",
                      message.toUtf8().constData());
    // A fatal message ends the process as soon as this returns.
    if (type == QtFatalMsg || !application_up.load())
        std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

[[noreturn]] void on_terminate() {
    program_log().log_exception(log::Level::Critical, std::current_exception(), "Unhandled exception");
    std::abort();
}

void install_hooks() {
    qInstallMessageHandler(qt_message);
    std::set_terminate(on_terminate);
}

std::string os_description() {
    std::string text;
    utsname names{};
    if (uname(&names) == 0) text = std::string(names.sysname) + "-" + names.release;
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        text += (text.empty() ? "" : "-") + value;
    }
    return text;
}

std::string machine() {
    utsname names{};
    return uname(&names) == 0 ? names.machine : "";
}

struct FileCopy {
    std::string name;
    std::string bytes;
    std::time_t mtime = 0;
};

// The file's bytes as member `name`, or an error: one of the system's, or ReadError::not_regular
// (it is no regular file, or no longer one) or ReadError::too_large (above MAX_MEMBER_BYTES).
std::error_code read_member(const fs::path& file, std::string name, FileCopy& copy) {
    copy = FileCopy{std::move(name), {}, 0};
    if (const std::error_code error = files::read_regular(file, MAX_MEMBER_BYTES, copy.bytes)) return error;
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) copy.mtime = info.st_mtime;
    return {};
}

// What cannot be packed at all: a file that vanished, turned into something else or is a link
// that leads nowhere (a loop) is passed over as a dangling link or a FIFO is.
bool passed_over(std::error_code error) {
    return error == files::ReadError::not_regular || error == std::errc::no_such_file_or_directory ||
           error == std::errc::too_many_symbolic_link_levels || error == std::errc::is_a_directory;
}

// Whether every zip reader shows `name` as it is: valid UTF-8 (as the archive declares its names)
// without control characters.
bool portable_name(std::string_view name) {
    std::size_t i = 0;
    while (i < name.size()) {
        const auto lead = static_cast<unsigned char>(name[i]);
        if (lead < 0x20 || lead == 0x7F) return false;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || lead > 0xF4 || i + static_cast<std::size_t>(length) > name.size()) return false;
        char32_t code = lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code <= 0x9F) return false;  // C1 control characters
        i += static_cast<std::size_t>(length);
    }
    return true;
}

// A name for the log line: bytes outside printable ASCII as \xNN.
std::string escaped(std::string_view name) {
    std::string text;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            text += hex;
        }
    }
    return text;
}

struct LogCopies {
    std::vector<FileCopy> copies;
    std::vector<std::string> bad_names;  // names no archive could carry faithfully
    std::vector<std::string> too_large;  // above MAX_MEMBER_BYTES: not what the rotation writes
};

LogCopies read_logs(const fs::path& dir) {
    LogCopies logs;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return logs;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // A link in a loop reads as no regular file, as a dangling one does.
        if (!entry.is_regular_file(ec)) continue;
        std::string name = entry.path().filename().string();
        if (portable_name(name))
            names.push_back(std::move(name));
        else
            logs.bad_names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        FileCopy copy;
        const fs::path file = dir / name;
        const std::error_code error = read_member(file, "logs/" + name, copy);
        if (!error)
            logs.copies.push_back(std::move(copy));
        else if (error == files::ReadError::too_large)
            logs.too_large.push_back(name);
        else if (!passed_over(error))
            throw std::system_error(error, "Cannot read " + file.string());
    }
    return logs;
}

std::string local_stamp(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Closes without writing anything when still open, so a failed package leaves no file.
struct ZipArchive {
    zip_t* archive = nullptr;
    ~ZipArchive() {
        if (archive) zip_discard(archive);
    }
};

[[noreturn]] void zip_failure(zip_t* archive, const fs::path& path) {
    throw std::runtime_error("Cannot write " + path.string() + ": " + zip_strerror(archive));
}

void add_member(zip_t* archive, const fs::path& path, const FileCopy& copy) {
    zip_source_t* source = zip_source_buffer(archive, copy.bytes.data(), copy.bytes.size(), 0);
    if (!source) zip_failure(archive, path);
    const zip_int64_t index =
        zip_file_add(archive, copy.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        zip_failure(archive, path);
    }
    const auto member = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, member, ZIP_CM_DEFLATE, 0) != 0) zip_failure(archive, path);
    if (copy.mtime != 0 && zip_file_set_mtime(archive, member, copy.mtime, 0) != 0)
        zip_failure(archive, path);
}

// The rotating file, or none (with a warning on stderr) when the log folder or file cannot be
// used: a log is no reason to refuse a start. Records then go to stderr.
std::shared_ptr<log::RotatingFile> open_log(const Paths& paths) {
    try {
        fs::create_directories(paths.dir);
        return std::make_shared<log::RotatingFile>(paths.file);
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "%s: running without the diagnostics log: %s\n", product::get().name.c_str(),
                     e.what());
        return nullptr;
    }
}

}  // namespace

fs::path log_dir() {
    std::lock_guard lock(paths_mutex);
    return current_paths.dir;
}

fs::path log_file() {
    std::lock_guard lock(paths_mutex);
    return current_paths.file;
}

void setup(bool detailed) {
    const Paths paths = compute_paths();
    // Without the data folder nothing of the program can work; the caller hears why.
    const fs::path data = paths.dir.parent_path();
    if (!fs::create_directories(data) && !fs::is_directory(data))
        throw std::system_error(std::make_error_code(std::errc::not_a_directory),
                                "Cannot make " + data.string());
    if (!handler) {
        handler = open_log(paths);
        log::mark_main_thread();
        if (handler) {
            log::set_sink([file = handler](std::string_view, log::Level level, std::string_view message) {
                file->write(log::format_line(level, log::current_thread_name(), message));
            });
        }
        install_hooks();
    }
    set_detailed(detailed);
    const Product product = product::get();
    const log::Logger& log = program_log();
    log.info("%s", std::string(60, '=').c_str());
    log.info("%s %s started", product.name.c_str(), product.version.c_str());
    for (const auto& [key, value] : system_info())
        log.info("  %-10s %s", key.c_str(), info_text(value).c_str());
}

void set_detailed(bool on) { log::set_level(on ? log::Level::Debug : log::Level::Info); }

InfoMap system_info() {
    const Product product = product::get();
    InfoMap info = {
        {"product", product.name},
        {"version", product.version},
        {"os", os_description()},
        {"machine", machine()},
        {"runtime", std::string("GCC ") + __VERSION__},
        {"frozen", true},  // always the built executable: there is no source-tree run
        {"app_dir", osdeps::app_dir().string()},
        {"qt", std::string(qVersion())},
        {"arrays", "libstdc++ " + std::to_string(_GLIBCXX_RELEASE)},
        {"sigproc", std::string(fftwf_version)},
    };
    return info;
}

std::string info_text(const InfoValue& value) {
    struct Text {
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(long long n) const { return std::to_string(n); }
        std::string operator()(double x) const {
            if (std::isnan(x)) return "nan";
            if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
            char buffer[32];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
            std::string text(buffer, result.ptr);
            if (text.find_first_of(".e") == std::string::npos) text += ".0";
            return text;
        }
    };
    return std::visit(Text{}, value);
}

namespace {

// With `settings`, that text is the member settings.json; without, the settings file is.
fs::path write_support_package(const fs::path& dest_dir, const InfoMap& extra, std::time_t now,
                               const std::string* settings) {
    fs::create_directories(dest_dir);
    const fs::path path = dest_dir / (product::get().dir_name + "-support-" + local_stamp(now) + ".zip");
    if (log_dir().empty()) compute_paths();

    // One consistent set of log files: nothing is written or rotated while they are read.
    LogCopies logs = handler ? handler->locked([] { return read_logs(log_dir()); }) : read_logs(log_dir());
    // Logged only now: the log cannot be written while its files are being read.
    for (const std::string& name : logs.bad_names)
        program_log().warning("Support package: %s left out, its name is not UTF-8 text",
                              escaped(name).c_str());
    for (const std::string& name : logs.too_large)
        program_log().warning("Support package: %s left out, it is larger than %zu bytes",
                              escaped(name).c_str(), MAX_MEMBER_BYTES);
    std::vector<FileCopy> members = std::move(logs.copies);
    const fs::path settings_file = osdeps::app_dir() / "settings.json";
    FileCopy settings_copy;
    if (settings) {
        members.push_back({"settings.json", *settings, now});
    } else if (const std::error_code error = read_member(settings_file, "settings.json", settings_copy)) {
        if (error == files::ReadError::too_large)
            program_log().warning("Support package: settings.json left out, it is larger than %zu bytes",
                                  MAX_MEMBER_BYTES);
        else if (!passed_over(error))
            throw std::system_error(error, "Cannot read " + settings_file.string());
    } else {
        members.push_back(std::move(settings_copy));
    }
    FileCopy text{"system-info.txt", {}, now};
    for (const auto& [key, value] : system_info()) text.bytes += key + ": " + info_text(value) + "\n";
    for (const auto& [key, value] : extra) text.bytes += key + ": " + info_text(value) + "\n";
    members.push_back(std::move(text));

    int error = 0;
    ZipArchive zip;
    zip.archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip.archive) {
        zip_error_t reason;
        zip_error_init_with_code(&reason, error);
        const std::string message = "Cannot create " + path.string() + ": " + zip_error_strerror(&reason);
        zip_error_fini(&reason);
        throw std::runtime_error(message);
    }
    for (const FileCopy& member : members) add_member(zip.archive, path, member);
    // The archive is written to a temporary file and renamed only when complete.
    if (zip_close(zip.archive) != 0) zip_failure(zip.archive, path);
    zip.archive = nullptr;
    program_log().info("Support package written: %s", path.c_str());
    return path;
}

}  // namespace

fs::path support_package(const fs::path& dest_dir, const InfoMap& extra, std::time_t now) {
    return write_support_package(dest_dir, extra, now, nullptr);
}

fs::path support_package(const fs::path& dest_dir, const InfoMap& extra, const std::string& settings,
                         std::time_t now) {
    return write_support_package(dest_dir, extra, now, &settings);
}

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {
    application_up.store(true);
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        program_log().log_exception(log::Level::Critical, std::current_exception(), "Unhandled exception");
        return false;
    }
}

}  // namespace hx::diagnostics
