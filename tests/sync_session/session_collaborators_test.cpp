// The sync session's collaborators, each on its own: the reconnect
// schedule, the preferences, the local data's ownership, the account's file
// services and the one-at-a-time run the connect uses.

#include "app/migrations/migrator.h"
#include "app/models/local_tables.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/sync/account_file_services.h"
#include "app/services/sync/local_data_ownership.h"
#include "app/services/sync/reconnect_schedule.h"
#include "app/services/sync/session_preferences.h"
#include "session_stand_ins.h"
#include "corvane/async.h"
#include "corvane/single_flight.h"
#include "fake_clock.h"
#include "platform/sync/sync_database.h"
#include "run_task.h"
#include "temp_dir.h"

#include <QUuid>

#include <functional>

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// Checks the delay table first, then runs the schedule on a fake clock. Each schedule() call takes
// the next delay in the table, and a reset goes back to the first.
TEST(ReconnectSchedule, WaitsFiveTenTwentyFortyThenSixtySecondsAndStartsOverAfterAReset)
{
    // The ends of the table are clamped: -1 gives the same 5 s as attempt 0, and attempt 4, which
    // would be 80 s by doubling, stays at 60 s, as does attempt 9.
    const std::vector<std::pair<int, int>> delays = {{-1, 5}, {0, 5}, {1, 10}, {2, 20}, {3, 40}, {4, 60}, {9, 60}};
    for (const auto &[attempt, seconds] : delays)
        EXPECT_EQ(ReconnectSchedule::delay(attempt), std::chrono::seconds(seconds)) << attempt;

    FakeClock clock;
    FakeTimerFactory timers(clock);
    ReconnectSchedule schedule(timers);
    int fired = 0;
    schedule.schedule([&] { ++fired; });
    // One millisecond short and then the last one, so a delay that is even slightly too short or
    // too long fails here.
    timers.advance(4999ms);
    EXPECT_EQ(fired, 0);
    timers.advance(1ms);
    EXPECT_EQ(fired, 1);

    // The first wait has fired, so this is attempt 1 with a 10 s delay. After the 9 s below it has
    // 1 s left when it is replaced.
    schedule.schedule([&] { ++fired; });
    timers.advance(9s);
    schedule.schedule([&] { ++fired; }); // replaces the waiting one: now 20 s
    // The replaced wait would have ended 1 s into these 19 s, so an unchanged count shows it was
    // cancelled. It still used up an attempt, which is why the new wait is 20 s and not 10 s.
    timers.advance(19s);
    EXPECT_EQ(fired, 1);
    timers.advance(1s);
    EXPECT_EQ(fired, 2);

    schedule.schedule([&] { ++fired; });
    // The reset has to cancel the waiting timer as well as the attempt count. The 120 s that
    // follow are twice the longest delay, so a leftover timer would have fired.
    schedule.reset();
    EXPECT_FALSE(schedule.isWaiting());
    timers.advance(120s);
    EXPECT_EQ(fired, 2);
    // Firing after 5 s shows that the count started over; without that, this wait would be 60 s.
    schedule.schedule([&] { ++fired; });
    timers.advance(5s);
    EXPECT_EQ(fired, 3);
}

// A store whose every operation fails, as a broken preferences service does.
class FailingStore final : public PreferencesStore {
public:
    // All five operations throw the same PreferencesError, so the test below can tell which
    // SessionPreferences calls absorb it and which let it through.
    std::optional<PreferenceValue> read(const QString &) override { throw PreferencesError(QStringLiteral("down")); }
    void write(const QString &, const PreferenceValue &) override { throw PreferencesError(QStringLiteral("down")); }
    void remove(const QString &) override { throw PreferencesError(QStringLiteral("down")); }
    void clear() override { throw PreferencesError(QStringLiteral("down")); }
    QStringList keys() override { throw PreferencesError(QStringLiteral("down")); }
};

TEST(SessionPreferences, AFailingStoreReadsAsUnsetAndNeverThrowsExceptWhereSaid)
{
    FailingStore store;
    SessionPreferences prefs(store);
    EXPECT_EQ(prefs.userId(), std::nullopt);
    EXPECT_EQ(prefs.dataOwner(), std::nullopt);
    EXPECT_FALSE(prefs.isProvisioned(QStringLiteral("alice")));
    // The reader returns a plain QString and has no optional to signal failure with, so a failed
    // read comes out as an empty string.
    EXPECT_EQ(prefs.userIdReader()(), QString());
    EXPECT_NO_THROW(prefs.setDataOwner(QStringLiteral("alice")));
    EXPECT_NO_THROW(prefs.markProvisioned(QStringLiteral("alice")));
    EXPECT_NO_THROW(prefs.forgetUserId());
    EXPECT_NO_THROW(prefs.forgetAccount());
    // The exception to the rule: a failed per-user clear reaches the caller, who would otherwise
    // take the old account's preferences as gone.
    EXPECT_THROW(prefs.clearPerUser(), PreferencesError);
}

