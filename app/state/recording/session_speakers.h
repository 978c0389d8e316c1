#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvane {

class SessionCore;

// One speaker group of the transcript with its position in the list.
struct CORVANE_APP_EXPORT EditorSegment {
    int index = 0;
    std::optional<QString> speakerId;
    qint64 startMs = 0;
    qint64 endMs = 0;
    engine::ApiWordList words;
    QString text;
    bool isImported = false;
    std::optional<QString> importFilename;
    bool isMusicLocked = false; // edit-locked because of its background music

    // Numbered from `firstIndex`.
    static std::vector<EditorSegment> fromGroups(std::vector<engine::ApiSpeakerGroup> groups, int firstIndex = 0);
};

// The transcript's groups as a change since an earlier read, as the engine
// gives it (engine::ApiSpeakerGroupsChange): `segments` are the paragraphs
// from `firstIndex` on as they are now; the paragraphs ahead of them are as
// that read gave them; the ones after them are that read's last
// laterFirstUnitIds.size() paragraphs, moved by `laterIndexShift` state
// indices and, each, by the difference between laterStartsMs and its first
// word's start then.
struct CORVANE_APP_EXPORT SpeakerSegmentsChange {
    uint64_t readId = 0;
    int firstIndex = 0;
    int count = 0; // of every paragraph now
    std::vector<EditorSegment> segments;
    qint64 laterIndexShift = 0;
    std::vector<uint64_t> laterFirstUnitIds;
    std::vector<int64_t> laterStartsMs;

    // Whether this holds every paragraph, none taken from an earlier read.
    bool isWhole() const { return firstIndex == 0 && int(segments.size()) == count; }
};

// The speaker side of the editing session: segments, speaker ids, and the
// display names pushed into the engine.
class CORVANE_APP_EXPORT SessionSpeakers {
public:
    explicit SessionSpeakers(SessionCore &session) : m_session(session) {}

    QCoro::Task<std::vector<EditorSegment>> getSpeakerSegments();
    QCoro::Task<std::vector<EditorSegment>> getOriginalSpeakerSegments();
    // What changed since the read `sinceReadId` named (0: every paragraph).
    QCoro::Task<SpeakerSegmentsChange> getSpeakerSegmentsChange(uint64_t sinceReadId);
    QCoro::Task<QStringList> transcriptSpeakerIds();
    QCoro::Task<void> syncSpeakerDisplayNames(QMap<QString, QString> names);
    void notifySpeakerLinksChanged();

private:
    SessionCore &m_session;
};

} // namespace corvane
