#pragma once

// A sync connector that notes each change it hands on ("PUT recordings r1"),
// so tests can check what reached the REST double.

#include "platform/sync/sync_database.h"

#include <QSet>
#include <QStringList>

#include <memory>

namespace corvane::testing {

class RecordingConnector final : public sync::SyncBackendConnector {
public:
    explicit RecordingConnector(std::shared_ptr<sync::SyncBackendConnector> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<sync::SyncCredentials> fetchCredentials() override { return m_inner->fetchCredentials(); }
    QCoro::Task<void> uploadData(sync::SyncDatabase &db) override
    {
        const auto next = co_await db.getNextCrudTransaction();
        if (next)
            for (const auto &entry : next->crud)
                if (!m_seen.contains(entry.clientId)) {
                    m_seen.insert(entry.clientId);
                    sent << sync::updateTypeName(entry.op) + QLatin1Char(' ') + entry.table + QLatin1Char(' ') + entry.id;
                }
        co_await m_inner->uploadData(db);
    }
    QStringList sent;

private:
    std::shared_ptr<sync::SyncBackendConnector> m_inner;
    QSet<qint64> m_seen;
};

} // namespace corvane::testing
