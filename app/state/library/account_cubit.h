#pragma once

// The state holder behind the account card and the account page: the
// signed-in user's name, e-mail and avatar (from the user's own contact, the
// one with the account's e-mail, when there is one), sign-out and account
// deletion.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/repositories/live_query.h"
#include "app/state/cubit.h"

#include <QCoroTask>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace corvane::auth {
class VeskAuthClient;
}

namespace corvane {

class ApiReporting;
class SyncSessionHolder;

enum class AccountStatus { initial, loading, success, error };

struct CORVANE_APP_EXPORT AccountState {
    AccountStatus status = AccountStatus::initial;
    QString displayName;
    QString email;
    std::optional<QString> avatarPath;
    std::optional<Contact> contact;
    std::optional<QString> errorMessage;

    bool operator==(const AccountState &) const = default;
};

class CORVANE_APP_EXPORT AccountCubit final : public Cubit<AccountState> {
    Q_OBJECT
public:
    struct Dependencies {
        // The sign-in client; without one every load ends in an error.
        std::shared_ptr<auth::VeskAuthClient> auth;
        // The REST backend of the active environment.
        QUrl apiBaseUrl;
        ApiReporting *reporting = nullptr;
        // The downloaded picture of an avatar. Default: AvatarService::getLocalAvatarPath.
        std::function<std::optional<QString>(const std::optional<QString> &avatarId)> avatarPath{};
    };

    AccountCubit(SyncSessionHolder &session, Dependencies dependencies, QObject *parent = nullptr);
    ~AccountCubit() override;

    // Wipes the local data (the session refuses with LocalCopyRemovalBlocked
    // while something is not yet safe, and then nothing changes), then
    // forgets the stored credentials.
    QCoro::Task<void> logout();
    // Checks that the local data may be wiped, deletes the account on the
    // server, then signs out. Throws on any failure; a refused check or a
    // refused request leaves everything as it was.
    QCoro::Task<void> deleteAccount();

    void close() override;

private:
    void onSessionChanged();
    QCoro::Task<void> load();
    void startWatches(const QString &email, const QString &userId);
    void stopWatches();
    void resolveAndEmit(const std::optional<Contact> &contact);
    std::optional<QString> avatarPathOf(const std::optional<Contact> &contact) const;

    SyncSessionHolder &m_session;
    Dependencies m_deps;
    std::optional<QString> m_fallbackName;
    QString m_email;
    std::shared_ptr<sync::SyncDatabase> m_db;
    std::unique_ptr<LiveQuery<std::optional<Contact>>> m_contactWatch;
    std::unique_ptr<LiveSignal> m_avatarWatch;
    QMetaObject::Connection m_sessionConnection;
};

} // namespace corvane
