// The road a podcast takes from a file on this machine to a recording that
// can be opened in the editor: imported through the library holder's import
// entry with the real sync session, podcast queue, readiness service and
// engine, uploaded to corvane-cloud, processed there (pocketsphinx hears the
// words espeak-ng spoke into the file), and downloaded again. Also the files
// the import refuses, and a video whose upload fails.
#include "app/repositories/recording_repository.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/storage/app_paths.h"
#include "app/services/storage/recording_attachment_sync_service.h"
#include "app/services/sync/app_session_services.h"
#include "app/state/library/recording_cubit.h"
#include "app/views/home/upload_progress_card.h"
#include "cloud/upload_service.h"
#include "cloud/object_store.h"
#include "cloud/processing_pipeline.h"
#include "tools/media_fixtures/media_fixtures.h"

#include "../cloud_processing/processing_support.h"
#include "../sync_session/session_fixture.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Words spoken into every fixture; the checked ones are those the
// recogniser hears reliably in espeak-ng's voice.
const QString kSpeech = QStringLiteral("Welcome to the show. This is a test. The weather is nice today.");
// Written as transcriptWords leaves them, lower case without punctuation, because contains()
// compares whole words.
const QStringList kCheckedWords{QStringLiteral("welcome"), QStringLiteral("this"), QStringLiteral("test"),
                                QStringLiteral("weather")};

// The application's session services, with an upload client that talks to
// this test's corvane-cloud.
class CloudSessionServices final : public AppSessionServices {
public:
    CloudSessionServices(Clock &clock, TimerFactory &timers, QString storageRoot, QString uploadBase)
        : AppSessionServices(clock, timers, Options{std::move(storageRoot), {}})
        , m_uploadBase(std::move(uploadBase))
    {
    }
    // The session takes its upload client from here, so these services must be in its dependencies
    // before it is initialized.
    std::shared_ptr<VeskApiService> createApiService(std::shared_ptr<auth::VeskAuthClient> auth, Clock &clock,
                                                     TimerFactory &timers) override
    {
        VeskApiService::Options o;
        // The lambda holds its own copy of the string and not this object, so the client can
        // outlive the services that made it.
        o.baseUrl = [base = m_uploadBase] { return base; };
        // Without a random part the waits are the same in each run, which the fake timers need for
        // repeatable results.
        o.jitter = [](qint64) { return qint64(0); };
        o.clock = &clock;
        o.timers = &timers;
        return std::make_shared<VeskApiService>(std::move(auth), std::move(o));
    }

private:
    QString m_uploadBase;
};

