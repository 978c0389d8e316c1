/*
 * Keeps each schema table in SQLite as JSON documents behind a view, and queues local writes for
 * upload. A write to a view fires its INSTEAD OF triggers, which store the document and, unless
 * the table is local-only, add an entry to ps_crud; nextCrudTransaction() hands entries out and
 * removeCrudUpTo() drops them. applyDownloads() writes the document tables directly, past those
 * triggers, and refuses while the queue holds anything. For some tables, further triggers keep a
 * plain copy of the small columns. SQLite hooks gather changed table names, which
 * takeCommittedChanges() returns after a commit. open() has to come first, since it installs all
 * of this.
 */
#include "platform/sync/database_core.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <sqlite3.h>

#include <cmath>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvane::sync {

namespace {

// Prefixes of the tables behind the views. None of the three begins with another, so
// publicTableName() may test them in whatever order it likes.
const QString kSynced = QStringLiteral("ps_data__");
const QString kLocal = QStringLiteral("ps_data_local__");
const QString kCache = QStringLiteral("ps_cache__");

// Makes an SQL identifier by doubling inner double quotes: a"b becomes "a""b". Table and column
// names cannot be bound as parameters, so names put into statement text go through here.
QString quoted(const QString &identifier)
{
    QString out = identifier;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// Makes an SQL string literal by doubling inner single quotes: it's becomes 'it''s'. The bodies of
// views and triggers cannot hold bound parameters, so their strings have to be written into the
// text.
QString literal(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// Reads one column out of a JSON document, for example CAST(json_extract(data, '$.title') AS
// TEXT). A key the document lacks gives NULL, and the CAST leaves NULL as it is. Views, expression
// indexes and the column cache share this expression, so they agree on a column's value.
QString extractExpr(const Column &c, const QString &source)
{
    return QStringLiteral("CAST(json_extract(%1, %2) AS %3)")
        .arg(source, literal(QStringLiteral("$.") + c.name), sqlTypeName(c.type));
}

// Gives a written value the type that reading it back has. The PATCH comparison in applySchema()
// depends on this: '5' written to an integer column becomes 5 and so equals a stored 5 instead of
// looking changed.
QString castExpr(const Column &c, const QString &value)
{
    return QStringLiteral("CAST(%1 AS %2)").arg(value, sqlTypeName(c.type));
}

// json_object('c1', CAST(NEW.c1 AS TEXT), ...) of every column of the row.
QString rowJson(const Table &t, const QString &rowRef)
{
    // A NULL column still gets its key, with a JSON null, so a document written through a view
    // names all columns of the schema.
    QStringList parts;
    for (const auto &c : t.columns)
        parts << literal(c.name) << castExpr(c, rowRef + QLatin1Char('.') + quoted(c.name));
    return QStringLiteral("json_object(%1)").arg(parts.join(QStringLiteral(", ")));
}

// Owns a prepared statement and finalizes it on every way out, exceptions included. It must not be
// copied, as both copies would finalize the same statement.
class StatementGuard {
public:
    explicit StatementGuard(sqlite3_stmt *s) : stmt(s) {}
    ~StatementGuard() { sqlite3_finalize(stmt); }
    sqlite3_stmt *stmt;
};

// Throws with SQLite's text for the connection's latest error. Call it straight after the failing
// call: another call on the same connection may replace that text.
[[noreturn]] void fail(sqlite3 *db, const QString &what)
{
    throw SyncError((what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db))).toStdString());
}

// Binds by the variant's type; index counts from 1, as SQLite does. Booleans and integers go in as
// 64-bit integers, so true is stored as 1. An invalid or null variant becomes SQL NULL.
void bindValue(sqlite3 *db, sqlite3_stmt *stmt, int index, const QVariant &v)
{
    int rc = SQLITE_OK;
    if (!v.isValid() || v.isNull()) {
        rc = sqlite3_bind_null(stmt, index);
    } else {
        switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Short:
        case QMetaType::UShort:
            rc = sqlite3_bind_int64(stmt, index, v.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt, index, v.toDouble());
            break;
        case QMetaType::QByteArray: {
            // The bytes live only until the end of this case, while the statement runs later, so
            // SQLITE_TRANSIENT is needed to have SQLite take its own copy. The text case below
            // needs it for the same reason.
            const QByteArray bytes = v.toByteArray();
            rc = sqlite3_bind_blob64(stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        // Types not named above, strings among them, are stored as the UTF-8 of their string form.
        default: {
            const QByteArray text = v.toString().toUtf8();
            rc = sqlite3_bind_text64(stmt, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        fail(db, QStringLiteral("Could not bind parameter %1").arg(index));
}

// Binds text that is already UTF-8, which spares applyDownloads() a QVariant and a conversion for
// each document.
void bindText(sqlite3_stmt *stmt, int index, const QByteArray &utf8)
{
    sqlite3_bind_text64(stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Copies one result value out by the type it is stored with, not by a declared column type. The
// pointers SQLite returns are good only until the next step, hence the copies. Taking the length
// from sqlite3_column_bytes() keeps text and blobs with zero bytes inside whole. NULL becomes an
// invalid QVariant.
QVariant columnValue(sqlite3_stmt *stmt, int i)
{
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)),
                                 sqlite3_column_bytes(stmt, i));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, i)), sqlite3_column_bytes(stmt, i));
    default:
        return QVariant();
    }
}

// The SQL function ps_tx_id(), which the view triggers call to stamp queue entries. It answers the
// number that writeTransaction() or read() set last, so entries made within one transaction share
// it.
void psTxId(sqlite3_context *ctx, int, sqlite3_value **)
{
    auto *self = static_cast<DatabaseCore *>(sqlite3_user_data(ctx));
    sqlite3_result_int64(ctx, self->currentTransactionId());
}

// match_instances(table, column): where the phrases of the row's match occur
// in one column, as (phrase, first token, tokens) triples of 32-bit integers,
// read from the index's own position lists.
void matchInstances(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    // argc leaves out the table itself, which FTS5 takes as the hidden first argument, so
    // match_instances(t, 0) arrives here with one.
    if (argc != 1) {
        sqlite3_result_error(ctx, "match_instances() takes the table and one column number", -1);
        return;
    }
    const int column = sqlite3_value_int(argv[0]);
    int count = 0;
    int rc = api->xInstCount(fts, &count);
    std::vector<qint32> out;
    out.reserve(size_t(std::max(count, 0)) * 3);
    for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
        int phrase = 0, col = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &col, &offset);
        // A phrase 0 of two tokens that starts at token 7 adds 0, 7, 2, which is 12 bytes. The
        // integers are in the machine's own byte order, and the reader has to take them the same
        // way.
        if (rc == SQLITE_OK && col == column)
            out.insert(out.end(), {qint32(phrase), qint32(offset), qint32(api->xPhraseSize(fts, phrase))});
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    sqlite3_result_blob64(ctx, out.data(), sqlite3_uint64(out.size() * sizeof(qint32)), SQLITE_TRANSIENT);
}

