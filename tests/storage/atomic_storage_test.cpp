/*
 * Checks that a store of local files replaces a file as a whole or leaves it as it was. A save
 * takes its bytes from an asynchronous stream, writes them to a numbered temporary beside the
 * target, calls a hook and then renames; the tests break this path at the stream, the hooks, the
 * disk and the process itself, and look at the target and at leftover temporaries. Names that lead
 * out of the root, by their text or through links, are refused. The killed-process test starts
 * this same program again and lets the child hang during a save.
 */
#include "app/services/storage/atomic_local_storage.h"
#include "hanging_child.h"

#include "run_task.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <optional>
#include <system_error>
#include <sys/resource.h>

using namespace corvane;
using corvane::testing::runTask;
using corvane::testing::waitUntil;

namespace {

// The parts are taken by value so that the coroutine frame owns them while a save is suspended.
// With failAfterFirst the error comes when the second part is asked for, so the list needs at
// least two parts for it to happen.
AtomicLocalStorage::ByteStream chunks(QList<QByteArray> parts, bool failAfterFirst = false)
{
    for (int i = 0; i < parts.size(); ++i) {
        if (failAfterFirst && i == 1)
            throw std::runtime_error("stream broke");
        QByteArray part = parts[i];
        co_yield part;
    }
}

// A file that cannot be opened gives a marker, so it is not mistaken for an empty file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList partFiles(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.part-*")}, QDir::Files);
}

// The root is a folder below the temporary directory, which leaves room beside it for targets
// outside the root. The members depend on each other in this order.
class AtomicStorageTest : public ::testing::Test {
protected:
    QTemporaryDir tmp = corvane::testing::makeTempDir();
    QString root = tmp.path() + "/root";
    AtomicLocalStorage storage{root};
};

} // namespace

TEST_F(AtomicStorageTest, NamesMapUnderTheRootOrAreRefused)
{
    EXPECT_EQ(storage.file("x.bin"), root + "/attachments/x.bin");
    EXPECT_EQ(storage.file("transcripts/x.json"), root + "/transcripts/x.json");
    for (const QString name : {"../x", "a/../../x", "/tmp/x", "", "transcripts/../../x"}) {
        SCOPED_TRACE(name.toStdString());
        try {
            storage.file(name);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidArgumentError &e) {
            EXPECT_EQ(e.name(), "filename");
            EXPECT_EQ(e.message(), "Outside storage root");
            EXPECT_EQ(e.value(), name);
        }
    }
}

TEST_F(AtomicStorageTest, LinksThatLeaveTheRootAreRefused)
{
    const QString outside = tmp.path() + "/outside";
    QDir().mkpath(outside);
    writeFile(outside + "/secret.json", "secret");
    runTask(storage.initialize());
    // Both names used below stay under the root as text, so the refusal has to come from where the
    // links lead. One link takes the place of the attachments folder itself, the other of a single
    // file.
    ASSERT_TRUE(QFile::link(outside, root + "/attachments"));
    QDir().mkpath(root + "/transcripts");
    ASSERT_TRUE(QFile::link(outside + "/secret.json", root + "/transcripts/t.json"));

    EXPECT_THROW(runTask(storage.saveFile("x.bin", chunks({"evil"}))), InvalidArgumentError);
    EXPECT_FALSE(QFile::exists(outside + "/x.bin"));
    EXPECT_THROW(runTask(storage.fileExists("transcripts/t.json")), InvalidArgumentError);
    EXPECT_THROW(runTask(storage.deleteFile("transcripts/t.json")), InvalidArgumentError);
    EXPECT_EQ(readAll(outside + "/secret.json"), "secret");
}

TEST_F(AtomicStorageTest, SavesCommitThroughNumberedTemporariesAndHooks)
{
    QStringList seenAtCommit;
    QList<qint64> saved;
    // The hook runs when the bytes are written but the rename has not happened, so the temporary
    // is still there to be listed.
    storage.onBeforeCommit = [&](const QString &) -> QCoro::Task<void> {
        seenAtCommit << partFiles(root + "/attachments");
        co_return;
    };
    storage.onSaved = [&](const QString &, qint64 bytes) -> QCoro::Task<void> {
        saved << bytes;
        co_return;
    };
    EXPECT_EQ(runTask(storage.saveFile("empty.bin", chunks({}))), 0);
    EXPECT_EQ(readAll(root + "/attachments/empty.bin"), "");
    EXPECT_EQ(runTask(storage.saveFile("a.bin", chunks({"hello ", "world"}))), 11);
    EXPECT_EQ(readAll(root + "/attachments/a.bin"), "hello world");
    EXPECT_EQ(seenAtCommit, (QStringList{"empty.bin.part-0", "a.bin.part-1"}));
    EXPECT_EQ(saved, (QList<qint64>{0, 11}));

    // A stream that breaks: counter still advances, no temporary, old content kept.
    EXPECT_THROW(runTask(storage.saveFile("a.bin", chunks({"new", "more"}, true))), std::runtime_error);
    // The two earlier saves used 0 and 1 and the broken one used 2, so the counter stands at 3: a
    // number is not given out again after a failure.
    EXPECT_EQ(storage.temporaryCounter(), 3u);
    EXPECT_EQ(readAll(root + "/attachments/a.bin"), "hello world");
    EXPECT_TRUE(partFiles(root + "/attachments").isEmpty());

    // A refusing commit hook: the target stays as it was.
    storage.onBeforeCommit = [](const QString &) -> QCoro::Task<void> {
        throw std::runtime_error("vetoed");
        co_return;
    };
    EXPECT_THROW(runTask(storage.saveFile("a.bin", chunks({"replaced"}))), std::runtime_error);
    EXPECT_EQ(readAll(root + "/attachments/a.bin"), "hello world");
    EXPECT_TRUE(partFiles(root + "/attachments").isEmpty());

    // A failing onSaved: the new file is in place, the save still fails.
    storage.onBeforeCommit = nullptr;
    storage.onSaved = [](const QString &, qint64) -> QCoro::Task<void> {
        throw std::runtime_error("bookkeeping failed");
        co_return;
    };
    EXPECT_THROW(runTask(storage.saveFile("a.bin", chunks({"replaced"}))), std::runtime_error);
    EXPECT_EQ(readAll(root + "/attachments/a.bin"), "replaced");
}

