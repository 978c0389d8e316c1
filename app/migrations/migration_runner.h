#pragma once

#include "app/app_export.h"
#include "platform/sync/sql_context.h"

#include <functional>
#include <vector>

namespace corvane {

// The database was written by a newer build: its schema is ahead of every
// migration this build knows, and none can be undone.
class DatabaseNewerThanApp : public sync::SyncError {
public:
    using sync::SyncError::SyncError;
};

// One schema step: up runs inside the runner's write transaction.
struct Migration {
    int toVersion = 0;
    std::function<void(sync::SqlContext &)> up;
};

// Applies registered migrations in order and records each in a table
// "(id INTEGER PRIMARY KEY, down_migrations TEXT)".
class CORVANE_APP_EXPORT SqliteMigrations {
public:
    explicit SqliteMigrations(QString table = QStringLiteral("_migrations")) : m_table(std::move(table)) {}

    void add(Migration migration);
    const std::vector<Migration> &migrations() const { return m_migrations; }

    // The recorded version (0 when none): the largest id.
    int currentVersion(sync::SqlContext &tx) const;
    // Runs inside the caller's write transaction, so every pending migration
    // commits together or not at all. Throws for a database written by a newer
    // build (no down migrations exist).
    void run(sync::SqlContext &tx) const;

private:
    QString m_table;
    std::vector<Migration> m_migrations;
};

} // namespace corvane