// bm25_order(table): a rank that orders rows as FTS5's bm25() does (k1 1.2,
// b 0.75, every column weighing 1). With several phrases it is bm25() itself.
// With one phrase the inverse document frequency is the same for every row
// and cannot change the order, so it is left out, and with it a second pass
// over the phrase's whole position lists for each query.
struct Bm25Data {
    // Tokens per row over the whole table, all columns together.
    double averageLength = 0;
    // One weight per phrase; it stays 1.0 when the query has a single phrase.
    std::vector<double> idf;
    // Occurrences of each phrase in the row being ranked. It is scratch space kept between rows to
    // save an allocation, so bm25Order() has to zero it for each row.
    std::vector<double> frequency;
};

// Callback of xQueryPhrase(), called once per row that holds the phrase; user points at the
// counter. Returning anything but SQLITE_OK would end the count early.
int countRow(const Fts5ExtensionApi *, Fts5Context *, void *user)
{
    ++*static_cast<sqlite3_int64 *>(user);
    return SQLITE_OK;
}

// Gives the figures that are the same for every row of a query. The first row works them out and
// stores them as FTS5 auxiliary data, and later rows get the stored object back. FTS5 then owns
// the object and frees it through the deleter; until that point the unique_ptr frees it on an
// early return.
int bm25Data(const Fts5ExtensionApi *api, Fts5Context *fts, Bm25Data **out)
{
    if (auto *cached = static_cast<Bm25Data *>(api->xGetAuxdata(fts, 0))) {
        *out = cached;
        return SQLITE_OK;
    }
    auto data = std::make_unique<Bm25Data>();
    const int phrases = api->xPhraseCount(fts);
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK)
        rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK)
        return rc;
    data->averageLength = double(tokens) / double(rows);
    data->idf.assign(size_t(phrases), 1.0);
    data->frequency.assign(size_t(phrases), 0.0);
    // Counting hits reads through a phrase's matches in the whole table, so a single phrase skips
    // the loop and keeps its weight of 1.0.
    for (int i = 0; phrases > 1 && i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        rc = api->xQueryPhrase(fts, i, &hits, &countRow);
        if (rc != SQLITE_OK)
            return rc;
        // With 1000 rows, a phrase in 10 of them weighs ln(990.5 / 10.5), about 4.55. One in 600
        // of them gives ln(400.5 / 600.5), about -0.41, and is raised to 1e-6: a negative weight
        // would make a row rank worse for containing the phrase.
        const double idf = std::log((double(rows) - double(hits) + 0.5) / (double(hits) + 0.5));
        data->idf[size_t(i)] = idf <= 0.0 ? 1e-6 : idf;
    }
    *out = data.get();
    return api->xSetAuxdata(fts, data.release(), [](void *p) { delete static_cast<Bm25Data *>(p); });
}

// Ranks the current row: counts each phrase's occurrences, weighs them against the row's length
// and sums over the phrases. An error code from any FTS5 call skips the remaining steps and
// becomes the function's result.
void bm25Order(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *ctx, int, sqlite3_value **)
{
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    Bm25Data *data = nullptr;
    int rc = bm25Data(api, fts, &data);
    int instances = 0;
    if (rc == SQLITE_OK) {
        std::fill(data->frequency.begin(), data->frequency.end(), 0.0);
        rc = api->xInstCount(fts, &instances);
    }
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK && phrase >= 0 && size_t(phrase) < data->frequency.size())
            data->frequency[size_t(phrase)] += 1.0;
    }
    int rowTokens = 0;
    if (rc == SQLITE_OK)
        rc = api->xColumnSize(fts, -1, &rowTokens);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    double score = 0.0;
    for (size_t i = 0; i < data->frequency.size(); ++i) {
        const double f = data->frequency[i];
        // For a row of average length and a weight of 1, one occurrence adds 2.2 / 2.2 = 1.0 and
        // three add 6.6 / 4.2, about 1.57, so repeats count for less and less. In a row twice the
        // average length, one occurrence adds 2.2 / 3.1, about 0.71. A phrase that does not occur
        // adds 0.
        score += data->idf[i] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * double(rowTokens) / data->averageLength)));
    }
    // Negated so that better matches are smaller and a plain ascending ORDER BY puts them first,
    // as with bm25().
    sqlite3_result_double(ctx, -1.0 * score);
}

// Fetches FTS5's extension interface through SQLite's pointer passing: the query gets the address
// of api, and running it fills that in. The type string has to be exactly this one, or the pointer
// stays null. Without FTS5 the statement does not compile and the answer is null, which open()
// allows for.
fts5_api *fts5Api(sqlite3 *db)
{
    fts5_api *api = nullptr;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
    return api;
}

// Authorizer callback of tablesRead(): notes the table of each column read the statement compiles
// to. It answers SQLITE_OK for all actions, as another answer would change or refuse the
// statement.
int collectReads(void *user, int action, const char *a1, const char *, const char *, const char *)
{
    if (action == SQLITE_READ && a1)
        static_cast<QSet<QString> *>(user)->insert(DatabaseCore::publicTableName(QString::fromUtf8(a1)));
    return SQLITE_OK;
}

} // namespace


