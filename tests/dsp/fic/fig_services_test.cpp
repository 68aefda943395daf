/*
 * Checks how the decoder builds services and their components from FIG 0/2 and how other FIG 0
 * extensions then add to them. FIG 0/2 creates a service and sets its component list; the
 * extensions that follow find a component by sub-channel, by SCId or by SCIdS and fill in its
 * details, but do not create missing services. The tests therefore feed FIG 0/2 first. They also
 * follow the version, which rises when a service or the make-up of its component list changes and
 * stays put for added details.
 */
#include <gtest/gtest.h>

#include "dsp/fic/fig_test_support.h"
#include "ombrix/dsp/fic/fig.h"

namespace ombrix::dsp {
namespace {

using namespace figtest;

class ServiceOrganisation : public FigFixture {};

TEST_F(ServiceOrganisation, ComponentListChangesCountOnlyWhenTheSignatureChanges) {
    struct Step {
        const char* name;
        std::vector<ComponentEntry> comps;
        int version;
    };
    // The steps run on one decoder without a reset, so each expected version builds on the step
    // before. The first step counts twice, once for the new service and once for its list. A
    // change of TMId, type, sub-channel or SCId counts, as does a change in the number of
    // components; the primary and CA flags do not.
    const Step steps[] = {
        {"new service with one component", {{0, 63, 1, true}}, 2},
        {"same again", {{0, 63, 1, true}}, 2},
        {"P/S and CA alone", {{0, 63, 1, false, true}}, 2},
        // Another audio type needs another audio path.
        {"DAB+ to MPEG Layer II", {{0, 0, 1, false, true}}, 3},
        {"moved to another sub-channel", {{0, 0, 2, true}}, 4},
        {"second component", {{0, 0, 2, true}, {1, 60, 3, false}}, 5},
        {"TMId 0 to 3", {{0, 0, 2, true}, {3, 0x123, 0, false}}, 6},
        {"SCId changed", {{0, 0, 2, true}, {3, 0x124, 0, false}}, 7},
        {"emptied", {}, 8},
        {"still empty", {}, 8},
    };
    for (const Step& s : steps) {
        feed({fig0(2, service_entry(0xC221, s.comps))});
        EXPECT_EQ(ens().version, s.version) << s.name;
        EXPECT_EQ(service(0xC221).components.size(), s.comps.size()) << s.name;
    }
}

TEST_F(ServiceOrganisation, AReusedComponentKeepsWhatOtherFigsAttached) {
    feed(
        {fig0(2, service_entry(0xC221, {{0, 63, 1, true}})),
         fig0(8,
              BitWriter().put(16, 0xC221).put(1, 0).put(3, 0).put(4, 2).put(1, 0).put(1, 0).put(6, 1).done()),
         fig0(5, BitWriter().put(1, 0).put(1, 0).put(6, 1).put(8, 9).done())});
    ASSERT_EQ(service(0xC221).components[0].scids, 2);

    // Only the sub-channel changes, so the component is carried over with the SCIdS and language
    // that FIG 0/8 and FIG 0/5 gave it.
    feed({fig0(2, service_entry(0xC221, {{0, 63, 4, true}}))});
    const Component& moved = service(0xC221).components[0];
    EXPECT_EQ(moved.subch_id, 4);
    EXPECT_EQ(moved.scids, 2);
    EXPECT_EQ(moved.language, 9);

    // A packet component in place of the audio one is a different component, so nothing attached
    // to the old one may carry over.
    feed({fig0(2, service_entry(0xC221, {{3, 0x55, 0, true}}))});
    const Component& fresh = service(0xC221).components[0];
    EXPECT_EQ(fresh.scid, 0x55);
    EXPECT_FALSE(fresh.subch_id);
    EXPECT_FALSE(fresh.scids);
    EXPECT_FALSE(fresh.language);
}

TEST_F(ServiceOrganisation, ShortDataLeavesTheStoredList) {
    feed({fig0(2, service_entry(0xC221, {{0, 63, 1, true}, {0, 63, 2, false}}))});
    const int version = ens().version;

    // Three components announced, two carried, the first two moved to other sub-channels: the
    // stored list stays exactly as it was, so nothing changes without a version change.
    Bytes cut = service_entry(0xC221, {{0, 63, 7, true}, {0, 63, 8, false}, {0, 63, 3, false}}, 5);
    // Each component takes two bytes, so this removes exactly the third one while the entry still
    // announces three.
    cut.resize(cut.size() - 2);
    feed({fig0(2, cut)});
    ASSERT_EQ(service(0xC221).components.size(), 2u);
    EXPECT_EQ(service(0xC221).components[0].subch_id, 1);
    EXPECT_EQ(service(0xC221).components[1].subch_id, 2);
    // The CAId stands ahead of the component list and is taken even though the list is refused.
    EXPECT_EQ(service(0xC221).ca_id, 5);
    EXPECT_EQ(ens().version, version);

    // Exactly 24 bits with n above 0: a new service is created, its list stays empty.
    feed({fig0(2, BitWriter().put(16, 0xC222).put(1, 0).put(3, 1).put(4, 2).done())});
    EXPECT_TRUE(service(0xC222).components.empty());
    EXPECT_EQ(ens().version, version + 1);

    // P/D 1 needs 40 bits for an entry: 32 bits change nothing.
    feed({fig0(2, {0xE0, 0x12, 0x34, 0x56}, 1)});
    EXPECT_EQ(ens().services.size(), 2u);
}

TEST_F(ServiceOrganisation, DataServicesUse32BitIds) {
    // P/D is given twice: service_entry uses it to write a 32-bit SId, and fig0 sets it in the
    // header, from which the decoder learns the width. The two have to agree.
    feed({fig0(2, service_entry(0xE0123456, {{3, 0x001, 0, true}}, 0, 1), 1)});
    EXPECT_TRUE(service(0xE0123456).is_data());
    EXPECT_EQ(service(0xE0123456).components[0].scid, 1);
}

// An entry is 40 bits, or five bytes, and the CAOrg flag adds two more. A tested entry can
// therefore end in the middle of its CAOrg field.
Bytes packet_entry(int scid, bool caorg, bool dg, int dscty, int subch, int address) {
    BitWriter w;
    w.put(12, scid).put(3, 0).put(1, caorg).put(1, dg).put(1, 0).put(6, dscty).put(6, subch).put(10, address);
    if (caorg) w.put(16, 0xABCD);
    return w.done();
}

TEST_F(ServiceOrganisation, PacketComponentsGetTheirSubchannel) {
    // Two services refer to SCId 0x10, and the single FIG 0/3 entry has to fill in both. SCId 0x11
    // belongs to no component, yet its entry is stored.
    feed({fig0(2, service_entry(0xC221, {{0, 63, 1, true}, {3, 0x10, 0, false}})),
          fig0(2, service_entry(0xC222, {{3, 0x10, 0, true}})),
          fig0(3, cat({packet_entry(0x10, true, false, 60, 7, 1000),
                       packet_entry(0x11, false, true, 5, 8, 3)}))});
    const PacketComponent* p = ens().packet.find(0x10);
    ASSERT_NE(p, nullptr);
    // The last field is the inverse of the DG flag: the entry sent with the flag clear reads true.
    EXPECT_EQ(*p, (PacketComponent{60, 7, 1000, true}));
    EXPECT_EQ(*ens().packet.find(0x11), (PacketComponent{5, 8, 3, false}));
    for (const uint32_t sid : {0xC221u, 0xC222u}) {
        const Component& c = service(sid).components.back();
        EXPECT_EQ(c.subch_id, 7);
        EXPECT_EQ(c.dscty, 60);
        EXPECT_EQ(c.packet_address, 1000);
        EXPECT_EQ(c.kind(), "packet (MOT)");
    }
    EXPECT_EQ(service(0xC221).components[0].subch_id, 1);

    // A CAOrg field that is missing drops that entry.
    Bytes cut = packet_entry(0x12, true, false, 5, 9, 4);
    // Leaves six of the seven bytes, so half of the CAOrg field is missing.
    cut.resize(6);
    feed({fig0(3, cut)});
    EXPECT_FALSE(ens().packet.contains(0x12));
}

// The short form of a FIG 0/8 entry: four bytes that tie an SCIdS to a sub-channel.
Bytes global_short(uint32_t sid, int scids, int subch) {
    return BitWriter()
        .put(16, sid)
        .put(1, 0)
        .put(3, 0)
        .put(4, scids)
        .put(1, 0)
        .put(1, 0)
        .put(6, subch)
        .done();
}

TEST_F(ServiceOrganisation, GlobalDefinitionMatchesBySubchannelOrScid) {
    // All three components end up in sub-channel 1: the audio and stream data ones directly, the
    // packet one through the FIG 0/3 entry for its SCId.
    feed({fig0(2, service_entry(0xC221, {{0, 63, 1, true}, {1, 60, 1, false}, {3, 0x20, 0, false}})),
          fig0(3, packet_entry(0x20, false, false, 60, 1, 5))});
    // The short form never reaches the packet component, even in the same sub-channel.
    feed({fig0(8, global_short(0xC221, 3, 1))});
    // The reference is held across the feeds below, which contain only FIG 0/8 and so write into
    // the existing components. A FIG 0/2 in between could replace the list's contents.
    const auto& comps = service(0xC221).components;
    EXPECT_EQ(comps[0].scids, 3);
    EXPECT_EQ(comps[1].scids, 3);
    EXPECT_FALSE(comps[2].scids);

    // The long form: the second flag selects a 12-bit SCId instead of a sub-channel, and the first
    // one announces the extra byte at the end. Only the packet component with SCId 0x20 matches.
    feed({fig0(8, BitWriter()
                      .put(16, 0xC221)
                      .put(1, 1)
                      .put(3, 0)
                      .put(4, 7)
                      .put(1, 1)
                      .put(3, 0)
                      .put(12, 0x20)
                      .put(8, 0)
                      .done())});
    EXPECT_EQ(comps[2].scids, 7);
    EXPECT_EQ(comps[0].scids, 3);

    feed({fig0(8, global_short(0xC999, 1, 1))});
    EXPECT_FALSE(ens().services.contains(0xC999));

    // The first entry stays when a second one is cut.
    Bytes two = cat({global_short(0xC221, 9, 1), global_short(0xC221, 4, 1)});
    two.resize(two.size() - 1);
    feed({fig0(8, two)});
    EXPECT_EQ(comps[0].scids, 9);
}

class ComponentInformation : public FigFixture {
protected:
    // Sets up a primary audio component in sub-channel 1, a second one in sub-channel 2 with SCIdS
    // 1, and a packet component that also travels in sub-channel 1. The other service has its only
    // component in sub-channel 2, so an entry for that sub-channel touches both services. FIG 0/2
    // goes first because the rest needs the components.
    void SetUp() override {
        feed({fig0(2, service_entry(0xC221, {{0, 63, 1, true}, {0, 63, 2, false}, {3, 0x30, 0, false}})),
              fig0(2, service_entry(0xC222, {{1, 60, 2, true}})),
              fig0(3, packet_entry(0x30, false, false, 60, 1, 9)), fig0(8, global_short(0xC221, 1, 2))});
    }
    const std::vector<Component>& comps(uint32_t sid) { return service(sid).components; }
};

TEST_F(ComponentInformation, LanguageShortAndLongForm) {
    // The short form names a sub-channel. The language goes to the component and, as it is the
    // primary one, to the service as well.
    feed({fig0(5, BitWriter().put(1, 0).put(1, 0).put(6, 1).put(8, 8).done())});
    EXPECT_EQ(comps(0xC221)[0].language, 8);
    EXPECT_EQ(service(0xC221).language, 8);
    EXPECT_FALSE(comps(0xC221)[2].language);  // packet component in the same sub-channel

    // One entry reaches a component in each service, but only in 0xC222 is it the primary one, so
    // only that service takes over language 15.
    feed({fig0(5, BitWriter().put(1, 0).put(1, 0).put(6, 2).put(8, 15).done())});
    EXPECT_EQ(comps(0xC221)[1].language, 15);
    EXPECT_EQ(service(0xC221).language, 8);  // secondary component
    EXPECT_EQ(comps(0xC222)[0].language, 15);
    EXPECT_EQ(service(0xC222).language, 15);

    feed({fig0(5, BitWriter().put(1, 1).put(3, 0).put(12, 0x30).put(8, 29).done())});
    EXPECT_EQ(comps(0xC221)[2].language, 29);
    EXPECT_EQ(service(0xC221).language, 8);

    // Fewer than 23 bits after the L/S flag end the FIG without a change.
    feed({fig0(5, BitWriter().put(1, 1).put(3, 0).put(12, 0x30).done())});
    EXPECT_EQ(comps(0xC221)[2].language, 29);
}

Bytes user_apps(uint32_t sid, int scids, const std::vector<std::pair<int, Bytes>>& apps,
                int declared_len = -1) {
    // Each application is an 11-bit type and a 5-bit length followed by its data. A declared_len
    // of zero or more replaces the real length in every application, so a test can announce more
    // than it sends.
    BitWriter w;
    w.put(16, sid).put(4, scids).put(4, apps.size());
    for (const auto& [type, data] : apps)
        w.put(11, type).put(5, declared_len >= 0 ? declared_len : static_cast<int>(data.size())).bytes(data);
    return w.done();
}

TEST_F(ComponentInformation, UserApplications) {
    using Apps = std::vector<std::pair<int, Bytes>>;
    // SCIdS 0 reaches the primary component without any FIG 0/8 for it.
    feed({fig0(13, user_apps(0xC221, 0, {{2, {0x01, 0x02}}, {0x44A, {}}}))});
    EXPECT_EQ(comps(0xC221)[0].user_apps, (Apps{{2, {0x01, 0x02}}, {0x44A, {}}}));
    EXPECT_TRUE(comps(0xC221)[1].user_apps.empty());

    feed({fig0(13, user_apps(0xC221, 1, {{7, {0xAA}}}))});
    EXPECT_EQ(comps(0xC221)[1].user_apps, (Apps{{7, {0xAA}}}));

    // Six bytes announced, three present.
    feed({fig0(13, user_apps(0xC221, 1, {{4, {1, 2, 3}}}, 6))});
    // The bytes that did arrive are kept, and they replace the earlier list instead of being added
    // to it.
    EXPECT_EQ(comps(0xC221)[1].user_apps, (Apps{{4, {1, 2, 3}}}));

    // An entry that lists no applications clears the stored ones.
    feed({fig0(13, user_apps(0xC221, 1, {}))});
    EXPECT_TRUE(comps(0xC221)[1].user_apps.empty());

    feed({fig0(13, user_apps(0xC999, 0, {{2, {}}}))});
    EXPECT_FALSE(ens().services.contains(0xC999));
}

TEST_F(ComponentInformation, FecSchemeOfKnownSubchannels) {
    feed({fig0(1, BitWriter().put(6, 1).put(10, 0).put(1, 0).put(1, 0).put(6, 10).done())});
    // Each byte holds the sub-channel in its upper six bits and the scheme in the lower two, so
    // sub-channel 1 with scheme 1 is 0x05. Sub-channel 40 was not announced by FIG 0/1 and must
    // not appear because of this.
    feed({fig0(14, {(1 << 2) | 1, (40 << 2) | 2})});
    EXPECT_EQ(ens().subchannels.find(1)->fec_scheme, 1);
    EXPECT_FALSE(ens().subchannels.contains(40));
}

TEST_F(ComponentInformation, ProgrammeTypeReadsWholeEntriesWith16BitIds) {
    // P/D is set, yet the identifiers are still read as 16 bits. The top bit of 0x80 marks the
    // type as dynamic, and the low five bits of 0xE5 give 5. The second entry has three of its
    // four bytes and is left out.
    feed({fig0(17, {0xC2, 0x21, 0x80, 0xE5, 0xC2, 0x22, 0x00}, 1)});
    EXPECT_EQ(service(0xC221).pty, 5);
    EXPECT_TRUE(service(0xC221).pty_dynamic);
    EXPECT_FALSE(service(0xC222).pty);

    // 0x7F has every bit set but the top one, which shows that the dynamic flag comes from that
    // bit alone.
    feed({fig0(17, {0xC2, 0x22, 0x7F, 0x0A, 0xC9, 0x99, 0x00, 0x01})});
    EXPECT_EQ(service(0xC222).pty, 10);
    EXPECT_FALSE(service(0xC222).pty_dynamic);
    EXPECT_FALSE(ens().services.contains(0xC999));
}

TEST_F(ComponentInformation, NothingHereChangesTheVersion) {
    const int version = ens().version;
    // The last entry moves packet component 0x30 to sub-channel 3 and changes its type, and even
    // that leaves the version as it was.
    feed({fig0(5, {0x01, 0x08}), fig0(13, user_apps(0xC221, 0, {{2, {}}})), fig0(14, {0x05}),
          fig0(17, {0xC2, 0x21, 0, 1}), fig0(3, packet_entry(0x30, false, false, 5, 3, 1))});
    EXPECT_EQ(ens().version, version);
}

}  // namespace
}  // namespace ombrix::dsp
