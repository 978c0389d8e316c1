// The sync session against corvane-cloud, its own timers on the fake clock.
#include "session_fixture.h"

#include "app/services/engine/completion.h"
#include "app/views/loading_screen.h"
#include "app/views/pages/login_page.h"
#include "app/views/root_router.h"

#include <QCoroSignal>
#include <QTcpServer>
#include <QTcpSocket>

#include <SQLiteCpp/SQLiteCpp.h>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

using S = PowerSyncStatus;

// Yields a row once the folder with the bound id is in the local database. waitForRow runs it with
// an id such as "f1" to wait until a row has come down the stream.
const QString kFolderSql = QStringLiteral("SELECT id FROM folders WHERE id = ?");

// Writes the folder straight into the server's store, so it reaches the client through sync and
// not as a local change. The user is also the owner_id, and id "f1" gets the title "Folder f1".
// The function must return void, because a failing ASSERT leaves it with a bare return; that ends
// the helper but not the calling test.
void putFolder(cloud::CloudServer &cloud, const QString &user, const QString &id)
{
    ASSERT_EQ(cloud.store().put(user, QStringLiteral("folders"), id,
                                QJsonObject{{"owner_id", user}, {"title", QStringLiteral("Folder ") + id}}),
              cloud::WriteStatus::Ok);
}

} // namespace

// --- Start-up ----------------------------------------------------------------

TEST_F(SessionTest, StartUpSignedOutOpensTheDatabaseAndStops)
{
    PowerSyncCubit &cubit = makeCubit();
    runTask(cubit.initialize());

    // Each Step is a status followed by three flags: logged in, first sync done, and queues
    // present. The comparison covers the whole recorded list, so an extra, missing or reordered
    // state change fails it too.
    EXPECT_EQ(steps(), (std::vector<Step>{{S::initializing, false, false, false}, {S::ready, false, false, false}}));
    EXPECT_TRUE(cubit.state().db);
    EXPECT_TRUE(QFileInfo::exists(databasePath()));
    EXPECT_TRUE(m_transport->opened.isEmpty()) << "no connect while signed out";
    EXPECT_EQ(cubit.getUserId(), std::nullopt);
}

TEST_F(SessionTest, StartUpSignedInProvisionsConnectsAndReportsTheFirstSync)
{
    // The sign-in and the server folder are both in place before the cubit exists, so one
    // initialize() has to carry the session from the stored user id through provisioning to the
    // first synced row.
    signIn(QStringLiteral("alice"));
    putFolder(*m_cloud, QStringLiteral("alice"), QStringLiteral("f1"));
    PowerSyncCubit &cubit = makeCubit();
    runTask(cubit.initialize());
    ASSERT_TRUE(waitForState([](const PowerSyncState &s) { return s.hasInitialSync; }));

    // The queues appear while the status is still initializing, and the login flag follows at
    // ready. Connected is recorded twice: first when the stream is up, then again with the sync
    // flag once the first data is in. A listener therefore can't take connected to mean that the
    // data has arrived.
    EXPECT_EQ(steps(), (std::vector<Step>{{S::initializing, false, false, false},
                                          {S::initializing, false, false, true},
                                          {S::ready, true, false, true},
                                          {S::connecting, true, false, true},
                                          {S::connected, true, false, true},
                                          {S::connected, true, true, true}}));
    const PowerSyncState &s = cubit.state();
    // Two fields of the state share one queue object. The comparison is of pointers, so two equal
    // but separate queues would fail.
    EXPECT_EQ(s.veskQueue, s.recordingQueue);
    EXPECT_EQ(s.veskQueue->repository().ownerId(), QStringLiteral("alice"));
    EXPECT_TRUE(s.avatarQueue && s.recordingAttachmentSyncService && s.downloadTracker && s.storage);
    // The cast is unchecked and holds because the fixture's services hand out StandInPodcastQueue
    // objects. A test that supplies other services must not rely on it.
    EXPECT_TRUE(std::static_pointer_cast<StandInPodcastQueue>(s.veskQueue)->hasRecordingParker());
    EXPECT_TRUE(waitForRow(kFolderSql, {QStringLiteral("f1")}));
    EXPECT_TRUE(m_cloud->store().isProvisioned(QStringLiteral("alice")));
    // These three preferences are what later starts go by: the provisioned flag is kept per user,
    // the fingerprint is compared at start-up, and the owner id tells whose rows are in the local
    // database.
    EXPECT_EQ(m_prefs.getBool(QStringLiteral("account_provisioned_alice")), true);
    EXPECT_EQ(m_prefs.getString(QStringLiteral("auth_config_fingerprint")), QStringLiteral("fp-current"));
    EXPECT_EQ(m_prefs.getString(QStringLiteral("local_data_owner_id")), QStringLiteral("alice"));
    EXPECT_EQ(std::static_pointer_cast<StandInSessionServices>(m_services)->reapCount, 1);
}

