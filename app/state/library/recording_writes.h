#pragma once

#include "app/app_export.h"
#include "app/repositories/recording_repository.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

namespace sync {
class SyncDatabase;
}

class SyncSessionHolder;

// The library's writes on podcasts, on one or one by one on many, with the
// words their failures are logged and shown in.
class CORVANE_APP_EXPORT RecordingWrites {
public:
    enum class Kind { moveToFolder, softDelete, restore, permanentlyDelete };
    // How a run over many names a podcast's failure in the log.
    enum class Wording { bulk, move };

    struct EachOutcome {
        // The first failing write's text.
        std::optional<QString> firstFailure;
        // `stillWanted` stopped the run before its end.
        bool stopped = false;
    };

    // The session is read at call time (the podcast queue of a permanent delete).
    RecordingWrites(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db);

    // One podcast's write; `folderId` only for a move (none: out of any folder).
    // A permanent delete fails while file sync has not started.
    QCoro::Task<void> write(Kind kind, QString id, std::optional<QString> folderId = std::nullopt);
    // One write per podcast, in order, carrying on past a failing one (a
    // warning each); checks `stillWanted` after every write and stops when it
    // no longer holds; this object is only used while it holds. Never throws.
    QCoro::Task<EachOutcome> each(Kind kind, QStringList ids, std::optional<QString> folderId,
                                  std::function<bool()> stillWanted, Wording wording = Wording::bulk);
    // Makes the contact a host of the podcast, or no longer one when it is;
    // checks `stillWanted` after the read. A failure is logged.
    QCoro::Task<void> toggleHost(QString contactId, QString recordingId, std::function<bool()> stillWanted);
    // What the holder shows when the write of one podcast, or of several, failed.
    static QString failureText(Kind kind, bool several);

private:
    SyncSessionHolder &m_session;
    std::shared_ptr<sync::SyncDatabase> m_db;
    RecordingRepository m_recordings;
};

} // namespace corvane
