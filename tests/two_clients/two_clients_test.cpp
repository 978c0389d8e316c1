// Two installations of one user, each with its own database and media folder,
// against one corvane-cloud: the sync session of each runs the real podcast
// attachment queue and readiness service, and editing sessions on the real
// engine open, edit and save the recording. What one installation saves
// reaches the other through the rows and the files and opens there with the
// same edits.

#include "../editing_session/engine_session_fixture.h"

#include "app/attachments/podcast_attachment_queue.h"
#include "app/attachments/podcast_remote_storage.h"
#include "app/repositories/recording_repository.h"
#include "app/repositories/vesk_repository.h"
#include "app/services/app_logger.h"
#include "app/services/connectivity_service.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/quit/quit_save_flusher.h"
#include "app/state/recording/session_opening.h"
#include "app/services/storage/app_paths.h"
#include "app/services/storage/recording_local_files.h"
#include "app/services/sync/app_session_services.h"
#include "app/state/power_sync_cubit.h"
#include "app/state/recording/session_saving.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "cloud/object_store.h"
#include "cloud_test_support.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kUser = "alice";

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
QString typeOf(const char *kind) { return presignTypeName(PodcastRemoteStorage::presignType(QString::fromLatin1(kind))); }

// The application's session services, with the upload service of the
// corvane-cloud this test started (its ports are free ones, not the
// environment's).
class CloudSessionServices final : public AppSessionServices {
public:
    CloudSessionServices(Clock &clock, TimerFactory &timers, QString root, QString uploadUrl)
        : AppSessionServices(clock, timers, Options{std::move(root), {}}), m_uploadUrl(std::move(uploadUrl))
    {
        if (m_uploadUrl.endsWith(QLatin1Char('/')))
            m_uploadUrl.chop(1);
    }
    std::shared_ptr<VeskApiService> createApiService(std::shared_ptr<auth::VeskAuthClient> auth, Clock &clock,
                                                     TimerFactory &timers) override
    {
        VeskApiService::Options options;
        options.baseUrl = [url = m_uploadUrl] { return url; };
        options.clock = &clock;
        options.timers = &timers;
        return std::make_shared<VeskApiService>(std::move(auth), std::move(options));
    }

private:
    QString m_uploadUrl;
};

// One installation: its sign-in client, preferences, database and media
// folder, and the sync session over them.
struct Client {
    QString root;
    platform::ChannelRegistry registry;
    std::shared_ptr<auth::VeskAuthClient> auth;
    MemoryPreferencesStore prefs;
    ConnectivityService connectivity{nullptr};
    QuietReporting reporting;
    std::unique_ptr<PowerSyncCubit> sync;
    std::unique_ptr<RecordingRepository> recordings;
    std::unique_ptr<VeskRepository> vesks;

    const PowerSyncState &state() const { return sync->state(); }
    std::shared_ptr<PodcastAttachmentQueueImpl> queue() const
    {
        return std::dynamic_pointer_cast<PodcastAttachmentQueueImpl>(state().veskQueue);
    }
    QString column(const QString &recordingId, const QString &name) const
    {
        return runTask(sync->db().getAll(QStringLiteral("SELECT %1 FROM recordings WHERE id = ?").arg(name),
                                         {recordingId}))
            .value(0)
            .value(name)
            .toString();
    }
    bool uploadsDone() const
    {
        return runTask(sync->db().getAll(QStringLiteral("SELECT 1 FROM ps_crud"))).isEmpty();
    }
};

class TwoClientsTest : public EngineSessionTest {
protected:
    void SetUp() override
    {
        EngineSessionTest::SetUp();
        // What an import gives the engine, as the observed service sees it.
        VeskEditorService::SessionFactory factory = observedFactory();
        auto importing = factory.importRecording;
        factory.importRecording = [this, importing](const RecordingImportRequest &r) {
            m_importedAudio << r.audioPath;
            return importing(r);
        };
        VeskEditorService::setSessionFactoryForTesting(factory);
        AppLogger::setOutput([this](const QString &line) { m_log << line; });
        // Everything that is not an installation's own lives here.
        AppPaths::setRootOverride(m_dir.filePath(QStringLiteral("support")));

        cloud::CloudSettings settings;
        settings.user = {QString::fromLatin1(kUser), QStringLiteral("alice@example.com"), QStringLiteral("Alice")};
        m_cloud = startCloud(settings);
        ASSERT_TRUE(m_cloud);
        openClient(a, QStringLiteral("a"));
    }

