// The settings file on disk: reading it within the reader's limits, moving an unusable one aside,
// and writing only what those limits take back.
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "hxcommon/diaglog.h"
#include "hxcommon/files.h"
#include "ombrix/app/config.h"

namespace ombrix::config {
namespace {

const hx::log::Logger& log() { return hx::log::get("ombx"); }

// The program's own keys nest three levels deep; anything far deeper is not a settings file, and
// its indented dump would grow with the square of the depth.
constexpr int MAX_DEPTH = 64;
// A few hundred bytes of settings and calibration records; a larger file did not come from us.
constexpr std::size_t MAX_BYTES = 4u << 20;
// What one member may take in the file that save() writes: the longest text a box takes (32767
// characters, each escaped to at most 12 bytes) fits, and no value of ours comes near.
constexpr std::size_t MAX_MEMBER_BYTES = 512u << 10;
constexpr int INDENT = 2;

// Why a settings file cannot be used, or its object.
struct FileContent {
    std::optional<Settings> object;
    std::string problem;  // empty when the file does not exist
};

// Whether arrays and objects nest deeper than `limit`, counted outside strings.
bool nested_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::string larger_than_limit() { return "is larger than " + std::to_string(MAX_BYTES >> 20) + " MiB"; }

// The reader's verdict on the bytes of a settings file of at most MAX_BYTES.
FileContent content_of(std::string_view bytes) {
    // The parser would skip a byte-order mark, but a file starting with one did not come from
    // us and is not taken for settings.
    if (bytes.starts_with("\xEF\xBB\xBF")) return {std::nullopt, "starts with a byte-order mark"};
    if (nested_deeper_than(bytes, MAX_DEPTH))
        return {std::nullopt, "is nested deeper than " + std::to_string(MAX_DEPTH) + " levels"};
    Settings parsed = Settings::parse(bytes, nullptr, false);
    if (parsed.is_discarded()) return {std::nullopt, "is not valid JSON"};
    if (!parsed.is_object()) return {std::nullopt, "does not hold a JSON object"};
    return {std::move(parsed), {}};
}

FileContent read_file(const std::filesystem::path& file) {
    std::string bytes;
    if (const std::error_code error = hx::files::read_regular(file, MAX_BYTES, bytes)) {
        if (error == std::errc::no_such_file_or_directory) return {};
        if (error == hx::files::ReadError::too_large) return {std::nullopt, larger_than_limit()};
        if (error == std::errc::is_a_directory) return {std::nullopt, "is a folder"};
        if (error == hx::files::ReadError::not_regular) return {std::nullopt, "is not a regular file"};
        return {std::nullopt, "cannot be read (" + error.message() + ")"};
    }
    return content_of(bytes);
}

std::string local_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Moves the unusable file aside under a name no earlier copy has, so that a second bad file never
// replaces the first (and the calibration records it may hold).
std::optional<std::filesystem::path> keep_aside(const std::filesystem::path& file,
                                                const std::string& problem) {
    const std::string base = file.string() + ".bad-" + local_stamp();
    std::error_code ec;
    for (int n = 1; n < 1000; ++n) {
        const std::filesystem::path kept = n == 1 ? base : base + "-" + std::to_string(n);
        if (std::filesystem::exists(std::filesystem::symlink_status(kept, ec))) continue;
        // link() fails when the name exists, so a copy made meanwhile is never replaced.
        if (::link(file.c_str(), kept.c_str()) == 0) {
            if (::unlink(file.c_str()) != 0) break;
        } else if (errno == EEXIST) {
            continue;
        } else {
            // Folders and file systems without hard links: the check above must do.
            std::filesystem::rename(file, kept, ec);
            if (ec) break;
        }
        log().warning("Settings file %s %s; kept as %s", file.c_str(), problem.c_str(), kept.c_str());
        return kept;
    }
    log().warning("Settings file %s %s and cannot be moved aside", file.c_str(), problem.c_str());
    return std::nullopt;
}

// What the line breaks and indentation of save() add to the compact form of `value`, written
// `level` containers deep: each element gets a line of its own, indented one level further, the
// closing bracket one at the container's level, and each member's colon a space.
std::size_t indentation_bytes(const Settings& value, std::size_t level) {
    if (!value.is_structured() || value.empty()) return 0;
    const std::size_t n = value.size();
    std::size_t bytes = n * (1 + INDENT * (level + 1)) + 1 + INDENT * level;
    if (value.is_object()) bytes += n;
    for (const Settings& element : value) bytes += indentation_bytes(element, level + 1);
    return bytes;
}

std::string written(const Settings& value) {
    // Strings from outside (paths, labels) may hold bytes that are not UTF-8; they are written
    // with replacement characters rather than failing the whole save.
    return value.dump(-1, ' ', true, Settings::error_handler_t::replace);
}

// What a member takes in the file that save() writes: its indented line `"key": value,` and the
// lines of its value.
std::size_t member_bytes(const std::string& key, const Settings& value) {
    return INDENT + written(key).size() + 2 + written(value).size() + indentation_bytes(value, 1) + 2;
}

// Holds the members to what the file keeps, so that what was read can always be saved and read
// back: a member that alone, or beside those before it, would make the indented file outgrow the
// reader's limit (an array of a million zeros takes seven bytes an element once indented; one
// nested sixty levels deep, over a hundred) reads as its default, or is dropped when it has none.
void hold_to_file_size(Settings& cfg) {
    // The braces of the object; its last member has no comma.
    std::size_t total = 2;
    for (auto it = cfg.begin(); it != cfg.end();) {
        std::size_t bytes = member_bytes(it.key(), *it);
        if (bytes <= MAX_MEMBER_BYTES && total + bytes <= MAX_BYTES) {
            total += bytes;
            ++it;
            continue;
        }
        log().warning("Setting '%s' would take %zu bytes in the settings file, more than it keeps; %s",
                      it.key().c_str(), bytes,
                      defaults().contains(it.key()) ? "using the default" : "dropped");
        if (const auto d = defaults().find(it.key()); d != defaults().end()) {
            *it = *d;
            total += member_bytes(it.key(), *it);
            ++it;
        } else {
            it = cfg.erase(it);
        }
    }
}

Settings merged(Settings from_file) {
    Settings result = defaults();
    Settings limits;
    if (auto it = from_file.find("limits"); it != from_file.end()) {
        limits = std::move(*it);
        from_file.erase(it);
    }
    for (auto& [key, value] : from_file.items()) result[key] = std::move(value);
    if (limits.is_object()) {
        for (auto& [key, value] : limits.items()) result["limits"][key] = std::move(value);
    } else if (!limits.is_null()) {
        log().warning("Setting 'limits' is not an object; using the default limits");
    }
    hold_to_file_size(result);
    return result;
}

// Reads every number held to a range once, so that the log names each value out of range as the
// file is opened rather than when a page first uses it.
void log_values_out_of_range(const Settings& cfg) {
    (void)frequency(cfg);
    (void)ppm(cfg);
    (void)volume(cfg);
    (void)meter_display(cfg);
    (void)limits(cfg);
    for (const sources::SourceType& type : sources::SOURCES) {
        (void)calibration(cfg, type.kind);
        (void)level_dbm(cfg, type.kind, 0.0, std::nullopt);
    }
}

}  // namespace

Settings load() {
    FileContent file = read_file(path());
    if (!file.object) {
        if (!file.problem.empty())
            log().warning("Settings file %s %s; using the defaults", path().c_str(), file.problem.c_str());
        return defaults();
    }
    return merged(std::move(*file.object));
}

Opened open() {
    const std::filesystem::path file = path();
    FileContent content = read_file(file);
    if (content.object) {
        Opened opened{merged(std::move(*content.object)), {}};
        log_values_out_of_range(opened.cfg);
        return opened;
    }
    if (content.problem.empty()) return {defaults(), {}};
    const auto kept = keep_aside(file, content.problem);
    std::string notice = "The settings file " + file.string() + " " + content.problem +
                         ", so the program started with the default settings.\n\n";
    notice += kept ? "The unreadable file is kept as " + kept->string() + "."
                   : std::string(
                         "The unreadable file could not be moved aside; it stays untouched until it is "
                         "repaired or removed.");
    return {defaults(), notice};
}

std::string serialise(const Settings& cfg) {
    return cfg.dump(INDENT, ' ', true, Settings::error_handler_t::replace);
}

bool save(const Settings& cfg, std::string* why) {
    const std::filesystem::path file = path();
    auto fail = [&](const std::string& reason) {
        log().warning("Settings not saved: %s", reason.c_str());
        if (why) *why = reason;
        return false;
    };
    // A file the next start would refuse costs every setting then; the old one is better kept.
    const std::string text = serialise(cfg);
    const std::string refusal = text.size() > MAX_BYTES ? larger_than_limit() : content_of(text).problem;
    if (!refusal.empty()) return fail("the file written would not be read back: it " + refusal);

    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail("cannot create the folder " + file.parent_path().string() + ": " + ec.message());

    const FileContent old = read_file(file);
    if (!old.object && !old.problem.empty() && !keep_aside(file, old.problem))
        return fail("the unusable file " + file.string() + " cannot be moved aside");

    if (const std::error_code error = hx::files::write_whole(file, text))
        return fail("cannot write " + file.string() + ": " + error.message());
    return true;
}

}  // namespace ombrix::config