// The wait after ready holds back only the background work (the file queues',
// the reclaiming of working copies after the first sync): the session goes
// through the same states, connects and syncs meanwhile, and the work goes
// ahead when the wait ends.
TEST_F(SessionTest, TheWaitAfterReadyHoldsBackOnlyTheQueuesBackgroundWork)
{
    signIn(QStringLiteral("alice"));
    // The gate is shared between the test and the lambda, so the test decides when the wait ends.
    // Until complete() is called, the coroutine returned by afterReady stays suspended.
    std::shared_ptr<Completion> wait = Completion::create();
    PowerSyncCubit::Dependencies d = dependencies();
    d.afterReady = [wait]() -> QCoro::Task<void> { co_await wait->wait(); };
    PowerSyncCubit &cubit = makeCubit(std::move(d));
    runTask(cubit.initialize());
    // Reaching the first sync with the gate still shut is the point of the test: if the session
    // itself awaited afterReady, this wait would run out.
    ASSERT_TRUE(waitForState([](const PowerSyncState &s) { return s.hasInitialSync; }));

    EXPECT_EQ(steps(), (std::vector<Step>{{S::initializing, false, false, false},
                                          {S::initializing, false, false, true},
                                          {S::ready, true, false, true},
                                          {S::connecting, true, false, true},
                                          {S::connected, true, false, true},
                                          {S::connected, true, true, true}}));
    ASSERT_TRUE(cubit.database());
    EXPECT_TRUE(cubit.database()->backgroundWorkHeld());
    // The reference outlives the temporary pointer made by the cast because m_services keeps the
    // object alive. It reads the live count, so the same name serves for 0 before the gate opens
    // and 1 after.
    const auto &services = *std::static_pointer_cast<StandInSessionServices>(m_services);
    EXPECT_EQ(services.reapCount, 0) << "no reclaiming while held";
    wait->complete();
    // The release is not expected at once: complete() lets the waiting coroutine go on, and the
    // event loop may have to run before the hold is lifted. The reclaiming is expected to be done
    // by the time the hold is seen to be gone.
    EXPECT_TRUE(waitUntil([&] { return !cubit.database()->backgroundWorkHeld(); }));
    EXPECT_EQ(services.reapCount, 1);
    closeCubit();
}

// Runs one start-up three times against a gate placed before the opening of the database. The gate
// is opened in all three cases, also after a close or a destruction, because the risk lies in the
// suspended start resuming then and creating the file after all.
TEST_F(SessionTest, StartUpOpensTheDatabaseOnlyOnceItsWaitIsOverAndNotWhenClosedMeanwhile)
{
    enum class Meanwhile { nothing, close, destroy };
    const struct {
        const char *name;
        Meanwhile meanwhile;
    } cases[] = {
        {"the wait ends", Meanwhile::nothing},
        {"closed while waiting", Meanwhile::close},
        {"destroyed while waiting", Meanwhile::destroy},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture and one path. A file left by the first case would make the
        // later checks for its absence fail, and old severe reports would be counted against the
        // wrong case.
        QFile::remove(databasePath());
        m_reporting.severe.clear();
        std::shared_ptr<Completion> wait = Completion::create();
        PowerSyncCubit::Dependencies d = dependencies();
        d.beforeOpen = [wait]() -> QCoro::Task<void> { co_await wait->wait(); };
        PowerSyncCubit &cubit = makeCubit(std::move(d));
        cubit.init();
        // Gives the start 50 ms of event loop time to go wrong. Without it the checks below could
        // pass just because nothing had run yet.
        processEventsFor(50ms);

        // The loading screen's state while waiting, with nothing opened yet.
        EXPECT_EQ(steps(), (std::vector<Step>{{S::initializing, false, false, false}}));
        EXPECT_FALSE(cubit.database());
        EXPECT_FALSE(QFileInfo::exists(databasePath()));

        // After m_cubit.reset() the cubit reference is dangling. The branch for the closed and
        // destroyed cases below therefore looks only at the file, the recorded steps and the
        // reports, and doesn't touch cubit.
        if (c.meanwhile == Meanwhile::close)
            cubit.close();
        else if (c.meanwhile == Meanwhile::destroy)
            m_cubit.reset();
        wait->complete();

        if (c.meanwhile == Meanwhile::nothing) {
            ASSERT_TRUE(waitForState([](const PowerSyncState &s) { return s.status == S::ready; }));
            EXPECT_EQ(steps(), (std::vector<Step>{{S::initializing, false, false, false}, {S::ready, false, false, false}}));
            EXPECT_TRUE(cubit.state().db);
            EXPECT_TRUE(QFileInfo::exists(databasePath()));
        } else {
            // There is no state change to wait for when nothing should happen, so the test lets
            // events run for 100 ms and then checks that no file and no second step has appeared.
            processEventsFor(100ms);
            EXPECT_FALSE(QFileInfo::exists(databasePath()));
            EXPECT_EQ(steps(), (std::vector<Step>{{S::initializing, false, false, false}}));
        }
        EXPECT_TRUE(m_reporting.severe.isEmpty()) << m_reporting.severe.join(u'\n').toStdString();
        closeCubit();
    }
}

TEST_F(SessionTest, StartUpWithAStaleIdentityFingerprintSignsOut)
{
    signIn(QStringLiteral("alice"));
    // The sign-in test above shows "fp-current" as the value in force, so "fp-old" counts as a
    // mismatch. The credentials themselves are left alone, which makes the fingerprint the reason
    // for the sign-out.
    m_prefs.setString(QStringLiteral("auth_config_fingerprint"), QStringLiteral("fp-old"));
    PowerSyncCubit &cubit = makeCubit();
    runTask(cubit.initialize());

    // The queues of the stored id come first; the login test then drops it.
    EXPECT_EQ(steps(), (std::vector<Step>{{S::initializing, false, false, false},
                                          {S::initializing, false, false, true},
                                          {S::ready, false, false, true}}));
    // Both the user id and the old fingerprint must go. The next start then finds no stored user
    // and nothing left to compare, and takes the signed-out path.
    EXPECT_EQ(m_prefs.getString(QStringLiteral("id")), std::nullopt);
    EXPECT_EQ(m_prefs.getString(QStringLiteral("auth_config_fingerprint")), std::nullopt);
    EXPECT_TRUE(m_log.join('\n').contains(QStringLiteral("Auth config has changed — clearing stale session. stored=fp-old")));
    EXPECT_TRUE(m_transport->opened.isEmpty());
}

