// Service organisation (FIG 0/2, 0/3, 0/8) and component information (FIG 0/5, 0/13, 0/14,
// 0/17): which services and components exist, how components are found, and what is attached
// to them.
#include <array>
#include <span>
#include <tuple>

#include "ombrix/dsp/fic/fig.h"

namespace ombrix::dsp {

namespace {

using Signature = std::vector<std::tuple<int, std::optional<int>, std::optional<int>, std::optional<int>>>;

// What a sub-channel decoder depends on: a change here is a structural change of the ensemble.
// The audio type is part of it: a sub-channel that turns from MPEG Layer II into DAB+ needs
// another audio path.
Signature signature_of(const std::vector<Component>& components) {
    Signature sig;
    sig.reserve(components.size());
    for (const Component& c : components) sig.emplace_back(c.tmid, c.subch_id, c.scid, c.ascty);
    return sig;
}

int get_int(BitReader& r, int n) { return static_cast<int>(r.get(n)); }

// Whether the entries would leave the stored components exactly as they are: as many, each one
// reused and already holding the entry's values. The usual case, as the list is repeated every few
// frames; it then costs no copy of the components.
bool unchanged(const std::vector<Component>& components, std::span<const ListedComponent> listed) {
    if (components.size() != listed.size()) return false;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const Component& c = components[i];
        const ListedComponent& l = listed[i];
        if (c.tmid != l.tmid || c.primary != l.primary || c.ca != l.ca) return false;
        if (l.tmid == 0 && (c.ascty != l.type || c.subch_id != l.subch)) return false;
        if (l.tmid == 1 && (c.dscty != l.type || c.subch_id != l.subch)) return false;
        if (l.tmid == 3 && c.scid != l.scid) return false;
    }
    return true;
}

}  // namespace

void FigDecoder::fig0_2(std::span<const uint8_t> d, int cn, int, int pd) {
    BitReader r(d);
    const int sid_bits = pd ? 32 : 16;
    while (r.left() >= static_cast<std::size_t>(sid_bits + 8)) {
        const uint32_t sid = r.get(sid_bits);
        r.get(1);  // local flag
        const int ca_id = get_int(r, 3);
        const int count = get_int(r, 4);
        // The next organisation's services appear when it is taken.
        Service* service = cn ? nullptr : &service_of(sid);
        if (service) service->ca_id = ca_id;

        std::array<ListedComponent, 15> entries;
        for (int i = 0; i < count; ++i) {
            // A cut component list ends the FIG and leaves the stored list exactly as it was: a
            // reused component changed in place would move to another sub-channel unannounced.
            if (r.left() < 16) return;
            ListedComponent& l = entries[static_cast<std::size_t>(i)];
            l.tmid = get_int(r, 2);
            switch (l.tmid) {
                case 0:
                case 1:
                    l.type = get_int(r, 6);
                    l.subch = get_int(r, 6);
                    break;
                case 3:
                    l.scid = get_int(r, 12);
                    break;
                default:
                    r.get(12);
                    break;
            }
            l.primary = r.get(1) != 0;
            l.ca = r.get(1) != 0;
        }
        const std::span<const ListedComponent> listed(entries.data(), static_cast<std::size_t>(count));
        if (service) {
            set_components(*service, listed);
            continue;
        }
        if (!next_services_.contains(sid) && next_services_.size() >= MAX_SERVICES)
            next_services_.erase_oldest();
        next_services_.insert_or_assign(sid, NextService{ca_id, {listed.begin(), listed.end()}});
    }
}

void FigDecoder::set_components(Service& service, std::span<const ListedComponent> listed) {
    if (unchanged(service.components, listed)) return;
    const Signature before = signature_of(service.components);
    std::vector<Component> list;
    list.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const ListedComponent& l = listed[i];
        // Reuse by position and TMId keeps what other FIGs attached (label, language, SCIdS,
        // user applications, packet fields).
        const bool reuse = i < service.components.size() && service.components[i].tmid == l.tmid;
        Component c = reuse ? service.components[i] : Component(service.sid, static_cast<int>(i));
        c.tmid = l.tmid;
        switch (l.tmid) {
            case 0:
                c.ascty = l.type;
                c.subch_id = l.subch;
                break;
            case 1:
                c.dscty = l.type;
                c.subch_id = l.subch;
                break;
            case 3:
                c.scid = l.scid;
                break;
            default:
                break;
        }
        c.primary = l.primary;
        c.ca = l.ca;
        list.push_back(std::move(c));
    }
    if (signature_of(list) != before) ++ens_->version;
    service.components = std::move(list);
}

