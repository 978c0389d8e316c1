/*
 * Keeps a list of ids in memory, newest first, and writes it through to the preferences store.
 * Changes go through setIds, which signals when the list really differs, and push and clear then
 * save it with persist. Loading fills the list the same way but writes nothing back.
 */
#include "app/services/preferences/recently_opened_store.h"

#include "app/services/preferences/preference_keys.h"
#include "app/services/preferences/preference_log.h"

namespace corvane {

RecentlyOpenedStore::RecentlyOpenedStore(PreferencesStore &store, QObject *parent) : QObject(parent), m_store(store) {}

RecentlyOpenedStore &RecentlyOpenedStore::instance()
{
    static RecentlyOpenedStore store(defaultPreferencesStore());
    return store;
}

void RecentlyOpenedStore::load()
{
    if (m_loaded)
        return;
    try {
        QStringList stored = m_store.getStringList(prefkeys::recentlyOpenedPodcastIds).value_or(QStringList{});
        // Set after the read, so a read that throws leaves the flag false for a retry, and before
        // setIds, so listeners already see the list as loaded.
        m_loaded = true;
        setIds(std::move(stored));
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to read recently opened podcasts"), QString::fromUtf8(e.what()));
    }
}

void RecentlyOpenedStore::push(const QString &id)
{
    if (id.isEmpty())
        return;
    // Loading first places the stored ids behind the new one: pushing b onto a, b, c gives b, a,
    // c.
    load();
    QStringList next{id};
    for (const QString &existing : std::as_const(m_ids)) {
        if (existing != id)
            next << existing;
    }
    // An id that is already in front yields the same list, so neither a signal nor a write
    // follows.
    if (next == m_ids)
        return;
    setIds(std::move(next));
    persist();
}

void RecentlyOpenedStore::clear()
{
    if (m_ids.isEmpty())
        return;
    setIds({});
    persist();
}

void RecentlyOpenedStore::setIds(QStringList ids)
{
    if (ids == m_ids)
        return;
    m_ids = std::move(ids);
    emit idsChanged(m_ids);
}

void RecentlyOpenedStore::persist()
{
    try {
        m_store.setStringList(prefkeys::recentlyOpenedPodcastIds, m_ids);
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to persist recently opened podcasts"), QString::fromUtf8(e.what()));
    }
}

} // namespace corvane
