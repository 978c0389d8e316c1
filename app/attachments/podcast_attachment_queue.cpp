/*
 * Keeps an account's podcast files on disk in step with a file-attachment queue that moves them to
 * and from remote storage. build() joins the local store, the remote store and that queue through
 * callbacks; lists of required assets pass through WatchedRequired and watchedItems() to become
 * the items the queue watches. Saves, imports, discards and retries run one at a time on a chain
 * of completions, and m_localWrites tells the store callbacks which files are being saved here
 * rather than downloaded. init() finishes leftover work before it starts syncing, and close()
 * waits for the chain before it closes the queue.
 */
#include "app/attachments/podcast_attachment_queue.h"

#include "app/attachments/attachment_row_remote.h"

#include "app/repositories/podcast_files_repository.h"
#include "app/repositories/vesk_repository.h"
#include "app/services/app_logger.h"
#include "app/services/editor_handle_invalidator.h"
#include "app/services/engine/completion.h"
#include "app/services/engine/settled.h"
#include "app/services/storage/app_paths.h"
#include "app/services/storage/attachment_migration.h"
#include "app/services/storage/durable_write.h"
#include "app/services/storage/local_audio_normalizer.h"
#include "app/services/storage/recording_local_files.h"
#include "app/services/sync/time_limit.h"
#include "app/state/recording/editor_saved_files_writer.h"
#include "corvane/live_guard.h"
#include "platform/sync/file_attachment_queue.h"
#include "platform/sync/sql_context.h"
#include "platform/sync/sync_database.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace corvane {

namespace st = sync::attachment_row_state;

namespace {

// A null value comes back as an empty string, so callers test isEmpty() and need no separate null
// case.
QString textOf(const sync::Row &row, const char *column)
{
    return row.value(QString::fromLatin1(column)).toString();
}

// Copies `source` to `temp`, syncs it to disk, renames it over `target` and
// syncs the folder, so a crash leaves the old target or the whole new one.
// Runs on a worker thread; throws std::system_error with the OS error.
void copyDurably(const QString &source, const QString &temp, const QString &target)
{
    // errno is read first, because building the message could overwrite it before the exception is
    // made.
    const auto fail = [](const char *step, const QString &path) {
        const int code = errno;
        throw std::system_error(code, std::generic_category(), (QString::fromLatin1(step) + path).toStdString());
    };
    // O_CLOEXEC keeps the descriptor out of any process started while the copy runs.
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail("Could not open ", source);
    // -1 means that no temporary file is open yet, so the handler below knows not to close it.
    int out = -1;
    try {
        out = durable::createTemporary(temp);
        // One MiB per read. The buffer can start uninitialised because only the n bytes just read
        // are written out.
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
            if (n < 0) {
                // A signal interrupted the read before it delivered anything; the same read is
                // simply made again.
                if (errno == EINTR)
                    continue;
                fail("Could not read ", source);
            }
            if (n == 0)
                break;
            durable::writeAll(out, buffer.constData(), n, temp);
        }
        // The content must be on disk before the rename. Otherwise a crash could leave the
        // target's name on a file whose data never arrived.
        durable::syncFile(out, temp);
    } catch (...) {
        ::close(in);
        if (out >= 0)
            ::close(out);
        // The temporary file is left behind on an error; doStageImport() removes it.
        throw;
    }
    ::close(in);
    // Closed outside the try block, so the handler above cannot close the same descriptor a second
    // time if this throws.
    durable::closeFile(out, temp);
    durable::renameOver(temp, target);
    // The copy is in place with the rename; a folder that cannot be synced
    // does not undo it.
    try {
        durable::syncFolder(QFileInfo(target).path());
    } catch (const std::system_error &) {
    }
}

// A directory of that name counts as absent, since only a regular file passes isFile().
bool fileExistsIn(const AtomicLocalStorage &local, const QString &name)
{
    try {
        return QFileInfo(local.file(name)).isFile();
    } catch (const std::exception &) {
        return false; // a name outside the store holds no file of ours
    }
}

} // namespace

// The watched-items subscription: the required assets, mapped (asynchronously)
// to the items the file-attachment queue watches; a later list drops the
// mapping of an earlier one that is still under way.
class PodcastAttachmentQueueImpl::WatchedRequired final : public QObject {
public:
    WatchedRequired(std::weak_ptr<PodcastAttachmentQueueImpl> queue,
                    std::function<void(QList<sync::WatchedAttachment>)> onItems)
        : m_queue(std::move(queue)), m_onItems(std::move(onItems))
    {
        // The lock is not tested here, so the queue must be alive when this is constructed; the
        // watchItems callback in build() checks that first.
        auto q = m_queue.lock();
        m_required = q->m_files->watchRequired();
        // The listener may use this directly, because the live query it belongs to is a member of
        // this object.
        m_required->listen(
            [this](const QList<PodcastAsset> &assets) { map(LiveGuard(this), ++m_generation, assets); },
            [](const QString &error) { AppLogger::warning(QStringLiteral("Could not read the required files"), error); });
    }

private:
    // Static, with its arguments taken by value, so they live in the coroutine's frame and nothing
    // after the co_await relies on the object still being there. For example, if list 2 arrives
    // while list 1 is being mapped, m_generation is 2 and the result for generation 1 is dropped,
    // even if it finishes last.
    static QCoro::Task<void> map(LiveGuard<WatchedRequired> self, quint64 generation, QList<PodcastAsset> assets)
    {
        auto queue = self->m_queue.lock();
        if (!queue)
            co_return;
        // Stays unset when the mapping throws. That differs from an empty list, which is a valid
        // result and is passed on.
        std::optional<QList<sync::WatchedAttachment>> items;
        try {
            auto mapping = queue->watchedItems(std::move(assets));
            items = co_await std::move(mapping);
        } catch (const std::exception &e) {
            AppLogger::warning(QStringLiteral("Could not evaluate the watched files"), e);
        }
        // The guard is tested first because m_generation is read through it; the object may have
        // gone during the wait.
        if (!self || !items || generation != self->m_generation)
            co_return;
        // Called through a copy, so the function survives even if the call destroys this
        // subscription.
        const auto onItems = self->m_onItems;
        onItems(*items);
    }

