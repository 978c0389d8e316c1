/*
 * Uploads recordings of chosen sizes through the API client to the fixture's cloud and checks that
 * what is stored hashes the same as the file on disk. Each upload is driven to its end while its
 * callbacks are collected, so the order of the id and the progress values can be checked
 * afterwards. Server faults are set before an upload starts, and the wait caps and log lines
 * gathered by the fixture then show how the client reacted. The last test leaves the cloud out and
 * sends one part to a plain loopback socket, to measure bytes moving while the UI thread sleeps.
 */
#include "media_fixture.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace corvane;
using namespace corvane::testing;

namespace {

// The id entry is stored as "id:" plus the id itself, so one string comparison checks both its
// place in the order and its value.
struct UploadRun {
    QString recordingId;
    QStringList events; // "id" and "progress" in the order they came
    QList<qint64> sent;
    qint64 total = 0;
};

// Takes one connection on loopback and counts the bytes that arrive, on a
// thread of its own; never answers.
class ByteSink {
public:
    // If any step of the setup fails, the port stays 0, which is what the test asserts on. accept
    // then fails too and the thread ends by itself.
    ByteSink()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at zero, so the system picks a free one; getsockname reads back which
        // one it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) == 0 && ::listen(m_listener, 1) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            // accept blocks without holding the mutex, otherwise the destructor could not take it
            // to stop the thread.
            const int connection = ::accept(m_listener, nullptr, nullptr);
            {
                std::lock_guard lock(m_mutex);
                // When stopping came first, the thread closes the connection here and leaves
                // m_connection at -1, so the destructor does not close it a second time.
                if (connection < 0 || m_stopping) {
                    if (connection >= 0)
                        ::close(connection);
                    return;
                }
                // Stored under the same lock as the m_stopping check: either the destructor sees
                // this connection and shuts it down, or this thread sees the stop flag. Without
                // that, join could wait on a read that nobody ends.
                m_connection = connection;
            }
            char buffer[64 * 1024];
            // read gives 0 once the peer closes or the destructor shuts the socket down, and a
            // negative value on error; both end the loop.
            for (ssize_t got; (got = ::read(connection, buffer, sizeof buffer)) > 0;)
                m_received += got;
        });
    }
    ~ByteSink()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            ::shutdown(m_listener, SHUT_RDWR);
            if (m_connection >= 0)
                ::shutdown(m_connection, SHUT_RDWR);
        }
        // Joined after the lock is released, because the thread may still need the mutex on its
        // way out of accept.
        m_thread.join();
        // The descriptors are closed only after the join, so their numbers cannot be reused while
        // the thread still reads from them. With the thread gone, m_connection needs no lock.
        if (m_connection >= 0)
            ::close(m_connection);
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    qint64 received() const { return m_received; }

private:
    int m_listener = -1;
    int m_connection = -1;
    quint16 m_port = 0;
    bool m_stopping = false;
    std::mutex m_mutex;
    // Atomic because the sink's thread adds to it while the test polls it without the mutex.
    std::atomic<qint64> m_received{0};
    std::thread m_thread;
};

} // namespace

class RecordingUploadTest : public MediaFixture {
protected:
    // The callbacks write into the local run by reference, so the task has to finish inside drive,
    // before run is returned.
    UploadRun upload(const QString &file, const QString &ext = QStringLiteral("wav"))
    {
        UploadRun run;
        run.recordingId = drive(m_api->uploadRecording(
            ext, file,
            [&run](qint64 sent, qint64 total) {
                run.events << QStringLiteral("progress");
                run.sent << sent;
                run.total = total;
            },
            [&run](QString id) { run.events << QStringLiteral("id:") + id; }));
        return run;
    }

    QString stored(const QString &recordingId, const QString &ext = QStringLiteral("wav"))
    {
        return objectSha256(QStringLiteral("vesk_audio"), recordingId, ext);
    }