    void TearDown() override
    {
        for (auto *session : {&m_sessionA, &m_sessionB})
            if (*session && !(*session)->isClosed())
                drive((*session)->closeAndWait());
        m_sessionA.reset();
        m_sessionB.reset();
        for (Client *c : {&a, &b}) {
            if (!c->sync)
                continue;
            const auto queue = c->queue();
            c->sync->close();
            if (queue)
                waitFor([&] { return queue->fileQueue().isClosed(); }, 10s);
            c->recordings.reset();
            c->vesks.reset();
            c->sync.reset();
        }
        settleStreams();
        AppPaths::setRootOverride({});
        AppLogger::setOutput({});
        EngineSessionTest::TearDown();
    }

    void openClient(Client &c, const QString &name)
    {
        c.root = m_dir.filePath(name);
        QDir().mkpath(c.root);
        host::LoginClientOptions options;
        options.storagePath = c.root + QStringLiteral("/auth/credentials.json");
        c.auth = cloudAuthClient(*m_cloud, c.registry, options, m_browser);
        auto login = c.auth->login(m_cloud->settings().audience, {}, {}, {}, {});
        ASSERT_EQ(runTask(std::move(login)).user.subject, QString::fromLatin1(kUser));
        c.prefs.setString(QStringLiteral("id"), QString::fromLatin1(kUser));

        PowerSyncCubit::Dependencies d;
        d.auth = c.auth;
        d.preferences = &c.prefs;
        d.connectivity = &c.connectivity;
        d.databasePath = c.root + QStringLiteral("/veskpodcast.db");
        d.mediaRoot = c.root;
        d.apiBaseUrl = m_cloud->apiUrl();
        d.syncUrl = m_cloud->syncUrl();
        d.reporting = &c.reporting;
        d.services = std::make_shared<CloudSessionServices>(Clock::system(), TimerFactory::system(), c.root,
                                                            m_cloud->uploadUrl().toString());
        c.sync = std::make_unique<PowerSyncCubit>(std::move(d));
        drive(c.sync->initialize());
        ASSERT_TRUE(waitFor([&] { return c.state().hasInitialSync && c.queue(); }));
        c.recordings = std::make_unique<RecordingRepository>(c.sync->db());
        c.vesks = std::make_unique<VeskRepository>(c.sync->db());
    }