TEST_F(SessionTest, StartUpWithCredentialsThatCanNoLongerBeRenewedSignsOut)
{
    signIn(QStringLiteral("alice"));
    // A matching fingerprint lets the start get past that check, so the sign-out below comes from
    // the credentials.
    m_prefs.setString(QStringLiteral("auth_config_fingerprint"), QStringLiteral("fp-current"));
    host::CredentialsFile file(credentialsPath());
    auto stored = file.load();
    ASSERT_TRUE(stored);
    // Both changes are needed. A token that expired 60 s ago could still be renewed with a refresh
    // token, and the offline test further down shows that such a session is kept. Only an expired
    // token with no means of renewal counts as gone for good.
    stored->expiresAt = m_clock.now().addSecs(-60);
    stored->refreshToken.clear();
    ASSERT_TRUE(file.save(*stored));

    PowerSyncCubit &cubit = makeCubit();
    runTask(cubit.initialize());

    EXPECT_EQ(steps(), (std::vector<Step>{{S::initializing, false, false, false},
                                          {S::initializing, false, false, true},
                                          {S::ready, false, false, true}}));
    EXPECT_EQ(m_prefs.getString(QStringLiteral("id")), std::nullopt);
    EXPECT_TRUE(m_log.join('\n').contains(QStringLiteral("Persisted user ID found without valid Auth0 credentials")));
    EXPECT_TRUE(m_transport->opened.isEmpty());
}

// --- Provisioning ------------------------------------------------------------

TEST_F(SessionTest, RetryableProvisioningOnANeverSyncedDatabaseGoesOfflineAndRetriesAfterFiveSeconds)
{
    // The fault answers a single provisioning request with 503, so the first attempt fails and the
    // retry gets through. The user stays logged in meanwhile, as a server that can't be reached
    // says nothing about the credentials.
    signIn(QStringLiteral("alice"));
    m_cloud->faults().failNext(QStringLiteral("api"), 503, 1, QStringLiteral("/api/provision-account/"));
    PowerSyncCubit &cubit = makeCubit();
    runTask(cubit.initialize());

    EXPECT_EQ(cubit.state().status, S::offline);
    EXPECT_TRUE(cubit.state().isLoggedIn);
    EXPECT_EQ(cubit.state().errorMessage, QStringLiteral("Could not reach the server to set up your account"));
    EXPECT_TRUE(m_transport->opened.isEmpty()) << "no stream before the account exists";

    // The retry is due at 5000 ms on the fake clock: at 4999 ms the status must still be offline,
    // and one more millisecond starts the new attempt. The attempt itself does real network work,
    // hence the wait that follows.
    m_timers.advance(4999ms);
    EXPECT_EQ(cubit.state().status, S::offline);
    m_timers.advance(1ms);
    ASSERT_TRUE(waitForState([](const PowerSyncState &s) { return s.status == S::connected; }));
    EXPECT_EQ(cubit.state().errorMessage, std::nullopt);
    EXPECT_TRUE(m_cloud->store().isProvisioned(QStringLiteral("alice")));

    // Provisioned once per user: the next start asks nothing.
    closeCubit();
    // The same fault is armed again as a trap: a provisioning request in the second start would
    // run into the 503. The log is cleared first because the failure in the first start must not
    // be mistaken for a new one.
    m_cloud->faults().failNext(QStringLiteral("api"), 503, 1, QStringLiteral("/api/provision-account/"));
    m_log.clear();
    runTask(makeCubit().initialize());
    EXPECT_EQ(m_cubit->state().status, S::connected);
    EXPECT_FALSE(m_log.join('\n').contains(QStringLiteral("Account provisioning failed")));
}

TEST_F(SessionTest, ASignInWithoutEmailOrNameIsProvisionedWithoutThem)
{
    // UserInfo fails and the ID token of an opaque access token carries no
    // profile: the user is signed in without e-mail and name.
    m_cloud->settings().accessTokens = cloud::AccessTokens::Opaque;
    // Opaque tokens and the failing request have to be set up before signIn, since that is when
    // the profile is looked up. The fault covers one request, so later calls to the identity
    // service work as usual.
    m_cloud->faults().failNext(QStringLiteral("identity"), 500, 1, QStringLiteral("/userinfo"));
    signIn(QStringLiteral("alice"));
    PowerSyncCubit &cubit = makeCubit();
    runTask(cubit.initialize());

    EXPECT_EQ(cubit.state().status, S::connected);
    EXPECT_TRUE(cubit.state().isLoggedIn);
    EXPECT_EQ(m_prefs.getBool(QStringLiteral("account_provisioned_alice")), true);
    // Reads the server's own table to see what was sent. The missing e-mail and name arrive as
    // empty strings, and the account row still has to exist, which executeStep() confirms.
    SQLite::Statement q(m_cloud->store().database(), "SELECT email, name FROM accounts WHERE sub = 'alice'");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "");
    EXPECT_EQ(q.getColumn(1).getString(), "");
}