    // A job without an upload record reads as unknown, so a check for completed cannot pass by
    // accident.
    UploadSessionStatus jobUploadStatus(const QString &recordingId)
    {
        const auto job = drive(m_api->getJobStatus(recordingId));
        return job.upload ? job.upload->status : UploadSessionStatus::unknown;
    }
};

TEST(RecordingUploadLayout, PartSizesFollowTheFileSize)
{
    // The three sizes fit one hundredth of the file, rounded up and held between 8 MiB and 64 MiB.
    // Here 16 MiB / 100 is about 164 KiB, so the lower bound wins.
    EXPECT_EQ(VeskApiService::requestedPartSize(16777216), 8388608);
    // 1073741824 / 100 is 10737418.24, rounded up to 10737419. Rounding down would need a 101st
    // part for the rest.
    EXPECT_EQ(VeskApiService::requestedPartSize(1073741824), 10737419);
    // 10 GiB / 100 would be about 102 MiB, so the upper bound of 64 MiB applies.
    EXPECT_EQ(VeskApiService::requestedPartSize(10737418240LL), 67108864);

    UploadProgressAggregator progress(100, 2);
    EXPECT_TRUE(progress.update(0, 40));
    EXPECT_FALSE(progress.update(0, 30)); // never goes back
    EXPECT_FALSE(progress.update(2, 10)); // no such part
    // Part 0 stays at 40 after the refused 30, so the sum is 40 + 90 = 130, which total() then
    // cuts to 100.
    EXPECT_TRUE(progress.update(1, 90));
    EXPECT_EQ(progress.total(), 100); // clamped to the file size
}

TEST_F(RecordingUploadTest, BelowTheThresholdOneFormPostCarriesTheWholeFile)
{
    // One byte under the threshold is the largest file still sent as a form; the batch presign
    // test uses exactly the threshold and gets a multipart upload.
    const QString file = makeFile(QStringLiteral("small.wav"), VeskApiService::kMultipartThreshold - 1);
    const UploadRun run = upload(file);
    ASSERT_FALSE(run.recordingId.isEmpty());
    // The id has to be known before any progress is reported, and the count below checks that it
    // is given only once.
    EXPECT_EQ(run.events.first(), QStringLiteral("id:") + run.recordingId);
    EXPECT_EQ(run.events.count(QStringLiteral("id:") + run.recordingId), 1);
    EXPECT_GT(run.total, VeskApiService::kMultipartThreshold - 1); // the form body is a little larger
    EXPECT_EQ(stored(run.recordingId), sha256(file));
    EXPECT_EQ(jobUploadStatus(run.recordingId), UploadSessionStatus::completed);
}

TEST_F(RecordingUploadTest, MultipartUploadsArriveWholeWithPartsInAscendingOrder)
{
    // 40 MiB with the service choosing 16 MiB parts: 16 + 16 + 8, finished in
    // whatever order; the store refuses a completion that is not ascending.
    faults().partSizeBytes = 16 * 1024 * 1024;
    const QString file = makeFile(QStringLiteral("big.wav"), 40 * 1024 * 1024);
    const UploadRun run = upload(file);
    EXPECT_EQ(stored(run.recordingId), sha256(file));
    EXPECT_EQ(run.events.first(), QStringLiteral("id:") + run.recordingId);
    // Unlike the form post, a multipart upload counts file bytes alone, so the total is exact.
    EXPECT_EQ(run.total, 40 * 1024 * 1024);
    EXPECT_EQ(run.sent.last(), 40 * 1024 * 1024);
    // Equal neighbours pass is_sorted, so a repeated value is allowed and only a step back fails.
    EXPECT_TRUE(std::is_sorted(run.sent.begin(), run.sent.end()));
    const auto job = drive(m_api->getJobStatus(run.recordingId));
    ASSERT_TRUE(job.upload);
    EXPECT_EQ(job.upload->totalParts, 3);
    EXPECT_EQ(job.upload->status, UploadSessionStatus::completed);
    EXPECT_TRUE(job.createdAt.has_value());
    EXPECT_TRUE(m_api->batchPresignSupported());
}

