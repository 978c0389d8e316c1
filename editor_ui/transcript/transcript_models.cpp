/*
 * Implements the transcript records' methods: copying and comparing words, a paragraph's edit
 * check and time label, the hash of an annotation target, and the character layout of a word list.
 * Nothing here keeps state between calls, and copyWith leaves its source word untouched.
 */
#include "editor_ui/transcript/transcript_models.h"

#include "editor_ui/utils/time_format_utils.h"

#include <QHashFunctions>

#include <algorithm>

namespace corvane::ui {

TranscriptWord TranscriptWord::copyWith(const Changes &changes) const
{
    TranscriptWord copy = *this;
    // These tests ask whether a value was given, not what it is, so a state index of 0 or a flag
    // of false is still applied.
    if (changes.stateIndex)
        copy.stateIndex = *changes.stateIndex;
    if (changes.startMs)
        copy.startMs = *changes.startMs;
    if (changes.endMs)
        copy.endMs = *changes.endMs;
    if (changes.paragraphStart)
        copy.paragraphStart = *changes.paragraphStart;
    if (changes.isPendingInsert)
        copy.isPendingInsert = *changes.isPendingInsert;
    if (changes.isPendingDelete)
        copy.isPendingDelete = *changes.isPendingDelete;
    // An empty function keeps the copied group and must not be called, as that would throw; one
    // that returns nothing clears the group.
    if (changes.groupId)
        copy.groupId = changes.groupId();
    if (changes.topic)
        copy.topic = changes.topic();
    return copy;
}

bool TranscriptWord::sameFields(const TranscriptWord &o) const
{
    // A field added to TranscriptWord must be added here too, or words that differ in it will
    // count as the same. The gain is compared exactly, without a tolerance.
    return text == o.text && stateIndex == o.stateIndex && startMs == o.startMs && endMs == o.endMs
        && paragraphStart == o.paragraphStart && isPendingInsert == o.isPendingInsert
        && isPendingDelete == o.isPendingDelete && hasMusic == o.hasMusic && unitId == o.unitId
        && groupId == o.groupId && isProcessing == o.isProcessing && topic == o.topic && isSilence == o.isSilence
        && silenceDurationMs == o.silenceDurationMs && gainDb == o.gainDb && variantGroupId == o.variantGroupId;
}

bool TranscriptSegment::hasPendingEdits() const
{
    return std::any_of(words.cbegin(), words.cend(),
                       [](const TranscriptWord &w) { return w.isPendingInsert || w.isPendingDelete; });
}

QString TranscriptSegment::timestamp() const
{
    return TimeFormatUtils::formatAudioTime(startMs / 1000.0);
}

size_t qHash(const TranscriptAnnotationTarget &t, size_t salt) noexcept
{
    QtPrivate::QHashCombine combine;
    salt = combine(salt, t.stateIndex);
    salt = combine(salt, t.unitId);
    // Presence is hashed on its own, so that a missing key and a present but empty one are told
    // apart, as operator== does.
    salt = combine(salt, t.key.has_value());
    salt = combine(salt, t.key.value_or(QString()));
    salt = combine(salt, t.revision);
    salt = combine(salt, t.reveal);
    return salt;
}

QList<std::pair<int, int>> computeTranscriptCharOffsets(const QList<TranscriptWord> &words)
{
    QList<std::pair<int, int>> offsets;
    offsets.reserve(words.size());
    int offset = 0;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const TranscriptWord &word = words.at(i);
        // The separator belongs to neither word, and paragraphStart on the first word adds
        // nothing. "Hi", "there" and a block-opening "New" give (0, 2), (3, 8) and (10, 13).
        if (i > 0)
            offset += word.paragraphStart ? 2 : 1;
        const int length = int(word.text.size());
        offsets.append({offset, offset + length});
        offset += length;
    }
    return offsets;
}

} // namespace corvane::ui
