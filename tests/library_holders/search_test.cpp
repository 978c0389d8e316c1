// The global search over a small generated library (40 podcasts with 8 KB
// transcripts; the full-size library is the search benchmark's): the right
// podcasts with highlighted snippets that name their speaker, LIKE under
// three characters, one debounced search for the last text, and no stale
// result.
#include "search_corpus.h"

#include "app/migrations/migrator.h"
#include "app/models/local_tables.h"
#include "app/repositories/contact_repository.h"
#include "app/repositories/folder_repository.h"
#include "app/repositories/search_repository.h"
#include "app/services/app_logger.h"
#include "app/state/library/search_cubit.h"
#include "app/state/sync_session.h"

#include "fake_clock.h"
#include "run_task.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::testing;

namespace {

// A session without a server: the tests set its public fields directly, and init and close do
// nothing.
class LocalSession final : public SyncSessionHolder {
public:
    SyncSessionSnapshot snapshot() const override { return snap; }
    void init() override {}
    std::optional<QString> getUserId() const override { return user; }
    std::shared_ptr<sync::SyncDatabase> database() const override { return db; }
    void close() override {}
    SyncSessionSnapshot snap{PowerSyncStatus::offline, true, true, std::nullopt, std::nullopt, true};
    std::optional<QString> user = QStringLiteral("alice");
    std::shared_ptr<sync::SyncDatabase> db;
};

// One library for every test of the suite.
class SearchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // On the heap, because the directory has to last until the suite is torn down.
        s_dir = new QTemporaryDir(makeTempDir());
        s_db = std::make_shared<sync::SyncDatabase>(s_dir->filePath("search.db"), localTables());
        runTask(s_db->initialize());
        runTask(migrate(*s_db));
        runTask(corpus().fill(*s_db, "alice"));
        ContactRepository contacts(*s_db);
        const Contact ada = Contact::create("#112233", "ada@x.io", "Ada", "Engineer", "Lovelace", "alice");
        runTask(contacts.create(ada));
        // Links the corpus's speaker 1 to Ada, which is how a snippet can begin with her name
        // instead of an id.
        runTask(contacts.saveVoiceEmbedding(ContactVoiceEmbedding::create(ada.id, SearchCorpus::speakerId(1), "alice")));
        // The folder's title contains the needle in other case, so the needle query finds one
        // folder besides the podcasts.
        runTask(FolderRepository(*s_db).create(Folder::create("#8B5CF6", "alice", "Zephyrquartz picks")));
    }
    static void TearDownTestSuite()
    {
        // The order matters: the database is closed and released before the directory with its
        // file is deleted.
        runTask(s_db->close());
        s_db.reset();
        delete s_dir;
    }
    // Each test has its own session but shares the database, so a test that changed rows would
    // change what the others find.
    void SetUp() override { session.db = s_db; }

    // Small: every fault these tests look for shows in a few podcasts; how
    // fast a full library is searched is measured by bench_library_holders.
    static const SearchCorpus &corpus()
    {
        static const SearchCorpus c = [] {
            SearchCorpus small;
            small.recordings = 40;
            small.transcriptBytes = 8 * 1024;
            small.needleEvery = 7;
            return small;
        }();
        return c;
    }

    LocalSession session;
    // Must stay above timers, which is constructed with a reference to it.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    static inline QTemporaryDir *s_dir = nullptr;
    static inline std::shared_ptr<sync::SyncDatabase> s_db;
};

