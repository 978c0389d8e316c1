// The podcast library holder on two devices of one user: its operations reach
// the REST double and the other device's live list; the selection follows the
// rules when rows appear and vanish; the reset reaches the engine, the
// readiness service and the assistant in order.
#include "library_fixture.h"

#include "app/repositories/contact_repository.h"
#include "app/repositories/recording_repository.h"
#include "app/repositories/vesk_repository.h"
#include "app/state/library/recording_cubit.h"

#include "app/services/engine/completion.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

using namespace corvane;
using namespace corvane::testing;

namespace {

class RecordingCubitTest : public LibraryFixture {
protected:
    std::unique_ptr<RecordingCubit> holder(Device &d, RecordingCubit::Collaborators c = {})
    {
        c.assistantUrl = m_cloud->assistantUrl().toString();
        return std::make_unique<RecordingCubit>(d.session, d.session.db, std::move(c));
    }
    static bool shows(RecordingCubit &cubit, const QStringList &expected)
    {
        return waitUntil([&] { return ids(cubit.state().watchedPodcasts) == expected; });
    }
};

TEST_F(RecordingCubitTest, OperationsReachTheServerAndTheOtherDevicesList)
{
    serverRecording("r1", "One", "2026-01-01 00:00:00");
    serverRecording("r2", "Two", "2026-01-02 00:00:00");
    auto onA = holder(a());
    auto onB = holder(b());
    ASSERT_TRUE(shows(*onA, {"r2", "r1"}));
    ASSERT_TRUE(shows(*onB, {"r2", "r1"}));

    // B shows r1 in its detail pane while A edits it.
    onB->selectPodcastForDetails(onB->state().watchedPodcasts[1], true);
    onB->watchRecording("r1");

    Recording r1 = *runTask(onA->getFullRecording("r1"));
    runTask(onA->update(r1.copyWith({.title = QStringLiteral("Renamed")})));
    runTask(onA->updateRecordingFolder("r1", QStringLiteral("f1")));
    EXPECT_FALSE(onA->state().isLoading);
    EXPECT_FALSE(onA->state().error);
    ASSERT_TRUE(waitUntil([&] {
        const auto &s = onB->state().selectedPodcast;
        return s && s->title == "Renamed" && s->folderId == "f1";
    }));

    runTask(onA->deleteRecording(r1));
    ASSERT_TRUE(shows(*onB, {"r2"}));
    // A podcast that left the list stays shown as it was in B's detail pane.
    ASSERT_TRUE(onB->state().selectedPodcast);
    EXPECT_EQ(onB->state().selectedPodcast->id, "r1");

    runTask(onA->restoreRecording(r1));
    ASSERT_TRUE(shows(*onB, {"r2", "r1"}));

    runTask(onA->permanentlyDeleteRecording(r1));
    EXPECT_FALSE(onA->state().error);
    ASSERT_TRUE(shows(*onB, {"r2"}));
    ASSERT_TRUE(uploaded(a()));
    EXPECT_EQ(a().connector->sent, (QStringList{"PATCH recordings r1", "PATCH recordings r1", "PATCH recordings r1",
                                                "PATCH recordings r1", "DELETE recordings r1"}));
    EXPECT_FALSE(m_cloud->store().row("recordings", "r1"));
    EXPECT_EQ(a().session.queue->permanentlyDeleted, QStringList{"r1"});
    // The vanished podcast is still the one B shows until B chooses another.
    ASSERT_TRUE(onB->state().selectedPodcast);
    EXPECT_EQ(onB->state().selectedPodcast->title, "Renamed");
}

TEST_F(RecordingCubitTest, BulkOperationsGoOneByOneAndTheTrashOnesClearTheSelection)
{
    for (int i = 1; i <= 3; ++i)
        serverRecording(QStringLiteral("r%1").arg(i), QStringLiteral("P%1").arg(i),
                        QStringLiteral("2026-01-0%1 00:00:00").arg(i));
    auto onA = holder(a());
    auto onB = holder(b());
    ASSERT_TRUE(shows(*onA, {"r3", "r2", "r1"}));
    const QList<Recording> visible = onA->state().watchedPodcasts;

    // Nothing to do: no state change at all.
    int changes = 0;
    QObject::connect(onA.get(), &CubitBase::changed, [&] { ++changes; });
    runTask(onA->bulkDeleteRecordings({}));
    runTask(onA->bulkRestoreRecordings({}));
    EXPECT_EQ(changes, 0);

    onA->togglePodcastMultiSelection(visible[0], visible);
    onA->togglePodcastMultiSelection(visible[2], visible);
    EXPECT_EQ(onA->state().additionalSelectedPodcastIds, (QSet<QString>{"r2", "r1"}));
    runTask(onA->bulkUpdateRecordingFolder({"r1", "r2", "r1"}, QStringLiteral("f9")));
    EXPECT_TRUE(onA->state().selectedPodcast); // filing keeps the selection
    EXPECT_EQ(onA->state().additionalSelectedPodcastIds.size(), 2);

    runTask(onA->bulkDeleteRecordings({"r1", "r2"}));
    EXPECT_FALSE(onA->state().selectedPodcast);
    EXPECT_TRUE(onA->state().additionalSelectedPodcastIds.isEmpty());
    ASSERT_TRUE(shows(*onB, {"r3"}));
    runTask(onA->bulkRestoreRecordings({"r2", "r1"}));
    ASSERT_TRUE(shows(*onB, {"r3", "r2", "r1"}));

    // The second permanent delete fails: the others go, one warning, no error.
    a().session.queue->failing << "r2";
    runTask(onA->bulkPermanentlyDeleteRecordings({"r1", "r2", "r3"}));
    EXPECT_FALSE(onA->state().error);
    EXPECT_TRUE(loggedContains("Failed to permanently delete recording r2 during bulk: disk gone"));
    ASSERT_TRUE(shows(*onB, {"r2"}));
    ASSERT_TRUE(uploaded(a()));
    EXPECT_EQ(a().connector->sent.mid(a().connector->sent.size() - 2),
              (QStringList{"DELETE recordings r1", "DELETE recordings r3"}));
}

TEST_F(RecordingCubitTest, PermanentDeleteBeforeFileSyncFailsAndKeepsThePodcast)
{
    serverRecording("r1", "One", "2026-01-01 00:00:00");
    a().session.queue.reset();
    auto onA = holder(a());
    ASSERT_TRUE(shows(*onA, {"r1"}));
    runTask(onA->permanentlyDeleteRecording(onA->state().watchedPodcasts[0]));
    EXPECT_EQ(onA->state().error, "Error permanently deleting recording");
    EXPECT_FALSE(onA->state().isLoading);
    EXPECT_TRUE(loggedContains("File sync must be ready before permanent deletion"));
    EXPECT_TRUE(runTask(RecordingRepository(a().db()).getById("r1")));
}

TEST_F(RecordingCubitTest, SelectionFollowsTheRules)
{
    for (int i = 1; i <= 4; ++i)
        serverRecording(QStringLiteral("r%1").arg(i), QStringLiteral("P%1").arg(i),
                        QStringLiteral("2026-01-0%1 00:00:00").arg(i));
    auto cubit = holder(a());
    ASSERT_TRUE(shows(*cubit, {"r4", "r3", "r2", "r1"}));
    const QList<Recording> visible = cubit->state().watchedPodcasts;
    const QList<Recording> firstTwo = visible.mid(0, 2);

    // No selection: the click selects and watches.
    cubit->togglePodcastMultiSelection(visible[1], visible);
    EXPECT_EQ(cubit->state().selectedPodcast->id, "r3");
    // The selected one itself: nothing.
    const RecordingState before = cubit->state();
    cubit->togglePodcastMultiSelection(visible[1], visible);
    EXPECT_EQ(cubit->state(), before);

    struct Click {
        bool additive;
        int index;
        QList<Recording> shown;
        QSet<QString> expected;
    };
    const Click clicks[] = {
        {false, 3, visible, {"r2", "r1"}},      // a range from the anchor, anchor excluded
        {false, 3, visible, {"r2"}},            // a selected one is removed
        {true, 0, visible, {"r2", "r4"}},       // additive: that one alone
        {false, 3, firstTwo, {"r2", "r4", "r1"}}, // not visible: the clicked one alone
    };
    for (const Click &c : clicks) {
        cubit->togglePodcastMultiSelection(visible[c.index], c.shown, c.additive);
        EXPECT_EQ(cubit->state().additionalSelectedPodcastIds, c.expected) << c.index;
    }

    // A rename from the other device reaches the watched selection; after a
    // deselection its emissions no longer bring it back.
    runTask(RecordingRepository(b().db()).update(visible[1].copyWith({.title = QStringLiteral("New")})));
    ASSERT_TRUE(waitUntil([&] { return cubit->state().selectedPodcast->title == "New"; }));
    cubit->selectPodcastForDetails(visible[0]);
    EXPECT_TRUE(cubit->state().additionalSelectedPodcastIds.isEmpty());
    runTask(RecordingRepository(b().db()).update(visible[1].copyWith({.title = QStringLiteral("Newer")})));
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &r : cubit->state().watchedPodcasts)
            if (r.title == "Newer")
                return true;
        return false;
    }));
    EXPECT_EQ(cubit->state().selectedPodcast->id, "r4");

    // Signing out empties the list, the selection and the multi-selection at once.
    cubit->togglePodcastMultiSelection(visible[2], visible, true);
    int changes = 0;
    const auto counting = QObject::connect(cubit.get(), &CubitBase::changed, [&] {
        ++changes;
        EXPECT_EQ(cubit->state(), RecordingState{});
    });
    a().session.signOut();
    EXPECT_EQ(changes, 1);
    QObject::disconnect(counting);
    a().session.signIn("alice");
    ASSERT_TRUE(waitUntil([&] { return cubit->state().watchedPodcasts.size() == 4; }));
}