TEST_F(SessionTest, UnavailableProvisioningReportsOncePerInstallAndStillSyncs)
{
    // Without a template account the server can't provision, but that is not treated as a failed
    // connection: the stream opens at once instead of the session going offline as it does on a
    // 503.
    m_cloud->settings().templateAccountConfigured = false;
    signIn(QStringLiteral("alice"));
    PowerSyncCubit &cubit = makeCubit();
    runTask(cubit.initialize());
    EXPECT_EQ(cubit.state().status, S::connected);
    runTask(cubit.connect());
    EXPECT_EQ(cubit.state().status, S::connected);

    EXPECT_EQ(m_transport->opened.size(), 2) << "both connects open the stream";
    // Comparing the whole list proves that two connects gave one report. The reported flag is
    // stored in the preferences and so outlasts the cubit, while the account stays unmarked
    // because it was not provisioned.
    EXPECT_EQ(m_reporting.crashes,
              QStringList{QStringLiteral("Provisioning unavailable: deployment has no template account configured — "
                                         "new accounts are starting empty")});
    EXPECT_EQ(m_prefs.getBool(QStringLiteral("provisioning_unavailable_reported")), true);
    EXPECT_EQ(m_prefs.getBool(QStringLiteral("account_provisioned_alice")), std::nullopt);
}

TEST_F(SessionTest, ProvisioningThatHangsIsGivenUpAfterFifteenSeconds)
{
    QTcpServer silent; // accepts and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held;
    // Taking the connection without writing to it leaves the client's request open, so only the
    // client's own time limit can end it. The sockets belong to the server object and go with it;
    // the list just shows that a request has arrived.
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held << silent.nextPendingConnection(); });
    signIn(QStringLiteral("alice"));
    auto d = dependencies();
    d.apiBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
    PowerSyncCubit &cubit = makeCubit(std::move(d));
    cubit.init();
    // The request has to be under way before the fake clock moves. Time advanced earlier would not
    // count towards the limit, and the check at 14999 ms would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return !held.isEmpty(); }));
    EXPECT_EQ(cubit.state().status, S::connecting);

    m_timers.advance(14999ms);
    EXPECT_EQ(cubit.state().status, S::connecting);
    m_timers.advance(1ms);
    ASSERT_TRUE(waitForState([](const PowerSyncState &s) { return s.status == S::offline; }));
    EXPECT_EQ(cubit.state().errorMessage, QStringLiteral("Could not reach the server to set up your account"));
    // Giving up after 15 s leads to the same offline state as a refused request, and so to the
    // same 5 s retry. The server is still silent, so the new attempt stays at connecting.
    m_timers.advance(5s);
    EXPECT_EQ(cubit.state().status, S::connecting);
}

// --- Offline and back --------------------------------------------------------

