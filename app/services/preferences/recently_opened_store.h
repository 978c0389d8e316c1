#pragma once

#include "app/app_export.h"
#include "app/services/preferences/preferences_store.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

namespace corvane {

// The ids of the podcasts most recently opened in the editor, most recent
// first, as an observable list. One shared instance for the process.
class CORVANE_APP_EXPORT RecentlyOpenedStore : public QObject {
    Q_OBJECT
public:
    explicit RecentlyOpenedStore(PreferencesStore &store, QObject *parent = nullptr);

    // The shared instance over the default preferences store.
    static RecentlyOpenedStore &instance();

    const QStringList &ids() const { return m_ids; }
    bool isLoaded() const { return m_loaded; }

    // Reads the stored list once per process; a failed read is retried by
    // the next call.
    void load();
    // Moves `id` to the front and stores the list when it changed.
    void push(const QString &id);
    // Empties the list and stores it, unless it is already empty.
    void clear();

signals:
    void idsChanged(const QStringList &ids);

private:
    void setIds(QStringList ids);
    void persist();

    PreferencesStore &m_store;
    QStringList m_ids;
    bool m_loaded = false;
};

// At most this many recently opened podcasts are offered.
inline constexpr int recentlyOpenedLimit = 5;

namespace detail {
template<typename T>
bool isInTrash(const T &deletedAt)
{
    if constexpr (requires { deletedAt.has_value(); })
        return deletedAt.has_value();
    else
        return !deletedAt.isNull();
}
} // namespace detail

// The records of the stored ids in their order, skipping unknown ids and
// podcasts in the trash, at most recentlyOpenedLimit. A later record with
// the same id replaces an earlier one. `Record` has `id` and `deletedAt`.
template<typename Record>
QList<Record> recentlyOpenedPodcasts(const QStringList &ids, const QList<Record> &recordings)
{
    QHash<QString, const Record *> byId;
    for (const Record &r : recordings)
        byId.insert(r.id, &r);
    QList<Record> out;
    for (const QString &id : ids) {
        if (out.size() >= recentlyOpenedLimit)
            break;
        const Record *r = byId.value(id, nullptr);
        if (!r || detail::isInTrash(r->deletedAt))
            continue;
        out.append(*r);
    }
    return out;
}

// True when both lists hold, position by position, the same ids and titles.
template<typename Record>
bool sameRecentlyOpenedPodcasts(const QList<Record> &a, const QList<Record> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].title != b[i].title)
            return false;
    }
    return true;
}

} // namespace corvane
