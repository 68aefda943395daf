// Where tests find the shared test data and the built FEC library.
#pragma once

#include <filesystem>

namespace ombrix::test {

inline std::filesystem::path shared_dir() { return OMBRIX_SHARED_DIR; }
inline std::filesystem::path testsignal(const char* name) { return shared_dir() / "testsignals" / name; }
inline std::filesystem::path native_dir() { return OMBRIX_NATIVE_DIR; }
inline std::filesystem::path binary_dir() { return OMBRIX_BINARY_DIR; }

}  // namespace ombrix::test