    // The sync sessions, queues and readiness run on the real clock (the
    // sync stream and the transfers are real network traffic); the editing
    // sessions and the engine service wait on the fake one, which only the
    // test moves.
    void step() { processEventsOnce(20ms); }
    template<typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds wall = 60s)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!pred()) {
            if (elapsed.elapsed() > wall.count())
                return pred();
            step();
        }
        return true;
    }
    template<typename T>
    T drive(QCoro::Task<T> task)
    {
        return runTask(std::move(task), 60s, [this] { step(); });
    }

    std::unique_ptr<TranscriptEditCubit> makeSession(Client &c, const QString &recordingId)
    {
        EditorSessionEnvironment env{&m_clock, &m_timers, &m_flusher,
                                     [this](const EditorToast &t) { m_toasts << t; }, {}};
        auto session = std::make_unique<TranscriptEditCubit>(recordingId, std::move(env));
        EditorSyncDependencies deps = EditorSyncDependencies::fromSyncState(c.state(), c.vesks.get(),
                                                                            c.recordings.get(), QString::fromLatin1(kUser));
        deps.auth = c.auth;
        deps.apiBaseUrl = m_cloud->apiUrl().toString();
        session->setSyncDependencies(deps);
        return session;
    }
    // Open once the first state is read, the detectors are done and no
    // save runs. The other installation may see a saved file's row before
    // the file is uploaded; its queue then holds that download for 30 s.
    bool opened(TranscriptEditCubit &session)
    {
        return waitFor(
            [&] {
                return bool(session.editorHandle()) && !session.state().isLoading && !session.state().isAnalyzingAudio
                       && session.saving().gate().isIdle();
            },
            120s);
    }
    // What a failed wait shows: the session's state, the installation's
    // files and the logs.
    std::string report(TranscriptEditCubit &session, const Client &c)
    {
        const TranscriptEditState &st = session.state();
        QStringList lines;
        lines << QStringLiteral("status=%1 loading=%2 analyzing=%3 handle=%4 downloaded=%5/%6 normalizing=%7 error=%8")
                     .arg(int(st.syncStatus))
                     .arg(st.isLoading)
                     .arg(st.isAnalyzingAudio)
                     .arg(bool(session.editorHandle()))
                     .arg(st.downloadedFileCount)
                     .arg(st.totalFileCount)
                     .arg(st.isNormalizing)
                     .arg(st.projectInitError ? st.projectInitError->message : QString());
        for (const char *folder : {"attachments", "transcripts"})
            lines << QString::fromLatin1(folder) + ": " + QDir(c.root + "/" + folder).entryList(QDir::Files).join(' ');
        lines << m_debug << m_log;
        return lines.join('\n').toStdString();
    }
    // A committed edit, as an editing operation makes it.
    void deleteWord(TranscriptEditCubit &session, uint64_t index)
    {
        const auto handle = session.editorHandle();
        const auto active = drive(handle->getActiveCommitId());
        drive(handle->deleteRangeAndCommit(index, index, active.value_or(0)));
        session.scheduleDebouncedSave();
    }
    std::vector<engine::ApiUnitState> unitsOf(TranscriptEditCubit &session)
    {
        return drive(session.editorHandle()->getCurrentState());
    }

    // The row on the server, or an empty object.
    QJsonObject onServer(const QString &table, const QString &id)
    {
        const auto row = m_cloud->store().row(table, id);
        return row ? row->data : QJsonObject();
    }
    bool remoteProjectFile(const QString &fileId)
    {
        return !fileId.isEmpty()
               && QFileInfo::exists(m_cloud->objects().pathFor(QString::fromLatin1(kUser), typeOf("project"), fileId,
                                                             QStringLiteral("bin")));
    }
    // Every project file the row names is stored remotely.
    bool projectOnServer(const QString &recordingId, const QString &expected)
    {
        const QJsonObject row = onServer(QStringLiteral("recordings"), recordingId);
        if (row.value(QStringLiteral("veskproj_file_id")).toString() != expected)
            return false;
        for (const char *column : {"veskproj_file_id", "working_state_file_id", "named_states_file_id"})
            if (!remoteProjectFile(row.value(QLatin1String(column)).toString()))
                return false;
        return true;
    }

    // A processed recording as the processing service leaves it on the
    // server: a 44.1 kHz 16-bit source (the editor works on a copy in its own
    // format), the units and the transcript, and the rows naming them.
    void addProcessedRecording(const QString &recordingId)
    {
        fx::RecordingSpec shape;
        shape.sampleRate = 44100;
        shape.music = false;
        const fx::Recording recording = fx::makeRecording(shape);
        const QString audio = m_dir.filePath(QStringLiteral("processed.wav"));
        const QString transcript = m_dir.filePath(QStringLiteral("transcript.json"));
        const QString units = m_dir.filePath(QStringLiteral("units.bin"));
        fx::writeAudio(recording, fx::Format::Wav16, audio.toStdString());
        fx::writeTranscript(recording, transcript.toStdString());
        QFile u(units);
        ASSERT_TRUE(u.open(QIODevice::WriteOnly));
        u.write("{}");
        u.close();

        const QString transcriptId = newUuid(), unitsId = newUuid();
        const QString user = QString::fromLatin1(kUser);
        auto &objects = m_cloud->objects();
        ASSERT_TRUE(objects.putFromFile(user, typeOf("audio"), recordingId, QStringLiteral("wav"),
                                        QStringLiteral("audio/wav"), audio));
        ASSERT_TRUE(objects.putFromFile(user, typeOf("transcript"), transcriptId, QStringLiteral("json"),
                                        QStringLiteral("application/json"), transcript));
        ASSERT_TRUE(objects.putFromFile(user, typeOf("units"), unitsId, QStringLiteral("bin"),
                                        QStringLiteral("application/octet-stream"), units));
        // Made after the running sessions started, so their installations keep it.
        const QString created = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        ASSERT_EQ(m_cloud->store().put(user, QStringLiteral("vesks"), newUuid(),
                                       {{"recording_id", recordingId},
                                        {"owner_id", user},
                                        {"audio_key", recordingId + QStringLiteral(".wav")},
                                        {"audio_ext", "wav"},
                                        {"units_file_id", unitsId},
                                        {"created_at", created},
                                        {"last_modified", created}}),
                  cloud::WriteStatus::Ok);
        ASSERT_EQ(m_cloud->store().put(user, QStringLiteral("recordings"), recordingId,
                                       {{"owner_id", user},
                                        {"title", "Episode"},
                                        {"status", "600"},
                                        {"transcript_file_id", transcriptId},
                                        {"created_at", created}}),
                  cloud::WriteStatus::Ok);
    }

    // The processed recording arrives on A, whose editing session opens it.
    void openProcessedOnA(const QString &recordingId)
    {
        ASSERT_NO_FATAL_FAILURE(addProcessedRecording(recordingId));
        ASSERT_TRUE(waitFor([&] { return !a.column(recordingId, "transcript_file_id").isEmpty(); }));
        m_sessionA = makeSession(a, recordingId);
        drive(m_sessionA->opening().startSync());
        ASSERT_TRUE(opened(*m_sessionA)) << report(*m_sessionA, a);
    }

    QTemporaryDir m_dir = makeTempDir();
    std::unique_ptr<cloud::CloudServer> m_cloud;
    QNetworkAccessManager m_browser;
    Client a, b;
    QuitSaveFlusher m_flusher{m_timers};
    std::unique_ptr<TranscriptEditCubit> m_sessionA, m_sessionB;
    QList<EditorToast> m_toasts;
    QStringList m_importedAudio;
    QStringList m_log;
};

