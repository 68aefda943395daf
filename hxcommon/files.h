// Files the program writes whole or not at all, and files it reads only when they are what they
// claim to be.
//
// A written file goes to a temporary file beside it, is flushed to the disk and only then renamed
// over the old one: a full disk or a failing device leaves the old file as it was and tells the
// caller, instead of renaming a file whose buffered tail never reached the disk.
//
// A path read from the settings may name anything: a FIFO (opening it would wait for a writer for
// ever), a device that never ends, a folder. Reading opens without blocking, takes only regular
// files, and stops at a size limit.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace hx::files {

// Replaces `file` with `bytes`. On any failure nothing of the new text is visible under the name,
// the old file (if any) is untouched and the system's error is returned; success returns an empty
// error code. A symbolic link is followed, so the file it names is replaced; an existing file's
// permissions are kept.
std::error_code write_whole(const std::filesystem::path& file, std::string_view bytes);

// Errors of open_regular() and read_regular() besides the system's own.
enum class ReadError {
    not_regular = 1,  // a folder, FIFO, device or socket
    too_large,
};
const std::error_category& read_category();
std::error_code make_error_code(ReadError error);

// Opens `file` with `flags` (O_CLOEXEC and O_NOCTTY added; O_CREAT makes a missing file with
// `mode`) into `fd`, but only when it is a regular file. Never blocks: a FIFO is opened without
// waiting for its other end and then refused like a device or socket (ReadError::not_regular); a
// folder gives std::errc::is_a_directory. On failure `fd` is -1.
std::error_code open_regular(const std::filesystem::path& file, int flags, int& fd, mode_t mode = 0644);

// The whole content of the regular file `file` into `bytes`, when it holds at most `max_bytes`.
// Never blocks on opening. A missing file gives std::errc::no_such_file_or_directory.
std::error_code read_regular(const std::filesystem::path& file, std::size_t max_bytes, std::string& bytes);

// The call that write_whole() writes through, ::write unless a test puts a failing one in its place
// to see what a failing disk does. Returns the call in place before.
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);
WriteCall set_write_call(WriteCall call);

}  // namespace hx::files

template <>
struct std::is_error_code_enum<hx::files::ReadError> : std::true_type {};
