// A tiny file system of its own for tests of a full disk: 64 KiB of tmpfs mounted on a fresh
// folder, unmounted and removed again at the end. Mounting needs the right to mount (tests run as
// root); where it is missing, mounted() is false and the test skips.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "support/scoped_env.h"

namespace ombrix::test {

class SmallTmpfs {
public:
    SmallTmpfs() : root_(TempDataHome::make_folder()) {
        mounted_ = ::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& root() const { return root_; }

    // Writes a filler file until the file system has no block left.
    void fill() const {
        std::ofstream filler(root_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler.write(block.data(), static_cast<std::streamsize>(block.size()));
             ++i) {
        }
        filler.flush();
    }

private:
    std::filesystem::path root_;
    bool mounted_ = false;
};

}  // namespace ombrix::test
