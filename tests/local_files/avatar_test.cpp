// Picture processing of avatars and the move of the legacy avatar queue.
#include "app/models/attachment_state.h"
#include "app/repositories/podcast_files_repository.h"
#include "app/services/storage/app_paths.h"
#include "app/services/storage/avatar_service.h"

#include "../repositories/repository_fixture.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QtEndian>

#include <sys/stat.h>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Gives back the what() text of a std::exception thrown by fn, or a null QString when fn returns
// normally. Comparing the result with a message therefore fails both for a wrong text and for no
// exception.
QString failureOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// A PNG that declares its size and carries no real pixel data.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    // A PNG chunk is a big-endian length, the type, the data and a CRC. The length counts the data
    // alone, while the CRC covers type and data. QDataStream writes big-endian by default, so no
    // byte order is set.
    auto chunk = [](const QByteArray &type, const QByteArray &data) {
        QByteArray out;
        QDataStream s(&out, QIODevice::WriteOnly);
        s << quint32(data.size());
        out += type + data;
        QByteArray crcInput = type + data;
        // CRC-32 bit by bit: start from all ones, complement at the end. The sum has to be right,
        // since a decoder may reject a chunk with a bad CRC before it ever looks at the declared
        // size.
        quint32 crc = 0xffffffffu;
        for (char c : crcInput) {
            crc ^= quint8(c);
            // The subtraction turns the low bit into a mask: 1 gives all ones and applies the
            // polynomial, 0 gives zero and leaves a plain shift.
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        QByteArray tail;
        QDataStream t(&tail, QIODevice::WriteOnly);
        t << quint32(~crc);
        return out + tail;
    };
    QByteArray ihdr;
    QDataStream s(&ihdr, QIODevice::WriteOnly);
    // Bit depth 16 with colour type 6 (RGBA) means 8 bytes per pixel, so 40000 x 40000 declares
    // 12.8 billion bytes from a file of well under a hundred.
    s << width << height << quint8(16) << quint8(6) << quint8(0) << quint8(0) << quint8(0);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", QByteArray("\x78\x9c", 2))
        + chunk("IEND", {});
}

// Points the static AppPaths root at a fresh temporary folder for each test. The override is
// process-wide, so TearDown takes it back while m_root still exists.
class AvatarTest : public RepositoryFixture {
public:
    void SetUp() override
    {
        RepositoryFixture::SetUp();
        AppPaths::setRootOverride(m_root.path());
    }
    void TearDown() override { AppPaths::setRootOverride(QString()); }
    QString file(const QString &name) const { return m_root.path() + "/" + name; }
    QTemporaryDir m_root = makeTempDir();
};