    // Weak, so that a subscription does not keep the podcast queue alive.
    std::weak_ptr<PodcastAttachmentQueueImpl> m_queue;
    std::function<void(QList<sync::WatchedAttachment>)> m_onItems;
    std::unique_ptr<LiveQuery<QList<PodcastAsset>>> m_required;
    // The number of lists received so far. A mapping reports its result only while its own number
    // is still the latest.
    quint64 m_generation = 0;
};

// --- Construction ------------------------------------------------------------

PodcastAttachmentQueueImpl::PodcastAttachmentQueueImpl(std::shared_ptr<VeskApiService> api,
                                                       std::shared_ptr<PodcastFilesRepository> files, QDateTime cutoff,
                                                       std::shared_ptr<DownloadTracker> tracker, Options options)
    : m_api(std::move(api)),
      m_files(std::move(files)),
      m_tracker(std::move(tracker)),
      m_cutoff(std::move(cutoff)),
      m_options(std::move(options)),
      m_root(m_options.storageRoot.isEmpty() ? AppPaths::root() : m_options.storageRoot),
      m_clock(m_options.clock ? *m_options.clock : Clock::system()),
      m_timers(m_options.timers ? *m_options.timers : TimerFactory::system()),
      m_tail(Completion::completed())
{
    // These three are dereferenced later without further checks, so a null one is refused before
    // anything is built.
    if (!m_api || !m_files || !m_tracker)
        throw std::invalid_argument("The podcast queue needs the upload client, the files repository and a tracker");
    // Filling in a default here means the option can be called without testing whether it is set.
    if (!m_options.clearPendingSavedFiles)
        m_options.clearPendingSavedFiles = [](QString recordingId, std::shared_ptr<EditorFileQueue> queue) {
            return EditorSavedFilesWriter::clearPendingForRecording(std::move(recordingId), std::move(queue));
        };
}

// Does not wait for the chain. onChain() holds a shared pointer for as long as an operation is
// waiting or running, so the destructor cannot start while one is pending.
PodcastAttachmentQueueImpl::~PodcastAttachmentQueueImpl()
{
    stopWatchingArrivals();
    m_retryTimer.reset();
    m_queue.reset(); // before the stores it points at
}

// Two steps are needed because build() calls weak_from_this(), which yields an empty pointer until
// a shared_ptr owns the object. Calling build() from the constructor would leave the callbacks
// with nothing to lock.
std::shared_ptr<PodcastAttachmentQueueImpl> PodcastAttachmentQueueImpl::construct(
    std::shared_ptr<VeskApiService> api, std::shared_ptr<PodcastFilesRepository> files, QDateTime adoptionCutoff,
    std::shared_ptr<DownloadTracker> tracker, Options options)
{
    std::shared_ptr<PodcastAttachmentQueueImpl> queue(new PodcastAttachmentQueueImpl(
        std::move(api), std::move(files), std::move(adoptionCutoff), std::move(tracker), std::move(options)));
    queue->build();
    return queue;
}

// Unlike construct(), this also runs the migration before it hands out the queue. A later init()
// then finds it done and skips it; if the migration throws, the caller gets the error and no
// queue.
QCoro::Task<std::shared_ptr<PodcastAttachmentQueueImpl>> PodcastAttachmentQueueImpl::create(
    std::shared_ptr<VeskApiService> api, std::shared_ptr<PodcastFilesRepository> files, QDateTime adoptionCutoff,
    std::shared_ptr<DownloadTracker> tracker, Options options)
{
    auto queue = construct(std::move(api), std::move(files), std::move(adoptionCutoff), std::move(tracker),
                           std::move(options));
    auto migrating = queue->runMigrationOnce();
    co_await std::move(migrating);
    co_return queue;
}