TEST_F(SessionTest, OfflineRestartKeepsTheFirstSyncFollowsTheScheduleAndResumesTheStream)
{
    // The first session must finish its sync and be closed before the network goes away. Only then
    // does the database hold the checkpoint and the rows f1 and f2 that the restart is measured
    // against.
    const QString alice = QStringLiteral("alice");
    signIn(alice);
    putFolder(*m_cloud, alice, QStringLiteral("f1"));
    putFolder(*m_cloud, alice, QStringLiteral("f2"));
    runTask(makeCubit().initialize());
    ASSERT_TRUE(waitForState([](const PowerSyncState &s) { return s.hasInitialSync; }));
    ASSERT_TRUE(waitForRow(kFolderSql, {QStringLiteral("f2")}));
    closeCubit();

    // Restart without network: the access token has expired and the
    // identity service cannot be reached to renew it.
    host::CredentialsFile file(credentialsPath());
    auto stored = file.load();
    ASSERT_TRUE(stored);
    // The refresh token is kept, unlike in the credentials test above. The token is expired but
    // renewable in principle, so failing to reach the identity service has to end in offline and
    // not in a sign-out.
    stored->expiresAt = m_clock.now().addSecs(-1);
    ASSERT_TRUE(file.save(*stored));
    // A count of 1000 is far more than the attempts below can use up, so each renewal fails until
    // the faults are cleared.
    m_cloud->faults().failNext(QStringLiteral("identity"), 503, 1000);

    PowerSyncCubit &cubit = makeCubit();
    QList<qint64> attempts;
    // Collects one entry per change to connecting, so the size of the list is the number of
    // connection attempts. The loop below compares sizes relative to a count taken just before,
    // which leaves out the attempt made by initialize().
    QObject::connect(&cubit, &SyncSessionHolder::changed, &cubit, [&] {
        if (cubit.state().status == S::connecting)
            attempts << m_clock.steadyMs();
    });
    // Drops what the first session opened, so that the last entry checked at the end belongs to
    // this one.
    m_transport->opened.clear();
    runTask(cubit.initialize());
    // The first-sync flag is already true before the first attempt to connect: it comes from the
    // local database and needs no network. That lets a user who has synced before see their data
    // while offline.
    EXPECT_EQ(steps(), (std::vector<Step>{{S::initializing, false, false, false},
                                          {S::initializing, false, false, true},
                                          {S::ready, true, false, true},
                                          {S::ready, true, true, true},
                                          {S::connecting, true, true, true},
                                          {S::offline, true, true, true}}));
    EXPECT_TRUE(cubit.state().errorMessage->startsWith(QStringLiteral("Failed to connect: ")));

    // Count every change applied to the folders from here on.
    runTask(cubit.db().execute(QStringLiteral("CREATE TEMP TABLE applied(id TEXT, kind TEXT)")));
    // The placeholder is replaced throughout the statement, giving for example applied_INSERT,
    // AFTER INSERT and 'INSERT'. The triggers sit on ps_data__folders, the table beneath the
    // folders view, so they see downloaded rows as well as local ones. SQLite fires temporary
    // triggers only for writes made through the connection that holds them.
    for (const char *kind : {"INSERT", "UPDATE"})
        runTask(cubit.db().execute(QStringLiteral("CREATE TEMP TRIGGER applied_%1 AFTER %1 ON main.ps_data__folders "
                                                  "BEGIN INSERT INTO applied VALUES (new.id, '%1'); END")
                                       .arg(QLatin1String(kind))));
    // Meanwhile: a change on the server, and a local one waiting to go up.
    putFolder(*m_cloud, alice, QStringLiteral("f3"));
    runTask(cubit.db().execute(QStringLiteral("INSERT INTO folders (id, owner_id, title) VALUES (?, ?, ?)"),
                               QStringLiteral("mine"), alice, QStringLiteral("Made offline")));

    // The delay doubles from 5 s and is capped at 60 s: 5, 10, 20, 40, then 60 where doubling
    // would give 80. The repeated 60 shows that the cap holds and that the session doesn't give
    // up.
    const std::vector<int> delays = {5, 10, 20, 40, 60, 60, 60};
    for (int delay : delays) {
        const int before = attempts.size();
        // For the first delay this moves to 4999 ms, where no attempt may have started, and then
        // to 5000 ms, where exactly one must have. The timer callbacks run inside advance(), so
        // the count can be checked straight away.
        m_timers.advance(std::chrono::milliseconds(delay * 1000 - 1));
        ASSERT_EQ(attempts.size(), before) << "early reconnect before " << delay << " s";
        m_timers.advance(1ms);
        ASSERT_EQ(attempts.size(), before + 1) << "no reconnect after " << delay << " s";
        // The next delay starts when this attempt has failed. Advancing the clock before offline
        // is reached would run ahead of the timer and shift the rest of the schedule.
        ASSERT_TRUE(waitForState([](const PowerSyncState &s) { return s.status == S::offline; }));
    }

    // Back online.
    m_cloud->faults().clear();
    // The faults must be gone before the signal, or the attempt it triggers would fail as well.
    // The fake clock stands still from here, so the reconnect is due to the signal and not to the
    // pending 60 s timer.
    emit m_connectivity.onConnectivityChange(true);
    ASSERT_TRUE(waitForState([](const PowerSyncState &s) { return s.status == S::connected; }));
    EXPECT_EQ(cubit.state().errorMessage, std::nullopt);
    ASSERT_TRUE(waitForRow(kFolderSql, {QStringLiteral("f3")}));
    ASSERT_TRUE(waitUntil([&] { return m_cloud->store().row(QStringLiteral("folders"), QStringLiteral("mine")).has_value(); }))
        << "the offline change never reached the server";
    // Waits for the full round trip of the local row: the upload queue ps_crud is empty and the
    // server's copy has come back, which shows as an UPDATE because the INSERT was made locally.
    // Stopping earlier would leave the apply still running during the final checks.
    ASSERT_TRUE(waitUntil([&] {
        return runTask(cubit.db().getAll(QStringLiteral("SELECT 1 FROM ps_crud"))).isEmpty()
               && runTask(cubit.db().getAll(QStringLiteral("SELECT 1 FROM applied WHERE id = 'mine' AND kind = 'UPDATE'")))
                      .size()
                      > 0;
    }));

    ASSERT_FALSE(m_transport->opened.isEmpty());
    EXPECT_GT(m_transport->opened.last(), 0) << "the stream starts again from the stored checkpoint";
    const auto folders = runTask(cubit.db().getAll(QStringLiteral("SELECT id FROM folders ORDER BY id")));
    QStringList ids;
    for (const auto &row : folders)
        ids << row.value("id").toString();
    EXPECT_EQ(ids, (QStringList{"f1", "f2", "f3", "mine"}));
    // The row "mine" is left out as it is written twice by design. What remains must be one INSERT
    // for f3; a download from the beginning would also have written f1 and f2 again.
    const auto applied = runTask(cubit.db().getAll(QStringLiteral("SELECT id, kind FROM applied WHERE id != 'mine'")));
    ASSERT_EQ(applied.size(), 1) << "only the new server row is applied, once";
    EXPECT_EQ(applied[0].value("id").toString(), QStringLiteral("f3"));
    EXPECT_EQ(applied[0].value("kind").toString(), QStringLiteral("INSERT"));
}

TEST_F(SessionTest, ConnectFailingWithCredentialsGoneForGoodSignsOutWithoutReconnects)
{
    signIn(QStringLiteral("alice"));
    PowerSyncCubit &cubit = makeCubit();
    runTask(cubit.initialize());
    ASSERT_EQ(cubit.state().status, S::connected);
    // The session is already connected when its credentials are spoilt on disk, so the next
    // connect() has to read the file again to notice. An expired token without a refresh token
    // can't be renewed.
    host::CredentialsFile file(credentialsPath());
    auto stored = file.load();
    ASSERT_TRUE(stored);
    stored->expiresAt = m_clock.now().addSecs(-1);
    stored->refreshToken.clear();
    ASSERT_TRUE(file.save(*stored));

    runTask(cubit.connect());
    EXPECT_EQ(cubit.state().status, S::error);
    EXPECT_FALSE(cubit.state().isLoggedIn);
    EXPECT_EQ(cubit.state().errorMessage, QStringLiteral("Failed to connect: Failed to get valid access token"));
    EXPECT_TRUE(m_reporting.severe.contains(QStringLiteral("PowerSyncCubit: Error connecting to PowerSync")));
    const int opened = m_transport->opened.size();
    // Two minutes is twice the longest reconnect delay of 60 s, so a scheduled attempt would have
    // come due. Both the unchanged status and the unchanged number of opened streams rule one out.
    m_timers.advance(120s);
    EXPECT_EQ(cubit.state().status, S::error) << "no reconnect is scheduled";
    EXPECT_EQ(m_transport->opened.size(), opened);
}

// --- One connect at a time ---------------------------------------------------

