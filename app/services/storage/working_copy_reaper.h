#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

namespace sync {
class SyncDatabase;
}

// What one reaping step did; a skipped step deleted nothing.
struct ReapSummary {
    int reaped = 0;
    qint64 bytes = 0;
    bool skipped = false;
    bool operator==(const ReapSummary &) const = default;
};

// The parts of "<workingId>_<size>_<mtimeMs>.wav".
struct CORVANE_APP_EXPORT WorkingCopyName {
    QString key;
    qint64 mtimeMs = 0;

    // None unless the stem splits at "_" into at least four parts whose last
    // two are integers and whose others form a non-empty key.
    static std::optional<WorkingCopyName> parse(const QString &fileName);
};

// After the first sync of a session: deletes working copies whose recording
// is gone or that an older version of their source produced, cached channel
// verdicts of files that no longer exist, and left-over discarded folders.
// Never touches the working copies of the recording the editor holds.
class CORVANE_APP_EXPORT WorkingCopyReaper {
public:
    // One pass; a second call while one runs returns at once. Never throws.
    static QCoro::Task<void> run(sync::SyncDatabase &db);

    static ReapSummary reapWorkingCopies(const QSet<QString> &liveIds, const std::optional<QString> &loadedRecordingId,
                                         const QString &folder);
    static ReapSummary reapChannelProbes(const QString &probeFolder, const QStringList &sourceFolders);
};

} // namespace corvane
