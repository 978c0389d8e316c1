// The upload-status poller of the podcast library holder against
// corvane-cloud's upload jobs, on fake time: the backoff while nothing
// changes, the end after three polls that find no session, an upload the
// server aborted, an orphan 12 hours old (and an upload of this process that
// is none), and the stops on deselection, sign-out and a switch of account.
#include "library_fixture.h"

#include "app/attachments/vesk_api_service.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/library/upload_status_poller.h"
#include "cloud/fault_injector.h"
#include "cloud/upload_service.h"

#include "../support/fake_clock.h"

#include <QFile>
#include <QJsonDocument>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

class UploadStatusPollerTest : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        base = m_cloud->uploadUrl().toString();
        if (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        VeskApiService::Options o;
        o.baseUrl = [this] { return base; };
        o.jitter = [](qint64) { return qint64(0); };
        api = std::make_shared<VeskApiService>(a().session.auth, std::move(o));
        RecordingCubit::Collaborators c;
        c.assistantUrl = m_cloud->assistantUrl().toString();
        c.api = [this] { return api; };
        c.refreshSyncStream = [](QString) -> QCoro::Task<void> { co_return; };
        c.toasts = [](const EditorToast &) {};
        c.uploadFailed = [](QPointer<QWidget>, QString, QString) {};
        c.clock = &clock;
        c.timers = &timers;
        cubit = std::make_unique<RecordingCubit>(a().session, a().session.db, std::move(c));
    }

    void TearDown() override
    {
        cubit.reset();
        LibraryFixture::TearDown();
    }

    const UploadStatusPoller &poller() const { return cubit->uploadStatusPoller(); }

    // A recording the server has named for an upload whose bytes never
    // arrive: its row (status uploading) and its IN_PROGRESS job.
    QString startedUpload()
    {
        const auto presign = runTask(
            api->getPresignUpload(QStringLiteral("audio/wav"), QStringLiteral("wav"), PresignType::recording));
        return presign.recordingId.value_or(QString());
    }

    // The same as a multipart upload: its job knows an upload id and a key.
    QString startedMultipartUpload()
    {
        const QString token = runTask(a().session.auth->credentials()).accessToken;
        QNetworkRequest request(QUrl(base + QStringLiteral("/presign")));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        request.setRawHeader("Content-Type", "application/json");
        const QJsonObject body{{QStringLiteral("type"), QStringLiteral("recording")},
                               {QStringLiteral("operation"), QStringLiteral("multipartInit")},
                               {QStringLiteral("contentType"), QStringLiteral("audio/wav")},
                               {QStringLiteral("ext"), QStringLiteral("wav")},
                               {QStringLiteral("partSizeBytes"), 8 * 1024 * 1024},
                               {QStringLiteral("totalBytes"), 32 * 1024 * 1024}};
        std::unique_ptr<QNetworkReply> reply(m_browser.post(request, QJsonDocument(body).toJson()));
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        return QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("recordingId")).toString();
    }

    // Shows the recording once its row has arrived; an uploading podcast is polled.
    void show(const QString &id)
    {
        ASSERT_TRUE(waitUntil([&] { return runTask(cubit->getFullRecording(id)).has_value(); }));
        const auto recording = runTask(cubit->getFullRecording(id));
        cubit->selectPodcastForDetails(*recording);
        cubit->watchRecording(id);
        ASSERT_TRUE(waitUntil([&] { return poller().isPolling(id); }));
    }

    // Lets the pending poll go and returns the delay it waited; the poll's
    // answer has been handled when this returns.
    std::chrono::milliseconds nextPoll()
    {
        EXPECT_TRUE(poller().isScheduled());
        const auto delay = poller().interval();
        timers.advance(delay);
        EXPECT_TRUE(waitUntil([&] { return poller().isScheduled() || !poller().polledId(); }));
        return delay;
    }

    void overrideJob(const QString &id, QJsonObject o)
    {
        ASSERT_TRUE(m_cloud->uploads().setJobOverride(id, o));
    }

    std::optional<RecordingStatus> localStatus(const QString &id)
    {
        const auto recording = runTask(cubit->getFullRecording(id));
        return recording ? std::optional(recording->status) : std::nullopt;
    }

    QString base; // the upload service
    FakeClock clock{QDateTime::currentDateTimeUtc()};
    FakeTimerFactory timers{clock};
    std::shared_ptr<VeskApiService> api;
    std::unique_ptr<RecordingCubit> cubit;
};