TEST(SessionPreferences, ForgettingTheAccountRemovesItsKeysAndKeepsTheInstallsOwn)
{
    MemoryPreferencesStore store;
    // The wrapper and the raw store share the same data, so keys written straight to the store
    // below are seen by prefs, and the other way round.
    SessionPreferences prefs(store);
    store.setString(QStringLiteral("id"), QStringLiteral("alice"));
    prefs.setFingerprint(QStringLiteral("fp"));
    prefs.setDataOwner(QStringLiteral("alice"));
    prefs.markProvisioned(QStringLiteral("alice"));
    // A second account's mark is set too, because forgetting the account must remove the
    // provisioned marks of others as well as alice's.
    prefs.markProvisioned(QStringLiteral("bob"));
    prefs.markUnavailableProvisioningReported();
    store.setBool(QStringLiteral("account_provisioned"), true);
    store.setString(QStringLiteral("video_source_path_r1"), QStringLiteral("/v.mp4"));
    store.setString(QStringLiteral("picker_dir_import"), QStringLiteral("/home"));
    store.setString(QStringLiteral("theme"), QStringLiteral("dark"));

    // Read before forgetting, so the empty result at the end cannot come from keys that were never
    // stored.
    EXPECT_EQ(prefs.userId(), QStringLiteral("alice"));
    EXPECT_TRUE(prefs.isProvisioned(QStringLiteral("bob")));
    prefs.forgetAccount();

    // Sorted because the order in which the store lists its keys is not part of the check. Two
    // keys survive: the report that provisioning is unavailable, and the theme.
    QStringList left = store.keys();
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("provisioning_unavailable_reported"), QStringLiteral("theme")}));
    EXPECT_EQ(prefs.userId(), std::nullopt);
}

// Counts the writes that reach the store: each one is a synced file write.
class CountingStore final : public MemoryPreferencesStore {
public:
    void write(const QString &key, const PreferenceValue &value) override
    {
        // Counted before the base class stores the value, so writing the same value again counts
        // too. That is what exposes a setter that does not compare first.
        ++writes;
        MemoryPreferencesStore::write(key, value);
    }
    int writes = 0;
};

TEST(SessionPreferences, TheOwnerAndTheFingerprintAreWrittenOnlyWhenTheyChange)
{
    // Pairs a setter with its getter and the raw key, so both preferences go through the same
    // checks. The key is needed to plant a value of the wrong type behind the setter's back.
    struct Case {
        const char *name;
        std::function<void(SessionPreferences &, const QString &)> set;
        std::function<std::optional<QString>(SessionPreferences &)> get;
        QString key;
    };
    const std::vector<Case> cases = {
        {"owner", [](SessionPreferences &p, const QString &v) { p.setDataOwner(v); },
         [](SessionPreferences &p) { return p.dataOwner(); }, QStringLiteral("local_data_owner_id")},
        {"fingerprint", [](SessionPreferences &p, const QString &v) { p.setFingerprint(v); },
         [](SessionPreferences &p) { return p.fingerprint(); }, QStringLiteral("auth_config_fingerprint")},
    };
    for (const Case &c : cases) {
        // A new store per case, so the expected write counts start from zero.
        CountingStore store;
        SessionPreferences prefs(store);
        c.set(prefs, QStringLiteral("alice"));
        c.set(prefs, QStringLiteral("alice")); // every start sets it again
        EXPECT_EQ(store.writes, 1) << c.name;
        c.set(prefs, QStringLiteral("bob"));
        EXPECT_EQ(store.writes, 2) << c.name;
        EXPECT_EQ(c.get(prefs), QStringLiteral("bob")) << c.name;

        // A value of another type under the key is replaced by the text.
        store.setBool(c.key, true);
        // Taken after setBool, so that call's own write does not enter the comparison.
        const int before = store.writes;
        // The text was "bob" before the bool replaced it. A setter that compared with a remembered
        // value would skip this write and leave the bool in place.
        c.set(prefs, QStringLiteral("bob"));
        EXPECT_EQ(store.writes, before + 1) << c.name;
        EXPECT_EQ(c.get(prefs), QStringLiteral("bob")) << c.name;
    }
}

class OwnershipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db = std::make_shared<sync::SyncDatabase>(m_dir.filePath(QStringLiteral("own.db")), localTables());
        // The database must be initialized before migrate() can work on its tables.
        runTask(m_db->initialize());
        runTask(migrate(*m_db));
    }
    // Closed here, while m_dir still exists, because the database file lies inside it.
    void TearDown() override { runTask(m_db->close()); }

    void addFolderOwnedBy(const QString &owner)
    {
        // The id is a new UUID per call, so a test can add several folders for the same owner
        // without a clash.
        runTask(m_db->execute(QStringLiteral("INSERT INTO folders (id, owner_id, title) VALUES (?, ?, 'f')"),
                              QVariantList{QUuid::createUuid().toString(QUuid::WithoutBraces), owner}));
    }

    MemoryPreferencesStore &store() { return m_store; }

    QTemporaryDir m_dir = makeTempDir();
    MemoryPreferencesStore m_store;
    std::shared_ptr<StandInSessionServices> m_services = std::make_shared<StandInSessionServices>();
    // Initialized from m_store, m_services and m_dir, so it has to stay declared after them.
    LocalDataOwnership m_ownership{SessionPreferences(m_store), m_services, m_dir.filePath(QStringLiteral("app"))};
    std::shared_ptr<sync::SyncDatabase> m_db;
};

TEST_F(OwnershipTest, DecidesByTheOwnerMarkerAndWithoutOneByTheRows)
{
    const QString alice = QStringLiteral("alice");
    // Without a marker and without rows there is nothing of another account's to protect, so the
    // data is kept.
    EXPECT_EQ(runTask(m_ownership.decide(alice, m_db)), LocalDataOwnership::Decision::keep); // empty database

    addFolderOwnedBy(alice);
    EXPECT_EQ(runTask(LocalDataOwnership::probe(alice, m_db)), LocalDataOwnership::Probe::clean);
    addFolderOwnedBy(QStringLiteral("bob"));
    // A single row of bob's is enough, although alice's own row is still there.
    EXPECT_EQ(runTask(LocalDataOwnership::probe(alice, m_db)), LocalDataOwnership::Probe::foreign);
    EXPECT_EQ(runTask(m_ownership.decide(alice, m_db)), LocalDataOwnership::Decision::clear);

    // The marker wins over the rows.
    SessionPreferences(m_store).setDataOwner(alice);
    // Bob's folder is still in the database and gave "clear" a moment ago; the marker now decides
    // alone.
    EXPECT_EQ(runTask(m_ownership.decide(alice, m_db)), LocalDataOwnership::Decision::keep);
    EXPECT_EQ(runTask(m_ownership.decide(QStringLiteral("carol"), m_db)), LocalDataOwnership::Decision::clear);
}

TEST_F(OwnershipTest, TheSwitchStopsAtTheFirstStepAfterTheSessionHasGoneAndIsRefusedWhileEditorFilesWait)
{
    SessionPreferences prefs(m_store);
    prefs.setDataOwner(QStringLiteral("bob"));
    int stops = 0;
    // The liveness callback below returns true the first time and false from then on. The session
    // is thus alive when the switch begins and gone at a later check, which must come before the
    // stop callback.
    bool live = true;
    // Gone while the previous account's data is checked: nothing is stopped, wiped or recorded.
    auto switching = m_ownership.switchAccount(QStringLiteral("alice"), m_db, nullptr, [&] { ++stops; },
                                               [&] { return std::exchange(live, false); });
    EXPECT_FALSE(runTask(std::move(switching)));
    EXPECT_EQ(stops, 0);
    // The marker still names bob, so a later attempt again sees the data as the previous
    // account's.
    EXPECT_EQ(prefs.dataOwner(), QStringLiteral("bob"));

    // Saved editor files still waiting: the switch is refused.
    m_services->pendingSavedFiles = true;
    // The session stays live here, so the waiting files are the sole reason to stop. The refusal
    // is thrown, unlike the plain false for a session that has gone.
    EXPECT_THROW(runTask(m_ownership.switchAccount(QStringLiteral("alice"), m_db, nullptr, [&] { ++stops; },
                                                   [] { return true; })),
                 PreviousAccountDataBlocked);
    EXPECT_EQ(stops, 0);

    m_services->pendingSavedFiles = false;
    // Planted to show that a completed switch also clears preferences that belong to the previous
    // account.
    store().setString(QStringLiteral("picker_dir_import"), QStringLiteral("/home"));
    EXPECT_TRUE(runTask(m_ownership.switchAccount(QStringLiteral("alice"), m_db, nullptr, [&] { ++stops; },
                                                  [] { return true; })));
    // The counter runs across all three attempts, so 1 means that just the completed one stopped
    // anything.
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(prefs.dataOwner(), QStringLiteral("alice"));
    EXPECT_FALSE(store().keys().contains(QStringLiteral("picker_dir_import")));
}

