// The simulated services and their layout in the Main Service Channel.
#include <stdexcept>

#include "ombrix/sim/transmitter.h"

namespace ombrix::sim {
namespace {

constexpr int MSC_CUS = 864;

}  // namespace

// The initialisers build on each other: size comes from option, level and bitrate, and prot from
// size, so the members must be declared in that order. Bit rates are not checked here; the
// modulator's constructor rejects those that do not match prot.
SimService::SimService(int sid_, std::string label_, std::string short_label_, int subch_id_, int bitrate_,
                       SimServiceOptions options)
    : sid(sid_),
      label(std::move(label_)),
      short_label(std::move(short_label_)),
      subch_id(subch_id_),
      bitrate(bitrate_),
      option(options.protection.first),
      level(options.protection.second),
      pty(options.pty),
      language(options.language),
      dls(std::move(options.dls)),
      sbr(options.sbr),
      ps(options.ps),
      stereo(options.stereo),
      tone(options.tone),
      mpeg_layer2(options.mpeg_layer2),
      size(dsp::eep_size(option, level, bitrate)),
      prot(dsp::eep(option, level, size)) {
    // Without labels of its own the service sends its name as dynamic label.
    if (dls.empty()) dls.push_back(DlsEntry{label, {}});
}

SimEnsemble::SimEnsemble(SimEnsembleOptions options)
    : eid(options.eid),
      label(std::move(options.label)),
      short_label(std::move(options.short_label)),
      ecc(options.ecc),
      lto(options.lto),
      services(std::move(options.services)) {
    // Services are packed without gaps in list order: sizes of 84 and 72 units give starts 0 and
    // 84, and the next free address is 156.
    int address = 0;
    for (SimService& s : services) {
        s.start = address;
        address += s.size;
    }
    // Exactly 864 units still fit.
    if (address > MSC_CUS) throw std::length_error("ensemble too large");
}

}  // namespace ombrix::sim
