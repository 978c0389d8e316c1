/*
 * Checks how the storage root is laid out and cleared: the paths under it, folders discarded and
 * swept, media wiped, an old installation reset, and a path probed with a time limit. The fixture
 * points AppPaths at a temporary folder, and the tests put files there, run one operation and look
 * at what is left. Discarding has two stages, a rename that is done when the task ends and a
 * removal that may still be running, so tests check the old name at once and wait for the
 * `.discarded-*` folders to go. The reset cases work on real SQLite files and preferences held in
 * memory.
 */
#include "app/services/storage/app_paths.h"
#include "app/services/storage/deferred_delete.h"
#include "app/services/storage/local_media_wipe.h"
#include "app/services/storage/path_reachability.h"
#include "app/services/storage/storage_root_reset.h"

#include "fake_clock.h"
#include "run_task.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSemaphore>

#include <sqlite3.h>

#include <map>

using namespace corvane;
using corvane::testing::runTask;
using corvane::testing::waitUntil;

namespace {

// Creates the parent folders as well, so one call can set up a whole tree, or put a folder where a
// file is expected.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
}

// Keeps the preferences in a public map, so a case can fill them in directly and compare the whole
// set afterwards.
class Prefs final : public ResetPreferencesStore {
public:
    std::optional<QString> getString(const QString &key) override
    {
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    bool clear() override
    {
        values.clear();
        return true;
    }
    bool setString(const QString &key, const QString &value) override
    {
        values[key] = value;
        return true;
    }
    std::map<QString, QString> values;
};

// The table is created in both variants and only the row differs, so the reset has to look for
// rows and cannot go by the table's existence. The ASSERT needs a void function and leaves just
// this helper, not the calling test.
void makeDatabase(const QString &path, bool withUnsent)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE ps_crud(id INTEGER PRIMARY KEY, tx_id INTEGER, data TEXT)", nullptr, nullptr, nullptr);
    if (withUnsent)
        sqlite3_exec(db, "INSERT INTO ps_crud(tx_id, data) VALUES (1, '{}')", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

class DiskLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { AppPaths::setRootOverride(root); QDir().mkpath(root); }
    // The override is static and would otherwise reach into the next test, pointing at a temporary
    // folder that is gone.
    void TearDown() override { AppPaths::setRootOverride(QString()); }
    QTemporaryDir tmp = corvane::testing::makeTempDir();
    QString root = tmp.path() + "/support";
};

} // namespace

TEST_F(DiskLayoutTest, PathsUnderTheRoot)
{
    EXPECT_EQ(AppPaths::databaseFile(), root + "/veskpodcast.db");
    // The list is compared in order: the side files come first and the database itself last.
    EXPECT_EQ(AppPaths::databaseFiles(), (QStringList{root + "/veskpodcast.db-wal", root + "/veskpodcast.db-shm",
                                                      root + "/veskpodcast.db-journal", root + "/veskpodcast.db"}));
    // Asking for the path alone must not create the folder; that takes the `true` argument.
    EXPECT_FALSE(QDir(AppPaths::attachments()).exists());
    EXPECT_TRUE(QDir(AppPaths::attachments(true)).exists());
    EXPECT_EQ(AppPaths::channelProbes(), root + "/audio_working_copies/channel_probes");
}

TEST_F(DiskLayoutTest, DiscardFreesTheNameAtOnceAndSweepRemovesLeftovers)
{
    // A folder that does not exist is accepted without an error.
    runTask(discardDirectory(root + "/missing"));
    touch(root + "/attachments/a/b.bin");
    runTask(discardDirectory(root + "/attachments"));
    EXPECT_FALSE(QFileInfo::exists(root + "/attachments"));
    EXPECT_TRUE(waitUntil([&] {
        return QDir(root).entryList({".discarded-*"}, QDir::Dirs | QDir::Hidden).isEmpty();
    }));

    // The sweep goes by both name and kind. Of these three it may take just the first: the second
    // has the prefix but is a file, the third is a folder with the text in the middle of its name.
    touch(root + "/.discarded-x/deep/file");
    touch(root + "/.discarded-file");
    touch(root + "/x.discarded-1/file");
    runTask(sweepDiscarded(root));
    EXPECT_FALSE(QFileInfo::exists(root + "/.discarded-x"));
    EXPECT_TRUE(QFileInfo(root + "/.discarded-file").isFile());
    EXPECT_TRUE(QFileInfo(root + "/x.discarded-1").isDir());
}

TEST_F(DiskLayoutTest, MediaWipeLeavesTheDatabase)
{
    for (const char *tree : {"audio_working_copies", "transcripts", "assets", "attachments"})
        touch(root + "/" + tree + "/f");
    touch(root + "/veskpodcast.db");
    runTask(wipeLocalMediaTrees(root));
    for (const char *tree : {"audio_working_copies", "transcripts", "assets", "attachments"})
        EXPECT_FALSE(QFileInfo::exists(root + "/" + tree)) << tree;
    EXPECT_TRUE(QFileInfo::exists(root + "/veskpodcast.db"));
    EXPECT_TRUE(waitUntil([&] {
        return QDir(root).entryList({".discarded-*"}, QDir::Dirs | QDir::Hidden).isEmpty();
    }));
}

