// Writes the seed corpora of the fuzz targets whose inputs our own encoders make: FIBs of the
// simulated ensemble, its sub-channel organisation, its services' logical frames, access units
// and PAD fields, dynamic labels in each character set, slides carried over X-PAD, NMEA sentences
// with their checksums, an rtl_tcp server's greeting, console and stream, a transmitter list and settings
// files, the soft bits of the services' sub-channels, and six frames of the ensemble as u8 I/Q
// (the stream that receiver_iq's inputs edit, written beside the corpora into fuzz/iq/).
// Run it again after changing what a seed shows and commit what it writes:  ombrix-fuzz-seeds
// fuzz/corpus
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrix/app/config.h"
#include "ombrix/codecs/aacenc.h"
#include "ombrix/dsp/msc/dabplus.h"
#include "ombrix/dsp/pad/pad.h"
#include "ombrix/native/binding.h"
#include "ombrix/sim/simulator.h"
#include "tools/fuzz-seeds/seed_files.h"
#include "tools/fuzz-seeds/text_seeds.h"

namespace {

namespace fs = std::filesystem;
using ombrix::seeds::Bytes;
using ombrix::seeds::units;
using ombrix::seeds::write;

const std::vector<ombrix::sim::ServiceRecord>& services() {
    using ombrix::sim::DlsEntry;
    static const std::vector<ombrix::sim::ServiceRecord> records{
        {0xF201,
         "HX Seed 32",
         "Seed32",
         1,
         32,
         {.dls = {{"Amélie Brandt - Über den Wolken", {{4, 0, 12}, {1, 15, 16}}}}, .stereo = false}},
        {0xF202, "HX Seed 64", "Seed64", 2, 64, {.dls = {{"News at nine", {}}}, .sbr = false}},
    };
    return records;
}

void fib_seeds(ombrix::sim::DabSimulator& sim) {
    ombrix::sim::FibAssembler assembler(sim.ens);
    const ombrix::sim::UtcTime utc{std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} +
                                   std::chrono::hours{9}};
    for (int k = 0; k < 3; ++k) {
        Bytes bytes;
        for (const ombrix::sim::Fib& fib : assembler.fibs(12, 40 * k, utc))
            bytes.insert(bytes.end(), fib.begin(), fib.end());
        write("fib_walk", "cycle-" + std::to_string(k), bytes);
    }
    // A move of the first sub-channel announced two frames ahead, then the frame of the change.
    std::vector<ombrix::sim::SimService> next = sim.ens.services;
    next.front().start = 600;
    ombrix::sim::SimEnsemble announcing = sim.ens, changed = sim.ens;
    announcing.next = ombrix::sim::SimChange{next, 8};
    changed.services = next;
    ombrix::sim::FibAssembler before(announcing), after(changed);
    Bytes bytes;
    for (const int cif : {0, 4, 8})
        for (const ombrix::sim::Fib& fib : (cif < 8 ? before : after).fibs(12, cif, utc))
            bytes.insert(bytes.end(), fib.begin(), fib.end());
    write("fib_walk", "announced-change", bytes);
}

// Two superframes of each service, one of them starting two frames into a superframe.
void superframe_seeds(ombrix::sim::DabSimulator& sim) {
    for (ombrix::sim::AudioService& audio : sim.audio) {
        std::vector<Bytes> frames;
        for (int f = 0; f < 12; ++f) frames.push_back(audio.take());
        for (int start : {0, 2}) {
            Bytes bytes{static_cast<std::uint8_t>(audio.s - 1)};
            for (int f = start; f < start + 10; ++f)
                bytes.insert(bytes.end(), frames[f].begin(), frames[f].end());
            write("superframe_sync",
                  std::string("s").append(std::to_string(audio.s)) + "-from-" + std::to_string(start), bytes);
        }
    }
}

// The format unit of the AAC decoder's target: 48 kHz DAC rate, SBR, stereo and PS in bits 0 to 3.
Bytes aac_format(const ombrix::dsp::SuperframeInfo& info) {
    return {static_cast<std::uint8_t>(info.dac_48 | info.sbr << 1 | info.stereo << 2 | info.ps << 3)};
}