TEST_F(AtomicStorageTest, ALongStreamOfUnevenChunksLandsByteForByte)
{
    // Past several of the steps at which the disk is told to write behind
    // the stream, with chunk edges that fall anywhere within them.
    QList<QByteArray> parts;
    QByteArray expected;
    int chunkNumber = 1;
    for (const qsizetype size : {qsizetype(3 << 20), qsizetype(7 << 20) + 5, qsizetype(1), qsizetype(9 << 20) - 3}) {
        QByteArray part(size, Qt::Uninitialized);
        // The byte depends on its position and on the chunk number, so chunks that are lost or
        // swapped do not compare equal.
        for (qsizetype i = 0; i < size; ++i)
            part[i] = char((i * 131 + chunkNumber * 7) & 0xff);
        ++chunkNumber;
        parts << part;
        expected += part;
    }
    EXPECT_EQ(runTask(storage.saveFile("long.bin", chunks(parts))), expected.size());
    EXPECT_TRUE(readAll(root + "/attachments/long.bin") == expected);
    EXPECT_TRUE(partFiles(root + "/attachments").isEmpty());
}

TEST_F(AtomicStorageTest, AStreamFasterThanTheDiskIsTakenOnlyAFewStepsAheadOfIt)
{
    // The chunks cost nothing to make, so without a limit the whole stream
    // would be taken (and held in memory) before much of it reached the file.
    constexpr qsizetype kMiB = 1024 * 1024;
    const QByteArray chunk(kMiB, 'b');
    const QString attachments = root + "/attachments";
    qint64 handedOver = 0;
    qint64 furthestAhead = 0;
    // Each time the generator is resumed for another chunk it compares what it has handed over
    // with the size of the temporary on disk; the largest gap is how far the save ran ahead.
    // Before the temporary exists, nothing counts as written.
    auto stream = [&]() -> AtomicLocalStorage::ByteStream {
        for (int i = 0; i < 96; ++i) {
            const QStringList parts = partFiles(attachments);
            const qint64 written = parts.isEmpty() ? 0 : QFileInfo(attachments + "/" + parts[0]).size();
            furthestAhead = std::max(furthestAhead, handedOver - written);
            handedOver += chunk.size();
            QByteArray shared = chunk;
            co_yield shared;
        }
    };
    EXPECT_EQ(runTask(storage.saveFile("ahead.bin", stream())), 96 * kMiB);
    EXPECT_EQ(QFileInfo(attachments + "/ahead.bin").size(), 96 * kMiB);
    EXPECT_LE(furthestAhead, 16 * kMiB);
}

TEST_F(AtomicStorageTest, AWriteThatFailsBehindTheStreamFailsTheSaveAndStopsTakingIt)
{
    // A file size limit makes the write past 6 MiB fail (EFBIG) on the
    // writer's thread, with the stream still far from its end.
    constexpr qsizetype kMiB = 1024 * 1024;
    runTask(storage.saveFile("x.bin", chunks({"old"})));
    const QByteArray chunk(kMiB, 'f');
    int taken = 0;
    auto stream = [&]() -> AtomicLocalStorage::ByteStream {
        for (int i = 0; i < 128; ++i) {
            ++taken;
            QByteArray shared = chunk;
            co_yield shared;
        }
    };
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    // Only the soft limit is lowered, so it can be raised again afterwards without privileges.
    limited.rlim_cur = 6 * kMiB;
    // The default action of SIGXFSZ ends the process; when it is ignored, the write fails with
    // EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The error is kept for later so that the limit and the signal handler are put back before an
    // assertion can end the test; both apply to the whole process.
    std::optional<std::system_error> failure;
    try {
        runTask(storage.saveFile("x.bin", stream()));
    } catch (const std::system_error &e) {
        failure = e;
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code().value(), EFBIG);
    EXPECT_TRUE(QString::fromUtf8(failure->what()).startsWith("Could not write")) << failure->what();
    // Of the 128 chunks fewer than 64 may be taken: the failure has to stop the stream soon after
    // 6 MiB, not at its end.
    EXPECT_LT(taken, 64);
    EXPECT_EQ(readAll(root + "/attachments/x.bin"), "old");
    EXPECT_TRUE(partFiles(root + "/attachments").isEmpty());
}