TEST(LocalDataIssue, IsReadOffTheTwoFailuresThatBlockSignIn)
{
    EXPECT_EQ(localDataIssueOf(std::make_exception_ptr(PreviousAccountDataBlocked())), LocalDataIssue::previousAccount);
    EXPECT_EQ(localDataIssueOf(std::make_exception_ptr(LocalUploadMissing())), LocalDataIssue::missingUpload);
    EXPECT_EQ(localDataIssueOf(std::make_exception_ptr(std::runtime_error("x"))), std::nullopt);
    // An int is not a std::exception, so this covers a thrown value that a handler for
    // std::exception alone would let escape.
    EXPECT_EQ(localDataIssueOf(std::make_exception_ptr(42)), std::nullopt);
}

TEST_F(OwnershipTest, FileServicesCloseThePreviousSetAndRestartOnlyTheirOwnersQueues)
{
    AccountFileServices files(m_services, nullptr, QDateTime::currentDateTimeUtc(), nullptr);
    // The empty third argument means there is no previous set to close.
    const auto first = runTask(files.create(QStringLiteral("alice"), m_db, {}, [] { return true; }));
    ASSERT_TRUE(first);
    auto podcasts = std::static_pointer_cast<StandInPodcastQueue>(first->podcastQueue);
    EXPECT_TRUE(podcasts->watching);
    EXPECT_TRUE(podcasts->hasRecordingParker());
    EXPECT_EQ(files.readiness(), first->readiness);

    EXPECT_TRUE(runTask(AccountFileServices::restart(*first, QStringLiteral("alice"))));
    // Creation initialized the queue once and the restart a second time. Bob's restart below is
    // refused and leaves the count at 2.
    EXPECT_EQ(podcasts->initCount, 2);
    EXPECT_FALSE(runTask(AccountFileServices::restart(*first, QStringLiteral("bob"))));
    EXPECT_EQ(podcasts->initCount, 2);

    // Gone once the previous set is closed: nothing new is made.
    EXPECT_FALSE(runTask(files.create(QStringLiteral("bob"), m_db, *first, [] { return false; })));
    // The previous set is closed even though the session has gone; the liveness check comes after
    // that.
    EXPECT_TRUE(podcasts->closed);
    EXPECT_TRUE(std::static_pointer_cast<StandInStorageCubit>(first->storage)->closed);
    EXPECT_EQ(files.readiness(), first->readiness);
}

TEST(SingleFlight, CallersDuringARunShareItsEndAndALaterCallRunsAgain)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    SingleFlight flight;
    int runs = 0;
    // The coroutine reads its captures through this lambda object, so the lambda must outlive the
    // runs. That is why it is a named variable.
    const auto refusedAfterASecond = [&]() -> QCoro::Task<void> {
        ++runs;
        co_await delay(timers, 1s);
        throw std::runtime_error("refused");
    };
    auto first = flight.run(refusedAfterASecond);
    // Made before the clock moves, so the first run is still waiting out its second and this call
    // joins it.
    auto second = flight.run(refusedAfterASecond);
    EXPECT_TRUE(flight.isRunning());
    timers.advance(1s);
    EXPECT_THROW(runTask(std::move(first)), std::runtime_error);
    EXPECT_THROW(runTask(std::move(second)), std::runtime_error);
    EXPECT_EQ(runs, 1);
    // A failed run has to clear the running state too, or later callers would join a run that has
    // already ended.
    EXPECT_FALSE(flight.isRunning());

    runTask(flight.run([&]() -> QCoro::Task<void> {
        ++runs;
        co_return;
    }));
    EXPECT_EQ(runs, 2);
}

} // namespace
} // namespace corvane::testing
