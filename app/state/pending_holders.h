#pragma once

// Minimal stand-ins for the app-wide services that are not built yet (the
// audio service) and the detail pane's records.
// Each takes its place in the state-holder tree with the dependencies it will
// have, so that the tree's order, laziness and closing are already in force.

#include "app/app_export.h"
#include "app/state/detail_pane_cubit.h"

#include <QObject>
#include <QString>

namespace corvane {
class ContactCubit;
class SyncSessionHolder;
}

namespace corvane::pending {

// A record that only has an id, for the detail pane until the real records exist.
struct RecordRef {
    QString id;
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
