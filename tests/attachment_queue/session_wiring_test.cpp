// The sync session with the application's own services: it creates, starts
// and closes the real podcast and avatar queues for the signed-in account.
#include "app/services/sync/app_session_services.h"

#include "../sync_session/session_fixture.h"

using namespace corvane;
using namespace corvane::testing;

TEST_F(SessionTest, TheSessionRunsTheRealQueuesOfTheSignedInAccount)
{
    signIn(QStringLiteral("alice"));
    PowerSyncCubit::Dependencies d = dependencies();
    d.services = createAppSessionServices(d.mediaRoot, m_clock, m_timers);
    PowerSyncCubit &cubit = makeCubit(std::move(d));
    runTask(cubit.initialize());
    ASSERT_TRUE(waitForState([](const PowerSyncState &s) { return s.hasInitialSync; }));

    const PowerSyncState &s = cubit.state();
    const auto podcasts = std::dynamic_pointer_cast<PodcastAttachmentQueueImpl>(s.veskQueue);
    const auto avatars = std::dynamic_pointer_cast<ContactAvatarAttachmentQueueImpl>(s.avatarQueue);
    ASSERT_TRUE(podcasts && avatars);
    EXPECT_EQ(podcasts->repository().ownerId(), QStringLiteral("alice"));
    EXPECT_EQ(podcasts->mediaRoot(), m_dir.filePath(QStringLiteral("app")));
    EXPECT_EQ(podcasts->storageRootDirectory(), m_dir.filePath(QStringLiteral("app/attachments")));
    EXPECT_TRUE(podcasts->fileQueue().isSyncing());
    EXPECT_TRUE(avatars->fileQueue().isSyncing());
    EXPECT_FALSE(std::dynamic_pointer_cast<StandInReadinessService>(s.recordingAttachmentSyncService));
    EXPECT_FALSE(std::dynamic_pointer_cast<StandInStorageCubit>(s.storage));
    // The editor reaches the same queue through its own seam.
    EXPECT_TRUE(std::dynamic_pointer_cast<EditorFileQueue>(s.veskQueue));

    closeCubit();
    EXPECT_TRUE(waitUntil([&] { return podcasts->fileQueue().isClosed(); }));
    EXPECT_TRUE(waitUntil([&] { return avatars->fileQueue().isClosed(); }));
}
