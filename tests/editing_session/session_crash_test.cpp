// An editing session on the real engine is killed (SIGKILL) in a child
// process at each step between an edit and the end of its save's file
// processing. After the "restart" (a new session on the same database and
// folder) the journal the child left is taken up and the recording opens
// with every edit whose save reached the journal.

#include "app/services/quit/quit_save_flusher.h"
#include "app/state/recording/session_saving.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_opening.h"
#include "engine_session_fixture.h"
#include "saved_files_fixture.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

namespace corvane::testing {
namespace {

constexpr auto kAudioId = "5f0c2a8e-1111-4c1a-9a0b-1234567890ab";
// Carries the child's job as JSON. Where it is not set, the child test skips itself, so an
// ordinary run of the suite passes over it.
constexpr auto kChildEnv = "CORVANE_SESSION_CRASH_CHILD";

// Where the child dies: before it saves at all (`call` -1), or around the
// queuing of the save's file number `call`.
struct KillPoint {
    // Becomes the last part of the test's name, so it has to be unique and made of characters
    // gtest accepts there.
    const char *name;
    // Counts from 0: 1 is the second file the save hands to the queue.
    int call;
    bool afterQueuing;
};

// One queue serves both roles. The repositories are passed on as plain pointers, so they have to
// outlive the session.
std::unique_ptr<TranscriptEditCubit> makeSession(const QString &recordingId, const EditorSessionEnvironment &env,
                                                 std::shared_ptr<RecordingFileQueue> queue,
                                                 RecordingRepository &recordings, VeskRepository &vesks)
{
    auto session = std::make_unique<TranscriptEditCubit>(recordingId, env);
    EditorSyncDependencies deps;
    deps.veskQueue = deps.recordingQueue = std::move(queue);
    deps.veskRepository = &vesks;
    deps.recordingRepository = &recordings;
    deps.ownerId = QStringLiteral("owner-1");
    session->setSyncDependencies(deps);
    return session;
}

// Opens the recording as the editor page does, from the row as it is now.
void openIn(TranscriptEditCubit &session, RecordingRepository &recordings, VeskRepository &vesks)
{
    const auto recording = runTask(recordings.getById(session.recordingId()));
    // A failed ASSERT leaves this helper only, not the test that called it. That is why callers
    // check editorHandle() themselves afterwards.
    ASSERT_TRUE(recording.has_value());
    const auto sources = runTask(vesks.getForRecording(QStringLiteral("owner-1"), session.recordingId()));
    runTask(session.opening().initializeForRecording(sources, *recording));
}

// Waits until the opening's detector work (its own save included) is done.
bool settled(TranscriptEditCubit &session, const QStringList &debug)
{
    return waitUntil([&] {
        int separations = 0;
        for (const QString &line : debug)
            separations += line.startsWith(QStringLiteral("SEPARATION_TRACE onOpen")) ? 1 : 0;
        // The other conditions also hold before the detectors have begun, so at least one
        // separation trace line is required as proof that they ran. `debug` must therefore hold no
        // lines of an earlier opening; the parent test clears it before its second one.
        return separations > 0 && !session.state().isAnalyzingAudio && session.saving().gate().isIdle()
               && !EditorSavedFilesWriter::hasPendingOrSaving(session.recordingId());
    });
}

class SessionCrashChild : public EngineSessionTest {};

// Runs only as the child of the test below.
TEST_F(SessionCrashChild, EditsAndSavesUntilItsKillPoint)
{
    const QByteArray job = qgetenv(kChildEnv);
    if (job.isEmpty())
        GTEST_SKIP() << "runs as a child process only";
    const QJsonObject o = QJsonDocument::fromJson(job).object();
    // Points the paths at the parent's folder. This has to precede AppPaths::attachments() below,
    // or the queue would work on another folder.
    AppPaths::setRootOverride(o.value("root").toString());
    auto transport = std::make_shared<FakeTransport>();
    sync::SyncDatabase db(o.value("db").toString(), localTables(), m_clock, m_timers, transport);
    runTask(db.initialize());
    RecordingRepository recordings(db);
    VeskRepository vesks(db);
    auto queue = std::make_shared<RecordingFileQueue>(AppPaths::attachments(), db);
    QuitSaveFlusher flusher{m_timers};
    auto session =
        makeSession(o.value("recording").toString(), {&m_clock, &m_timers, &flusher, {}, {}}, queue, recordings, vesks);
    openIn(*session, recordings, vesks);
    ASSERT_TRUE(session->editorHandle());
    // The opening makes a save of its own. Waiting for it here keeps its files out of the count
    // that picks the kill point.
    ASSERT_TRUE(settled(*session, m_debug));

    // The edit, committed in the engine.
    const auto handle = session->editorHandle();
    const auto active = runTask(handle->getActiveCommitId());
    runTask(handle->deleteRangeAndCommit(1, 1, active.value_or(0)));
    // The delete went straight to the engine handle, so the session is told separately that there
    // is something to save.
    session->scheduleDebouncedSave();
    QFile expected(o.value("expected").toString());
    ASSERT_TRUE(expected.open(QIODevice::WriteOnly));
    // The unit count after the edit is the parent's yardstick. It is written and closed before any
    // kill point, because a killed process flushes nothing, while data already handed to the
    // system stays in the file.
    expected.write(QByteArray::number(qulonglong(runTask(handle->getCurrentState()).size())));
    expected.close();

    const int killAt = o.value("call").toInt();
    const bool after = o.value("after").toBool();
    if (killAt < 0)
        std::raise(SIGKILL);
    int calls = 0;
    queue->beforeSave = [&](const QString &) {
        if (!after && calls == killAt)
            std::raise(SIGKILL);
    };
    queue->afterSave = [&](const QString &) {
        if (after && calls == killAt)
            std::raise(SIGKILL);
        // Counted up only after the check, so both hooks see the same number for one file. With
        // call 1 and `after`, the first file passes as 0, the second matches 1, and the child dies
        // with two files queued.
        ++calls;
    };
    runTask(session->saving().saveProjectIfNeeded(true)); // the quit flush
    // Reached only if no hook fired. The child then exits normally, and the parent, which insists
    // on a crash, prints this text.
    ADD_FAILURE() << "the save queued only " << calls << " file(s)";
}

class SessionCrashTest : public EngineSessionTest, public ::testing::WithParamInterface<KillPoint> {
protected:
    void SetUp() override
    {
        EngineSessionTest::SetUp();
        world.setUp();
        world.layOutMedia(path("speech.wav"), path("speech.json"), QString::fromLatin1(kAudioId));
    }
    void TearDown() override
    {
        world.tearDown();
        EngineSessionTest::TearDown();
    }
    // Takes the queue and repositories as they are at the call. A session from before
    // closeDatabase() must be gone by then, since its pointers would lead to destroyed
    // repositories.
    std::unique_ptr<TranscriptEditCubit> session()
    {
        return makeSession(world.recordingId, {&m_clock, &m_timers, &m_flusher, {}, {}}, world.queue,
                           *world.recordings, *world.vesks);
    }
    QString databasePath() const { return world.dir.filePath(QStringLiteral("veskpodcast.db")); }
    // The child has the database while it runs.
    void closeDatabase()
    {
        // The queue and repositories were built over the database, so they go first;
        // reopenDatabase() builds them again in the opposite order.
        world.queue.reset();
        world.vesks.reset();
        world.recordings.reset();
        runTask(world.db->close());
        world.db.reset();
    }
    void reopenDatabase()
    {
        world.db = std::make_unique<sync::SyncDatabase>(databasePath(), localTables(), world.clock, world.timers,
                                                        world.transport);
        runTask(world.db->initialize());
        world.recordings = std::make_unique<RecordingRepository>(*world.db);
        world.vesks = std::make_unique<VeskRepository>(*world.db);
        world.queue = std::make_shared<RecordingFileQueue>(world.attachments, *world.db);
    }

