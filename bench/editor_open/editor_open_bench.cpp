// Opening a three-hour, 30,000-word recording in the editor page, as the
// details page opens it (the page's own opening through the editing session
// and libveskeditor.so), until the first transcript paragraph has been
// painted: the first open (no project yet: the recording is imported) and
// the later opens (from the project the first one saved). Beside it, in the
// same window and run, the same words given to a stock QPlainTextEdit until
// its first paint. The first open is a first one in every way: the engine
// has kept no waveform peaks for the audio (the cache folder starts empty),
// so the bench also reports when the timeline's waveform, read in the
// background, is drawn; the later opens find the peaks that read kept. Then
// the process's resident memory with the recording open, apart from the
// pages of the audio file the engine maps from disk.
//
//   bench_editor_open [rounds of the later open, default 3]
//
// Writes the recording (a 3 GB working-format WAV) and its transcript once
// under $CORVANE_BENCH_TMP or the build tree's bench-data/. Runs on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "../editing_session/saved_files_fixture.h"
#include "run_task.h"

#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/engine/vesk_editor_service.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/preferences/recently_opened_store.h"
#include "app/services/quit/quit_save_flusher.h"
#include "app/services/version_check/version_check_service.h"
#include "app/state/app_state_tree.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/views/pages/editor_page.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/timeline/video_timeline.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "engine/model/files.h"
#include "engine/model/source.h"
#include "tools/engine_fixtures/fixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::testing;

namespace {

constexpr double kThreeHours = 3 * 3600.0;
constexpr int kWords = 30000;
const QString kAudioId = QStringLiteral("5f0c2a8e-2222-4c1a-9a0b-1234567890ab");

fs::path workDir()
{
    const char *base = std::getenv("CORVANE_BENCH_TMP");
    fs::path dir = fs::path(base ? base : CORVANE_BENCH_DATA) / "corvane-editor-open-bench";
    fs::create_directories(dir);
    return dir;
}

double monotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Media {
    QString audio;
    QString transcript;
    QString text; // the words as plain text, a paragraph per speaker turn
};

// The recording: two speakers taking turns every 40 words, a topic every 400.
const Media &media()
{
    static const Media m = [] {
        Media out;
        const fs::path wav = workDir() / "three_hours.wav";
        if (!fs::exists(wav) || fs::file_size(wav) < uint64_t(kThreeHours * 48000 * 6)) {
            const auto t0 = std::chrono::steady_clock::now();
            engine::fixtures::writeLongWorkingWav(wav.string(), kThreeHours);
            std::cerr << "wrote " << wav << " in "
                      << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s\n";
        }
        engine::model::TranscriptFile t;
        t.speakers = {{"S1", std::nullopt}, {"S2", std::nullopt}};
        const double slot = kThreeHours / kWords;
        static const char *kSaid[] = {"so", "we", "started", "the", "show", "with", "a", "quick", "recap", "of"};
        for (int i = 0; i < kWords; ++i) {
            engine::model::TranscriptWord w;
            w.text = std::string(kSaid[i % 10]) + (i % 7 == 0 ? std::to_string(i) : std::string());
            w.start = i * slot;
            w.end = w.start + slot * 0.7;
            w.speaker = (i / 40) % 2 ? "S2" : "S1";
            w.paragraphStart = i % 40 == 0;
            if (i % 400 == 0)
                w.topic = "Topic " + std::to_string(i / 400);
            if (i && w.paragraphStart)
                out.text += QStringLiteral("\n\n");
            else if (i)
                out.text += QLatin1Char(' ');
            out.text += QString::fromStdString(w.text);
            t.words.push_back(std::move(w));
        }
        const fs::path transcript = workDir() / "transcript_30k.json";
        std::ofstream(transcript) << engine::model::transcriptToJson(t);
        out.audio = QString::fromStdString(wav.string());
        out.transcript = QString::fromStdString(transcript.string());
        return out;
    }();
    return m;
}

// The sync session as the page reads it: a signed-in user and the database.
class BenchSyncSession final : public SyncSessionHolder {
public:
    SyncSessionSnapshot snapshot() const override
    {
        SyncSessionSnapshot s;
        s.hasDatabase = true;
        return s;
    }
    void init() override {}
    std::optional<QString> getUserId() const override { return QStringLiteral("owner-1"); }
    std::shared_ptr<sync::SyncDatabase> database() const override { return nullptr; }
    void close() override {}
};

struct QuietVersionChecker final : VersionChecker {
    QCoro::Task<VersionCheckResult> check() override { co_return VersionCheckResult{}; }
};

// The monotonic time in the event loop right after the first paint of a
// widget `matches` accepts; negative until then.
class FirstPaint final : public QObject {
public:
    explicit FirstPaint(std::function<bool(QWidget *)> matches) : m_matches(std::move(matches))
    {
        qApp->installEventFilter(this);
    }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    double at = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_seen || event->type() != QEvent::Paint || !watched->isWidgetType()
            || !m_matches(static_cast<QWidget *>(watched)))
            return false;
        m_seen = true;
        QTimer::singleShot(0, this, [this] { at = monotonicMs(); });
        return false;
    }

