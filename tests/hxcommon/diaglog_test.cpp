// The log core: line format, exception descriptions, thread names and the rotating file.
#include "hxcommon/diaglog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "hxcommon/threads.h"
#include "log_line.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"

namespace {

using ombrix::test::file_bytes;

namespace fs = std::filesystem;
using hx::log::Level;
using hx::log::RotatingFile;

TEST(LogLine, Format) {
    struct Case {
        Level level;
        const char* padded;
    };
    for (const Case& c : {Case{Level::Debug, "DEBUG  "}, Case{Level::Info, "INFO   "},
                          Case{Level::Warning, "WARNING"}, Case{Level::Critical, "CRITICAL"}}) {
        const std::string line = hx::log::format_line(c.level, "MainThread", "x 1.5");
        const auto fields = hx::test::parse_log_line(line);
        ASSERT_TRUE(fields) << line;
        EXPECT_EQ(fields->level, c.padded);
        EXPECT_EQ(fields->thread, "MainThread");
        EXPECT_EQ(fields->message, "x 1.5");
    }
}

TEST(LogLine, ExceptionDescriptionEndsWithTypeAndMessage) {
    EXPECT_EQ(hx::log::describe(std::make_exception_ptr(std::runtime_error("boom"))),
              "std::runtime_error: boom");
    EXPECT_EQ(hx::log::describe(std::make_exception_ptr(42)), "int: (no message)");
}

TEST(LogLine, ThreadNames) {
    EXPECT_EQ(hx::log::current_thread_name(), "MainThread");
    std::string inside;
    hx::Thread named("DSP", [&] { inside = hx::log::current_thread_name(); });
    named.join();
    EXPECT_EQ(inside, "DSP");
}

struct Fixture : ::testing::Test {
    fs::path dir = ombrix::test::TempDataHome::make_folder();
    fs::path file = dir / "test.log";
    ~Fixture() override { fs::remove_all(dir); }
    std::string copy(int n) const { return file_bytes(file.string() + "." + std::to_string(n)); }
};

using RotatingFileTest = Fixture;

TEST_F(RotatingFileTest, RotatesBeforeTheLimitAndKeepsFourCopies) {
    {
        std::ofstream(file) << "earlier run\n";  // appended to, never truncated
        std::ofstream(file.string() + ".4") << "oldest\n";
    }
    RotatingFile log(file, 100);
    for (char c : std::string("abcd")) log.write(std::string(19, c));
    EXPECT_EQ(file_bytes(file), "earlier run\n" + std::string(19, 'a') + "\n" + std::string(19, 'b') + "\n" +
                                    std::string(19, 'c') + "\n" + std::string(19, 'd') + "\n");
    // 12 + 4 * 20 = 92 bytes: the next 20 would reach 100.
    const std::string e(19, 'e');
    log.write(e);
    EXPECT_EQ(file_bytes(file), e + "\n");
    EXPECT_EQ(copy(1).size(), 92u);
    EXPECT_EQ(copy(4), "oldest\n") << "no copy moved onto it yet";
    for (int i = 0; i < 3; ++i) log.write(std::string(99, 'x'));  // each oversize: alone in a file
    EXPECT_EQ(file_bytes(file), std::string(99, 'x') + "\n");
    EXPECT_EQ(copy(1), std::string(99, 'x') + "\n");
    EXPECT_EQ(copy(2), std::string(99, 'x') + "\n");
    EXPECT_EQ(copy(3), e + "\n");
    EXPECT_EQ(copy(4).size(), 92u) << "the former .4 is gone";
    EXPECT_FALSE(fs::exists(file.string() + ".5"));
}

TEST_F(RotatingFileTest, EmptyFileIsNeverRotated) {
    RotatingFile log(file, 10);
    log.write(std::string(50, 'z'));
    EXPECT_EQ(file_bytes(file).size(), 51u);
    EXPECT_FALSE(fs::exists(file.string() + ".1"));
}

TEST_F(RotatingFileTest, FollowsAFileRotatedByAnotherWriter) {
    RotatingFile first(file, 1000);
    RotatingFile second(file, 30);
    first.write("one");
    second.write(std::string(40, 's'));  // rotates: "one" moves to .1
    first.write("two");
    EXPECT_EQ(copy(1), "one\n");
    EXPECT_EQ(file_bytes(file), std::string(40, 's') + "\n" + "two\n");
}

TEST_F(RotatingFileTest, UnopenableFileThrows) {
    EXPECT_THROW(RotatingFile(dir / "missing" / "x.log"), std::system_error);
    fs::create_directories(dir / "folder.log");
    EXPECT_THROW(RotatingFile(dir / "folder.log"), std::system_error);
}

// A FIFO would block the open for ever or, once its reader left, end the process with SIGPIPE; a
// device would swallow every record. Only a regular file (or a link to one) is written to.
TEST_F(RotatingFileTest, OnlyARegularFileIsOpened) {
    ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "read-fifo.log").c_str(), 0600), 0);
    const int reader = ::open((dir / "read-fifo.log").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_symlink("/dev/null", dir / "null.log");
    // The FIFO without a reader comes last: an open that waited would hang only there.
    for (const char* name : {"read-fifo.log", "null.log", "fifo.log"}) {
        SCOPED_TRACE(name);
        try {
            RotatingFile log(dir / name);
            ADD_FAILURE() << "opened";
        } catch (const std::system_error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open " + (dir / name).string() + ": not a regular file");
        }
    }
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
    ::close(reader);
    std::ofstream(dir / "real.log");
    fs::create_symlink(dir / "real.log", dir / "link.log");
    RotatingFile(dir / "link.log").write("through the link");
    EXPECT_EQ(file_bytes(dir / "real.log"), "through the link\n");
}

// The name turned into a FIFO while the program runs: the records are lost (and said on stderr),
// the FIFO's reader gets nothing and its leaving cannot end the process.
TEST_F(RotatingFileTest, FileReplacedByAFifoIsNotWrittenTo) {
    RotatingFile log(file);
    log.write("before");
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    log.write("into the FIFO?");
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
    ::close(reader);
    log.write("after the reader left");
    fs::remove(file);
    log.write("a file again");
    EXPECT_EQ(file_bytes(file), "a file again\n");
}

TEST_F(RotatingFileTest, RecordsOfManyThreadsNeverInterleave) {
    RotatingFile log(file, 4000);
    constexpr int THREADS = 4, RECORDS = 300;
    {
        std::vector<hx::Thread> writers;
        for (int t = 0; t < THREADS; ++t)
            writers.emplace_back("writer", [&, t] {
                for (int i = 0; i < RECORDS; ++i) log.write(std::string(20 + (i % 7), char('a' + t)));
            });
    }
    int lines = 0;
    for (const fs::path& f : {file, fs::path(file.string() + ".1"), fs::path(file.string() + ".2"),
                              fs::path(file.string() + ".3"), fs::path(file.string() + ".4")}) {
        std::ifstream in(f);
        for (std::string line; std::getline(in, line); ++lines) {
            ASSERT_GE(line.size(), 20u);
            ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << line;
        }
        EXPECT_LT(fs::file_size(f), 4000u);
    }
    EXPECT_GT(lines, 0);
}

}  // namespace