TEST_F(RecordingCubitTest, HostToggleFollowsTheHostWatch)
{
    serverRecording("r1", "One", "2026-01-01 00:00:00");
    auto cubit = holder(a());
    ASSERT_TRUE(shows(*cubit, {"r1"}));
    cubit->watchRecording("r1");
    runTask(cubit->toggleHost("c1", "r1"));
    ASSERT_TRUE(waitUntil([&] { return cubit->state().isHost("c1"); }));
    runTask(cubit->toggleHost("c1", "r1"));
    ASSERT_TRUE(waitUntil([&] { return cubit->state().hostContactIds.isEmpty(); }));
}

TEST_F(RecordingCubitTest, ResetReachesTheEngineTheReadinessServiceAndTheAssistantInOrder)
{
    serverRecording("r1", "One", "2026-01-01 00:00:00");
    VeskRepository vesks(a().db());
    runTask(a().db().writeTransaction([&](sync::SqlContext &tx) {
        vesks.create(tx, Vesk{"v1", "r1", "alice", "audio-1", {}, {}, "2026-01-01 00:00:00", {}});
        vesks.create(tx, Vesk{"v2", "r1", "alice", "audio-2", {}, {}, "2026-01-02 00:00:00", {}});
        vesks.updateUnitsFileId(tx, "v1", "units-1");
    }));
    runTask(a().db().execute("UPDATE recordings SET veskproj_file_id = 'p1', working_state_file_id = 'w1' "
                             "WHERE id = 'r1'"));

    // The breath caches of both sources in the project folder.
    const QString project = m_dir.filePath("project");
    QDir().mkpath(project + "/breaths");
    for (const QString source : {"audio-1", "audio-2"}) {
        QFile f(project + "/breaths/" + source + ".breaths.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"version": 1, "breaths": []})");
    }
    a().session.queue->root = project;

    QStringList steps;
    RecordingCubit::Collaborators c;
    c.clearPendingSavedFiles = [&](QString id) -> QCoro::Task<void> {
        steps << "clear " + id;
        co_return;
    };
    c.invalidateEditorHandle = [&](QString id) -> QCoro::Task<void> {
        steps << "invalidate " + id + (QFile::exists(project + "/breaths/audio-1.breaths.json") ? " cache" : "");
        co_return;
    };
    auto cubit = holder(a(), c);
    ASSERT_TRUE(shows(*cubit, {"r1"}));

    runTask(cubit->resetRecording(*runTask(cubit->getFullRecording("r1"))));
    EXPECT_FALSE(cubit->state().error);
    EXPECT_FALSE(cubit->state().isLoading);
    EXPECT_EQ(steps, (QStringList{"clear r1", "invalidate r1 cache", "clear r1"}));
    EXPECT_EQ(a().session.readiness->resetRecordings, QStringList{"r1"});
    // The engine deleted the oldest source's cache only.
    EXPECT_FALSE(QFile::exists(project + "/breaths/audio-1.breaths.json"));
    EXPECT_TRUE(QFile::exists(project + "/breaths/audio-2.breaths.json"));
    const auto rows = runTask(a().db().getAll("SELECT id, units_file_id FROM vesks WHERE recording_id = 'r1'"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value("id").toString(), "v1");
    EXPECT_TRUE(rows[0].value("units_file_id").isNull());
    const Recording after = *runTask(cubit->getFullRecording("r1"));
    EXPECT_FALSE(after.veskprojFileId);
    EXPECT_FALSE(after.workingStateFileId);
    ASSERT_TRUE(waitUntil([&] { return m_cloud->clearedAssistantSessions() == QStringList{"r1"}; }));
    ASSERT_TRUE(uploaded(a()));
    EXPECT_TRUE(a().connector->sent.contains("DELETE vesks v2"));

    // Signed out: the fixed error, and nothing is touched.
    a().session.signOut();
    steps.clear();
    runTask(cubit->resetRecording(after));
    EXPECT_EQ(cubit->state().error, "Failed to reset recording");
    EXPECT_TRUE(steps.isEmpty());
}

// A reset whose holder is destroyed or closed (sign-out) while a step waits
// stops at that step: nothing after it runs, and the holder is not touched.
TEST_F(RecordingCubitTest, AResetWhoseHolderGoesMidwayStopsAtThatStep)
{
    serverRecording("r1", "One", "2026-01-01 00:00:00");
    runTask(a().db().execute("UPDATE recordings SET veskproj_file_id = 'p1' WHERE id = 'r1'"));
    for (const bool destroyed : {true, false}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "closed");
        const auto gate = Completion::create();
        auto steps = std::make_shared<QStringList>();
        RecordingCubit::Collaborators c;
        c.clearPendingSavedFiles = [steps](QString id) -> QCoro::Task<void> {
            *steps << "clear " + id;
            co_return;
        };
        c.invalidateEditorHandle = [steps, gate](QString id) -> QCoro::Task<void> {
            *steps << "invalidate " + id;
            co_await gate->wait();
        };
        c.resetBreathData = [steps](QString, QStringList) -> QCoro::Task<void> {
            *steps << "breaths";
            co_return;
        };
        auto cubit = holder(a(), c);
        ASSERT_TRUE(shows(*cubit, {"r1"}));
        const Recording recording = *runTask(cubit->getFullRecording("r1"));
        auto resetting = cubit->resetRecording(recording);
        ASSERT_FALSE(resetting.isReady());
        if (destroyed)
            cubit.reset();
        else
            cubit->close();
        gate->complete();
        ASSERT_TRUE(waitUntil([&] { return resetting.isReady(); }));
        runTask(std::move(resetting));
        EXPECT_EQ(*steps, (QStringList{"clear r1", "invalidate r1"}));
        const auto rows = runTask(a().db().getAll("SELECT veskproj_file_id FROM recordings WHERE id = 'r1'"));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].value("veskproj_file_id").toString(), "p1");
    }
}

