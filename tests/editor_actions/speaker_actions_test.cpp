// Speaker resolution and rename_speaker over a transcript of ten speakers on
// the real engine, with contacts and links in a client database synced with
// corvane-cloud, reached through the assistant's state holder.

#include "../library_holders/library_fixture.h"
#include "action_session_fixture.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/library/contact_cubit.h"
#include "app/state/recording/actions/assistant_speakers.h"
#include "app/state/recording/actions/speaker_actions.h"
#include "app/state/recording/session_speakers.h"

#include <QJsonArray>

namespace corvane::testing {
namespace {

// Speaker i (1-based) of the transcript; the first six characters differ.
QString speakerId(int i) { return QStringLiteral("%1c0ffee-0000-4000-8000-0000000000%1").arg(i, 2, 10, QLatin1Char('0')); }

// The library fixture's cloud and devices, run inside a session test.
class CloudContacts final : public LibraryFixture {
public:
    // The test framework does not run this fixture itself, and its set-up and tear-down are
    // protected. These wrappers let the owning test call them, and each start() needs its stop().
    void start() { SetUp(); }
    void stop() { TearDown(); }
    Device &device() { return a(); }

private:
    // The framework's base class leaves this pure virtual, so it has to exist for the class to be
    // instantiated as a plain member. It is never run as a test.
    void TestBody() override {}
};

// Links go through the contacts holder; the chosen step fails.
class FailingLinks final : public SpeakerContactStore {
public:
    // Keeps a reference and owns nothing, so the wrapped store must outlive this object.
    explicit FailingLinks(SpeakerContactStore &inner) : m_inner(inner) {}
    QCoro::Task<std::optional<Contact>> getContactForEmbedding(QString id, QString owner) override
    {
        return m_inner.getContactForEmbedding(id, owner);
    }
    QCoro::Task<QList<ContactVoiceEmbedding>> getAllForUser(QString owner) override
    {
        return m_inner.getAllForUser(owner);
    }
    // Throws before the wrapped store is touched, so a failed save leaves no link behind. As this
    // is a coroutine, the exception reaches the caller when the task is awaited.
    QCoro::Task<void> saveVoiceEmbedding(ContactVoiceEmbedding link) override
    {
        if (failSave)
            throw std::runtime_error("disk full");
        co_await m_inner.saveVoiceEmbedding(link);
    }
    QCoro::Task<void> deleteVoiceEmbedding(QString id) override
    {
        // The first deletion alone fails, so that the caller can still delete the new link when it
        // rolls back. The counter moves only while failDelete is set, and a test puts it back to 0
        // to make the next deletion fail again.
        if (failDelete && deletes++ == 0)
            throw std::runtime_error("database locked");
        co_await m_inner.deleteVoiceEmbedding(id);
    }
    // Passed on unchanged: neither flag affects this call.
    QCoro::Task<void> replaceSpeakerLinks(QString owner, QString speakerId,
                                          std::optional<ContactVoiceEmbedding> link) override
    {
        return m_inner.replaceSpeakerLinks(owner, speakerId, link);
    }
    bool failSave = false, failDelete = false;
    int deletes = 0;

private:
    SpeakerContactStore &m_inner;
};

// Joins three parts: the editing session of the base fixture, a contacts holder on a cloud-synced
// client database, and the assistant that the speaker tools use as their dependencies. The
// assistant is handed plain pointers to the other two, which sets the order of building and
// tearing down.
class SpeakerActionsTest : public ActionSessionTest {
protected:
    // Writes the transcript shared by the whole suite: ten speakers without names, with the words
    // dealt out in turn. Word 0 goes to speaker 1, word 9 to speaker 10 and word 10 to speaker 1
    // again.
    static void SetUpTestSuite()
    {
        ActionSessionTest::SetUpTestSuite();
        fx::Recording r = fx::makeRecording({});
        r.transcript.speakers.clear();
        for (int i = 1; i <= 10; ++i)
            r.transcript.speakers.push_back({speakerId(i).toStdString(), std::nullopt});
        for (size_t n = 0; n < r.transcript.words.size(); ++n)
            r.transcript.words[n].speaker = speakerId(int(n % 10) + 1).toStdString();
        // With fewer than ten words, the last speakers would have no word in the transcript.
        ASSERT_GE(r.transcript.words.size(), 10u);
        fx::writeTranscript(r, path("speech.json").toStdString());
    }

