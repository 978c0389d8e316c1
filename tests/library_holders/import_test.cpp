// The import road of the podcast library holder: the progress rule, the
// refusal of empty files, a WAV imported through corvane-cloud whose row
// arrives through sync and is selected, a failed upload, and the watchdog
// that restarts the sync stream when the new row does not arrive.
#include "library_fixture.h"

#include "app/attachments/vesk_api_service.h"
#include "app/state/library/recording_cubit.h"

#include "../support/fake_clock.h"

#include <QFile>
#include <QtEndian>

#include <cmath>

using namespace corvane;
using namespace corvane::testing;

namespace {

// A mono 16-bit PCM WAV of a 440 Hz tone.
void writeToneWav(const QString &path, int seconds)
{
    // At 16000 frames a second and two bytes a frame, a 2 s tone has 32000 frames, 64000 data
    // bytes and a 64044-byte file.
    const int rate = 16000;
    const qint64 frames = qint64(rate) * seconds;
    QByteArray data;
    data.resize(int(frames * 2));
    for (qint64 i = 0; i < frames; ++i)
        qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * 440 * double(i) / rate)), data.data() + i * 2);
    QByteArray wav;
    // RIFF numbers are little-endian, so both helpers convert explicitly instead of copying the
    // host's byte order.
    auto u32 = [&](quint32 v) { char b[4]; qToLittleEndian(v, b); wav.append(b, 4); };
    auto u16 = [&](quint16 v) { char b[2]; qToLittleEndian(v, b); wav.append(b, 2); };
    // The RIFF size counts what follows its own field: 4 bytes of "WAVE", 24 of the fmt chunk and
    // 8 of the data chunk's header make the 36, then the samples.
    wav.append("RIFF"); u32(quint32(36 + data.size())); wav.append("WAVE");
    wav.append("fmt "); u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
    wav.append("data"); u32(quint32(data.size())); wav.append(data);
    QFile f(path);
    // A failed ASSERT returns from this helper only; the calling test goes on with its next line.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(wav);
}

// Runs the real holder against the test cloud, but turns its calls to the outside (stream
// restarts, toasts, failure dialogs) into lists that a test can compare.
class ImportTest : public LibraryFixture {
protected:
    // With no uploadBase the holder talks to the test cloud; a test that wants a failing upload
    // passes an address where nothing answers.
    std::unique_ptr<RecordingCubit> holder(Device &d, QString uploadBase = {})
    {
        if (uploadBase.isEmpty()) {
            uploadBase = m_cloud->uploadUrl().toString();
            if (uploadBase.endsWith(QLatin1Char('/')))
                uploadBase.chop(1);
        }
        VeskApiService::Options o;
        o.baseUrl = [uploadBase] { return uploadBase; };
        o.jitter = [](qint64) { return qint64(0); };
        auto api = std::make_shared<VeskApiService>(d.session.auth, std::move(o));
        RecordingCubit::Collaborators c;
        c.assistantUrl = m_cloud->assistantUrl().toString();
        // The lambda owns a share of the service, so repeated calls hand out the same one and it
        // lives as long as the holder's collaborators.
        c.api = [api] { return api; };
        // Only the reason is noted and no stream is restarted, so a row that arrives after a
        // "restart" came by ordinary sync.
        c.refreshSyncStream = [this](QString reason) -> QCoro::Task<void> {
            refreshes << reason;
            co_return;
        };
        c.toasts = [this](const EditorToast &t) { toasts << t; };
        c.uploadFailed = [this](QPointer<QWidget>, QString title, QString message) {
            failures << title + QStringLiteral(": ") + message;
        };
        // The holder gets plain pointers into the fixture, so it must be destroyed first; the
        // tests keep it as a local of the test body, which ends before the fixture does.
        c.clock = &clock;
        c.timers = &timers;
        return std::make_unique<RecordingCubit>(d.session, d.session.db, std::move(c));
    }

    // Must stay declared before timers, which is built from a reference to it.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    QStringList refreshes;
    QList<EditorToast> toasts;
    QStringList failures;
};

TEST(UploadProgressThrottle, WritesOnlyRisingPercentsAtLeast250msApartExceptTheLast)
{
    // An empty written means that the throttle swallows the report.
    struct Report {
        qint64 sent, total, atMs;
        std::optional<int> written;
    };
    // The rows form one sequence, and each expectation depends on the last write before it. 50 %
    // at 600 ms passes because the last write was at 250; 99 % at 610 comes 10 ms after that write
    // and is dropped, while 100 % at 620 skips the wait.
    const std::vector<Report> reports{
        {5, 0, 0, std::nullopt},       // no total yet
        {10, 100, 0, 10},              // the first report is written
        {10, 100, 40, std::nullopt},   // not above the last
        {11, 100, 80, std::nullopt},   // too soon
        {12, 100, 250, 12},            // 250 ms after the last write
        {500, 1000, 600, 50},          // truncated percent
        {999, 1000, 610, std::nullopt},// 99.9 % is 99, too soon
        {1000, 1000, 620, 100},        // 100 % at once
        {2000, 1000, 2000, std::nullopt}, // clamped to 100, not above
    };
    UploadProgressThrottle throttle;
    for (const Report &r : reports)
        EXPECT_EQ(throttle.accept(r.sent, r.total, r.atMs), r.written) << r.sent << "/" << r.total << " at " << r.atMs;
}

