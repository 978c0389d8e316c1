#include "app/repositories/search_repository.h"

#include "app/repositories/search_snippet.h"
#include "app/utils/format.h"
#include "platform/sync/sync_database.h"

#include <QCoroFuture>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

namespace corvane {

namespace {

bool isMarkerIdCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F') || u == '-';
}

// What the full-marker expression matches when anchored at `bracket` (a "["),
// read directly: in a whole transcript this is far cheaper than running the
// expression over it at every bracket. The id characters cannot include "]",
// so the longest run of them is the only one that can close the marker.
// Gives where the match ends, just after the closing bracket.
std::optional<qsizetype> fullMarkerEnd(const QString &text, qsizetype bracket)
{
    qsizetype k = bracket + 1;
    while (k < text.size() && isMarkerIdCharacter(text.at(k)))
        ++k;
    if (k - bracket - 1 < 20 || k >= text.size() || text.at(k) != QLatin1Char(']'))
        return std::nullopt;
    return k + 1;
}

const QRegularExpression &anyMarker()
{
    static const QRegularExpression re(QStringLiteral(
        "(?:\\[([0-9a-fA-F\\-]{20,})\\]|\\.{3}[0-9a-fA-F\\-]+\\]|\\s*\\[[0-9a-fA-F\\-]*\\.{3}$)\\s*"));
    return re;
}

QString quotedPhrase(const QString &text)
{
    QString inner = text;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// The LIKE pattern body of a short query.
QString likeBody(const QString &query) { return escapeLikePattern(query.trimmed().toLower()); }

QString placeholders(qsizetype count) { return QStringList(count, QStringLiteral("?")).join(QLatin1Char(',')); }

QStringList rowIds(const sync::Rows &rows)
{
    QStringList out;
    for (const auto &row : rows)
        out << row.value(QStringLiteral("id")).toString();
    return out;
}

// Parameter lists are built outside the coroutines.
template<typename... T>
QVariantList params(const T &...values)
{
    return QVariantList{QVariant(values)...};
}

QVariantList idParams(const QStringList &ids, const QString &userId)
{
    QVariantList out(ids.begin(), ids.end());
    out << userId;
    return out;
}

QString containing(const QString &p) { return QLatin1Char('%') + p + QLatin1Char('%'); }
QString prefixed(const QString &p) { return p + QLatin1Char('%'); }

RecordingSearchResult titleResult(const sync::Row &row) { return RecordingSearchResult{Recording::fromRow(row), std::nullopt, true}; }

// The phrases of the MATCH expression, unquoted.
QStringList trigramPhrases(const QString &query)
{
    const QString trimmed = query.trimmed();
    QStringList words;
    for (const QString &word : trimmed.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        if (word.size() >= 3)
            words << word;
    return words.isEmpty() ? QStringList{trimmed} : words;
}

std::optional<QString> columnText(const sync::Row &row, const QString &column)
{
    const QVariant v = row.value(column);
    return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
}

// Title, summary and transcript snippets are made only as far as they are
// needed: a title match shows no snippet, a summary match no transcript one.
// Each is made from the index's copy of its column and the places the index
// found the phrases in it, so no text is searched again.
RecordingSearchResult snippetResult(const sync::Row &row, int phraseCount)
{
    const SnippetMarks marks{QStringLiteral("【"), QStringLiteral("】"), QStringLiteral("...")};
    const QString open = marks.open;
    const auto snippet = [&](const QString &text, const QString &at, int tokens) {
        return trigramSnippet(columnText(row, text), decodeMatchInstances(row.value(at).toByteArray()), phraseCount, marks,
                              tokens);
    };
    RecordingSearchResult result{Recording::fromRow(row), std::nullopt, false};
    const auto title = snippet(QStringLiteral("fts_title"), QStringLiteral("title_at"), 64);
    result.titleMatch = title.value_or(QString()).contains(open);
    if (!result.titleMatch) {
        const auto summary = snippet(QStringLiteral("fts_summary"), QStringLiteral("summary_at"), 128);
        if (summary.value_or(QString()).contains(open))
            result.snippet = summary;
        else
            result.snippet = trigramSnippet(result.recording.transcriptText,
                                            decodeMatchInstances(row.value(QStringLiteral("transcript_at")).toByteArray()),
                                            phraseCount, marks, 128);
    }
    return result;
}

struct Statement {
    QString sql;
    QVariantList args;
};

Statement recordingStatement(const QString &userId, const QString &query)
{
    if (SearchRepository::isShortQuery(query)) {
        const QString p = likeBody(query);
        return {QStringLiteral("SELECT * FROM recordings WHERE owner_id = ? AND deleted_at IS NULL "
                               "AND lower(title) LIKE ? ESCAPE '\\' "
                               "ORDER BY CASE WHEN lower(title) LIKE ? ESCAPE '\\' THEN 0 ELSE 1 END, "
                               "created_at DESC LIMIT ?"),
                params(userId, containing(p), prefixed(p), SearchRepository::resultLimit)};
    }
    // Every column of the recording. The transcript is read from the index's
    // own copy of it (as the view would give it), the rest from the columns
    // the view keeps apart from the row document: no whole document is parsed
    // for a result. The snippets are made from the index's copies of the
    // three columns and where its match found the phrases (see snippetResult).
    // The rank orders as bm25() does, without its second pass over the
    // position lists when the query has one phrase.
    return {QStringLiteral("SELECT fts.title AS fts_title, fts.summary AS fts_summary, "
                           "match_instances(fts_recordings, 1) AS title_at, "
                           "match_instances(fts_recordings, 2) AS summary_at, "
                           "match_instances(fts_recordings, 3) AS transcript_at, r.id AS id, r.title AS title, r.owner_id AS owner_id, r.folder_id AS folder_id, "
                           "r.created_at AS created_at, r.upload_progress AS upload_progress, "
                           "r.last_modified AS last_modified, r.status AS status, "
                           "r.processing_error AS processing_error, "
                           "CAST(fts.transcript_text AS TEXT) AS transcript_text, r.summary AS summary, "
                           "r.transcript_file_id AS transcript_file_id, r.veskproj_file_id AS veskproj_file_id, "
                           "r.working_state_file_id AS working_state_file_id, "
                           "r.named_states_file_id AS named_states_file_id, "
                           "r.arrangement_state_file_id AS arrangement_state_file_id, "
                           "r.detector_state_file_id AS detector_state_file_id, r.ai_metadata AS ai_metadata, "
                           "r.duration AS duration, r.deleted_at AS deleted_at "
                           "FROM fts_recordings fts JOIN recordings r ON fts.id = r.id "
                           "WHERE fts_recordings MATCH ? AND fts.rank MATCH 'bm25_order()' "
                           "AND r.owner_id = ? AND r.deleted_at IS NULL ORDER BY rank LIMIT ?"),
            params(SearchRepository::escapeTrigram(query), userId, SearchRepository::resultLimit)};
}

Statement contactStatement(const QString &query)
{
    if (SearchRepository::isShortQuery(query)) {
        const QString p = likeBody(query);
        return {QStringLiteral("SELECT id FROM contacts WHERE deleted_at IS NULL AND ("
                               "lower(first_name) LIKE ?1 ESCAPE '\\' OR lower(last_name) LIKE ?1 ESCAPE '\\' "
                               "OR lower(email) LIKE ?1 ESCAPE '\\' OR lower(job_title) LIKE ?1 ESCAPE '\\') "
                               "ORDER BY CASE WHEN lower(first_name) LIKE ?2 ESCAPE '\\' "
                               "OR lower(last_name) LIKE ?2 ESCAPE '\\' THEN 0 ELSE 1 END, "
                               "last_name IS NULL, last_name, first_name LIMIT ?3"),
                params(containing(p), prefixed(p), SearchRepository::resultLimit)};
    }
    return {QStringLiteral("SELECT c.id AS id FROM fts_contacts fts JOIN contacts c ON fts.id = c.id "
                           "WHERE fts_contacts MATCH ? AND c.deleted_at IS NULL ORDER BY rank LIMIT ?"),
            params(SearchRepository::escapeTrigram(query), SearchRepository::resultLimit)};
}

Statement folderStatement(const QString &query)
{
    if (SearchRepository::isShortQuery(query)) {
        const QString p = likeBody(query);
        return {QStringLiteral("SELECT id FROM folders WHERE lower(title) LIKE ?1 ESCAPE '\\' "
                               "OR lower(description) LIKE ?1 ESCAPE '\\' "
                               "ORDER BY CASE WHEN lower(title) LIKE ?2 ESCAPE '\\' THEN 0 ELSE 1 END, title "
                               "LIMIT ?3"),
                params(containing(p), prefixed(p), SearchRepository::resultLimit)};
    }
    return {QStringLiteral("SELECT * FROM fts_folders WHERE fts_folders MATCH ? ORDER BY rank LIMIT ?"),
            params(SearchRepository::escapeTrigram(query), SearchRepository::resultLimit)};
}

// "SELECT * FROM <table> WHERE id IN (?,...) AND owner_id = ?"; the table is one of ours.
Statement byIdsStatement(const QString &table, const QStringList &ids, const QString &userId)
{
    return {QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" WHERE id IN (") + placeholders(ids.size())
                + QStringLiteral(") AND owner_id = ?"),
            idParams(ids, userId)};
}

Statement recentStatement(const QString &userId)
{
    return {QStringLiteral("SELECT * FROM recordings WHERE owner_id = ? AND deleted_at IS NULL "
                           "ORDER BY created_at DESC LIMIT ?"),
            params(userId, SearchRepository::recentLimit)};
}

Statement speakerNamesStatement(const QStringList &speakerIds, const QString &userId)
{
    return {QStringLiteral("SELECT cve.embedding_id AS embedding_id, c.first_name AS first_name, "
                           "c.last_name AS last_name FROM contact_voice_embeddings cve "
                           "JOIN contacts c ON c.id = cve.contact_id WHERE cve.embedding_id IN (")
                + placeholders(speakerIds.size()) + QStringLiteral(") AND c.owner_id = ?"),
            idParams(speakerIds, userId)};
}

} // namespace

bool SearchRepository::isShortQuery(const QString &query) { return query.trimmed().size() < 3; }

QString SearchRepository::escapeTrigram(const QString &query)
{
    QStringList quotedPhrases;
    for (const QString &phrase : trigramPhrases(query))
        quotedPhrases << quotedPhrase(phrase);
    return quotedPhrases.join(QLatin1Char(' '));
}

// Each statement is built in a plain function and awaited as a named task:
// no value with a destructor is made inside a co_await expression.
QCoro::Task<QList<RecordingSearchResult>> SearchRepository::searchRecordingsWithSnippet(QString userId,
                                                                                        QString query) const
{
    const bool shortQuery = isShortQuery(query);
    const Statement statement = recordingStatement(userId, query);
    auto pending = m_db.getAll(statement.sql, statement.args);
    const sync::Rows rows = co_await std::move(pending);
    QList<RecordingSearchResult> out;
    if (shortQuery) {
        for (const auto &row : rows)
            out << titleResult(row);
        co_return out;
    }
    // Snippets are text work over whole transcripts: off the event loop.
    auto making = QtConcurrent::run([rows, phraseCount = int(trigramPhrases(query).size())] {
        QList<RecordingSearchResult> results;
        results.reserve(rows.size());
        for (const auto &row : rows)
            results << snippetResult(row, phraseCount);
        return results;
    });
    out = co_await std::move(making);
    co_return out;
}

QCoro::Task<QStringList> SearchRepository::searchContactIds(QString query) const
{
    const Statement statement = contactStatement(query);
    auto pending = m_db.getAll(statement.sql, statement.args);
    const sync::Rows rows = co_await std::move(pending);
    QStringList ids = rowIds(rows);
    co_return ids;
}

QCoro::Task<QStringList> SearchRepository::searchFolderIds(QString query) const
{
    const Statement statement = folderStatement(query);
    auto pending = m_db.getAll(statement.sql, statement.args);
    const sync::Rows rows = co_await std::move(pending);
    QStringList ids = rowIds(rows);
    co_return ids;
}

namespace {

// The records of `table` with the given ids that belong to the user.
template<typename Record>
QCoro::Task<QList<Record>> recordsByIds(sync::SyncDatabase &db, QString table, QStringList ids, QString userId)
{
    QList<Record> out;
    if (ids.isEmpty())
        co_return out;
    const Statement statement = byIdsStatement(table, ids, userId);
    auto pending = db.getAll(statement.sql, statement.args);
    const sync::Rows rows = co_await std::move(pending);
    for (const auto &row : rows)
        out << Record::fromRow(row);
    co_return out;
}

} // namespace

QCoro::Task<QList<Contact>> SearchRepository::getContactsByIds(QStringList ids, QString userId) const
{
    return recordsByIds<Contact>(m_db, QStringLiteral("contacts"), std::move(ids), std::move(userId));
}

QCoro::Task<QList<Folder>> SearchRepository::getFoldersByIds(QStringList ids, QString userId) const
{
    return recordsByIds<Folder>(m_db, QStringLiteral("folders"), std::move(ids), std::move(userId));
}

QCoro::Task<QList<Recording>> SearchRepository::getRecentRecordings(QString userId) const
{
    const Statement statement = recentStatement(userId);
    auto pending = m_db.getAll(statement.sql, statement.args);
    const sync::Rows rows = co_await std::move(pending);
    QList<Recording> out;
    for (const auto &row : rows)
        out << Recording::fromRow(row);
    co_return out;
}

QCoro::Task<QHash<QString, QString>> SearchRepository::resolveSpeakerNames(QStringList speakerIds,
                                                                           QString userId) const
{
    QHash<QString, QString> out;
    if (speakerIds.isEmpty())
        co_return out;
    const Statement statement = speakerNamesStatement(speakerIds, userId);
    auto pending = m_db.getAll(statement.sql, statement.args);
    const sync::Rows rows = co_await std::move(pending);
    for (const auto &row : rows) {
        QString name = row.value(QStringLiteral("first_name")).toString();
        const QVariant last = row.value(QStringLiteral("last_name"));
        if (!last.isNull())
            name = (name + QLatin1Char(' ') + last.toString()).trimmed();
        out.insert(row.value(QStringLiteral("embedding_id")).toString(), name);
    }
    co_return out;
}

std::optional<QString> SearchRepository::findSpeakerForSnippet(const QString &snippet, const QString &transcriptText)
{
    QString text = snippet;
    text.remove(QStringLiteral("【")).remove(QStringLiteral("】"));
    // Markers first: a marker cut at the snippet's start is only recognised
    // by the ellipsis in front of it.
    text.remove(anyMarker());
    static const QRegularExpression leading(QStringLiteral("^\\.\\.\\.\\s*"));
    static const QRegularExpression trailing(QStringLiteral("\\s*\\.\\.\\.$"));
    text.remove(leading).remove(trailing);
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QString probe = text.left(40).trimmed();
    if (probe.size() < 3)
        return std::nullopt;
    const qsizetype at = transcriptText.indexOf(probe);
    if (at < 0)
        return std::nullopt;
    qsizetype from = at - 1;
    while (from >= 0) {
        const qsizetype bracket = transcriptText.lastIndexOf(QLatin1Char('['), from);
        if (bracket < 0)
            break;
        if (const auto end = fullMarkerEnd(transcriptText, bracket); end && *end <= at)
            return transcriptText.mid(bracket + 1, *end - bracket - 2);
        from = bracket - 1;
    }
    return std::nullopt;
}

QList<std::optional<QString>> SearchRepository::findSnippetSpeakerIds(const QList<SnippetInput> &inputs)
{
    QList<std::optional<QString>> out;
    out.reserve(inputs.size());
    for (const SnippetInput &input : inputs)
        out << findSpeakerForSnippet(input.snippet, input.transcriptText);
    return out;
}

QString SearchRepository::formatSnippet(const QString &snippet, const std::optional<QString> &speakerName)
{
    QString cleaned = snippet;
    cleaned.remove(anyMarker());
    if (!speakerName)
        return cleaned;
    static const QRegularExpression leading(QStringLiteral("^\\.\\.\\.\\s*"));
    cleaned.remove(leading);
    return *speakerName + QStringLiteral(": ...") + cleaned;
}

} // namespace corvane