// The order counts: the remote store takes references to the records and the local store, the
// adapter refers to the remote store, and the queue receives raw pointers to the local store and
// the adapter. Each must exist before the next is made.
void PodcastAttachmentQueueImpl::build()
{
    m_local = m_options.makeLocalStorage ? m_options.makeLocalStorage(m_root)
                                         : std::make_unique<AtomicLocalStorage>(m_root);
    m_records = std::make_unique<FilesRepositoryRecords>(*m_files);
    m_remote = std::make_unique<PodcastRemoteStorage>(*m_api, *m_records, *m_local, *m_tracker, m_timers);
    m_remoteAdapter = std::make_unique<AttachmentRowRemoteStore>(*m_remote);
    PodcastRemoteStorage *remote = m_remote.get();
    std::shared_ptr<PodcastFilesRepository> files = m_files;
    // A file the queue itself is writing (a saved file) is neither checked
    // against the downloads nor recorded as their proven copy; a download
    // never lands over such a file while it is written or once its upload
    // is queued.
    const QHash<QString, int> *localWrites = &m_localWrites;
    // The inner lambda is a coroutine and takes everything as parameters, which are copied into
    // its frame. Captures would live in the closure instead, and that is gone before the coroutine
    // resumes.
    m_local->onBeforeCommit = [remote, files, localWrites](const QString &name) -> QCoro::Task<void> {
        return [](PodcastRemoteStorage *remote, std::shared_ptr<PodcastFilesRepository> files,
                  const QHash<QString, int> *localWrites, QString name) -> QCoro::Task<void> {
            if (localWrites->value(name) > 0)
                co_return;
            auto checking = remote->beforeCommit(name);
            co_await std::move(checking);
            // The attachment id is the file name up to its first dot: "attachments/ab12.m4a" gives
            // "ab12", and a name without a dot is used whole.
            QString base = QFileInfo(name).fileName();
            base.truncate(base.indexOf(QLatin1Char('.')) < 0 ? base.size() : base.indexOf(QLatin1Char('.')));
            auto reading = files->getAttachment(base);
            const std::optional<sync::Row> row = co_await std::move(reading);
            // A file saved or placed here meanwhile is not replaced by a download.
            const int state = row ? row->value(QStringLiteral("state")).toInt() : -1;
            // A row that is synced with has_synced 0 counts as placed here, just like one queued
            // for upload or deletion. With has_synced 1 the download may replace the file. A
            // missing row gives state -1, which matches none of these and is tested separately
            // below.
            const bool placedHere = state == st::queuedUpload || state == st::queuedDelete
                                    || (state == st::synced && row->value(QStringLiteral("has_synced")).toInt() == 0);
            // The write count is read again because a save may have begun during the two waits
            // above. The exception thrown is the type onDownloadError() treats as a cancellation
            // rather than a failure.
            if (localWrites->value(name) > 0 || !row || placedHere)
                throw PodcastDownloadCancelled();
        }(remote, files, localWrites, name);
    };
    // A local save gets a task that finishes at once, so nothing is reported to the remote store
    // as a completed download.
    m_local->onSaved = [remote, localWrites](const QString &name, qint64 bytes) -> QCoro::Task<void> {
        if (localWrites->value(name) > 0)
            return []() -> QCoro::Task<void> { co_return; }();
        return remote->didSave(name, bytes);
    };
    // Every file the queue does not write itself is a download, which the
    // queue can fetch again: it is made visible before its content is on disk.
    m_local->isRefetchable = [localWrites](const QString &name) { return localWrites->value(name) == 0; };
    // Uses the same rule as above, cutting at the first dot, so that the id forgotten here is the
    // id the file was recorded under.
    m_local->onFileDeleted = [files](const QString &name) {
        QString base = QFileInfo(name).fileName();
        const int dot = base.indexOf(QLatin1Char('.'));
        if (dot >= 0)
            base.truncate(dot);
        return files->forgetFile(base);
    };

    // The callbacks below are stored in m_queue, which this object owns. A shared pointer in them
    // would form a cycle and neither would ever be destroyed.
    std::weak_ptr<PodcastAttachmentQueueImpl> weak = weak_from_this();
    sync::FileAttachmentQueue::Options o;
    o.table = QStringLiteral("podcast_attachments");
    o.db = &m_files->database();
    o.local = m_local.get();
    o.remote = m_remoteAdapter.get();
    o.throttle = kThrottle;
    // If the podcast queue has already gone, the caller still gets an object to hold, one that
    // watches nothing.
    o.watchItems = [weak](std::function<void(QList<sync::WatchedAttachment>)> onItems) -> std::unique_ptr<QObject> {
        if (weak.expired())
            return std::make_unique<QObject>();
        return std::make_unique<WatchedRequired>(weak, std::move(onItems));
    };
    sync::AttachmentErrorHandler handler;
    // Answers false once the podcast queue has gone, since nobody is left to judge the error.
    handler.onDownloadError = [weak](sync::Row row, std::exception_ptr error) -> QCoro::Task<bool> {
        return [](std::weak_ptr<PodcastAttachmentQueueImpl> weak, sync::Row row,
                  std::exception_ptr error) -> QCoro::Task<bool> {
            auto self = weak.lock();
            if (!self)
                co_return false;
            auto ruling = self->onDownloadError(std::move(row), std::move(error));
            co_return co_await std::move(ruling);
        }(weak, std::move(row), std::move(error));
    };
    // Upload and delete errors are not examined. They get the answer true, the same one an
    // ordinary download failure gets from onDownloadError().
    handler.onUploadError = [](sync::Row, std::exception_ptr) -> QCoro::Task<bool> { co_return true; };
    handler.onDeleteError = [](sync::Row, std::exception_ptr) -> QCoro::Task<bool> { co_return true; };
    o.errorHandler = handler;
    m_queue = std::make_unique<sync::FileAttachmentQueue>(std::move(o));
}

// The flag is set only after the migration has finished, so one that throws is run again by the
// next call.
QCoro::Task<void> PodcastAttachmentQueueImpl::runMigrationOnce()
{
    if (m_migrated)
        co_return;
    AttachmentMigration migration(*m_files, m_root);
    auto running = migration.run();
    co_await std::move(running);
    m_migrated = true;
}

// --- The chain -------------------------------------------------------------------

QCoro::Task<void> PodcastAttachmentQueueImpl::onChain(std::function<QCoro::Task<void>()> op)
{
    // The callable is kept on the heap until the operation ends. Several operations are coroutine
    // lambdas that read their captures after suspending, and those captures live in this object.
    auto callable = std::make_shared<std::function<QCoro::Task<void>()>>(std::move(op));
    auto keep = shared_from_this();
    auto mine = Completion::create();
    // Taking the tail and replacing it happen without a suspension in between, so operations run
    // in the order of their calls. If A and then B are called on an idle chain, A finds a
    // completed tail and starts, while B waits for A's completion. An operation must not await
    // onChain() itself: it would wait for its own completion and never finish.
    auto previous = std::exchange(m_tail, mine);
    co_await previous->wait();
    auto running = settle<void>(callable);
    Settled<void> outcome = co_await std::move(running);
    // Completed before the outcome is taken, so whatever take() throws reaches this caller only
    // and the next operation still gets its turn.
    mine->complete();
    outcome.take();
}

// --- Watched items and download errors ---------------------------------------