TEST_F(UploadStatusPollerTest, BacksOffFromTwoToTenSecondsWhileTheSessionStandsStillAndEndsWhenItCompletes)
{
    const QString id = startedUpload();
    show(id);
    std::vector<std::chrono::milliseconds> delays;
    for (int i = 0; i < 6; ++i)
        delays.push_back(nextPoll());
    // The first report is new to the state, so the interval starts over once.
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{2s, 2s, 4s, 8s, 10s, 10s}));
    ASSERT_TRUE(cubit->state().uploadSession);
    EXPECT_EQ(cubit->state().uploadSession->status, UploadSessionStatus::inProgress);
    EXPECT_EQ(poller().missCount(), 0);

    // A changed report starts the interval over.
    overrideJob(id, {{"status", "AWAITING_COMPLETE"}});
    EXPECT_EQ(nextPoll(), 10s);
    EXPECT_EQ(cubit->state().uploadSession->status, UploadSessionStatus::awaitingComplete);
    EXPECT_EQ(poller().interval(), 2s);

    // A poll that fails otherwise backs off and goes on.
    m_cloud->faults().failNext(QStringLiteral("upload"), 500, 1, QStringLiteral("/jobs/"));
    EXPECT_EQ(nextPoll(), 2s);
    EXPECT_EQ(poller().interval(), 4s);
    EXPECT_TRUE(poller().isPolling(id));
    EXPECT_TRUE(loggedContains(QStringLiteral("Upload status poll failed for ") + id));

    overrideJob(id, {{"status", "COMPLETED"}});
    EXPECT_EQ(nextPoll(), 4s);
    EXPECT_FALSE(poller().polledId());
    EXPECT_EQ(cubit->state().uploadSession->status, UploadSessionStatus::completed);
    EXPECT_EQ(localStatus(id), RecordingStatus::uploading); // the server moves it on, not the client
}

TEST_F(UploadStatusPollerTest, ThreePollsInARowWithoutASessionStopIt)
{
    struct Case {
        const char *name;
        std::function<QString()> recording;
        bool logsGivingUp;
    };
    const std::vector<Case> cases{
        {"answered 404",
         [&] {
             // A row with no upload job behind it.
             m_cloud->store().put("alice", "recordings", "rec-no-job",
                                  {{"owner_id", "alice"}, {"title", "No job"}, {"status", "200"},
                                   {"created_at", "2026-01-01T00:00:00Z"}});
             return QStringLiteral("rec-no-job");
         },
         true},
        {"answered without a session",
         [&] {
             const QString id = startedUpload();
             overrideJob(id, {{"upload", false}});
             return id;
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        logged.clear();
        const QString id = c.recording();
        ASSERT_TRUE(waitUntil([&] { return localStatus(id) == RecordingStatus::uploading; }));
        show(id);
        std::vector<std::chrono::milliseconds> delays;
        while (poller().polledId() && delays.size() < 5)
            delays.push_back(nextPoll());
        EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s}));
        EXPECT_FALSE(poller().isScheduled());
        EXPECT_EQ(poller().missCount(), 0);
        EXPECT_EQ(loggedContains(QStringLiteral("Upload status poller giving up after 3 404s for ") + id),
                  c.logsGivingUp);
        EXPECT_FALSE(cubit->state().uploadSession);
        EXPECT_EQ(localStatus(id), RecordingStatus::uploading);
        cubit->resetSelectedPodcast();
    }
}

TEST_F(UploadStatusPollerTest, AnUploadTheServerAbortedMarksThePodcastUploadFailed)
{
    const QString id = startedUpload();
    overrideJob(id, {{"status", "ABORTED"}});
    show(id);
    EXPECT_EQ(nextPoll(), 2s);
    EXPECT_FALSE(poller().polledId());
    ASSERT_TRUE(cubit->state().uploadSession);
    EXPECT_EQ(cubit->state().uploadSession->status, UploadSessionStatus::aborted);
    EXPECT_TRUE(waitUntil([&] { return localStatus(id) == RecordingStatus::uploadFailed; }));
    EXPECT_TRUE(loggedContains(QStringLiteral("Upload status for ") + id
                               + QStringLiteral(" is ABORTED (server-authoritative); flipping local Recording.status "
                                                "to uploadFailed")));
    const auto rows = runTask(a().db().getAll(QStringLiteral("SELECT status FROM recordings WHERE id = ?"), {id}));
    EXPECT_EQ(rows.value(0).value(QStringLiteral("status")).toString(), QStringLiteral("201"));
    // Written as a client change, so the server learns it too.
    ASSERT_TRUE(uploaded(a()));
    EXPECT_EQ(m_cloud->store().row(QStringLiteral("recordings"), id)->data.value(QStringLiteral("status")).toString(),
              QStringLiteral("201"));
}