    // Builds from the bottom up: session, cloud, contacts on the cloud's device, then the
    // assistant that points at all of them.
    void SetUp() override
    {
        ActionSessionTest::SetUp();
        m_cloud.start();
        m_contacts = std::make_unique<ContactCubit>(m_cloud.device().session, m_cloud.device().session.db);
        EditorAssistantEnvironment env;
        env.clock = &m_clock;
        env.timers = &m_timers;
        // An empty token and no version are enough here, since these tests drive the speaker
        // members and never hold a conversation.
        env.accessToken = []() -> QCoro::Task<QString> { co_return QString(); };
        env.appVersion = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        m_assistant = std::make_unique<EditorAssistantCubit>(true, std::nullopt, "rec-1", env);
        m_assistant->setTranscriptEditCubit(m_session.get());
        m_assistant->setSpeakerDependencies(m_contacts.get(), &m_cloud.device().session);
    }
    // Runs in the reverse order of the set-up. The assistant goes first because it points at the
    // contacts, the device's session and the editing session; the contacts go before the cloud
    // because they use its database.
    void TearDown() override
    {
        m_assistant.reset();
        m_contacts.reset();
        m_cloud.stop();
        ActionSessionTest::TearDown();
    }

    // Links speaker i to a new contact of that name.
    Contact link(int i, const QString &first, const QString &last = QString())
    {
        const Contact c = runTask(m_contacts->createContact(first, last));
        // The link belongs to the user "alice", the same owner that linkedNames() asks for. A link
        // saved under another owner would not be found there.
        runTask(m_contacts->saveVoiceEmbedding(ContactVoiceEmbedding::create(c.id, speakerId(i), "alice")));
        return c;
    }
    // Speakers 2 to 7 are Alice, Alan, Alex, Alex, Samantha and Bob; the rest have no name.
    void linkCast()
    {
        // Speakers 4 and 5 get two separate contacts that share a name, so the tests can tell an
        // ambiguous exact name from an ambiguous partial one.
        link(2, "Alice");
        link(3, "Alan");
        link(4, "Alex");
        link(5, "Alex");
        link(6, "Samantha");
        link(7, "Bob");
        // New contacts reach the holder's list some time after they are created. Without this
        // wait, a test could start matching names against a half-filled list.
        ASSERT_TRUE(waitUntil([&] { return m_contacts->state().contacts.size() == 6; }));
    }
    // The contact names linked to speaker i.
    QStringList linkedNames(int i)
    {
        QStringList names;
        // Collects one name per link, so a speaker with two links gives two names. Comparing the
        // result with a one-element list therefore also proves that no old link was left beside
        // the new one.
        for (const auto &l : runTask(m_contacts->getAllForUser("alice"))) {
            if (l.embeddingId != speakerId(i))
                continue;
            const auto &list = m_contacts->state().contacts;
            const auto has = [&] {
                return std::any_of(list.cbegin(), list.cend(), [&](const Contact &c) { return c.id == l.contactId; });
            };
            EXPECT_TRUE(waitUntil(has)) << "the contact of a link reaches the list";
            // The state is read afresh after the wait, since the contact may have arrived only
            // during it.
            for (const Contact &c : m_contacts->state().contacts)
                if (c.id == l.contactId)
                    names << c.displayName();
        }
        return names;
    }

