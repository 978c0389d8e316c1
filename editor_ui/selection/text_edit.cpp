/*
 * Equality and hashing for TextEdit. Both use the same fields, so equal records hash alike.
 */
#include "editor_ui/selection/text_edit.h"

#include <QHash>

namespace corvane::ui {

bool TextEdit::operator==(const TextEdit &other) const
{
    // QDateTime's == compares moments only: 12:00 UTC equals 14:00 at UTC+2, so the time spec is
    // compared too.
    return segmentIndex == other.segmentIndex && range == other.range && deletedText == other.deletedText
           && insertedText == other.insertedText && timestamp == other.timestamp
           && timestamp.timeSpec() == other.timestamp.timeSpec();
}

size_t qHash(const TextEdit &edit, size_t salt) noexcept
{
    // Without the factor a collapsed range would cancel to 0.
    const size_t rangeHash = ::qHash(edit.range.start, salt) ^ (::qHash(edit.range.end, salt) * 31);
    const size_t timeHash = ::qHash(edit.timestamp.toMSecsSinceEpoch(), salt) ^ ::qHash(int(edit.timestamp.timeSpec()), salt);
    return ::qHash(edit.segmentIndex, salt) ^ rangeHash ^ ::qHash(edit.deletedText, salt)
           ^ ::qHash(edit.insertedText, salt) ^ timeHash;
}

} // namespace corvane::ui
