/*
 * Turns typed text into published search results and keeps the list of recent podcasts. Each call
 * of search takes a new generation number and drops the waiting timer; it then schedules runSearch
 * or, for blank text, reloads the recent podcasts and empties the results. runSearch queries
 * podcasts, their speakers, contacts and folders in turn and publishes them in one state. After a
 * wait, the guard tells whether the cubit still exists and the generation whether a newer search
 * has taken over, and results are emitted only when both hold.
 */
#include "app/state/library/search_cubit.h"

#include "app/services/app_logger.h"
#include "app/state/sync_session.h"
#include "corvane/live_guard.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace corvane {

namespace {

// Returns shared ownership, so a coroutine keeping the pointer holds the database open across its
// waits. The exception ends up in the callers' catch blocks.
std::shared_ptr<sync::SyncDatabase> openDatabase(const SyncSessionHolder &session)
{
    auto db = session.database();
    if (!db)
        throw std::runtime_error("Database not initialized");
    return db;
}

// Puts each result's speaker in front of its snippet; the speakers are
// found on a worker thread.
QCoro::Task<QList<RecordingSearchResult>> withSpeakers(std::shared_ptr<sync::SyncDatabase> db,
                                                       QList<RecordingSearchResult> results, QString userId)
{
    QList<SearchRepository::SnippetInput> inputs;
    // Parallel to inputs: maps an input's position back to its result. If results 0 and 2 have a
    // snippet and a transcript but 1 does not, this holds 0 and 2, and found[1] belongs to result
    // 2.
    QList<qsizetype> slotIndexes;
    for (qsizetype i = 0; i < results.size(); ++i) {
        const auto &r = results[i];
        if (r.snippet && r.recording.transcriptText) {
            slotIndexes << i;
            inputs << SearchRepository::SnippetInput{*r.snippet, *r.recording.transcriptText};
        }
    }
    QList<std::optional<QString>> found;
    if (!inputs.isEmpty()) {
        // Whole transcripts are searched: off the event loop, on copies.
        auto finding = QtConcurrent::run([inputs] { return SearchRepository::findSnippetSpeakerIds(inputs); });
        found = co_await std::move(finding);
    }
    // Several snippets can share a speaker, so each id is resolved once; with no ids the name
    // query is skipped.
    QStringList distinct;
    for (const auto &id : found)
        if (id && !distinct.contains(*id))
            distinct << *id;
    QHash<QString, QString> names;
    if (!distinct.isEmpty()) {
        const SearchRepository repository(*db);
        auto resolving = repository.resolveSpeakerNames(distinct, userId);
        names = co_await std::move(resolving);
    }
    QHash<qsizetype, std::optional<QString>> speakerOfSlot;
    for (qsizetype k = 0; k < slotIndexes.size(); ++k) {
        std::optional<QString> name;
        // An id that resolves to no name becomes "Unknown", whereas a snippet for which no id was
        // found keeps an empty optional.
        if (found[k]) {
            const QString resolved = names.value(*found[k]);
            name = resolved.isEmpty() ? QStringLiteral("Unknown") : resolved;
        }
        speakerOfSlot.insert(slotIndexes[k], name);
    }
    // Snippets that were never looked up, for want of a transcript, are formatted too: value(i)
    // gives them an empty optional as speaker.
    for (qsizetype i = 0; i < results.size(); ++i)
        if (results[i].snippet)
            results[i].snippet = SearchRepository::formatSnippet(*results[i].snippet, speakerOfSlot.value(i));
    co_return results;
}

} // namespace

SearchCubit::SearchCubit(SyncSessionHolder &session, TimerFactory &timers, QObject *parent)
    : Cubit(SearchState{}, parent)
    , m_session(session)
    , m_timers(timers)
{
    // Returns early without touching the state when there is no database or login yet.
    loadRecentPodcasts(); // not awaited
}

SearchCubit::~SearchCubit() { close(); }

bool SearchCubit::connected() const
{
    const auto snap = m_session.snapshot();
    return snap.hasDatabase && snap.isLoggedIn;
}

// Copies the current state and changes only the status, so earlier results stay in place while a
// new search is loading.
void SearchCubit::emitStatus(SearchStatus status)
{
    SearchState next = state();
    next.status = status;
    emitState(next);
}

void SearchCubit::emitError(const QString &message)
{
    SearchState next = state();
    next.status = SearchStatus::error;
    next.errorMessage = message;
    emitState(next);
}

void SearchCubit::emitQuery(const QString &query)
{
    SearchState next = state();
    next.query = query;
    emitState(next);
}