TEST_F(ImportTest, AnEmptyPathOrAnEmptyFileUploadsNothing)
{
    // Had an upload been tried, the error would read "Upload failed", as in the failed upload
    // test, and not the text expected below.
    auto cubit = holder(a(), QStringLiteral("http://127.0.0.1:1")); // any upload would fail
    // An empty path ends silently, with neither error nor spinner, unlike the empty file below.
    runTask(cubit->createFromAudioFile(nullptr, QString()));
    EXPECT_FALSE(cubit->state().isImportStarting);
    EXPECT_FALSE(cubit->state().error);

    const QString empty = m_dir.filePath(QStringLiteral("Interview.MP3"));
    // Opening for writing creates the zero-byte file; the temporary QFile closes it at the end of
    // the statement.
    QFile(empty).open(QIODevice::WriteOnly);
    runTask(cubit->createFromAudioFile(nullptr, empty));
    const QString detail = QStringLiteral(
        "\"Interview.MP3\" contains no audio samples. Check the export on the device or app it came from, then import it again.");
    // The state holds title and detail joined by ". ", while the toast carries them as two fields.
    EXPECT_EQ(cubit->state().error, QStringLiteral("That file has no audio. ") + detail);
    EXPECT_FALSE(cubit->state().isImportStarting);
    EXPECT_FALSE(cubit->state().isLoading);
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts[0].title, QStringLiteral("That file has no audio"));
    EXPECT_EQ(toasts[0].text, detail);
    // An empty file is told by toast alone; the uploadFailed callback is kept for uploads that
    // were tried.
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_TRUE(a().session.queue->staged.isEmpty());
}

TEST_F(ImportTest, AWavIsUploadedStagedAndSelectedWhenItsRowArrives)
{
    auto cubit = holder(a());
    const QString wav = m_dir.filePath(QStringLiteral("episode.wav"));
    writeToneWav(wav, 2);
    int visible = 0;
    runTask(cubit->createFromAudioFile(nullptr, wav, [&] { ++visible; }));
    // The message dereferences error only when the assertion fails, which is just when error has a
    // value.
    ASSERT_FALSE(cubit->state().error) << cubit->state().error->toStdString();
    auto &queue = *a().session.queue;
    ASSERT_EQ(queue.staged.size(), 1);
    // The queue notes "id:file:extension", so the part before the first colon is the recording's
    // id, which the test cannot know beforehand.
    const QString id = queue.staged[0].section(QLatin1Char(':'), 0, 0);
    EXPECT_EQ(queue.staged[0], id + QStringLiteral(":episode.wav:wav"));
    EXPECT_EQ(queue.uploaded, QStringList{id});
    EXPECT_TRUE(queue.discarded.isEmpty());

    // The import task ends with the upload; selection needs the row to sync down, so it is waited
    // for separately.
    ASSERT_TRUE(waitUntil([&] { return cubit->state().selectedPodcast.has_value(); }));
    EXPECT_EQ(cubit->state().selectedPodcast->id, id);
    EXPECT_FALSE(cubit->state().isImportStarting);
    EXPECT_EQ(visible, 1);
    EXPECT_TRUE(refreshes.isEmpty());
    // The last report is always written, also when it went out before the row arrived.
    EXPECT_TRUE(waitUntil([&] {
        const auto rows =
            runTask(a().db().getAll(QStringLiteral("SELECT upload_progress FROM recordings WHERE id = ?"), {id}));
        return rows.size() == 1 && rows[0].value(QStringLiteral("upload_progress")).toInt() == 100;
    }));
}

TEST_F(ImportTest, TheLastProgressLandsWhenTheRowArrivesOnlyAfterTheUploadEnded)
{
    auto cubit = holder(a());
    runTask(a().db().disconnect()); // the podcast's row cannot sync down during the upload
    const QString wav = m_dir.filePath(QStringLiteral("episode.wav"));
    writeToneWav(wav, 2);
    runTask(cubit->createFromAudioFile(nullptr, wav));
    ASSERT_FALSE(cubit->state().error) << cubit->state().error->toStdString();
    ASSERT_EQ(a().session.queue->uploaded.size(), 1);
    const QString id = a().session.queue->uploaded[0];
    // No row gives nullopt and a row without progress gives 0, so the test can tell "not synced
    // yet" from "nothing written yet".
    auto progress = [&]() -> std::optional<int> {
        const auto rows =
            runTask(a().db().getAll(QStringLiteral("SELECT upload_progress FROM recordings WHERE id = ?"), {id}));
        return rows.isEmpty() ? std::nullopt : std::optional(rows[0].value(QStringLiteral("upload_progress")).toInt());
    };
    EXPECT_EQ(progress(), std::nullopt); // every write so far found no row

    // The upload is over and sends no more reports, so the 100 can only come from a last value
    // that was held until the row existed.
    runTask(a().db().connect(a().connector));
    ASSERT_TRUE(waitUntil([&] { return progress() == 100; })) << "stayed at " << progress().value_or(-1);
}

