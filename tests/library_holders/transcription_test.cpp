// Attendees worked out from a transcript's speaker markers and linked to
// contacts, followed as links change and dropped when the user changes.

#include "app/repositories/contact_repository.h"
#include "app/state/library/transcription_cubit.h"

#include "library_fixture.h"

namespace corvane::testing {
namespace {

const QString kLinked = QStringLiteral("a1b2c3d4e5f6a7b8c9d0");       // linked to Ann
const QString kSameContact = QStringLiteral("ffffffffffffffffffff-1"); // also Ann's
// Without a contact an id is shown as its first eight characters and three dots, here 01234567...
const QString kUnlinked = QStringLiteral("0123456789abcdef0123");
const QString kNameless = QStringLiteral("eeeeeeeeeeeeeeeeeeee");

class TranscriptionTest : public LibraryFixture {
protected:
    Contact contact(const QString &first, const QString &last, const QString &owner = QStringLiteral("alice"))
    {
        Contact c = Contact::create(QStringLiteral("#FF0000"), {}, first, {}, last, owner);
        runTask(repo().create(c));
        return c;
    }
    // The link gets the contact's owner, so a contact made for Bob is linked for Bob, whoever is
    // signed in.
    void link(const Contact &c, const QString &speaker)
    {
        runTask(repo().saveVoiceEmbedding(ContactVoiceEmbedding::create(c.id, speaker, c.ownerId)));
    }
    // Created on first use and then kept, so it stays with the database of that first call, also
    // after another user has signed in.
    ContactRepository &repo()
    {
        if (!m_repo)
            m_repo = std::make_unique<ContactRepository>(a().db());
        return *m_repo;
    }
    // Writes each attendee as name/id/segments, so one comparison covers order, identity and
    // count.
    static QStringList shown(const QList<EmbeddingAttendee> &list)
    {
        QStringList out;
        for (const auto &a : list)
            out << a.displayName() + QLatin1Char('/') + a.id + QLatin1Char('/') + QString::number(a.segments);
        return out;
    }

