/*
 * Moves files between a local folder and the fixture's cloud and checks what is left on disk, in
 * the progress tracker and in the records after success, failure, cancelling and a killed process.
 * A download is a stream of chunks that the remote storage produces and the atomic local storage
 * writes to a part file; before the commit, the storage asks the remote side once more whether the
 * file is still wanted. The records are kept in memory so that tests can set and read them
 * directly. Faults, hooks and old local files have to be in place before a transfer is driven.
 */
#include "media_fixture.h"

#include "app/attachments/podcast_remote_storage.h"

#include <QDir>
#include <QProcess>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Keeps the records in plain containers that tests fill and inspect. The methods are coroutines
// only to fit the interface and finish without waiting for anything.
class FakeRecords final : public RemoteFileRecords {
public:
    QSet<QString> enabled;
    QHash<QString, QString> uploadErrors;
    QStringList uploaded;
    QList<std::pair<QString, qint64>> recorded;
    QStringList clearedDownloadErrors;
    std::function<void()> onIsEnabled;

    QCoro::Task<std::optional<QString>> uploadError(QString fileId) override
    {
        if (uploadErrors.contains(fileId))
            co_return uploadErrors.value(fileId);
        co_return std::nullopt;
    }
    QCoro::Task<void> setUploadError(QString fileId) override
    {
        // The reason is fixed, matching what the repository adapter gives back after the same
        // call.
        uploadErrors.insert(fileId, QStringLiteral("too_large"));
        co_return;
    }
    QCoro::Task<void> markUploaded(QString fileId) override
    {
        uploaded << fileId;
        co_return;
    }
    QCoro::Task<bool> isEnabled(QString recordingId) override
    {
        if (onIsEnabled)
            onIsEnabled();
        co_return enabled.contains(recordingId);
    }
    QCoro::Task<void> recordFile(TransferAsset asset, qint64 bytes, bool remoteSafe) override
    {
        // Files that are not remote safe are dropped, so an entry in recorded also proves that the
        // flag was true.
        if (remoteSafe)
            recorded.append({asset.id, bytes});
        co_return;
    }
    QCoro::Task<void> clearDownloadErrors(QString recordingId) override
    {
        clearedDownloadErrors << recordingId;
        co_return;
    }
};

// The file goes under attachments/, the one folder that leftovers() searches.
TransferAsset audio(const QString &id, const QString &recording = QStringLiteral("r1"))
{
    return {id, recording, QStringLiteral("audio"), QStringLiteral("wav"), QStringLiteral("attachments/") + id + ".wav"};
}

// Passes the stream on, calling `after` once `n` chunks have gone through.
AtomicLocalStorage::ByteStream tap(AtomicLocalStorage::ByteStream in, int n, std::function<void()> after)
{
    // The count goes up only when the consumer asks for the next chunk, so with n = 1 the hook
    // runs after the first chunk was taken and before the second is fetched. The first count
    // compared is 1, so with n = 0 the hook never runs.
    int seen = 0;
    QCORO_FOREACH(QByteArray chunk, in)
    {
        co_yield chunk;
        if (++seen == n && after)
            after();
    }
}

} // namespace

class RemoteStorageTest : public MediaFixture {
protected:
    void SetUp() override
    {
        // The base goes first, since the objects below are built from its directory, API client,
        // clock and timers.
        MediaFixture::SetUp();
        m_root = m_dir.filePath(QStringLiteral("root"));
        m_storage = std::make_unique<AtomicLocalStorage>(m_root);
        m_tracker = std::make_unique<DownloadTracker>(m_clock, m_timers);
        m_remote = std::make_unique<PodcastRemoteStorage>(*m_api, m_records, *m_storage, *m_tracker, m_timers);
        // The test's own hook runs before the remote side's check, so a change it makes, such as
        // disabling the recording, is already in place when the check happens.
        m_storage->onBeforeCommit = [this](const QString &name) -> QCoro::Task<void> {
            if (beforeCommit)
                beforeCommit();
            co_await m_remote->beforeCommit(name);
        };
        m_storage->onSaved = [this](const QString &name, qint64 bytes) { return m_remote->didSave(name, bytes); };
        m_records.enabled << QStringLiteral("r1");
    }

    // A remote object of alice's, made from a file of random bytes.
    QString putRemote(const TransferAsset &a, qint64 size)
    {
        // The source path is returned so that a test can compare its hash with the downloaded
        // file.
        const QString source = makeFile(a.id + QStringLiteral(".src"), size);
        EXPECT_TRUE(m_cloud->objects().putFromFile(QStringLiteral("alice"), presignTypeName(PodcastRemoteStorage::presignType(a.kind)),
                                                   a.id, a.extension, QStringLiteral("audio/wav"), source));
        return source;
    }

