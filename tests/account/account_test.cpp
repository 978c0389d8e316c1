// The account holder over the real sync session against corvane-cloud:
// account data, the sign-out wipe, account deletion and the missing-upload
// issue.
#include "session_fixture.h"

#include "app/repositories/contact_repository.h"
#include "app/state/library/account_cubit.h"
#include "app/views/root_route_resolver.h"

#include <QDir>
#include <QFile>

using namespace corvane;
using namespace corvane::testing;

namespace {

using S = PowerSyncStatus;

// Brings a session up to a finished first sync and builds the holder under test on it. The holders
// are locals of the tests, so they are gone before the fixture whose members their avatarPath
// callback reads.
class AccountTest : public SessionTest {
protected:
    // Alice signed in, connected and synced.
    PowerSyncCubit &connected()
    {
        signIn(QStringLiteral("alice"));
        PowerSyncCubit &cubit = makeCubit();
        runTask(cubit.initialize());
        // An EXPECT, since the fatal ASSERT macros only work in functions that return void. If the
        // first sync never comes, the failure is recorded and the test still gets the cubit.
        EXPECT_TRUE(waitForState([](const PowerSyncState &s) { return s.hasInitialSync; }));
        dropProvisionedContacts(cubit, QStringLiteral("alice"));
        return cubit;
    }
    std::unique_ptr<AccountCubit> account(PowerSyncCubit &session, QUrl api = {})
    {
        AccountCubit::Dependencies d;
        d.auth = session.authClient();
        // A URL passed in redirects only this holder's account calls; the session stays on the
        // test server. That lets a test fail the server call while the session itself is still
        // connected.
        d.apiBaseUrl = api.isEmpty() ? m_cloud->apiUrl() : api;
        d.reporting = &m_reporting;
        // Looks the id up in avatarsOnDisk on each call, so a test can make an avatar appear later
        // by adding its id. "face" gives "/pictures/face.jpg" once it is in the set; no file is
        // read.
        d.avatarPath = [this](const std::optional<QString> &id) -> std::optional<QString> {
            if (!id || !avatarsOnDisk.contains(*id))
                return std::nullopt;
            return QStringLiteral("/pictures/") + *id + QStringLiteral(".jpg");
        };
        return std::make_unique<AccountCubit>(session, std::move(d));
    }
    // A podcast file of the account queued for upload.
    void queueUpload(PowerSyncCubit &cubit, const QString &id, const QString &owner = QStringLiteral("alice"))
    {
        // Writes the row straight into the table and creates no file: "take1" points at
        // attachments/take1.bin, which isn't there unless the test makes it. The owner goes into
        // meta_data only, so a row can belong to another account on the same database.
        runTask(cubit.db().execute(
            QStringLiteral("INSERT INTO podcast_attachments (id, filename, local_uri, state, meta_data) "
                           "VALUES (?, ?, ?, 1, ?)"),
            {id, id + QStringLiteral(".bin"), QStringLiteral("attachments/") + id + QStringLiteral(".bin"),
             QStringLiteral("{\"owner\":\"%1\"}").arg(owner)}));
    }
    void setUserPreferences()
    {
        // The first three keys must be gone after a sign-out, while theme_mode must survive it.
        m_prefs.setString(QStringLiteral("video_source_path_r1"), QStringLiteral("/videos/a.mov"));
        m_prefs.setString(QStringLiteral("picker_dir_avatar"), QStringLiteral("/home/alice"));
        m_prefs.setBool(QStringLiteral("account_provisioned"), true);
        m_prefs.setString(QStringLiteral("theme_mode"), QStringLiteral("dark"));
    }
    QSet<QString> avatarsOnDisk;
};

TEST_F(AccountTest, ShowsTheOwnContactOrTheProfileAndFollowsTheAvatarDownload)
{
    PowerSyncCubit &session = connected();
    auto holder = account(session);
    ASSERT_TRUE(waitUntil([&] { return holder->state().status == AccountStatus::success; }));
    // No contact with the account's e-mail: the profile's name.
    EXPECT_EQ(holder->state().displayName, QStringLiteral("alice"));
    EXPECT_EQ(holder->state().email, QStringLiteral("alice@example.com"));
    EXPECT_FALSE(holder->state().contact);

    // The e-mail ties this contact to the account. The empty argument between the two names must
    // leave no gap, as the expected display name is "Alice Liddell" with a single space.
    Contact own = Contact::create("#59B982", "alice@example.com", "Alice", "", "Liddell", "alice");
    own = own.copyWith(own.updatedAt, {.avatarFileId = QStringLiteral("face")});
    runTask(ContactRepository(session.db()).create(own));
    // The session's live queries run on its fake timers.
    const auto settled = [&](const std::function<bool()> &done) {
        // Each poll moves the fake clock on by 50 ms before it looks; without that the live
        // queries would not run and the wait would time out.
        return waitUntil([&] {
            m_timers.advance(std::chrono::milliseconds(50));
            return done();
        });
    };
    ASSERT_TRUE(settled([&] { return holder->state().contact.has_value(); }));
    EXPECT_EQ(holder->state().displayName, QStringLiteral("Alice Liddell"));
    EXPECT_FALSE(holder->state().avatarPath); // not downloaded yet

    // The id is added before the row is inserted, because the insert is what wakes the live query.
    // In the other order the holder could look up the path too early and get none.
    avatarsOnDisk << QStringLiteral("face");
    runTask(session.db().execute(QStringLiteral("INSERT INTO avatar_attachments (id, filename, state) VALUES "
                                                "('face', 'face.jpg', 3)")));
    ASSERT_TRUE(settled([&] { return holder->state().avatarPath.has_value(); }));
    EXPECT_EQ(holder->state().avatarPath, QStringLiteral("/pictures/face.jpg"));
}

TEST_F(AccountTest, SignOutWithAnUnsentUploadIsRefusedAndChangesNothing)
{
    PowerSyncCubit &session = connected();
    setUserPreferences();
    auto holder = account(session);
    ASSERT_TRUE(waitUntil([&] { return holder->state().status == AccountStatus::success; }));
    const AccountState before = holder->state();
    queueUpload(session, QStringLiteral("take1"));

    try {
        runTask(holder->logout());
        FAIL() << "expected a refusal";
    } catch (const LocalCopyRemovalBlocked &e) {
        EXPECT_FALSE(e.legacyUnverified);
        EXPECT_STREQ(e.what(), "Local copies cannot be removed until all changes have uploaded");
    }
    EXPECT_EQ(session.state().status, S::connected);
    EXPECT_TRUE(session.state().isLoggedIn);
    EXPECT_EQ(holder->state(), before);
    EXPECT_EQ(m_prefs.getString(QStringLiteral("id")), QStringLiteral("alice"));
    EXPECT_EQ(m_prefs.getString(QStringLiteral("picker_dir_avatar")), QStringLiteral("/home/alice"));
    EXPECT_TRUE(runTask(m_auth->hasValidCredentials()));
    EXPECT_EQ(runTask(session.db().getAll(QStringLiteral("SELECT id FROM podcast_attachments"))).size(), 1);
    // The watchers stopped for the check run again.
    EXPECT_TRUE(std::static_pointer_cast<StandInPodcastQueue>(session.state().veskQueue)->watching);

    // Refused account deletion never reaches the server.
    EXPECT_THROW(runTask(holder->deleteAccount()), LocalCopyRemovalBlocked);
    // Zero means that the server has recorded no deletion; the test of a successful deletion
    // expects a value above zero.
    EXPECT_EQ(m_cloud->store().accountDeletedAt(QStringLiteral("alice")), 0);
}

TEST_F(AccountTest, SignOutWithEverythingSentWipesInOrderAndKeepsAppPreferences)
{
    PowerSyncCubit &session = connected();
    setUserPreferences();
    const QString media = m_dir.filePath(QStringLiteral("app/attachments"));
    QDir().mkpath(media);
    // Opening the temporary for writing creates an empty file, and its destructor closes it at
    // once. No table row refers to x.bin, so the wipe has to clear the folder itself, not just the
    // files it has rows for.
    QFile(media + QStringLiteral("/x.bin")).open(QIODevice::WriteOnly);
    runTask(session.db().execute(QStringLiteral("INSERT INTO folders (id, owner_id, title) VALUES ('f', 'alice', 'F')")));
    // The folder row first waits in ps_crud for its upload. Signing out before that queue is empty
    // would be refused for unsent changes, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return runTask(session.db().getAll(QStringLiteral("SELECT 1 FROM ps_crud"))).isEmpty(); }));
    auto holder = account(session);
    ASSERT_TRUE(waitUntil([&] { return holder->state().status == AccountStatus::success; }));
    // Taken before the sign-out, so the queue can still be examined afterwards, whatever the
    // session state then holds.
    const auto queue = std::static_pointer_cast<StandInPodcastQueue>(session.state().veskQueue);

    runTask(holder->logout());
    const PowerSyncState &s = session.state();
    EXPECT_EQ(s.status, S::disconnected);
    EXPECT_FALSE(s.isLoggedIn);
    EXPECT_FALSE(s.hasInitialSync);
    EXPECT_EQ(holder->state(), AccountState{});
    for (const char *key : {"id", "auth_config_fingerprint", "local_data_owner_id", "account_provisioned_alice",
                            "account_provisioned", "video_source_path_r1", "picker_dir_avatar"})
        EXPECT_FALSE(m_prefs.keys().contains(QString::fromLatin1(key))) << key;
    EXPECT_EQ(m_prefs.getString(QStringLiteral("theme_mode")), QStringLiteral("dark"));
    EXPECT_TRUE(runTask(session.db().getAll(QStringLiteral("SELECT id FROM folders"))).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(media + QStringLiteral("/x.bin")));
    EXPECT_FALSE(queue->watching);
    EXPECT_FALSE(queue->closed); // only its watchers stop
    EXPECT_FALSE(runTask(m_auth->hasValidCredentials()));
}

TEST_F(AccountTest, DeleteAccountReachesTheServerThenSignsOut)
{
    PowerSyncCubit &session = connected();
    // The server is not reached: nothing local is touched.
    auto unreachable = account(session, QUrl(QStringLiteral("http://127.0.0.1:9")));
    EXPECT_THROW(runTask(unreachable->deleteAccount()), std::exception);
    EXPECT_TRUE(session.state().isLoggedIn);
    EXPECT_EQ(m_prefs.getString(QStringLiteral("id")), QStringLiteral("alice"));

    auto holder = account(session);
    runTask(holder->deleteAccount());
    EXPECT_GT(m_cloud->store().accountDeletedAt(QStringLiteral("alice")), 0);
    EXPECT_EQ(session.state().status, S::disconnected);
    EXPECT_FALSE(m_prefs.keys().contains(QStringLiteral("id")));
    EXPECT_FALSE(runTask(m_auth->hasValidCredentials()));
}

namespace {

// Its podcast queue refuses to start while a queued upload has lost its file.
class StrictServices final : public StandInSessionServices {
public:
    class Queue final : public StandInPodcastQueue {
    public:
        Queue(std::shared_ptr<PodcastFilesRepository> repository, QString root)
            : StandInPodcastQueue(std::move(repository)), m_root(std::move(root))
        {
        }
        QCoro::Task<void> init() override
        {
            // The test counts on this leaving out other owners' rows: Bob's upload has no file
            // either, yet the session starts again while his row is still in the table.
            const sync::Rows uploads = co_await repository().pendingUploads();
            for (const auto &row : uploads)
                if (!QFileInfo::exists(m_root + QLatin1Char('/') + row.value("local_uri").toString()))
                    throw LocalUploadMissing();
            co_await StandInPodcastQueue::init();
        }

