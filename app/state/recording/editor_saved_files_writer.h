#pragma once

#include "app/app_export.h"
#include "app/services/engine/completion.h"
#include "app/services/engine/settled.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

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

    // Makes every generation captured for the recording stale at once, then,
    // under the recording's lock, forgets its journal.
    static QCoro::Task<void> clearPendingForRecording(QString recordingId);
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

    // The in-memory journal's size for a recording (files waiting to be recorded).
    static int journalSize(const QString &recordingId);
    static void setJournalSizeForTesting(const QString &recordingId, int size);
    static void resetForTesting();

private:
    static std::shared_ptr<Completion> takeTail(const QString &recordingId, std::shared_ptr<Completion> next);
    static void releaseTail(const QString &recordingId, const std::shared_ptr<Completion> &mine);

    template<typename T, typename Fn>
    static QCoro::Task<T> lockImpl(QString recordingId, Fn body)
    {
        auto callable = std::make_shared<Fn>(std::move(body)); // first, before any suspension
        auto mine = Completion::create();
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
