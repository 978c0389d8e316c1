// The contacts holder on two devices of one user, and where a contact speaks.
#include "library_fixture.h"

#include "app/repositories/attachment_repository.h"
#include "app/repositories/contact_repository.h"
#include "app/state/library/contact_cubit.h"

#include <QImage>

using namespace corvane;
using namespace corvane::testing;

namespace {

// An avatar queue that records its calls and can be told to fail.
class RecordingAvatarQueue final : public ContactAvatarAttachmentQueue {
public:
    explicit RecordingAvatarQueue(std::shared_ptr<PodcastFilesRepository> files) : m_files(std::move(files)) {}
    PodcastFilesRepository &repository() override { return *m_files; }
    QCoro::Task<void> init() override { co_return; }
    void disposeWatchers() override {}
    QCoro::Task<void> close() override { co_return; }
    QCoro::Task<void> saveFile(QString id) override
    {
        // The check comes before the call is recorded, so a refused save leaves no entry in calls.
        // The exception travels inside the task and surfaces where the caller awaits it.
        if (failSave)
            throw std::runtime_error("queue full");
        // The id follows a five-character prefix, which the avatar test strips again with mid(5)
        // to learn the new file id.
        calls << "save " + id;
        co_return;
    }
    QCoro::Task<void> deleteFile(QString id) override
    {
        calls << "delete " + id;
        co_return;
    }
    QStringList calls;
    bool failSave = false;

private:
    std::shared_ptr<PodcastFilesRepository> m_files;
};

class ContactCubitTest : public LibraryFixture {
protected:
    ContactCubit::Collaborators collaborators()
    {
        ContactCubit::Collaborators c;
        // The path is worked out on each call from the fixture's m_dir, so the callback may only
        // run while the fixture is alive.
        c.attachmentsDirectory = [this] { return m_dir.filePath("attachments"); };
        return c;
    }
    QString picture()
    {
        // Neither square nor smaller than 512 on either side, so a stored size of 512 by 512 shows
        // that the picture was converted and not just copied. Each call overwrites the same file.
        QImage image(800, 600, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = m_dir.filePath("picked.png");
        image.save(path);
        return path;
    }
    // Each call makes a fresh queue with an empty call record and puts it in m_avatarQueue in
    // place of the one before. A test that still wants to inspect an earlier queue must hold on to
    // the returned pointer.
    std::shared_ptr<RecordingAvatarQueue> newAvatarQueue(Device &d)
    {
        auto queue = std::make_shared<RecordingAvatarQueue>(
            std::make_shared<PodcastFilesRepository>(d.db(), QStringLiteral("alice")));
        m_avatarQueue = queue;
        return queue;
    }
    std::shared_ptr<RecordingAvatarQueue> m_avatarQueue;
};

// The fixture's session hands out the stand-in avatar queue; this one hands
// out whatever the test puts there now.
class SwitchingSession final : public SyncSessionHolder {
public:
    explicit SwitchingSession(DeviceSession &inner) : m_inner(inner)
    {
        // Passes the inner session's signal on as this object's own, so a listener on the wrapper
        // still hears sign-in, sign-out and status changes.
        connect(&inner, &SyncSessionHolder::changed, this, &SyncSessionHolder::changed);
    }
    SyncSessionSnapshot snapshot() const override { return m_inner.snapshot(); }
    // Init and close do nothing here, so whoever drives the wrapper cannot start or end the inner
    // session, which the fixture's device holds.
    void init() override {}
    std::optional<QString> getUserId() const override { return m_inner.getUserId(); }
    std::shared_ptr<sync::SyncDatabase> database() const override { return m_inner.database(); }
    // Reads the member on every call. It is null until a test assigns it, and assigning it emits
    // no signal, so a holder only sees a new queue by asking again.
    std::shared_ptr<ContactAvatarAttachmentQueue> avatarQueue() const override { return queue; }
    void close() override {}
    std::shared_ptr<ContactAvatarAttachmentQueue> queue;

private:
    // Held by reference, so the device's session has to outlive this wrapper.
    DeviceSession &m_inner;
};

TEST_F(ContactCubitTest, EditsReachTheServerAndTheOtherDevicesLiveList)
{
    ContactCubit onA(a().session, a().session.db);
    ContactCubit onB(b().session, b().session.db);
    ASSERT_TRUE(waitUntil([&] { return onA.state().status == ContactStatus::success; }));

    // No wait is needed before the checks below: by the time the task finishes, the new contact is
    // already both the newly created and the selected one.
    const Contact ada = runTask(onA.createContact("Ada", "Lovelace", {.email = "ada@x.io", .jobTitle = "Engineer"}));
    EXPECT_EQ(onA.state().newlyCreatedContact, ada);
    EXPECT_EQ(onA.state().selectedContact, ada);
    EXPECT_TRUE(ContactCubit::paletteColors().contains(*ada.color));
    // A colour handed in is used as it is instead of one being chosen, and an empty last name is
    // stored as no value at all.
    const Contact bob = runTask(onA.createContact("Bob", "", {.preResolvedColor = "#59B982"}));
    EXPECT_EQ(bob.color, "#59B982");
    EXPECT_FALSE(bob.lastName);
    // The comparison is by order as well as by content, and it only holds once both rows have gone
    // up from the first device and come down to the second.
    ASSERT_TRUE(waitUntil([&] { return ids(onB.state().contacts) == QStringList({ada.id, bob.id}); }));

    runTask(onA.changeContactColor(ada.id, "#3BA4D7"));
    runTask(onA.changeContactColor("missing", "#3BA4D7")); // nothing
    runTask(onA.deleteContact(bob.id));
    ASSERT_TRUE(waitUntil([&] { return ids(onB.state().contacts) == QStringList{ada.id}; }));
    EXPECT_EQ(onB.state().contacts[0].color, "#3BA4D7");
    runTask(onA.restoreContact(bob.id));
    runTask(onA.permanentlyDeleteContact(bob.id));
    ASSERT_TRUE(uploaded(a()));
    // The exact list, in order: two creations, the colour change, then the soft delete and the
    // restore, which are both updates of the same row, and last the real removal. The colour
    // change for the unknown id adds no entry and raises no error.
    EXPECT_EQ(a().connector->sent,
              (QStringList{"PUT contacts " + ada.id, "PUT contacts " + bob.id, "PATCH contacts " + ada.id,
                           "PATCH contacts " + bob.id, "PATCH contacts " + bob.id, "DELETE contacts " + bob.id}));
    ASSERT_TRUE(waitUntil([&] { return ids(onB.state().contacts) == QStringList{ada.id}; }));

    // Signing out drops list and selection; signing in again reloads.
    a().session.signOut();
    // Checked without waiting, because the holder resets its state while the session's signal is
    // being delivered. The same goes for the loading state after signing in below.
    EXPECT_EQ(onA.state(), ContactState{});
    EXPECT_THROW(runTask(onA.createContact("Eve", "")), std::runtime_error);
    a().session.signIn("alice");
    EXPECT_EQ(onA.state().status, ContactStatus::loading);
    ASSERT_TRUE(waitUntil([&] { return onA.state().status == ContactStatus::success; }));
    EXPECT_EQ(ids(onA.state().contacts), QStringList{ada.id});
}

TEST_F(ContactCubitTest, EachSessionStateRestartsTheListThroughLoading)
{
    ContactCubit onA(a().session, a().session.db);
    ASSERT_TRUE(waitUntil([&] { return onA.state().status == ContactStatus::success; }));
    QList<ContactStatus> seen;
    // Listening starts after the first success, so the record holds only what the two session
    // changes below cause.
    onA.listen(&onA, [&](const ContactState &s) { seen << s.status; });
    // The snapshot is changed before the signal is emitted, so a handler that reads it on the
    // signal finds the new status.
    a().session.snap.status = PowerSyncStatus::offline;
    emit a().session.changed();
    // Each restart adds two entries, loading and success. Waiting for both before the next change
    // keeps the two restarts from overlapping and the recorded order fixed.
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    a().session.snap.status = PowerSyncStatus::connected;
    emit a().session.changed();
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen, (QList<ContactStatus>{ContactStatus::loading, ContactStatus::success, ContactStatus::loading,
                                          ContactStatus::success}));
}

TEST_F(ContactCubitTest, SelectionFollowsTheRules)
{
    ContactCubit cubit(a().session, a().session.db);
    ASSERT_TRUE(waitUntil([&] { return cubit.state().status == ContactStatus::success; }));
    QList<Contact> made;
    // All four share a last name, so the list order rests on the first names and matches the order
    // of creation: list[1] and made[1] are the same contact.
    for (const char *name : {"Ann", "Ben", "Cat", "Dan"})
        made << runTask(cubit.createContact(name, "Zed"));
    ASSERT_TRUE(waitUntil([&] { return cubit.state().contacts.size() == 4; }));
    const QList<Contact> &list = cubit.state().contacts;

    // Creating a contact selects it, so the last one made is still selected here. Without the
    // reset the first toggle would extend from it instead of setting an anchor.
    cubit.resetSelectedContact();
    cubit.toggleContactMultiSelection(list[1], list); // no selection: selects
    EXPECT_EQ(cubit.state().selectedContact->id, list[1].id);
    const ContactState before = cubit.state();
    cubit.toggleContactMultiSelection(list[1], list, true); // the anchor itself
    EXPECT_EQ(cubit.state(), before);
    cubit.toggleContactMultiSelection(list[3], list); // range from the anchor
    // With the anchor at index 1 and the click at index 3, the set gets indexes 2 and 3. The
    // anchor stays in selectedContact and is not repeated in the set.
    EXPECT_EQ(cubit.state().additionalSelectedContactIds, (QSet<QString>{list[2].id, list[3].id}));
    EXPECT_EQ(cubit.state().selectedContact->id, list[1].id);

    // A row that vanishes leaves the multi-selection.
    runTask(ContactRepository(a().db()).softDelete(list[3].id));
    // The row was deleted through a repository of its own, not through the holder, so the holder
    // can only learn of it from its live list.
    ASSERT_TRUE(waitUntil([&] { return cubit.state().contacts.size() == 3; }));
    EXPECT_EQ(cubit.state().additionalSelectedContactIds, QSet<QString>{made[2].id});

    // Deleting another contact keeps the selection; deleting the selected one clears it.
    const ContactState held = cubit.state();
    // An empty bulk call changes nothing, not even the selection, whereas the bulk restore further
    // down does reset it.
    runTask(cubit.bulkDeleteContacts({}));
    EXPECT_EQ(cubit.state(), held);
    runTask(cubit.deleteContact(made[0].id));
    EXPECT_EQ(cubit.state().selectedContact->id, made[1].id);
    runTask(cubit.deleteContact(made[1].id));
    EXPECT_FALSE(cubit.state().selectedContact);
    // Clearing the selected contact leaves the additional ids alone, so a multi-selection can
    // exist without an anchor.
    EXPECT_EQ(cubit.state().additionalSelectedContactIds, QSet<QString>{made[2].id});

    // Bulk: repeats once, a failing item does not stop the others, the selection is reset.
    cubit.selectContact(made[2]);
    // Both contacts were deleted above, and the first id is passed twice.
    runTask(cubit.bulkRestoreContacts({made[0].id, made[1].id, made[0].id}));
    EXPECT_FALSE(cubit.state().selectedContact);
    cubit.selectContact(made[2]);
    runTask(cubit.bulkChangeContactColor({made[0].id, made[2].id}, "#E59533"));
    EXPECT_EQ(cubit.state().selectedContact, made[2]); // kept (the object is not replaced)
    ASSERT_TRUE(waitUntil([&] {
        const auto &l = cubit.state().contacts;
        // Three contacts are left, as made[3] stays deleted. made[1] is exempt from the colour
        // check because the bulk call did not include it.
        return l.size() == 3 && std::all_of(l.begin(), l.end(), [&](const Contact &c) {
                   return c.id == made[1].id || c.color == "#E59533";
               });
    }));
}

TEST(ContactColourTest, LeastUsedColourComesFromThePaletteInOrder)
{
    EXPECT_EQ(ContactCubit::paletteColors(), (QStringList{"#B571D6", "#DD72BE", "#BE8B7B", "#E59533", "#F6E26E",
                                                          "#59B982", "#54ADA4", "#3BA4D7"}));
    QList<int> offered;
    // Notes how many candidates were offered and picks the last of them: with 8 on offer it
    // returns index 7, the final palette entry.
    const auto record = [&](int n) {
        offered << n;
        return n - 1;
    };
    // No contacts: all eight are candidates.
    EXPECT_EQ(ContactCubit::leastUsedColor({}, record), "#3BA4D7");
    QHash<QString, int> usage;
    // The first seven colours are used once and the eighth not at all, so a single candidate
    // remains and the picker returns index 0.
    for (const QString &c : ContactCubit::paletteColors().mid(0, 7))
        usage.insert(c, 1);
    EXPECT_EQ(ContactCubit::leastUsedColor(usage, record), "#3BA4D7");
    // A lower-case spelling does not count for its colour.
    usage.insert("#3ba4d7", 4);
    // If the lower-case entry counted, the last colour would stand at 4, the other seven would be
    // offered at 1 each, and the answer would be "#54ADA4".
    EXPECT_EQ(ContactCubit::leastUsedColor(usage, record), "#3BA4D7");
    usage.insert("#3BA4D7", 1);
    // Replaces the count of 1 set earlier. An explicit zero is now the lowest count, as the other
    // seven all stand at 1. The picker in the next check does not record, so offered keeps three
    // entries.
    usage.insert("#B571D6", 0);
    EXPECT_EQ(ContactCubit::leastUsedColor(usage, [](int) { return 0; }), "#B571D6");
    EXPECT_EQ(offered, (QList<int>{8, 1, 1}));
}

TEST_F(ContactCubitTest, AvatarsGoThroughTheQueueOfTheSessionAtCallTime)
{
    SwitchingSession session(a().session);
    ContactCubit cubit(session, a().session.db, collaborators());
    ASSERT_TRUE(waitUntil([&] { return cubit.state().status == ContactStatus::success; }));

    // No queue: refused before anything is stored.
    try {
        runTask(cubit.createContact("Ada", "Lovelace", {.avatarFile = picture()}));
        FAIL() << "expected a failure";
    } catch (const AvatarQueueUnavailable &e) {
        EXPECT_STREQ(e.what(), "Avatar attachment queue not available");
    }
    EXPECT_TRUE(runTask(a().db().getAll("SELECT id FROM contacts")).isEmpty());

    // The queue of the account signed in when the call is made, not the one at creation.
    auto first = newAvatarQueue(a());
    session.queue = first;
    const Contact ada = runTask(cubit.createContact("Ada", "Lovelace", {.avatarFile = picture()}));
    ASSERT_TRUE(ada.hasAvatar());
    EXPECT_EQ(first->calls, QStringList{"save " + *ada.avatarFileId});
    const QImage stored(m_dir.filePath("attachments/" + *ada.avatarFileId + ".jpg"));
    EXPECT_EQ(stored.size(), QSize(512, 512));

    auto second = newAvatarQueue(a());
    // The queue is swapped without a changed signal, so the update can only reach it by asking the
    // session during the call.
    session.queue = second;
    runTask(cubit.updateContact(ada, picture()));
    ASSERT_EQ(second->calls.size(), 2);
    EXPECT_TRUE(first->calls.size() == 1);
    const QString newId = second->calls[0].mid(5);
    EXPECT_EQ(second->calls[1], "delete " + *ada.avatarFileId); // after the contact points at the new one
    // Read from the database and not from the holder's state, to show that the new file id was
    // really stored.
    auto saved = runTask(ContactRepository(a().db()).getById(ada.id, "alice"));
    EXPECT_EQ(saved->avatarFileId, newId);

    // A failed upload leaves the contact as it was, with the failure in the
    // state as the call fails (the live list, still answering the earlier
    // writes and their return from the server, may bring success back later).
    second->failSave = true;
    // The state is copied inside the catch block, right as the awaited call fails and before the
    // event loop can deliver a list update. An empty result means that the call did not fail.
    const auto stateAsItFails = [&](QCoro::Task<Contact> call) -> QCoro::Task<std::optional<ContactState>> {
        try {
            co_await std::move(call);
        } catch (const std::runtime_error &) {
            co_return cubit.state();
        }
        co_return std::nullopt;
    };
    const auto failed = runTask(stateAsItFails(cubit.updateContact(*saved, picture())));
    ASSERT_TRUE(failed) << "expected a failure";
    EXPECT_EQ(failed->status, ContactStatus::failure);
    EXPECT_EQ(failed->errorMessage, "Failed to update contact");
    EXPECT_EQ(runTask(ContactRepository(a().db()).getById(ada.id, "alice"))->avatarFileId, newId);
    // Two files: the first picture, which the recording queue only notes as deleted without
    // touching the disk, and the second. The failed update leaves no third one behind.
    EXPECT_EQ(QDir(m_dir.filePath("attachments")).entryList(QDir::Files).size(), 2);

    // Works although failSave is still set, since only saveFile looks at that flag.
    runTask(cubit.deleteAvatar(ada.id));
    EXPECT_EQ(second->calls.last(), "delete " + newId);
    EXPECT_FALSE(runTask(ContactRepository(a().db()).getById(ada.id, "alice"))->hasAvatar());
    // An unknown id is an error here, unlike in changeContactColor, which ignores it.
    EXPECT_THROW(runTask(cubit.deleteAvatar("missing")), std::runtime_error);
}

// Where a contact speaks ------------------------------------------------------

class AppearancesTest : public ContactCubitTest {
protected:
    // Puts the row into the server's store and waits until it has synced down to the first device,
    // because the test reads it from there afterwards. A failed assertion only leaves this helper,
    // not the test that called it.
    void transcriptRecording(const QString &id, const QString &createdAt, const QString &text)
    {
        ASSERT_EQ(m_cloud->store().put("alice", "recordings", id,
                                       {{"owner_id", "alice"}, {"title", id}, {"status", "600"},
                                        {"created_at", createdAt}, {"transcript_text", text}}),
                  cloud::WriteStatus::Ok);
        ASSERT_TRUE(waitUntil([&] {
            return !runTask(a().db().getAll(QStringLiteral("SELECT id FROM recordings WHERE id = ?"), {id})).isEmpty();
        }));
    }
    // Expects a single digit: eleven zeros and one digit fill the twelve places of the last group.
    static QString spk(int n) { return QStringLiteral("5f0c2a9e-1b7d-4c3e-9a21-00000000000%1").arg(n); }
    // One transcript line, with the speaker id in brackets before the words. The id matches the
    // one given to a contact's voice embedding, which is how a line leads back to a contact.
    static QString turn(int n, const QString &words) { return "[" + spk(n) + "] " + words + "\n"; }
};

TEST_F(AppearancesTest, RecordingsNewestFirstWithHostRoleAndCoSpeakers)
{
    ContactCubit cubit(a().session, a().session.db);
    const Contact ada = runTask(cubit.createContact("Ada", "Lovelace"));
    const Contact bob = runTask(cubit.createContact("bob", "Byte"));
    const Contact cy = runTask(cubit.createContact("Cy", "Code"));
    const Contact dee = runTask(cubit.createContact("Dee", "Dot")); // linked to a speaker nobody says
    runTask(cubit.saveVoiceEmbedding(ContactVoiceEmbedding::create(ada.id, spk(1), "alice")));
    runTask(cubit.saveVoiceEmbedding(ContactVoiceEmbedding::create(bob.id, spk(2), "alice")));
    runTask(cubit.saveVoiceEmbedding(ContactVoiceEmbedding::create(cy.id, spk(3), "alice")));
    runTask(cubit.saveVoiceEmbedding(ContactVoiceEmbedding::create(dee.id, spk(9), "alice")));

    transcriptRecording("solo", "2026-01-01 00:00:00", turn(1, "just me"));
    // The speaking order is 3, 1, 2, so the expected order of the co-speakers cannot come from the
    // transcript. The lower-case "bob" would also sort after "Cy" if case mattered.
    transcriptRecording("panel", "2026-01-03 00:00:00", turn(3, "hello") + turn(1, "hi") + turn(2, "hey"));
    transcriptRecording("other", "2026-01-02 00:00:00", turn(2, "not ada"));
    runTask(RecordingContactRepository(a().db()).addHost(ada.id, "alice", "panel"));
    QList<Recording> shown;
    // Collected out of date order on purpose of the check: the newest-first result must come from
    // the call, not from the order of its input.
    for (const QString id : {"solo", "panel", "other"})
        shown << *runTask(RecordingRepository(a().db()).getById(id));

    const auto appearances = runTask(cubit.getAppearancesForContact(ada, shown));
    ASSERT_EQ(appearances.size(), 2);
    EXPECT_EQ(appearances[0].recording.id, "panel");
    EXPECT_TRUE(appearances[0].isHost);
    EXPECT_EQ(ids(appearances[0].others), (QStringList{bob.id, cy.id})); // "bob byte" < "cy code"
    EXPECT_EQ(appearances[1].recording.id, "solo");
    EXPECT_FALSE(appearances[1].isHost);
    EXPECT_TRUE(appearances[1].others.isEmpty());

    EXPECT_TRUE(runTask(cubit.getAppearancesForContact(dee, shown)).isEmpty());
    // Only the recordings the caller shows count.
    EXPECT_EQ(runTask(cubit.getAppearancesForContact(ada, shown.mid(0, 1))).size(), 1);

    // The host look-up fails: no host roles, co-speakers still there.
    runTask(a().db().execute("DROP VIEW recording_contacts"));
    // With the view gone the host query fails, yet the call still returns both recordings. "panel"
    // loses its host mark but keeps its two co-speakers, which do not depend on that query.
    const auto degraded = runTask(cubit.getAppearancesForContact(ada, shown));
    ASSERT_EQ(degraded.size(), 2);
    EXPECT_FALSE(degraded[0].isHost);
    EXPECT_EQ(degraded[0].others.size(), 2);
    EXPECT_TRUE(loggedContains("Failed to resolve host roles for contact"));
}

} // namespace