// The AUs of two superframes of each service, one of them lost in between, for the AAC decoder.
void access_unit_seeds(ombrix::sim::DabSimulator& sim) {
    for (ombrix::sim::AudioService& audio : sim.audio) {
        ombrix::dsp::SuperframeSync sync(8 * audio.s);
        std::vector<Bytes> aus;
        for (int f = 0; f < 15 && aus.size() < 12; ++f) {
            const ombrix::dsp::SuperframeInfo* info = sync.push(audio.take());
            if (!info) continue;
            if (aus.empty()) aus.push_back(aac_format(*info));
            for (const ombrix::dsp::AuPair& au : info->aus) aus.push_back(au.payload);
            if (aus.size() == 1 + info->aus.size()) aus.push_back({});  // a lost AU
        }
        write("aac_decoder", std::string("s").append(std::to_string(audio.s)), units(aus));
    }
}

// A slide over X-PAD: the MOT data groups of its header and body, each announced by a data
// group length indicator, in sub-fields of the given size.
std::vector<Bytes> slide_fields(std::size_t sub, std::size_t subfields) {
    Bytes image(600);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    image[0] = 0xFF;  // the JPEG start of image, for the looks
    image[1] = 0xD8;
    return ombrix::dsp::mot_pad_fields(ombrix::dsp::mot_groups(image, 2, 1, "slide.jpg", 0x1A2B, 256), sub,
                                       subfields);
}

// The PAD decoder takes the X-PAD in logical order before the F-PAD.
Bytes logical_field(const Bytes& field) {
    Bytes out(field.rbegin() + 2, field.rend());
    out.insert(out.end(), field.end() - 2, field.end());
    return out;
}

void slide_seeds() {
    for (const auto& [sub, subfields] : {std::pair<std::size_t, std::size_t>{12, 1}, {48, 3}}) {
        std::vector<Bytes> fields;
        for (const Bytes& field : slide_fields(sub, subfields)) fields.push_back(logical_field(field));
        write("pad_decoder", "slide-" + std::to_string(subfields) + "x" + std::to_string(sub), units(fields));
    }
}

// PAD fields of 260 bytes (a data stream element of 255 bytes or more takes a second length
// byte): the slide's fields, the X-PAD filled up after its sub-fields, in the AUs of a tone on a
// 64 kbit/s HE-AAC v2 service (the superframe target's highest rate); as AUs, as logical frames
// and as PAD fields.
void long_pad_seeds() {
    constexpr int S = 8;
    constexpr std::size_t FIELD = 260;
    ombrix::codecs::AacEncoder enc(S, 48000, 2, true, true);
    std::vector<Bytes> fields = slide_fields(48, 3);
    for (Bytes& field : fields) field.insert(field.begin(), FIELD - field.size(), 0);
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(enc.frame() * enc.channels()));
    std::vector<Bytes> aus, frames, pads;
    // After the slide, fields of filler alone until the superframe is full.
    Bytes filler(FIELD, 0);
    filler[FIELD - 2] = 0x20;
    filler[FIELD - 1] = 0x02;
    for (std::size_t k = 0;; ++k) {
        for (std::size_t i = 0; i < pcm.size(); ++i)
            pcm[i] =
                static_cast<std::int16_t>(8000 * std::sin(0.05 * static_cast<double>(k * pcm.size() + i)));
        const Bytes& field = k < fields.size() ? fields[k] : filler;
        pads.push_back(logical_field(field));
        const std::vector<std::uint8_t> sf = enc.encode(pcm, field);
        if (sf.empty()) continue;
        const std::optional<ombrix::dsp::SuperframeInfo> info = ombrix::dsp::parse_superframe(sf);
        if (!info) throw std::runtime_error("the encoder's superframe does not parse");
        if (aus.empty()) aus.push_back(aac_format(*info));
        for (const ombrix::dsp::AuPair& au : info->aus) aus.push_back(au.payload);
        for (Bytes& frame : ombrix::sim::rs_protect(sf, S)) frames.push_back(std::move(frame));
        if (k + 1 >= fields.size()) break;
    }
    write("aac_decoder", "long-pad-he-aac-v2", units(aus));
    Bytes logical{static_cast<std::uint8_t>(S - 1)};
    for (const Bytes& frame : frames) logical.insert(logical.end(), frame.begin(), frame.end());
    write("superframe_sync", "long-pad-s8", logical);
    write("pad_decoder", "long-pad", units(pads));
}