TEST_F(SessionTest, ASecondConnectJoinsTheRunningOneSoTheAccountSwitchWipesOnce)
{
    PowerSyncCubit &cubit = makeCubit();
    runTask(cubit.initialize());
    ASSERT_EQ(cubit.state().status, S::ready);
    // Bob used this install before; Alice signs in.
    m_prefs.setString(QStringLiteral("local_data_owner_id"), QStringLiteral("bob"));
    m_prefs.setBool(QStringLiteral("account_provisioned_bob"), true);
    signIn(QStringLiteral("alice"));

    // A QCoro task starts running when it is called, so the first connect is already under way
    // when the second is made. Both tasks must finish: the joining caller gets its result when the
    // shared run ends.
    auto first = cubit.connect();  // the sign-in page
    auto second = cubit.connect(); // a connectivity change meanwhile
    runTask(std::move(first));
    runTask(std::move(second));

    EXPECT_EQ(cubit.state().status, S::connected);
    // The repository for "bob" is made for the ownership check, so one repository stands for one
    // pass through it. Two overlapping runs would show up here, in the log and as a second opened
    // stream.
    EXPECT_EQ(m_services->repositoriesFor.value(QStringLiteral("bob")), 1) << "one ownership wipe";
    EXPECT_EQ(m_log.filter(QStringLiteral("belongs to a different account")).size(), 1);
    EXPECT_EQ(m_transport->opened.size(), 1);
    EXPECT_EQ(m_prefs.getString(QStringLiteral("local_data_owner_id")), QStringLiteral("alice"));
    EXPECT_EQ(m_prefs.getBool(QStringLiteral("account_provisioned_bob")), std::nullopt);

    // Once it has finished, a new connect runs again.
    runTask(cubit.connect());
    // The joining lasts only while a connect is running. A finished run must not be handed out
    // again, or a later connect would do nothing.
    EXPECT_EQ(m_transport->opened.size(), 2);
}

// --- Stream restarts ---------------------------------------------------------

TEST_F(SessionTest, StreamRestartsAreSpacedThirtySecondsApart)
{
    signIn(QStringLiteral("alice"));
    PowerSyncCubit &cubit = makeCubit();
    runTask(cubit.initialize());
    ASSERT_EQ(cubit.state().status, S::connected);
    const int opened = m_transport->opened.size();

    // The calls come at 0, 10 and 30 s. The first restarts the stream, the second is too early,
    // and the third is exactly 30 s after the first. Were the spacing counted from the second
    // call, 20 s would still be too short and the last check would see one restart instead of two.
    runTask(cubit.refreshSyncStream(QStringLiteral("import watchdog")));
    m_timers.advance(10s);
    runTask(cubit.refreshSyncStream(QStringLiteral("import watchdog")));
    EXPECT_EQ(m_transport->opened.size(), opened + 1);
    m_timers.advance(20s);
    runTask(cubit.refreshSyncStream(QStringLiteral("import watchdog")));
    EXPECT_EQ(m_transport->opened.size(), opened + 2);
}

// --- Close -------------------------------------------------------------------

TEST_F(SessionTest, CloseInTheMiddleOfADownloadApplyLeavesASoundDatabase)
{
    const QString alice = QStringLiteral("alice");
    signIn(alice);
    for (int i = 0; i < 1500; ++i)
        putFolder(*m_cloud, alice, QStringLiteral("f%1").arg(i));
    PowerSyncCubit &cubit = makeCubit();
    // These shared pointers keep the session's parts alive after the cubit is gone, so that their
    // closed state can be checked. They are filled in the callback because the cubit can no longer
    // be asked afterwards.
    std::shared_ptr<StandInPodcastQueue> queue;
    std::shared_ptr<DownloadTracker> tracker;
    std::shared_ptr<StandInStorageCubit> storage;
    bool closed = false;
    // Starts as true so that the check below passes only if the callback ran and found the first
    // sync not yet done.
    bool appliedBeforeClose = true;
    m_transport->onCheckpoint = [&] {
        appliedBeforeClose = cubit.state().hasInitialSync;
        queue = std::static_pointer_cast<StandInPodcastQueue>(cubit.state().veskQueue);
        tracker = cubit.state().downloadTracker;
        storage = std::static_pointer_cast<StandInStorageCubit>(cubit.state().storage);
        closeCubit(); // the holder and its database go while the batch is applied
        closed = true;
    };
    cubit.init();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_FALSE(appliedBeforeClose);
    EXPECT_TRUE(queue->closed && tracker->isDisposed() && storage->closed);
    // The condition stays false on purpose: this runs the event loop for 300 ms so that work left
    // over from the closed session can come up before the file is opened again.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));

    // The file is sound: the next start completes the sync.
    runTask(makeCubit().initialize());
    // The restart must end with all 1500 folders, so a batch that was cut off halfway and taken
    // for complete would fail here.
    ASSERT_TRUE(waitUntil([&] {
        return runTask(m_cubit->db().getAll(QStringLiteral("SELECT id FROM folders"))).size() == 1500;
    }));
    EXPECT_TRUE(m_cubit->state().hasInitialSync);
}

// --- Router --------------------------------------------------------------------

namespace {

// Turns the widget on show into a short label. A LoggedInRoot is only a frame, so the page inside
// it is looked up by recursion. A loading screen goes by its title, unless that is the general
// "Loading...", in which case the subtitle tells the steps apart. Null and unknown widgets give
// "?".
QString screenOf(QWidget *w)
{
    if (auto *root = qobject_cast<LoggedInRoot *>(w))
        return screenOf(root->current());
    if (auto *loading = qobject_cast<CorvaneStudioLoadingScreen *>(w))
        return loading->title() == QStringLiteral("Loading...") ? loading->subtitle() : loading->title();
    if (qobject_cast<LoginPage *>(w))
        return QStringLiteral("sign-in page");
    if (w && w->objectName() == QStringLiteral("HomePage"))
        return QStringLiteral("home");
    return QStringLiteral("?");
}

} // namespace

