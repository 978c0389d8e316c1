#pragma once

// The file side of the offline-first sync client: a table of attachment rows
// (id, filename, local_uri, timestamp, size, media_type, state, has_synced,
// meta_data) kept in step with a watched set of files, and a transfer loop
// that downloads, uploads and deletes through two adapters.

#include "platform/platform_export.h"
#include "platform/sync/sync_types.h"

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include "corvane/live_guard.h"

namespace corvane {
class Timer;
}

namespace corvane::sync {

class SqlContext;
class SyncDatabase;
class QueryWatch;

using ByteStream = QCoro::AsyncGenerator<QByteArray>;

// Row states of an attachment table.
namespace attachment_row_state {
inline constexpr int queuedDownload = 0;
inline constexpr int queuedUpload = 1;
inline constexpr int queuedDelete = 2;
inline constexpr int synced = 3;
inline constexpr int archived = 4;
} // namespace attachment_row_state

// Where the files live on this device; names are storage-relative.
class AttachmentLocalStorage {
public:
    virtual ~AttachmentLocalStorage() = default;
    virtual QCoro::Task<void> initialize() = 0;
    virtual QCoro::Task<qint64> saveFile(const QString &name, ByteStream data) = 0;
    virtual ByteStream readFile(QString name) = 0;
    virtual QCoro::Task<void> deleteFile(const QString &name) = 0;
    virtual QCoro::Task<bool> fileExists(const QString &name) = 0;
};

// Where the files live remotely.
class AttachmentRemoteStorage {
public:
    virtual ~AttachmentRemoteStorage() = default;
    virtual QCoro::Task<void> uploadFile(Row row) = 0;
    // The file's bytes; the stream may only be ready after a request.
    virtual QCoro::Task<ByteStream> downloadFile(Row row) = 0;
    virtual QCoro::Task<void> deleteFile(Row row) = 0;
};

struct WatchedAttachment {
    QString id;
    QString filename;
    QString metadata;
    bool operator==(const WatchedAttachment &) const = default;
};

// Answers whether a failed transfer of the row is tried again at a later
// pass (true) or the row is archived (false). The error is the one the
// transfer threw, so its kind can be told apart.
struct AttachmentErrorHandler {
    using Callback = std::function<QCoro::Task<bool>(Row row, std::exception_ptr error)>;
    Callback onDownloadError;
    Callback onUploadError;
    Callback onDeleteError;
};

class CORVANE_PLATFORM_EXPORT FileAttachmentQueue final : public QObject {
    Q_OBJECT
public:
    // Subscribes to the watched items; the returned object ends the
    // subscription when destroyed.
    using WatchItems = std::function<std::unique_ptr<QObject>(std::function<void(QList<WatchedAttachment>)> onItems)>;
    using UpdateHook = std::function<void(SqlContext &tx, const Row &row)>;

    static constexpr std::chrono::milliseconds kDefaultThrottle{1000};
    static constexpr std::chrono::milliseconds kPassInterval{30000};
    static constexpr int kArchivedPerPass = 1000;

    struct Options {
        QString table;
        SyncDatabase *db = nullptr;
        AttachmentLocalStorage *local = nullptr;
        AttachmentRemoteStorage *remote = nullptr;
        WatchItems watchItems;
        std::chrono::milliseconds throttle = kDefaultThrottle;
        std::optional<AttachmentErrorHandler> errorHandler;
    };

    explicit FileAttachmentQueue(Options options);
    ~FileAttachmentQueue() override;

    // Stops a running sync, archives rows whose local file is gone, then
    // follows the watched items and runs transfer passes (once the database
    // lets background work go, when it holds it back). Throws once closed.
    QCoro::Task<void> startSync();
    void stopSyncing();
    // Stops and refuses any later start; waits for a running pass. Owners
    // close the queue before they destroy it.
    QCoro::Task<void> close();
    // Asks for a pass now.
    void trigger();

    // Writes the bytes to "<id>.<extension>" (or to `filename` when given, for
    // files that live outside the default folder) and queues the upload; the
    // hook runs in the same transaction as the row write.
    QCoro::Task<Row> saveFile(ByteStream data, QString extension, QString id, QString mediaType, QString metadata,
                              UpdateHook updateHook = {}, QString filename = {});
    // Queues the row's delete; throws when there is no such row.
    QCoro::Task<Row> deleteFile(QString id, UpdateHook updateHook = {});

    // Applies one list of watched items (in one transaction).
    QCoro::Task<void> applyWatched(QList<WatchedAttachment> items);
    // One transfer pass, then the deletion of archived rows.
    QCoro::Task<void> runPass();

    bool isSyncing() const { return m_syncing; }
    bool isClosed() const { return m_closed; }
    int passCount() const { return m_passes; }

signals:
    // The transfer loop has stopped (no pass is under way).
    void passesEnded();

private:
    static QCoro::Task<void> loop(QPointer<FileAttachmentQueue> self);
    QCoro::Task<void> archiveMissingLocal();
    QCoro::Task<bool> handleError(const AttachmentErrorHandler::Callback AttachmentErrorHandler::*which, Row row,
                                  std::exception_ptr error);
    QCoro::Task<void> transfer(Row row);
    // A pass of the loop; ends at its next row once the sync has stopped.
    QCoro::Task<void> pass(quint64 generation);
    QCoro::Task<void> deleteArchived();
    // The watches, the periodic pass and a first pass.
    void beginWatching();

    Options m_options;
    // Cleared on destruction, so a pass under way stops at its next step.
    LifeToken m_alive;
    bool m_closed = false;
    bool m_syncing = false;
    // Moves on every stop, so a start or a pass begun before it ends quietly.
    quint64 m_generation = 0;
    bool m_passRunning = false;
    bool m_passWanted = false;
    int m_passes = 0;
    bool m_wasConnected = false;
    std::unique_ptr<QObject> m_itemsSubscription;
    std::unique_ptr<QueryWatch> m_activeRows;
    std::unique_ptr<Timer> m_timer;
    QMetaObject::Connection m_statusConnection;
    QMetaObject::Connection m_releaseConnection; // a start held back until background work may go
};

} // namespace corvane::sync
