#pragma once

// The queries of the global search: podcasts (with highlighted snippets that
// name their speaker), people and folders, all in the local database. Queries
// of three or more characters use the trigram full-text tables, shorter ones
// LIKE over the base tables.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/models/folder.h"
#include "app/models/recording.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QStringList>

#include <optional>

namespace corvane::sync {
class SyncDatabase;
}

namespace corvane {

struct CORVANE_APP_EXPORT RecordingSearchResult {
    Recording recording;
    // With the match between 【 and 】; none when the title matched.
    std::optional<QString> snippet;
    bool titleMatch = false;
    bool operator==(const RecordingSearchResult &) const = default;
};

class CORVANE_APP_EXPORT SearchRepository {
public:
    static constexpr int resultLimit = 50;
    static constexpr int recentLimit = 4;

    explicit SearchRepository(sync::SyncDatabase &db) : m_db(db) {}

    static bool isShortQuery(const QString &query);
    // The FTS5 MATCH expression: every word of three or more characters as a
    // quoted string (all must match), or the whole query as one phrase.
    static QString escapeTrigram(const QString &query);

    QCoro::Task<QList<RecordingSearchResult>> searchRecordingsWithSnippet(QString userId, QString query) const;
    QCoro::Task<QStringList> searchContactIds(QString query) const;
    QCoro::Task<QStringList> searchFolderIds(QString query) const;
    QCoro::Task<QList<Contact>> getContactsByIds(QStringList ids, QString userId) const;
    QCoro::Task<QList<Folder>> getFoldersByIds(QStringList ids, QString userId) const;
    QCoro::Task<QList<Recording>> getRecentRecordings(QString userId) const;
    // Speaker id to the name of its linked contact (deleted contacts count).
    QCoro::Task<QHash<QString, QString>> resolveSpeakerNames(QStringList speakerIds, QString userId) const;

    struct SnippetInput {
        QString snippet;
        QString transcriptText;
    };
    // For each pair, in order, the speaker id of the snippet or none. Pure
    // text work over whole transcripts: run it off the event loop.
    static QList<std::optional<QString>> findSnippetSpeakerIds(const QList<SnippetInput> &inputs);
    static std::optional<QString> findSpeakerForSnippet(const QString &snippet, const QString &transcriptText);
    static QString formatSnippet(const QString &snippet, const std::optional<QString> &speakerName);

private:
    sync::SyncDatabase &m_db;
};

} // namespace corvane