QCoro::Task<QList<sync::WatchedAttachment>> PodcastAttachmentQueueImpl::watchedItems(QList<PodcastAsset> required)
{
    // Keeps the object alive across the wait even if the last outside owner lets go meanwhile.
    auto keep = shared_from_this();
    auto holding = m_files->heldDownloads(m_clock.now());
    const QSet<QString> held = co_await std::move(holding);
    QList<sync::WatchedAttachment> items;
    QSet<QString> missing;
    QStringList recordings;
    QHash<QString, QStringList> missingIds;
    // Suppose podcast R has file A on disk and file B missing. If R is not held, both are watched,
    // R goes into the missing set and the tracker expects B. If R is held, only A is watched and
    // the tracker expects nothing for R.
    for (const PodcastAsset &asset : std::as_const(required)) {
        const QString recording = asset.recordingId.value_or(QString());
        // Every podcast gets an entry here, even an empty one, so the tracker is also told about
        // podcasts that have nothing left to fetch. The list keeps them in the order they were
        // first seen.
        if (asset.recordingId && !recordings.contains(recording)) {
            recordings << recording;
            missingIds.insert(recording, {});
        }
        const PodcastAsset::Watched w = asset.watched();
        if (!fileExistsIn(*m_local, w.filename)) {
            if (asset.recordingId && held.contains(recording))
                continue; // archived until the hold ends
            // A missing file without a podcast is still watched, but it is not counted as missing
            // and no hold applies to it.
            if (asset.recordingId) {
                missing.insert(recording);
                missingIds[recording] << asset.id;
            }
        }
        items << sync::WatchedAttachment{w.id, w.filename, w.metadata};
    }
    // Replaced as a whole once the loop is done, so podcasts whose files have since arrived drop
    // out.
    m_missing = missing;
    for (const QString &recording : std::as_const(recordings))
        m_tracker->expect(missingIds.value(recording), recording);
    co_return items;
}

// Sorts a failed download into four cases. A cancellation is answered by whether the podcast is
// still enabled, a full disk and a file missing remotely each schedule their own later attempt and
// answer false, and anything else answers true. The tracker-side transfer is ended first in each
// case where the row can be read.
QCoro::Task<bool> PodcastAttachmentQueueImpl::onDownloadError(sync::Row row, std::exception_ptr error)
{
    auto keep = shared_from_this();
    std::optional<PodcastAsset> asset;
    // A row that cannot be read as an asset leaves this empty. The error is still judged, but
    // without a podcast to attach it to.
    try {
        asset = PodcastAsset::fromAttachment(row);
    } catch (const std::exception &) {
    }
    if (asset)
        m_remote->transferFailed(TransferAsset::from(*asset));
    // Must come before the rethrow below, because std::rethrow_exception requires a non-null
    // pointer.
    if (!error)
        co_return true;
    const std::optional<QString> recording = asset ? asset->recordingId : std::nullopt;

    // A flag is used because co_await is not allowed inside a catch handler, and the answer to a
    // cancellation has to be awaited.
    bool cancelled = false;
    try {
        std::rethrow_exception(error);
    } catch (const PodcastDownloadCancelled &) {
        cancelled = true;
    } catch (...) {
    }
    if (cancelled) {
        if (!recording)
            co_return false;
        auto asking = m_files->isEnabled(*recording);
        co_return co_await std::move(asking);
    }
    if (isDiskFull(error)) {
        scheduleDiskFull(recording);
        co_return false;
    }
    // The time is recorded before the timer is set, since scheduleMissedRetry() asks the
    // repository for the next due time. Without a podcast there is nothing to record it against,
    // and the error falls through to the answer true.
    if (recording && PodcastRemoteStorage::isMissingRemote(error)) {
        auto noting = m_files->noteMissingRemote(*recording, m_clock.now());
        co_await std::move(noting);
        auto scheduling = scheduleMissedRetry();
        co_await std::move(scheduling);
        co_return false;
    }
    co_return true;
}

// Keeps a single timer, set for the earliest retry the repository reports. Calls may overlap: if
// call 2 starts while call 1 is waiting for the database, the generation is 2, call 1 returns
// without touching the timer, and call 2 sets it.
QCoro::Task<void> PodcastAttachmentQueueImpl::scheduleMissedRetry()
{
    auto keep = shared_from_this();
    const quint64 generation = ++m_retryGeneration;
    auto asking = m_files->nextDownloadRetry();
    const std::optional<QDateTime> due = co_await std::move(asking);
    if (generation != m_retryGeneration)
        co_return; // a later call decides
    // The old timer goes even when nothing is due, so it cannot fire for a retry that no longer
    // exists.
    m_retryTimer.reset();
    if (!due || m_closed)
        co_return;
    // A due time already in the past gives a delay of 0 instead of a negative one: 5 seconds
    // overdue fires at once, 5 seconds ahead waits 5000 ms.
    const qint64 delay = std::max<qint64>(0, m_clock.now().msecsTo(*due));
    std::weak_ptr<PodcastAttachmentQueueImpl> weak = weak_from_this();
    m_retryTimer = m_timers.singleShot(std::chrono::milliseconds(delay), [weak] {
        // The pointer is passed as a parameter because the nested scheduleMissedRetry() resets the
        // timer that holds this closure, while the coroutine is still running.
        [](std::weak_ptr<PodcastAttachmentQueueImpl> weak) -> QCoro::Task<void> {
            auto self = weak.lock();
            if (!self || self->m_closed)
                co_return;
            try {
                auto releasing = self->m_files->releaseDueDownloadRetries(self->m_clock.now());
                co_await std::move(releasing);
                if (self->m_closed)
                    co_return;
                // Only retries that are due were released, so the timer is set again for the next
                // one, if there is one.
                auto again = self->scheduleMissedRetry();
                co_await std::move(again);
            } catch (const std::exception &e) {
                AppLogger::warning(QStringLiteral("Could not release held downloads"), e);
            }
        }(weak);
    });
}