TEST_F(UploadStatusPollerTest, AnUploadStillInProgressTwelveHoursOnIsAbortedAndMarkedUploadFailed)
{
    struct Case {
        const char *name;
        std::function<QString()> recording;
        UploadSessionStatus serverAfter; // abort sent only when the upload id and key are known
    };
    const std::vector<Case> cases{
        {"multipart", [&] { return startedMultipartUpload(); }, UploadSessionStatus::aborted},
        {"single form upload", [&] { return startedUpload(); }, UploadSessionStatus::inProgress},
    };
    const auto createdAgo = [&](std::chrono::minutes age) {
        return clock.now().toUTC().addSecs(-std::chrono::seconds(age).count()).toString(Qt::ISODateWithMs);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        logged.clear();
        const QString id = c.recording();
        ASSERT_FALSE(id.isEmpty());
        overrideJob(id, {{"createdAt", createdAgo(11h + 59min)}});
        show(id);
        nextPoll();
        EXPECT_TRUE(poller().isPolling(id)); // not yet 12 hours

        overrideJob(id, {{"createdAt", createdAgo(13h)}});
        nextPoll();
        EXPECT_FALSE(poller().polledId());
        EXPECT_TRUE(waitUntil([&] { return localStatus(id) == RecordingStatus::uploadFailed; }));
        EXPECT_TRUE(loggedContains(QStringLiteral("Upload session for ") + id
                                   + QStringLiteral(" still IN_PROGRESS 13h after creation with no active uploader "
                                                    "in this process; treating as orphan and marking uploadFailed")));
        EXPECT_TRUE(waitUntil([&] {
            const auto job = runTask(api->getJobStatus(id));
            return job.upload && job.upload->status == c.serverAfter;
        }));
        cubit->resetSelectedPodcast();
    }

    // A recording already failed for good keeps its status.
    const QString failed = startedUpload();
    ASSERT_TRUE(waitUntil([&] { return localStatus(failed).has_value(); }));
    runTask(a().db().execute(QStringLiteral("UPDATE recordings SET status = '900' WHERE id = ?"), {failed}));
    runTask(UploadStatusPoller::markUploadFailed(a().session.db, failed));
    EXPECT_EQ(localStatus(failed), RecordingStatus::error);
    runTask(UploadStatusPoller::markUploadFailed(a().session.db, QStringLiteral("no-such-recording"))); // nothing
}

TEST_F(UploadStatusPollerTest, DeselectionSignOutAndAnotherAccountStopIt)
{
    const QString id = startedUpload();
    show(id);
    nextPoll();
    ASSERT_TRUE(cubit->state().uploadSession);

    cubit->resetSelectedPodcast(); // not an upload of this process
    EXPECT_FALSE(poller().polledId());
    EXPECT_FALSE(cubit->state().uploadSession);

    show(id);
    a().session.signIn(QStringLiteral("bob")); // another account, still signed in
    EXPECT_FALSE(poller().polledId());
    a().session.signIn(QStringLiteral("alice"));

    show(id);
    a().session.signOut();
    EXPECT_FALSE(poller().polledId());
    EXPECT_FALSE(poller().isScheduled());
    EXPECT_FALSE(cubit->state().uploadSession);
}

TEST_F(UploadStatusPollerTest, AnImportIsPolledFromTheMomentTheServerNamesIt)
{
    const QString file = m_dir.filePath(QStringLiteral("episode.m4a"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(4096, 'x'));
    out.close();
    m_cloud->faults().setStreamPaused(true); // the row stays away, so only the import starts the poller
    // While the bytes are still to be sent, a session that looks 13 hours
    // old is this process's own upload, not an orphan.
    bool polledWhileSending = false;
    a().session.queue->onStage = [&](const QString &) {
        const auto polled = poller().polledId();
        ASSERT_TRUE(polled);
        overrideJob(*polled, {{"createdAt", clock.now().addSecs(-13 * 3600).toString(Qt::ISODateWithMs)}});
        EXPECT_EQ(nextPoll(), 2s);
        EXPECT_TRUE(poller().isPolling(*polled));
        ASSERT_TRUE(cubit->state().uploadSession);
        EXPECT_EQ(cubit->state().uploadSession->status, UploadSessionStatus::inProgress);
        polledWhileSending = true;
    };
    runTask(cubit->createFromAudioFile(nullptr, file));
    ASSERT_FALSE(cubit->state().error);
    EXPECT_TRUE(polledWhileSending);
    const auto id = poller().polledId();
    ASSERT_TRUE(id);
    ASSERT_EQ(a().session.queue->uploaded, QStringList{*id});
    EXPECT_EQ(nextPoll(), 2s);
    EXPECT_FALSE(poller().polledId()); // the upload completed
    ASSERT_TRUE(cubit->state().uploadSession);
    EXPECT_EQ(cubit->state().uploadSession->status, UploadSessionStatus::completed);
    m_cloud->faults().setStreamPaused(false);
}

} // namespace
