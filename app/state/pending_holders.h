#pragma once

// Minimal stand-ins for the app-wide state holders and services whose screens
// are not built yet (account, the audio service).
// Each takes its place in the state-holder tree with the dependencies it will
// have, so that the tree's order, laziness and closing are already in force.

#include "app/app_export.h"
#include "app/state/cubit.h"
#include "app/state/detail_pane_cubit.h"

#include <QObject>
#include <QString>

namespace corvane {
class ContactCubit;
class SyncSessionHolder;
}

namespace corvane::pending {

struct EmptyState {
    bool operator==(const EmptyState &) const = default;
};

// A record that only has an id, for the detail pane until the real records exist.
struct RecordRef {
    QString id;
};

class CORVANE_APP_EXPORT PendingCubit : public Cubit<EmptyState> {
public:
    explicit PendingCubit(SyncSessionHolder *session = nullptr, QObject *parent = nullptr)
        : Cubit(EmptyState{}, parent)
        , m_session(session)
    {
    }
    SyncSessionHolder *session() const { return m_session; }

private:
    SyncSessionHolder *m_session;
};

class AccountCubit final : public PendingCubit {
    using PendingCubit::PendingCubit;
};

class AudioService final : public QObject {
public:
    AudioService(corvane::ContactCubit &contacts, SyncSessionHolder &session) : m_contacts(contacts), m_session(session)
    {
    }

private:
    corvane::ContactCubit &m_contacts;
    SyncSessionHolder &m_session;
};

} // namespace corvane::pending

namespace corvane {
using DetailPaneCubit = BasicDetailPaneCubit<pending::RecordRef, pending::RecordRef>;
}
