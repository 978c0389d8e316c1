// Deletes one recording for good through the podcast queue, and kills
// itself (SIGKILL) at the given file delete, so that a test can check that
// the next start finishes the deletion.
//   attachment_queue_deleter <database> <storage root> <owner> <recording> <kill at delete n>
#include "app/attachments/podcast_attachment_queue.h"
#include "app/models/local_tables.h"
#include "app/repositories/podcast_files_repository.h"
#include "auth_desktop/src/vesk_auth_client.h"
#include "platform/sync/sync_database.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

using namespace corvane;

namespace {

// Lets the API service be built without an account. Asking for credentials throws, so the deletion
// runs as on a device that is offline.
class NoAuth final : public auth::VeskAuthClient {
public:
    QCoro::Task<void> initialize(auth::VeskAuthInitializationOptions) override { co_return; }
    QCoro::Task<auth::VeskAuthCredentials> login(QString, QMap<QString, QString>, QString, QString,
                                                 QStringList) override
    {
        throw auth::VeskAuthException(QStringLiteral("offline"), QStringLiteral("no_credentials"));
        // Never reached, but a co_return makes the function a coroutine. Without it the exception
        // would leave the call itself instead of being delivered when the task is awaited.
        co_return {};
    }
    QCoro::Task<auth::VeskAuthCredentials> credentials() override
    {
        throw auth::VeskAuthException(QStringLiteral("offline"), QStringLiteral("no_credentials"));
        co_return {};
    }
    QCoro::Task<bool> hasValidCredentials() override { co_return false; }
    QCoro::Task<bool> clearCredentials() override { co_return true; }
};

// Dies at its n-th delete, before touching the file.
class DyingStorage final : public AtomicLocalStorage {
public:
    DyingStorage(QString root, int killAt) : AtomicLocalStorage(std::move(root)), m_killAt(killAt) {}
    QCoro::Task<void> deleteFile(const QString &name) override
    {
        // The count goes up before the comparison, so it starts at 1: with 2, the first delete
        // goes through and the process dies at the second with that file still in place. With 0,
        // which toInt() also gives for text that is no number, no delete matches and the run
        // completes.
        if (++m_deletes == m_killAt) {
            // SIGKILL ends the process without flushing stdio, so buffered output is written out
            // first.
            std::fflush(nullptr);
            std::raise(SIGKILL);
        }
        co_await AtomicLocalStorage::deleteFile(name);
    }

private:
    int m_killAt;
    int m_deletes = 0;
};

// Needs all five arguments, which main() checks. The list is taken by value so that it lives in
// the coroutine's frame across suspensions.
QCoro::Task<int> run(QStringList args)
{
    sync::SyncDatabase db(args[0], localTables());
    co_await db.initialize();
    auto files = std::make_shared<PodcastFilesRepository>(db, args[2]);
    auto api = std::make_shared<VeskApiService>(std::make_shared<NoAuth>());
    auto tracker = std::make_shared<DownloadTracker>();
    PodcastAttachmentQueueImpl::Options options;
    options.storageRoot = args[1];
    const int killAt = args[4].toInt();
    options.makeLocalStorage = [killAt](QString root) { return std::make_unique<DyingStorage>(root, killAt); };
    auto queue = PodcastAttachmentQueueImpl::construct(api, files, QDateTime::currentDateTimeUtc(), tracker, options);
    int code = 0;
    try {
        // A failure is only noted in the code, so that the queue and then the database are still
        // closed; co_await is not allowed inside a catch block.
        co_await queue->permanentlyDeleteRecording(args[3]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "deletion failed: %s\n", e.what());
        code = 2;
    }
    co_await queue->close();
    co_await db.close();
    co_return code;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: attachment_queue_deleter <db> <root> <owner> <recording> <kill at>\n");
        return 64;
    }
    int code = 1;
    // The lambda takes parameters instead of capturing, because the closure is gone after this
    // statement while the coroutine may still be suspended.
    auto task = [](QStringList args, int *code) -> QCoro::Task<void> {
        *code = co_await run(args);
        QCoreApplication::exit(0);
    }(args, &code);
    app.exec();
    // The loop's own result is ignored: 0 means deleted, 2 that the deletion threw.
    return code;
}
