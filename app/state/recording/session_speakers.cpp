/*
 * Turns the engine's speaker groups into editor segments and publishes speaker changes to the
 * session state. The segment reads take the session's current editor handle, await the engine and
 * pass the groups through one shared conversion; without a handle they yield an empty result
 * instead of failing. The display name push goes the other way, to the engine, and then raises
 * version counters in a new state snapshot.
 */
#include "app/state/recording/session_speakers.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/state/recording/session_core.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace corvane {

// Consumes the groups, since their word lists are moved out. Indexes run on from `firstIndex`:
// three groups with a first index of 5 become segments 5, 6 and 7.
std::vector<EditorSegment> EditorSegment::fromGroups(std::vector<engine::ApiSpeakerGroup> groups, int firstIndex)
{
    std::vector<EditorSegment> segments;
    segments.reserve(groups.size());
    int index = firstIndex;
    for (auto &g : groups) {
        EditorSegment s;
        s.index = index++;
        // A group without a speaker leaves the id unset, which `transcriptSpeakerIds` relies on to
        // skip it.
        if (g.speakerId)
            s.speakerId = QString::fromStdString(*g.speakerId);
        s.startMs = g.startMs;
        s.endMs = g.endMs;
        s.words = std::move(g.words);
        s.text = QString::fromStdString(g.text);
        s.isImported = g.isImported;
        if (g.importFilename)
            s.importFilename = QString::fromStdString(*g.importFilename);
        s.isMusicLocked = g.isMusicLocked;
        segments.push_back(std::move(s));
    }
    return segments;
}

QCoro::Task<std::vector<EditorSegment>> SessionSpeakers::getSpeakerSegments()
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return std::vector<EditorSegment>{};
    auto reading = handle->getSpeakerGroups();
    co_return EditorSegment::fromGroups(co_await std::move(reading));
}

QCoro::Task<SpeakerSegmentsChange> SessionSpeakers::getSpeakerSegmentsChange(uint64_t sinceReadId)
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return SpeakerSegmentsChange{};
    auto reading = handle->getSpeakerGroupsChange(sinceReadId);
    engine::ApiSpeakerGroupsChange read = co_await std::move(reading);
    SpeakerSegmentsChange change;
    change.readId = read.readId;
    change.firstIndex = read.firstGroup;
    change.count = read.groupCount;
    // Starting at `firstGroup` numbers a partial read by its place among all groups, not from
    // zero.
    change.segments = EditorSegment::fromGroups(std::move(read.groups), read.firstGroup);
    change.laterIndexShift = read.laterIndexShift;
    change.laterFirstUnitIds = std::move(read.laterFirstUnitIds);
    change.laterStartsMs = std::move(read.laterStartsMs);
    co_return change;
}

QCoro::Task<std::vector<EditorSegment>> SessionSpeakers::getOriginalSpeakerSegments()
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return std::vector<EditorSegment>{};
    auto reading = handle->getOriginalSpeakerGroups();
    co_return EditorSegment::fromGroups(co_await std::move(reading));
}

QCoro::Task<QStringList> SessionSpeakers::transcriptSpeakerIds()
{
    auto reading = getSpeakerSegments();
    const std::vector<EditorSegment> segments = co_await std::move(reading);
    // Ids keep the order of first appearance: segments by A, B, none, A give A, B.
    QStringList ids;
    for (const auto &s : segments)
        if (s.speakerId && !ids.contains(*s.speakerId))
            ids << *s.speakerId;
    co_return ids;
}

QCoro::Task<void> SessionSpeakers::syncSpeakerDisplayNames(QMap<QString, QString> names)
{
    const engine::VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    // Taken before the await because the session may be gone on resumption; `self` must be tested
    // before `m_session` is touched again.
    const SessionWatch self = m_session.watch();
    try {
        QJsonObject json;
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            json.insert(it.key(), it.value());
        const std::string encoded = QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
        auto pushing = handle->updateSpeakerDisplayNames(encoded);
        const uint32_t changed = co_await std::move(pushing);
        // When the engine reports no change, no snapshot goes out and both versions stay put.
        if (changed == 0 || !self)
            co_return;
        TranscriptEditChanges c;
        // State is read after the await, so the increments build on whatever was published
        // meanwhile.
        c.dataVersion = m_session.state().dataVersion + 1;
        c.speakerLinksVersion = m_session.state().speakerLinksVersion + 1;
        m_session.emitSnapshot(m_session.state().copyWith(c));
    } catch (...) {
        // A failure ends here: the awaiting caller sees a normal completion.
        AppLogger::warning(QStringLiteral("Failed to sync speaker display names"), std::current_exception());
    }
}

// Raises only the links version; `dataVersion` stays as it is, unlike after a name sync.
void SessionSpeakers::notifySpeakerLinksChanged()
{
    TranscriptEditChanges c;
    c.speakerLinksVersion = m_session.state().speakerLinksVersion + 1;
    m_session.emitSnapshot(m_session.state().copyWith(c));
}

} // namespace corvane
