// Snapshot JSON compared across runs: the wall clock reaches a snapshot as the ensemble's date,
// the slide's arrival and the clusters' times; those values are blanked.
#pragma once

#include <string>

namespace ombrix::test {

// GCC 12 takes the replace below for an overlapping copy inside its own basic_string (-Wrestrict).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
inline std::string without_time_stamps(std::string json) {
    for (const std::string key : {"\"time\":", "\"datetime\":"})
        for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at)) {
            at += key.size();
            const std::size_t end = json.find_first_not_of("0123456789.eE+-", at);
            if (end > at) json.replace(at, end - at, "0");
        }
    return json;
}
#pragma GCC diagnostic pop

}  // namespace ombrix::test
