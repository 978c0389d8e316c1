/*
 * Follows the session and publishes the signed-in account. A session change leads either to a
 * reset state, when logged out, or to load(), which reads the credentials, looks up the contact
 * with the account's e-mail and emits a success state. load() then starts two live queries, on
 * that contact and on the avatar table, and both feed resolveAndEmit(), which rebuilds the state
 * from the e-mail and fallback name that load() stored.
 */
#include "app/state/library/account_cubit.h"

#include "app/repositories/contact_repository.h"
#include "app/services/api/api_client.h"
#include "app/services/app_logger.h"
#include "app/services/storage/avatar_service.h"
#include "app/state/sync_session.h"
#include "auth_desktop/src/vesk_auth_client.h"
#include "corvane/live_guard.h"
#include "platform/sync/sync_database.h"

#include <QPointer>

#include <stdexcept>

namespace corvane {

namespace {

// The other fields keep their defaults, so an error also drops the name, e-mail, avatar and
// contact shown before.
AccountState failed(const QString &message)
{
    AccountState s;
    s.status = AccountStatus::error;
    s.errorMessage = message;
    return s;
}

} // namespace

AccountCubit::AccountCubit(SyncSessionHolder &session, Dependencies dependencies, QObject *parent)
    : Cubit(AccountState{}, parent)
    , m_session(session)
    , m_deps(std::move(dependencies))
{
    if (!m_deps.avatarPath)
        m_deps.avatarPath = [](const std::optional<QString> &id) { return AvatarService::getLocalAvatarPath(id); };
    if (!m_deps.reporting)
        m_deps.reporting = &ApiReporting::console();
    m_sessionConnection = connect(&m_session, &SyncSessionHolder::changed, this, [this] { onSessionChanged(); });
    // The signal reports only later changes, so a session that is already logged in has to be
    // picked up here.
    onSessionChanged();
}

// Closing here drops the watches, whose callbacks capture this, before any member is destroyed.
AccountCubit::~AccountCubit() { close(); }

void AccountCubit::onSessionChanged()
{
    if (isClosed())
        return;
    const SyncSessionSnapshot snap = m_session.snapshot();
    if (!snap.isLoggedIn) {
        stopWatches();
        emitState(AccountState{});
        return;
    }
    // Other statuses of a logged-in session leave the state as it is. Offline is enough, since the
    // contact is read from the session's own database.
    if (snap.status == PowerSyncStatus::connected || snap.status == PowerSyncStatus::offline)
        load();
}

QCoro::Task<void> AccountCubit::load()
{
    if (state().status == AccountStatus::loading)
        co_return; // one load at a time
    // Taken before the first co_await and tested after each one, because the holder can be closed
    // or destroyed while the task is suspended.
    const LiveGuard guard(this);
    AccountState loading;
    loading.status = AccountStatus::loading;
    emitState(loading);
    QString failure;
    try {
        if (!m_deps.auth)
            throw std::runtime_error("No sign-in client");
        auto auth = m_deps.auth;
        auto asking = auth->credentials();
        const auth::VeskAuthCredentials credentials = co_await std::move(asking);
        if (!guard)
            co_return;
        const QString email = credentials.user.email.value_or(QString());
        const QString name = credentials.user.name.value_or(QString());
        if (email.isEmpty()) {
            emitState(failed(QStringLiteral("No email address available")));
            co_return;
        }
        // Shown when no contact carries the account's e-mail: the account name, or the e-mail if
        // that name is empty.
        m_fallbackName = name.isEmpty() ? email : name;
        const std::optional<QString> userId = m_session.getUserId();
        if (!userId) {
            emitState(failed(QStringLiteral("User ID not found")));
            co_return;
        }
        const std::shared_ptr<sync::SyncDatabase> db = m_session.database();
        if (!db)
            throw std::runtime_error("Database not initialized");
        std::optional<Contact> contact;
        {
            const ContactRepository contacts(*db);
            auto pending = contacts.getByEmail(email, *userId);
            contact = co_await std::move(pending);
        }
        if (!guard)
            co_return;
        // Stored before startWatches(), whose callbacks read m_email and m_fallbackName and whose
        // queries run on m_db.
        m_email = email;
        m_db = db;
        AccountState loaded;
        loaded.status = AccountStatus::success;
        loaded.displayName = contact ? contact->displayName() : *m_fallbackName;
        loaded.email = email;
        loaded.avatarPath = avatarPathOf(contact);
        loaded.contact = contact;
        emitState(loaded);
        startWatches(email, *userId);
        co_return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!guard)
        co_return;
    AppLogger::error(QStringLiteral("Error loading account data"), failure);
    emitState(failed(QStringLiteral("Failed to load account data: ") + failure));
}

std::optional<QString> AccountCubit::avatarPathOf(const std::optional<Contact> &contact) const
{
    if (!contact || !contact->hasAvatar())
        return std::nullopt;
    return m_deps.avatarPath(contact->avatarFileId);
}

void AccountCubit::startWatches(const QString &email, const QString &userId)
{
    stopWatches();
    m_contactWatch = ContactRepository(*m_db).watchByEmail(email, userId);
    m_contactWatch->listen([this](const std::optional<Contact> &contact) { resolveAndEmit(contact); },
                           [](const QString &error) {
                               AppLogger::error(QStringLiteral("Error watching contact by email"), error);
                           });
    m_avatarWatch = makeLiveQuery<sync::Rows>(
        m_db->watch(QStringLiteral("SELECT id, state, local_uri FROM avatar_attachments")),
        [](const sync::Rows &rows) { return rows; });
    // The rows serve only as a signal that some attachment changed. The path is looked up again
    // for the contact already in the state, and emitState() drops the result if nothing differs.
    m_avatarWatch->listen([this](const sync::Rows &) {
        if (!isClosed() && state().status == AccountStatus::success && state().contact)
            resolveAndEmit(state().contact);
    });
}

void AccountCubit::stopWatches()
{
    m_contactWatch.reset();
    m_avatarWatch.reset();
}

void AccountCubit::resolveAndEmit(const std::optional<Contact> &contact)
{
    if (isClosed())
        return;
    const QString name = m_fallbackName.value_or(m_email);
    const std::optional<QString> avatar = avatarPathOf(contact);
    const AccountStatus status = state().status;
    // Only success and loading are accepted, so a late result cannot turn an error or a reset
    // state back into a signed-in one. Loading counts because the watches of the previous load
    // keep running during a reload.
    if (status != AccountStatus::success && status != AccountStatus::loading)
        return;
    AccountState next;
    next.status = AccountStatus::success;
    next.displayName = contact ? contact->displayName() : name;
    next.email = m_email;
    next.avatarPath = avatar;
    next.contact = contact;
    emitState(next);
}

QCoro::Task<void> AccountCubit::logout()
{
    // Copied so that the client stays alive across the awaits and the steps after the wipe use no
    // member.
    auto auth = m_deps.auth;
    {
        auto wiping = m_session.disconnectAndClearDatabase();
        co_await std::move(wiping); // a refusal reaches the caller; the credentials stay
    }
    if (!auth)
        co_return;
    std::optional<QString> failure;
    bool complete = true;
    // The data is already wiped by now, so a failure to clear the credentials is logged and not
    // thrown.
    try {
        auto clearing = auth->clearCredentials();
        complete = co_await std::move(clearing);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure)
        AppLogger::warning(QStringLiteral("Failed to clear local credentials during logout: ") + *failure);
    else if (!complete)
        AppLogger::warning(QStringLiteral("Credentials manager reported logout was incomplete"));
}

QCoro::Task<void> AccountCubit::deleteAccount()
{
    // Nothing may be lost locally once the account is gone on the server.
    {
        auto checking = m_session.ensureSafeToWipe();
        co_await std::move(checking);
    }
    {
        auto api = std::make_shared<ApiClient>(m_deps.apiBaseUrl, m_deps.auth, *m_deps.reporting);
        auto deleting = api->deleteAccount();
        co_await std::move(deleting);
    }
    auto signingOut = logout();
    co_await std::move(signingOut);
}

void AccountCubit::close()
{
    if (isClosed())
        return;
    // Session changes and watch results are cut off first and the flag is set last. The early
    // return above lets the destructor call this again after an explicit close.
    disconnect(m_sessionConnection);
    stopWatches();
    Cubit::close();
}

} // namespace corvane