// While it lives, this thread reads and searches files as their permissions
// say, even when it runs as root (which may read any file otherwise).
class FilePermissionsHold {
public:
    // Saves the thread's capabilities and lowers a copy of them. If either system call fails,
    // m_lowered stays false and the destructor changes nothing.
    FilePermissionsHold()
    {
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
        std::copy(std::begin(m_saved), std::end(m_saved), std::begin(lowered));
        // The two capabilities have the numbers 1 and 2, so both lie in the first 32-bit word and
        // the mask is 2 | 4 = 6. Only the effective set loses them; they stay in the permitted
        // set, which is what allows the destructor to raise them again.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // For an ordinary user the bits are clear already, and the call succeeds without changing
        // anything.
        m_lowered = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~FilePermissionsHold()
    {
        if (m_lowered)
            syscall(SYS_capset, &m_header, m_saved);
    }
    // A copy would put the saved capabilities back a second time, perhaps while another hold is
    // still meant to work.
    FilePermissionsHold(const FilePermissionsHold &) = delete;
    FilePermissionsHold &operator=(const FilePermissionsHold &) = delete;

private:
    // Process id 0 means the calling thread. The hold must therefore be destroyed on the thread
    // that made it, and threads already running keep their own capabilities.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[_LINUX_CAPABILITY_U32S_3]{};
    bool m_lowered = false;
};

// The fixtures, made once for the suite in the build tree.
struct Media {
    // QTemporaryDir deletes the folder with the object, so the fixtures live exactly as long as
    // this struct.
    QTemporaryDir dir = makeTempDir();
    QString path(const QString &name) const { return dir.filePath(name); }
};
// Set by SetUpTestSuite and cleared by TearDownTestSuite. The parameterised tests form a suite of
// their own, so in a full run the fixtures are made once for each of the two suites.
Media *g_media = nullptr;

// Each test gets a signed-in session against the cloud double and a library holder whose callbacks
// write into the lists below. Events are real while timers are fake: step() moves the fake time on
// only when the loop is idle, and pump() and import() set how far it may go.
class ImportRoadTest : public SessionTest {
public:
    static void SetUpTestSuite()
    {
        runTask(VeskEditorRuntime::ensureInitialized());
        g_media = new Media;
        const QString wav = g_media->path(QStringLiteral("speech.wav"));
        ASSERT_TRUE(speak(wav, kSpeech, QStringLiteral("en+m5"), 0.5, 0.5));
        media_fixtures::writeMp3(wav.toStdString(), g_media->path(QStringLiteral("speech.mp3")).toStdString());
        media_fixtures::writeMp4({g_media->path(QStringLiteral("speech.mp4")).toStdString(),
                                  media_fixtures::MovieSound::fromWav, wav.toStdString(), 0});
        // Has a sound track with nothing to hear, so it is refused only after the extraction. The
        // upper-case suffix also checks that a video is recognised in that spelling.
        media_fixtures::writeMp4({g_media->path(QStringLiteral("Silent.MOV")).toStdString(),
                                  media_fixtures::MovieSound::silent, {}, 2.0});
        // Has no sound track at all, so it is refused before any extraction starts.
        media_fixtures::writeMp4({g_media->path(QStringLiteral("picture-only.mp4")).toStdString(),
                                  media_fixtures::MovieSound::none, {}, 2.0});
        // Opening for writing creates the file, and the temporary QFile closes it at once with
        // zero bytes.
        QFile(g_media->path(QStringLiteral("empty.mp3"))).open(QIODevice::WriteOnly);
        // Speech the user may not read.
        const QString locked = g_media->path(QStringLiteral("locked speech.wav"));
        // Copied while still readable and locked afterwards. Removing the folder later still
        // works, because deleting a file needs rights on its folder and not on the file.
        ASSERT_TRUE(QFile::copy(wav, locked));
        ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions{}));
    }
    static void TearDownTestSuite()
    {
        delete g_media;
        g_media = nullptr;
    }

    // The order matters: the folders and TMPDIR are in place before anything can write files, the
    // user is signed in before the session starts, and the library holder comes last because it
    // needs the session's database.
    void SetUp() override
    {
        SessionTest::SetUp();
        m_cloud->settings().processingStepMs = 20;
        // The import's temporary WAVs go where the test can see them.
        m_oldTmp = qgetenv("TMPDIR");
        // The folder has to exist before TMPDIR names it, or temporary files could not be created
        // there.
        QDir().mkpath(tempFolder());
        qputenv("TMPDIR", tempFolder().toLocal8Bit());
        // The override holds for the whole process, so TearDown has to take it back.
        AppPaths::setRootOverride(mediaRoot());

        signIn(QStringLiteral("alice"));
        QString upload = m_cloud->uploadUrl().toString();
        if (upload.endsWith(QLatin1Char('/')))
            upload.chop(1);
        PowerSyncCubit::Dependencies d = dependencies();
        d.services = std::make_shared<CloudSessionServices>(m_clock, m_timers, d.mediaRoot, upload);
        PowerSyncCubit &session = makeCubit(std::move(d));
        runTask(session.initialize());
        // Both are waited for: the library needs the first sync, and an import needs the queue
        // that stages its file.
        ASSERT_TRUE(pump([&] { return session.state().hasInitialSync && session.state().recordingQueue; }));
        makeRecordings();
    }

    // The library holder over the session; `videoAudio` replaces the engine's probes.
    void makeRecordings(std::optional<VideoAudioTools> videoAudio = std::nullopt)
    {
        // The old holder goes first. Assigning the new one directly would build it while the old
        // one still listens to the same session.
        recordings.reset();
        RecordingCubit::Collaborators c;
        c.videoAudio = std::move(videoAudio);
        c.assistantUrl = m_cloud->assistantUrl().toString();
        // The callbacks hold a bare pointer to the fixture, so the holder must be gone before the
        // fixture's fields are; TearDown resets it first.
        c.toasts = [this](const EditorToast &t) { toasts << t; };
        c.uploadFailed = [this](QPointer<QWidget>, QString title, QString message) {
            failures << title + QStringLiteral(": ") + message;
        };
        // Hands back the function that closes the notice. Comparing `dismissed` with the size of
        // `loading` then shows whether each opened notice was closed again.
        c.loadingToast = [this](QString message) -> std::function<void()> {
            loading << message;
            return [this] { ++dismissed; };
        };
        c.saveVideoSource = [this](QString id, QString path) { videoSources[id] = path; };
        c.clock = &m_clock;
        c.timers = &m_timers;
        // The holder keeps working on *m_cubit, so it is made after the session and released
        // before closeCubit().
        recordings = std::make_unique<RecordingCubit>(*m_cubit, m_cubit->database(), std::move(c));
    }

    // Undoes SetUp from the inside out: the holder before the session it uses, the session before
    // the paths it writes to.
    void TearDown() override
    {
        recordings.reset();
        closeCubit();
        AppPaths::setRootOverride(QString());
        // qgetenv gives an empty array for a variable that was not set. Writing that back would
        // leave TMPDIR set to nothing, so it is removed instead.
        if (m_oldTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_oldTmp);
        SessionTest::TearDown();
    }

    QString mediaRoot() const { return m_dir.filePath(QStringLiteral("app")); }
    QString tempFolder() const { return m_dir.filePath(QStringLiteral("tmp")); }
    // Where the podcast queue keeps "attachments/..." and "transcripts/...".
    QString storageRoot() const { return mediaRoot(); }
    // The star after ".wav" also finds files with a further ending, such as import_1.wav.part.
    QStringList leftoverWavs() const
    {
        return QDir(tempFolder()).entryList({QStringLiteral("import_*.wav*")}, QDir::Files);
    }

    // One turn of the loop; while nothing happens, fake time moves on 50 ms,
    // at most `m_budget` ms over one wait.
    void step()
    {
        // As long as events arrive, fake time stands still, so a timeout cannot overtake work that
        // is going on.
        if (m_loop.processEvents(QEventLoop::AllEvents))
            return;
        // A real pause, which gives worker threads and the cloud double a chance to deliver
        // something before the turn counts as idle.
        QThread::msleep(1);
        // Three idle turns buy one move of 50 ms, so a budget of 20000 allows 400 moves. When it
        // is used up the loop goes on without moving time. Turns with events do not set the idle
        // count back.
        if (++m_idle >= 3 && m_advanced < m_budget) {
            m_timers.advance(std::chrono::milliseconds(50));
            m_advanced += 50;
            m_idle = 0;
        }
    }
    // Runs the loop until the predicate holds and tells whether it did. Two limits apply: the fake
    // time it may spend, counted afresh for each call, and 60 seconds of real time. The predicate
    // is asked before the first step, so a condition already met costs nothing.
    template<typename Pred>
    bool pump(Pred pred, qint64 fakeBudgetMs = 20000)
    {
        m_budget = fakeBudgetMs;
        m_advanced = 0;
        QElapsedTimer wall;
        wall.start();
        while (!pred()) {
            // Asked one last time, because the final step may have met the condition.
            if (wall.elapsed() > 60000)
                return pred();
            step();
        }
        return true;
    }
    void import(const QString &file, std::function<void()> onFirstVisible = {})
    {
        // runTask drives step() itself and does not go through pump(), so the budget has to be
        // renewed here. Without that, an import would start with the time already spent by the
        // wait before it.
        m_budget = 20000;
        m_advanced = 0;
        runTask(recordings->createFromAudioFile(nullptr, file, std::move(onFirstVisible)), std::chrono::seconds(60),
                [this] { step(); });
    }

    // Reads this device's own database, while m_cloud->store() is the server's side. A row found
    // here has been written locally or has come down through sync; no match gives an empty
    // optional.
    std::optional<sync::Row> row(const QString &sql, const QVariantList &params = {})
    {
        return runTask(m_cubit->db().getOptional(sql, params));
    }

    std::unique_ptr<RecordingCubit> recordings;
    QList<EditorToast> toasts;
    QStringList failures;
    QStringList loading;
    int dismissed = 0;
    QMap<QString, QString> videoSources;

