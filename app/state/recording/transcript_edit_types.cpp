/*
 * Turns editing-state enums into names and names into enums, and engine commits, errors and
 * history entries into the session's records. The name tables are indexed by enumerator value, so
 * their order is tied to the enums in the header. Errors take one path: an exception becomes text,
 * and the text is sorted into a kind by the phrases it contains.
 */
#include "app/state/recording/transcript_edit_types.h"

#include "app/services/quit/bounded_wait.h"

namespace corvane {

namespace {
// Entry i names the BusyReason of value i, so a new reason goes in at the same position here and
// busyReasonCount grows with it; a missing entry would be a null pointer.
constexpr std::array<const char *, busyReasonCount> busyNames = {
    "applyingEdits",        "discardingEdits",   "applyingGroup",   "discardingGroup",        "removingFillerWords",
    "removingProfanity",    "preparingDereverb", "separatingMusic", "preparingPlosiveRepair", "separatingNoise",
    "correctingWordVolume", "autoLeveling",      "regeneratingAudio", "pasting",              "applyingCorrection",
    "scanningBreaths",      "treatingBreaths",
};

} // namespace

QString busyReasonName(BusyReason reason) { return QString::fromLatin1(busyNames[size_t(reason)]); }

std::optional<BusyReason> busyReasonFromName(const QString &name)
{
    for (size_t i = 0; i < busyNames.size(); ++i)
        if (name == QLatin1String(busyNames[i]))
            return BusyReason(i);
    return std::nullopt;
}

QString dereverbLevelName(DereverbLevel level)
{
    static const char *names[] = {"off", "light", "medium", "strong", "max"};
    return QString::fromLatin1(names[int(level)]);
}

std::optional<BreathReductionLevel> breathReductionLevelFromName(const QString &name)
{
    // The fifth level here is "mixed", so the dereverb name "max" gives none.
    static const char *names[] = {"off", "light", "medium", "strong", "mixed"};
    for (int i = 0; i < 5; ++i)
        if (name == QLatin1String(names[i]))
            return BreathReductionLevel(i);
    return std::nullopt;
}

QString compositionFallbackName(qint64 commitId)
{
    return commitId == 0 ? QStringLiteral("Original") : QStringLiteral("Composition %1").arg(commitId);
}

CompositionInfo CompositionInfo::fromCommit(const engine::CommitInfo &commit)
{
    CompositionInfo info;
    info.commitId = qint64(commit.commitId);
    // A name that is present but empty is kept; an absent one becomes "Original" for commit 0 or
    // "Composition 7" for commit 7.
    info.name = commit.name ? QString::fromStdString(*commit.name) : compositionFallbackName(info.commitId);
    info.durationSeconds = commit.durationSeconds;
    info.isRaw = commit.isRaw;
    // A time below one second counts as unset and leaves createdAt empty.
    if (commit.createdAtSecs >= 1)
        info.createdAt = QDateTime::fromSecsSinceEpoch(qint64(commit.createdAtSecs)).toLocalTime();
    return info;
}

ProjectInitError ProjectInitError::fromText(const QString &text)
{
    const QString lower = text.toLower();
    const auto any = [&](std::initializer_list<const char *> needles) {
        for (const char *n : needles)
            if (lower.contains(QLatin1String(n)))
                return true;
        return false;
    };
    // Checked first, so a text holding both "schema" and "not found" is a schema mismatch. The
    // needles must be lower case because the lowered text is searched.
    if (any({"magic", "deserialize", "schema", "version mismatch", "unsupported version"}))
        return {ProjectInitErrorKind::schemaMismatch,
                QStringLiteral("This recording is from an older project format and needs to be re-imported. Open "
                               "the recording from the source and save it again to upgrade.")};
    if (any({"no such file", "not found", "failed to open", "still syncing", "pathnotfoundexception",
             "filesystemexception"}))
        return {ProjectInitErrorKind::filesMissing,
                QStringLiteral("Some project files are missing locally. They may still be syncing, so try again in "
                               "a moment.")};
    // Counts UTF-16 units: a text of 250 shows its first 200 and an ellipsis, one of exactly 200
    // is shown whole.
    const QString shown = text.size() > 200 ? text.left(200) + QStringLiteral("…") : text;
    return {ProjectInitErrorKind::unknown, QStringLiteral("Failed to load this recording: ") + shown};
}

ProjectInitError ProjectInitError::fromException(std::exception_ptr error) { return fromText(describeError(error)); }

EditorHistoryEntry historyEntryFromEngine(const engine::HistoryEntryFfi &entry)
{
    EditorHistoryEntry out;
    // Without a count the entry keeps its default.
    if (entry.count)
        out.count = int(*entry.count);
    return out;
}

QList<EditorHistoryEntry> historyEntriesFromEngine(const std::vector<engine::HistoryEntryFfi> &entries)
{
    QList<EditorHistoryEntry> out;
    out.reserve(qsizetype(entries.size()));
    for (const auto &entry : entries)
        out.append(historyEntryFromEngine(entry));
    return out;
}

} // namespace corvane