TEST_F(SearchTest, FindsTheRightPodcastsWithSnippetsThatNameTheSpeaker)
{
    SearchCubit cubit(session, timers);
    runTask(cubit.search(" " + corpus().needle + " "));
    // The debounce runs on fake time, but the search itself takes real time, hence the wait that
    // follows.
    timers.advance(SearchCubit::debounce);
    ASSERT_TRUE(waitUntil([&] { return cubit.state().status == SearchStatus::success; }));
    const SearchState &s = cubit.state();
    EXPECT_EQ(s.query, corpus().needle);

    QStringList expected, found;
    for (int i = 0; i < corpus().recordings; ++i)
        if (corpus().hasNeedle(i))
            expected << SearchCorpus::recordingId(i);
    for (const auto &r : s.podcastResults) {
        found << r.recording.id;
        EXPECT_FALSE(r.titleMatch);
        ASSERT_TRUE(r.snippet) << r.recording.id.toStdString();
        EXPECT_TRUE(r.snippet->startsWith("Ada Lovelace: ...")) << r.snippet->toStdString();
        EXPECT_TRUE(r.snippet->contains("【" + corpus().needle + "】")) << r.snippet->toStdString();
        // The first eight characters are enough to show a speaker marker left in the snippet, even
        // one cut short.
        EXPECT_FALSE(r.snippet->contains(SearchCorpus::speakerId(0).left(8))) << r.snippet->toStdString();
    }
    // Results arrive in the order of the search, so they are sorted before comparing. The expected
    // list is built by index and not sorted, which relies on the recording ids sorting as text in
    // index order.
    found.sort();
    EXPECT_EQ(found, expected);
    ASSERT_EQ(s.folderResults.size(), 1);
    EXPECT_EQ(s.folderResults[0].title, "Zephyrquartz picks");
    EXPECT_TRUE(s.contactResults.isEmpty());
    EXPECT_EQ(s.recentPodcasts.size(), 4);
}

TEST_F(SearchTest, ShortQueriesSearchTitlesWithLikePrefixFirst)
{
    // Two characters form no trigram, so the full-text index cannot answer this query.
    SearchCubit cubit(session, timers);
    runTask(cubit.search("zq"));
    timers.advance(SearchCubit::debounce);
    ASSERT_TRUE(waitUntil([&] { return cubit.state().status == SearchStatus::success; }));
    const auto &results = cubit.state().podcastResults;
    ASSERT_EQ(results.size(), 2);
    // Sorting by title would put "All about zq" first; the title that begins with the query has to
    // win.
    EXPECT_EQ(results[0].recording.title, "Zq notes");
    EXPECT_EQ(results[1].recording.title, "All about zq");
    for (const auto &r : results) {
        EXPECT_TRUE(r.titleMatch);
        EXPECT_FALSE(r.snippet);
    }

    // "Ad" finds the person by name through LIKE as well.
    runTask(cubit.search("Ad"));
    timers.advance(SearchCubit::debounce);
    // The status was already success for "zq", so the query is checked too, or the wait could end
    // on the earlier result.
    ASSERT_TRUE(waitUntil([&] { return cubit.state().status == SearchStatus::success && cubit.state().query == "Ad"; }));
    ASSERT_EQ(cubit.state().contactResults.size(), 1);

    // Blanks only: the recent podcasts and no results.
    runTask(cubit.search("   "));
    // No time was advanced: a blank query is answered without waiting for the debounce.
    EXPECT_EQ(cubit.state().status, SearchStatus::success);
    EXPECT_TRUE(cubit.state().podcastResults.isEmpty());
    EXPECT_EQ(cubit.state().recentPodcasts[0].id, SearchCorpus::recordingId(corpus().recordings - 1));
}