// Also true when the user's disk quota is used up. A null pointer and exceptions of other types
// give false.
bool PodcastAttachmentQueueImpl::isDiskFull(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error &e) {
        // An error number means an errno value only in these two categories. In another category
        // the same number could stand for something unrelated.
        const int code = e.code().value();
        const bool posix = e.code().category() == std::generic_category()
                           || e.code().category() == std::system_category();
        return posix && (code == ENOSPC || code == EDQUOT);
    } catch (...) {
        return false;
    }
}

// --- Start, stop, close ----------------------------------------------------------

QCoro::Task<void> PodcastAttachmentQueueImpl::init()
{
    auto keep = shared_from_this();
    if (m_closed)
        throw std::logic_error("The podcast queue is closed");
    // Undoes disposeWatchers(), so syncing can be stopped and started again. After close() this is
    // never reached, because init() throws.
    m_syncStopped = false;
    auto migrating = runMigrationOnce();
    co_await std::move(migrating);
    // A second init() would otherwise leave the earlier watch or its pending connection in place
    // beside the new one.
    stopWatchingArrivals();
    // cancelAll() stays in force until it is lifted here; without this, the new pass would begin
    // with its downloads still cancelled.
    m_remote->clearCancelAll();

    auto deletions = m_files->pendingDeletions();
    const QStringList deleting = co_await std::move(deletions);
    for (const QString &recordingId : deleting) {
        // A deletion that cannot finish stays marked and is tried again at
        // the next start; it does not keep the account's files from syncing.
        try {
            auto stopping = stopDeletionProducers(recordingId);
            co_await std::move(stopping);
            auto finishing = finishPermanentDeletion(recordingId);
            co_await std::move(finishing);
        } catch (const std::exception &e) {
            AppLogger::warning(QStringLiteral("Could not finish deleting recording ") + recordingId, e);
        }
    }

    auto uploads = m_files->pendingUploads();
    const sync::Rows pending = co_await std::move(uploads);
    // A queued upload whose file is gone ends init() with an exception, before any cleanup or
    // syncing. The local_uri column names the file when it is filled; otherwise filename does.
    for (const sync::Row &row : pending) {
        const QString local = textOf(row, "local_uri");
        const QString name = local.isEmpty() ? textOf(row, "filename") : local;
        if (!fileExistsIn(*m_local, name))
            throw LocalUploadMissing();
    }

    auto cleanups = m_files->pendingCleanup();
    const QStringList cleaning = co_await std::move(cleanups);
    // Unlike the deletions above, a failure here is not caught and ends init().
    for (const QString &recordingId : cleaning) {
        auto removing = removeRecordings({recordingId}, true);
        co_await std::move(removing);
    }

    // New podcasts are adopted before the queue starts, so its first pass already finds them. The
    // watch for later ones begins only after this.
    auto adopting = m_files->adoptNewArrivals(m_cutoff);
    co_await std::move(adopting);
    watchArrivals();

    auto starting = m_queue->startSync();
    co_await std::move(starting);
    auto scheduling = scheduleMissedRetry();
    co_await std::move(scheduling);
}

// Podcasts that arrive later (from the sync stream) are adopted as they come.
// The watch's first read (every podcast of the account) and the adoption it
// starts wait, as the queue's other watches do, until the database lets
// background work go (after the home window's first frame): on the
// database's one worker they would otherwise run ahead of that window's
// first queries. Whatever arrived meanwhile is adopted by that first read.
void PodcastAttachmentQueueImpl::watchArrivals()
{
    sync::SyncDatabase &db = m_files->database();
    if (db.backgroundWorkHeld()) {
        // The connection has no receiver object that would end it automatically, so it is kept in
        // m_arrivalsRelease and holds only a weak pointer.
        std::weak_ptr<PodcastAttachmentQueueImpl> weak = weak_from_this();
        m_arrivalsRelease = QObject::connect(&db, &sync::SyncDatabase::backgroundWorkReleased, [weak] {
            if (const auto self = weak.lock()) {
                // Disconnected on the first release, so a later hold and release cannot start a
                // second watch.
                QObject::disconnect(self->m_arrivalsRelease);
                // The release may come after the queue was stopped or closed, and no watch must
                // start then.
                if (!self->m_closed && !self->m_syncStopped)
                    self->startWatchingArrivals();
            }
        });
        return;
    }
    startWatchingArrivals();
}

// The rows delivered are ignored and serve only as a signal. adoptNewArrivals() looks for itself
// which podcasts fall under the cutoff, so several signals in a row need no bookkeeping here.
void PodcastAttachmentQueueImpl::startWatchingArrivals()
{
    m_arrivals = m_files->watchArrivals();
    std::weak_ptr<PodcastAttachmentQueueImpl> weak = weak_from_this();
    m_arrivals->listen([weak](const sync::Rows &) {
        [](std::weak_ptr<PodcastAttachmentQueueImpl> weak) -> QCoro::Task<void> {
            auto self = weak.lock();
            if (!self || self->m_closed)
                co_return;
            try {
                auto adopting = self->m_files->adoptNewArrivals(self->m_cutoff);
                co_await std::move(adopting);
            } catch (const std::exception &e) {
                AppLogger::warning(QStringLiteral("Could not adopt new podcasts"), e);
            }
        }(weak);
    });
}

// Works in whichever state it finds: a start still waiting for the release is cancelled, a running
// watch is dropped. Disconnecting a connection that is empty or already gone does nothing.
void PodcastAttachmentQueueImpl::stopWatchingArrivals()
{
    QObject::disconnect(m_arrivalsRelease);
    m_arrivals.reset();
}

// Stops syncing without closing, and init() can start it again. The flag is set first, because a
// chained retry and the delayed start of the arrivals watch both consult it before they start
// anything.
void PodcastAttachmentQueueImpl::disposeWatchers()
{
    m_syncStopped = true;
    stopWatchingArrivals();
    m_remote->cancelAll();
    m_queue->stopSyncing();
}