    // Declared so that, even without the tear-down, the members are destroyed in the right order:
    // assistant, contacts, cloud.
    CloudContacts m_cloud;
    std::unique_ptr<ContactCubit> m_contacts;
    std::unique_ptr<EditorAssistantCubit> m_assistant;
};

// Covers how a name is matched: surrounding blanks and case are ignored, a part of a name is
// enough, and an exact name that fits one speaker wins. It then covers the answers when signed out
// and when the contacts are missing.
TEST_F(SpeakerActionsTest, ResolutionByName)
{
    // The dependencies are already set at this point, so the missing engine alone leads to this
    // answer.
    EXPECT_EQ(runTask(m_assistant->resolveSpeakerByName("Alice")).kind, SpeakerResolutionKind::notInitialized)
        << "no engine yet";
    open();
    linkCast();
    // Speakers who share a name are told apart by the first six characters of their id, so speaker
    // 4 becomes "Alex (04c0ff)".
    const QString alex4 = "Alex (" + speakerId(4).left(6) + ")", alex5 = "Alex (" + speakerId(5).left(6) + ")";
    // What a failed lookup offers: every speaker once, with the whole id standing in for those
    // without a name.
    QStringList everyone{"Alan", alex4, alex5, "Alice", "Bob", "Samantha", speakerId(1), speakerId(8), speakerId(9),
                         speakerId(10)};
    // Plain string order puts the ids, which start with a digit, ahead of the names, and "Alex
    // (04c0ff)" ahead of "Alice".
    std::sort(everyone.begin(), everyone.end());

    struct Case {
        QString name;
        SpeakerResolutionKind kind;
        std::optional<QString> speakerId, displayName;
        QStringList candidates, embeddingIds;
    };
    // For "Al" the two lists are ordered differently: the candidates by label, the ids by speaker.
    // Alan is the first candidate but speaker 3, so the first id, speaker 2, is Alice's. The lists
    // must not be paired up by index.
    const Case cases[] = {
        {"alice", SpeakerResolutionKind::unique, speakerId(2), "Alice", {}, {}},
        {"  Sam ", SpeakerResolutionKind::unique, speakerId(6), "Samantha", {}, {}},
        {"Al", SpeakerResolutionKind::ambiguous, {}, {}, {"Alan", alex4, alex5, "Alice"},
         {speakerId(2), speakerId(3), speakerId(4), speakerId(5)}},
        {"alex", SpeakerResolutionKind::ambiguous, {}, {}, {alex4, alex5}, {speakerId(4), speakerId(5)}},
        {"Alan", SpeakerResolutionKind::unique, speakerId(3), "Alan", {}, {}},
        {"Zed", SpeakerResolutionKind::notFound, {}, {}, everyone, {}},
        // The id and the positional name are not compared.
        {"Speaker 1", SpeakerResolutionKind::notFound, {}, {}, everyone, {}},
        {"   ", SpeakerResolutionKind::invalidArgs, {}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        const SpeakerResolution r = runTask(m_assistant->resolveSpeakerByName(c.name));
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(r.kind, c.kind);
        // The query comes back trimmed in every outcome, so three blanks come back as an empty
        // string.
        EXPECT_EQ(r.query, c.name.trimmed());
        EXPECT_EQ(r.speakerId, c.speakerId);
        EXPECT_EQ(r.displayName, c.displayName);
        EXPECT_EQ(r.candidates, c.candidates);
        EXPECT_EQ(r.embeddingIds, c.embeddingIds);
    }

    // The display-name maps.
    const QStringList some{speakerId(1), speakerId(2)};
    // This map has an entry for every id asked for and falls back to the id itself, while the
    // linked map below leaves out speakers without a contact. Callers that must know whether a
    // name exists need the second one.
    EXPECT_EQ(runTask(m_assistant->speakerDisplayNames(some)),
              (QMap<QString, QString>{{speakerId(1), speakerId(1)}, {speakerId(2), "Alice"}}));
    EXPECT_EQ(runTask(m_assistant->linkedSpeakerDisplayNames(some)), (QMap<QString, QString>{{speakerId(2), "Alice"}}));

    // Signed out, every label is the id itself.
    m_cloud.device().session.signOut();
    EXPECT_EQ(runTask(m_assistant->speakerDisplayNames(some)),
              (QMap<QString, QString>{{speakerId(1), speakerId(1)}, {speakerId(2), speakerId(2)}}));
    EXPECT_TRUE(runTask(m_assistant->linkedSpeakerDisplayNames(some)).isEmpty());
    // Signed out there are no names to compare, so the answer is an ordinary miss and not an
    // error.
    EXPECT_EQ(runTask(m_assistant->resolveSpeakerByName("Alice")).kind, SpeakerResolutionKind::notFound);

    // Without the contacts, the dependencies are missing.
    m_assistant->setSpeakerDependencies(nullptr, nullptr);
    const SpeakerResolution missing = runTask(m_assistant->resolveSpeakerByName("Alice"));
    EXPECT_EQ(missing.kind, SpeakerResolutionKind::dependenciesMissing);
    EXPECT_EQ(missing.message, "Speaker dependencies not configured");
    // Without a store there is nothing to remove, which is reported as zero links and not thrown.
    EXPECT_EQ(runTask(m_assistant->unlinkSpeakers({speakerId(2)})), 0);
}

// The assistant (whose speaker members the tools use) or the session may be
// destroyed while a speaker tool waits: the tool resumes and touches neither.
TEST_F(SpeakerActionsTest, DestroyingTheAssistantOrTheSessionWhileASpeakerToolRunsIsSafe)
{
    // The session and the contacts are shared by all rounds below, and each round destroys one
    // object that the next round has to rebuild.
    open();
    linkCast();
    struct Case {
        const char *tool;
        QJsonObject args;
    };
    // The three tools reach the assistant in different ways: one looks up a name and changes
    // links, one looks up a name and sets a gain, one asks for display names.
    const Case cases[] = {
        {"rename_speaker", {{"old_speaker_name", "Alice"}, {"new_speaker", "Alicia"}}},
        {"set_speaker_gain", {{"speaker_name", "Samantha"}, {"gain_db", 3}}},
        {"get_editor_state", {}},
    };
    for (const Case &c : cases) {
        for (const bool assistantGoes : {true, false}) {
            SCOPED_TRACE(std::string(c.tool) + (assistantGoes ? ", the assistant goes" : ", the session goes"));
            // The round before destroyed the session. The new one takes over the engine handle the
            // fixture still holds, so the recording does not have to be opened again.
            if (!m_session) {
                EditorSessionEnvironment env;
                env.clock = &m_clock;
                env.timers = &m_timers;
                env.quitFlusher = &m_flusher;
                m_session = std::make_unique<TranscriptEditCubit>(QStringLiteral("rec-1"), std::move(env));
                m_session->setEngineHandle(m_handle);
                runTask(m_session->refreshEditorState());
            }
            // Built as in SetUp(), apart from the session, which is attached below.
            if (!m_assistant) {
                EditorAssistantEnvironment env;
                env.clock = &m_clock;
                env.timers = &m_timers;
                env.accessToken = []() -> QCoro::Task<QString> { co_return QString(); };
                env.appVersion = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
                m_assistant = std::make_unique<EditorAssistantCubit>(true, std::nullopt, "rec-1", env);
                m_assistant->setSpeakerDependencies(m_contacts.get(), &m_cloud.device().session);
            }
            // Done in every round because either side may be new, and a rebuilt session is not yet
            // known to an assistant that survived.
            m_assistant->setTranscriptEditCubit(m_session.get());
            const ToolArguments parsed = parseCall(c.tool, c.args, m_assistant.get());
            ASSERT_FALSE(parsed.error) << parsed.error->toStdString();
            auto running = m_session->runRegisteredAction(c.tool, parsed.args);
            // A tool that had already finished would make the round meaningless, as the object
            // would be destroyed after its last use.
            ASSERT_FALSE(running.isReady()) << "the tool did not wait";
            // Exactly one side goes while the task is suspended. The task itself lives in this
            // scope, so it outlasts both.
            if (assistantGoes)
                m_assistant.reset();
            else
                m_session.reset();
            // The task must still finish. If it waited on something owned by the destroyed object,
            // this would time out.
            ASSERT_TRUE(waitUntil([&] { return running.isReady(); }));
            const std::optional<ActionOutcome> outcome = runTask(std::move(running));
            ASSERT_TRUE(outcome);
            // Losing the session gives a fixed message. When the assistant goes, the test requires
            // an outcome but leaves its kind open.
            if (!assistantGoes) {
                EXPECT_EQ(outcome->message, QStringLiteral("The editor was closed before the action finished."));
            }
            // Nothing was renamed once the assistant was gone.
            if (assistantGoes && QLatin1String(c.tool) == QLatin1String("rename_speaker")) {
                EXPECT_EQ(linkedNames(2), QStringList{"Alice"});
            }
        }
    }
}

// Unlike the lookup by name, rename_speaker also accepts the positional label of a speaker without
// a name, such as "Speaker 1". The rows share one transcript, so each rename shows in the texts of
// the later rows.
TEST_F(SpeakerActionsTest, RenameSpeakerThroughTheRegistry)
{
    open();
    linkCast();
    // Fetches the assistant on each call and passes it as the dependencies through which the links
    // are read and changed.
    const auto rename = [&](const QString &oldName, const QString &newName) {
        return call("rename_speaker", QJsonObject{{"old_speaker_name", oldName}, {"new_speaker", newName}},
                    m_assistant.get());
    };
    struct Case {
        QString oldName, newName;
        ActionOutcomeKind kind;
        QString text;
        QJsonValue unitsUpdated;
    };
    // Reading a missing key from a JSON object gives undefined, so a row with this value requires
    // units_updated to be absent, which is different from 0.
    const QJsonValue none(QJsonValue::Undefined);
    // Speaker 1 becomes Eve in the first row, so "Speaker" then fits 8, 9 and 10 alone. Both
    // speakers called Alex become Alexander, and removing Bob's name turns him into Speaker 7, as
    // the lists in the later rows show. "Nobody" and "unknown" ask for the name to be removed. An
    // unknown name is repeated in the answer, while a text shaped like an id is not.
    const Case cases[] = {
        // "Speaker 1" names the first speaker only, never "Speaker 10".
        {"Speaker 1", "Eve", ActionOutcomeKind::applied, "Speaker 1 is now labelled Eve.", 1},
        {"Speaker", "Zoe", ActionOutcomeKind::blocked,
         "More than one speaker matches 'Speaker': Speaker 8, Speaker 9, Speaker 10. Ask the user which one they "
         "meant and use that exact name.",
         none},
        {"Al", "Zoe", ActionOutcomeKind::blocked,
         "More than one speaker matches 'Al': Alice, Alan, Alex, Alex. Ask the user which one they meant and use that "
         "exact name.",
         none},
        // An exact label that two speakers bear renames both.
        {"alex", "Alexander", ActionOutcomeKind::applied, "2 speakers is now labelled Alexander.", 2},
        {"Sam", "Samantha", ActionOutcomeKind::nothingToDo, "That speaker is already labelled Samantha.", 0},
        {"Bob", "Nobody", ActionOutcomeKind::applied,
         "Removed the name from Bob. They show as unlabelled in the transcript now.", 1},
        {"Speaker 9", "unknown", ActionOutcomeKind::nothingToDo,
         "Speaker 9 has no name attached, so there was nothing to remove.", 0},
        {"Zed", "Zoe", ActionOutcomeKind::nothingToDo,
         "Could not find 'Zed' in this recording. The speakers here are: Eve, Alice, Alan, Alexander, Alexander, "
         "Samantha, Speaker 7, Speaker 8, Speaker 9, Speaker 10.",
         none},
        {"0A1B2C3D-0000-4000-8000-000000000099", "Zoe", ActionOutcomeKind::nothingToDo,
         "Could not find that speaker in this recording. The speakers here are: Eve, Alice, Alan, Alexander, "
         "Alexander, Samantha, Speaker 7, Speaker 8, Speaker 9, Speaker 10.",
         none},
        {"Speaker 1", "", ActionOutcomeKind::refused, "old_speaker_name and new_speaker are required", none},
    };
    // The last row is refused for its empty new name although "Speaker 1" no longer exists by
    // then, so the arguments are checked before any speaker is looked up.
    for (const Case &c : cases) {
        const ActionOutcome o = rename(c.oldName, c.newName);
        SCOPED_TRACE((c.oldName + " -> " + c.newName).toStdString() + ": " + describe(o));
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.description.value_or(o.reason.value_or(o.message.value_or(QString()))), c.text);
        EXPECT_EQ(o.result.value("units_updated"), c.unitsUpdated);
    }
    EXPECT_EQ(linkedNames(1), QStringList{"Eve"});
    EXPECT_TRUE(linkedNames(10).isEmpty()) << "Speaker 10 kept no name";
    // Each of the two speakers ends with a single link under the new name, with the old one gone.
    EXPECT_EQ(linkedNames(4), QStringList{"Alexander"});
    EXPECT_EQ(linkedNames(5), QStringList{"Alexander"});
    EXPECT_TRUE(linkedNames(7).isEmpty());

    // A new name with stray blanks makes one contact, which a later rename finds.
    EXPECT_EQ(rename("Speaker 8", "  Dana   Scully ").description, "Speaker 8 is now labelled Dana Scully.");
    // The next rename searches the contact list, so the new contact has to arrive there first. Its
    // name has lost the outer blanks and has one blank between the words.
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(m_contacts->state().contacts.cbegin(), m_contacts->state().contacts.cend(),
                           [](const Contact &c) { return c.displayName() == "Dana Scully"; });
    }));
    // Counted after the contact has arrived; taken earlier, its late arrival would look like a
    // second contact.
    const qsizetype contacts = m_contacts->state().contacts.size();
    // The name is matched without regard to case, and the text shows the stored spelling and not
    // the typed one.
    EXPECT_EQ(rename("Speaker 9", "dana scully").description, "Speaker 9 is now labelled Dana Scully.");
    // Gives a duplicate contact time to reach the list before the count is compared.
    settleStreams();
    EXPECT_EQ(m_contacts->state().contacts.size(), contacts);
    EXPECT_EQ(linkedNames(8), QStringList{"Dana Scully"});
    EXPECT_EQ(linkedNames(9), QStringList{"Dana Scully"});

    // The engine shows the linked names.
    const auto stats = call("get_transcript_stats", "{}");
    // The stats call was made without the assistant, so the names it shows were already in the
    // session.
    QStringList shown;
    for (const QJsonValue &s : stats.result.value("speakers").toArray())
        shown << s.toObject().value("display_name").toString();
    EXPECT_TRUE(shown.contains("Dana Scully")) << shown.join(", ").toStdString();

    // Signed out and without dependencies the action refuses.
    m_cloud.device().session.signOut();
    // Alice still has her name at this point, so the refusal comes from being signed out and not
    // from a failed match.
    EXPECT_EQ(rename("Alice", "Zoe").reason, "User not authenticated");
    m_assistant->setSpeakerDependencies(nullptr, nullptr);
    EXPECT_EQ(rename("Alice", "Zoe").reason, "Speaker dependencies not configured");
}