void SearchCubit::emitResults(QList<RecordingSearchResult> podcasts, QList<Contact> contacts, QList<Folder> folders)
{
    SearchState next = state();
    next.status = SearchStatus::success;
    next.podcastResults = std::move(podcasts);
    next.contactResults = std::move(contacts);
    next.folderResults = std::move(folders);
    emitState(next);
}

void SearchCubit::emitRecent(QList<Recording> recent)
{
    SearchState next = state();
    next.recentPodcasts = std::move(recent);
    emitState(next);
}

QCoro::Task<void> SearchCubit::search(QString text)
{
    const QString query = text.trimmed();
    // Raised before the connection check, so even a call that ends in an error makes an earlier
    // running search stale.
    const quint64 generation = ++m_generation;
    m_debounce.reset();
    if (!connected()) {
        emitError(QStringLiteral("Database not available"));
        co_return;
    }
    emitQuery(query);
    if (!query.isEmpty()) {
        // Query and generation are captured by value. Typing "po" and then "pod" within the delay
        // drops the first timer, and only "pod" is searched.
        m_debounce = m_timers.singleShot(debounce, [this, query, generation] {
            runSearch(query, generation); // not awaited
        });
        co_return;
    }
    // Taken before the wait, as this object may be destroyed during it. loadRecentPodcasts catches
    // its own failures, so the results are emptied whether or not the reload worked.
    const LiveGuard guard(this);
    {
        auto pending = loadRecentPodcasts();
        co_await std::move(pending);
    }
    if (guard && !stale(generation))
        emitResults({}, {}, {});
}

QCoro::Task<void> SearchCubit::runSearch(QString query, quint64 generation)
{
    if (stale(generation))
        co_return;
    const LiveGuard guard(this);
    ++m_searchesRun;
    emitStatus(SearchStatus::loading);
    QString failure;
    bool failed = false;
    try {
        const std::optional<QString> userId = m_session.getUserId();
        // Emitting the loading status can make a listener start a newer search, so the generation
        // is compared again before going on.
        if (!guard || stale(generation))
            co_return;
        if (!userId) {
            emitError(QStringLiteral("User not authenticated"));
            co_return;
        }
        const auto db = openDatabase(m_session);
        const SearchRepository repository(*db);
        auto searching = repository.searchRecordingsWithSnippet(*userId, query);
        auto podcasts = co_await std::move(searching);
        if (!guard || stale(generation))
            co_return;
        auto addingSpeakers = withSpeakers(db, std::move(podcasts), *userId);
        podcasts = co_await std::move(addingSpeakers);
        if (!guard || stale(generation))
            co_return;
        // The four waits from here use only locals of this coroutine, so one check before emitting
        // is enough.
        auto findingContacts = repository.searchContactIds(query);
        const QStringList contactIds = co_await std::move(findingContacts);
        auto findingFolders = repository.searchFolderIds(query);
        const QStringList folderIds = co_await std::move(findingFolders);
        auto readingContacts = repository.getContactsByIds(contactIds, *userId);
        auto contacts = co_await std::move(readingContacts);
        auto readingFolders = repository.getFoldersByIds(folderIds, *userId);
        auto folders = co_await std::move(readingFolders);
        if (guard && !stale(generation))
            emitResults(std::move(podcasts), std::move(contacts), std::move(folders));
    } catch (const std::exception &e) {
        // The text is copied out because the exception ends with this block; reporting happens
        // below.
        failed = true;
        failure = QString::fromUtf8(e.what());
    }
    if (!failed)
        co_return;
    // Logged even for a stale search or a destroyed cubit, but shown only when this search is
    // still the current one.
    AppLogger::error(QStringLiteral("Error performing search"), failure);
    if (guard && !stale(generation))
        emitError(QStringLiteral("Search failed: ") + failure);
}

QCoro::Task<void> SearchCubit::loadRecentPodcasts()
{
    if (!connected())
        co_return;
    const std::optional<QString> userId = m_session.getUserId();
    if (!userId)
        co_return;
    const LiveGuard guard(this);
    try {
        const auto db = openDatabase(m_session);
        const SearchRepository repository(*db);
        auto readingRecent = repository.getRecentRecordings(*userId);
        auto recent = co_await std::move(readingRecent);
        // Only the guard is asked, not the generation: the recent podcasts do not depend on the
        // query, so a newer search does not outdate them.
        if (guard)
            emitRecent(std::move(recent));
    } catch (const std::exception &e) {
        // The list shown so far stays, and the status does not turn to error.
        AppLogger::error(QStringLiteral("Error loading recent podcasts"), e);
    }
}

void SearchCubit::close()
{
    // The timer's callback captures this object, so it is dropped before the cubit closes; the
    // destructor comes through here as well.
    m_debounce.reset();
    Cubit::close();
}

} // namespace corvane