TEST_F(RecordingUploadTest, BatchPresignFallsBackForGoodOnlyWhenNotSupported)
{
    const QString file = makeFile(QStringLiteral("edge.wav"), VeskApiService::kMultipartThreshold);

    // A 500 falls back for this upload only.
    faults().presign[QStringLiteral("multipartParts")] = {500, 1};
    UploadRun run = upload(file);
    EXPECT_EQ(stored(run.recordingId), sha256(file));
    EXPECT_TRUE(m_api->batchPresignSupported());
    EXPECT_EQ(logCount(QStringLiteral("Batch presign request failed; falling back to per-part for this upload only")), 1);

    // "Not supported" turns batches off for the rest of the run.
    faults().batchPresignStatus = 404;
    run = upload(file);
    EXPECT_EQ(stored(run.recordingId), sha256(file));
    EXPECT_FALSE(m_api->batchPresignSupported());
    // Batches would work again from here on, so only the client's remembered flag can keep it from
    // asking for one.
    faults().batchPresignStatus = 0;
    faults().presign[QStringLiteral("multipartParts")] = {500, 1000}; // any batch request would show in the log
    run = upload(file);
    EXPECT_EQ(stored(run.recordingId), sha256(file));
    // The log is not cleared between the uploads: the one line is from the first, and a batch
    // request in the third would have made it two.
    EXPECT_EQ(logCount(QStringLiteral("Batch presign request failed")), 1);
}

TEST_F(RecordingUploadTest, ExpiredAndBusyPartsAreRetriedWithBackoff)
{
    const QString file = makeFile(QStringLiteral("retry.wav"), VeskApiService::kMultipartThreshold + 5);
    for (int status : {403, 429, 503}) {
        SCOPED_TRACE(status);
        // Caps and log lines pile up over uploads, so both are emptied to count this status alone.
        m_caps.clear();
        m_log.clear();
        faults().partPut = {status, 1};
        const UploadRun run = upload(file);
        EXPECT_EQ(stored(run.recordingId), sha256(file));
        // A single refused PUT gives a single wait, whose cap is 2000 ms, whichever part it hit.
        EXPECT_EQ(m_caps, QList<qint64>{2000});
        EXPECT_EQ(logCount(QStringLiteral("attempt 1 failed (_PartErrorKind.%1), retrying in 2000ms")
                               .arg(status == 403 ? QStringLiteral("presignExpired") : QStringLiteral("retryable"))),
                  1);
        // X-Amz parameters carry the signature of a presigned URL, so they must not reach the log
        // even when a part fails.
        EXPECT_EQ(logCount(QStringLiteral("X-Amz")), 0);
    }
}

TEST_F(RecordingUploadTest, APartThatKeepsFailingEndsTheUploadAndAbortsIt)
{
    const QString file = makeFile(QStringLiteral("fail.wav"), VeskApiService::kMultipartThreshold);
    // Far more refusals than the parts have attempts, so no part can get through.
    faults().partPut = {503, 1000};
    // The id is taken from the callback because the call throws and returns nothing.
    QString id;
    try {
        drive(m_api->uploadRecording(QStringLiteral("wav"), file, {}, [&id](QString r) { id = r; }));
        ADD_FAILURE() << "no error";
    } catch (const HttpResponseError &e) {
        EXPECT_EQ(e.status(), 503);
    }
    // Waits capped at 2, 4, 8 and 16 s; the part that runs out first stops
    // the other one's wait.
    QList<qint64> caps = m_caps;
    // Both parts wait side by side and their caps come mixed, so the list is sorted and freed of
    // duplicates before the steps are compared.
    std::sort(caps.begin(), caps.end());
    caps.erase(std::unique(caps.begin(), caps.end()), caps.end());
    EXPECT_EQ(caps, (QList<qint64>{2000, 4000, 8000, 16000}));
    EXPECT_EQ(logCount(QStringLiteral("exhausted 5 retries")), 1);
    EXPECT_EQ(logCount(QStringLiteral("Multipart upload failed, attempting abort")), 1);
    EXPECT_EQ(logCount(QStringLiteral("multipartAbort failed")), 0);
    faults().partPut = {};
    EXPECT_TRUE(objectSha256(QStringLiteral("vesk_audio"), id, QStringLiteral("wav")).isEmpty());
}

