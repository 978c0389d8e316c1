#include "app/services/speakers/audio_service.h"
#include "editor_ui/data/speaker_palette.h"
#include "run_task.h"

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

// Contacts and voice-embedding links kept in memory.
class MemoryContactStore final : public SpeakerContactStore {
public:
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

TEST(AudioService, LinkingMovesASpeakerToExactlyOneContact)
{
    MemoryContactStore store;
    std::optional<QString> user = QStringLiteral("user-1");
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
    EXPECT_EQ(found.value("spk-2"), std::nullopt);

    runTask(service.unlinkSpeaker("spk-1"));
    EXPECT_TRUE(store.links.isEmpty());

    // Signed out: no contacts, and no link changes.
    user.reset();
    EXPECT_TRUE(runTask(service.loadContactsForSpeakerIds({"spk-1"})).isEmpty());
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
    plain.color.reset();
    EXPECT_EQ(AudioService::getSpeakerColor(std::nullopt, plain), AudioService::neutralGrey);
    EXPECT_EQ(AudioService::getSpeakerColor(QStringLiteral("spk"), std::nullopt), AudioService::neutralGrey);
    EXPECT_EQ(AudioService::getSpeakerColor(QStringLiteral("spk"), plain),
              ui::SpeakerPalette::canonicalIdentityColor(QColor::fromRgba(AudioService::defaultContactColor)).rgba());
}

} // namespace
} // namespace corvane::testing