// For queries that must find something: no row is an error here, while getOptional() answers
// nullopt. Both run the query to its end and keep the first row, so a query that can match many
// wants a LIMIT.
Row SqlContext::get(const QString &sql, const QVariantList &params)
{
    Rows rows = execute(sql, params);
    if (rows.isEmpty())
        throw SyncError("Query returned no rows");
    return rows.first();
}

std::optional<Row> SqlContext::getOptional(const QString &sql, const QVariantList &params)
{
    Rows rows = execute(sql, params);
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

// The names are those the triggers in applySchema() write as 'op', so the two have to change
// together. The switch has no default, which lets a compiler warn when an enumerator is added and
// not handled.
QString updateTypeName(UpdateType type)
{
    switch (type) {
    case UpdateType::Put:
        return QStringLiteral("PUT");
    case UpdateType::Patch:
        return QStringLiteral("PATCH");
    case UpdateType::Delete:
        break;
    }
    return QStringLiteral("DELETE");
}

// Inverse of updateTypeName(). The match is exact and case-sensitive; other names give nullopt.
std::optional<UpdateType> updateTypeFromName(const QString &name)
{
    if (name == QLatin1String("PUT"))
        return UpdateType::Put;
    if (name == QLatin1String("PATCH"))
        return UpdateType::Patch;
    if (name == QLatin1String("DELETE"))
        return UpdateType::Delete;
    return std::nullopt;
}

DatabaseCore::DatabaseCore() = default;

DatabaseCore::~DatabaseCore()
{
    close();
}

// Maps a document or cache table back to the name its view has, and returns other names unchanged.
// onUpdate() and collectReads() both use it, so the tables a query reads and the tables a commit
// changed can be compared by name.
QString DatabaseCore::publicTableName(const QString &internal)
{
    if (internal.startsWith(kSynced))
        return internal.mid(kSynced.size());
    if (internal.startsWith(kLocal))
        return internal.mid(kLocal.size());
    if (internal.startsWith(kCache))
        return internal.mid(kCache.size());
    return internal;
}

// Opens the file, creating it if needed, and brings it to the given schema. On a core that is
// already open it returns at once and ignores both arguments. SQLITE_OPEN_NOMUTEX leaves out the
// connection's lock, so two threads must not use this object at the same time.
void DatabaseCore::open(const QString &path, const Schema &schema)
{
    if (m_db)
        return;
    const QByteArray file = path.toUtf8();
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        // A failed open usually still hands back a handle, which carries the error text and has to
        // be closed. Closing a null one does nothing.
        sqlite3_close(db);
        throw SyncError(QStringLiteral("Could not open database %1: %2").arg(path, message).toStdString());
    }
    m_db = db;
    m_schema = schema;
    // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(m_db, 5000);
    // Takes this object's address, as the hooks below do, so the object must stay where it is
    // while the database is open. The function is not marked deterministic, since its answer
    // changes from one transaction to the next, and SQLITE_INNOCUOUS lets triggers call it even
    // where the schema is not trusted.
    sqlite3_create_function_v2(m_db, "ps_tx_id", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, this, &psTxId, nullptr, nullptr,
                               nullptr);
    // Without FTS5 the database still opens; queries that name these two functions then fail when
    // they are prepared.
    if (fts5_api *fts = fts5Api(m_db); fts && fts->iVersion >= 2) {
        fts->xCreateFunction(fts, "match_instances", nullptr, &matchInstances, nullptr);
        fts->xCreateFunction(fts, "bm25_order", nullptr, &bm25Order, nullptr);
    }
    sqlite3_update_hook(m_db, &DatabaseCore::onUpdate, this);
    sqlite3_commit_hook(m_db, &DatabaseCore::onCommit, this);
    sqlite3_rollback_hook(m_db, &DatabaseCore::onRollback, this);
    try {
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = NORMAL");
        // A REPLACE that removes a row must run its delete triggers, or the
        // full-text tables keep rows that no longer exist.
        exec("PRAGMA recursive_triggers = ON");
        // Reads (full-text lists, transcripts) come straight from the mapped
        // file instead of being copied through the page cache one page at a time.
        exec("PRAGMA mmap_size = 1073741824");
        applySchema();
    } catch (...) {
        // Leaves m_db null after a failure, so a later open() starts afresh instead of returning
        // early on a half-prepared connection.
        close();
        throw;
    }
    // Setting up the schema can write to tables, for instance when a column cache is filled. Those
    // names are dropped here, so that opening does not look like a change of data.
    m_committed.clear();
}

// Does nothing when already closed. The hooks go first because sqlite3_close_v2() keeps the
// connection alive while a statement is still unfinalized, and a hook left in place would then
// point at an object that may be gone.
void DatabaseCore::close()
{
    if (!m_db)
        return;
    sqlite3_update_hook(m_db, nullptr, nullptr);
    sqlite3_commit_hook(m_db, nullptr, nullptr);
    sqlite3_rollback_hook(m_db, nullptr, nullptr);
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

// Copies the write-ahead log into the database file and cuts the log to zero length. The result is
// not looked at: if a reader is in the way, the log stays for a later checkpoint.
void DatabaseCore::checkpoint()
{
    if (m_db)
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

// Runs SQL that takes no parameters and whose rows do not matter. The database has to be open.
// SQLite allocates the error text, so it is copied before it is freed.
void DatabaseCore::exec(const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error ? error : "unknown error");
        sqlite3_free(error);
        throw SyncError(message.toStdString());
    }
}