TEST_F(RecordingUploadTest, ABadRequestCancelsTheOtherPartsAndAborts)
{
    faults().partSizeBytes = 8 * 1024 * 1024;
    const QString file = makeFile(QStringLiteral("bad.wav"), 48 * 1024 * 1024); // six parts at once
    // Only one PUT is refused; the other five parts would succeed if they were left to run.
    faults().partPut = {400, 1};
    QString id;
    try {
        drive(m_api->uploadRecording(QStringLiteral("wav"), file, {}, [&id](QString r) { id = r; }));
        ADD_FAILURE() << "no error";
    } catch (const HttpResponseError &e) {
        EXPECT_EQ(e.status(), 400);
    }
    EXPECT_TRUE(m_caps.isEmpty()); // no retry
    // Exactly one such line: the parts stopped because of it do not report failures of their own.
    EXPECT_EQ(logCount(QStringLiteral("failed with non-retryable error")), 1);
    EXPECT_EQ(logCount(QStringLiteral("Multipart upload failed, attempting abort")), 1);
    EXPECT_EQ(logCount(QStringLiteral("multipartAbort failed")), 0) << m_log.join('\n').toStdString();
    EXPECT_TRUE(objectSha256(QStringLiteral("vesk_audio"), id, QStringLiteral("wav")).isEmpty());
    // The upload id is gone on the server: a second abort names nothing.
    EXPECT_NE(jobUploadStatus(id), UploadSessionStatus::completed);
}

// A part's bytes keep going while the UI thread is busy and answers no
// events: the body is read on the sender's own thread. Made on the UI
// thread, the request would move at most a few of its 16 KiB pieces.
TEST_F(MediaFixture, APartIsSentWhileTheUiThreadIsBusy)
{
    const qint64 size = 32 * 1024 * 1024;
    const QString file = makeFile(QStringLiteral("part.bin"), size);
    ByteSink sink;
    ASSERT_NE(sink.port(), 0);
    FileRangeSender sender(std::chrono::seconds(60));
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/part").arg(sink.port())));
    request.setRawHeader("content-length", QByteArray::number(size));
    CancelToken token;
    // The task gets a pointer to the token, so the token has to live until the task has ended in
    // drive below.
    auto sending = sender.put(request, file, 0, size, &token);
    QElapsedTimer waited;
    waited.start();
    // Events are handled until the first byte arrives, so that connecting is not part of the
    // measurement. The 20 s limit turns a dead connection into a failed assert instead of a hang.
    while (sink.received() == 0 && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_GT(sink.received(), 0);
    const qint64 before = sink.received();
    QThread::msleep(500); // busy: no event is handled
    // 2 MiB is 128 pieces of 16 KiB, far above the few that could move without the event loop.
    EXPECT_GT(sink.received() - before, 2 * 1024 * 1024);

    // The sink never answers, so the request cannot complete and has to be cancelled.
    token.cancel(QStringLiteral("enough"));
    EXPECT_THROW(drive(std::move(sending)), HttpCancelledError);
    // A part whose file cannot be read fails before any byte goes.
    try {
        drive(sender.put(request, m_dir.filePath(QStringLiteral("gone.bin")), 0, 10));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Cannot read part of gone.bin: No such file or directory"));
    }
}