    std::unique_ptr<ContactRepository> m_repo;
};

TEST_F(TranscriptionTest, AttendeesComeFromMarkersAndResolveToContacts)
{
    const Contact ann = contact(QStringLiteral("Ann"), QStringLiteral("Zed"));
    link(ann, kSameContact);
    link(ann, kLinked);
    // A contact without a name is still a contact: its speaker shows an empty name, not a
    // shortened id.
    link(contact({}, {}), kNameless);
    TranscriptionCubit cubit(a().session);

    // A marker counts when a colon or white space follows. The second id therefore has two
    // segments, from "one" and "two", and the one before the x is left out.
    const QString transcript = QStringLiteral("[%1]: hello\n[%2]: one\n[%2] two\n[%3]: three\n[%4]\tfour\n[%2]x\n")
                                   .arg(kSameContact, kLinked, kUnlinked, kNameless);
    // Both of Ann's ids are in the text, and the one that appears first stands for her. Her count
    // stays 1; the two segments of the other id are not added to it.
    runTask(cubit.loadAttendeesFromTranscriptText(QStringLiteral("r1"), transcript));
    // The nameless contact sorts first, the unlinked id is shortened, and the
    // second id of Ann is dropped together with its count.
    EXPECT_EQ(shown(cubit.state().getAttendeesForPodcast(QStringLiteral("r1"))),
              (QStringList{QStringLiteral("/") + kNameless + QStringLiteral("/1"),
                           QStringLiteral("01234567.../") + kUnlinked + QStringLiteral("/1"),
                           QStringLiteral("Ann Zed/") + kSameContact + QStringLiteral("/1")}));
    EXPECT_EQ(cubit.state().getAttendeesForPodcast(QStringLiteral("r1")).last().toString(),
              QStringLiteral("EmbeddingAttendee(id: %1, contact: Ann Zed, segments: 1)").arg(kSameContact));

    struct Case {
        const char *name;
        std::optional<QString> text;
    };
    const Case empties[] = {
        {"no transcript", std::nullopt},
        {"empty transcript", QString()},
        {"markers followed by neither colon nor white space", QStringLiteral("[%1]hi [%1]- [%1]").arg(kLinked)},
    };
    for (const Case &c : empties) {
        SCOPED_TRACE(c.name);
        // Gives r2 one attendee first, so the empty list afterwards shows that the old one was
        // replaced.
        runTask(cubit.loadAttendeesFromTranscriptText(QStringLiteral("r2"), QStringLiteral("[%1]: x").arg(kLinked)));
        ASSERT_EQ(cubit.state().getAttendeesForPodcast(QStringLiteral("r2")).size(), 1);
        runTask(cubit.loadAttendeesFromTranscriptText(QStringLiteral("r2"), c.text));
        // The recording keeps its entry with an empty list, which tells a transcript without
        // speakers from one that was not loaded.
        EXPECT_TRUE(cubit.state().attendeesByRecording.contains(QStringLiteral("r2")));
        EXPECT_TRUE(cubit.state().getAttendeesForPodcast(QStringLiteral("r2")).isEmpty());
        EXPECT_EQ(cubit.state().getAttendeesForPodcast(QStringLiteral("r1")).size(), 3); // other lists stay
    }

    // Linking a speaker anywhere resolves every loaded list again.
    const Contact cy = contact(QStringLiteral("Cy"), {});
    link(cy, kUnlinked);
    // The names decide the order, so the speaker moves from before Ann, as 01234567..., to after
    // her as Cy.
    const QStringList linked{QStringLiteral("/") + kNameless + QStringLiteral("/1"),
                             QStringLiteral("Ann Zed/") + kSameContact + QStringLiteral("/1"),
                             QStringLiteral("Cy/") + kUnlinked + QStringLiteral("/1")};
    // Nothing is loaded again here; the new link has to reach the list by itself, which takes real
    // time.
    EXPECT_TRUE(waitUntil([&] { return shown(cubit.state().getAttendeesForPodcast(QStringLiteral("r1"))) == linked; }));
    EXPECT_EQ(cubit.state().getAttendeesForPodcast(QStringLiteral("r1")).last().contact->id, cy.id);
}

TEST_F(TranscriptionTest, SignOutDropsAttendeesAndTheNextUserIsFollowed)
{
    link(contact(QStringLiteral("Ann"), QStringLiteral("Zed")), kLinked);
    TranscriptionCubit cubit(a().session);
    const QString transcript = QStringLiteral("[%1]: one\n[%2]: two\n").arg(kLinked, kUnlinked);
    runTask(cubit.loadAttendeesFromTranscriptText(QStringLiteral("r1"), transcript));
    // Digits sort before letters, so the speaker without a contact comes before Ann Zed.
    ASSERT_EQ(cubit.state().getAttendeesForPodcast(QStringLiteral("r1")).first().displayName(),
              QStringLiteral("01234567..."));

    a().session.signOut();
    // Checked without a wait: the lists have to be gone by the time signOut returns.
    EXPECT_TRUE(cubit.state().attendeesByRecording.isEmpty());
    // Loading while signed out must not bring the attendees back.
    runTask(cubit.loadAttendeesFromTranscriptText(QStringLiteral("r1"), transcript));
    EXPECT_TRUE(cubit.state().getAttendeesForPodcast(QStringLiteral("r1")).isEmpty());

    // Bob's links, not Alice's, name the speakers now.
    a().session.signIn(QStringLiteral("bob"));
    link(contact(QStringLiteral("Bo"), {}, QStringLiteral("bob")), kUnlinked);
    runTask(cubit.loadAttendeesFromTranscriptText(QStringLiteral("r1"), transcript));
    // Alice's link for the other speaker does not apply to Bob, so that id is shortened again. Bo
    // comes before a1b2c3d4... because capitals sort before small letters; an order that ignored
    // case would turn the two around.
    EXPECT_EQ(shown(cubit.state().getAttendeesForPodcast(QStringLiteral("r1"))),
              (QStringList{QStringLiteral("Bo/") + kUnlinked + QStringLiteral("/1"),
                           QStringLiteral("a1b2c3d4.../") + kLinked + QStringLiteral("/1")}));

    // The voice-link watch is Bob's: his new link reaches the list.
    link(contact(QStringLiteral("Bea"), {}, QStringLiteral("bob")), kLinked);
    // The transcript is not loaded again, so only the watch can bring in Bea.
    EXPECT_TRUE(waitUntil([&] {
        return shown(cubit.state().getAttendeesForPodcast(QStringLiteral("r1"))) ==
               QStringList{QStringLiteral("Bea/") + kLinked + QStringLiteral("/1"),
                           QStringLiteral("Bo/") + kUnlinked + QStringLiteral("/1")};
    }));
}

} // namespace
} // namespace corvane::testing