// Stays in force after the call; init() lifts it. waitForLocal() also checks it and gives up with
// a cancellation.
void PodcastAttachmentQueueImpl::cancelAllDownloads() { m_remote->cancelAll(); }

// Final, unlike disposeWatchers(). A second call returns at once and does not wait for the first
// to finish.
QCoro::Task<void> PodcastAttachmentQueueImpl::close()
{
    auto keep = shared_from_this();
    if (m_closed)
        co_return;
    // Set before the first wait, so timers, arrivals and chained retries that wake up during the
    // shutdown see it and stop.
    m_closed = true;
    // Makes any scheduleMissedRetry() still waiting for the database outdated, so it cannot set a
    // timer after the reset below.
    ++m_retryGeneration;
    m_retryTimer.reset();
    m_diskFullClosed = true;
    disposeWatchers();
    // Operations already on the chain finish first, since they use the queue that is closed next.
    // A retry among them sees m_closed and does not start a new pass.
    auto tail = m_tail;
    co_await tail->wait();
    auto closing = m_queue->close();
    co_await std::move(closing);
    // The downloads' content on disk before the queue is gone.
    auto syncing = m_local->waitForBackgroundSyncs();
    co_await std::move(syncing);
}

// The returned object is the context of the connection, so destroying it ends the subscription. A
// caller that drops the result receives no notices.
std::unique_ptr<QObject> PodcastAttachmentQueueImpl::listenNotices(
    std::function<void(const PodcastSyncNotice &)> onNotice)
{
    auto subscription = std::make_unique<QObject>();
    QObject::connect(this, &PodcastAttachmentQueueImpl::notice, subscription.get(), std::move(onNotice));
    return subscription;
}

// --- Paths ---------------------------------------------------------------------

QString PodcastAttachmentQueueImpl::getStorageDirectory() const { return m_root + QStringLiteral("/attachments"); }

// The path comes from the local store, which throws for a name outside it. The extension here is
// fixed to .bin; files with another extension go through localAudioFile().
QString PodcastAttachmentQueueImpl::localFile(const QString &fileId) const
{
    return m_local->file(QStringLiteral("attachments/") + fileId + QStringLiteral(".bin"));
}

QString PodcastAttachmentQueueImpl::localAudioFile(const QString &fileId, const QString &extension) const
{
    return m_local->file(QStringLiteral("attachments/") + fileId + QLatin1Char('.') + extension);
}

QCoro::Task<std::optional<sync::Row>> PodcastAttachmentQueueImpl::getAttachmentRecord(QString fileId)
{
    auto reading = m_files->getAttachment(fileId);
    co_return co_await std::move(reading);
}

// Reads the same enabled flag that saveFile() requires and that decides the answer to a cancelled
// download.
QCoro::Task<bool> PodcastAttachmentQueueImpl::isLocalCopyWanted(QString recordingId)
{
    auto asking = m_files->isEnabled(recordingId);
    co_return co_await std::move(asking);
}

QCoro::Task<void> PodcastAttachmentQueueImpl::registerExtraAsset(PodcastAsset asset)
{
    // The id and the extension together become a file name, so an unsafe pair is refused before it
    // is stored.
    if (!asset.hasSafeName())
        throw UnsafeFileName(asset.id + QLatin1Char('.') + asset.extension);
    const QVariantList params{asset.id, m_files->ownerId(), asset.recordingId ? QVariant(*asset.recordingId) : QVariant(),
                              podcastAssetKindName(asset.kind), asset.extension};
    // A row that conflicts with an existing key is ignored, so registering an asset again neither
    // fails nor changes what is stored.
    auto writing = m_files->database().execute(
        QStringLiteral("INSERT OR IGNORE INTO podcast_extra_assets (id, owner_id, recording_id, kind, extension) "
                       "VALUES (?, ?, ?, ?, ?)"),
        params);
    co_await std::move(writing);
}

// Returns when the file is found on disk, and throws on a timeout, a cancellation or a failed
// watch. It also returns normally if the database is destroyed, so a normal return alone does not
// prove that the file is there.
QCoro::Task<void> PodcastAttachmentQueueImpl::waitForLocal(QString path)
{
    auto keep = shared_from_this();
    const QString file = m_local->file(path); // throws for a name outside the store
    struct Wait {
        std::shared_ptr<Completion> done = Completion::create();
        std::exception_ptr error;
        bool settled = false;
        std::unique_ptr<Timer> timer;
        std::unique_ptr<LiveSignal> copies;
    };
    auto wait = std::make_shared<Wait>();
    // The callbacks use a raw pointer because the timer and the watch are members of Wait: a
    // shared pointer in them would keep it alive forever. This frame owns it until both have been
    // reset.
    Wait *w = wait.get();
    // Completes on the next turn of the loop, never inside a listener that
    // the completion tears down.
    const auto finish = [w](std::exception_ptr error) {
        // The first outcome wins. A timeout that fires after the file was found, for example,
        // changes nothing.
        if (w->settled)
            return;
        w->settled = true;
        w->error = error;
        // The completion is captured by its own shared pointer, so the queued call stays valid
        // even if Wait is already gone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done = w->done] { done->complete(); }, Qt::QueuedConnection);
    };
    const auto arm = [this, w, finish, path] {
        w->timer = m_timers.singleShot(kWaitForLocalTimeout, [finish, path] {
            finish(std::make_exception_ptr(
                std::runtime_error(("Timed out waiting for " + path + " to arrive").toStdString())));
        });
    };
    arm();
    w->copies = m_files->watchCopies();
    PodcastRemoteStorage *remote = m_remote.get();
    w->copies->listen(
        [w, finish, arm, file, remote](const sync::Rows &) {
            if (w->settled)
                return;
            // Each change to the copies restarts the timeout, so it limits the time without any
            // progress, not the whole wait. A long download that keeps producing changes does not
            // run into it.
            arm();
            if (QFileInfo(file).isFile())
                finish(nullptr);
            else if (remote->isCancelAll())
                finish(std::make_exception_ptr(PodcastDownloadCancelled()));
        },
        [finish](const QString &error) { finish(std::make_exception_ptr(std::runtime_error(error.toStdString()))); });
    // The database went away: the stream has ended.
    const QMetaObject::Connection gone =
        QObject::connect(&m_files->database(), &QObject::destroyed, [finish] { finish(nullptr); });
    co_await wait->done->wait();
    // This callback also holds the raw pointer and is tied to the database, not to Wait, so it
    // must be removed before the frame ends.
    QObject::disconnect(gone);
    wait->copies.reset();
    wait->timer.reset();
    if (wait->error)
        std::rethrow_exception(wait->error);
}

