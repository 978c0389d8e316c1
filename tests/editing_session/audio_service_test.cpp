/*
 * Tests how speakers are linked to contacts, how links are looked up and which colour a speaker
 * gets, with stores in memory in place of a database. One store answers at once from two lists
 * that the tests also read directly; the other parks a lookup until the test resumes it, which
 * opens a gap for destroying the service in between. The service asks a callback for the current
 * user, so a test signs out by clearing the variable behind it.
 */
#include "app/services/speakers/audio_service.h"
#include "editor_ui/data/speaker_palette.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <coroutine>

namespace corvane::testing {
namespace {

// Contacts and voice-embedding links kept in memory.
class MemoryContactStore final : public SpeakerContactStore {
public:
    // The link must match both the embedding and the owner. A link whose contact is not in
    // `contacts` is passed over and the search goes on.
    QCoro::Task<std::optional<Contact>> getContactForEmbedding(QString embeddingId, QString ownerId) override
    {
        for (const auto &l : links)
            if (l.embeddingId == embeddingId && l.ownerId == ownerId)
                for (const auto &c : contacts)
                    if (c.id == l.contactId)
                        co_return c;
        co_return std::nullopt;
    }
    QCoro::Task<QList<ContactVoiceEmbedding>> getAllForUser(QString ownerId) override
    {
        QList<ContactVoiceEmbedding> mine;
        for (const auto &l : links)
            if (l.ownerId == ownerId)
                mine << l;
        co_return mine;
    }
    QCoro::Task<void> saveVoiceEmbedding(ContactVoiceEmbedding link) override
    {
        links << link;
        co_return;
    }
    QCoro::Task<void> deleteVoiceEmbedding(QString id) override
    {
        links.removeIf([&](const auto &l) { return l.id == id; });
        co_return;
    }
    // Every link the owner has for this speaker goes before the new one is added, so at most one
    // is left; without a new link this is a plain removal.
    QCoro::Task<void> replaceSpeakerLinks(QString ownerId, QString speakerId,
                                          std::optional<ContactVoiceEmbedding> link) override
    {
        links.removeIf([&](const auto &l) { return l.ownerId == ownerId && l.embeddingId == speakerId; });
        if (link)
            links << *link;
        co_return;
    }
    QList<Contact> contacts;
    QList<ContactVoiceEmbedding> links;
};

// A store whose contact lookups wait until the test lets them answer.
class HeldContactStore final : public SpeakerContactStore {
public:
    // Suspends each time it is awaited and leaves the coroutine's handle in the store. There is
    // room for one waiter: a second would overwrite the first.
    struct Hold {
        HeldContactStore *store;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { store->waiting = h; }
        void await_resume() const noexcept {}
    };
    QCoro::Task<std::optional<Contact>> getContactForEmbedding(QString, QString) override
    {
        ++lookups;
        co_await Hold{this};
        co_return std::nullopt;
    }
    QCoro::Task<QList<ContactVoiceEmbedding>> getAllForUser(QString) override { co_return {}; }
    QCoro::Task<void> saveVoiceEmbedding(ContactVoiceEmbedding) override { co_return; }
    QCoro::Task<void> deleteVoiceEmbedding(QString) override { co_return; }
    QCoro::Task<void> replaceSpeakerLinks(QString, QString, std::optional<ContactVoiceEmbedding>) override
    {
        co_return;
    }
    // The handle is cleared before the resume, because the resumed lookup may go on to a further
    // lookup and park itself here again. Call it only while `waiting` is set, as resuming a null
    // handle is undefined.
    void answer() { std::exchange(waiting, {}).resume(); }
    std::coroutine_handle<> waiting;
    int lookups = 0;
};

// A view that goes while its lookup waits on the database leaves the lookup
// running; when the service has gone meanwhile, the lookup ends there.
TEST(AudioService, ALookupWhoseServiceGoesWhileItWaitsEndsWithoutTouchingIt)
{
    HeldContactStore store;
    auto service = std::make_unique<AudioService>(store, [] { return std::optional<QString>(QStringLiteral("u")); });
    auto lookup = service->loadContactsForSpeakerIds({QStringLiteral("spk-1"), QStringLiteral("spk-2")});
    // A QCoro task starts running when it is called, so the first lookup is parked here although
    // nothing has awaited the task yet.
    ASSERT_TRUE(store.waiting);
    service.reset();
    store.answer();
    // Two speakers were asked for, so a count of 2 would mean that the loop had moved on to the
    // second one.
    EXPECT_EQ(store.lookups, 1) << "the lookup went on through its service after the service was gone";
    EXPECT_FALSE(store.waiting);
}

TEST(AudioService, LinkingMovesASpeakerToExactlyOneContact)
{
    MemoryContactStore store;
    std::optional<QString> user = QStringLiteral("user-1");
    // The callback reads `user` by reference, so the reset further down is seen by this same
    // service.
    AudioService service(store, [&] { return user; });
    const Contact ada = Contact::create("#B571D6", "ada@example.com", "Ada", "", "", "user-1");
    const Contact bob = Contact::create("", "bob@example.com", "Bob", "", "", "user-1");
    store.contacts << ada << bob;

    runTask(service.linkSpeaker("spk-1", ada));
    runTask(service.linkSpeaker("spk-1", bob));
    EXPECT_EQ(store.links.size(), 1);
    const auto found = runTask(service.loadContactsForSpeakerIds({"spk-1", "spk-2"}));
    ASSERT_TRUE(found.value("spk-1"));
    EXPECT_EQ(found.value("spk-1")->id, bob.id);
    // `value` gives an empty optional for a missing key too, so this holds whether the unlinked
    // speaker is left out or listed without a contact.
    EXPECT_EQ(found.value("spk-2"), std::nullopt);

    runTask(service.unlinkSpeaker("spk-1"));
    EXPECT_TRUE(store.links.isEmpty());

    // Signed out: no contacts, and no link changes.
    user.reset();
    EXPECT_TRUE(runTask(service.loadContactsForSpeakerIds({"spk-1"})).isEmpty());
    // Caught by hand because the message is checked as well as the type.
    try {
        runTask(service.linkSpeaker("spk-1", ada));
        FAIL() << "linking while signed out must fail";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "User not authenticated");
    }
}

TEST(AudioService, SpeakerColours)
{
    Contact plain = Contact::create("", "", "Cy", "", "", "user-1");
    // Cleared explicitly, so the last case below has to fall back to the default contact colour.
    plain.color.reset();
    // A contact without a speaker id is grey, and so is an id without a contact: it takes both to
    // get a contact's colour.
    EXPECT_EQ(AudioService::getSpeakerColor(std::nullopt, plain), AudioService::neutralGrey);
    EXPECT_EQ(AudioService::getSpeakerColor(QStringLiteral("spk"), std::nullopt), AudioService::neutralGrey);
    EXPECT_EQ(AudioService::getSpeakerColor(QStringLiteral("spk"), plain),
              ui::SpeakerPalette::canonicalIdentityColor(QColor::fromRgba(AudioService::defaultContactColor)).rgba());
}

} // namespace
} // namespace corvane::testing