TEST_F(SearchTest, TypingWithinTheDebounceRunsOneSearchAndStaleResultsAreNeverShown)
{
    SearchCubit cubit(session, timers);
    QList<SearchState> shown;
    cubit.listen(&cubit, [&](const SearchState &s) {
        if (s.status == SearchStatus::success)
            shown << s;
    });
    // Each text restarts the wait. After three steps of 100 ms nothing has run, although the first
    // text is 300 ms old; 150 ms later the last one is 250 ms old and its search runs, alone.
    for (const QString text : {"z", "ze", "zep"}) {
        runTask(cubit.search(text));
        timers.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(cubit.searchesRun(), 0);
    timers.advance(std::chrono::milliseconds(150));
    EXPECT_EQ(cubit.searchesRun(), 1);
    ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown.last().query, "zep");

    // A search still running when the text changes never shows its results.
    QList<SearchState> all;
    // This listener keeps every state, not just the successful ones, so stale results shown even
    // briefly would be caught.
    cubit.listen(&cubit, [&](const SearchState &s) { all << s; });
    runTask(cubit.search(corpus().needle));
    timers.advance(SearchCubit::debounce);
    // The search for the needle is now under way, and the next text arrives before its results
    // have been shown.
    EXPECT_EQ(cubit.state().status, SearchStatus::loading);
    runTask(cubit.search("xylophone quiz"));
    timers.advance(SearchCubit::debounce);
    ASSERT_TRUE(waitUntil([&] {
        return cubit.state().status == SearchStatus::success && cubit.state().query == "xylophone quiz";
    }));
    // The condition is never true, so this waits the full 300 ms of real time and gives the
    // overtaken search the chance to deliver.
    waitUntil([] { return false; }, std::chrono::milliseconds(300)); // let the stale search end
    // The searches for "zep", the needle and the last text. The overtaken one counts, because it
    // did start.
    EXPECT_EQ(cubit.searchesRun(), 3);
    for (const SearchState &s : all)
        for (const auto &r : s.podcastResults)
            EXPECT_FALSE(r.snippet && r.snippet->contains(corpus().needle)) << r.recording.id.toStdString();
    EXPECT_TRUE(cubit.state().podcastResults.isEmpty());

    // Signed out: refused at once.
    session.snap.isLoggedIn = false;
    // Again without advancing the time: the refusal does not wait for the debounce.
    runTask(cubit.search("abc"));
    EXPECT_EQ(cubit.state().status, SearchStatus::error);
    EXPECT_EQ(cubit.state().errorMessage, "Database not available");
}

TEST(SearchRepositoryText, MatchExpressionsAndSnippets)
{
    // Words of three characters or more become quoted phrases, with quotes inside them doubled,
    // and shorter ones are dropped, as "an" is. If no word is long enough, the query stays
    // together as one phrase.
    const struct {
        QString query, expected;
    } matches[] = {
        {"  deep   learning ", "\"deep\" \"learning\""},
        {"ab cd", "\"ab cd\""},
        {"say \"hi\" now", "\"say\" \"\"\"hi\"\"\" \"now\""},
        {"an owl", "\"owl\""},
    };
    for (const auto &m : matches)
        EXPECT_EQ(SearchRepository::escapeTrigram(m.query), m.expected) << m.query.toStdString();

    const QString s0 = SearchCorpus::speakerId(0), s1 = SearchCorpus::speakerId(1);
    // A marker names the speaker of the text after it, up to the next marker.
    const QString transcript = "[" + s0 + "] hello there friend [" + s1 + "] the quick brown fox jumps";
    // The speaker is the one whose text holds the highlighted words, even if a marker is cut at
    // either end of the snippet: "there" belongs to the first speaker although the second one's
    // marker begins after it. Words that the transcript does not contain give no speaker.
    const struct {
        QString snippet;
        std::optional<QString> speaker;
    } speakers[] = {
        {"...the 【quick】 brown fox...", s1},
        {"...0000000001] the 【quick】 brown", s1}, // starts inside a marker
        {"hello 【there】 friend [5f0c2a9e-1b7d...", s0}, // ends inside one
        {"【xy】", std::nullopt},
        {"no such words here", std::nullopt},
    };
    for (const auto &c : speakers)
        EXPECT_EQ(SearchRepository::findSpeakerForSnippet(c.snippet, transcript), c.speaker) << c.snippet.toStdString();

    // The rest of a cut marker goes, but the ellipsis before it stays, and the speaker's name is
    // put in front.
    EXPECT_EQ(SearchRepository::formatSnippet("...0000000001] the 【quick】 brown", QString("Unknown")),
              "Unknown: ...the 【quick】 brown");
    // A whole marker goes together with one of the blanks around it. Without a speaker there is no
    // prefix.
    EXPECT_EQ(SearchRepository::formatSnippet("a [" + s1 + "] b", std::nullopt), "a b");
}

} // namespace