TEST_F(SessionTest, RouterShowsTheStartUpScreensOfANewSignInInOrder)
{
    PowerSyncCubit &cubit = makeCubit();
    RootRouter router(cubit);
    QStringList screens{screenOf(router.current())};
    // The queued connection delays the reading until control is back in the event loop, when the
    // router has dealt with the change; a direct call could still see the previous screen. Repeats
    // are skipped, so several states on one screen give one entry.
    QObject::connect(
        &cubit, &SyncSessionHolder::changed, &router,
        [&] {
            const QString now = screenOf(router.current());
            if (screens.last() != now)
                screens << now;
        },
        Qt::QueuedConnection);

    cubit.init();
    ASSERT_TRUE(waitForState([](const PowerSyncState &s) { return s.status == S::ready; }));
    // Delivers the queued readings before the sign-in goes on. Otherwise the sign-in page could
    // already have been replaced when its turn came, and its entry would be lost. The second call
    // below does the same for the last screen.
    QCoreApplication::processEvents();
    signIn(QStringLiteral("alice"));
    runTask(cubit.connect());
    ASSERT_TRUE(waitForState([](const PowerSyncState &s) { return s.hasInitialSync; }));
    QCoreApplication::processEvents();

    EXPECT_EQ(screens, (QStringList{QStringLiteral("Checking login status..."), QStringLiteral("Setting up database..."),
                                    QStringLiteral("sign-in page"), QStringLiteral("Synchronising your account…"),
                                    QStringLiteral("home")}));
}

// --- Local data that blocks sign-in --------------------------------------------

TEST_F(SessionTest, UnsentChangesOfThePreviousAccountBlockTheSwitchAndKeepEverything)
{
    PowerSyncCubit &cubit = makeCubit();
    runTask(cubit.initialize());
    // Makes Bob the owner of the local data and gives him a row that was not uploaded: an insert
    // into folders also puts an entry into ps_crud, the upload queue.
    m_prefs.setString(QStringLiteral("local_data_owner_id"), QStringLiteral("bob"));
    runTask(cubit.db().execute(QStringLiteral("INSERT INTO folders (id, owner_id, title) VALUES (?, ?, ?)"),
                               QStringLiteral("b1"), QStringLiteral("bob"), QStringLiteral("Not sent yet")));
    signIn(QStringLiteral("alice"));
    runTask(cubit.connect());

    const PowerSyncState &s = cubit.state();
    EXPECT_EQ(s.status, S::error);
    EXPECT_FALSE(s.isLoggedIn);
    // The problem is reported through localDataIssue with no error message, so the two must be
    // read separately. The upload entry and Bob's ownership are untouched, and no stream is
    // opened, as wiping here would lose his change for good.
    EXPECT_EQ(s.localDataIssue, LocalDataIssue::previousAccount);
    EXPECT_EQ(s.errorMessage, std::nullopt);
    EXPECT_EQ(runTask(cubit.db().getAll(QStringLiteral("SELECT 1 FROM ps_crud"))).size(), 1);
    EXPECT_EQ(m_prefs.getString(QStringLiteral("local_data_owner_id")), QStringLiteral("bob"));
    EXPECT_TRUE(m_transport->opened.isEmpty());
}

namespace {

// Its podcast queue finds a queued upload without its file when it starts.
class MissingUploadServices final : public StandInSessionServices {
public:
    class Queue final : public StandInPodcastQueue {
    public:
        using StandInPodcastQueue::StandInPodcastQueue;
        // The exception is kept in the task and reaches whoever awaits init(), so it looks like a
        // failure of a real start. The flag is read on each call, which lets a test clear it and
        // have the next start succeed.
        QCoro::Task<void> init() override
        {
            if (owner->missing)
                throw LocalUploadMissing();
            co_return;
        }
        MissingUploadServices *owner = nullptr;
    };
    std::shared_ptr<PodcastAttachmentQueue> createPodcastQueue(std::shared_ptr<VeskApiService>,
                                                               std::shared_ptr<PodcastFilesRepository> repository,
                                                               QDateTime, std::shared_ptr<DownloadTracker>) override
    {
        queue = std::make_shared<Queue>(std::move(repository));
        // The inherited constructors know nothing of owner, so it is set here, before the queue is
        // handed out. It must be set before init() runs, which reads it without a null check.
        queue->owner = this;
        return queue;
    }
    std::shared_ptr<ContactAvatarAttachmentQueue> createAvatarQueue(
        std::shared_ptr<VeskApiService> api, std::shared_ptr<PodcastFilesRepository> repository) override
    {
        // Keeps a second reference to the queue the base class made. The session drops its queues
        // after a failed start, and the test can then still see whether they were closed.
        avatars = std::static_pointer_cast<StandInAvatarQueue>(StandInSessionServices::createAvatarQueue(api, repository));
        return avatars;
    }
    std::shared_ptr<Queue> queue;
    std::shared_ptr<StandInAvatarQueue> avatars;
    bool missing = true;
};

} // namespace

