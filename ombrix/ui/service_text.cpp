/*
 * Turns numeric codes from service data into display text through name tables, where a code
 * without a name becomes hexadecimal for user applications and no value for languages.
 */
#include "ombrix/ui/service_text.h"

#include "hxcommon/qt/qtext.h"
#include "ombrix/dsp/fic/labels.h"

namespace ombrix::ui {

using hx::qtext::qs;

QString hex_id(long v, int digits) { return QString("%1").arg(v, digits, 16, QChar('0')).toUpper(); }

QStringList announcement_names(std::optional<int> asu) {
    QStringList names;
    // No value counts as no bits set and gives an empty list; 0x0005 gives entries 0 and 2.
    const int bits = asu.value_or(0);
    for (int b = 0; b <= 10; ++b)
        if (bits & (1 << b)) names << qs(dsp::ANNOUNCEMENTS[b]);
    return names;
}

QStringList app_names(const std::vector<int>& apps, int unknown_digits) {
    QStringList names;
    for (int type : apps) {
        if (auto name = dsp::name_of(dsp::USER_APPS, type))
            names << qs(*name);
        else
            names << "0x" + QString("%1").arg(type, unknown_digits, 16, QChar('0'));
    }
    return names;
}

std::optional<QString> language_name(int code) {
    if (auto name = dsp::name_of(dsp::LANGUAGES, code)) return qs(*name);
    return std::nullopt;
}

}  // namespace ombrix::ui