TEST_F(AvatarTest, ALargePictureBecomesItsCentredSquareAsA512JpegInAPrivateFile)
{
    // 4000 x 3000: red side bands of 500 px around a green centre.
    QImage picture(4000, 3000, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // Green fills x = 500 to 3499, exactly the centred 3000 x 3000 square. A crop that starts
    // further left or right takes in red columns.
    for (int y = 0; y < 3000; ++y)
        for (int x = 500; x < 3500; ++x)
            picture.setPixel(x, y, qRgb(0, 200, 0));
    ASSERT_TRUE(picture.save(file("big.png"), "PNG"));

    const QString first = runTask(AvatarService::processAvatar(file("big.png")));
    // The same source is processed twice to show that each run picks its own output name and
    // cannot overwrite an earlier result.
    const QString second = runTask(AvatarService::processAvatar(file("big.png")));
    EXPECT_NE(first, second);
    for (const QString &out : {first, second}) {
        EXPECT_TRUE(QFileInfo(out).fileName().startsWith("avatar_"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(out).constData(), &st), 0);
        // The mask drops the file type bits from st_mode, leaving the permissions: read and write
        // for the owner, nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_LE(QFileInfo(out).size(), AvatarService::kMaxBytes);
    }
    QImage result(first, "JPEG");
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(result.size(), QSize(512, 512));
    // The corners are where a shifted crop shows: one starting at x = 0 would be red at both left
    // corners. The limits of 40 and 160 around the painted 0 and 200 leave room for JPEG loss.
    for (const QPoint p : {QPoint(0, 0), QPoint(511, 0), QPoint(256, 256), QPoint(0, 511), QPoint(511, 511)}) {
        const QColor c = result.pixelColor(p);
        EXPECT_LT(c.red(), 40) << p.x() << "," << p.y();
        EXPECT_GT(c.green(), 160);
    }
    QFile::remove(first);
    QFile::remove(second);

    // A small picture is enlarged.
    QImage small(300, 300, QImage::Format_RGB32);
    small.fill(Qt::blue);
    ASSERT_TRUE(small.save(file("small.png"), "PNG"));
    EXPECT_EQ(QImage(AvatarService::processAvatarSync(file("small.png"), file("small.jpg"))).size(), QSize(512, 512));
}

TEST_F(AvatarTest, UnreadableHugeOrOversizedPicturesFailAndWriteNothing)
{
    QFile text(file("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    EXPECT_EQ(failureOf([&] { AvatarService::processAvatarSync(file("notes.txt"), file("a.jpg")); }),
              "Failed to decode image");
    // Here the failure happens inside the task, and runTask has to hand it on as an exception with
    // the same text as the synchronous call.
    EXPECT_EQ(failureOf([&] { runTask(AvatarService::processAvatar(file("missing.png"))); }), "Failed to decode image");

    // 40000 x 40000 at 16 bits per channel would need over 12 GB: refused, not decoded.
    QFile huge(file("huge.png"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    huge.write(pngHeaderOnly(40000, 40000));
    huge.close();
    // A message handler is a plain function pointer, so its lambda cannot capture. A static list
    // can be used without capture, but keeps its content between repeated runs, hence the clear.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { messages << m; });
    EXPECT_EQ(failureOf([&] { AvatarService::processAvatarSync(file("huge.png"), file("b.jpg")); }),
              "Failed to decode image");
    qInstallMessageHandler(previous);
    // A damaged picture gives the same exception text, so Qt's own message is what proves that the
    // declared size caused the refusal and not the stub pixel data.
    EXPECT_FALSE(messages.filter("allocation limit").isEmpty()) << messages.join("\n").toStdString();

    for (const char *name : {"a.jpg", "b.jpg"})
        EXPECT_FALSE(QFileInfo::exists(file(name))) << name;
}

TEST_F(AvatarTest, LocalPathOnlyForADownloadedPictureWithAPlainId)
{
    EXPECT_EQ(AvatarService::getLocalAvatarPath(std::nullopt), std::nullopt);
    EXPECT_EQ(AvatarService::getLocalAvatarPath(QString()), std::nullopt);
    // The id is acceptable, but its file does not exist yet. The same call succeeds below once an
    // empty file is there, so the content plays no part.
    EXPECT_EQ(AvatarService::getLocalAvatarPath(QString("av1")), std::nullopt);
    QDir().mkpath(file("attachments"));
    QFile pic(file("attachments/av1.jpg"));
    ASSERT_TRUE(pic.open(QIODevice::WriteOnly));
    pic.close();
    EXPECT_EQ(AvatarService::getLocalAvatarPath(QString("av1")), file("attachments/av1.jpg"));
    // This id would resolve to the av1.jpg that now exists, so the empty answer comes from the
    // form of the id and not from a missing file.
    EXPECT_EQ(AvatarService::getLocalAvatarPath(QString("../attachments/av1")), std::nullopt);
}

TEST_F(AvatarTest, WatchedAvatarPathAppearsOnceTheDownloadWroteThePicture)
{
    QList<std::optional<QString>> seen;
    auto watch = AvatarService::watchLocalAvatarPath(*db, QString("av1"));
    watch->listen([&](const std::optional<QString> &path) { seen << path; });
    // The watch reports a first value even though no row for av1 exists yet.
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen[0], std::nullopt);

    exec("INSERT INTO avatar_attachments (id, filename, state) VALUES ('av1', 'attachments/av1.jpg', 0)");
    QDir().mkpath(file("attachments"));
    QFile pic(file("attachments/av1.jpg"));
    ASSERT_TRUE(pic.open(QIODevice::WriteOnly));
    // The picture is complete before the row changes, because the row update is what makes the
    // watch look again.
    pic.close();
    exec("UPDATE avatar_attachments SET state = 3, local_uri = 'attachments/av1.jpg' WHERE id = 'av1'");
    // The watch needs the fixture's timers to move, so each check advances them by 50 ms. Reaching
    // the path as the second value also shows that the insert with state 0 reported no separate
    // empty value.
    ASSERT_TRUE(waitUntil([&] {
        timers.advance(std::chrono::milliseconds(50));
        return seen.size() == 2;
    }));
    EXPECT_EQ(seen[1], file("attachments/av1.jpg"));
    exec("UPDATE avatar_attachments SET size = 9 WHERE id = 'av1'");
    // Twenty steps of 50 ms give a repeated value a full second of timer time to show up. The size
    // change touches the row but not the path, so nothing new may be reported.
    for (int i = 0; i < 20; ++i) {
        timers.advance(std::chrono::milliseconds(50));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(seen.size(), 2);

    QList<std::optional<QString>> none;
    // A null id still yields one empty value, so a listener is not left waiting.
    auto empty = AvatarService::watchLocalAvatarPath(*db, QString());
    empty->listen([&](const std::optional<QString> &path) { none << path; });
    ASSERT_TRUE(waitUntil([&] { return !none.isEmpty(); }));
    EXPECT_EQ(none, QList<std::optional<QString>>({std::nullopt}));
}

TEST_F(AvatarTest, LegacyAvatarQueueRowsMoveByState)
{
    // One row per case: 0 becomes a queued upload, 2 a queued delete, and 3 is finished and gets
    // no new row.
    for (const auto &[id, state] : QList<std::pair<QString, int>>{{"up", 0}, {"del", 2}, {"done", 3}})
        exec("INSERT INTO contact_avatar_attachments_queue (id, filename, state, size) VALUES (?, ?, ?, ?)",
             {id, id + ".jpg", state, 42});
    PodcastFilesRepository files(*db, "alice");
    runTask(migrateLegacyAvatarQueue(files));

    const auto rows = all("SELECT id, state, size, has_synced, local_uri FROM avatar_attachments ORDER BY id");
    // Two rows from three: "done" was dropped. This has to be an ASSERT because the lines below
    // index into the list.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value("id").toString(), "del");
    EXPECT_EQ(rows[0].value("state").toInt(), attachmentStateCode(AttachmentState::queuedDelete));
    EXPECT_EQ(rows[1].value("id").toString(), "up");
    EXPECT_EQ(rows[1].value("state").toInt(), attachmentStateCode(AttachmentState::queuedUpload));
    EXPECT_EQ(rows[1].value("size").toLongLong(), 42);
    EXPECT_EQ(rows[1].value("has_synced").toInt(), 0);
    // The legacy filename was just "up.jpg"; the move puts the attachments folder in front.
    EXPECT_EQ(rows[1].value("local_uri").toString(), "attachments/up.jpg");
    // The old queue ends up empty, including the finished row that was not carried over.
    EXPECT_TRUE(all("SELECT id FROM contact_avatar_attachments_queue").isEmpty());
}

} // namespace