protected:
    QEventLoop m_loop;
    int m_idle = 0;
    qint64 m_advanced = 0;
    qint64 m_budget = 20000;
    QByteArray m_oldTmp;
};

// A file that cannot be opened reads as empty. Two missing files would compare equal, so a
// comparison needs one side known to exist.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The recognised words of a transcript file, lower case without punctuation.
QStringList transcriptWords(const QByteArray &json)
{
    QStringList out;
    // Broken JSON or a missing "words" list gives an empty array, so a bad transcript shows as no
    // words heard and not as a crash.
    for (const auto &w : QJsonDocument::fromJson(json).object().value(QStringLiteral("words")).toArray()) {
        QString text = w.toObject().value(QStringLiteral("text")).toString().toLower();
        // Keeps only a to z and the apostrophe: "Today." becomes "today" and "it's" stays whole.
        // The text is already lower case here, otherwise capitals would be removed too.
        text.remove(QRegularExpression(QStringLiteral("[^a-z']")));
        out << text;
    }
    return out;
}

// One format of the road. For a video the uploaded extension differs from the file's own, because
// its extracted sound is what goes up.
struct RoadCase {
    const char *file;
    const char *uploadedExtension;
    bool video;
    // Working copies the editor needs: none for a video, whose sound was
    // extracted in the editor's own format.
    int workingCopies;
};

// Joins the session fixture with the parameter, so that each format runs with a session and
// folders of its own.
class ImportRoadByFormat : public ImportRoadTest, public ::testing::WithParamInterface<RoadCase> {};

} // namespace