// --- Saved files and imports (on the chain) ----------------------------------------

QCoro::Task<void> PodcastAttachmentQueueImpl::saveFile(QString fileId, qint64 bytes, std::optional<PodcastAsset> asset,
                                                       AttachmentUpdateHook updateHook)
{
    // Capturing this is enough here, because onChain() holds a shared pointer to the queue until
    // the operation is done.
    auto op = [this, fileId, bytes, asset, updateHook]() { return doSaveFile(fileId, bytes, asset, updateHook); };
    auto chained = onChain(op);
    co_await std::move(chained);
}

QCoro::Task<void> PodcastAttachmentQueueImpl::doSaveFile(QString fileId, qint64 bytes, std::optional<PodcastAsset> asset,
                                                         AttachmentUpdateHook updateHook)
{
    // Without an asset from the caller, the one with this id is looked up among the known assets;
    // an id that no podcast references is an error.
    if (!asset) {
        auto listing = m_files->getAssets(std::nullopt, true);
        const QList<PodcastAsset> assets = co_await std::move(listing);
        for (const PodcastAsset &a : assets)
            if (a.id == fileId) {
                asset = a;
                break;
            }
        if (!asset)
            throw std::runtime_error(("No podcast references the file " + fileId).toStdString());
    }
    // Saving needs the podcast's local copy to be enabled. Assets without a podcast skip this
    // check.
    if (asset->recordingId) {
        auto asking = m_files->isEnabled(*asset->recordingId);
        if (!co_await std::move(asking))
            throw LocalCopyRemovalBlocked(false);
    }
    const QString name = asset->filename();
    const PodcastAsset recorded = *asset;
    // A download of the same file that is under way must neither land over
    // the saved content nor have it recorded as the proven remote copy.
    m_remote->transferFailed(TransferAsset::from(recorded));
    std::shared_ptr<PodcastFilesRepository> files = m_files;
    // Runs with the context the queue passes in, so the file record and the caller's own update
    // are written through the same context as the attachment row. Everything is captured by value,
    // as the hook runs later, inside saveFile().
    const sync::FileAttachmentQueue::UpdateHook hook = [files, recorded, bytes,
                                                        updateHook](sync::SqlContext &tx, const sync::Row &) {
        files->recordFile(tx, recorded, bytes);
        if (updateHook)
            updateHook(tx);
    };
    // The file is read back and rewritten in place through the atomic
    // writer: the old content stays intact until the rename.
    ++m_localWrites[name];
    // The error is held back until the write count has been lowered. If the count stayed raised,
    // later downloads of this file would be taken for local saves and skip their checks.
    std::exception_ptr failure;
    try {
        auto saving = m_queue->saveFile(m_local->readFile(name), asset->extension, fileId,
                                        QStringLiteral("application/octet-stream"), asset->metadata(), hook, name);
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    // The entry is removed at zero, so the hash holds only files that are being written right now.
    if (--m_localWrites[name] <= 0)
        m_localWrites.remove(name);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> PodcastAttachmentQueueImpl::stageImport(QString recordingId, QString sourceFile, QString extension)
{
    auto op = [this, recordingId, sourceFile, extension]() { return doStageImport(recordingId, sourceFile, extension); };
    auto chained = onChain(op);
    co_await std::move(chained);
}

// Copies a recording chosen for import into the store and registers it as a file that is already
// present. The podcast is enabled and the file recorded first, then the copy is made, and only a
// finished copy gets its real length and a synced row.
QCoro::Task<void> PodcastAttachmentQueueImpl::doStageImport(QString recordingId, QString sourceFile, QString extension)
{
    // The audio file of an import uses the recording's id as its own; discardImport() relies on
    // this to find it again.
    const PodcastAsset asset{recordingId, m_files->ownerId(), recordingId, PodcastAssetKind::audio, extension};
    const QString name = asset.filename(); // throws for an unsafe id or extension
    auto enabling = m_files->setEnabled(recordingId, true);
    co_await std::move(enabling);
    // Recorded with length 0 until the copy is complete; the second recordFile() below supplies
    // the real length.
    auto recording = m_files->recordFile(asset, 0);
    co_await std::move(recording);
    // A download of the same file that is under way stops here.
    m_remote->transferFailed(TransferAsset::from(asset));
    const QString target = m_local->file(name);
    if (!QDir().mkpath(QFileInfo(target).path()))
        throw std::runtime_error(("Could not create " + QFileInfo(target).path()).toStdString());
    // Next to the target and so in the same folder, because a rename cannot move a file to another
    // file system.
    const QString temp = target + QStringLiteral(".import-part");
    std::exception_ptr failure;
    try {
        // The copy runs on a worker thread, so a large file does not block the event loop. Its
        // error comes back as a return value and is rethrown here, after the wait.
        auto copying = QtConcurrent::run([sourceFile, temp, target]() -> std::exception_ptr {
            try {
                copyDurably(sourceFile, temp, target);
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        });
        if (const std::exception_ptr copyFailure = co_await copying)
            std::rethrow_exception(copyFailure);
        const qint64 length = QFileInfo(target).size();
        auto again = m_files->recordFile(asset, length);
        co_await std::move(again);
        auto adopting = m_files->adoptAttachment(asset, false, true, st::synced, false, length);
        co_await std::move(adopting);
        // Enabling the podcast may already have queued a download of the
        // file that was not there yet; the staged copy is the file.
        auto settling = m_files->database().execute(
            QStringLiteral("UPDATE podcast_attachments SET state = ?, local_uri = ?, size = ? "
                           "WHERE id = ? AND state IN (?, ?)"),
            {st::synced, name, length, asset.id, st::queuedDownload, st::archived});
        // Only rows waiting for a download or archived are changed. A row in another state, such
        // as one queued for upload, keeps it.
        co_await std::move(settling);
    } catch (...) {
        failure = std::current_exception();
    }
    // After a successful rename this name no longer exists, so there is something to remove only
    // when the copy failed partway.
    if (QFileInfo::exists(temp))
        QFile::remove(temp);
    if (failure)
        std::rethrow_exception(failure);
}

// Goes through the chain so that it takes effect after any stageImport() called earlier, even one
// still copying.
QCoro::Task<void> PodcastAttachmentQueueImpl::importUploaded(QString recordingId)
{
    auto op = [this, recordingId]() { return m_files->markUploaded(recordingId); };
    auto chained = onChain(op);
    co_await std::move(chained);
}

// Reverses an import: the names are read from the inventory first, then the podcast is disabled,
// its audio deleted and the upload record discarded. The names come first because later steps
// change the records they are read from.
QCoro::Task<void> PodcastAttachmentQueueImpl::discardImport(QString recordingId)
{
    auto op = [this, recordingId]() -> QCoro::Task<void> {
        auto reading = m_files->getInventory(recordingId);
        const sync::Rows rows = co_await std::move(reading);
        QStringList names;
        for (const sync::Row &row : rows) {
            // Matches only the audio file that carries the recording's own id, which is the one
            // doStageImport() creates. Other files of the podcast are left alone.
            if (textOf(row, "id") != recordingId || textOf(row, "kind") != QLatin1String("audio"))
                continue;
            const QString ext = textOf(row, "extension");
            // A row whose id or extension is not safe is passed over, so no path is ever built
            // from it.
            if (isSafeFileId(recordingId) && isSafeFileExtension(ext))
                names << QStringLiteral("attachments/") + recordingId + QLatin1Char('.') + ext;
        }
        // Disabled before the deletions, so isLocalCopyWanted() already answers no by the time the
        // file is gone.
        auto disabling = m_files->setEnabled(recordingId, false);
        co_await std::move(disabling);
        for (const QString &name : std::as_const(names)) {
            auto deleting = m_local->deleteFile(name);
            co_await std::move(deleting);
        }
        auto discarding = m_files->discardUpload(recordingId);
        co_await std::move(discarding);
    };
    auto chained = onChain(op);
    co_await std::move(chained);
}

QCoro::Task<void> PodcastAttachmentQueueImpl::retryUploads(QString recordingId)
{
    auto retrying = retryAfter(recordingId, &PodcastFilesRepository::clearUploadErrors);
    co_await std::move(retrying);
}

QCoro::Task<void> PodcastAttachmentQueueImpl::retryDownloads(QString recordingId)
{
    auto retrying = retryAfter(recordingId, &PodcastFilesRepository::clearDownloadErrors);
    co_await std::move(retrying);
}

// Shared by both retries, which differ only in the repository method that clears the errors. The
// errors are cleared before the pass starts, so that the pass sees the cleared rows.
QCoro::Task<void> PodcastAttachmentQueueImpl::retryAfter(QString recordingId,
                                                         QCoro::Task<void> (PodcastFilesRepository::*clear)(QString))
{
    auto op = [this, recordingId, clear]() -> QCoro::Task<void> {
        // shared_ptr has no operator for member pointers, hence the raw pointer.
        auto clearing = (m_files.get()->*clear)(recordingId);
        co_await std::move(clearing);
        if (m_closed || m_syncStopped)
            co_return; // stopped meanwhile: the next init starts the pass
        auto starting = m_queue->startSync(); // a pass follows at once
        co_await std::move(starting);
    };
    auto chained = onChain(op);
    co_await std::move(chained);
}

namespace attachment_queue_utils {

// Reads the ids from a message such as "Audio still syncing: A, B, A." where A and B are UUIDs,
// and gives A and B in that order, each once. Letter case does not matter in the phrase. Without
// the phrase, or without a colon after it, the list is empty.
QStringList stillSyncingAudioIdsInOrder(const QString &message)
{
    const int at = message.toLower().indexOf(QStringLiteral("still syncing"));
    if (at < 0)
        return {};
    // The search starts at the phrase, so a colon earlier in the message is not mistaken for the
    // start of the list.
    const int colon = message.indexOf(QLatin1Char(':'), at);
    if (colon < 0)
        return {};
    // Strips spaces, quotes, brackets and full stops around an id, but stops at the first hex
    // digit. A word in front that begins with a letter from a to f therefore stays, and the piece
    // then fails the UUID test.
    static const QRegularExpression edges(QStringLiteral("^[^0-9a-fA-F]+|[^0-9a-fA-F]+$"));
    static const QRegularExpression uuid(QStringLiteral(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    QStringList ids;
    for (QString piece : message.mid(colon + 1).split(QLatin1Char(','))) {
        piece.remove(edges);
        // Ids are compared as written, so the same id in upper and lower case counts as two.
        if (uuid.match(piece).hasMatch() && !ids.contains(piece))
            ids.append(piece);
    }
    return ids;
}

// For callers that only test membership; the order in the message is lost.
QSet<QString> stillSyncingAudioIds(const QString &message)
{
    const QStringList ids = stillSyncingAudioIdsInOrder(message);
    return QSet<QString>(ids.begin(), ids.end());
}

} // namespace attachment_queue_utils

} // namespace corvane