private:
    std::function<bool(QWidget *)> m_matches;
    bool m_seen = false;
};

bool insideParagraph(QWidget *w)
{
    for (QWidget *p = w; p; p = p->parentWidget())
        if (p->inherits("corvane::ui::TranscriptParagraphItem"))
            return true;
    return false;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Resident memory from /proc/self/smaps in KiB: all of it, and the part in
// file-backed mappings of WAV files (the audio the engine reads from disk).
struct Resident {
    double totalKiB = 0;
    double audioKiB = 0;
};

Resident resident()
{
    Resident r;
    QFile f(QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly))
        return r;
    bool audio = false;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !line.endsWith(':') && !fields[0].endsWith(':')) {
            audio = fields.size() >= 6 && fields.last().toLower().endsWith(".wav");
            continue;
        }
        if (fields.size() >= 2 && fields[0] == "Rss:") {
            const double kib = fields[1].toDouble();
            r.totalKiB += kib;
            if (audio)
                r.audioKiB += kib;
        }
    }
    return r;
}

class Bench {
public:
    Bench()
    {
        world.setUp();
        // The media as the media queue keeps them; the audio is linked, not copied.
        QFile::link(media().audio, world.attachments + QLatin1Char('/') + kAudioId + QStringLiteral(".wav"));
        QDir().mkpath(QFileInfo(world.attachments).path() + QStringLiteral("/transcripts"));
        QFile::copy(media().transcript,
                    QFileInfo(world.attachments).path() + QStringLiteral("/transcripts/") + world.recordingId + ".json");
        world.exec(QStringLiteral("INSERT INTO vesks (id, recording_id, owner_id, audio_key, audio_ext, created_at) "
                                  "VALUES (?, ?, 'owner-1', ?, 'wav', '2026-01-01T00:00:00Z')"),
                   {newUuid(), world.recordingId, kAudioId});
        world.exec(QStringLiteral("UPDATE recordings SET title = 'Three hours' WHERE id = ?"), {world.recordingId});

        AppStateTree::Dependencies deps;
        deps.preferences = &preferences;
        deps.versionChecker = &checker;
        deps.createSyncSession = [] { return std::make_unique<BenchSyncSession>(); };
        tree = std::make_unique<AppStateTree>(std::move(deps));

        window.resize(1300, 768);
        theme.attach(&window);
        nav = new ui::RouteStack(nullptr);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ui::ToastPresenterScope(nav->view(), {}, nullptr));
        nav->push(QStringLiteral("/"), new QWidget, false);
        window.show();
        settle();
    }
    ~Bench()
    {
        delete nav.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        tree.reset();
        world.tearDown();
    }

    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
            window.repaint();
        }
    }

    // Pushes a new editor page with a new session; the milliseconds until its
    // first paragraph is painted, or a negative value when it never is.
    double open()
    {
        EditorSessionEnvironment env;
        env.quitFlusher = &flusher;
        session = std::make_unique<TranscriptEditCubit>(world.recordingId, std::move(env));
        FirstPaint painted(insideParagraph);
        const double t0 = monotonicMs();
        openedAt = t0;
        EditorPageArgs args;
        args.recording = runTask(world.recordings->getById(world.recordingId)).value_or(Recording{});
        args.transcriptEditCubit = session.get();
        EditorPageDependencies deps;
        deps.tree = tree.get();
        deps.navigator = nav;
        deps.syncDependencies = [this](const QString &) {
            EditorSyncDependencies d;
            d.veskQueue = d.recordingQueue = world.queue;
            d.veskRepository = world.vesks.get();
            d.recordingRepository = world.recordings.get();
            d.ownerId = QStringLiteral("owner-1");
            return std::optional(d);
        };
        deps.recentlyOpened = &recent;
        deps.openExport = [](QWidget *, ExportPopupArgs) {};
        page = new EditorPage(std::move(args), std::move(deps));
        // When the recording is in the engine and the page's screen is ready.
        readyMs = -1;
        QObject::connect(&page->editorReady(), &ChangeNotifier::changed, page, [this, t0] {
            if (readyMs < 0 && page->editorReady().value())
                readyMs = monotonicMs() - t0;
        });
        nav->push(QStringLiteral("/editor"), page, false);
        if (!waitFor([&] { return painted.at >= 0 || (page && page->errorState()); }, 300000) || painted.at < 0)
            return -1;
        return painted.at - t0;
    }
    double readyMs = -1;
    double openedAt = 0;

    // The milliseconds from the last open until its timeline has drawn a
    // waveform, or a negative value when it does not within `timeoutMs`.
    double untilWaveform(int timeoutMs)
    {
        const auto drawn = [this] {
            const auto *timeline = page ? page->findChild<ui::VideoTimeline *>() : nullptr;
            if (!timeline)
                return false;
            const auto &painted = timeline->paintedWaveform();
            return std::any_of(painted.begin(), painted.end(), [](const ui::TimelineWaveformSlot &s) {
                return s.status == ui::TimelineWaveformStatus::ready && s.max > s.min;
            });
        };
        if (!waitFor(drawn, timeoutMs))
            return -1;
        return monotonicMs() - openedAt;
    }

    // Leaves the editor and lets the session and the engine's session go.
    void close()
    {
        nav->pop(QVariant(), false);
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (session && !session->isClosed())
            runTask(session->closeAndWait());
        session.reset();
        runTask(VeskEditorService::disposeSharedHandle());
        settle();
    }

    // Baseline: the same words in a stock QPlainTextEdit pushed the same way.
    double plainText()
    {
        auto *edit = new QPlainTextEdit;
        FirstPaint painted([edit](QWidget *w) { return w == edit->viewport(); });
        const double t0 = monotonicMs();
        edit->setPlainText(media().text);
        nav->push(QStringLiteral("/plain"), edit, false);
        waitFor([&] { return painted.at >= 0; }, 60000);
        const double ms = painted.at - t0;
        nav->pop(QVariant(), false);
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return ms;
    }

    SavedFilesWorld world;
    MemoryPreferencesStore preferences;
    QuietVersionChecker checker;
    RecentlyOpenedStore recent{preferences};
    std::unique_ptr<AppStateTree> tree;
    QuitSaveFlusher flusher{TimerFactory::system()};
    ui::ThemeManager theme{ui::Brightness::light, ui::BrandThemePalette::active()};
    QWidget window;
    QPointer<ui::RouteStack> nav;
    std::unique_ptr<TranscriptEditCubit> session;
    QPointer<EditorPage> page;
};