    // The arguments are taken by value because the coroutine can be suspended after the caller's
    // temporaries are gone.
    QCoro::Task<qint64> fetch(TransferAsset a, int chunksBeforeHook = 0, std::function<void()> hook = {})
    {
        auto stream = co_await m_remote->downloadFile(a);
        if (hook)
            stream = tap(std::move(stream), chunksBeforeHook, hook);
        co_return co_await m_storage->saveFile(a.filename, std::move(stream));
    }

    // Files beside the target that a save left behind.
    QStringList leftovers() const
    {
        // Matches names such as k1.wav.part-0, the form a part file has beside its target.
        return QDir(m_root + QStringLiteral("/attachments")).entryList({QStringLiteral("*.part-*")}, QDir::Files);
    }

    // Writes past the atomic storage, so no hook runs and no record changes; an existing file is
    // cut and replaced.
    void writeLocal(const TransferAsset &a, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(m_storage->file(a.filename)).path());
        QFile f(m_storage->file(a.filename));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }

    QString m_root;
    FakeRecords m_records;
    std::unique_ptr<AtomicLocalStorage> m_storage;
    std::unique_ptr<DownloadTracker> m_tracker;
    // Declared after the records, storage and tracker it is built on, so it is destroyed before
    // them.
    std::unique_ptr<PodcastRemoteStorage> m_remote;
    std::function<void()> beforeCommit;
};