    private:
        QString m_root;
    };
    explicit StrictServices(QString root) : m_root(std::move(root)) {}
    // The root is handed on because local_uri is stored relative to it: "attachments/kept.bin" is
    // looked for below the app folder.
    std::shared_ptr<PodcastAttachmentQueue> createPodcastQueue(std::shared_ptr<VeskApiService>,
                                                               std::shared_ptr<PodcastFilesRepository> repository,
                                                               QDateTime, std::shared_ptr<DownloadTracker>) override
    {
        return std::make_shared<Queue>(std::move(repository), m_root);
    }

private:
    QString m_root;
};

} // namespace

TEST_F(AccountTest, DiscardingMissingUploadsKeepsThoseWithFilesAndStartsAgain)
{
    signIn(QStringLiteral("alice"));
    const QString root = m_dir.filePath(QStringLiteral("app"));
    auto d = dependencies();
    d.services = std::make_shared<StrictServices>(root);
    PowerSyncCubit &session = makeCubit(std::move(d));
    // Starts while the table has no uploads, so the strict queue lets it through. The rows are
    // added only afterwards; the check meets them at the next start.
    runTask(session.initialize());
    queueUpload(session, QStringLiteral("gone"));
    queueUpload(session, QStringLiteral("kept"));
    queueUpload(session, QStringLiteral("bobs"), QStringLiteral("bob"));
    QDir().mkpath(root + QStringLiteral("/attachments"));
    QFile(root + QStringLiteral("/attachments/kept.bin")).open(QIODevice::WriteOnly);
    session.close();
    closeCubit();

    auto d2 = dependencies();
    d2.services = std::make_shared<StrictServices>(root);
    PowerSyncCubit &again = makeCubit(std::move(d2));
    runTask(again.initialize());
    // The LocalUploadMissing thrown by the queue's init() surfaces here as an issue in the state,
    // not as an exception from initialize(), and the user isn't logged in until it is settled.
    EXPECT_EQ(again.state().localDataIssue, LocalDataIssue::missingUpload);
    EXPECT_FALSE(again.state().isLoggedIn);

    runTask(again.discardMissingUploads());
    EXPECT_TRUE(m_log.join('\n').contains("Discarding pending upload gone: its local file is missing"));
    QStringList left;
    for (const auto &row : runTask(again.db().getAll(QStringLiteral("SELECT id FROM podcast_attachments ORDER BY id"))))
        left << row.value("id").toString();
    // Only "gone" may be deleted: "kept" has its file, and "bobs" belongs to another account
    // although its file is missing too.
    EXPECT_EQ(left, (QStringList{"bobs", "kept"}));
    EXPECT_EQ(again.state().localDataIssue, std::nullopt);
    EXPECT_TRUE(again.state().isLoggedIn);
}

TEST_F(AccountTest, ADatabaseOfANewerBuildEndsInItsOwnStateNotTheSignInPage)
{
    signIn(QStringLiteral("alice"));
    {
        PowerSyncCubit &first = makeCubit();
        runTask(first.initialize());
        // A migration id this high makes the database look as if a newer build had written it,
        // which the next start has to notice.
        runTask(first.db().execute(QStringLiteral("INSERT INTO _migrations (id, down_migrations) VALUES (9999, NULL)")));
        closeCubit();
    }
    // The first session may have opened streams of its own; clearing the record makes the final
    // check speak for the second session alone.
    m_transport->opened.clear();
    PowerSyncCubit &cubit = makeCubit();
    runTask(cubit.initialize());
    const SyncSessionSnapshot s = cubit.snapshot();
    EXPECT_EQ(s.status, S::error);
    EXPECT_TRUE(s.databaseTooNew);
    EXPECT_FALSE(s.isLoggedIn);
    EXPECT_EQ(s.errorMessage, QString::fromLatin1(PowerSyncCubit::kDatabaseTooNewMessage));
    EXPECT_EQ(resolveRootRoute(s), RootRoute::loading);
    EXPECT_TRUE(m_transport->opened.isEmpty());
}

} // namespace