// Brings tables, views, triggers and indexes in line with m_schema in one transaction, so a
// failure leaves the earlier layout whole. The order counts: document table, column cache, view,
// the view's triggers, then indexes. Tables no longer in the schema are not visited, and what they
// stored stays.
void DatabaseCore::applySchema()
{
    writeTransaction([this](SqlContext &) {
        // AUTOINCREMENT never hands out an id twice, even after the queue has been emptied. Ids
        // therefore follow the order of writing, which removeCrudUpTo() and the ORDER BY id in
        // nextCrudTransaction() rely on.
        exec("CREATE TABLE IF NOT EXISTS ps_crud(id INTEGER PRIMARY KEY AUTOINCREMENT, tx_id INTEGER, data TEXT)");
        exec("CREATE TABLE IF NOT EXISTS ps_kv(key TEXT PRIMARY KEY NOT NULL, value)");
        // Views and triggers already made with the statements below are kept:
        // opening a database of the same schema writes nothing.
        SchemaObjects stored;
        for (const Row &row : execute(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type IN ('view', 'trigger')")))
            stored[row.value(QStringLiteral("name")).toString()] = row.value(QStringLiteral("sql")).toString();
        // The indexes in one read too, by the table each is on: a column
        // cache made again takes its indexes with it.
        StoredIndexes indexes;
        for (const Row &row : execute(QStringLiteral("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index'")))
            indexes[row.value(QStringLiteral("name")).toString()] = {row.value(QStringLiteral("tbl_name")).toString(),
                                                                     row.value(QStringLiteral("sql")).toString()};
        for (const Table &t : m_schema.tables) {
            const QString internal = quoted(t.internalName());
            const QString view = quoted(t.name);
            QStringList script;
            exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1(id TEXT PRIMARY KEY NOT NULL, data TEXT)")
                     .arg(internal)
                     .toUtf8()
                     .constData());
            if (t.hasColumnCache()) {
                setUpColumnCache(t, stored, indexes);
                // Driven by the cache, so a statement that reads no large
                // column never touches the documents (the join is left out).
                QStringList viewColumns{QStringLiteral("c.id AS id")};
                for (const auto &c : t.columns)
                    viewColumns << (c.large ? extractExpr(c, QStringLiteral("d.data"))
                                            : QStringLiteral("c.") + quoted(c.name))
                                       + QStringLiteral(" AS ") + quoted(c.name);
                script << QStringLiteral("CREATE VIEW %1 AS SELECT %2 FROM %3 c LEFT JOIN %4 d ON d.id = c.id")
                              .arg(view, viewColumns.join(QStringLiteral(", ")), quoted(t.columnCacheName()),
                                   internal);
            } else {
                QStringList viewColumns{QStringLiteral("id")};
                for (const auto &c : t.columns)
                    viewColumns << extractExpr(c, QStringLiteral("data")) + QStringLiteral(" AS ") + quoted(c.name);
                script << QStringLiteral("CREATE VIEW %1 AS SELECT %2 FROM %3")
                              .arg(view, viewColumns.join(QStringLiteral(", ")), internal);
            }

            // An insert or update through the view writes the whole document from the view's
            // columns, so a key that is not in the schema does not survive a local update.
            const QString newJson = rowJson(t, QStringLiteral("NEW"));
            const QString type = literal(t.name);
            // INSTEAD OF INSERT has to do the writing itself. The conflict clause of the outer
            // statement carries over to this inner INSERT: OR REPLACE replaces the document, OR
            // IGNORE keeps the old one, and a plain INSERT of an existing id fails.
            QString insert = QStringLiteral(
                                 "CREATE TRIGGER %1 INSTEAD OF INSERT ON %2 FOR EACH ROW BEGIN "
                                 "SELECT RAISE(FAIL, 'id is required') WHERE NEW.id IS NULL; "
                                 "INSERT INTO %3(id, data) VALUES (NEW.id, %4); ")
                                 .arg(quoted(QStringLiteral("ps_view_insert_") + t.name), view, internal, newJson);
            // Columns the UPDATE does not name have their old values in NEW, so rebuilding the
            // document from NEW loses none of them. IS NOT also compares correctly against NULL,
            // where <> would give NULL and let the row through.
            QString update = QStringLiteral(
                                 "CREATE TRIGGER %1 INSTEAD OF UPDATE ON %2 FOR EACH ROW BEGIN "
                                 "SELECT RAISE(FAIL, 'Cannot update id') WHERE OLD.id IS NOT NEW.id; "
                                 "UPDATE %3 SET data = %4 WHERE id = NEW.id; ")
                                 .arg(quoted(QStringLiteral("ps_view_update_") + t.name), view, internal, newJson);
            QString remove = QStringLiteral(
                                 "CREATE TRIGGER %1 INSTEAD OF DELETE ON %2 FOR EACH ROW BEGIN "
                                 "DELETE FROM %3 WHERE id = OLD.id; ")
                                 .arg(quoted(QStringLiteral("ps_view_delete_") + t.name), view, internal);
            if (!t.localOnly) {
                // A PUT is queued only when the row now holds what was written,
                // so an INSERT OR IGNORE that kept an existing row queues nothing.
                insert += QStringLiteral(
                              "INSERT INTO ps_crud(tx_id, data) SELECT ps_tx_id(), "
                              "json_object('op', 'PUT', 'type', %1, 'id', NEW.id, 'data', json(%2)) "
                              "WHERE (SELECT data FROM %3 WHERE id = NEW.id) = %2; ")
                              .arg(type, newJson, internal);
                // One SELECT per column, each giving a row when the new value differs from the
                // old. Changing just the title of row 7 in notes queues
                // {"op":"PATCH","type":"notes","id":"7","data":{"title":"b"}}. An update that
                // changes nothing yields n = 0 and no entry. The json() around the group nests it
                // as an object instead of a quoted string.
                QStringList changed;
                for (const auto &c : t.columns) {
                    const QString value = castExpr(c, QStringLiteral("NEW.") + quoted(c.name));
                    changed << QStringLiteral("SELECT %1 AS k, %2 AS v WHERE %2 IS NOT OLD.%3")
                                   .arg(literal(c.name), value, quoted(c.name));
                }
                update += QStringLiteral(
                              "INSERT INTO ps_crud(tx_id, data) SELECT ps_tx_id(), "
                              "json_object('op', 'PATCH', 'type', %1, 'id', NEW.id, 'data', json(p)) "
                              "FROM (SELECT json_group_object(k, v) AS p, count(*) AS n FROM (%2)) WHERE n > 0; ")
                              .arg(type, changed.join(QStringLiteral(" UNION ALL ")));
                // A DELETE entry has no 'data' key, which is how nextCrudTransaction() comes to
                // leave opData unset.
                remove += QStringLiteral(
                              "INSERT INTO ps_crud(tx_id, data) VALUES (ps_tx_id(), "
                              "json_object('op', 'DELETE', 'type', %1, 'id', OLD.id)); ")
                              .arg(type);
            }
            // A view made again loses the triggers made on it.
            if (ensureObject("VIEW", t.name, script.first(), stored))
                for (const char *op : {"insert_", "update_", "delete_"})
                    stored.erase(QStringLiteral("ps_view_") + QLatin1String(op) + t.name);
            // The bodies get their END here, after the queue statements have or have not been
            // added. The finished text is what ensureObject() compares, so a table that turns
            // local-only, or stops being so, has its triggers made again.
            ensureObject("TRIGGER", QStringLiteral("ps_view_insert_") + t.name, insert + QStringLiteral("END"), stored);
            ensureObject("TRIGGER", QStringLiteral("ps_view_update_") + t.name, update + QStringLiteral("END"), stored);
            ensureObject("TRIGGER", QStringLiteral("ps_view_delete_") + t.name, remove + QStringLiteral("END"), stored);
            for (const Index &index : t.indexes)
                createIndex(t, index, indexes);
        }
    });
    // Numbering goes on after the highest queued transaction: with 41 and 42 waiting, the next
    // write becomes 43. Starting from 0 would give new writes the number of an old transaction,
    // and nextCrudTransaction() would merge the two. An empty queue starts from 0.
    const auto row = getOptional(QStringLiteral("SELECT IFNULL(MAX(tx_id), 0) AS m FROM ps_crud"));
    m_txCounter = row ? row->value(QStringLiteral("m")).toLongLong() : 0;
}

// Makes a view or trigger unless the stored one has the same text, and tells whether it made one.
// SQLite keeps the CREATE text as written, so the statements are built in the form it stores: no
// IF NOT EXISTS and no closing semicolon. Otherwise they would differ on each open and be made
// again.
bool DatabaseCore::ensureObject(const char *type, const QString &name, const QString &sql, SchemaObjects &stored)
{
    const auto it = stored.find(name);
    if (it != stored.end() && it->second == sql)
        return false;
    if (it != stored.end())
        exec(QStringLiteral("DROP %1 IF EXISTS %2").arg(QLatin1String(type), quoted(name)).toUtf8().constData());
    exec(sql.toUtf8().constData());
    stored[name] = sql;
    return true;
}

// Places an index on the column cache or on the documents. One large column is enough to move the
// whole index to the documents, since the cache does not hold it.
void DatabaseCore::createIndex(const Table &t, const Index &index, const StoredIndexes &stored)
{
    // On the column cache when it holds every column of the index, else an
    // index of expressions over the documents, as the view reads them.
    bool onCache = t.hasColumnCache();
    QStringList exprs;
    for (const QString &name : index.columns) {
        // A name that is not among the table's columns is treated as text.
        Column column{name, ColumnType::Text};
        for (const auto &c : t.columns)
            if (c.name == name)
                column = c;
        onCache = onCache && !column.large;
        // Built by the same function as the view's columns: SQLite uses an expression index only
        // for a query with the same expression.
        exprs << extractExpr(column, QStringLiteral("data"));
    }
    if (onCache) {
        exprs.clear();
        for (const QString &name : index.columns)
            exprs << quoted(name);
    }
    const QString name = t.internalName() + QStringLiteral("__") + index.name;
    const QString sql = QStringLiteral("CREATE INDEX %1 ON %2(%3)")
                            .arg(quoted(name), quoted(onCache ? t.columnCacheName() : t.internalName()),
                                 exprs.join(QStringLiteral(", ")));
    // An index of the same name made for another layout is made again.
    const auto existing = stored.find(name);
    if (existing != stored.end() && existing->second.sql == sql)
        return;
    if (existing != stored.end())
        exec(QStringLiteral("DROP INDEX %1").arg(quoted(name)).toUtf8().constData());
    exec(sql.toUtf8().constData());
}

// Keeps a second table with the columns that are not large, so lists and filters need not parse
// documents. AFTER triggers on the document table maintain it, so local writes and downloads both
// reach it. It runs inside the transaction of applySchema(), after the document table exists and
// before the view that reads the cache.
void DatabaseCore::setUpColumnCache(const Table &t, SchemaObjects &stored, StoredIndexes &indexes)
{
    const QString internal = quoted(t.internalName());
    const QString cache = quoted(t.columnCacheName());
    QStringList names{QStringLiteral("id")};
    QStringList columns;
    QStringList newValues;
    QStringList dataValues;
    for (const auto &c : t.columns) {
        if (c.large)
            continue;
        names << c.name;
        columns << quoted(c.name);
        newValues << extractExpr(c, QStringLiteral("NEW.data"));
        dataValues << extractExpr(c, QStringLiteral("data"));
    }
    const QString columnList = columns.join(QStringLiteral(", "));

    // A cache laid out for other columns is made again.
    QStringList present;
    for (const Row &row : execute(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {t.columnCacheName()}))
        present << row.value(QStringLiteral("name")).toString();
    // An empty list means that there is no cache table yet. The comparison includes the order of
    // the names, so a reordered schema also leads to a new cache.
    if (!present.isEmpty() && present != names) {
        exec(QStringLiteral("DROP TABLE %1").arg(cache).toUtf8().constData());
        present.clear();
        // Dropping the table dropped its indexes as well. If they stayed in this map,
        // createIndex() would find matching text and not make them again.
        std::erase_if(indexes, [&t](const auto &index) { return index.second.table == t.columnCacheName(); });
    }
    // The columns have no declared type, so SQLite stores the values with the type the CAST in
    // extractExpr() gave them.
    if (present.isEmpty())
        exec(QStringLiteral("CREATE TABLE %1(id TEXT PRIMARY KEY NOT NULL, %2)").arg(cache, columnList)
                 .toUtf8()
                 .constData());

    // The cache row keeps the document row's rowid, so both are read in the
    // same order. Whatever stands in its way goes first: a conflict clause
    // here would be overridden by the writing statement's own.
    const QString upsert = QStringLiteral("DELETE FROM %1 WHERE rowid = NEW.rowid OR id = NEW.id; "
                                          "INSERT INTO %1(rowid, id, %2) VALUES (NEW.rowid, NEW.id, %3);")
                               .arg(cache, columnList, newValues.join(QStringLiteral(", ")));
    const QString prefix = QStringLiteral("ps_cache_");
    const QString onInsert = prefix + QStringLiteral("insert_") + t.name;
    const QString onUpdate = prefix + QStringLiteral("update_") + t.name;
    const QString onDelete = prefix + QStringLiteral("delete_") + t.name;
    ensureObject("TRIGGER", onInsert,
                 QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 BEGIN %3 END").arg(quoted(onInsert), internal, upsert),
                 stored);
    // The extra DELETE covers a document whose id changes: the cache row under the old id has to
    // go before the new one is written.
    ensureObject("TRIGGER", onUpdate,
                 QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE ON %2 BEGIN "
                                "DELETE FROM %3 WHERE id = OLD.id AND OLD.id IS NOT NEW.id; %4 END")
                     .arg(quoted(onUpdate), internal, cache, upsert),
                 stored);
    ensureObject("TRIGGER", onDelete,
                 QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON %2 BEGIN DELETE FROM %3 WHERE id = OLD.id; END")
                     .arg(quoted(onDelete), internal, cache),
                 stored);

    // A new cache, or one that fell out of step (a database written without
    // the triggers), is filled from the documents.
    const qint64 documents = get(QStringLiteral("SELECT count(*) AS n FROM %1").arg(internal)).value(QStringLiteral("n")).toLongLong();
    const qint64 cached = get(QStringLiteral("SELECT count(*) AS n FROM %1 c JOIN %2 d ON d.rowid = c.rowid AND d.id = c.id")
                                  .arg(cache, internal))
                              .value(QStringLiteral("n"))
                              .toLongLong();
    const qint64 all = get(QStringLiteral("SELECT count(*) AS n FROM %1").arg(cache)).value(QStringLiteral("n")).toLongLong();
    // Equal counts mean that each document has its cache row and the cache has no others. With 100
    // documents, 99 pairs and 100 cache rows, one row belongs to something else and the cache is
    // filled again. Pairs are matched by rowid and id; the cached values are not compared.
    if (documents == cached && cached == all)
        return;
    exec(QStringLiteral("DELETE FROM %1").arg(cache).toUtf8().constData());
    exec(QStringLiteral("INSERT INTO %1(rowid, id, %2) SELECT rowid, id, %3 FROM %4")
             .arg(cache, columnList, dataValues.join(QStringLiteral(", ")), internal)
             .toUtf8()
             .constData());
}