TEST_F(RemoteStorageTest, ADownloadLandsWholeThroughTheAtomicWriterWithProgress)
{
    const TransferAsset a = audio(QStringLiteral("a1"));
    const QString source = putRemote(a, 5 * 1024 * 1024 + 17);
    QList<DownloadGroupProgress> seen;
    auto watch = m_tracker->watchByTag(QStringLiteral("r1"), [&](const DownloadGroupProgress &p) { seen << p; });
    EXPECT_EQ(drive(fetch(a)), 5 * 1024 * 1024 + 17);
    EXPECT_EQ(sha256(m_storage->file(a.filename)), sha256(source));
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(m_remote->openDownloads(), 0);
    // An assert and not an expect, because seen[1] below would be out of range with fewer updates.
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen[1].active, 1);
    EXPECT_TRUE(seen[1].totalsKnown);
    EXPECT_EQ(seen.last().done, 1);
    EXPECT_EQ(seen.last().bytes, 5 * 1024 * 1024 + 17);
    // One entry, so the file was recorded once, with its full size and as remote safe.
    EXPECT_EQ(m_records.recorded, (QList<std::pair<QString, qint64>>{{QStringLiteral("a1"), 5 * 1024 * 1024 + 17}}));
    EXPECT_EQ(m_records.clearedDownloadErrors, QStringList{QStringLiteral("r1")});

    // Without a declared length the body is taken as it comes; the total is
    // known only at the end.
    const TransferAsset b = audio(QStringLiteral("b1"));
    const QString sourceB = putRemote(b, 300000);
    faults().omitContentLength = true;
    // The watch stays active, so the list is emptied to make first() belong to the second
    // download.
    seen.clear();
    drive(fetch(b));
    EXPECT_EQ(sha256(m_storage->file(b.filename)), sha256(sourceB));
    EXPECT_FALSE(seen.first().totalsKnown);
    // Only b1's 300000 bytes are counted; the finished a1 is no longer part of the group's total.
    EXPECT_EQ(seen.last().totalBytes, 300000);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(RemoteStorageTest, FailedDownloadsLeaveTheOldFileAndNoPartialOne)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        // What isMissingRemote must say of the error. A refused presign counts as missing just
        // like an absent object, while a cut body does not.
        bool missingRemote;
        bool cancelled;
    };
    const QList<Case> cases{
        {"truncated body", [this] { faults().truncateAfter = 100000; }, false, false},
        {"object missing", [] {}, true, false},
        {"presign refused", [this] { faults().presign[QStringLiteral("download")] = {403, 1}; }, true, false},
        {"recording disabled before commit", [this] { beforeCommit = [this] { m_records.enabled.clear(); }; }, false,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so faults, hook and enabled set are put back each time; the
        // last case, for one, empties the enabled set.
        faults().clear();
        beforeCommit = {};
        m_records.enabled = {QStringLiteral("r1")};
        // The id is "f" and a number from 0 to 99999 taken from the case's name, so it is the same
        // on each run.
        const TransferAsset a = audio(QStringLiteral("f") + QString::number(qHash(QString::fromLatin1(c.name)) % 100000));
        if (QLatin1String(c.name) != QLatin1String("object missing"))
            putRemote(a, 2 * 1024 * 1024);
        writeLocal(a, "old content");
        // Arranged last, when the remote object and the old local file already exist, so that the
        // fault meets the download and not the preparation.
        c.arrange();
        std::exception_ptr error;
        try {
            drive(fetch(a));
        } catch (...) {
            // Kept as a pointer because isMissingRemote takes one, and so that the exact type can
            // be checked by throwing it again.
            error = std::current_exception();
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(PodcastRemoteStorage::isMissingRemote(error), c.missingRemote) << describeError(error).toStdString();
        if (c.cancelled) {
            EXPECT_THROW(std::rethrow_exception(error), PodcastDownloadCancelled);
        }
        QFile f(m_storage->file(a.filename));
        f.open(QIODevice::ReadOnly);
        // The old bytes must survive since the target may be replaced only at the commit, which
        // none of these cases reaches.
        EXPECT_EQ(f.readAll(), "old content");
        EXPECT_TRUE(leftovers().isEmpty());
        EXPECT_EQ(m_remote->openDownloads(), 0);
    }
}

TEST_F(RemoteStorageTest, CancellingBreaksRunningDownloadsAndTheFlagCanBeCleared)
{
    const TransferAsset a = audio(QStringLiteral("c1"));
    const QString source = putRemote(a, 8 * 1024 * 1024);
    QList<DownloadGroupProgress> seen;
    auto watch = m_tracker->watchByTag(QStringLiteral("r1"), [&](const DownloadGroupProgress &p) { seen << p; });

    // A recording removed while its file streams.
    EXPECT_THROW(drive(fetch(a, 1, [this] { m_remote->cancelRecordings({QStringLiteral("r1")}); })),
                 PodcastDownloadCancelled);
    EXPECT_FALSE(QFile::exists(m_storage->file(a.filename)));
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(seen.last().active, 0); // the handle failed
    // A failed download leaves the active count without being added to the finished ones.
    EXPECT_EQ(seen.last().done, 0);
    EXPECT_THROW(drive(fetch(a)), PodcastDownloadCancelled); // refused at the gate
    // Lifts the refusal of r1; without it the later download of the same file would still be
    // turned away after the cancel-all flag is cleared.
    m_remote->allow(QStringLiteral("r1"));

    // Cancel-all: an avatar passes its gate but fails at its first chunk.
    const TransferAsset avatar{QStringLiteral("av1"), std::nullopt, QStringLiteral("avatar"), QStringLiteral("jpg"),
                               QStringLiteral("attachments/av1.jpg")};
    putRemote(avatar, 1000);
    m_remote->cancelAll();
    EXPECT_THROW(drive(fetch(a)), PodcastDownloadCancelled);
    EXPECT_THROW(drive(fetch(avatar)), PodcastDownloadCancelled);
    EXPECT_FALSE(QFile::exists(m_storage->file(avatar.filename)));

    // The queue clears the flag when it starts again: downloads work again.
    m_remote->clearCancelAll();
    drive(fetch(a));
    EXPECT_EQ(sha256(m_storage->file(a.filename)), sha256(source));
    drive(fetch(avatar));
    EXPECT_TRUE(m_records.recorded.size() == 1); // avatars have no inventory row
}

TEST_F(RemoteStorageTest, UploadsStopForGoodOnlyAfterATerminalRefusal)
{
    const TransferAsset a{QStringLiteral("t1"), QStringLiteral("r1"), QStringLiteral("transcript"),
                          QStringLiteral("json"), QStringLiteral("transcripts/t1.json")};
    writeLocal(a, QByteArray(2000, 'x'));
    drive(m_remote->uploadFile(a));
    EXPECT_EQ(m_records.uploaded, QStringList{QStringLiteral("t1")});

    const TransferAsset avatar{QStringLiteral("av2"), std::nullopt, QStringLiteral("avatar"), QStringLiteral("jpg"),
                               QStringLiteral("attachments/av2.jpg")};
    writeLocal(avatar, QByteArray(6 * 1024 * 1024, 'y'));
    // 6 MiB is more than the server takes for an avatar. The refusal is final, so a mark is stored
    // for the file.
    EXPECT_THROW(drive(m_remote->uploadFile(avatar)), HttpResponseError);
    EXPECT_EQ(m_records.uploadErrors.value(QStringLiteral("av2")), QStringLiteral("too_large"));
    m_records.uploaded.clear();
    // The stored mark now stops the upload with a different exception, no longer an HTTP response
    // error.
    EXPECT_THROW(drive(m_remote->uploadFile(avatar)), PodcastUploadSuspended);

    // A server error may pass, so the upload fails this time but must leave no mark that would
    // block the next try.
    faults().presign[QStringLiteral("upload")] = {500, 1};
    EXPECT_THROW(drive(m_remote->uploadFile(a)), HttpResponseError);
    EXPECT_FALSE(m_records.uploadErrors.contains(QStringLiteral("t1")));

    const TransferAsset working{QStringLiteral("w"), QStringLiteral("r1"), QStringLiteral("workingCopy"),
                                QStringLiteral("wav"), QStringLiteral("attachments/w.wav")};
    // A working copy has no remote counterpart: downloading one is an error, while asking for a
    // proof is simply answered with false.
    EXPECT_THROW(drive(fetch(working)), StateError);
    EXPECT_FALSE(drive(m_remote->verifyRemoteCopy(working)));
}

TEST_F(RemoteStorageTest, RemoteCopiesAreProvenByETagOrByHash)
{
    const TransferAsset single = audio(QStringLiteral("v1"));
    writeLocal(single, QByteArray(300000, 's'));
    drive(m_remote->uploadFile(single));
    // In each case the copy is intact and only the way to prove it changes, so all four must end
    // in true.
    for (const auto &[label, arrange] : QList<std::pair<const char *, std::function<void()>>>{
             {"ranged with MD5 ETag", [] {}},
             {"weak ETag", [this] { faults().weakEtag = true; }},
             {"range refused", [this] { faults().rangeStatus = 416; }},
             {"range ignored", [this] { faults().rangeStatus = 200; }},
         }) {
        SCOPED_TRACE(label);
        faults().clear();
        arrange();
        // The upload and the round before also added v1, so the list is emptied to show that the
        // check itself marks the file.
        m_records.uploaded.clear();
        EXPECT_TRUE(drive(m_remote->verifyRemoteCopy(single)));
        EXPECT_EQ(m_records.uploaded, QStringList{QStringLiteral("v1")});
    }
    faults().clear();

    // A multipart object's ETag is not an MD5: the full hash decides.
    const QString big = makeFile(QStringLiteral("rec.wav"), VeskApiService::kMultipartThreshold + 3);
    const QString recordingId = drive(m_api->uploadRecording(QStringLiteral("wav"), big, {}, {}));
    // A recording's audio is stored under the recording's own id, so the same value serves as
    // asset id and recording id.
    const TransferAsset multi = audio(recordingId, recordingId);
    QDir().mkpath(m_root + QStringLiteral("/attachments"));
    // QFile::copy neither creates folders nor overwrites a file, hence the mkpath before it and
    // the assert on its result.
    ASSERT_TRUE(QFile::copy(big, m_storage->file(multi.filename)));
    EXPECT_TRUE(drive(m_remote->verifyRemoteCopy(multi)));

    // Same length, other bytes; another length; nothing remote.
    writeLocal(single, QByteArray(300000, 't'));
    // The length still matches here, so only the content can give the difference away.
    EXPECT_FALSE(drive(m_remote->verifyRemoteCopy(single)));
    // One byte more than the 300000 stored remotely.
    writeLocal(single, QByteArray(300001, 's'));
    EXPECT_FALSE(drive(m_remote->verifyRemoteCopy(single)));
    const TransferAsset absent = audio(QStringLiteral("nothing"));
    writeLocal(absent, "x");
    EXPECT_FALSE(drive(m_remote->verifyRemoteCopy(absent)));
    EXPECT_EQ(logCount(QStringLiteral("X-Amz")), 0);
}

TEST(RemoteStorageErrors, MissingRemoteObjects)
{
    // The auto parameter keeps the concrete exception type, which isMissingRemote has to recognise
    // inside the pointer.
    auto ptr = [](auto e) { return std::make_exception_ptr(e); };
    EXPECT_TRUE(PodcastRemoteStorage::isMissingRemote(ptr(HttpResponseError(404, QStringLiteral("Not Found"), {}))));
    // S3-style stores may answer 403 for an absent key when the caller may not list the bucket, so
    // it counts as missing, like 404.
    EXPECT_TRUE(PodcastRemoteStorage::isMissingRemote(ptr(HttpResponseError(403, QStringLiteral("Forbidden"), {}))));
    EXPECT_FALSE(PodcastRemoteStorage::isMissingRemote(ptr(HttpResponseError(500, QStringLiteral("Oops"), {}))));
    // This error carries its status only in the text; the same sentence ending in 500 must not
    // count.
    EXPECT_TRUE(PodcastRemoteStorage::isMissingRemote(ptr(HttpProtocolError(QStringLiteral("Attachment download returned 404")))));
    EXPECT_FALSE(PodcastRemoteStorage::isMissingRemote(ptr(HttpProtocolError(QStringLiteral("Attachment download returned 500")))));
    EXPECT_FALSE(PodcastRemoteStorage::isMissingRemote(ptr(PodcastDownloadCancelled())));
}

// Run in a child process by KilledDownloadLeavesTheOldFileAndTheNextRunCompletesIt:
// a slow download of "attachments/k1.wav" under the given root.
TEST(RemoteStorageChild, SlowDownload)
{
    // In a normal run the variable is not set and the test skips itself; the kill test sets it for
    // its child.
    const QByteArray root = qgetenv("CORVANE_MEDIA_CHILD_ROOT");
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of the kill test";
    const QByteArray token = qgetenv("CORVANE_MEDIA_CHILD_TOKEN");
    const QString base = QString::fromUtf8(qgetenv("CORVANE_MEDIA_CHILD_URL"));
    auto auth = std::make_shared<TokenAuth>([token] { return token; });
    VeskApiService::Options o;
    o.baseUrl = [base] { return base; };
    VeskApiService api(auth, o);
    AtomicLocalStorage storage(QString::fromUtf8(root));
    DownloadTracker tracker;
    FakeRecords records;
    records.enabled << QStringLiteral("r1");
    PodcastRemoteStorage remote(api, records, storage, tracker);
    const TransferAsset a = audio(QStringLiteral("k1"));
    // The lambda captures by reference and is a coroutine, so it is kept in a named variable: its
    // captures must still exist whenever the coroutine resumes.
    auto slow = [&]() -> QCoro::Task<qint64> {
        auto stream = co_await remote.downloadFile(a);
        // Captures nothing and takes the stream as a parameter, which moves into the coroutine's
        // own frame.
        auto paced = [](AtomicLocalStorage::ByteStream in) -> AtomicLocalStorage::ByteStream {
            QCORO_FOREACH(QByteArray chunk, in)
            {
                // A pause per chunk stretches the download, so that the parent can catch it half
                // done.
                QThread::msleep(20);
                co_yield chunk;
            }
        };
        co_return co_await storage.saveFile(a.filename, paced(std::move(stream)));
    };
    runTask(slow(), std::chrono::seconds(120));
}

TEST_F(RemoteStorageTest, AKilledDownloadLeavesTheOldFileAndTheNextRunCompletesIt)
{
    const TransferAsset a = audio(QStringLiteral("k1"));
    // 48 MiB leaves 40 MiB still to come at the 8 MiB mark where the child is killed.
    const QString source = putRemote(a, 48 * 1024 * 1024);
    writeLocal(a, "old content");

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child writes into this test's own root, so its part file and the old file can be seen
    // from here.
    env.insert(QStringLiteral("CORVANE_MEDIA_CHILD_ROOT"), m_root);
    env.insert(QStringLiteral("CORVANE_MEDIA_CHILD_TOKEN"),
               QString::fromUtf8(m_cloud->mintAccessToken({QStringLiteral("alice"), QStringLiteral("alice@example.com"),
                                                           QStringLiteral("Alice")},
                                                          QDateTime::currentDateTimeUtc().addSecs(600))));
    QString base = m_cloud->uploadUrl().toString();
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    env.insert(QStringLiteral("CORVANE_MEDIA_CHILD_URL"), base);
    child.setProcessEnvironment(env);
    // Starts this same test program again, with a filter that leaves only the slow download.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=RemoteStorageChild.*")});
    ASSERT_TRUE(child.waitForStarted());

    // Kill it once a good part of the body is on disk.
    const QString part = m_storage->file(a.filename) + QStringLiteral(".part-0");
    // Also ends when the child stops early, so that the assert below fails at once and prints the
    // child's output instead of waiting out the 60 s.
    processEventsUntil([&] { return QFileInfo(part).size() >= 8 * 1024 * 1024 || child.state() != QProcess::Running; },
                       std::chrono::seconds(60));
    ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardOutput().toStdString();
    // The process gets no chance to run destructors or clean up, so the old file can survive only
    // if it was never touched before the commit.
    child.kill(); // SIGKILL
    ASSERT_TRUE(child.waitForFinished());

    QFile old(m_storage->file(a.filename));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old content");
    old.close();

    // The next run downloads the file whole.
    drive(fetch(a));
    // Equal hashes show that the new run replaced the old content with the whole file, whatever
    // the killed one had written.
    EXPECT_EQ(sha256(m_storage->file(a.filename)), sha256(source));
}