TEST_F(RecordingCubitTest, AHostToggleWhoseHolderIsDestroyedWhileItReadsChangesNothing)
{
    serverRecording("r1", "One", "2026-01-01 00:00:00");
    auto cubit = holder(a());
    ASSERT_TRUE(shows(*cubit, {"r1"}));
    // The worker runs one statement at a time: keep it busy so that the
    // toggle's read cannot already be answered when the toggle first waits
    // (it would then go straight on to its write, and the holder would be
    // destroyed during the write instead of the read).
    auto busy = a().db().getAll(QStringLiteral(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 300000) SELECT count(*) FROM n"));
    auto toggling = cubit->toggleHost("c1", "r1");
    if (toggling.isReady())
        GTEST_SKIP() << "the toggle ended before it could be interrupted";
    cubit.reset();
    ASSERT_TRUE(waitUntil([&] { return toggling.isReady(); }));
    runTask(std::move(toggling));
    runTask(std::move(busy));
    EXPECT_FALSE(runTask(RecordingContactRepository(a().db()).isHost("c1", "r1")));
}

// The conversation-clearing DELETE of a reset runs to its end when the holder
// is destroyed while the server has not answered yet; the reply is freed once.
TEST_F(RecordingCubitTest, TheAssistantResetOutlivesItsHolder)
{
    serverRecording("r1", "One", "2026-01-01 00:00:00");
    QTcpServer assistant;
    ASSERT_TRUE(assistant.listen(QHostAddress::LocalHost));
    QPointer<QTcpSocket> connection;
    QByteArray request;
    QObject::connect(&assistant, &QTcpServer::newConnection, [&] {
        connection = assistant.nextPendingConnection();
        QObject::connect(connection, &QTcpSocket::readyRead, [&] { request += connection->readAll(); });
    });
    RecordingCubit::Collaborators c;
    c.clearPendingSavedFiles = [](QString) -> QCoro::Task<void> { co_return; };
    c.invalidateEditorHandle = [](QString) -> QCoro::Task<void> { co_return; };
    c.resetBreathData = [](QString, QStringList) -> QCoro::Task<void> { co_return; };
    c.assistantUrl = QStringLiteral("http://127.0.0.1:%1").arg(assistant.serverPort());
    auto cubit = std::make_unique<RecordingCubit>(a().session, a().session.db, c);
    ASSERT_TRUE(shows(*cubit, {"r1"}));
    runTask(cubit->resetRecording(*runTask(cubit->getFullRecording("r1"))));
    ASSERT_TRUE(waitUntil([&] { return request.contains("\r\n\r\n"); }));
    EXPECT_TRUE(request.startsWith("DELETE /sessions/r1 ")) << request.toStdString();

    cubit.reset();
    ASSERT_TRUE(connection);
    connection->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    // The answer is read, and the client lets the connection go afterwards.
    ASSERT_TRUE(waitUntil([&] { return !connection || connection->state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(RecordingCubitTest, ResetWithoutAnAudioKeySkipsTheEngineAndStillClearsTheSources)
{
    serverRecording("r1", "One", "2026-01-01 00:00:00");
    VeskRepository vesks(a().db());
    runTask(a().db().writeTransaction([&](sync::SqlContext &tx) {
        vesks.create(tx, Vesk{"v1", "r1", "alice", QString(), {}, {}, "2026-01-01 00:00:00", {}});
        vesks.create(tx, Vesk{"v2", "r1", "alice", "audio-2", {}, {}, "2026-01-02 00:00:00", {}});
    }));
    int engineCalls = 0;
    RecordingCubit::Collaborators c;
    c.resetBreathData = [&](QString, QStringList) -> QCoro::Task<void> {
        ++engineCalls;
        co_return;
    };
    c.clearPendingSavedFiles = [](QString) -> QCoro::Task<void> { co_return; };
    c.invalidateEditorHandle = [](QString) -> QCoro::Task<void> { co_return; };
    auto cubit = holder(a(), c);
    ASSERT_TRUE(shows(*cubit, {"r1"}));
    runTask(cubit->resetRecording(cubit->state().watchedPodcasts[0]));
    EXPECT_FALSE(cubit->state().error);
    EXPECT_EQ(engineCalls, 0);
    EXPECT_EQ(runTask(a().db().getAll("SELECT id FROM vesks WHERE recording_id = 'r1'")).size(), 1);
}

} // namespace
