/*
 * Gives database tests a real sync database in a temporary directory, with a fake clock and a
 * download stream that the test feeds itself. Connecting makes the transport hand out a
 * FakeStream, JSON lines sent through it reach the database as server changes, and a checkpoint
 * line makes them take effect. Set-up initializes the database but does not migrate it, so a test
 * that needs the migrations runs them first.
 */
#pragma once

#include "app/migrations/migrator.h"
#include "app/models/local_tables.h"
#include "platform/sync/sync_database.h"

#include "fake_clock.h"
#include "run_task.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace corvane::testing {

// A download stream the test writes lines into.
class FakeStream final : public sync::SyncStreamConnection {
public:
    void abort() override {}
    void open() { emit opened(); }
    void send(const QJsonObject &line) { emit lineReceived(QJsonDocument(line).toJson(QJsonDocument::Compact)); }
};

// Passes ownership of each stream to the caller and keeps only a QPointer, which turns null once
// that stream is destroyed. A later openStream replaces it.
class FakeTransport final : public sync::SyncTransport {
public:
    std::unique_ptr<sync::SyncStreamConnection> openStream(const sync::SyncCredentials &, qint64) override
    {
        auto stream = std::make_unique<FakeStream>();
        current = stream.get();
        return stream;
    }
    QCoro::Task<qint64> writeCheckpoint(const sync::SyncCredentials &) override { co_return 0; }
    QPointer<FakeStream> current;
};

// Supplies empty credentials and returns from an upload without touching the database.
class NullConnector final : public sync::SyncBackendConnector {
public:
    QCoro::Task<sync::SyncCredentials> fetchCredentials() override { co_return sync::SyncCredentials{}; }
    QCoro::Task<void> uploadData(sync::SyncDatabase &) override { co_return; }
};

class DatabaseFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        transport = std::make_shared<FakeTransport>();
        db = std::make_unique<sync::SyncDatabase>(dir.filePath(QStringLiteral("veskpodcast.db")), localTables(), clock,
                                                  timers, transport);
        runTask(db->initialize());
    }
    sync::Rows all(const QString &sql, const QVariantList &params = {}) { return runTask(db->getAll(sql, params)); }
    void exec(const QString &sql, const QVariantList &params = {}) { runTask(db->execute(sql, params)); }

    // Opens a stream whose checkpoints are applied as they come.
    void connectStream()
    {
        // The stream must have been requested by the time this returns, because the next line
        // dereferences it.
        runTask(db->connect(std::make_shared<NullConnector>()));
        transport->current->open();
    }
    // Sends one checkpoint of server changes and waits until it is applied.
    void serverCheckpoint(const QList<QJsonObject> &changes)
    {
        for (const auto &c : changes)
            transport->current->send(c);
        // The number rises before each send, starting at 1, so the wait below cannot be satisfied
        // by an earlier checkpoint.
        transport->current->send(QJsonObject{{"type", "checkpoint"}, {"checkpoint", ++checkpoint}});
        ASSERT_TRUE(waitUntil([&] {
            return all(QStringLiteral("SELECT value FROM ps_kv WHERE key = 'last_checkpoint'"))
                       .value(0)
                       .value(QStringLiteral("value"))
                       .toLongLong() == checkpoint;
        }));
    }

    // Order matters from here on: the timers need the clock, and the database comes after all it
    // uses so that it is destroyed before them.
    QTemporaryDir dir = makeTempDir();
    FakeClock clock;
    FakeTimerFactory timers{clock};
    std::shared_ptr<FakeTransport> transport;
    std::unique_ptr<sync::SyncDatabase> db;
    qint64 checkpoint = 0;
};

inline QJsonObject serverPut(const QString &table, const QString &id, const QJsonObject &data)
{
    return {{"type", "data"}, {"op", "PUT"}, {"table", table}, {"id", id}, {"data", data}};
}

inline QJsonObject serverDelete(const QString &table, const QString &id)
{
    return {{"type", "data"}, {"op", "DELETE"}, {"table", table}, {"id", id}};
}

} // namespace corvane::testing
