// The window's side of the core's texts: UTF-8 into QString, the sign of a missing value, and
// decimal numbers typed into fields, all over the Qt-free helpers of hxcommon.
#pragma once

#include <QString>
#include <optional>
#include <string_view>

#include "hxcommon/numfmt.h"
#include "hxcommon/numtext.h"

namespace hx::qtext {

// UTF-8 text of the core as a QString.
inline QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// "—", shown in place of a missing value.
inline const QString NO_VALUE = qs(hx::NO_VALUE);

// A decimal number typed into a field, blanks around it ignored (see parse_double).
inline std::optional<double> typed_decimal(const QString& text) {
    return parse_double(text.toStdString(), {.blanks = true});
}

}  // namespace hx::qtext
