// Derived values and reset of the ensemble model records.
#include <cstdio>

#include "ombrix/dsp/fic/fig.h"
#include "ombrix/dsp/fic/labels.h"

namespace ombrix::dsp {

// There is no value while no protection profile is attached, as set_protection leaves it for
// reserved options or a size no EEP profile fills.
std::optional<int> Subchannel::bitrate() const {
    if (!protection) return std::nullopt;
    return protection->bitrate;
}

std::string Subchannel::prot_label() const { return protection ? protection->label : "?"; }

// fig0_1 and take_waiting compare keys to tell a changed organisation from a repeated one, so the
// announcement time stays out of it.
SubchannelKey Subchannel::key() const { return {start, size, form, table_index, option, level}; }

namespace {

std::string dscty_text(const std::optional<int>& dscty) {
    if (!dscty) return "None";
    if (const auto name = name_of(DSCTY, *dscty)) return std::string(*name);
    return std::to_string(*dscty);
}

}  // namespace

std::string Component::kind() const {
    if (tmid == 0) {
        if (ascty == 63) return "DAB+";
        if (ascty == 0) return "DAB";
        return "audio " + (ascty ? std::to_string(*ascty) : std::string("None"));
    }
    // For packet mode the type comes from FIG 0/3, so the text reads "packet (None)" while dscty
    // is absent.
    if (tmid == 1) return "data (" + dscty_text(dscty) + ")";
    return "packet (" + dscty_text(dscty) + ")";
}

// The first flagged component wins, else the first listed; null means an empty list. The pointer
// goes stale when set_components replaces the list.
const Component* Service::primary() const {
    for (const Component& c : components)
        if (c.primary) return &c;
    return components.empty() ? nullptr : &components.front();
}

std::string Service::name() const {
    if (!label_ext.empty()) return label_ext;
    if (!label.empty()) return label;
    char buf[16];
    // Four digits are a minimum: a 32-bit SId prints up to eight, which buf holds.
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(sid));
    return buf;
}

double UtcDateTime::posix_seconds() const {
    using namespace std::chrono;
    // The members year, month and day hide the chrono types of the same name, hence the full
    // qualification.
    const sys_days date{year_month_day{std::chrono::year{this->year},
                                       std::chrono::month(unsigned(this->month)),
                                       std::chrono::day(unsigned(this->day))}};
    const double days = static_cast<double>(date.time_since_epoch().count());
    return days * 86400.0 + hour * 3600.0 + minute * 60.0 + second + microsecond * 1e-6;
}

// The version restarts at 0 instead of advancing, and the decoder's own waiting and next
// organisations are not touched here.
void Ensemble::reset() {
    eid.reset();
    label.clear();
    label_ext.clear();
    short_label.clear();
    charset = 0;
    ecc.reset();
    lto.reset();
    inter_table = 1;
    cif_count.reset();
    cif_time.reset();
    change_flags = 0;
    al_flag = false;
    datetime.reset();
    datetime_rx.reset();
    subchannels.clear();
    services.clear();
    packet.clear();
    clusters.clear();
    frequencies.clear();
    oe_services.clear();
    fig_log.clear();
    version = 0;
    subchannels_refused = 0;
}

std::optional<int> Ensemble::country_id() const {
    if (!eid) return std::nullopt;
    // An EId of 0xC181 gives 0xC.
    return (*eid >> 12) & 15;
}

std::optional<std::string> Ensemble::country() const {
    const auto id = country_id();
    if (!id) return std::nullopt;
    return country_name(ecc, *id);
}

int Ensemble::used_cu() const {
    int total = 0;
    for (const auto& [id, sc] : subchannels) total += sc.size;
    return total;
}

}  // namespace ombrix::dsp
