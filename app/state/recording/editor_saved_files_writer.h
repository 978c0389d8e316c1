#pragma once

#include "app/app_export.h"
#include "app/services/engine/completion.h"
#include "app/services/engine/settled.h"

#include "app/bridge/veskeditor_bridge/binding_types.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <stdexcept>
#include <vector>

#include <exception>
#include <memory>
#include <functional>
#include <optional>
#include <type_traits>

namespace corvane {

// The clear epochs of one recording captured at one moment. Work started with
// a generation that a clear of the recording, or a clear of everything, has
// since moved is dropped.
struct CORVANE_APP_EXPORT SavedFilesGeneration {
    QString recordingId;
    qint64 recordingEpoch = 0;
    qint64 globalEpoch = 0;

    bool isCurrentFor(const QString &id) const;
    bool operator==(const SavedFilesGeneration &) const = default;
};

class EditorFileQueue;
class RecordingRepository;
class VeskRepository;

// A save or import whose files were not all recorded and queued: they stay
// journaled and the next save retries them.
class SavedFileProcessingException : public std::runtime_error {
public:
    SavedFileProcessingException(QString recordingId, int deferredCount, bool sessionLinkageFailed,
                                 std::optional<qint64> commitId = std::nullopt);
    QString recordingId;
    int deferredCount = 0;
    bool sessionLinkageFailed = false;
    std::optional<qint64> commitId;
};

// Where the files of one batch go. Without the vesk repository, the vesk
// queue or the owner, session files cannot be processed (they stay deferred).
struct SavedFilesTargets {
    std::shared_ptr<EditorFileQueue> recordingQueue;
    RecordingRepository *recordingRepository = nullptr;
    VeskRepository *veskRepository = nullptr;
    std::shared_ptr<EditorFileQueue> veskQueue;
    std::optional<QString> ownerId;
};

// True for the canonical text form of a UUID; ids are checked with it before
// they become part of a file name.
bool isUuidText(const QString &id);

// The process-wide side of the saved-files writer: the clear epochs, the
// per-recording lock chain and the journal of files still waiting to be
// recorded. All of it belongs to the recording, not to one session.
class CORVANE_APP_EXPORT EditorSavedFilesWriter {
public:
    static SavedFilesGeneration captureGeneration(const QString &recordingId);

    // True while the recording's lock is held or waited for, or its journal
    // holds files.
    static bool hasPendingOrSaving(const QString &recordingId);
    static bool hasAnyPendingOrSaving();

    // Under the recording's lock: merges a sidecar left by an earlier run
    // (first time only) and answers whether the journal holds files.
    static QCoro::Task<bool> hasPending(QString recordingId, std::shared_ptr<EditorFileQueue> queue);
    // hasAnyPendingOrSaving, or a sidecar of any recording in the attachments folder.
    static bool hasPendingForAccountSwitch();

    // Makes every generation captured for the recording stale at once, then,
    // under the recording's lock, forgets its journal and deletes the sidecar
    // and the journaled files it wrote.
    static QCoro::Task<void> clearPendingForRecording(QString recordingId,
                                                      std::shared_ptr<EditorFileQueue> queue = nullptr);
    // Makes every generation stale and forgets every journal (account switch).
    static void clearAllPending();

    // Runs `body` (returning QCoro::Task<T>) after every earlier body of the
    // same recording has ended; different recordings never wait for each other.
    template<typename Fn>
    static auto withRecordingLock(const QString &recordingId, Fn body) -> decltype(body())
    {
        using T = typename decltype(body())::value_type;
        return lockImpl<T>(recordingId, std::move(body));
    }

    // Journals one batch in the recording's sidecar, then records and queues
    // each file; files that cannot be processed stay journaled. Fails with
    // SavedFileProcessingException when anything was left deferred.
    QCoro::Task<void> processSavedFiles(std::vector<engine::SavedFile> files, SavedFilesGeneration generation,
                                        std::function<void(const QString &)> onProjectFileId, QString recordingId,
                                        SavedFilesTargets targets);
    // processSavedFiles; answers the batch's project-file uuid while the
    // generation is still current.
    QCoro::Task<std::optional<QString>> processSavedFilesFromImport(
        std::vector<engine::SavedFile> files, SavedFilesGeneration generation,
        std::function<void(const QString &)> onProjectFileId, QString recordingId, SavedFilesTargets targets);
    static std::optional<QString> veskprojUuidOf(const std::vector<engine::SavedFile> &files);

    // The in-memory journal's size for a recording (files waiting to be recorded).
    static int journalSize(const QString &recordingId);
    static void setJournalSizeForTesting(const QString &recordingId, int size);
    static void resetForTesting();

private:
    static std::shared_ptr<corvane::Completion> takeTail(const QString &recordingId, std::shared_ptr<corvane::Completion> next);
    static void releaseTail(const QString &recordingId, const std::shared_ptr<corvane::Completion> &mine);

    template<typename T, typename Fn>
    static QCoro::Task<T> lockImpl(QString recordingId, Fn body)
    {
        auto callable = std::make_shared<Fn>(std::move(body)); // first, before any suspension
        auto mine = corvane::Completion::create();
        auto previous = takeTail(recordingId, mine);
        co_await previous->wait();
        auto running = settle<T>(callable);
        Settled<T> result = co_await std::move(running);
        releaseTail(recordingId, mine);
        if constexpr (std::is_void_v<T>)
            result.take();
        else
            co_return result.take();
    }
};

} // namespace corvane