TEST_F(TwoClientsTest, EditsSavedOnOneInstallationOpenOnTheOtherThroughTheCloud)
{
    openClient(b, QStringLiteral("b"));
    const QString rec = newUuid();
    // A: the recording's files arrive through the queue, readiness turns
    // ready and the session opens it by import, on the working copy.
    ASSERT_NO_FATAL_FAILURE(openProcessedOnA(rec));
    EXPECT_EQ(m_calls->count("importRecording"), 1);
    EXPECT_FALSE(m_calls->contains("loadProject"));
    ASSERT_EQ(m_importedAudio.size(), 1);
    EXPECT_TRUE(m_importedAudio[0].startsWith(AppPaths::workingCopies()))
        << "the engine works on the copy in its own format: " << m_importedAudio[0].toStdString();

    // The import's files are queued, pointed at by the row and uploaded.
    const QString imported = a.column(rec, "veskproj_file_id");
    ASSERT_FALSE(imported.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(a.root + "/attachments/" + imported + ".bin"));
    ASSERT_TRUE(waitFor([&] { return projectOnServer(rec, imported); }));
    // Once the project exists the source's units are needed too; they arrive.
    EXPECT_TRUE(waitFor([&] { return m_sessionA->state().syncStatus == SyncStatus::synced; })) << report(*m_sessionA, a);

    // Edits at 0 s and 20 s: one save 30 s after the last one.
    const auto original = unitsOf(*m_sessionA);
    m_calls->clear();
    deleteWord(*m_sessionA, 1);
    m_timers.advance(20s);
    deleteWord(*m_sessionA, 3);
    m_timers.advance(29s);
    EXPECT_EQ(m_calls->count("saveProject"), 0);
    m_timers.advance(1s);
    ASSERT_TRUE(waitFor([&] { return !m_sessionA->unsavedChanges() && m_sessionA->saving().gate().isIdle(); }));
    EXPECT_EQ(m_calls->count("saveProject"), 1);
    const QString autoSaved = a.column(rec, "veskproj_file_id");
    EXPECT_NE(autoSaved, imported);
    // A third edit; closing saves it.
    deleteWord(*m_sessionA, 5);
    const auto edited = unitsOf(*m_sessionA);
    ASSERT_NE(edited, original);
    drive(m_sessionA->closeAndWait());
    EXPECT_EQ(m_calls->count("saveProject"), 2);
    const QString closed = a.column(rec, "veskproj_file_id");
    EXPECT_NE(closed, autoSaved);
    EXPECT_FALSE(m_sessionA->isForeignVeskprojFileId(closed));
    ASSERT_TRUE(waitFor([&] { return projectOnServer(rec, closed) && a.uploadsDone(); }));
    EXPECT_EQ(EditorSavedFilesWriter::journalSize(rec), 0);
    EXPECT_FALSE(QFile::exists(a.root + "/attachments/pending_saved_files_" + rec + ".json"));

    // A again, as after a restart: the next opening goes by the project,
    // with the same edits.
    drive(VeskEditorService::disposeSharedHandle());
    m_calls->clear();
    m_sessionA = makeSession(a, rec);
    drive(m_sessionA->opening().startSync());
    ASSERT_TRUE(opened(*m_sessionA)) << report(*m_sessionA, a);
    EXPECT_EQ(m_calls->count("loadProject"), 1);
    EXPECT_FALSE(m_calls->contains("importRecording"));
    EXPECT_EQ(unitsOf(*m_sessionA), edited);
    drive(m_sessionA->closeAndWait());

    // B, the other installation (its own process: no engine session and no
    // saved-files journal of A's): the rows and files arrive, readiness
    // turns ready and the recording opens by the project with A's edits.
    drive(VeskEditorService::disposeSharedHandle());
    EditorSavedFilesWriter::resetForTesting();
    ASSERT_TRUE(waitFor([&] { return b.column(rec, "veskproj_file_id") == a.column(rec, "veskproj_file_id"); }))
        << "B's row: " << b.column(rec, "veskproj_file_id").toStdString();
    m_calls->clear();
    m_sessionB = makeSession(b, rec);
    drive(m_sessionB->opening().startSync());
    ASSERT_TRUE(opened(*m_sessionB)) << report(*m_sessionB, b);
    EXPECT_EQ(m_sessionB->state().syncStatus, SyncStatus::synced);
    EXPECT_EQ(m_calls->count("loadProject"), 1);
    EXPECT_FALSE(m_calls->contains("importRecording"));
    EXPECT_EQ(unitsOf(*m_sessionB), edited);
    const QString project = b.column(rec, "veskproj_file_id");
    EXPECT_TRUE(QFileInfo::exists(b.root + "/attachments/" + project + ".bin")) << "downloaded by B's own queue";
    EXPECT_TRUE(m_toasts.isEmpty());
}