// Compiles the first statement of sql and ignores text after it. The caller owns the result and
// has to finalize it. Text with nothing but blanks or comments compiles to null, which is turned
// into an error here.
sqlite3_stmt *DatabaseCore::prepare(const QString &sql)
{
    if (!m_db)
        throw SyncError("Database is closed");
    sqlite3_stmt *stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK)
        fail(m_db, QStringLiteral("Could not prepare statement"));
    if (!stmt)
        throw SyncError("Empty statement");
    return stmt;
}

// Binds all parameters and returns the column names. A wrong count is an error because SQLite
// would treat an unbound parameter as NULL, and the statement would run with a wrong meaning.
QStringList DatabaseCore::bind(sqlite3_stmt *stmt, const QVariantList &params)
{
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != params.size())
        throw SyncError(QStringLiteral("Statement expects %1 parameters, got %2").arg(expected).arg(params.size()).toStdString());
    for (int i = 0; i < params.size(); ++i)
        bindValue(m_db, stmt, i + 1, params.at(i));
    QStringList names;
    const int columns = sqlite3_column_count(stmt);
    for (int i = 0; i < columns; ++i)
        names << QString::fromUtf8(sqlite3_column_name(stmt, i));
    return names;
}

// True when a row is ready, false when the statement is done; every other result throws, a lock
// that outlasted the busy timeout included.
bool DatabaseCore::step(sqlite3_stmt *stmt)
{
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE)
        return false;
    if (rc != SQLITE_ROW)
        fail(m_db, QStringLiteral("Statement failed"));
    return true;
}

