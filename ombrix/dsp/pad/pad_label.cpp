// The dynamic label of one service and its DL Plus tags.
#include <algorithm>
#include <array>

#include "ombrix/dsp/fic/labels.h"
#include "ombrix/dsp/pad/pad.h"
#include "ombrix/dsp/pad/pad_internal.h"

namespace ombrix::dsp {
namespace {

using pad_internal::wall_clock;

// The position carries the meaning: index 0 is content type 1, so inserting or moving a name would
// relabel the types behind it.
constexpr std::array<const char*, 53> DLPLUS_NAMES = {"ITEM.TITLE",
                                                      "ITEM.ALBUM",
                                                      "ITEM.TRACKNUMBER",
                                                      "ITEM.ARTIST",
                                                      "ITEM.COMPOSITION",
                                                      "ITEM.MOVEMENT",
                                                      "ITEM.CONDUCTOR",
                                                      "ITEM.COMPOSER",
                                                      "ITEM.BAND",
                                                      "ITEM.COMMENT",
                                                      "ITEM.GENRE",
                                                      "INFO.NEWS",
                                                      "INFO.NEWS.LOCAL",
                                                      "INFO.STOCKMARKET",
                                                      "INFO.SPORT",
                                                      "INFO.LOTTERY",
                                                      "INFO.HOROSCOPE",
                                                      "INFO.DAILY_DIVERSION",
                                                      "INFO.HEALTH",
                                                      "INFO.EVENT",
                                                      "INFO.SCENE",
                                                      "INFO.CINEMA",
                                                      "INFO.STUPIDITY.MACHINE",
                                                      "INFO.DATE_TIME",
                                                      "INFO.WEATHER",
                                                      "INFO.TRAFFIC",
                                                      "INFO.ALARM",
                                                      "INFO.ADVERTISEMENT",
                                                      "INFO.URL",
                                                      "INFO.OTHER",
                                                      "STATIONNAME.SHORT",
                                                      "STATIONNAME.LONG",
                                                      "PROGRAMME.NOW",
                                                      "PROGRAMME.NEXT",
                                                      "PROGRAMME.PART",
                                                      "PROGRAMME.HOST",
                                                      "PROGRAMME.EDITORIAL_STAFF",
                                                      "PROGRAMME.FREQUENCY",
                                                      "PROGRAMME.HOMEPAGE",
                                                      "PROGRAMME.SUBCHANNEL",
                                                      "PHONE.HOTLINE",
                                                      "PHONE.STUDIO",
                                                      "PHONE.OTHER",
                                                      "SMS.STUDIO",
                                                      "SMS.OTHER",
                                                      "EMAIL.HOTLINE",
                                                      "EMAIL.STUDIO",
                                                      "EMAIL.OTHER",
                                                      "MMS.OTHER",
                                                      "CHAT",
                                                      "CHAT.CENTER",
                                                      "VOTE.QUESTION",
                                                      "VOTE.CENTRE"};
// Index 0 is content type 56. Types 54 and 55 fall between the two tables and have no name.
constexpr std::array<const char*, 5> DLPLUS_NAMES_56 = {"PRIVATE.1", "PRIVATE.2", "PRIVATE.3",
                                                        "DESCRIPTOR.PLACE", "DESCRIPTOR.APPOINTMENT"};

}  // namespace

// Each range test guards the array index below it, so a number outside both tables yields a
// generic name instead of a bad read. Type 4 reads index 3, "ITEM.ARTIST"; type 57 reads index 1
// of the second table, "PRIVATE.2"; type 54 becomes "type 54".
std::string dlplus_type_name(int content_type) {
    if (content_type >= 1 && content_type <= 53) return DLPLUS_NAMES[content_type - 1];
    if (content_type >= 56 && content_type <= 60) return DLPLUS_NAMES_56[content_type - 56];
    return "type " + std::to_string(content_type);
}

// ---------------------------------------------------------------------------------------------
// Dynamic label

void DynamicLabel::segment(std::span<const std::uint8_t> grp) {
    // The two header bytes must be present; the subtractions of 2 from the size further down rely
    // on this check too.
    if (grp.size() < 2) return;
    const int h = (grp[0] << 8) | grp[1];
    // For example, 0x64 0xF0 gives first = 1, last = 1, command = 0: a label that fits in one
    // segment, of 4 + 1 = 5 bytes in character set 15.
    const int t = (h >> 15) & 1, first = (h >> 14) & 1, last = (h >> 13) & 1, command = (h >> 12) & 1;
    if (command) {
        // In a command these four bits select the command; in a text segment the same bits hold
        // the length.
        switch ((h >> 8) & 15) {
            case 1:
                // The stored segments and the decoded copy survive the removal. If the same label
                // is sent again, the comparison with the now empty text puts it back without
                // another decode.
                text.clear();
                dlplus.clear();
                updated = wall_clock();
                break;
            case 2:
                // The span passed on leaves out the two header bytes and the two CRC bytes at the
                // end, hence the minimum of 4.
                if (grp.size() >= 4) apply_dlplus(grp.subspan(2, grp.size() - 4));
                break;
            default:
                break;
        }
        return;
    }
    // The length field counts from one, so 0 means 1 byte and 15 means 16. The clamp keeps the
    // subspan inside a group that is shorter than it claims.
    const std::size_t n = std::min<std::size_t>(((h >> 8) & 15) + 1, grp.size() - 2);
    // The first segment has no number of its own, because those header bits carry the character
    // set there. Later segments leave the character set of the first one in force.
    const int number = first ? 0 : (h >> 4) & 7;
    if (first) charset = (h >> 4) & 15;
    // A flipped toggle bit announces a new label, so pieces of the old one must go before this
    // segment is stored, or the two texts would be joined.
    if (toggle_ != t) {
        toggle_ = t;
        segs_.clear();
    }
    const auto bytes = grp.subspan(2, n);
    // A repeated segment overwrites its earlier copy, which keeps one entry per number and at most
    // eight entries, as the number has three bits.
    auto it = std::find_if(segs_.begin(), segs_.end(), [&](const Segment& s) { return s.number == number; });
    if (it != segs_.end()) {
        it->bytes.assign(bytes.begin(), bytes.end());
        it->last = last != 0;
    } else {
        segs_.push_back({number, Bytes(bytes.begin(), bytes.end()), last != 0});
    }

    // Segments may arrive in any order, so completeness is tested after each one: the segment
    // marked last must be there, and so must each number below it.
    auto end = std::find_if(segs_.begin(), segs_.end(), [](const Segment& s) { return s.last; });
    if (end == segs_.end()) return;
    joined_.clear();
    for (int k = 0; k <= end->number; ++k) {
        auto piece =
            std::find_if(segs_.begin(), segs_.end(), [&](const Segment& s) { return s.number == k; });
        // With segments 0 and 2 stored and 2 marked last, the search for 1 ends here and the
        // previous text stays in place.
        if (piece == segs_.end()) return;
        joined_.insert(joined_.end(), piece->bytes.begin(), piece->bytes.end());
    }
    // Labels are repeated over and over, so decoding is skipped while the input is unchanged. The
    // character set belongs to the key because the same bytes can decode differently under another
    // one.
    if (joined_ != decoded_bytes_ || charset != decoded_charset_) {
        decoded_ = decode_label(joined_, charset);
        decoded_bytes_ = joined_;
        decoded_charset_ = charset;
    }
    // A repeat of the current label leaves the time stamp and the count alone, so both follow
    // changes of the text, not receptions.
    if (decoded_ != text) {
        text = decoded_;
        updated = wall_clock();
        ++count;
    }
}

// Tags are cut out of the text held at the moment the command arrives, so the label they refer to
// has to be complete by then. A first byte of 0x0D means that the item is running and that 1 + 1 =
// 2 tags follow.
void DynamicLabel::apply_dlplus(std::span<const std::uint8_t> d) {
    if (d.empty() || (d[0] >> 4) != 0) return;
    dlplus_running = (d[0] & 0x04) != 0;
    const int tags = (d[0] & 3) + 1;
    const std::u32string chars = code_points(text);
    DlPlusItems found;
    for (int k = 0; k < tags; ++k) {
        // Each tag takes three bytes after the first one, so tag 0 starts at offset 1 and tag 1 at
        // offset 4.
        const std::size_t o = 1 + 3 * static_cast<std::size_t>(k);
        // A command cut short keeps the tags that arrived whole.
        if (o + 2 >= d.size()) break;
        const int type = d[o] & 0x7F;
        // The length is sent minus one: bytes 0x04 0x00 0x04 mark five characters from position 0
        // as content type 4.
        const std::size_t start = d[o + 1] & 0x7F, length = (d[o + 2] & 0x7F) + 1u;
        if (type == 0) continue;
        // Markers count characters, not bytes.
        std::string tag;
        // A marker that runs past the label is cut at its end, and one that starts beyond it gives
        // an empty string.
        for (std::size_t c = start; c < std::min(start + length, chars.size()); ++c)
            append_utf8(tag, chars[c]);
        // A repeated content type replaces the text and keeps its first place.
        std::string name = dlplus_type_name(type);
        const auto same = std::find_if(found.begin(), found.end(),
                                       [&](const DlPlusItem& item) { return item.name == name; });
        if (same != found.end())
            same->text = std::move(tag);
        else
            found.push_back({std::move(name), std::move(tag)});
    }
    // A command without a usable tag leaves the earlier items standing.
    if (!found.empty()) dlplus = std::move(found);
}

}  // namespace ombrix::dsp
