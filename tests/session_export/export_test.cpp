// Audio export (progress, confirmed cancel, failures, loudness) and the
// timeline bundle (WAV, OTIO, read-me and the summary), through the session.

#include "media_fixture.h"

#include "app/services/export/audio_export_service.h"
#include "app/services/export/cut_list_export_service.h"
#include "app/services/export/export_names.h"
#include "app/services/export/export_ui.h"
#include "app/services/engine/completion.h"
#include "app/state/recording/session_exports.h"

#include <ebur128.h>
#include <sndfile.h>

#include <QFile>

#include <cstring>

namespace corvane::testing {

namespace {

// What an export showed, and a cancel confirmation the test answers.
class FakeExportUi final : public ExportUi {
public:
    // Overwrites closeButton on each call, so a test presses the button of the latest toast by
    // calling it. An empty function means that toast was shown without a way to cancel.
    void showProgressToast(const QString &title, double, std::function<void()> onClose) override
    {
        shown << title;
        closeButton = onClose;
        toastUp = true;
    }
    void setProgress(double progress) override { progressSeen << progress; }
    void dismissProgressToast() override { toastUp = false; }
    void showToast(const QString &text, EditorToastKind kind) override { toasts << qMakePair(text, kind); }
    bool canConfirm() const override { return true; }
    // Suspends on a fresh Completion until either answer() or the closure handed to onPresented
    // completes it. The closure lets the service take the confirmation down itself; it sets no
    // answer, so the result is then nullopt rather than true or false.
    QCoro::Task<std::optional<bool>> confirmCancel(std::function<void(std::function<void()>)> onPresented) override
    {
        auto open = Completion::create();
        m_open = open;
        // Clears the reply to an earlier confirmation. Without this, a second one closed without
        // an answer would return the first one's value.
        m_answer.reset();
        onPresented([open] { open->complete(); });
        co_await open->wait();
        co_return m_answer;
    }
    void answer(bool confirmed)
    {
        // Stored before complete(), because the waiting coroutine reads m_answer when it resumes.
        // The cancel test checks the effect as soon as this method returns, without running the
        // event loop in between.
        m_answer = confirmed;
        // The local copy keeps the Completion alive even if the resumed code opens another
        // confirmation and replaces m_open. Before the first confirmation the pointer is null and
        // nothing is woken.
        if (auto open = m_open)
            open->complete();
    }

    QStringList shown;
    std::function<void()> closeButton;
    bool toastUp = false;
    QList<double> progressSeen;
    QList<QPair<QString, EditorToastKind>> toasts;

private:
    std::shared_ptr<Completion> m_open;
    std::optional<bool> m_answer;
};

// A rate of 0 means the file could not be opened, so a missing export fails the rate comparison in
// the tests.
struct Measured {
    int rate = 0;
    double lufs = 0;
};

// Decodes a written file with libsndfile and measures it with libebur128.
Measured measure(const QString &path)
{
    // libsndfile wants the format field to be zero when opening for reading, hence the memset
    // before sf_open.
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE *f = sf_open(path.toStdString().c_str(), SFM_READ, &info);
    if (!f)
        return {};
    // EBUR128_MODE_I is what makes the integrated loudness available to ebur128_loudness_global
    // below.
    ebur128_state *st = ebur128_init(unsigned(info.channels), unsigned(info.samplerate), EBUR128_MODE_I);
    // Room for 4096 frames, not samples: a stereo file needs 8192 floats. sf_readf_float and the
    // loudness call both count in frames, and a read of 0 frames at the end of the file stops the
    // loop.
    std::vector<float> buf(4096 * size_t(info.channels));
    while (sf_count_t n = sf_readf_float(f, buf.data(), 4096))
        ebur128_add_frames_float(st, buf.data(), size_t(n));
    sf_close(f);
    Measured m{info.samplerate, 0};
    ebur128_loudness_global(st, &m.lufs);
    ebur128_destroy(&st);
    return m;
}

// A file that can't be opened reads as empty, so comparing with non-empty text also proves that
// the file exists.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    // A failed ASSERT returns from this helper only; the calling test carries on. Opening with
    // WriteOnly also truncates whatever the file held.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

class ExportTest : public MediaSessionTest {
protected:
    QString out(const QString &name) const { return projectDir() + "/" + name; }
    // Files in the project folder whose names start with a dot: the renders' own.
    QStringList leftovers() const
    {
        // Without QDir::Hidden the listing would skip dot files on Unix, and the checks for an
        // empty result would pass whatever a render had left behind.
        return QDir(projectDir()).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression("^\\."));
    }
    // Read from the session's current snapshot on each call, so after an edit made directly on the
    // engine handle the state has to be refreshed first.
    std::optional<qint64> commit() const { return state().currentCommitId; }

