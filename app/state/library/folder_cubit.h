#pragma once

// The app-wide state holder of the user's folders: the live list while a user
// is signed in, and creating, renaming, re-describing and deleting folders.

#include "app/app_export.h"
#include "app/models/folder.h"
#include "app/repositories/folder_repository.h"
#include "app/state/cubit.h"
#include "app/state/state_fields.h"

#include <QCoroTask>
#include <QList>

#include <memory>
#include <optional>

namespace corvane {

class SyncSessionHolder;

enum class FolderStatus { initial, loading, success, error };

// newlyCreatedFolder: the folder the last createFolder made; every other
// change clears it. errorMessage: the last failure; kept until another
// failure replaces it. The status is given to every copy.
#define CORVANE_FOLDER_STATE_FIELDS(V, N, K, F, X, E)                                                            \
    X(FolderStatus, status, FolderStatus::initial)                                                               \
    V(QList<Folder>, folders, {})                                                                                \
    E(Folder, newlyCreatedFolder)                                                                                \
    K(QString, errorMessage)

struct CORVANE_APP_EXPORT FolderState {
    CORVANE_STATE_MEMBERS(CORVANE_FOLDER_STATE_FIELDS)

    struct Changes {
        CORVANE_STATE_CHANGES(CORVANE_FOLDER_STATE_FIELDS)
    };
    FolderState copyWith(FolderStatus status) const;
    FolderState copyWith(FolderStatus status, const Changes &changes) const;

    bool operator==(const FolderState &) const = default;
};

class CORVANE_APP_EXPORT FolderCubit final : public Cubit<FolderState> {
    Q_OBJECT
public:
    FolderCubit(SyncSessionHolder &session, std::shared_ptr<sync::SyncDatabase> db, const Clock &clock = Clock::system(),
                QObject *parent = nullptr);
    ~FolderCubit() override;

    QCoro::Task<void> createFolder(QString color, QString title);
    QCoro::Task<void> updateFolder(QString color, std::optional<QString> description, QString icon, QString id,
                                   QString title);
    QCoro::Task<void> deleteFolder(QString id);
    std::optional<Folder> getFolderById(const QString &id) const;

    void close() override;

private:
    void onSessionChanged();
    void startWatch();
    bool connected() const;
    void emitStatus(FolderStatus status);
    void emitStatus(FolderStatus status, const FolderState::Changes &changes);
    void fail(const QString &logText, const QString &stateText, const QString &error);

    SyncSessionHolder &m_session;
    std::shared_ptr<sync::SyncDatabase> m_db;
    const Clock &m_clock;
    FolderRepository m_folders;
    std::unique_ptr<LiveQuery<QList<Folder>>> m_watch;
    QMetaObject::Connection m_sessionConnection;
};

} // namespace corvane