    SavedFilesWorld world;
    QuitSaveFlusher m_flusher{m_timers};
};

TEST_P(SessionCrashTest, AKilledSaveLosesNoJournaledEditAndTheNextOpeningHasIt)
{
    const KillPoint kill = GetParam();
    // Opened once (by import) and closed: the row names the imported project.
    std::size_t before = 0;
    {
        // The inner block destroys this session before the database under it is closed.
        auto first = session();
        openIn(*first, *world.recordings, *world.vesks);
        ASSERT_TRUE(first->editorHandle());
        ASSERT_TRUE(settled(*first, m_debug));
        before = runTask(first->editorHandle()->getCurrentState()).size();
        runTask(first->closeAndWait());
    }
    const QString imported = world.column("veskproj_file_id");
    ASSERT_FALSE(imported.isEmpty());
    // Closing a session leaves the shared engine handle loaded. Without this, the later opening
    // could find the recording still in memory and would not prove that it can be read from disk.
    runTask(VeskEditorService::disposeSharedHandle());
    closeDatabase();

    const QString expectedFile = world.dir.filePath(QStringLiteral("expected-units"));
    // The root is the folder above the attachments, from which the child derives the attachments
    // path again.
    const QJsonObject job{{"root", QFileInfo(world.attachments).path()},
                           {"db", databasePath()},
                           {"recording", world.recordingId},
                           {"call", kill.call},
                           {"after", kill.afterQueuing},
                           {"expected", expectedFile}};
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildEnv, QString::fromUtf8(QJsonDocument(job).toJson(QJsonDocument::Compact)));
    child.setProcessEnvironment(env);
    // Starts this same test binary, narrowed to the one child test.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SessionCrashChild.EditsAndSavesUntilItsKillPoint")});
    ASSERT_TRUE(child.waitForFinished(120000));
    // A child that skipped, failed an assertion or outran its kill point exits normally and is
    // caught here, with its output shown.
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit)
        << child.readAllStandardOutput().toStdString() << child.readAllStandardError().toStdString();
    QFile expected(expectedFile);
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    const std::size_t edited = expected.readAll().toULongLong();
    // The two counts must differ, or the check after the restart could not tell the edited project
    // from the old one.
    ASSERT_LT(edited, before);

