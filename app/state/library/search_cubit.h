#pragma once

// The global search of the command palette: one query text finds podcasts,
// people and folders in the local database. Typing is debounced; results of
// an outdated query are dropped.

#include "app/app_export.h"
#include "app/repositories/search_repository.h"
#include "app/state/cubit.h"
#include "corvane/clock.h"

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace corvane {

class SyncSessionHolder;

enum class SearchStatus { initial, loading, success, error };

struct CORVANE_APP_EXPORT SearchState {
    SearchStatus status = SearchStatus::initial;
    QString query;
    QList<RecordingSearchResult> podcastResults;
    QList<Contact> contactResults;
    QList<Folder> folderResults;
    QList<Recording> recentPodcasts;
    std::optional<QString> errorMessage;

    bool hasQuery() const { return !query.trimmed().isEmpty(); }
    bool operator==(const SearchState &) const = default;
};

class CORVANE_APP_EXPORT SearchCubit final : public Cubit<SearchState> {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds debounce{250};

    SearchCubit(SyncSessionHolder &session, TimerFactory &timers = TimerFactory::system(), QObject *parent = nullptr);
    ~SearchCubit() override;

    // Runs a search for the text (on every change of the palette's field).
    QCoro::Task<void> search(QString query);
    // Refreshes the four newest podcasts.
    QCoro::Task<void> loadRecentPodcasts();
    void close() override;

    // Full searches started so far (after their debounce), for tests and benchmarks.
    int searchesRun() const { return m_searchesRun; }

private:
    QCoro::Task<void> runSearch(QString query, quint64 generation);
    bool stale(quint64 generation) const { return isClosed() || generation != m_generation; }
    bool connected() const;
    void emitStatus(SearchStatus status);
    void emitError(const QString &message);
    void emitQuery(const QString &query);
    void emitResults(QList<RecordingSearchResult> podcasts, QList<Contact> contacts, QList<Folder> folders);
    void emitRecent(QList<Recording> recent);

    SyncSessionHolder &m_session;
    TimerFactory &m_timers;
    quint64 m_generation = 0;
    std::unique_ptr<Timer> m_debounce;
    int m_searchesRun = 0;
};

} // namespace corvane
