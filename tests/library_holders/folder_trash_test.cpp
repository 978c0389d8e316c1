// The folder and trash holders on two devices of one user.
#include "library_fixture.h"

#include "app/repositories/contact_repository.h"
#include "app/repositories/recording_repository.h"
#include "app/state/library/folder_cubit.h"
#include "app/state/library/trash_cubit.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

class FolderCubitTest : public LibraryFixture {};

TEST_F(FolderCubitTest, FolderEditsReachTheServerAndTheOtherDevice)
{
    FolderCubit onA(a().session, a().session.db);
    FolderCubit onB(b().session, b().session.db);
    ASSERT_TRUE(waitUntil([&] { return onA.state().status == FolderStatus::success; }));

    runTask(onA.createFolder("#8B5CF6", "Interviews"));
    ASSERT_TRUE(onA.state().newlyCreatedFolder);
    const Folder made = *onA.state().newlyCreatedFolder;
    EXPECT_EQ(made.icon, "folder");
    // The next list brings the folder and clears the newly created one.
    ASSERT_TRUE(waitUntil([&] { return onA.state().folders.size() == 1; }));
    EXPECT_FALSE(onA.state().newlyCreatedFolder);
    EXPECT_EQ(onA.getFolderById(made.id), made);
    EXPECT_FALSE(onA.getFolderById("nope"));
    ASSERT_TRUE(waitUntil([&] { return ids(onB.state().folders) == QStringList{made.id}; }));

    runTask(onA.updateFolder(made.color, QStringLiteral("Long talks"), made.icon, made.id, "Talks"));
    ASSERT_TRUE(waitUntil([&] {
        return !onB.state().folders.isEmpty() && onB.state().folders[0].title == "Talks"
               && onB.state().folders[0].description == "Long talks";
    }));
    // A's own list brings its status back; B seeing the edit says nothing of when.
    ASSERT_TRUE(waitUntil([&] { return !onA.state().folders.isEmpty() && onA.state().folders[0].title == "Talks"; }));
    EXPECT_EQ(onA.state().status, FolderStatus::success);

    runTask(onA.deleteFolder(made.id));
    ASSERT_TRUE(waitUntil([&] { return onB.state().folders.isEmpty(); }));
    ASSERT_TRUE(uploaded(a()));
    EXPECT_EQ(a().connector->sent,
              (QStringList{"PUT folders " + made.id, "PATCH folders " + made.id, "DELETE folders " + made.id}));

    // Signed out: refused, and nothing is written; the error text then stays.
    a().session.signOut();
    EXPECT_EQ(onA.state(), FolderState{});
    runTask(onA.createFolder("#6B7280", "Later"));
    EXPECT_EQ(onA.state().status, FolderStatus::error);
    EXPECT_EQ(onA.state().errorMessage, "Not connected to database");
    EXPECT_TRUE(runTask(a().db().getAll("SELECT id FROM folders")).isEmpty());
    a().session.signIn("alice");
    ASSERT_TRUE(waitUntil([&] { return onA.state().status == FolderStatus::success; }));
    EXPECT_EQ(onA.state().errorMessage, "Not connected to database");
}

class TrashCubitTest : public LibraryFixture {};

TEST_F(TrashCubitTest, TrashListsFollowBothDevicesAndEmptyingDeletesForGood)
{
    for (int i = 1; i <= 3; ++i)
        serverRecording(QStringLiteral("r%1").arg(i), QStringLiteral("P%1").arg(i),
                        QStringLiteral("2026-01-0%1 00:00:00").arg(i));
    ContactRepository contacts(a().db());
    const Contact ada = Contact::create("#112233", "ada@x.io", "Ada", "Engineer", "Lovelace", "alice");
    runTask(contacts.create(ada));
    runTask(contacts.softDelete(ada.id));
    RecordingRepository recordings(a().db());
    for (const QString id : {"r1", "r2", "r3"})
        runTask(recordings.softDelete(id));
    ASSERT_TRUE(uploaded(a())); // the server's copy now agrees, so A's lists hold still

    TrashCubit onA(a().session, a().session.db);
    TrashCubit onB(b().session, b().session.db);
    ASSERT_TRUE(waitUntil([&] { return onB.state().recordings.size() == 3 && onB.state().contacts.size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return onA.state().recordings.size() == 3 && onA.state().contacts.size() == 1; }));

    // The second podcast fails; the loop goes on, contacts follow.
    a().session.queue->failing << "r2";
    // The database may answer before the first await, so the run can end
    // inside the call: watch the emitted states rather than the state after it.
    bool sawEmptying = false;
    const auto watch = QObject::connect(&onA, &CubitBase::changed, [&] { sawEmptying = sawEmptying || onA.state().isEmptying; });
    auto emptying = onA.emptyTrash();
    EXPECT_TRUE(sawEmptying);
    runTask(onA.emptyTrash()); // a second call while one runs does nothing
    runTask(std::move(emptying));
    QObject::disconnect(watch);
    EXPECT_FALSE(onA.state().isEmptying);
    EXPECT_TRUE(loggedContains("Failed to permanently delete recording r2"));
    ASSERT_TRUE(waitUntil([&] { return ids(onB.state().recordings) == QStringList{"r2"} && onB.state().contacts.isEmpty(); }));
    ASSERT_TRUE(uploaded(a()));
    EXPECT_TRUE(a().connector->sent.contains("DELETE recordings r1"));
    EXPECT_TRUE(a().connector->sent.contains("DELETE recordings r3"));
    EXPECT_TRUE(a().connector->sent.contains("DELETE contacts " + ada.id));
    EXPECT_FALSE(m_cloud->store().row("recordings", "r3"));

    // Signing out empties both lists in one emission.
    int changes = 0;
    QObject::connect(&onB, &CubitBase::changed, [&] { ++changes; });
    b().session.signOut();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(onB.state().isEmpty());
}

TEST_F(TrashCubitTest, WithoutFileSyncPodcastsStayAndContactsGo)
{
    serverRecording("r1", "One", "2026-01-01 00:00:00");
    runTask(RecordingRepository(a().db()).softDelete("r1"));
    a().session.queue.reset();
    TrashCubit trash(a().session, a().session.db);
    ASSERT_TRUE(waitUntil([&] { return trash.state().recordings.size() == 1; }));
    int changes = 0;
    QObject::connect(&trash, &CubitBase::changed, [&] { ++changes; });
    runTask(trash.emptyTrash());
    EXPECT_EQ(changes, 2); // emptying, then done
    EXPECT_TRUE(loggedContains("File sync must be ready before permanent deletion"));
    EXPECT_EQ(runTask(a().db().getAll("SELECT id FROM recordings")).size(), 1);
}

} // namespace