// The `storage_root` preference marks a reset that is complete. Each case arranges preferences and
// files, runs the reset once, and checks the marker, the other preferences, the database and a
// copy moved aside.
TEST_F(DiskLayoutTest, LegacyRootReset)
{
    struct Case {
        const char *name;
        std::function<void(Prefs &)> arrange;
        bool markerAfter;
        bool prefsCleared;
        bool dbGone;
        bool dbPreserved;
    };
    const QString db = root + "/veskpodcast.db";
    const std::vector<Case> cases = {
        {"already reset: nothing changes",
         [&](Prefs &p) {
             p.values = {{"storage_root", "app-support"}, {"id", "u1"}};
             makeDatabase(db, false);
         },
         true, false, false, false},
        {"fresh install stamps the marker", [](Prefs &) {}, true, true, true, false},
        {"old database without unsent changes is deleted",
         [&](Prefs &p) {
             p.values = {{"id", "u1"}};
             makeDatabase(db, false);
             touch(db + "-wal");
         },
         true, true, true, false},
        {"old database with unsent changes is moved aside",
         [&](Prefs &p) {
             p.values = {{"id", "u1"}};
             makeDatabase(db, true);
         },
         true, true, true, true},
        {"a file that cannot be deleted leaves the marker unstamped",
         [&](Prefs &p) {
             p.values = {{"id", "u1"}};
             // The deletion fails on this folder after the preferences have been cleared. With no
             // marker stamped, a later start does not take the reset as done. No database is made
             // here, so dbGone holds from the beginning.
             touch(db + "-journal/blocker"); // a folder where a file is expected
         },
         false, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        auto prefs = std::make_shared<Prefs>();
        c.arrange(*prefs);
        // A copy, because the reset changes the map in place; an installation that is already
        // reset must keep it exactly.
        const auto before = prefs->values;
        runTask(resetLegacyRootInstallState([prefs] { return prefs; }));
        EXPECT_EQ(prefs->getString("storage_root").has_value(), c.markerAfter);
        if (c.prefsCleared) {
            EXPECT_FALSE(prefs->getString("id").has_value());
        } else {
            EXPECT_EQ(prefs->values, before);
        }
        EXPECT_EQ(!QFileInfo::exists(db), c.dbGone);
        EXPECT_FALSE(QFileInfo::exists(db + "-wal"));
        const QStringList preserved = QDir(root).entryList({"veskpodcast-preserved-*.db"}, QDir::Files);
        EXPECT_EQ(preserved.size(), c.dbPreserved ? 1 : 0);
        if (c.dbPreserved && !preserved.isEmpty()) {
            // Opens the copy that was moved aside, to show that the unsent row went with it and
            // not merely a file of that name.
            EXPECT_TRUE(databaseHasUnsentChanges(root + "/" + preserved[0]));
        }
    }
}

TEST_F(DiskLayoutTest, ReachabilityGivesUpAfterTwoSeconds)
{
    // Time moves only through advance(), so the limit can be tested to the millisecond without
    // waiting two real seconds.
    corvane::testing::FakeClock clock;
    corvane::testing::FakeTimerFactory timers(clock);
    touch(root + "/here");
    EXPECT_TRUE(runTask(isReachable(root + "/here", timers)));
    EXPECT_FALSE(runTask(isReachable(root + "/nowhere", timers)));

    // Shared with the probe, which may still be blocked or just returning when the test ends; the
    // semaphore has to live until it is through.
    auto release = std::make_shared<QSemaphore>();
    bool result = true;
    bool done = false;
    const std::function<bool(const QString &)> hangingProbe = [release](const QString &) {
        release->acquire(); // a test that never finishes on its own
        return true;
    };
    const auto body = [&]() -> QCoro::Task<void> {
        auto reach = isReachable(QStringLiteral("/net/volume"), timers, hangingProbe);
        result = co_await std::move(reach);
        done = true;
    };
    auto task = body();
    // After 1999 ms there is no answer yet. One more makes 2000, and the path counts as
    // unreachable although the probe has not returned.
    timers.advance(std::chrono::milliseconds(1999));
    EXPECT_FALSE(done);
    timers.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(result);
    // Lets the blocked probe finish; nothing else would ever release its thread.
    release->release();

    // An error inside the probe reaches the caller and is not turned into "unreachable".
    EXPECT_THROW(runTask(isReachable("/x", timers, [](const QString &) -> bool { throw std::runtime_error("io"); })),
                 std::runtime_error);
}