    // Shared by the services of one test. Its lists keep growing across exports, which is why the
    // tests look at last() or clear a list between runs.
    FakeExportUi m_ui;
};

TEST_F(ExportTest, AudioExportReachesThePresetLoudnessAndProgressNeverGoesBack)
{
    open();
    AudioExportService service(m_ui, m_timers);
    // The bits and kbps columns depend on the format: the WAV row gives 24 bits and a bitrate of
    // 0, the MP3 row a bitrate of 192 and a bit depth of 0.
    const struct {
        const char *file;
        const char *format;
        double lufs;
        int rate, bits, kbps;
    } presets[] = {{"show.wav", ".wav", -16, 48000, 24, 0}, {"show.mp3", ".mp3", -14, 44100, 0, 192}};
    for (const auto &p : presets) {
        SCOPED_TRACE(p.file);
        // The WAV run ends on 1.0. Left in the list, that value would come before the MP3 run's
        // lower ones and break the sorted check.
        m_ui.progressSeen.clear();
        service.beginPreparing();
        EXPECT_TRUE(service.isPreparing() && service.isExporting());
        // The condition is constantly true, so the fake clock moves 100 ms a turn and waits on
        // m_timers can come due while the render runs.
        runTicking(service.runEngineExport(std::nullopt, commit(), m_session.get(), p.bits, p.kbps, p.lufs,
                                           p.format, out(p.file), p.rate),
                   [] { return true; }, std::chrono::milliseconds(100));
        const Measured m = measure(out(p.file));
        EXPECT_EQ(m.rate, p.rate);
        // Allows half a unit either way: the WAV preset of -16 passes from -16.5 to -15.5.
        EXPECT_NEAR(m.lufs, p.lufs, 0.5);
        ASSERT_FALSE(m_ui.progressSeen.isEmpty());
        // is_sorted accepts equal neighbours, so a repeated progress value passes and only a drop
        // fails.
        EXPECT_TRUE(std::is_sorted(m_ui.progressSeen.begin(), m_ui.progressSeen.end()));
        EXPECT_EQ(m_ui.progressSeen.last(), 1.0);
        EXPECT_FALSE(service.isExporting() || service.isPreparing());
        EXPECT_EQ(m_ui.toasts.last(), qMakePair(QStringLiteral("Export successful!"), EditorToastKind::success));
        EXPECT_EQ(m_ui.shown.last(), QStringLiteral("Exporting audio…"));
        EXPECT_TRUE(bool(m_ui.closeButton)) << "a session with a handle can cancel";
    }
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

TEST_F(ExportTest, ConfirmedCancelLeavesTheEarlierFileAndKeepExportingBringsTheToastBack)
{
    open();
    AudioExportService service(m_ui, m_timers);
    writeText(out("episode.wav"), "the earlier export");

    // A QCoro task starts running when it is called, up to its first suspension. That is why the
    // close button can be checked on the next line, before anything runs the event loop.
    auto running = service.runEngineExport(std::nullopt, commit(), m_session.get(), 24, 0, -16, ".wav",
                                           out("episode.wav"), 48000);
    ASSERT_TRUE(m_ui.closeButton);
    m_ui.closeButton();
    EXPECT_FALSE(m_ui.toastUp) << "the confirmation replaces the toast";
    m_ui.answer(false);
    EXPECT_TRUE(m_ui.toastUp) << "Keep exporting";
    EXPECT_EQ(count("cancelExportRender"), 0);
    // A second press after "Keep exporting" has to open a new confirmation, with its own
    // Completion and a cleared answer.
    m_ui.closeButton();
    m_ui.answer(true);
    // The cancel request reaches the engine while the export task is still unfinished; running
    // that task afterwards lets it wind down and report.
    EXPECT_EQ(count("cancelExportRender"), 1);
    runTask(std::move(running));

    EXPECT_EQ(readAll(out("episode.wav")), "the earlier export");
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    EXPECT_EQ(m_ui.toasts.last(), qMakePair(QStringLiteral("Export cancelled"), EditorToastKind::info));
    EXPECT_EQ(service.progress(), 0.0);
    EXPECT_FALSE(service.isExporting());
}

TEST_F(ExportTest, FailedExportKeepsTheEarlierFileAndSessionExportsNeedAHandle)
{
    open();
    AudioExportService service(m_ui, m_timers);
    writeText(out("episode.ogg"), "keep me");
    runTask(service.runEngineExport(std::nullopt, commit(), m_session.get(), 0, 0, -16, ".ogg", out("episode.ogg"),
                                    48000));
    EXPECT_EQ(m_ui.toasts.last(), qMakePair(QStringLiteral("Export failed"), EditorToastKind::error));
    // The target path already held a file, so a failure must not truncate or replace it.
    EXPECT_EQ(readAll(out("episode.ogg")), "keep me");
    EXPECT_TRUE(leftovers().isEmpty());
    // The cancel message is recognised from its text even when wrapped in EngineError(...).
    EXPECT_TRUE(AudioExportService::isCancelledError(QStringLiteral("EngineError(Export render cancelled)")));

    // This session is never opened, so it has no engine handle. It shares the fixture's clock,
    // timers and flusher.
    TranscriptEditCubit idle(QStringLiteral("rec-2"), {&m_clock, &m_timers, &m_flusher, {}, {}});
    // runTask rethrows what the task threw, so ADD_FAILURE is reached only if the export went
    // through without a handle.
    try {
        runTask(idle.exports().exportCutList("a.wav", std::nullopt, out("a.otio"), out("v.mp4"), 30));
        ADD_FAILURE() << "no handle, no export";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "Editor not initialized");
    }
    // The audio service turns the same lack of a handle into a failure toast instead of letting an
    // exception out, so no try block is needed here.
    runTask(service.runEngineExport(std::nullopt, std::nullopt, &idle, 24, 0, -16, ".wav", out("x.wav"), 48000));
    EXPECT_EQ(m_ui.toasts.last().first, QStringLiteral("Export failed"));
    EXPECT_FALSE(m_ui.closeButton) << "without a handle the toast has no close button";
    runTask(idle.closeAndWait());
}

TEST_F(ExportTest, TimelineBundleHoldsTheWavTimelineAndReadMe)
{
    open();
    // The deletion goes straight to the engine handle, past the session. The refresh that follows
    // brings the new commit into the state, so commit() below names the edited version.
    runTask(m_handle->deleteRangeAndCommit(3, 5, uint64_t(*commit())));
    runTask(m_session->refreshEditorState());
    CutListExportService service(m_ui, m_timers);
    const QString video = out("source video.mp4");
    service.beginPreparing();
    runTicking(service.runBundleExport(QStringLiteral("Show/../Ep 1"), commit(), m_session.get(), projectDir(), video, 30),
               [] { return true; }, std::chrono::milliseconds(100));

    // Each slash became a space, while the dots stay because they are inside the name. The three
    // files of the bundle share this base name.
    const QString name = QStringLiteral("Show .. Ep 1");
    EXPECT_EQ(sanitizeExportFileName(QStringLiteral("Show/../Ep 1")), name);
    const Measured wav = measure(out(name + ".wav"));
    EXPECT_EQ(wav.rate, 48000);
    EXPECT_NEAR(wav.lufs, -14, 0.5);

    // A missing or malformed file parses to an empty object, whose schema string is empty and
    // fails the check.
    const QJsonObject otio = QJsonDocument::fromJson(readAll(out(name + ".otio"))).object();
    EXPECT_TRUE(otio.value("OTIO_SCHEMA").toString().startsWith("Timeline"));
    EXPECT_TRUE(readAll(out(name + ".otio")).contains("Show .. Ep 1.wav"));

    const QString readMe = QString::fromUtf8(readAll(out(name + " - READ ME.txt")));
    EXPECT_EQ(readMe, CutListExportService::readMeText(name));
    const QStringList lines = readMe.split('\n');
    // Splitting keeps the empty string after the final line feed, so 22 lines give 22 + 1 = 23
    // parts. The check is fatal because the fixed indexes below, up to 21, rely on it.
    ASSERT_EQ(lines.size(), 23) << "22 lines, each ending with a line feed";
    EXPECT_EQ(lines[0], "WHAT'S IN THIS FOLDER");
    EXPECT_EQ(lines[2], "- Show .. Ep 1.otio: the edit as an OpenTimelineIO timeline");
    EXPECT_EQ(lines[9], QString(40, QChar(0x2500)));
    EXPECT_EQ(lines[10], "DaVinci Resolve  (opens .otio directly)");
    EXPECT_EQ(lines[13], QStringLiteral("2. File > Import > Timeline… and choose \"Show .. Ep 1.otio\"."));
    EXPECT_TRUE(lines[5].endsWith("so you only hear \"Show .. Ep 1.wav\"."));
    EXPECT_EQ(lines[21], "Either way, relink media if prompted, then mute/remove the video's own audio and keep "
                         "\"Show .. Ep 1.wav\".");

    ASSERT_FALSE(m_ui.toasts.isEmpty());
    EXPECT_EQ(m_ui.toasts.last().second, EditorToastKind::success);
    // Only the prefix is checked, as the counts depend on the recording and its edit. The table at
    // the end covers the exact wording.
    EXPECT_TRUE(m_ui.toasts.last().first.startsWith("Timeline exported (")) << m_ui.toasts.last().first.toStdString();
    EXPECT_EQ(m_ui.shown.last(), QStringLiteral("Exporting timeline…"));
    ASSERT_FALSE(m_ui.progressSeen.isEmpty());
    EXPECT_EQ(m_ui.progressSeen.last(), 1.0);
    // Leaves out the last value, so 1.0 may appear only once, at the end: 0.5, 0.95, 1.0 passes
    // and 0.95, 1.0, 1.0 fails.
    for (int i = 0; i + 1 < m_ui.progressSeen.size(); ++i)
        EXPECT_LE(m_ui.progressSeen[i], 0.95);
    EXPECT_FALSE(service.isExporting());
    EXPECT_TRUE(leftovers().isEmpty());

    // Covers singular and plural for both counts, and the gap part being dropped when there are no
    // gaps.
    const struct {
        int clips, gaps;
        const char *text;
    } summaries[] = {
        {12, 1, "Timeline exported (12 clips, 1 generated-audio gap)"},
        {1, 0, "Timeline exported (1 clip)"},
        {2, 3, "Timeline exported (2 clips, 3 generated-audio gaps)"},
    };
    for (const auto &s : summaries)
        EXPECT_EQ(CutListExportService::summaryMessage(s.clips, s.gaps), s.text);
}

TEST_F(ExportTest, FailedBundleDeletesOnlyItsOwnWav)
{
    open();
    CutListExportService service(m_ui, m_timers);
    // Has the same name the bundle's WAV would take, so a clean-up that deleted by name would
    // destroy it.
    writeText(out("Ep.wav"), "the user's own file");
    // A frame rate of 0 fails the timeline after the WAV was rendered.
    runTicking(service.runBundleExport(QStringLiteral("Ep"), commit(), m_session.get(), projectDir(), out("v.mp4"), 0),
               [] { return true; }, std::chrono::milliseconds(100));
    EXPECT_EQ(m_ui.toasts.last(), qMakePair(QStringLiteral("Timeline export failed"), EditorToastKind::error));
    EXPECT_EQ(readAll(out("Ep.wav")), "the user's own file");
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_FALSE(service.isExporting());
}

TEST(ExportNameTest, NamesStayInsideTheChosenFolder)
{
    // Slashes, backslashes and tabs become spaces, then dots and spaces are trimmed from both
    // ends: "../../etc/passwd" turns into ".. .. etc passwd" and then "etc passwd". Inner dots
    // survive, as in "v1.2 final", and a name with nothing left, such as "..", falls back to
    // "export".
    const struct {
        const char *in, *out;
    } cases[] = {
        {"Episode 12", "Episode 12"}, {"../../etc/passwd", "etc passwd"}, {"a/b\\c", "a b c"},
        {"..", "export"},             {"  .hidden. ", "hidden"},         {"v1.2 final", "v1.2 final"}, {" . ", "export"},
        {"tab\there", "tab here"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sanitizeExportFileName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

} // namespace corvane::testing
