#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QSet>
#include <QStringList>

namespace corvane {

class TranscriptEditCubit;

// The ids a project load names as "still syncing: id1,id2"; only plain file ids.
CORVANE_APP_EXPORT QStringList stillSyncingAudioIds(const QString &errorText);

// Recovery of a project load that failed for history-only audio not yet on
// this device: each missing file is registered with the media queue and
// waited for, recorded in the healed-audio manifest, and the opening retried.
class CORVANE_APP_EXPORT SessionHealing {
public:
    explicit SessionHealing(TranscriptEditCubit &session) : m_session(session) {}
    QCoro::Task<void> healMissingEngineAudio(QString errorText, int generation);

private:
    void recordInManifest(const QString &folder, const QString &id);
    bool stillCurrent(int generation) const;

    TranscriptEditCubit &m_session;
    QSet<QString> m_attempted;
};

} // namespace corvane
