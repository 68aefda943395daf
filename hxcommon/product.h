// The identity of the product that runs: the shared package serves more than one program, and
// everything in it that depends on which one (names, data folder, log file, version) is read from
// this record at the moment it is needed, never written into the package.
#pragma once

#include <string>

namespace hx {

// Version of the shared package itself; nothing reads it but the about texts.
inline constexpr const char* HXCOMMON_VERSION = "1.0.0";

struct Product {
    std::string name = "Halvex";      // shown to the user
    std::string dir_name = "Halvex";  // per-user data folder, support package name
    std::string logger = "hx";        // the program's logger
    std::string app_id = "Halvex.App";
    std::string version = "0.0.0";

    // The diagnostics log's file name: dir_name in lower case + ".log".
    std::string log_file() const;
};

namespace product {

// Makes `p` the current record, whole: fields left out take their defaults, not the values of
// an earlier configuration (designated initialisers make an unknown field a compile error).
// Called once at start-up, before any other thread exists.
Product configure(Product p);

// The current record, by value so that a later configure() cannot pull it from under a reader.
Product get();

}  // namespace product
}  // namespace hx