void FigDecoder::fig0_3(std::span<const uint8_t> d, int, int, int) {
    BitReader r(d);
    while (r.left() >= 40) {
        const int scid = get_int(r, 12);
        r.get(3);
        const bool caorg = r.get(1) != 0;
        const bool dg_flag = r.get(1) != 0;
        r.get(1);
        const int dscty = get_int(r, 6);
        const int subch = get_int(r, 6);
        const int address = get_int(r, 10);
        if (caorg) r.get(16);
        ens_->packet.insert_or_assign(scid, PacketComponent{dscty, subch, address, !dg_flag});
        for (auto& [sid, service] : ens_->services)
            for (Component& c : service.components)
                if (c.tmid == 3 && c.scid == scid) {
                    c.dscty = dscty;
                    c.subch_id = subch;
                    c.packet_address = address;
                }
    }
}

void FigDecoder::fig0_8(std::span<const uint8_t> d, int, int, int pd) {
    BitReader r(d);
    const int sid_bits = pd ? 32 : 16;
    // The loop bound is below a whole entry: a cut entry throws out of range and ends the FIG.
    while (r.left() >= static_cast<std::size_t>(sid_bits + 8)) {
        const uint32_t sid = r.get(sid_bits);
        const bool ext_flag = r.get(1) != 0;
        r.get(3);
        const int scids = get_int(r, 4);
        const bool long_form = r.get(1) != 0;
        int subch = -1, scid = -1;
        if (long_form) {
            r.get(3);
            scid = get_int(r, 12);
        } else {
            r.get(1);
            subch = get_int(r, 6);
        }
        if (ext_flag) r.get(8);
        Service* service = ens_->services.find(sid);
        if (!service) continue;
        for (Component& c : service->components) {
            const bool match =
                long_form ? c.scid == scid : (c.subch_id == subch && (c.tmid == 0 || c.tmid == 1));
            if (match) c.scids = scids;
        }
    }
}

void FigDecoder::fig0_5(std::span<const uint8_t> d, int, int, int) {
    BitReader r(d);
    while (r.left() >= 16) {
        const bool long_form = r.get(1) != 0;
        if (!long_form) {
            r.get(1);  // MSC/FIC flag: the field is taken as a SubChId either way
            const int subch = get_int(r, 6);
            const int language = get_int(r, 8);
            for (auto& [sid, service] : ens_->services)
                for (Component& c : service.components)
                    if (c.subch_id == subch && (c.tmid == 0 || c.tmid == 1)) {
                        c.language = language;
                        if (c.primary) service.language = language;
                    }
        } else {
            if (r.left() < 23) return;
            r.get(3);
            const int scid = get_int(r, 12);
            const int language = get_int(r, 8);
            for (auto& [sid, service] : ens_->services)
                for (Component& c : service.components)
                    if (c.scid == scid) c.language = language;
        }
    }
}

void FigDecoder::fig0_13(std::span<const uint8_t> d, int, int, int pd) {
    BitReader r(d);
    const int sid_bits = pd ? 32 : 16;
    while (r.left() >= static_cast<std::size_t>(sid_bits + 8)) {
        const uint32_t sid = r.get(sid_bits);
        const int scids = get_int(r, 4);
        const int count = get_int(r, 4);
        std::vector<std::pair<int, std::vector<uint8_t>>> apps;
        for (int k = 0; k < count; ++k) {
            if (r.left() < 16) break;
            const int type = get_int(r, 11);
            const int length = get_int(r, 5);
            std::vector<uint8_t> data;
            for (int j = 0; j < length && r.left() >= 8; ++j) data.push_back(static_cast<uint8_t>(r.get(8)));
            apps.emplace_back(type, std::move(data));
        }
        Service* service = ens_->services.find(sid);
        if (!service) continue;
        for (Component& c : service->components)
            if (c.scids == scids || (scids == 0 && c.primary)) c.user_apps = apps;
    }
}

void FigDecoder::fig0_14(std::span<const uint8_t> d, int, int, int) {
    for (const uint8_t b : d)
        if (Subchannel* sc = ens_->subchannels.find(b >> 2)) sc->fec_scheme = b & 3;
}

void FigDecoder::fig0_17(std::span<const uint8_t> d, int, int, int) {
    // Always 16-bit SIds, whatever the P/D flag says.
    for (std::size_t i = 0; i + 4 <= d.size(); i += 4) {
        const uint32_t sid = (uint32_t{d[i]} << 8) | d[i + 1];
        if (Service* service = ens_->services.find(sid)) {
            service->pty = d[i + 3] & 31;
            service->pty_dynamic = (d[i + 2] & 0x80) != 0;
        }
    }
}

}  // namespace ombrix::dsp