Rows DatabaseCore::run(sqlite3_stmt *stmt, const QVariantList &params)
{
    const QStringList names = bind(stmt, params);
    const int columns = int(names.size());
    Rows rows;
    while (step(stmt)) {
        Row row;
        for (int i = 0; i < columns; ++i)
            row.insert(names.at(i), columnValue(stmt, i));
        rows.append(std::move(row));
    }
    return rows;
}

// Answers all values in one flat list, row after row, without repeating the names: with 3 columns,
// row 2, column 1 (from 0) is at 2 * 3 + 1 = 7. The names are there even when no row matches. It
// takes a single statement.
RowTable DatabaseCore::executeTable(const QString &sql, const QVariantList &params)
{
    StatementGuard guard(prepare(sql));
    RowTable table;
    table.columns = bind(guard.stmt, params);
    const int columns = int(table.columns.size());
    while (step(guard.stmt))
        for (int i = 0; i < columns; ++i)
            table.values.append(columnValue(guard.stmt, i));
    return table;
}

// With parameters it runs one statement; without, it runs sql as a script. A script is not a
// transaction in itself: called outside one, the statements before a failing one stay done.
Rows DatabaseCore::execute(const QString &sql, const QVariantList &params)
{
    if (!m_db)
        throw SyncError("Database is closed");
    if (!params.isEmpty()) {
        StatementGuard guard(prepare(sql));
        return run(guard.stmt, params);
    }
    // A script: run every statement, answer the rows of the last one.
    const QByteArray text = sql.toUtf8();
    const char *tail = text.constData();
    const char *end = tail + text.size();
    Rows last;
    while (tail < end) {
        sqlite3_stmt *stmt = nullptr;
        // Moves tail past the statement just compiled. Each statement is compiled after the one
        // before it has run, so a script can use a table that it creates itself.
        if (sqlite3_prepare_v2(m_db, tail, int(end - tail), &stmt, &tail) != SQLITE_OK)
            fail(m_db, QStringLiteral("Could not prepare statement"));
        if (!stmt)
            continue; // whitespace or comment
        StatementGuard guard(stmt);
        last = run(stmt, {});
    }
    return last;
}