    // The restart: nothing in memory, the database and the folder as the child left them.
    EditorSavedFilesWriter::resetForTesting();
    reopenDatabase();
    // Call 0 without `after` counts as journaled although no file was queued: the journal is
    // written before the first file goes to the queue. Only -1 dies ahead of it.
    const bool journaled = kill.call >= 0;
    EXPECT_EQ(QFile::exists(world.sidecar()), journaled);
    m_calls->clear();
    m_debug.clear();
    auto next = session();
    openIn(*next, *world.recordings, *world.vesks);
    ASSERT_TRUE(next->editorHandle());
    // The project was loaded from its saved file and not imported from the media again.
    EXPECT_TRUE(m_calls->contains("loadProject"));
    EXPECT_EQ(runTask(next->editorHandle()->getCurrentState()).size(), journaled ? edited : before)
        << (journaled ? "the journaled save opens" : "the last save opens intact");
    ASSERT_TRUE(settled(*next, m_debug));
    EXPECT_FALSE(QFile::exists(world.sidecar()));
    EXPECT_EQ(EditorSavedFilesWriter::journalSize(world.recordingId), 0);
    // A journaled save ends with the row naming a new project file. Without a journal, the row
    // still names the imported one.
    EXPECT_EQ(world.column("veskproj_file_id") != imported, journaled);
    // Wherever the child died, the row may name only files that exist in the folder.
    for (const char *column : {"veskproj_file_id", "working_state_file_id", "named_states_file_id"})
        EXPECT_TRUE(QFile::exists(world.attachments + "/" + world.column(column) + ".bin")) << column;
    runTask(next->closeAndWait());
}

// The points follow the save in time: before it, journal written with nothing queued, then after
// files 0, 1 and 2. The last dies with all three queued but the save not yet returned.
INSTANTIATE_TEST_SUITE_P(KillPoints, SessionCrashTest,
                         ::testing::Values(KillPoint{"EditNotYetSaved", -1, false},
                                           KillPoint{"JournaledNothingQueued", 0, false},
                                           KillPoint{"ProjectFileQueued", 0, true},
                                           KillPoint{"WorkingStateQueued", 1, true},
                                           KillPoint{"AllQueuedJournalNotCleared", 2, true}),
                         [](const ::testing::TestParamInfo<KillPoint> &info) { return std::string(info.param.name); });

} // namespace
} // namespace corvane::testing
