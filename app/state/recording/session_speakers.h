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

    static std::vector<EditorSegment> fromGroups(std::vector<engine::ApiSpeakerGroup> groups);
};

// The speaker side of the editing session: segments, speaker ids, and the
// display names pushed into the engine.
class CORVANE_APP_EXPORT SessionSpeakers {
public:
    explicit SessionSpeakers(SessionCore &session) : m_session(session) {}

    QCoro::Task<std::vector<EditorSegment>> getSpeakerSegments();
    QCoro::Task<std::vector<EditorSegment>> getOriginalSpeakerSegments();
    QCoro::Task<QStringList> transcriptSpeakerIds();
    QCoro::Task<void> syncSpeakerDisplayNames(QMap<QString, QString> names);
    void notifySpeakerLinksChanged();

private:
    SessionCore &m_session;
};

} // namespace corvane