// Runs fn between BEGIN IMMEDIATE and COMMIT, and undoes its writes if it throws. Taking the write
// lock at the start means fn cannot read first and then lose the lock to another writer. Calls do
// not nest: SQLite refuses a second BEGIN, so fn must not call methods that open a transaction
// themselves, such as clearAll() or removeCrudUpTo().
void DatabaseCore::writeTransaction(const std::function<void(SqlContext &)> &fn)
{
    if (!m_db)
        throw SyncError("Database is closed");
    m_currentTx = ++m_txCounter;
    exec("BEGIN IMMEDIATE");
    try {
        fn(*this);
        exec("COMMIT");
    } catch (...) {
        // Some errors make SQLite roll back by itself, and a second ROLLBACK would then fail. A
        // COMMIT that failed as busy leaves the transaction open, so it has to be ended here.
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Runs fn without a transaction, so each statement sees the database as it is when that statement
// starts. The new number keeps entries queued from here apart from those of the last write.
void DatabaseCore::read(const std::function<void(SqlContext &)> &fn)
{
    if (!m_db)
        throw SyncError("Database is closed");
    m_currentTx = ++m_txCounter;
    fn(*this);
}

// Hands over the names of tables changed by commits since the last call and leaves the set empty,
// so a change is reported once.
QSet<QString> DatabaseCore::takeCommittedChanges()
{
    QSet<QString> out;
    out.swap(m_committed);
    return out;
}

// Finds the tables a query depends on by compiling it under an authorizer, without running it.
// Names are public ones, as in takeCommittedChanges(), so a caller can tell whether a commit
// touches the query.
QSet<QString> DatabaseCore::tablesRead(const QString &sql)
{
    QSet<QString> tables;
    sqlite3_set_authorizer(m_db, &collectReads, &tables);
    sqlite3_stmt *stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &stmt, nullptr);
    sqlite3_finalize(stmt);
    // Taken out before an error can throw: the callback holds the address of the local set, and
    // later statements on this connection would write to it.
    sqlite3_set_authorizer(m_db, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(m_db, QStringLiteral("Could not prepare statement"));
    return tables;
}

// Called by SQLite for each changed row, while the statement is still running, so it must not use
// the connection. It notes names in m_changed, where they wait for the end of the transaction. A
// document table and its cache give the same public name.
void DatabaseCore::onUpdate(void *self, int, const char *, const char *table, long long)
{
    static_cast<DatabaseCore *>(self)->m_changed.insert(publicTableName(QString::fromUtf8(table)));
}

// Runs as the transaction commits and moves its names to m_committed. Returning 0 lets the commit
// go on; another value would turn it into a rollback.
int DatabaseCore::onCommit(void *self)
{
    auto *core = static_cast<DatabaseCore *>(self);
    core->m_committed.unite(core->m_changed);
    core->m_changed.clear();
    return 0;
}

// Forgets the names of a transaction that was undone, which would otherwise be reported with the
// next commit.
void DatabaseCore::onRollback(void *self)
{
    static_cast<DatabaseCore *>(self)->m_changed.clear();
}

// Inserts or overwrites one value. It opens no transaction of its own, which lets applyDownloads()
// call it inside one.
void DatabaseCore::setKv(const QString &key, const QVariant &value)
{
    execute(QStringLiteral("INSERT INTO ps_kv(key, value) VALUES (?, ?) "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
            {key, value});
}

// A missing key and a stored NULL both give an invalid QVariant, which toLongLong() turns into 0.
// That makes lastCheckpoint() 0 and hasSynced() false on a new database and after clearAll().
QVariant DatabaseCore::kv(const QString &key)
{
    const auto row = getOptional(QStringLiteral("SELECT value FROM ps_kv WHERE key = ?"), {key});
    return row ? row->value(QStringLiteral("value")) : QVariant();
}

qint64 DatabaseCore::lastCheckpoint()
{
    return kv(QStringLiteral("last_checkpoint")).toLongLong();
}

bool DatabaseCore::hasSynced()
{
    return kv(QStringLiteral("has_synced")).toLongLong() == 1;
}

bool DatabaseCore::hasPendingCrud()
{
    return getOptional(QStringLiteral("SELECT 1 AS x FROM ps_crud LIMIT 1")).has_value();
}

// Applies downloaded batches in one transaction. It answers false and writes nothing while local
// changes are queued, because a downloaded document would overwrite a local one that is not
// uploaded yet; the caller has to try again later. No batches at all counts as applied.
bool DatabaseCore::applyDownloads(const std::vector<DownloadBatch> &batches)
{
    if (batches.empty())
        return true;
    // A reset batch starts the data over, so whatever came before the last one is skipped. With
    // resets at positions 1 and 3 of five batches, just 3 and 4 are applied.
    size_t first = 0;
    for (size_t i = 0; i < batches.size(); ++i)
        if (batches[i].reset)
            first = i;
    const bool reset = batches[first].reset;

    bool applied = false;
    writeTransaction([&](SqlContext &) {
        // Asked inside the transaction, where the write lock is already held, so another
        // connection cannot queue a change between the check and the writes. Returning here
        // commits an empty transaction and leaves applied false.
        if (hasPendingCrud())
            return;
        struct TableStatements {
            sqlite3_stmt *upsert = nullptr;
            sqlite3_stmt *remove = nullptr;
        };
        // The two statements of a table are prepared on first use and kept for the rest of the
        // download. The guard below finalizes them when the function ends, by exception too, and
        // so before COMMIT or ROLLBACK.
        std::unordered_map<QString, TableStatements> statements;
        auto cleanup = qScopeGuard([&] {
            for (auto &[_, s] : statements) {
                sqlite3_finalize(s.upsert);
                sqlite3_finalize(s.remove);
            }
        });
        // Ids that the reset data holds, by table. A later delete takes an id out again, so what
        // is left is what should exist in the end.
        std::unordered_map<QString, std::unordered_set<QString>> seen;
        for (size_t b = first; b < batches.size(); ++b) {
            for (const DownloadOp &op : batches[b].ops) {
                const Table *table = m_schema.table(op.table);
                if (!table || table->localOnly)
                    continue; // not ours to hold
                auto &s = statements[op.table];
                const QByteArray id = op.id.toUtf8();
                if (op.isDelete) {
                    if (!s.remove)
                        s.remove = prepare(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(quoted(table->internalName())));
                    // A statement that has been stepped has to be reset before SQLite accepts new
                    // parameters for it.
                    sqlite3_reset(s.remove);
                    bindText(s.remove, 1, id);
                    if (sqlite3_step(s.remove) != SQLITE_DONE)
                        fail(m_db, QStringLiteral("Could not apply a download"));
                    if (reset)
                        seen[op.table].erase(op.id);
                } else {
                    if (!s.upsert)
                        // In place: an existing row keeps its rowid.
                        s.upsert = prepare(QStringLiteral("INSERT INTO %1(id, data) VALUES (?, ?) "
                                                          "ON CONFLICT(id) DO UPDATE SET data = excluded.data")
                                               .arg(quoted(table->internalName())));
                    sqlite3_reset(s.upsert);
                    bindText(s.upsert, 1, id);
                    bindText(s.upsert, 2, op.data);
                    if (sqlite3_step(s.upsert) != SQLITE_DONE)
                        fail(m_db, QStringLiteral("Could not apply a download"));
                    if (reset)
                        seen[op.table].insert(op.id);
                }
            }
        }
        if (reset) {
            // After a reset, rows that the server did not send are removed: with 1, 2 and 3 stored
            // and 2 and 4 sent, 1 and 3 go. A synced table without any operations gets an empty
            // set and is emptied. The ids are read completely before the first delete.
            for (const Table &t : m_schema.tables) {
                if (t.localOnly)
                    continue;
                const auto &keep = seen[t.name];
                const Rows rows = execute(QStringLiteral("SELECT id FROM %1").arg(quoted(t.internalName())));
                for (const Row &row : rows) {
                    const QString id = row.value(QStringLiteral("id")).toString();
                    if (!keep.count(id))
                        execute(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(quoted(t.internalName())), {id});
                }
            }
        }
        // Written in the same transaction as the rows, so the checkpoint cannot get ahead of the
        // data if the program stops in between.
        setKv(QStringLiteral("last_checkpoint"), batches.back().checkpoint);
        setKv(QStringLiteral("has_synced"), 1);
        applied = true;
    });
    return applied;
}

// Empties all schema tables, the local-only ones too, along with the queue and the stored values.
// It deletes from the document tables, not the views, so no DELETE entries are queued for upload.
void DatabaseCore::clearAll()
{
    writeTransaction([this](SqlContext &) {
        for (const Table &t : m_schema.tables)
            execute(QStringLiteral("DELETE FROM %1").arg(quoted(t.internalName())));
        exec("DELETE FROM ps_crud");
        exec("DELETE FROM ps_kv");
    });
}

// Returns the entries of the oldest queued transaction together and in the order they were
// written, or nullopt when the queue is empty. Nothing is removed: until removeCrudUpTo() is
// called, the same transaction comes back.
std::optional<CrudTransaction> DatabaseCore::nextCrudTransaction()
{
    const auto first = getOptional(QStringLiteral("SELECT tx_id FROM ps_crud ORDER BY id LIMIT 1"));
    if (!first)
        return std::nullopt;
    const QVariant txId = first->value(QStringLiteral("tx_id"));
    // In SQL, tx_id = NULL matches nothing, so entries without a number need a query of their own.
    // They form one group, with transactionId 0.
    const Rows rows = txId.isNull()
        ? execute(QStringLiteral("SELECT id, tx_id, data FROM ps_crud WHERE tx_id IS NULL ORDER BY id"))
        : execute(QStringLiteral("SELECT id, tx_id, data FROM ps_crud WHERE tx_id = ? ORDER BY id"), {txId});
    CrudTransaction tx;
    tx.transactionId = txId.toLongLong();
    for (const Row &row : rows) {
        const QJsonObject data = QJsonDocument::fromJson(row.value(QStringLiteral("data")).toString().toUtf8()).object();
        CrudEntry entry;
        entry.clientId = row.value(QStringLiteral("id")).toLongLong();
        entry.transactionId = tx.transactionId;
        entry.op = updateTypeFromName(data.value(QStringLiteral("op")).toString()).value_or(UpdateType::Put);
        entry.table = data.value(QStringLiteral("type")).toString();
        entry.id = data.value(QStringLiteral("id")).toString();
        if (data.contains(QStringLiteral("data")))
            entry.opData = data.value(QStringLiteral("data")).toObject();
        tx.crud.append(std::move(entry));
    }
    return tx;
}

// Drops the entries up to and including clientId, normally the last one of an uploaded
// transaction. Entries queued during the upload have higher ids and stay.
void DatabaseCore::removeCrudUpTo(qint64 clientId)
{
    writeTransaction([&](SqlContext &) { execute(QStringLiteral("DELETE FROM ps_crud WHERE id <= ?"), {clientId}); });
}

} // namespace corvane::sync
