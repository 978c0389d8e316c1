/*
 * Keeps schema steps sorted by target version and applies those above the largest recorded id.
 * Steps may be added in any order, as run relies on the sort both to read the target from the back
 * and to go upwards.
 */
#include "app/migrations/migration_runner.h"

#include <algorithm>

namespace corvane {

void SqliteMigrations::add(Migration migration)
{
    m_migrations.push_back(std::move(migration));
    // Versions must be unique: two pending steps with the same number would both run, and the
    // second insert would break the primary key.
    std::stable_sort(m_migrations.begin(), m_migrations.end(),
                     [](const Migration &a, const Migration &b) { return a.toVersion < b.toVersion; });
}

int SqliteMigrations::currentVersion(sync::SqlContext &tx) const
{
    const auto row = tx.getOptional(QStringLiteral("SELECT IFNULL(MAX(id), 0) AS v FROM \"%1\"").arg(m_table));
    return row ? row->value(QStringLiteral("v")).toInt() : 0;
}

void SqliteMigrations::run(sync::SqlContext &tx) const
{
    // Must come before the version is read, since a new database has no such table yet.
    tx.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS \"%1\"(id INTEGER PRIMARY KEY, down_migrations TEXT)").arg(m_table));
    const int current = currentVersion(tx);
    const int target = m_migrations.empty() ? 0 : m_migrations.back().toVersion;
    if (current == target)
        return;
    if (current > target)
        throw DatabaseNewerThanApp(QStringLiteral("Database schema version %1 is newer than this build's %2, and no down "
                                             "migrations exist")
                                  .arg(current)
                                  .arg(target)
                                  .toStdString());
    for (const Migration &migration : m_migrations) {
        if (migration.toVersion <= current)
            continue;
        migration.up(tx);
        // One row per step: going from 4 to 7 records 5, 6 and 7.
        tx.execute(QStringLiteral("INSERT INTO \"%1\"(id, down_migrations) VALUES (?, NULL)").arg(m_table),
                   {migration.toVersion});
    }
}

} // namespace corvane