// Follows one file through all stages in order: import, staging, upload, processing, download and
// transcript. Each wait ends on a state that the next checks rely on, so a failure points to the
// stage that stopped.
TEST_P(ImportRoadByFormat, AnImportedFileComesBackTranscribedAndReadyToOpen)
{
    const RoadCase c = GetParam();
    const QString source = g_media->path(QString::fromLatin1(c.file));
    const QString ext = QString::fromLatin1(c.uploadedExtension);

    int visible = 0;
    import(source, [&] { ++visible; });
    ASSERT_FALSE(recordings->state().error) << recordings->state().error->toStdString();
    EXPECT_TRUE(failures.isEmpty());

    // The row arrived through sync and the new podcast is selected.
    ASSERT_TRUE(pump([&] { return recordings->state().selectedPodcast.has_value(); }));
    // Checked only after the selection has arrived; the callback must have run exactly once by
    // then.
    EXPECT_EQ(visible, 1);
    EXPECT_FALSE(recordings->state().isImportStarting);
    const QString id = recordings->state().selectedPodcast->id;
    const auto written = row(QStringLiteral("SELECT upload_progress FROM recordings WHERE id = ?"), {id});
    ASSERT_TRUE(written);
    EXPECT_EQ(written->value(QStringLiteral("upload_progress")).toInt(), 100);

    // The staged source is the uploaded file, and safely uploaded.
    const QString staged = storageRoot() + QStringLiteral("/attachments/") + id + QLatin1Char('.') + ext;
    // The recording's id names both the staged file and the stored object, so the two can be found
    // from the id alone.
    const QString remote = m_cloud->objects().pathFor(QStringLiteral("alice"), QStringLiteral("vesk_audio"), id, ext);
    ASSERT_TRUE(QFileInfo::exists(staged)) << staged.toStdString();
    EXPECT_EQ(readAll(staged), readAll(remote));
    // An audio file is staged byte for byte. A video has no such counterpart, since its staged
    // file is the extracted WAV.
    if (!c.video) {
        EXPECT_EQ(readAll(staged), readAll(source));
    }
    const auto inventory = row(QStringLiteral("SELECT remote_safe FROM local_podcast_files WHERE id = ? AND kind = 'audio'"), {id});
    ASSERT_TRUE(inventory);
    EXPECT_EQ(inventory->value(QStringLiteral("remote_safe")).toInt(), 1);

    // A video's sound went through a temporary WAV that is gone again; the
    // video is remembered as the podcast's source.
    EXPECT_EQ(loading, c.video ? QStringList{QStringLiteral("Extracting audio from video…")} : QStringList{});
    EXPECT_EQ(dismissed, loading.size());
    EXPECT_EQ(leftoverWavs(), QStringList{});
    if (c.video)
        EXPECT_EQ(videoSources.value(id), source);
    else
        EXPECT_TRUE(videoSources.isEmpty());

    // Processing reaches "ready" and its row comes down through sync.
    ASSERT_TRUE(pump(
        [&] {
            // The status is stored as text and goes through a string to a number before it is
            // compared with the pipeline's value.
            const auto r = row(QStringLiteral("SELECT status FROM recordings WHERE id = ?"), {id});
            return r && r->value(QStringLiteral("status")).toString().toInt() == cloud::ProcessingPipeline::Ready;
        },
        30000))
        << m_cloud->store().row(QStringLiteral("recordings"), id)->data.value(QStringLiteral("processing_error")).toString().toStdString();

    // The processed files download, the source gets its working copy, and
    // the recording can be opened.
    auto readiness = std::dynamic_pointer_cast<RecordingReadinessService>(m_cubit->readinessService());
    // The session hands out a more general type. The cast must succeed, because the watch used
    // here is taken from the concrete service.
    ASSERT_TRUE(readiness);
    // Declared before the watch, so it is destroyed after it; the lambda connected below writes to
    // it by reference.
    std::optional<RecordingAttachmentSyncSnapshot> last;
    auto watch = readiness->watch(id);
    QObject::connect(watch.get(), &RecordingSnapshotWatch::snapshot,
                     [&](const RecordingAttachmentSyncSnapshot &s) { last = s; });
    ASSERT_TRUE(pump([&] { return last && last->isReady; }, 30000));
    EXPECT_EQ(last->downloadedFileCount, last->totalFileCount);
    // With at least two files, the equality above cannot pass as 0 == 0.
    EXPECT_GE(last->totalFileCount, 2);
    // Checked in the snapshot and again on disk. The folder lies under this test's own root, so
    // only this import can have filled it.
    EXPECT_EQ(last->normalizedFileCount, c.workingCopies);
    EXPECT_EQ(QDir(AppPaths::workingCopies()).entryList(QDir::Files).size(), c.workingCopies);

    // The transcript holds the words spoken into the file.
    const auto recording = row(QStringLiteral("SELECT transcript_file_id FROM recordings WHERE id = ?"), {id});
    ASSERT_TRUE(recording);
    // The transcript's file has an id of its own, taken from the recording's row and not from the
    // recording's id.
    const QString transcript = storageRoot() + QStringLiteral("/transcripts/")
        + recording->value(QStringLiteral("transcript_file_id")).toString() + QStringLiteral(".json");
    const QStringList words = transcriptWords(readAll(transcript));
    int heard = 0;
    for (const QString &w : kCheckedWords)
        heard += words.contains(w);
    // One word may be missed: with four checked words, three must be heard.
    EXPECT_GE(heard, kCheckedWords.size() - 1) << "heard: " << words.join(u' ').toStdString();
}

