/*
 * Stands in for the app's sync session, so that a test can put it in a state without an account or
 * a server. set() stores a snapshot and emits changed() if it differs from the one held;
 * snapshot() and getUserId() answer from it. close() notes the call and runs the onClose hook.
 */
#pragma once

#include "app/state/sync_session.h"

#include <functional>
#include <memory>

namespace corvane::testing {

// A sync session the test moves from state to state.
class FakeSyncSession final : public SyncSessionHolder {
public:
    SyncSessionSnapshot snapshot() const override { return m_state; }
    void init() override { ++inits; }
    std::optional<QString> getUserId() const override
    {
        return m_state.isLoggedIn ? std::optional<QString>(QStringLiteral("user-1")) : std::nullopt;
    }
    std::shared_ptr<sync::SyncDatabase> database() const override { return db; }
    void close() override
    {
        closed = true;
        if (onClose)
            onClose();
    }

    void set(SyncSessionSnapshot next)
    {
        // Setting an equal state again emits nothing, so listeners see real changes only.
        if (next == m_state)
            return;
        m_state = next;
        emit changed();
    }
    void set(PowerSyncStatus status, bool loggedIn = false, bool initialSync = false,
             std::optional<LocalDataIssue> issue = std::nullopt)
    {
        SyncSessionSnapshot s;
        s.status = status;
        s.isLoggedIn = loggedIn;
        s.hasInitialSync = initialSync;
        s.localDataIssue = issue;
        // Follows from the status alone, not from db: with connecting it is true even while
        // database() answers null.
        s.hasDatabase = status != PowerSyncStatus::initial && status != PowerSyncStatus::initializing;
        set(s);
    }

    // What database() answers; none unless a test opens one.
    std::shared_ptr<sync::SyncDatabase> db;
    int inits = 0;
    bool closed = false;
    std::function<void()> onClose;

private:
    SyncSessionSnapshot m_state;
};

} // namespace corvane::testing