// The FIG 0/1 data fields of an ensemble, one per unit, then two CIFs.
std::vector<Bytes> organisation(const ombrix::sim::SimEnsemble& ens) {
    std::vector<Bytes> out;
    for (const Bytes& fig : ens.figs(0, {}))
        if (fig.size() > 2 && fig[0] >> 5 == 0 && (fig[1] & 0x1F) == 1)
            out.emplace_back(fig.begin() + 2, fig.end());
    out.insert(out.end(), 2, Bytes{});
    return out;
}

// FIG 0/1 entries: the short form with a UEP table index, the long form with EEP option and level.
Bytes short_entry(int id, int start, int table_index) {
    return {static_cast<std::uint8_t>(id << 2 | start >> 8), static_cast<std::uint8_t>(start),
            static_cast<std::uint8_t>(table_index)};
}
Bytes long_entry(int id, int start, int option, int level, int size) {
    return {static_cast<std::uint8_t>(id << 2 | start >> 8), static_cast<std::uint8_t>(start),
            static_cast<std::uint8_t>(0x80 | option << 4 | level << 2 | size >> 8),
            static_cast<std::uint8_t>(size)};
}

Bytes joined(const std::vector<Bytes>& entries) {
    Bytes out;
    for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

void organisation_seeds(ombrix::sim::DabSimulator& sim) {
    write("subchannel_place", "seed-ensemble", units(organisation(sim.ens)));
    ombrix::sim::DabSimulator defaults;
    write("subchannel_place", "default-ensemble", units(organisation(defaults.ens)));
    // UEP sub-channels of the smallest and the largest table entries, EEP of both sets.
    write("subchannel_place", "uep-and-eep",
          units({joined({short_entry(1, 0, 0), short_entry(2, 16, 63), short_entry(3, 300, 38)}),
                 joined({long_entry(4, 500, 0, 0, 12), long_entry(5, 520, 1, 0, 27)}),
                 {},
                 {}}));
    // A sub-channel that moves, then changes its protection, then reaches beyond the CIF; a
    // reserved option; an entry cut short.
    write("subchannel_place", "moved-and-refused",
          units({long_entry(7, 0, 0, 2, 48),
                 {},
                 long_entry(7, 100, 0, 2, 48),
                 {},
                 long_entry(7, 100, 0, 1, 48),
                 long_entry(7, 840, 0, 2, 48),
                 long_entry(8, 0, 2, 0, 48),
                 {0x20, 0x00, 0x80},
                 {}}));
}

// Soft bits of the simulated services' sub-channels as a clean reception gives them: for each
// frame the FIC, then the service's share of the four CIFs (+100 for a 0, -100 for a 1), behind
// the target's choice of protection and place.
void channel_seeds() {
    ombrix::sim::DabSimulator sim(services());
    ombrix::sim::DabModulator mod(sim.ens);
    const ombrix::sim::UtcTime utc{std::chrono::sys_days{std::chrono::year{2026} / 3 / 14}};
    std::vector<Bytes> seeds;
    for (const ombrix::sim::SimService& s : sim.ens.services) {
        const int rate_steps = s.option == 0 ? s.bitrate / 8 - 1 : s.bitrate / 32 - 1;
        seeds.push_back({static_cast<std::uint8_t>(s.option << 6 | s.level << 4 | rate_steps),
                         static_cast<std::uint8_t>(s.start)});
    }
    const auto append_soft = [](Bytes& out, std::span<const std::uint8_t> bits) {
        for (const std::uint8_t bit : bits) out.push_back(bit ? 0x9C : 0x64);
    };
    constexpr int FRAMES = 8;
    for (int f = 0; f < FRAMES; ++f) {
        const std::vector<std::uint8_t> fic = mod.fic_symbol_bits(utc);
        std::vector<std::vector<std::uint8_t>> cifs;
        for (int c = 0; c < ombrix::dsp::CIFS_PER_FRAME; ++c) {
            ombrix::sim::CifFrames frames;
            for (ombrix::sim::AudioService& audio : sim.audio) frames[audio.svc.subch_id] = audio.take();
            cifs.push_back(mod.cif_bits(frames));
        }
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            const ombrix::sim::SimService& s = sim.ens.services[i];
            append_soft(seeds[i], fic);
            for (const auto& cif : cifs)
                append_soft(seeds[i], std::span(cif).subspan(static_cast<std::size_t>(s.start) * 64,
                                                             static_cast<std::size_t>(s.size) * 64));
        }
    }
    for (std::size_t i = 0; i < seeds.size(); ++i)
        write("channel_decode", std::string("s").append(std::to_string(sim.ens.services[i].bitrate / 8)),
              seeds[i]);
}