// The file's suffix names each case, as in ".../mp3". Test names must be unique within the suite,
// so a second file with the same suffix needs another way of naming.
INSTANTIATE_TEST_SUITE_P(Formats, ImportRoadByFormat,
                         ::testing::Values(RoadCase{"speech.wav", "wav", false, 1}, RoadCase{"speech.mp3", "mp3", false, 1},
                                           RoadCase{"speech.mp4", "wav", true, 0}),
                         [](const auto &info) { return QFileInfo(QString::fromLatin1(info.param.file)).suffix().toStdString(); });

// Runs four unusable files through one holder. Each must end in one error toast and the matching
// error text, and after all of them neither the server nor the local inventory may know a
// recording.
TEST_F(ImportRoadTest, FilesWithoutReadableAudioAreRefusedAndNothingIsUploaded)
{
    const QString videoDetail =
        QStringLiteral("Choose a video with an audible audio track, or import the audio file directly.");
    struct Case {
        const char *file;
        QString title;
        QString detail;
        int loadingToasts; // the extraction ran
    };
    const std::vector<Case> cases{
        {"Silent.MOV", QStringLiteral("That video has no audio"), videoDetail, 1},
        {"picture-only.mp4", QStringLiteral("That video has no audio"), videoDetail, 0},
        {"empty.mp3", QStringLiteral("That file has no audio"),
         QStringLiteral("\"empty.mp3\" contains no audio samples. Check the export on the device or app it came "
                        "from, then import it again."),
         0},
        {"locked speech.wav", QStringLiteral("That file can't be read"),
         QStringLiteral("\"locked speech.wav\" could not be opened. Check that you are allowed to read it, then "
                        "import it again."),
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // The holder and its lists are shared by the cases, so the counts start again for each.
        toasts.clear();
        loading.clear();
        dismissed = 0;
        {
            // Lasts for the whole import and ends with the block, so the checks below run with the
            // usual rights again.
            const FilePermissionsHold permissions;
            const QString file = g_media->path(QString::fromLatin1(c.file));
            // Only the locked file has no permission bits at all. For it the test first proves
            // that opening fails, since otherwise the refusal would not come from the permissions.
            if (QFileInfo(file).permissions() == QFileDevice::Permissions{}) {
                ASSERT_FALSE(QFile(file).open(QIODevice::ReadOnly)) << "the test could not lock the file away";
            }
            import(file);
        }
        // The state joins the toast's two parts into one text: "That video has no audio" and its
        // advice become one string with ". " between them.
        EXPECT_EQ(recordings->state().error, c.title + QStringLiteral(". ") + c.detail);
        EXPECT_FALSE(recordings->state().isLoading);
        EXPECT_FALSE(recordings->state().isImportStarting);
        ASSERT_EQ(toasts.size(), 1);
        EXPECT_EQ(toasts[0].kind, EditorToastKind::error);
        EXPECT_EQ(toasts[0].title, c.title);
        EXPECT_EQ(toasts[0].text, c.detail);
        EXPECT_EQ(loading.size(), c.loadingToasts);
        EXPECT_EQ(dismissed, c.loadingToasts);
        EXPECT_EQ(leftoverWavs(), QStringList{});
    }
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_TRUE(videoSources.isEmpty());
    EXPECT_TRUE(m_cloud->store().rowsOfTable(QStringLiteral("recordings")).empty()) << "nothing was uploaded";
    EXPECT_FALSE(row(QStringLiteral("SELECT 1 FROM local_podcast_files")));
    // Either there is no attachments folder or it holds no files; both mean that nothing was
    // staged.
    EXPECT_FALSE(QFileInfo::exists(storageRoot() + QStringLiteral("/attachments")) &&
                 !QDir(storageRoot() + QStringLiteral("/attachments")).isEmpty(QDir::Files));
}

// The failure comes late, after the sound was extracted and the server has given the recording an
// id. The temporary WAV and the staged copy must both go, and the row that remains must not hold
// up signing out.
TEST_F(ImportRoadTest, AVideoWhoseUploadFailsLeavesNothingThatBlocksSignOut)
{
    // The server names the recording, then the storage refuses the file.
    m_cloud->faults().failNext(QStringLiteral("upload"), 400, 10, QStringLiteral("/corvane-media"));
    import(g_media->path(QStringLiteral("speech.mp4")));
    EXPECT_FALSE(recordings->state().isImportStarting);
    EXPECT_EQ(failures,
              QStringList{QStringLiteral("Upload failed: That recording could not be uploaded. Check your connection and try again.")});
    EXPECT_EQ(leftoverWavs(), QStringList{});
    EXPECT_EQ(dismissed, 1);
    ASSERT_EQ(m_cloud->store().rowsOfTable(QStringLiteral("recordings")).size(), 1u) << "the server had named it";
    // The id is taken from the server's row, which exists although the upload failed.
    const QString id = m_cloud->store().rowsOfTable(QStringLiteral("recordings")).front().id;
    EXPECT_FALSE(QFileInfo::exists(storageRoot() + QStringLiteral("/attachments/") + id + QStringLiteral(".wav")));

    // Signing out is not refused for a source that never reached the server
    // (once the row's own changes have gone up).
    m_cloud->faults().clear();
    // ps_crud is PowerSync's table of local changes waiting to go up. The faults are cleared
    // first, and an empty table means that the remaining changes have been sent.
    ASSERT_TRUE(pump([&] { return !row(QStringLiteral("SELECT 1 FROM ps_crud")); }));
    // Set by hand because runTask is used without pump(). The limit includes the time that the
    // pump above has already moved on.
    m_budget = 5000;
    EXPECT_NO_THROW(runTask(m_cubit->ensureSafeToWipe(), std::chrono::seconds(30), [this] { step(); }));
}

// Each case swaps the conversion and the measurement for functions with a fixed outcome, then
// checks what the user is told, what is logged and that no temporary WAV stays behind.
TEST_F(ImportRoadTest, AVideoWhoseSoundCannotBeExtractedOrMeasuredIsNotUploaded)
{
    // The engine's probe of the video, then a stand-in for the extraction and
    // the measurement that writes part of the WAV before it fails.
    struct Case {
        const char *name;
        std::function<QCoro::Task<void>(QString, QString, QString)> convert;
        std::function<QCoro::Task<std::optional<engine::ChannelActivityInfo>>(QString, QString)> measure;
        QString error;
        bool uploadFailedDialog;
        QString logged;
    };
    // The arguments are taken by value and nothing is captured, so the coroutine's frame owns all
    // it uses, even after the caller's strings are gone.
    const auto writesThenFails = [](QString, QString output, QString) -> QCoro::Task<void> {
        QFile f(output);
        f.open(QIODevice::WriteOnly);
        f.write("RIFF");
        f.close();
        throw std::runtime_error("decoder gave up");
        // Not reached, but needed: co_return makes this lambda a coroutine, so the error travels
        // in the task and does not leap out of the call itself.
        co_return;
    };
    const auto converts = [](QString, QString output, QString) -> QCoro::Task<void> {
        QFile f(output);
        f.open(QIODevice::WriteOnly);
        // Not a real WAV. That is enough, because the measurement is replaced as well and does not
        // open the file.
        f.write(QByteArray(4096, 'x'));
        co_return;
    };
    const auto measureFails = [](QString, QString) -> QCoro::Task<std::optional<engine::ChannelActivityInfo>> {
        throw std::runtime_error("engine gone");
        co_return std::nullopt;
    };
    // An empty result is an answer without a measurement, unlike the lambda above, which throws;
    // the import treats the two differently.
    const auto measuresNothing = [](QString, QString) -> QCoro::Task<std::optional<engine::ChannelActivityInfo>> {
        co_return std::nullopt;
    };
    const auto measuresNoFrames = [](QString, QString) -> QCoro::Task<std::optional<engine::ChannelActivityInfo>> {
        engine::ChannelActivityInfo info;
        info.channels = 2;
        // Two channels and an active layout, but no frames: the missing frames alone must make the
        // import refuse the video.
        info.frames = 0;
        info.layout = "all_active";
        info.summary = "2 channels, 0 frames";
        co_return info;
    };
    const QString noAudio = QStringLiteral(
        "That video has no audio. Choose a video with an audible audio track, or import the audio file directly.");
    // Only a measurement that throws ends as a failed upload with its dialog. A failed conversion,
    // an empty result and zero frames are all told to the user as a video without audio, and the
    // log keeps them apart.
    const std::vector<Case> cases{
        {"conversion fails", writesThenFails, measuresNothing, noAudio, false,
         QStringLiteral("Failed to strip audio from video")},
        {"measurement fails", converts, measureFails, QStringLiteral("Upload failed"), true, QStringLiteral("engine gone")},
        {"nothing measured", converts, measuresNothing, noAudio, false,
         QStringLiteral("Video import carries no audible audio: channel activity probe failed")},
        {"no frames", converts, measuresNoFrames, noAudio, false,
         QStringLiteral("Video import carries no audible audio: 2 channels, 0 frames")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the engine's own tools, so that the first probe of the video is real and
        // only the two steps under test are replaced.
        VideoAudioTools tools = VideoAudioTools::engine();
        tools.normalizeAudioToWorkingWav = c.convert;
        tools.probeChannelActivity = c.measure;
        // The holder takes its tools when it is made, so each case needs a new one.
        makeRecordings(tools);
        failures.clear();
        loading.clear();
        dismissed = 0;
        // Otherwise a line logged by an earlier case could satisfy this one's check.
        m_log.clear();
        // A list delivery clears the holder's error, so note it as it is set.
        std::optional<QString> error;
        // Ends the listening with each round. It is declared after `error` and so destroyed before
        // it, which keeps the lambda from writing to a variable that is gone.
        QObject scope;
        recordings->listen(&scope, [&](const RecordingState &state) {
            if (state.error)
                error = state.error;
        });
        import(g_media->path(QStringLiteral("speech.mp4")));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(recordings->state().isImportStarting);
        EXPECT_EQ(failures.size(), c.uploadFailedDialog ? 1 : 0);
        EXPECT_EQ(loading.size(), 1);
        EXPECT_EQ(dismissed, 1);
        EXPECT_TRUE(m_log.join(u'\n').contains(c.logged)) << m_log.join(u'\n').toStdString();
        EXPECT_EQ(leftoverWavs(), QStringList{});
    }
    EXPECT_TRUE(m_cloud->store().rowsOfTable(QStringLiteral("recordings")).empty()) << "nothing was uploaded";
}

// The road under faults, each injected into the doubles as the control route
// does: the failure shows with its step's text, nothing already stored is
// lost, and once the fault is gone the road goes on.
TEST_F(ImportRoadTest, AProcessingFailureShowsItsStepAndTheNextImportIsProcessed)
{
    // Set before the import, so that the pipeline meets it when it reaches this step.
    m_cloud->settings().processingFailure = QStringLiteral("transcribing");
    const QString source = g_media->path(QStringLiteral("speech.wav"));
    import(source);
    // A recording is selected once its upload is through; the processing that fails afterwards
    // does not prevent that.
    ASSERT_TRUE(pump([&] { return recordings->state().selectedPodcast.has_value(); }));
    const QString failed = recordings->state().selectedPodcast->id;
    RecordingRepository rows(m_cubit->db());
    std::optional<Recording> row;
    ASSERT_TRUE(pump(
        [&] {
            row = runTask(rows.getById(failed));
            // Waits for any failed status and compares the exact one afterwards, so a failure at
            // the wrong step shows as a mismatch and not as a timeout.
            return row && isFailedProcessingStatus(row->status);
        },
        30000));
    EXPECT_EQ(row->status, RecordingStatus::transcribingFailed);
    EXPECT_EQ(processingErrorCard(*row),
              (ProcessingErrorCard{QStringLiteral("Transcribing Failed"),
                                   QStringLiteral("An error occurred while transcribing your audio file. Please try again."),
                                   false, false}));
    // The uploaded source is kept, here and on the server.
    const QString staged = storageRoot() + QStringLiteral("/attachments/") + failed + QStringLiteral(".wav");
    EXPECT_EQ(readAll(staged), readAll(source));
    EXPECT_EQ(readAll(m_cloud->objects().pathFor(QStringLiteral("alice"), QStringLiteral("vesk_audio"), failed,
                                                 QStringLiteral("wav"))),
              readAll(source));

    // Cleared before the second import, which would otherwise stop at the same step.
    m_cloud->settings().processingFailure.clear();
    import(source);
    ASSERT_TRUE(pump([&] {
        // The failed recording is still selected at first, so the wait is for a different id and
        // not just for a selection.
        return recordings->state().selectedPodcast && recordings->state().selectedPodcast->id != failed;
    }));
    const QString next = recordings->state().selectedPodcast->id;
    ASSERT_TRUE(pump(
        [&] {
            row = runTask(rows.getById(next));
            return row && row->status == RecordingStatus::ready;
        },
        30000));
    // The later success must not change the earlier recording, which keeps its failed status.
    EXPECT_EQ(runTask(rows.getById(failed))->status, RecordingStatus::transcribingFailed);
}

// The row with the transcript's id still arrives while the file itself breaks off. The recording
// must stay not ready during that time and become ready without a new import once the fault is
// gone.
TEST_F(ImportRoadTest, ADownloadThatBreaksOffResumesOnceTheStorageAnswersAgain)
{
    // Every object the device fetches breaks off after a few bytes.
    m_cloud->uploads().transferFaults().truncateAfter = 8;
    import(g_media->path(QStringLiteral("speech.wav")));
    ASSERT_TRUE(pump([&] { return recordings->state().selectedPodcast.has_value(); }));
    const QString id = recordings->state().selectedPodcast->id;
    auto readiness = std::dynamic_pointer_cast<RecordingReadinessService>(m_cubit->readinessService());
    ASSERT_TRUE(readiness);
    std::optional<RecordingAttachmentSyncSnapshot> last;
    auto watch = readiness->watch(id);
    QObject::connect(watch.get(), &RecordingSnapshotWatch::snapshot,
                     [&](const RecordingAttachmentSyncSnapshot &s) { last = s; });
    ASSERT_TRUE(pump(
        [&] {
            const auto r = row(QStringLiteral("SELECT transcript_file_id FROM recordings WHERE id = ?"), {id});
            return r && !r->value(QStringLiteral("transcript_file_id")).toString().isEmpty();
        },
        30000));
    const QString transcriptId =
        row(QStringLiteral("SELECT transcript_file_id FROM recordings WHERE id = ?"), {id})->value(QStringLiteral("transcript_file_id")).toString();
    const QString local = storageRoot() + QStringLiteral("/transcripts/") + transcriptId + QStringLiteral(".json");
    // For ten seconds the storage breaks off: no cut-off file stands in for the transcript.
    pump([&] { return m_advanced >= 10000; }, 10000);
    // The wait above ends on elapsed fake time and not on a snapshot, so this makes sure there is
    // one before it is read.
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->isReady);
    EXPECT_LT(last->downloadedFileCount, last->totalFileCount);
    EXPECT_FALSE(QFileInfo::exists(local));

    // Nothing else is done to restart the downloads; the queue has to try again by itself.
    m_cloud->uploads().transferFaults().clear();
    // Up to 120 seconds of fake time leave room for the waits between tries. The real-time limit
    // of pump() stays at 60 seconds.
    ASSERT_TRUE(pump([&] { return last && last->isReady; }, 120000))
        << "downloaded " << last->downloadedFileCount << "/" << last->totalFileCount << " failed " << last->downloadFailed;
    // Compared byte for byte with the stored object, so a file joined wrongly from its pieces
    // would be noticed.
    EXPECT_EQ(readAll(local), readAll(m_cloud->objects().pathFor(QStringLiteral("alice"), QStringLiteral("transcript"),
                                                                transcriptId, QStringLiteral("json"))));
}

// Allows two outcomes: the client gets over the drop by itself, or it reports the failure and the
// same file is imported again. Both must lead to a stored, fully processed recording.
TEST_F(ImportRoadTest, AnUploadWhoseConnectionDropsIsShownAndTheNextImportIsProcessed)
{
    // The storage's answer to the upload breaks off once, as on a dropped connection.
    m_cloud->faults().failNext(QStringLiteral("upload"), 0, 1, QStringLiteral("/corvane-media"));
    const QString source = g_media->path(QStringLiteral("speech.wav"));
    import(source);
    // The fault was meant for one request. If it can still be taken here, the upload went through
    // without meeting it and the test would prove nothing.
    EXPECT_FALSE(m_cloud->faults().take(QStringLiteral("upload"), QStringLiteral("/corvane-media/")))
        << "the upload never met the fault";
    // A drop the client does not get over is said, never passed over.
    if (!failures.isEmpty()) {
        // When the client gives up, there must be exactly one message; a second would mean that
        // the same drop was reported twice.
        EXPECT_EQ(failures, QStringList{QStringLiteral(
                                "Upload failed: That recording could not be uploaded. Check your connection and try again.")});
        EXPECT_EQ(leftoverWavs(), QStringList{});
        import(source);
    }
    // Both outcomes meet here: the selected podcast comes from the first import or from the
    // repeated one.
    ASSERT_TRUE(pump([&] { return recordings->state().selectedPodcast.has_value(); }));
    const QString id = recordings->state().selectedPodcast->id;
    EXPECT_EQ(readAll(m_cloud->objects().pathFor(QStringLiteral("alice"), QStringLiteral("vesk_audio"), id,
                                                 QStringLiteral("wav"))),
              readAll(source));
    ASSERT_TRUE(pump(
        [&] {
            const auto r = row(QStringLiteral("SELECT status FROM recordings WHERE id = ?"), {id});
            return r && r->value(QStringLiteral("status")).toString().toInt() == cloud::ProcessingPipeline::Ready;
        },
        30000));
}
