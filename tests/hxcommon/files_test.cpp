// Files written whole or not at all, and files read only when they are regular and small enough.
#include "hxcommon/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/small_tmpfs.h"

namespace {

using ombrix::test::file_bytes;

namespace fs = std::filesystem;
namespace files = hx::files;

// Only the named files are in the folder: no temporary file is left behind.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FilesTest : public ::testing::Test {
protected:
    FilesTest() : folder_(ombrix::test::TempDataHome::make_folder()) {}
    ~FilesTest() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(FilesTest, WritesNewAndReplacesOldFiles) {
    const fs::path file = folder_ / "settings.json";
    ASSERT_FALSE(files::write_whole(file, "first"));
    EXPECT_EQ(file_bytes(file), "first");
    ::chmod(file.c_str(), 0640);
    ASSERT_FALSE(files::write_whole(file, "second"));
    EXPECT_EQ(file_bytes(file), "second");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"settings.json"});
}

TEST_F(FilesTest, LinkedFileIsReplacedAndTheLinkStays) {
    fs::create_directories(folder_ / "real");
    const fs::path real = folder_ / "real" / "settings.json";
    std::ofstream(real) << "old";
    fs::create_symlink(real, folder_ / "link.json");
    ASSERT_FALSE(files::write_whole(folder_ / "link.json", "new"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "link.json"));
    EXPECT_EQ(file_bytes(real), "new");
}

TEST_F(FilesTest, MissingFolderIsAnError) {
    EXPECT_EQ(files::write_whole(folder_ / "gone" / "x.csv", "text"), std::errc::no_such_file_or_directory);
}

ssize_t failing_write(int, const void*, std::size_t) {
    errno = EIO;
    return -1;
}

// Takes a part of what it is given, then fails: the file would be cut short.
ssize_t short_then_failing_write(int fd, const void* data, std::size_t size) {
    static bool first = true;
    if (first) {
        first = false;
        return ::write(fd, data, std::min<std::size_t>(size, 3));
    }
    errno = ENOSPC;
    return -1;
}

TEST_F(FilesTest, FailedWriteKeepsTheOldFileAndSaysWhy) {
    const fs::path file = folder_ / "report.json";
    std::ofstream(file) << "the old report";
    for (const auto& [call, expected] :
         {std::pair{&failing_write, std::errc::io_error},
          std::pair{&short_then_failing_write, std::errc::no_space_on_device}}) {
        const files::WriteCall before = files::set_write_call(call);
        const std::error_code error = files::write_whole(file, "a new report that never lands");
        files::set_write_call(before);
        EXPECT_EQ(error, expected);
        EXPECT_EQ(file_bytes(file), "the old report");
        EXPECT_EQ(names_in(folder_), std::vector<std::string>{"report.json"});
    }
}

TEST(FilesFullDisk, FullFileSystemKeepsTheOldFileAndSaysWhy) {
    const ombrix::test::SmallTmpfs disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
    const fs::path file = disk.root() / "settings.json";
    std::ofstream(file) << R"({"cal": {"rtl": {"gain": 20.0, "k": -50.0}}})";
    const std::string old = file_bytes(file);
    disk.fill();
    const std::error_code error = files::write_whole(file, std::string(1000, ' '));
    EXPECT_EQ(error, std::errc::no_space_on_device) << error.message();
    EXPECT_EQ(error.message(), "No space left on device");
    EXPECT_EQ(file_bytes(file), old);
    EXPECT_EQ(names_in(disk.root()), (std::vector<std::string>{"filler", "settings.json"}));
}

TEST_F(FilesTest, ReadsOnlySmallRegularFiles) {
    std::ofstream(folder_ / "list.csv") << "1;2;Tx;12B;51.0;7.0\n";
    std::ofstream(folder_ / "big.csv") << std::string(2000, 'x');
    std::ofstream(folder_ / "empty.csv");
    ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    fs::create_directories(folder_ / "folder");
    const struct {
        const char* name;
        fs::path path;
        std::error_code error;
        std::size_t size;
    } cases[] = {
        {"regular file", folder_ / "list.csv", {}, 20},
        {"empty file", folder_ / "empty.csv", {}, 0},
        {"larger than the limit", folder_ / "big.csv", files::ReadError::too_large, 0},
        {"FIFO without a writer", folder_ / "fifo", files::ReadError::not_regular, 0},
        {"endless device", "/dev/zero", files::ReadError::not_regular, 0},
        {"folder", folder_ / "folder", std::make_error_code(std::errc::is_a_directory), 0},
        {"missing", folder_ / "missing.csv", std::make_error_code(std::errc::no_such_file_or_directory), 0},
    };
    for (const auto& c : cases) {
        std::string bytes = "left over";
        EXPECT_EQ(files::read_regular(c.path, 1000, bytes), c.error) << c.name;
        EXPECT_EQ(bytes.size(), c.size) << c.name;
    }
    EXPECT_EQ(std::error_code(files::ReadError::not_regular).message(), "not a regular file");
}

TEST_F(FilesTest, OpensOnlyRegularFilesAndNeverWaitsForAFifo) {
    std::ofstream(folder_ / "old.log") << "old\n";
    fs::create_symlink(folder_ / "old.log", folder_ / "link.log");
    fs::create_symlink("/dev/null", folder_ / "null.log");
    ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder_ / "read-fifo").c_str(), 0600), 0);
    const int reader = ::open((folder_ / "read-fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_directories(folder_ / "folder");
    const struct {
        const char* name;
        fs::path path;
        std::error_code error;
    } cases[] = {
        {"new file", folder_ / "new.log", {}},
        {"existing file", folder_ / "old.log", {}},
        {"link to a regular file", folder_ / "link.log", {}},
        {"FIFO without a reader", folder_ / "fifo", files::ReadError::not_regular},
        {"FIFO with a reader", folder_ / "read-fifo", files::ReadError::not_regular},
        {"link to a device", folder_ / "null.log", files::ReadError::not_regular},
        {"folder", folder_ / "folder", std::make_error_code(std::errc::is_a_directory)},
    };
    for (const auto& c : cases) {
        int fd = 42;
        EXPECT_EQ(files::open_regular(c.path, O_WRONLY | O_CREAT | O_APPEND, fd), c.error) << c.name;
        if (c.error) {
            EXPECT_EQ(fd, -1) << c.name;
            continue;
        }
        ASSERT_GE(fd, 0) << c.name;
        const int flags = ::fcntl(fd, F_GETFL);
        EXPECT_EQ(flags & O_NONBLOCK, 0) << c.name << ": writes wait as on any regular file";
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << c.name;
        EXPECT_EQ(::write(fd, "x", 1), 1) << c.name;
        ::close(fd);
    }
    ::close(reader);
    EXPECT_EQ(file_bytes(folder_ / "old.log"), "old\nxx");
    EXPECT_EQ(file_bytes(folder_ / "new.log"), "x");
}

}  // namespace
