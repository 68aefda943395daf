// The program's diagnostics: the rotating log file in the data folder that every logger writes
// to, the hooks that bring otherwise unseen failures into it (exceptions escaping an event
// handler or the program, Qt's own warnings), a description of the running system, and the
// support package that bundles all of it for the maker's support.
#pragma once

#include <QApplication>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace hx::diagnostics {

// app_dir()/logs and its file named after the product (e.g. ombrix.log). Empty until setup() or
// support_package() first works them out.
std::filesystem::path log_dir();
std::filesystem::path log_file();

// Makes the log folder, attaches the rotating file (1 000 000 bytes, four old copies) to every
// logger, installs the hooks, sets the level and writes the start banner. A later call only sets
// the level and writes the banner again. Throws std::system_error when the data folder cannot be
// made. A log folder or file that cannot be used (not a regular file: a FIFO, a device, a folder)
// is said once on stderr and the program runs on with its records on stderr; a later call tries
// again.
void setup(bool detailed = false);

// DEBUG records on or off for the program and the shared package alike.
void set_detailed(bool on);

using InfoValue = std::variant<std::string, bool, long long, double>;
using InfoMap = std::vector<std::pair<std::string, InfoValue>>;

// product, version, os, machine, runtime, frozen, app_dir, qt, arrays, sigproc, in this order.
InfoMap system_info();

// Booleans as "True"/"False"; real numbers in their shortest form with ".0" on whole numbers.
std::string info_text(const InfoValue& value);

// The largest file the support package takes: four times what the log rotation lets a file reach.
inline constexpr std::size_t MAX_MEMBER_BYTES = 4u << 20;

// Writes dest_dir/<dir_name>-support-YYYYMMDD-HHMMSS.zip: the log folder's regular files under
// "logs/", settings.json and system-info.txt (system_info() and then `extra`, one "key: value" line
// each), every member compressed. Anything else in the log folder (folders, FIFOs, links that lead
// nowhere or in a loop) is passed over; a file larger than MAX_MEMBER_BYTES is left out and logged. The log
// files are read while no record can be written, so a rotation cannot mix them up. `now` names the zip and
// dates system-info.txt. Returns the zip's path; throws (and leaves no zip behind) on failure.
std::filesystem::path support_package(const std::filesystem::path& dest_dir, const InfoMap& extra = {},
                                      std::time_t now = std::time(nullptr));
// The same with `settings` as the member settings.json (dated `now`): the settings as the program
// holds them, which the file may not have yet.
std::filesystem::path support_package(const std::filesystem::path& dest_dir, const InfoMap& extra,
                                      const std::string& settings, std::time_t now = std::time(nullptr));

// The QApplication of the program: an exception escaping an event handler is logged as
// CRITICAL and the event loop goes on. Until it stands, Qt's warnings reach stderr as well as the
// log; its fatal messages always do.
class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace hx::diagnostics
