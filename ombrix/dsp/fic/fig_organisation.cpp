// FIG 0/1, the sub-channel organisation, and how a new organisation takes the place of the old.
// The FIC sends an organisation as a cycle of entries over several FIBs, so in a reconfiguration
// the first entries of the new one arrive while the old one still holds the model: an entry that
// moves onto a place another sub-channel is about to leave waits until the organisation it
// belongs to fits the CIF as a whole, and then every waiting entry is taken at once. Two
// sub-channels that swap places move together, and their decoders follow without a gap.
#include <algorithm>
#include <vector>

#include "ombrix/dsp/fic/fig.h"
#include "ombrix/dsp/params.h"

namespace ombrix::dsp {
namespace {

bool overlap(const Subchannel& a, const Subchannel& b) {
    return a.id != b.id && a.size > 0 && b.size > 0 && a.start < b.start + b.size &&
           b.start < a.start + a.size;
}

// The entry's protection profile, made again when its key changed from `old` or it has none.
void set_protection(Subchannel& sc, const SubchannelKey& old, bool long_form) {
    if (!long_form) {
        if (sc.key() != old || !sc.protection)
            sc.protection = std::make_shared<const SubchannelProtection>(uep(*sc.table_index));
        return;
    }
    // Options 2 to 7 are reserved: no profile is known for them, and the previous one would not
    // fit the new size.
    if (*sc.option > 1) {
        sc.protection = nullptr;
        return;
    }
    if (sc.key() == old && sc.protection) return;
    try {
        sc.protection = std::make_shared<const SubchannelProtection>(eep(*sc.option, *sc.level, sc.size));
    } catch (const ConsistencyError&) {
        sc.protection = nullptr;  // no EEP profile fills this size
    } catch (const std::out_of_range&) {
        sc.protection = nullptr;
    } catch (const std::invalid_argument&) {
        sc.protection = nullptr;  // size below one unit of the level
    }
}

}  // namespace

bool FigDecoder::current(const Subchannel& sc, double now) { return now - sc.announced < SUBCHANNEL_STALE_S; }

bool FigDecoder::place_subchannel(const Subchannel& sc, double now) {
    std::vector<int> stale;
    for (const auto& [id, other] : ens_->subchannels) {
        if (!overlap(sc, other)) continue;
        if (current(other, now)) return false;
        stale.push_back(id);
    }
    for (const int id : stale) ens_->subchannels.erase(id);
    if (!stale.empty()) ++ens_->version;
    return true;
}

bool FigDecoder::waiting_organisation_fits(double now) const {
    std::vector<const Subchannel*> organisation;
    for (const auto& [id, sc] : ens_->subchannels)
        if (!waiting_.contains(id) && current(sc, now)) organisation.push_back(&sc);
    for (const auto& [id, entry] : waiting_) organisation.push_back(&entry.sc);
    for (std::size_t i = 0; i < organisation.size(); ++i)
        for (std::size_t j = i + 1; j < organisation.size(); ++j)
            if (overlap(*organisation[i], *organisation[j])) return false;
    return true;
}

void FigDecoder::take_waiting(int id) {
    WaitingEntry& entry = *waiting_.find(id);
    const Subchannel* stored = ens_->subchannels.find(id);
    if (!stored || stored->key() != entry.sc.key()) ++ens_->version;
    // Its refusals while it waited were those of a reconfiguration, not of a multiplex that
    // cannot be sent.
    ens_->subchannels_refused -= entry.refusals;
    ens_->subchannels.insert_or_assign(id, std::move(entry.sc));
    waiting_.erase(id);
}

void FigDecoder::settle_organisation(double now) {
    std::vector<int> gone;
    for (const auto& [id, entry] : waiting_)
        if (!current(entry.sc, now)) gone.push_back(id);
    for (const int id : gone) waiting_.erase(id);
    if (waiting_.empty()) return;

    std::vector<int> ids;
    for (const auto& [id, entry] : waiting_) ids.push_back(id);
    if (waiting_organisation_fits(now)) {
        for (const int id : ids) take_waiting(id);
        // What the new organisation covers was left by sub-channels it no longer announces. A
        // copy, since giving way removes entries of the map it is in.
        for (const int id : ids) place_subchannel(Subchannel(*ens_->subchannels.find(id)), now);
        return;
    }
    // The organisation overlaps itself: an entry just announced is taken where it fits beside
    // what is stored, as a sub-channel of its own; one that does not is refused.
    for (const int id : ids) {
        WaitingEntry& entry = *waiting_.find(id);
        if (!entry.just_announced) continue;
        entry.just_announced = false;
        if (place_subchannel(entry.sc, now)) {
            take_waiting(id);
        } else {
            ++entry.refusals;
            ++ens_->subchannels_refused;
        }
    }
}

bool FigDecoder::read_organisation(BitReader& r, Subchannel& sc) {
    const SubchannelKey old = sc.key();
    const bool long_form = r.get(1) != 0;
    if (!long_form) {
        r.get(1);  // table switch: table 8 serves every sub-channel
        const int idx = static_cast<int>(r.get(6));
        sc.form = "short";
        sc.table_index = idx;
        sc.size = UEP_TABLE8[idx].size_cu;
    } else {
        // A cut entry is dropped whole: half an organisation must not reach a sub-channel whose
        // decoder would then run on a start address the version never announced.
        if (r.left() < 15) return false;
        sc.form = "long";
        sc.option = static_cast<int>(r.get(3));
        sc.level = static_cast<int>(r.get(2));
        sc.size = static_cast<int>(r.get(10));
    }
    set_protection(sc, old, long_form);
    return true;
}

void FigDecoder::take_next_organisation() {
    const double now = clock_.monotonic();
    change_cif_.reset();
    std::vector<const Subchannel*> next;
    for (const auto& [id, sc] : next_subchannels_) next.push_back(&sc);
    for (std::size_t i = 0; i < next.size(); ++i)
        for (std::size_t j = i + 1; j < next.size(); ++j)
            if (overlap(*next[i], *next[j])) {
                // No multiplex can send it: the organisation in force stays.
                ens_->subchannels_refused += static_cast<long>(next.size());
                drop_next_organisation();
                return;
            }
    // Sub-channels in the way of the new organisation leave with the old one; any other stays
    // until it is no longer announced.
    std::vector<int> leaving;
    for (const auto& [id, stored] : ens_->subchannels) {
        if (next_subchannels_.contains(id)) continue;
        for (const Subchannel* sc : next)
            if (overlap(stored, *sc)) {
                leaving.push_back(id);
                break;
            }
    }
    for (const int id : leaving) ens_->subchannels.erase(id);
    if (!leaving.empty()) ++ens_->version;
    for (auto& [id, sc] : next_subchannels_) {
        const Subchannel* stored = ens_->subchannels.find(id);
        if (!stored || stored->key() != sc.key()) ++ens_->version;
        sc.announced = now;
        ens_->subchannels.insert_or_assign(id, std::move(sc));
    }
    // What waited for a change that was not announced belongs to the organisation just left.
    waiting_.clear();
    for (auto& [sid, service] : next_services_) {
        Service& s = service_of(sid);
        s.ca_id = service.ca_id;
        set_components(s, service.components);
    }
    drop_next_organisation();
}

void FigDecoder::drop_next_organisation() {
    next_subchannels_.clear();
    next_services_.clear();
    change_cif_.reset();
}

void FigDecoder::fig0_1(std::span<const uint8_t> d, int cn, int, int) {
    const double now = clock_.monotonic();
    BitReader r(d);
    while (r.left() >= 24) {
        const int id = static_cast<int>(r.get(6));
        const int start = static_cast<int>(r.get(10));

        const Subchannel* stored = ens_->subchannels.find(id);
        const Subchannel* next = cn ? next_subchannels_.find(id) : nullptr;
        WaitingEntry* waiting = cn ? nullptr : waiting_.find(id);
        Subchannel sc = next ? *next : waiting ? waiting->sc : stored ? *stored : Subchannel(id);
        sc.start = start;
        if (!read_organisation(r, sc)) break;
        sc.announced = now;
        // A multiplex that does not fit the CIF is no organisation a transmitter can send;
        // taking it would let a broadcast make us decode the CIF many times over.
        if (sc.start + sc.size > CIF_CUS) {
            if (cn)
                next_subchannels_.erase(id);
            else
                waiting_.erase(id);
            ++ens_->subchannels_refused;
            continue;
        }
        if (cn) {
            next_subchannels_.insert_or_assign(id, std::move(sc));
            continue;
        }
        if (stored && stored->key() == sc.key()) {
            // The organisation in force, announced again: what waited for this sub-channel was
            // never taken.
            ens_->subchannels.find(id)->announced = now;
            waiting_.erase(id);
            continue;
        }
        const long refusals = waiting && waiting->sc.key() == sc.key() ? waiting->refusals : 0;
        waiting_.insert_or_assign(id, WaitingEntry{std::move(sc), refusals, true});
    }
    if (!cn) settle_organisation(now);
}

}  // namespace ombrix::dsp
