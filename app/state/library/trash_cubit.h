#pragma once

// The app-wide state holder of Recently Deleted: live lists of the signed-in
// user's podcasts and contacts in the trash, and emptying the trash for good.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/models/recording.h"
#include "app/repositories/contact_repository.h"
#include "app/repositories/recording_repository.h"
#include "app/state/cubit.h"
#include "app/state/state_fields.h"

#include <QCoroTask>
#include <QList>

#include <memory>
#include <optional>

namespace corvane {

class SyncSessionHolder;

// The podcasts and contacts in the trash, most recently deleted first.
#define CORVANE_TRASH_STATE_FIELDS(V, N, K, F, X, E)                                                             \
    V(QList<Recording>, recordings, {})                                                                          \
    V(QList<Contact>, contacts, {})                                                                              \
    V(bool, isEmptying, false)

struct CORVANE_APP_EXPORT TrashState {
    CORVANE_STATE_MEMBERS(CORVANE_TRASH_STATE_FIELDS)

    struct Changes {
        CORVANE_STATE_CHANGES(CORVANE_TRASH_STATE_FIELDS)
    };
    TrashState copyWith(const Changes &changes) const;
    bool isEmpty() const { return recordings.isEmpty() && contacts.isEmpty(); }

    bool operator==(const TrashState &) const = default;
};

class CORVANE_APP_EXPORT TrashCubit final : public Cubit<TrashState> {
    Q_OBJECT
public:
    TrashCubit(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db, QObject *parent = nullptr);
    ~TrashCubit() override;

    // Deletes every podcast and contact of the current lists for good, one
    // after the other; returns when all have been tried.
    QCoro::Task<void> emptyTrash();

    void close() override;

private:
    void onSessionChanged();
    void startWatches();
    void emitChanges(const TrashState::Changes &changes);
    // Called from coroutines, which build no change sets themselves.
    void setEmptying(bool emptying);

    SyncSessionHolder &m_session;
    std::shared_ptr<sync::SyncDatabase> m_db;
    RecordingRepository m_recordings;
    ContactRepository m_contacts;
    quint64 m_generation = 0;
    std::unique_ptr<LiveQuery<QList<Recording>>> m_recordingWatch;
    std::unique_ptr<LiveQuery<QList<Contact>>> m_contactWatch;
    QMetaObject::Connection m_sessionConnection;
};

} // namespace corvane