TEST_F(ImportTest, AFailedUploadTellsTheUserAndLeavesNothingPending)
{
    // One seeded row makes the wait below meaningful: an empty list looks the same before and
    // after loading.
    serverRecording(QStringLiteral("rec-old"), QStringLiteral("Old"), QStringLiteral("2026-01-01T00:00:00Z"));
    auto cubit = holder(a(), QStringLiteral("http://127.0.0.1:1"));
    ASSERT_TRUE(waitUntil([&] { return cubit->state().watchedPodcasts.size() == 1; })); // the list has settled
    const QString wav = m_dir.filePath(QStringLiteral("episode.wav"));
    writeToneWav(wav, 1);
    runTask(cubit->createFromAudioFile(nullptr, wav));
    EXPECT_EQ(cubit->state().error, QStringLiteral("Upload failed"));
    EXPECT_FALSE(cubit->state().isLoading);
    EXPECT_FALSE(cubit->state().isImportStarting);
    EXPECT_EQ(failures,
              QStringList{QStringLiteral("Upload failed: That recording could not be uploaded. Check your connection and try again.")});
    // With no server to name the recording, the import fails before staging, so there is nothing
    // to discard.
    EXPECT_TRUE(a().session.queue->staged.isEmpty());

    // The server has named the recording and the source is staged, but the
    // bytes never arrive: the staged source is given up again.
    auto sent = holder(a());
    auto &queue = *a().session.queue;
    // The hook runs inside stageImport after the entry is noted, so the id is on record although
    // the file is gone before its bytes can be sent.
    queue.onStage = [](const QString &file) { QFile::remove(file); };
    runTask(sent->createFromAudioFile(nullptr, wav));
    EXPECT_EQ(sent->state().error, QStringLiteral("Upload failed"));
    EXPECT_FALSE(sent->state().isImportStarting);
    ASSERT_EQ(queue.staged.size(), 1);
    const QString id = queue.staged[0].section(QLatin1Char(':'), 0, 0);
    // The discarded id must be the staged one; otherwise the staged source would stay behind.
    EXPECT_EQ(queue.discarded, QStringList{id});
    EXPECT_TRUE(queue.uploaded.isEmpty());
}

TEST_F(ImportTest, TheWatchdogRestartsTheStreamThenReleasesTheSpinnerAndTheLateRowIsStillSelected)
{
    auto cubit = holder(a());
    // Lets the first load finish, so that the spinner checks below see only the import's own
    // changes.
    ASSERT_TRUE(waitUntil([&] { return !cubit->state().isLoading; }));
    int visible = 0;
    const quint64 token = cubit->beginImportSelection([&] { ++visible; });
    EXPECT_TRUE(cubit->state().isImportStarting);
    // Were this accepted, the restart reason checked below would name rec-other.
    cubit->targetImportSelection(token + 1, QStringLiteral("rec-other")); // not the current token: ignored
    cubit->targetImportSelection(token, QStringLiteral("rec-late"));

    // 9999 ms and then 1 ms pin the limit to exactly 10 s: nothing just before it, one restart on
    // it.
    timers.advance(std::chrono::milliseconds(9999));
    EXPECT_TRUE(refreshes.isEmpty());
    timers.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(refreshes, QStringList{QStringLiteral("import row rec-late never arrived")});
    EXPECT_TRUE(cubit->state().isImportStarting);
    // At 30 s in all the spinner is released without a second restart, but the target stays
    // remembered.
    timers.advance(std::chrono::seconds(20));
    EXPECT_EQ(refreshes.size(), 1);
    EXPECT_FALSE(cubit->state().isImportStarting);

    // The row comes after the release and is still selected, and its first-visible callback runs
    // once.
    serverRecording(QStringLiteral("rec-late"), QStringLiteral("Late"), QStringLiteral("2026-01-01T00:00:00Z"));
    ASSERT_TRUE(waitUntil([&] { return cubit->state().selectedPodcast.has_value(); }));
    EXPECT_EQ(cubit->state().selectedPodcast->id, QStringLiteral("rec-late"));
    EXPECT_EQ(visible, 1);

    // A newer import supersedes an older one's token.
    const quint64 older = cubit->beginImportSelection({});
    const quint64 newer = cubit->beginImportSelection({});
    // Ending with a superseded token must leave the spinner of the newer import alone.
    cubit->endImportSelection(older);
    EXPECT_TRUE(cubit->state().isImportStarting);
    cubit->endImportSelection(newer);
    EXPECT_FALSE(cubit->state().isImportStarting);
}

} // namespace
