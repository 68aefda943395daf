// What the ensemble, service and audio pages share about services: the texts made from a
// service's FIC data (identifiers in hexadecimal, announcement types, user applications and
// languages by name).
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace ombrix::ui {

// Upper-case hexadecimal, zero-padded to at least `digits` digits ("0A1B").
QString hex_id(long v, int digits = 4);

// Names of the announcement types whose bits 0 to 10 are set in `asu`, least significant bit first;
// bits 11 to 15 name no type in use and are never shown.
QStringList announcement_names(std::optional<int> asu);

// Names of the user applications in list order, repeats kept; a type without a name is written as
// "0x" and lower-case hexadecimal zero-padded to `unknown_digits` digits.
QStringList app_names(const std::vector<int>& apps, int unknown_digits);

// The language's English name; no value for a code the table lacks.
std::optional<QString> language_name(int code);

}  // namespace ombrix::ui