// A source that no row names any more, but that the project still needs (its
// audio is in the edit history), is not fetched by the other installation
// until the failed opening asks its queue for it; then it opens.
TEST_F(TwoClientsTest, AudioStillSyncingOnTheOtherInstallationIsFetchedAndTheRecordingOpens)
{
    const QString rec = newUuid();
    ASSERT_NO_FATAL_FAILURE(openProcessedOnA(rec));

    // A places other audio in the edit; closing saves it as a second source.
    drive(m_sessionA->editorHandle()->importAudioAsUnitFromPath(path("speech.wav").toStdString(), std::nullopt));
    m_sessionA->scheduleDebouncedSave();
    const auto edited = unitsOf(*m_sessionA);
    drive(m_sessionA->closeAndWait());
    const auto sources = drive(a.vesks->getForRecording(QString::fromLatin1(kUser), rec));
    ASSERT_EQ(sources.size(), 2);
    const QString extra = PodcastAsset::audioId(*sources[1].audioKey);
    ASSERT_TRUE(waitFor([&] {
        return a.uploadsDone()
               && QFileInfo::exists(m_cloud->objects().pathFor(QString::fromLatin1(kUser), typeOf("audio"), extra,
                                                             QStringLiteral("wav")));
    }));
    // The source's row goes; the project still uses its audio.
    drive(a.sync->db().execute(QStringLiteral("DELETE FROM vesks WHERE id = ?"), {sources[1].id}));
    ASSERT_TRUE(waitFor([&] { return a.uploadsDone(); }));
    const QString project = a.column(rec, "veskproj_file_id");
    ASSERT_TRUE(waitFor([&] { return projectOnServer(rec, project); }));

    // B signs in later and keeps the recording on this device.
    drive(VeskEditorService::disposeSharedHandle());
    EditorSavedFilesWriter::resetForTesting();
    openClient(b, QStringLiteral("b"));
    ASSERT_TRUE(waitFor([&] { return b.column(rec, "veskproj_file_id") == project; }));
    drive(b.queue()->restore(rec));
    m_calls->clear();
    m_debug.clear();
    m_sessionB = makeSession(b, rec);
    drive(m_sessionB->opening().startSync());
    ASSERT_TRUE(opened(*m_sessionB)) << report(*m_sessionB, b);
    EXPECT_EQ(m_calls->count("loadProject"), 2) << "the load that missed the audio, and the one after it arrived";
    EXPECT_FALSE(m_sessionB->state().projectInitError.has_value());
    EXPECT_EQ(unitsOf(*m_sessionB), edited);
    EXPECT_TRUE(QFileInfo::exists(b.root + "/attachments/" + extra + ".wav"));
    QFile manifest(b.root + "/attachments/" + healedAudioManifestName(rec));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(manifest.readAll()).array(), QJsonArray{extra});
    EXPECT_TRUE(drive(b.state().veskQueue->repository().getExtraAssets()).size() == 1);
}

} // namespace
} // namespace corvane::testing