void print(const char *name, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-52s: p50 %8.1f ms (min %8.1f, max %8.1f)\n", name, ms[ms.size() / 2], ms.front(), ms.back());
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
    media();
    // An empty peak cache of this run's own: the first open reads the audio.
    const fs::path peakCache = workDir() / "cache";
    fs::remove_all(peakCache);
    fs::create_directories(peakCache);
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(peakCache.string()));
    runTask(VeskEditorRuntime::ensureInitialized());

    Bench bench;
    const Resident before = resident();
    const double first = bench.open();
    if (first < 0) {
        std::fprintf(stderr, "the first open never painted a paragraph\n");
        return 1;
    }
    const double waveform = bench.untilWaveform(300000);
    bench.close();
    std::vector<double> again, plain, ready;
    Resident open;
    for (int i = 0; i < rounds; ++i) {
        plain.push_back(bench.plainText());
        const double ms = bench.open();
        if (ms < 0) {
            std::fprintf(stderr, "a later open never painted a paragraph\n");
            return 1;
        }
        again.push_back(ms);
        ready.push_back(bench.readyMs);
        if (i + 1 == rounds) {
            waitFor([&] { return bench.page->viewer() && bench.page->viewer()->isFullyRendered(); }, 60000);
            bench.settle();
            open = resident();
        }
        bench.close();
    }
    // The engine's open of the audio alone: with the peaks kept from an
    // earlier open (as the later opens above had them), and with a scan of
    // the whole file for its peaks (a cache folder it cannot use).
    const double keptStart = monotonicMs();
    const auto kept = engine::model::AudioSource::open(media().audio.toStdString());
    const double keptMs = monotonicMs() - keptStart;
    const QByteArray cacheHome = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", "/proc/corvane-bench-no-cache");
    const double scanStart = monotonicMs();
    const auto scanned = engine::model::AudioSource::open(media().audio.toStdString());
    const double scanMs = monotonicMs() - scanStart;
    if (cacheHome.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", cacheHome);
    std::printf("a %.0f-hour recording of %d words, %d later opens, window 1300 x 768\n", kThreeHours / 3600, kWords,
                rounds);
    print("first open (imported) to the first painted paragraph", {first});
    if (waveform >= 0)
        print("first open (imported) until the waveform is drawn", {waveform});
    else
        std::printf("first open (imported) until the waveform is drawn: never\n");
    print("open again (from its project) to the first paragraph", again);
    print("baseline: the same words in a QPlainTextEdit", plain);
    print("of the later opens: until the page's screen is ready", ready);
    std::printf("the engine's scan of the same audio alone (its peaks, when none are kept): %.1f ms for %.0f s\n",
                scanMs, scanned->duration());
    std::printf("the engine's open of the same audio alone (its peaks kept from an earlier open): %.1f ms\n", keptMs);
    std::printf("resident memory with the recording open, apart from the audio file's pages: %.1f MiB "
                "(smaps Rss %.1f MiB, of it %.1f MiB in mappings of the WAV); before the first open %.1f MiB\n",
                (open.totalKiB - open.audioKiB) / 1024, open.totalKiB / 1024, open.audioKiB / 1024,
                (before.totalKiB - before.audioKiB) / 1024);
    return 0;
}
