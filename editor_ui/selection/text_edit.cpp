#include "editor_ui/selection/text_edit.h"

#include <QHash>

namespace corvane::ui {

bool TextEdit::operator==(const TextEdit &other) const
{
    return segmentIndex == other.segmentIndex && range == other.range && deletedText == other.deletedText
           && insertedText == other.insertedText && timestamp == other.timestamp
           && timestamp.timeSpec() == other.timestamp.timeSpec();
}

size_t qHash(const TextEdit &edit, size_t seed) noexcept
{
    const size_t rangeHash = ::qHash(edit.range.start, seed) ^ (::qHash(edit.range.end, seed) * 31);
    const size_t timeHash = ::qHash(edit.timestamp.toMSecsSinceEpoch(), seed) ^ ::qHash(int(edit.timestamp.timeSpec()), seed);
    return ::qHash(edit.segmentIndex, seed) ^ rangeHash ^ ::qHash(edit.deletedText, seed)
           ^ ::qHash(edit.insertedText, seed) ^ timeHash;
}

} // namespace corvane::ui
