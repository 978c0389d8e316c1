// The avatar queue against corvane-cloud: a picture picked on one device is
// processed, uploaded, and downloaded by another device of the same user;
// deletes go everywhere; a lost pending upload stops the start.
#include "queue_fixture.h"

#include "app/attachments/contact_avatar_attachment_queue.h"
#include "app/models/local_tables.h"
#include "app/services/storage/app_paths.h"
#include "app/services/storage/avatar_service.h"

#include <QImage>
#include <QRandomGenerator>

using namespace corvane;
using namespace corvane::testing;
namespace st = sync::attachment_row_state;

// Adds to the podcast fixture a first avatar queue, which runs on the fixture's own database and
// files, and a second device with its own database, repository and queue. Both devices share the
// fixture's cloud server, API service, fake clock and timers, so one wait moves both forward.
class AvatarQueueTest : public QueueFixture {
public:
    // The queues close first, while the databases they work on are still open. otherFiles was
    // built over *otherDb, so it is dropped before that database closes. The base class comes last
    // because drive() still needs its clock and loop. Each pointer may be null, as a test can end
    // before creating the second device.
    void TearDown() override
    {
        for (auto &q : {avatars, otherAvatars})
            if (q)
                drive(q->close());
        avatars.reset();
        otherAvatars.reset();
        otherFiles.reset();
        if (otherDb)
            runTask(otherDb->close());
        otherDb.reset();
        AppPaths::setRootOverride({});
        QueueFixture::TearDown();
    }

    std::shared_ptr<ContactAvatarAttachmentQueueImpl> makeAvatars(std::shared_ptr<PodcastFilesRepository> repository,
                                                                  const QString &storageRoot)
    {
        ContactAvatarAttachmentQueueImpl::Options o;
        o.storageRoot = storageRoot;
        o.clock = &clock;
        o.timers = &timers;
        return ContactAvatarAttachmentQueueImpl::create(api, std::move(repository), o);
    }

    // step() asks this before it moves fake time. Counting the second database too keeps timers
    // from firing while its SQL is still on the worker.
    bool databaseBusy() const override { return QueueFixture::databaseBusy() || (otherDb && otherDb->workerBusy()); }

    std::shared_ptr<ContactAvatarAttachmentQueueImpl> avatars, otherAvatars;
    std::unique_ptr<sync::SyncDatabase> otherDb;
    std::shared_ptr<PodcastFilesRepository> otherFiles;
};

TEST_F(AvatarQueueTest, APickedPictureReachesTheOtherDeviceOfTheSameUser)
{
    // A large, noisy PNG.
    QImage picture(3000, 2000, QImage::Format_RGB32);
    // The fixed seed gives the same noise on every run. Red and green repeat every 256 pixels and
    // would compress well, so the random blue channel is what keeps the PNG above the size
    // asserted below.
    QRandomGenerator random(7);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, int(random.bounded(256))));
    const QString png = dir.filePath("picked.png");
    ASSERT_TRUE(picture.save(png, "PNG"));
    ASSERT_GT(QFileInfo(png).size(), 512000);

    const QString processed = drive(AvatarService::processAvatar(png));
    const QImage square(processed);
    EXPECT_EQ(square.size(), QSize(512, 512));
    EXPECT_LE(QFileInfo(processed).size(), AvatarService::kMaxBytes);

    const QString avatarId = "3f1e2d4c-0000-4000-8000-00000000a001";
    QDir().mkpath(path("attachments"));
    // saveFile() is given only the id, so the picture has to lie under the queue's root as
    // "attachments/<id>.jpg" beforehand. QFile::copy does not create directories, hence the
    // mkpath.
    ASSERT_TRUE(QFile::copy(processed, path("attachments/" + avatarId + ".jpg")));
    QFile::remove(processed);
    avatars = makeAvatars(files, root());
    drive(avatars->init());
    drive(avatars->saveFile(avatarId));
    const QString type = presignTypeName(PresignType::assets);
    ASSERT_TRUE(waitFor([&] { return remoteExists(type, avatarId, "jpg"); }));
    const QByteArray bytes = readLocal("attachments/" + avatarId + ".jpg");

    // The other device: its own database, with the contact as synced down.
    const QString otherRoot = dir.filePath("other");
    otherDb = std::make_unique<sync::SyncDatabase>(dir.filePath("other.db"), localTables(), clock, timers);
    runTask(otherDb->initialize());
    // Nothing calls saveFile() on this device. The contact's avatar_file_id is its only mention of
    // the picture, and the download has to follow from it.
    runTask(otherDb->execute("INSERT INTO contacts (id, owner_id, first_name, avatar_file_id) VALUES (?, ?, ?, ?)",
                             {"c1", "alice", "Ann", avatarId}));
    otherFiles = std::make_shared<PodcastFilesRepository>(*otherDb, "alice");
    // The watch below takes a database and an id but no root, so the override must be in place
    // before it starts.
    AppPaths::setRootOverride(otherRoot);
    auto watch = AvatarService::watchLocalAvatarPath(*otherDb, avatarId);
    QList<std::optional<QString>> seen;
    // Listening begins before the second queue exists, so the first value is the state without a
    // picture. The expected sequence is nullopt, then the path, which makes two entries.
    watch->listen([&seen](const std::optional<QString> &p) { seen << p; });
    otherAvatars = makeAvatars(otherFiles, otherRoot);
    drive(otherAvatars->init());
    ASSERT_TRUE(waitFor([&] { return !seen.isEmpty() && seen.last().has_value(); }));
    QFile arrived(otherAvatars->getLocalFile(avatarId));
    ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
    EXPECT_EQ(arrived.readAll(), bytes);
    EXPECT_EQ(seen.first(), std::nullopt);
    EXPECT_EQ(seen.size(), 2) << "an unchanged path is not repeated";

    // A delete on the first device removes the picture and the row there.
    drive(avatars->deleteFile(avatarId));
    // all() reads the first device's database, so this checks the row there and says nothing of
    // the second device's. Once the row is gone, deleting the same id again throws.
    ASSERT_TRUE(waitFor([&] { return all("SELECT id FROM avatar_attachments").isEmpty(); }));
    EXPECT_FALSE(QFileInfo::exists(path("attachments/" + avatarId + ".jpg")));
    EXPECT_THROW(drive(avatars->deleteFile(avatarId)), std::exception);
}

TEST_F(AvatarQueueTest, StartStopsAtAPendingUploadWithoutItsPicture)
{
    // The row names a local file that the test never writes, so init() must throw, and the message
    // must carry this row's id.
    exec("INSERT INTO avatar_attachments (id, filename, local_uri, state, has_synced, meta_data) VALUES ('av-1', "
         "'attachments/av-1.jpg', 'attachments/av-1.jpg', 1, 0, "
         "'{\"owner\":\"alice\",\"recording\":null,\"kind\":\"avatar\",\"ext\":\"jpg\"}')");
    avatars = makeAvatars(files, root());
    try {
        drive(avatars->init());
        ADD_FAILURE() << "started without the picture";
    } catch (const std::exception &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "A pending avatar upload is missing its local file: av-1");
    }
}
