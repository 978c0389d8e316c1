/*
 * Lets the sync client drive an UploadConnector through its own backend interface. Credentials are
 * repacked field by field, and each upload call wraps the client's database in a temporary queue
 * from which the connector takes transactions in the application's own types.
 */
#include "app/services/api/sync_client_connector.h"

#include "platform/sync/sync_database.h"

namespace corvane {

namespace {

// Holds the database by reference, so the queue must not outlive it.
class DatabaseQueue final : public CrudUploadQueue {
public:
    explicit DatabaseQueue(sync::SyncDatabase &db) : m_db(db) {}

    QCoro::Task<std::optional<CrudBatch>> getNextCrudTransaction() override
    {
        std::optional<sync::CrudTransaction> tx = co_await m_db.getNextCrudTransaction();
        if (!tx)
            co_return std::nullopt;
        CrudBatch batch;
        // An entry without data gets an empty object.
        for (const sync::CrudEntry &e : tx->crud)
            batch.operations.append({sync::updateTypeName(e.op), e.table, e.id, e.opData.value_or(QJsonObject())});
        // Completion is handed on with the batch; reading a transaction does not finish it.
        batch.complete = tx->complete;
        co_return batch;
    }

private:
    sync::SyncDatabase &m_db;
};

class SyncClientConnector final : public sync::SyncBackendConnector {
public:
    explicit SyncClientConnector(std::shared_ptr<UploadConnector> connector) : m_connector(std::move(connector)) {}

    QCoro::Task<sync::SyncCredentials> fetchCredentials() override
    {
        const SyncStreamCredentials c = co_await m_connector->fetchCredentials();
        sync::SyncCredentials out{c.endpoint, c.token, std::nullopt, c.userId};
        // An invalid expiry stays nullopt instead of reaching the client as a date.
        if (c.expiresAt.isValid())
            out.expiresAt = c.expiresAt;
        co_return out;
    }

    QCoro::Task<void> uploadData(sync::SyncDatabase &database) override
    {
        // Lives in this coroutine's frame, so the reference stays valid until the awaited upload
        // ends.
        DatabaseQueue queue(database);
        co_await m_connector->uploadData(queue);
    }

private:
    std::shared_ptr<UploadConnector> m_connector;
};

} // namespace

std::shared_ptr<sync::SyncBackendConnector> toSyncBackendConnector(std::shared_ptr<UploadConnector> connector)
{
    return std::make_shared<SyncClientConnector>(std::move(connector));
}

} // namespace corvane
