// Helpers for the FIG decoder tests: a bit writer to build FIG data fields, FIG and FIB framing,
// and a decoder driven by a hand-set clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "ombrix/dsp/fic/fig.h"

namespace ombrix::dsp::figtest {

using Bytes = std::vector<uint8_t>;

// Writes fields most significant bit first, the order in which FIG fields are sent.
class BitWriter {
public:
    BitWriter& put(int nbits, uint64_t value) {
        for (int k = nbits - 1; k >= 0; --k) {
            if (bitpos_ % 8 == 0) bytes_.push_back(0);
            if ((value >> k) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bitpos_ % 8));
            ++bitpos_;
        }
        return *this;
    }
    BitWriter& bytes(const Bytes& b) {
        for (const uint8_t x : b) put(8, x);
        return *this;
    }
    Bytes done() const { return bytes_; }

private:
    Bytes bytes_;
    std::size_t bitpos_ = 0;
};

// GCC 12 sees an overflow that cannot happen in its own vector::insert, inlined here
// (-Wstringop-overflow).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
#pragma GCC diagnostic pop

// A whole FIG: header byte (type, length) and data field.
inline Bytes fig(int type, const Bytes& data) {
    return cat({{static_cast<uint8_t>((type << 5) | static_cast<int>(data.size()))}, data});
}

// A type 0 FIG with extension `ext`; `d` is the data after the C/N-OE-P/D-extension byte.
inline Bytes fig0(int ext, const Bytes& d, int pd = 0, int oe = 0, int cn = 0) {
    return fig(0, cat({{static_cast<uint8_t>((cn << 7) | (oe << 6) | (pd << 5) | ext)}, d}));
}

// A type 1 FIG: header byte with character set, OE and extension, then `d`.
inline Bytes fig1(int ext, const Bytes& d, int charset = 0, int oe = 0) {
    return fig(1, cat({{static_cast<uint8_t>((charset << 4) | (oe << 3) | ext)}, d}));
}

// FIGs packed into one 32-byte FIB, padded with the end marker; the two CRC bytes are zero (the
// decoder takes the CRC verdict from its caller).
inline Bytes fib_of(std::initializer_list<Bytes> figs) {
    Bytes out = cat(figs);
    EXPECT_LE(out.size(), 30u) << "FIGs do not fit one FIB";
    out.resize(30, 0xFF);
    out.resize(32, 0x00);
    return out;
}

struct ManualClock {
    double monotonic = 1000.0;
    double wall = 1.7e9;
    FigClock clock() {
        return {[this] { return monotonic; }, [this] { return wall; }};
    }
};

// A decoder with a hand-set clock; `feed` puts each FIG into a FIB of its own.
class FigFixture : public ::testing::Test {
protected:
    void feed(std::initializer_list<Bytes> figs) {
        for (const Bytes& f : figs) dec.feed_fib(fib_of({f}), true);
    }
    const Ensemble& ens() const { return dec.ens(); }
    const Service& service(uint32_t sid) const {
        const Service* s = ens().services.find(sid);
        EXPECT_NE(s, nullptr) << "no service " << sid;
        return *s;
    }

    ManualClock clk;
    FigDecoder dec{nullptr, clk.clock()};
};

// Service organisation entries of FIG 0/2.
struct ComponentEntry {
    int tmid;
    int a;  // ASCTy / DSCTy (TMId 0/1) or the SCId (TMId 3)
    int subch;
    bool primary;
    bool ca = false;
};

inline Bytes service_entry(uint32_t sid, const std::vector<ComponentEntry>& comps, int ca_id = 0,
                           int pd = 0) {
    BitWriter w;
    w.put(pd ? 32 : 16, sid).put(1, 0).put(3, ca_id).put(4, comps.size());
    for (const ComponentEntry& c : comps) {
        w.put(2, c.tmid);
        if (c.tmid == 3)
            w.put(12, c.a);
        else
            w.put(6, c.a).put(6, c.subch);
        w.put(1, c.primary).put(1, c.ca);
    }
    return w.done();
}

// A FIG 1 label block: 16 characters (padded with spaces) and the character flag field.
inline Bytes label_block(const std::string& text, int flags) {
    Bytes b(16, ' ');
    for (std::size_t i = 0; i < text.size() && i < 16; ++i) b[i] = static_cast<uint8_t>(text[i]);
    b.push_back(static_cast<uint8_t>(flags >> 8));
    b.push_back(static_cast<uint8_t>(flags & 0xFF));
    return b;
}

}  // namespace ombrix::dsp::figtest
