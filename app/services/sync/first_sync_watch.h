#pragma once

#include "app/app_export.h"

#include <QMetaObject>

#include <functional>

class QObject;

namespace corvane::sync {
class SyncDatabase;
}

namespace corvane {

// Calls back when the database reports a finished sync: at once when it
// already has, and on every later status that says so.
class CORVANE_APP_EXPORT FirstSyncWatch {
public:
    FirstSyncWatch() = default;
    FirstSyncWatch(const FirstSyncWatch &) = delete;
    FirstSyncWatch &operator=(const FirstSyncWatch &) = delete;
    ~FirstSyncWatch() { stop(); }

    // Replaces the previous watch; `db` null only stops it. `onSynced` runs
    // while `context` lives.
    void start(sync::SyncDatabase *db, QObject *context, std::function<void()> onSynced);
    void stop();

private:
    QMetaObject::Connection m_connection;
};

} // namespace corvane