// Six frames of the simulated ensemble (both transmitters, noise at its usual C/N) as a dongle
// delivers them: unsigned bytes around 127.5, 21 steps RMS. Six, so that the selected service's
// superframes come out of the time de-interleaver after the receiver has locked.
void iq_stream() {
    ombrix::sim::DabSimulator sim(services());
    std::vector<ombrix::dsp::cf32> samples;
    for (int f = 0; f < 6; ++f) {
        const std::vector<ombrix::dsp::cf32> frame = sim.next_frame();
        samples.insert(samples.end(), frame.begin(), frame.end());
    }
    double power = 0.0;
    for (const ombrix::dsp::cf32 x : samples) power += std::norm(x);
    const double scale = 21.0 / std::sqrt(power / (2.0 * static_cast<double>(samples.size())));
    const auto quantised = [scale](float part) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(127.5 + scale * part), 0L, 255L));
    };
    Bytes bytes;
    for (const ombrix::dsp::cf32 x : samples) {
        bytes.push_back(quantised(x.real()));
        bytes.push_back(quantised(x.imag()));
    }
    write("../iq", "simulated-6-frames.u8", bytes);
}

struct Label {
    std::string name;
    std::string text;  // as sent: UTF-8 for charset 15, else the text dls_groups converts
    int charset;
    std::vector<ombrix::dsp::DlPlusTag> tags;
};

// The data groups of a label; for UTF-16 the text is sent as its bytes under charset 6.
std::vector<Bytes> label_groups(const Label& label, int toggle) {
    if (label.charset != 6) return ombrix::dsp::dls_groups(label.text, toggle, label.charset, label.tags);
    std::vector<Bytes> groups = ombrix::dsp::dls_groups(label.text, toggle, 15, label.tags);
    groups.front()[1] = static_cast<std::uint8_t>((groups.front()[1] & 0x0F) | 6 << 4);
    Bytes& first = groups.front();
    first.resize(first.size() - 2);
    const std::uint16_t crc = ombrix::native::crc16(first);
    first.push_back(static_cast<std::uint8_t>(crc >> 8));
    first.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return groups;
}

const std::vector<Label>& labels() {
    static const std::vector<Label> list{
        {"utf8-dlplus", "Zoë Keating - Escape Artist", 15, {{4, 0, 11}, {1, 14, 13}}},
        {"latin-dlplus", "Björk - Jóga", 0, {{4, 0, 5}, {1, 8, 4}}},
        {"utf16", std::string("\x00H\x00i\x20\xAC", 6), 6, {}},
        {"long-utf8",
         "Traffic: A9 München Richtung Nürnberg zwischen Allershausen und Langenbruck 5 km Stau",
         15,
         {}},
    };
    return list;
}

void label_seeds() {
    for (const Label& label : labels()) {
        std::vector<Bytes> groups = label_groups(label, 0);
        const std::vector<Bytes> again = label_groups(label, 1);
        groups.insert(groups.end(), again.begin(), again.end());
        write("dynamic_label", label.name, units(groups));

        // The same label as PAD fields.
        ombrix::dsp::PadEncoder encoder;
        encoder.set_groups(groups);
        std::vector<Bytes> fields;
        while (!encoder.idle()) fields.push_back(logical_field(encoder.next()));
        fields.push_back({});  // a frame without PAD data
        write("pad_decoder", label.name, units(fields));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    ombrix::seeds::out_dir = argv[1];
    ombrix::native::load(fs::canonical("/proc/self/exe").parent_path() / "native");
    ombrix::sim::DabSimulator sim(services());
    fib_seeds(sim);
    superframe_seeds(sim);
    access_unit_seeds(sim);
    organisation_seeds(sim);
    label_seeds();
    slide_seeds();
    long_pad_seeds();
    ombrix::seeds::nmea_seeds();
    ombrix::seeds::rtl_tcp_seeds();
    ombrix::seeds::list_seeds();
    ombrix::seeds::settings_seeds();
    channel_seeds();
    iq_stream();
    return 0;
}