TEST_F(SessionTest, AQueuedUploadWithoutItsFileAtStartUpEndsInTheMissingUploadIssue)
{
    signIn(QStringLiteral("alice"));
    auto services = std::make_shared<MissingUploadServices>();
    auto d = dependencies();
    d.services = services;
    PowerSyncCubit &cubit = makeCubit(std::move(d));
    runTask(cubit.initialize());

    const PowerSyncState &s = cubit.state();
    // Although a user id is stored, the session ends logged out with no queue in its state. The
    // exception comes from the podcast queue, but the avatar queue created beside it has to be
    // closed as well.
    EXPECT_EQ(s.status, S::error);
    EXPECT_FALSE(s.isLoggedIn);
    EXPECT_EQ(s.localDataIssue, LocalDataIssue::missingUpload);
    EXPECT_EQ(s.veskQueue, nullptr);
    EXPECT_TRUE(services->queue->closed && services->avatars->closed) << "both queues closed after the failed start";
    EXPECT_TRUE(m_transport->opened.isEmpty());
}

TEST_F(SessionTest, DiscardingTheMissingUploadsStartsTheSessionAgain)
{
    signIn(QStringLiteral("alice"));
    auto services = std::make_shared<MissingUploadServices>();
    auto d = dependencies();
    d.services = services;
    PowerSyncCubit &cubit = makeCubit(std::move(d));
    runTask(cubit.initialize());
    ASSERT_EQ(cubit.state().localDataIssue, LocalDataIssue::missingUpload);

    QList<PowerSyncStatus> seen;
    // Connected only after the failed start, so the list holds just the changes that the discard
    // brings about and its first entry is the first reaction to it.
    QObject::connect(&cubit, &SyncSessionHolder::changed, &cubit, [&] { seen << cubit.state().status; });
    services->missing = false; // what the discard leaves: no queued upload without its file
    runTask(cubit.discardMissingUploads());
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), S::initializing) << "the router shows its loading screen first";
    EXPECT_EQ(cubit.state().localDataIssue, std::nullopt);
    EXPECT_NE(cubit.state().status, S::error);
    EXPECT_TRUE(cubit.state().isLoggedIn);
}

namespace {

// The previous owner's files repository answers whether its data is safe to
// wipe only when the gate opens.
class GatedOwnershipServices final : public StandInSessionServices {
public:
    class Repository final : public PodcastFilesRepository {
    public:
        // The base class is initialised before the members, so inner is still valid when its
        // database and owner are read and is moved from only afterwards.
        Repository(std::shared_ptr<PodcastFilesRepository> inner, GatedOwnershipServices &services)
            : PodcastFilesRepository(inner->database(), inner->ownerId()), m_inner(std::move(inner)), m_services(services)
        {
        }
        QString ownerId() const override { return m_inner->ownerId(); }
        QCoro::Task<bool> hasUnsafeAccountData() override
        {
            ++m_services.asked;
            // The local copy lives in the coroutine and keeps the gate alive while it is
            // suspended, whatever happens to the repository or the services in the meantime.
            const std::shared_ptr<Completion> gate = m_services.gate;
            co_await gate->wait();
            // Reports that nothing stands in the way of a wipe. With the other answer the switch
            // would be blocked anyway, and the test couldn't tell that it was the close that
            // prevented it.
            co_return false;
        }

    private:
        std::shared_ptr<PodcastFilesRepository> m_inner;
        GatedOwnershipServices &m_services;
    };
    std::shared_ptr<PodcastFilesRepository> createFilesRepository(sync::SyncDatabase &db, const QString &ownerId) override
    {
        auto inner = StandInSessionServices::createFilesRepository(db, ownerId);
        // Only Bob's repository is gated; that of the user signing in works normally, so the one
        // place where connect() is held up is the check on the previous owner.
        if (ownerId != QLatin1String("bob"))
            return inner;
        return std::make_shared<Repository>(std::move(inner), *this);
    }
    std::shared_ptr<Completion> gate = Completion::create();
    int asked = 0;
};

} // namespace

TEST_F(SessionTest, ClosedDuringTheOwnershipCheckWipesNothing)
{
    auto services = std::make_shared<GatedOwnershipServices>();
    PowerSyncCubit::Dependencies d = dependencies();
    d.services = services;
    PowerSyncCubit &cubit = makeCubit(std::move(d));
    // Starts signed out on purpose. Bob's ownership and Alice's sign-in are set up afterwards, so
    // the check first runs in the connect() that the test controls.
    runTask(cubit.initialize());
    m_prefs.setString(QStringLiteral("local_data_owner_id"), QStringLiteral("bob"));
    m_prefs.setString(QStringLiteral("picker_dir_avatar"), QStringLiteral("/home/bob"));
    signIn(QStringLiteral("alice"));

    auto connecting = cubit.connect();
    // Once asked is 1, connect() is suspended inside the check. Closing any earlier could stop it
    // before the check, and the case of resuming after a close would not be tested.
    ASSERT_TRUE(waitUntil([&] { return services->asked == 1; }));
    cubit.close();
    // The gate must be opened even though the session is closed: connect() then resumes with
    // permission to wipe and has to notice the close by itself. Without this the task would stay
    // suspended and runTask could not finish.
    services->gate->complete();
    runTask(std::move(connecting));

    EXPECT_TRUE(m_log.filter(QStringLiteral("belongs to a different account")).isEmpty());
    // Bob stays the recorded owner and his folder preference is kept, so the next sign-in meets
    // the same situation and can make the check again from the start.
    EXPECT_EQ(m_prefs.getString(QStringLiteral("local_data_owner_id")), QStringLiteral("bob"));
    EXPECT_EQ(m_prefs.getString(QStringLiteral("picker_dir_avatar")), QStringLiteral("/home/bob"));
    EXPECT_TRUE(m_transport->opened.isEmpty());
}
