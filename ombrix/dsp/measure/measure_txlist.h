// The transmitter list: the transmitters of each TII code as a file names them, read from the
// file the user gives, with the receiver's shared copy of it, and the distances to them.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::dsp {

// One transmitter of the transmitter list file.
struct Transmitter {
    std::string name{};
    std::string channel{};        // upper case; empty: valid on any channel
    std::optional<double> lat{};  // decimal degrees, north positive; set together with lon
    std::optional<double> lon{};  // decimal degrees, east positive
};

// (MainId, SubId) -> the transmitters of that code in file order.
using TxList = std::map<std::pair<int, int>, std::vector<Transmitter>>;
using TxListPtr = std::shared_ptr<const TxList>;

// The receiver's current transmitter list. The GUI thread replaces it whole while the DSP thread
// reads it: readers keep the snapshot they loaded, which never changes.
class SharedTxList {
public:
    void set(TxListPtr list) { list_.store(std::move(list)); }
    TxListPtr get() const { return list_.load(); }

private:
    std::atomic<TxListPtr> list_;
};

// A number in ordinary decimal notation after trimming, with "," read as ".", independent of the
// locale. Throws std::invalid_argument for anything else.
double parse_list_number(std::string_view x);

// Reads a transmitter list file as parse_tii_csv does. Only a regular file of at most 8 MiB is
// read, and opening never blocks (a path from the settings may name a FIFO or a device). The file
// system's error is thrown as std::filesystem::filesystem_error. A file of which no line forms a
// transmitter (another separator, another kind of file) is no list: std::invalid_argument, naming
// the expected format and the first line that did not parse.
TxListPtr load_tii_csv(const std::filesystem::path& path);
// The transmitters of "MainId;SubId;name;channel;lat;lon" lines in UTF-8, UTF-16 behind its mark
// or else Windows-1252, skipping the lines that are none; a name is held to 100 characters.
TxList parse_tii_csv(std::string_view bytes);
// The same, refusing bytes of which no line forms a transmitter as load_tii_csv does.
TxList parse_tii_file(std::string_view bytes);

// The transmitters the list holds: several may share a code (an SFN's masts on one code, or one
// code on several channels), so this is not the number of codes.
std::size_t transmitter_count(const TxList& list);

// The transmitter of a code on `channel`: one of that channel, else one valid on any channel,
// else the first listed. Null when the list (null or empty) lacks the code.
const Transmitter* tx_lookup(const TxList* txdb, int main, int sub, std::optional<std::string_view> channel);

// Great-circle distance on a sphere of radius 6371 km, haversine; NaN when a coordinate is NaN.
double distance_km(double lat1, double lon1, double lat2, double lon2);

// Whether the pair names a place: finite, latitude within +-90 and longitude within +-180 degrees.
bool valid_position(double lat, double lon);

}  // namespace ombrix::dsp
