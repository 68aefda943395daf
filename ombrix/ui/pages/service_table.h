// The services of a snapshot as the pages' service tables list them (overview, ensemble, service):
// one row of texts per service in the receiver's order, and the SId behind each row for a click.
// Each page picks its columns from the rows and gives them its own look.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"

namespace ombrix::ui {

struct ServiceTableRow {
    std::uint32_t sid = 0;
    QString label;
    QString sid_text;  // "D201"
    QString pty;       // the programme type's name; empty without one
    QString kind;      // "DAB+", "DAB", "packet", ...
    QString codec;     // of the decoded audio; empty until known
    QString type;      // the codec once known, else the kind
    QString bitrate;   // "96 kbit/s"
    QString protection;
    QString subch;
    QString start_cu;
    QString size_cu;
    std::optional<QString> language;  // none for no or an unknown language
    QString apps;                     // user applications, ", " between
    QString announcements;            // announcement types, ", " between
    std::optional<bool> audio_ok;     // the last audio frames' verdict; none while not rated
    QString audio;                    // "OK", "ERROR" or "—"
    QString ber;                      // channel BER of the sub-channel, "-20.0 dB"
    QString rs_fail;                  // uncorrectable Reed-Solomon packets
    bool listenable = false;          // an audio service, offered for listening

    bool operator==(const ServiceTableRow&) const = default;
};

// Which services a table lists: all, or only those offered for listening.
enum class ServiceListing { all, audio };

class ServiceTable {
public:
    // Rebuilds the rows from a snapshot's services.
    void set_services(const std::vector<dsp::ServiceRow>& services,
                      ServiceListing listing = ServiceListing::all);

    const std::vector<ServiceTableRow>& rows() const { return rows_; }
    int size() const { return static_cast<int>(rows_.size()); }
    // The SId shown in `row` of the last rebuild; none outside the table.
    std::optional<std::uint32_t> sid_at(int row) const;

    // The row of one service as every table shows it.
    static ServiceTableRow row_of(const dsp::ServiceRow& service);

private:
    std::vector<ServiceTableRow> rows_;
};

}  // namespace ombrix::ui
