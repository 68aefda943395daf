// Country, time offset and date (FIG 0/9, 0/10), announcements (FIG 0/18, 0/19), frequency
// information (FIG 0/21) and services of other ensembles (FIG 0/24).
#include <algorithm>

#include "ombrix/dsp/fic/fig.h"
#include "ombrix/dsp/fic/labels.h"

namespace ombrix::dsp {

void FigDecoder::fig0_9(std::span<const uint8_t> d, int, int, int) {
    // Each field is stored as soon as its byte is there, so a short FIG keeps what it carried.
    const uint8_t b0 = byte_at(d, 0);
    const int magnitude = b0 & 31;
    ens_->lto = (b0 & 0x20) ? -magnitude : magnitude;
    ens_->ecc = byte_at(d, 1);
    ens_->inter_table = byte_at(d, 2);
}

void FigDecoder::fig0_10(std::span<const uint8_t> d, int, int, int) {
    BitReader r(d);
    r.get(1);
    const long mjd = r.get(17);
    r.get(2);  // leap second indicator and Rfa: the time is kept as plain UTC
    const bool utc_long = r.get(1) != 0;
    const int hour = static_cast<int>(r.get(5));
    const int minute = static_cast<int>(r.get(6));
    int second = 0, millisecond = 0;
    if (utc_long && r.left() >= 16) {
        second = static_cast<int>(r.get(6));
        millisecond = static_cast<int>(r.get(10));
    }
    if (hour > 23 || minute > 59 || second > 59 || millisecond > 999)
        throw std::invalid_argument("time of day out of range");
    const auto date = mjd_to_date(mjd);
    ens_->datetime = UtcDateTime{static_cast<int>(date.year()),
                                 static_cast<int>(static_cast<unsigned>(date.month())),
                                 static_cast<int>(static_cast<unsigned>(date.day())),
                                 hour,
                                 minute,
                                 second,
                                 millisecond * 1000};
    ens_->datetime_rx = clock_.wall();
}

void FigDecoder::fig0_18(std::span<const uint8_t> d, int, int, int) {
    BitReader r(d);
    while (r.left() >= 40) {
        const uint32_t sid = r.get(16);
        const int asu = static_cast<int>(r.get(16));
        r.get(5);
        const int count = static_cast<int>(r.get(3));
        std::vector<int> clusters;
        for (int k = 0; k < count && r.left() >= 8; ++k) clusters.push_back(static_cast<int>(r.get(8)));
        if (Service* service = ens_->services.find(sid)) {
            service->asu = asu;
            service->clusters = std::move(clusters);
        }
    }
}

void FigDecoder::fig0_19(std::span<const uint8_t> d, int, int, int) {
    BitReader r(d);
    while (r.left() >= 32) {
        AnnouncementCluster rec;
        const int cluster = static_cast<int>(r.get(8));
        rec.asw = static_cast<int>(r.get(16));
        rec.is_new = r.get(1) != 0;
        const bool region = r.get(1) != 0;
        rec.subch = static_cast<int>(r.get(6));
        if (region && r.left() >= 8) r.get(8);
        rec.time = clock_.monotonic();
        for (int i = 0; i < 16; ++i)
            if (rec.asw & (1 << i)) rec.types.emplace_back(ANNOUNCEMENTS[i]);
        ens_->clusters.insert_or_assign(cluster, std::move(rec));
    }
}

namespace {

std::vector<std::pair<std::string, double>> frequencies_of(int rm, std::span<const uint8_t> list) {
    std::vector<std::pair<std::string, double>> freqs;
    switch (rm) {
        case 0:  // 5-bit control field and a 19-bit code in 16 kHz steps
            for (std::size_t o = 0; o + 3 <= list.size(); o += 3) {
                const uint32_t code =
                    (uint32_t{list[o] & 7u} << 16) | (uint32_t{list[o + 1]} << 8) | list[o + 2];
                freqs.emplace_back("DAB", code * 16000.0);
            }
            break;
        case 8:  // 87.6 to 107.9 MHz in 100 kHz steps; other codes carry no frequency
            for (const uint8_t code : list)
                if (code >= 1 && code <= 204) freqs.emplace_back("FM", 87500000.0 + code * 100000.0);
            break;
        case 6:
        case 14:  // the first byte is the Id field 2; then a multiplier flag and a 15-bit code
            for (std::size_t o = 1; o + 2 <= list.size(); o += 2) {
                const unsigned v = (unsigned{list[o]} << 8) | list[o + 1];
                const double step = (v & 0x8000) ? 10000.0 : 1000.0;
                freqs.emplace_back(rm == 6 ? "DRM" : "AMSS", (v & 0x7FFF) * step);
            }
            break;
        default:
            break;
    }
    return freqs;
}

}  // namespace

void FigDecoder::fig0_21(std::span<const uint8_t> d, int, int oe, int) {
    if (d.size() < 2) return;
    const std::size_t list_length = d[1] & 31;  // 11 bits Rfa, then the FI list length
    const std::size_t fi_end = std::min(d.size(), 2 + list_length);
    std::size_t pos = 2;
    while (pos + 3 <= fi_end) {
        FrequencyInfo entry;
        entry.id = (d[pos] << 8) | d[pos + 1];
        entry.rm = d[pos + 2] >> 4;
        entry.continuity = (d[pos + 2] & 0x08) != 0;
        entry.oe = oe != 0;
        const std::size_t n = d[pos + 2] & 7;
        // The frequency list is cut at the end of the data, not at the end of the FI list.
        const std::size_t list_start = pos + 3;
        const auto list = d.subspan(list_start, std::min(n, d.size() - list_start));
        pos = list_start + n;
        entry.freqs = frequencies_of(entry.rm, list);

        auto& table = ens_->frequencies;
        std::erase_if(table, [&](const FrequencyInfo& f) {
            return f.id == entry.id && f.rm == entry.rm && f.oe == entry.oe;
        });
        table.push_back(std::move(entry));
        if (table.size() > MAX_FREQUENCIES) table.erase(table.begin());
    }
}

void FigDecoder::fig0_24(std::span<const uint8_t> d, int, int oe, int pd) {
    BitReader r(d);
    const int sid_bits = pd ? 32 : 16;
    while (r.left() >= static_cast<std::size_t>(sid_bits + 8)) {
        const uint32_t sid = r.get(sid_bits);
        r.get(4);  // Rfa and CAId
        const int count = static_cast<int>(r.get(4));
        std::vector<int> eids;
        for (int k = 0; k < count && r.left() >= 16; ++k) eids.push_back(static_cast<int>(r.get(16)));
        if (!ens_->oe_services.contains(sid) && ens_->oe_services.size() >= MAX_OE_SERVICES)
            ens_->oe_services.erase_oldest();
        ens_->oe_services.insert_or_assign(sid, OeService{eids, oe != 0});
        if (oe == 0)
            if (Service* service = ens_->services.find(sid)) service->oe_eids = std::move(eids);
    }
}

}  // namespace ombrix::dsp
