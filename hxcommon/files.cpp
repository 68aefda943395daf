#include "hxcommon/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace hx::files {
namespace {

namespace fs = std::filesystem;

std::atomic<WriteCall> write_call{&::write};
std::atomic<unsigned> temp_counter{0};

std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes the descriptor and removes the temporary file unless the rename took it.
class TempFile {
public:
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }
    int fd = -1;
    fs::path path;
};

// A name of our own beside `target`: hidden, so a half-written file never looks like a result.
std::error_code create_beside(const fs::path& target, TempFile& temp) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".";
        name.append(target.filename().string())
            .append(".tmp-")
            .append(std::to_string(::getpid()))
            .append("-")
            .append(std::to_string(temp_counter++));
        const fs::path candidate = folder / name;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp.fd = fd;
            temp.path = candidate;
            return {};
        }
        if (errno != EEXIST) return last_error();
    }
    return std::make_error_code(std::errc::file_exists);
}

std::error_code write_all(int fd, std::string_view bytes) {
    const WriteCall call = write_call.load();
    while (!bytes.empty()) {
        const ssize_t n = call(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        // A write that takes nothing and reports no error would loop for ever.
        if (n == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

class ReadCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "hx::files::read"; }
    std::string message(int code) const override {
        switch (static_cast<ReadError>(code)) {
            case ReadError::not_regular:
                return "not a regular file";
            case ReadError::too_large:
                return "file too large";
        }
        return "unknown error";
    }
};

}  // namespace

std::error_code write_whole(const fs::path& file, std::string_view bytes) {
    std::error_code ec;
    fs::path target = file;
    if (fs::is_symlink(file, ec)) {
        const fs::path resolved = fs::weakly_canonical(file, ec);
        if (!ec) target = resolved;
    }
    TempFile temp;
    if (const std::error_code error = create_beside(target, temp)) return error;
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(temp.fd, old.st_mode & 07777);
    if (const std::error_code error = write_all(temp.fd, bytes)) return error;
    // Errors of delayed allocation (a full disk on most file systems) show up here at the latest.
    if (::fsync(temp.fd) != 0) return last_error();
    const int fd = temp.fd;
    temp.fd = -1;
    if (::close(fd) != 0) return last_error();
    if (::rename(temp.path.c_str(), target.c_str()) != 0) return last_error();
    temp.path.clear();
    // The rename itself reaches the disk with the folder; a failure here loses nothing written.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

const std::error_category& read_category() {
    static const ReadCategory category;
    return category;
}

std::error_code make_error_code(ReadError error) { return {static_cast<int>(error), read_category()}; }

std::error_code open_regular(const fs::path& file, int flags, int& fd, mode_t mode) {
    fd = -1;
    // O_NONBLOCK: a FIFO opens at once instead of waiting for its other end (for writing it fails
    // with ENXIO when there is none); it is cleared again on the regular file that remains.
    const int opened = ::open(file.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    // ENXIO comes only from special files: a FIFO without a reader, a device without hardware, a
    // socket.
    if (opened < 0) return errno == ENXIO ? std::error_code(ReadError::not_regular) : last_error();
    // Checked on what was opened, not on the name, which may have been replaced in between.
    struct stat info {};
    std::error_code error;
    if (::fstat(opened, &info) != 0)
        error = last_error();
    else if (S_ISDIR(info.st_mode))
        error = std::make_error_code(std::errc::is_a_directory);
    else if (!S_ISREG(info.st_mode))
        error = ReadError::not_regular;
    else if (::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK) != 0)
        error = last_error();
    if (error) {
        ::close(opened);
        return error;
    }
    fd = opened;
    return {};
}

std::error_code read_regular(const fs::path& file, std::size_t max_bytes, std::string& bytes) {
    bytes.clear();
    int fd = -1;
    if (const std::error_code error = open_regular(file, O_RDONLY, fd)) return error;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return last_error();
    if (static_cast<std::size_t>(info.st_size) > max_bytes) return ReadError::too_large;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    for (;;) {
        // One byte beyond the limit tells a file that grew while it was read.
        if (got == bytes.size()) bytes.resize(std::min(max_bytes + 1, got + 65536));
        if (got == bytes.size()) {
            bytes.clear();
            return ReadError::too_large;
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            bytes.clear();
            return last_error();
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return {};
}

WriteCall set_write_call(WriteCall call) { return write_call.exchange(call ? call : &::write); }

}  // namespace hx::files
