/*
 * Takes the account's file services through sign-in, restart and the session's end. Creating a set
 * closes the previous one, builds the next from the factory and starts its queues; the caller gets
 * the set, and only the newest readiness service is kept here too. The podcast queue is made early
 * because the readiness service and the storage holder are built over it. A wait may outlast the
 * session, so creation asks `live` after each stage of waiting. Closing at the session's end and
 * reaping run detached and hold what they use through shared pointers.
 */
#include "app/services/sync/account_file_services.h"

#include "app/services/app_logger.h"
#include "app/services/sync/session_services.h"
#include "corvane/async.h"
#include "platform/sync/sync_database.h"

#include <exception>

namespace corvane {

AccountFileServices::AccountFileServices(std::shared_ptr<SessionServicesFactory> factory,
                                         std::shared_ptr<VeskApiService> api, QDateTime sessionStart,
                                         std::shared_ptr<DownloadTracker> tracker)
    : m_factory(std::move(factory)), m_api(std::move(api)), m_sessionStart(std::move(sessionStart)),
      m_tracker(std::move(tracker))
{
}

// Storage goes first because it was built over the podcast queue. `set` is taken by value, so the
// coroutine's frame holds the members until the last close has ended.
QCoro::Task<void> AccountFileServices::close(Set set)
{
    if (set.storage)
        co_await set.storage->close();
    if (set.podcastQueue)
        co_await set.podcastQueue->close();
    if (set.avatarQueue)
        co_await set.avatarQueue->close();
}

QCoro::Task<std::optional<AccountFileServices::Set>> AccountFileServices::create(QString userId,
                                                                                 std::shared_ptr<sync::SyncDatabase> db,
                                                                                 Set previous,
                                                                                 std::function<bool()> live)
{
    const auto isLive = std::make_shared<std::function<bool()>>(std::move(live)); // before any wait
    // close() has no step for the readiness service, so the old set's reference is dropped here;
    // m_readiness may hold the service until the next one replaces it.
    previous.readiness = nullptr;
    auto closing = close(std::move(previous));
    co_await std::move(closing);
    // Also guards the members read below: a `live` that turns false when this object goes away
    // keeps them from being touched after the wait.
    if (!(*isLive)())
        co_return std::nullopt;

    auto repository = m_factory->createFilesRepository(*db, userId);
    Set made;
    made.podcastQueue = m_factory->createPodcastQueue(m_api, repository, m_sessionStart, m_tracker);
    made.avatarQueue = m_factory->createAvatarQueue(m_api, repository);
    made.readiness = m_factory->createReadinessService(*db, made.podcastQueue);
    // The queue and the readiness service need each other, so the queue gets its parker
    // afterwards, but still before init() starts it.
    made.podcastQueue->setRecordingParker(made.readiness->recordingParker());
    m_readiness = made.readiness;
    // No member is read after this line, so the wait for the queues does not depend on this
    // object.
    auto factory = m_factory;

    std::exception_ptr failure;
    try {
        co_await made.avatarQueue->init();
        co_await made.podcastQueue->init();
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the exception is kept, the queues are
        // closed below, and then it is thrown again.
        failure = std::current_exception();
    }
    if (failure) {
        co_await made.avatarQueue->close();
        co_await made.podcastQueue->close();
        std::rethrow_exception(failure);
    }
    if (!(*isLive)())
        co_return std::nullopt;
    made.storage = factory->createStorage(repository, made.podcastQueue);
    co_return made;
}

void AccountFileServices::stop(const Set &set, bool cancelDownloads)
{
    if (cancelDownloads && set.podcastQueue)
        set.podcastQueue->cancelAllDownloads();
    if (set.avatarQueue)
        set.avatarQueue->disposeWatchers();
    if (set.podcastQueue)
        set.podcastQueue->disposeWatchers();
}

void AccountFileServices::closeAll(Set set, std::shared_ptr<sync::SyncDatabase> db)
{
    // Captures nothing and takes all it needs as parameters: those are copied into the coroutine's
    // frame, while captures would go with the lambda object when this function returns.
    auto closing = [](Set set, std::shared_ptr<sync::SyncDatabase> db) -> QCoro::Task<void> {
        auto closingSet = close(std::move(set));
        co_await std::move(closingSet);
        if (db)
            co_await db->disconnect();
    };
    runDetached(closing(std::move(set), std::move(db)), [](std::exception_ptr e) {
        AppLogger::warning(QStringLiteral("Error closing the sync session"), e);
    });
}

void AccountFileServices::reapWorkingCopies(std::shared_ptr<sync::SyncDatabase> db)
{
    if (!db)
        return;
    const auto reap = [](std::shared_ptr<SessionServicesFactory> factory, std::shared_ptr<sync::SyncDatabase> db) {
        // Parameters instead of captures, for the same reason as in closeAll().
        auto reaping = [](std::shared_ptr<SessionServicesFactory> factory,
                          std::shared_ptr<sync::SyncDatabase> db) -> QCoro::Task<void> {
            co_await factory->reapWorkingCopies(*db);
        };
        runDetached(reaping(std::move(factory), std::move(db)), [](std::exception_ptr e) {
            AppLogger::warning(QStringLiteral("Working-copy reap failed"), e);
        });
    };
    if (!db->backgroundWorkHeld()) {
        reap(m_factory, std::move(db));
        return;
    }
    // Background work, as the file queues' is: while the database holds that
    // back for the first screen's queries (the home window's, at start-up),
    // its read of every recording and its sweep of the folders wait too.
    // A database gone by then starts nothing.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(db.get(), &sync::SyncDatabase::backgroundWorkReleased, db.get(),
                             [once, reap, factory = m_factory, weak = std::weak_ptr(db)] {
                                 // Disconnecting first makes the reap run once even if the signal
                                 // comes again. The database is captured weakly, because a strong
                                 // pointer stored in its own connection would keep it alive.
                                 QObject::disconnect(*once);
                                 if (const auto open = weak.lock())
                                     reap(factory, open);
                             });
}

QCoro::Task<bool> AccountFileServices::restart(Set current, QString userId)
{
    // The owner is read from the queue's repository, so a set made for another user is refused
    // before anything in it is started.
    if (!current.podcastQueue || current.podcastQueue->repository().ownerId() != userId)
        co_return false;
    if (current.avatarQueue)
        co_await current.avatarQueue->init();
    co_await current.podcastQueue->init();
    co_return true;
}

} // namespace corvane