// A relink saves the new link before it removes the old one. The test breaks each of the two steps
// in turn and expects the speaker to end with exactly the old name.
TEST_F(SpeakerActionsTest, RelinkIsNeverLeftHalfDone)
{
    open();
    linkCast();
    // This store is local to the test while the assistant outlives the test body, so the override
    // has to be taken away again before the end.
    FailingLinks links(*m_contacts);
    m_assistant->speakers().setLinkStoreForTesting(&links);

    // The new link cannot be saved: the old one stays.
    links.failSave = true;
    // A failed save is thrown to the caller, whereas the failed removal below comes back as an
    // error text in the result.
    EXPECT_THROW(runTask(m_assistant->relinkSpeakers({speakerId(2)}, "Zoe")), std::runtime_error);
    EXPECT_EQ(linkedNames(2), QStringList{"Alice"});

    // The old link cannot be removed: the new one is taken back.
    links.failSave = false;
    links.failDelete = true;
    // The new link is saved and the first deletion, that of the old link, throws. The second
    // deletion then takes back the new link and succeeds, because the store fails just once.
    const SpeakerRelink relink = runTask(m_assistant->relinkSpeakers({speakerId(2)}, "Zoe"));
    EXPECT_EQ(relink.error, "Couldn't relink the speaker: database locked");
    settleStreams();
    // A single name shows both halves: the old link is still there and the new one is gone.
    EXPECT_EQ(linkedNames(2), QStringList{"Alice"});

    // Through the action the failure is a failed outcome and no name changes.
    links.deletes = 0;
    // The counter was past zero after the relink above; set back to 0, it makes the first deletion
    // of this call fail as well.
    const ActionOutcome o = call("rename_speaker", R"({"old_speaker_name":"Alice","new_speaker":"Zoe"})", m_assistant.get());
    EXPECT_EQ(o.kind, ActionOutcomeKind::failed);
    EXPECT_EQ(linkedNames(2), QStringList{"Alice"});

    // Unlinking counts the links it removed.
    m_assistant->speakers().setLinkStoreForTesting(nullptr);
    // Speakers 4 and 5 have one link each and speaker 8 has none, so three ids give a count of
    // two.
    EXPECT_EQ(runTask(m_assistant->unlinkSpeakers({speakerId(4), speakerId(5), speakerId(8)})), 2);
    EXPECT_TRUE(linkedNames(4).isEmpty());
}

TEST(SpeakerNamesTest, UnlabelledWordsAndCandidates)
{
    // Case and outer blanks do not matter. The empty string counts as unlabelled here, although
    // rename_speaker refuses an empty new name before it gets this far.
    for (const char *word : {"", " Unknown ", "unknown speaker", "unlabelled", "unlabeled", "no one", "noone",
                             "NOBODY", "none", "no name"})
        EXPECT_TRUE(_meansUnlabelled(QString::fromUtf8(word))) << word;
    // The whole text has to match: a name that merely starts like "no one" is still a name.
    EXPECT_FALSE(_meansUnlabelled("Noah"));
    // Only the two speakers who share a name get an id suffix. It is cut to six characters, so
    // "abcdefgh" gives "abcdef", and a shorter id such as "zz" is used whole. The result is sorted
    // by label, which moves "Bo" from first to last.
    EXPECT_EQ(AssistantSpeakers::_disambiguateCandidates({{"bbb", "Bo"}, {"abcdefgh", "Al"}, {"zz", "Al"}}),
              (QStringList{"Al (abcdef)", "Al (zz)", "Bo"}));
}

} // namespace
} // namespace corvane::testing