TEST_F(AtomicStorageTest, ReadsInChunksAndDeletesWithTheHook)
{
    const QByteArray big(700 * 1024, 'z');
    runTask(storage.saveFile("transcripts/t.json", chunks({big})));
    auto read = [&]() -> QCoro::Task<QByteArray> {
        QByteArray all;
        int count = 0;
        auto stream = storage.readFile("transcripts/t.json");
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            all += *it;
            ++count;
            co_await ++it;
        }
        // The 700 KiB must come back in several pieces, not as one block.
        EXPECT_GT(count, 1);
        co_return all;
    };
    EXPECT_EQ(runTask(read()), big);

    QStringList deleted;
    storage.onFileDeleted = [&](const QString &name) -> QCoro::Task<void> {
        deleted << name;
        co_return;
    };
    runTask(storage.deleteFile("transcripts/t.json"));
    runTask(storage.deleteFile("missing.bin"));
    EXPECT_FALSE(runTask(storage.fileExists("transcripts/t.json")));
    // Deleting a file that does not exist succeeds and still calls the hook, so both names are
    // listed.
    EXPECT_EQ(deleted, (QStringList{"transcripts/t.json", "missing.bin"}));
}

// Runs only as the child of the crash test below: starts a save and hangs
// either in the middle of writing or just before the rename, until killed.
TEST(AtomicStorageChild, SaveThatHangs)
{
    const QString root = qEnvironmentVariable("CORVANE_ATOMIC_CHILD_ROOT");
    if (root.isEmpty())
        GTEST_SKIP() << "child process only";
    const bool beforeRename = qEnvironmentVariable("CORVANE_ATOMIC_CHILD_MODE") == "commit";
    auto hang = [root] { test::reportReadyAndHang(root); };
    AtomicLocalStorage storage(root);
    if (beforeRename)
        storage.onBeforeCommit = [hang](const QString &) -> QCoro::Task<void> {
            hang();
            co_return;
        };
    // Four chunks of 1 MiB are yielded before the hang, so they have been handed to the save while
    // the stream has not ended. The flag and the function are parameters, which the coroutine
    // frame keeps for itself.
    auto stream = [](bool midWrite, std::function<void()> hangNow) -> AtomicLocalStorage::ByteStream {
        for (int i = 0; i < 4; ++i) {
            QByteArray chunk(1024 * 1024, 'N');
            co_yield chunk;
        }
        if (midWrite)
            hangNow();
    };
    // The long limit keeps runTask from giving up before the parent kills the process.
    runTask(storage.saveFile("x.bin", stream(!beforeRename, hang)), std::chrono::hours(1));
}

TEST_F(AtomicStorageTest, AWriterKilledBeforeTheRenameLeavesTheOldFileWhole)
{
    const QByteArray old = QByteArray("OLD-").repeated(50000);
    for (const QString mode : {"write", "commit"}) {
        SCOPED_TRACE(mode.toStdString());
        QFile::remove(root + "/ready");
        // The killed child of the previous round leaves its temporary behind, and the wait below
        // expects to find exactly one.
        for (const QString &part : partFiles(root + "/attachments"))
            QFile::remove(root + "/attachments/" + part);
        runTask(storage.saveFile("x.bin", chunks({old})));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CORVANE_ATOMIC_CHILD_ROOT", root);
        env.insert("CORVANE_ATOMIC_CHILD_MODE", mode);
        child.setProcessEnvironment(env);
        // Runs this test program again with a filter for the child test; the environment variables
        // tell it where to save and where to hang.
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=AtomicStorageChild.*"});
        ASSERT_TRUE(child.waitForStarted());
        // The writer's thread may still be on the last chunk when the stream hangs.
        ASSERT_TRUE(waitUntil(
            [&] {
                const QStringList parts = partFiles(root + "/attachments");
                return QFile::exists(root + "/ready") && parts.size() == 1
                       && QFileInfo(root + "/attachments/" + parts[0]).size() == 4 * 1024 * 1024;
            },
            std::chrono::seconds(30)));
        // On Unix this is SIGKILL, which the child cannot catch, so none of its clean-up code
        // runs.
        child.kill();
        ASSERT_TRUE(child.waitForFinished());

        EXPECT_EQ(readAll(root + "/attachments/x.bin"), old);
        const QStringList parts = partFiles(root + "/attachments");
        ASSERT_EQ(parts.size(), 1); // the interrupted write really was under way
        EXPECT_EQ(QFileInfo(root + "/attachments/" + parts[0]).size(), 4 * 1024 * 1024);
    }
}
