#include "cloud/object_store.h"

#include "cloud/sql_values.h"
#include "corvane/url_safe.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>

namespace corvane::cloud {

namespace {

using sql::text;
using sql::utf8;

// Appends `source` to the open file `out` in the kernel where it can (no
// copy through user space), else through a small buffer.
bool appendFile(const QString &source, int out)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0)
            break;
        if (n > 0)
            continue;
        // Not supported between these files: the portable way, from where it stopped.
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (;;) {
            const ssize_t r = ::read(in, buffer.data(), buffer.size());
            if (r == 0)
                break;
            if (r < 0 || ::write(out, buffer.constData(), r) != r) {
                ok = false;
                break;
            }
        }
        break;
    }
    ::close(in);
    return ok;
}

} // namespace

const QStringList &ObjectStore::types()
{
    static const QStringList t = {QStringLiteral("recording"), QStringLiteral("vesk_audio"),
                                  QStringLiteral("vesk_units"), QStringLiteral("veskproj"),
                                  QStringLiteral("transcript"), QStringLiteral("assets")};
    return t;
}

bool ObjectStore::isValidType(const QString &type)
{
    return types().contains(type);
}

bool ObjectStore::isValidFileId(const QString &id)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return re.match(id).hasMatch();
}

bool ObjectStore::isValidExtension(const QString &ext)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9]{1,16}$"));
    return re.match(ext).hasMatch();
}

QString ObjectStore::ownerSegment(const QString &owner)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    if (plain.match(owner).hasMatch())
        return owner;
    return QStringLiteral("u-") +
           QString::fromLatin1(QCryptographicHash::hash(owner.toUtf8(), QCryptographicHash::Sha256).toHex().left(40));
}

QString ObjectStore::keyFor(const QString &owner, const QString &type, const QString &fileId, const QString &ext)
{
    if (owner.isEmpty() || !isValidType(type) || !isValidFileId(fileId) || !isValidExtension(ext))
        return {};
    return ownerSegment(owner) + QLatin1Char('/') + type + QLatin1Char('/') + fileId + QLatin1Char('.') + ext;
}

ObjectStore::ObjectStore(SQLite::Database &db, QString root)
    : m_db(db), m_root(QDir(root).absolutePath()), m_removals(std::make_unique<QThreadPool>())
{
    m_removals->setMaxThreadCount(1);
    QDir().mkpath(m_root + QStringLiteral("/objects"));
    QDir().mkpath(m_root + QStringLiteral("/uploads"));
    QDir().mkpath(m_root + QStringLiteral("/multipart"));
    // Writes cut off by an earlier stop left their temporary files here.
    QDir(m_root + QStringLiteral("/tmp")).removeRecursively();
    QDir().mkpath(m_root + QStringLiteral("/tmp"));
    m_db.exec("CREATE TABLE IF NOT EXISTS objects(key TEXT PRIMARY KEY, owner TEXT NOT NULL, size INTEGER NOT NULL,"
              " etag TEXT NOT NULL, content_type TEXT, stored_at INTEGER)");
    // `parts`: for an object kept as the parts it was uploaded in,
    // "<uploadId>;<number>:<size>;..." in the object's order; null for one file.
    if (!m_db.execAndGet("SELECT COUNT(*) FROM pragma_table_info('objects') WHERE name = 'parts'").getInt())
        m_db.exec("ALTER TABLE objects ADD COLUMN parts TEXT");
    m_db.exec("CREATE TABLE IF NOT EXISTS multipart_uploads(upload_id TEXT PRIMARY KEY, key TEXT NOT NULL,"
              " owner TEXT NOT NULL, content_type TEXT)");
    m_db.exec("CREATE TABLE IF NOT EXISTS multipart_parts(upload_id TEXT NOT NULL, part_number INTEGER NOT NULL,"
              " etag TEXT NOT NULL, size INTEGER NOT NULL, PRIMARY KEY(upload_id, part_number))");
    // A commit is in the log once written there; syncing the log (which
    // SQLite names after the data file) makes it durable.
    const char *file = sqlite3_db_filename(m_db.getHandle(), "main");
    if (file && *file && m_db.execAndGet("PRAGMA journal_mode").getString() == "wal")
        m_writeAheadLog = QFile::decodeName(file) + QStringLiteral("-wal");
    removeOrphanParts();
}

ObjectStore::~ObjectStore()
{
    m_removals->waitForDone();
}

bool ObjectStore::isValidUploadId(const QString &uploadId)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{32}$"));
    return re.match(uploadId).hasMatch();
}

QString ObjectStore::newUploadId()
{
    QByteArray raw(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), 4);
    return QString::fromLatin1(raw.toHex());
}

void ObjectStore::removeOrphanParts()
{
    // Part folders of uploads that no longer exist (completed or aborted
    // while a removal failed, or from an earlier version) are not kept.
    QDir uploads(m_root + QStringLiteral("/uploads"));
    for (const QString &name : uploads.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (isValidUploadId(name) && multipart(name))
            continue;
        QDir(uploads.filePath(name)).removeRecursively();
    }
    // Nor are the folders of objects no row names (a completion cut off
    // before its row was written, an object removed while the removal failed).
    QSet<QString> kept;
    SQLite::Statement q(m_db, "SELECT parts FROM objects WHERE parts IS NOT NULL");
    while (q.executeStep())
        kept.insert(text(q.getColumn(0)).section(QLatin1Char(';'), 0, 0));
    QDir objects(m_root + QStringLiteral("/multipart"));
    for (const QString &name : objects.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (!kept.contains(name))
            QDir(objects.filePath(name)).removeRecursively();
}

QString ObjectStore::keptFolder(const QString &name) const
{
    // "<upload id>.<16 hex digits>": each completion links into a folder of
    // its own, so two completions of one upload never share one.
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{32}\\.[0-9a-f]{16}$"));
    return re.match(name).hasMatch() ? m_root + QStringLiteral("/multipart/") + name : QString();
}

QString ObjectStore::partsFolder(const QString &uploadId) const
{
    return isValidUploadId(uploadId) ? m_root + QStringLiteral("/uploads/") + uploadId : QString();
}

QString ObjectStore::pathFor(const QString &key) const
{
    static const QRegularExpression segment(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    const QStringList parts = key.split(QLatin1Char('/'));
    if (parts.size() != 3)
        return {};
    for (const QString &p : parts)
        if (!segment.match(p).hasMatch())
            return {};
    const QString path = QDir::cleanPath(m_root + QStringLiteral("/objects/") + key);
    if (!path.startsWith(m_root + QStringLiteral("/objects/")))
        return {};
    return path;
}

QString ObjectStore::pathFor(const QString &owner, const QString &type, const QString &fileId, const QString &ext) const
{
    const QString key = keyFor(owner, type, fileId, ext);
    return key.isEmpty() ? QString() : pathFor(key);
}

std::optional<ObjectInfo> ObjectStore::object(const QString &key) const
{
    SQLite::Statement q(m_db, "SELECT owner, size, etag, content_type, parts FROM objects WHERE key = ?");
    q.bind(1, utf8(key));
    if (!q.executeStep())
        return std::nullopt;
    const QString path = pathFor(key);
    if (path.isEmpty())
        return std::nullopt;
    ObjectInfo info{key, text(q.getColumn(0)), q.getColumn(1).getInt64(), text(q.getColumn(2)).toLatin1(),
                    text(q.getColumn(3)), path, {}};
    if (q.getColumn(4).isNull()) {
        if (!QFileInfo::exists(path))
            return std::nullopt;
        info.pieces.append({path, info.size});
        return info;
    }
    // Kept as its parts.
    const QStringList manifest = text(q.getColumn(4)).split(QLatin1Char(';'));
    const QString folder = keptFolder(manifest.value(0));
    if (folder.isEmpty() || !QFileInfo::exists(folder))
        return std::nullopt;
    info.path.clear();
    qint64 total = 0;
    for (qsizetype i = 1; i < manifest.size(); ++i) {
        bool okNumber = false;
        bool okSize = false;
        const int number = manifest[i].section(QLatin1Char(':'), 0, 0).toInt(&okNumber);
        const qint64 size = manifest[i].section(QLatin1Char(':'), 1, 1).toLongLong(&okSize);
        if (!okNumber || !okSize || number < 1 || size < 0)
            return std::nullopt;
        info.pieces.append({folder + QStringLiteral("/%1.part").arg(number), size});
        total += size;
    }
    if (total != info.size)
        return std::nullopt;
    return info;
}

ObjectStore::Stored ObjectStore::stored(const QString &key) const
{
    SQLite::Statement q(m_db, "SELECT parts FROM objects WHERE key = ?");
    q.bind(1, utf8(key));
    if (!q.executeStep())
        return {};
    return {true, q.getColumn(0).isNull() ? QString() : text(q.getColumn(0)).section(QLatin1Char(';'), 0, 0)};
}

void ObjectStore::dropEarlier(const QString &key, const Stored &earlier, const Stored &now)
{
    if (!earlier.found)
        return;
    if (!earlier.keptId.isEmpty() && earlier.keptId != now.keptId) {
        const QString folder = keptFolder(earlier.keptId);
        if (!folder.isEmpty())
            removeLater(folder);
    } else if (earlier.keptId.isEmpty() && !now.keptId.isEmpty()) {
        removeLater(pathFor(key)); // one file replaced by parts
    }
}

void ObjectStore::removeLater(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    // Moved aside at once (the temporary folder is emptied at every start,
    // should the removal not finish), then unlinked off the event loop.
    const QString gone = tempPath();
    const bool moved = ::rename(QFile::encodeName(path).constData(), QFile::encodeName(gone).constData()) == 0;
    m_removals->start([target = moved ? gone : path] {
        if (QFileInfo(target).isDir())
            QDir(target).removeRecursively();
        else
            QFile::remove(target);
    });
}

ObjectStore::Writer::Writer(const QString &tempPath) : m_file(tempPath) {}

ObjectStore::Writer::~Writer()
{
    if (!m_committed)
        m_file.remove(); // an upload that did not finish leaves nothing behind
}

bool ObjectStore::Writer::write(const char *data, qint64 size)
{
    if (m_file.write(data, size) != size)
        return false;
    m_md5.addData(QByteArrayView(data, size));
    m_size += size;
    // The disk starts on what has arrived while the rest comes, so the flush
    // before the answer waits only for the last megabyte. A small step: with
    // six parts coming at once each grows at a sixth of the link's speed, and
    // a step of 8 MiB left the disk idle for most of a 10 MiB part, then all
    // six parts to write while the link waited.
    constexpr qint64 kWriteBehind = 1024 * 1024;
    if (m_size - m_flushedTo >= kWriteBehind && m_file.flush()) {
        ::sync_file_range(m_file.handle(), m_flushedTo, m_size - m_flushedTo, SYNC_FILE_RANGE_WRITE);
        m_flushedTo = m_size;
    }
    return true;
}

bool ObjectStore::flushPart(Writer &writer)
{
    return writer.m_file.flush() && ::fdatasync(writer.m_file.handle()) == 0;
}

QString ObjectStore::tempPath() const
{
    return m_root + QStringLiteral("/tmp/") + QString::fromLatin1(randomToken(12).toHex());
}

std::unique_ptr<ObjectStore::Writer> ObjectStore::beginWrite()
{
    std::unique_ptr<Writer> w(new Writer(tempPath()));
    if (!w->m_file.open(QIODevice::WriteOnly))
        return nullptr;
    return w;
}

bool ObjectStore::record(const QString &key, const QString &owner, qint64 size, const QByteArray &etag,
                         const QString &contentType, const QString &parts)
{
    SQLite::Statement q(m_db, "INSERT OR REPLACE INTO objects(key, owner, size, etag, content_type, stored_at, parts)"
                              " VALUES (?, ?, ?, ?, ?, strftime('%s','now'), ?)");
    if (parts.isEmpty())
        q.bind(6);
    else
        q.bind(6, utf8(parts));
    q.bind(1, utf8(key));
    q.bind(2, utf8(owner));
    q.bind(3, static_cast<int64_t>(size));
    q.bind(4, etag.toStdString());
    q.bind(5, utf8(contentType));
    q.exec();
    return true;
}

bool ObjectStore::commitObject(Writer &w, const QString &key, const QString &owner, const QString &contentType)
{
    Writer *writer = &w;
    const QString path = pathFor(key);
    if (path.isEmpty() || writer->m_committed)
        return false;
    writer->m_file.close();
    const QString temp = writer->m_file.fileName();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The row first: when the data file is locked by another writer this
    // throws before the file is touched, so an object is never left with
    // another object's size and ETag.
    SQLite::Transaction tx(m_db, SQLite::TransactionBehavior::IMMEDIATE);
    const Stored earlier = stored(key);
    record(key, owner, writer->size(), writer->md5Hex(), contentType);
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
        return false; // the row is rolled back
    writer->m_committed = true;
    tx.commit();
    dropEarlier(key, earlier, {true, {}});
    return true;
}

bool ObjectStore::removeObject(const QString &key)
{
    const QString path = pathFor(key);
    if (path.isEmpty())
        return false;
    const Stored earlier = stored(key);
    SQLite::Statement q(m_db, "DELETE FROM objects WHERE key = ?");
    q.bind(1, utf8(key));
    const bool had = q.exec() > 0;
    if (!earlier.keptId.isEmpty())
        removeLater(keptFolder(earlier.keptId)); // its parts go with it
    return QFile::remove(path) || had;
}

bool ObjectStore::putFromFile(const QString &owner, const QString &type, const QString &fileId, const QString &ext,
                              const QString &contentType, const QString &sourcePath, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QString key = keyFor(owner, type, fileId, ext);
    if (key.isEmpty())
        return fail(QStringLiteral("invalid type, file id or extension"));
    QFile in(sourcePath);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(sourcePath));
    auto writer = beginWrite();
    if (!writer)
        return fail(QStringLiteral("cannot write into the object storage"));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0 || (n > 0 && !writer->write(buffer.constData(), n)))
            return fail(QStringLiteral("copy failed"));
        if (n == 0)
            break;
    }
    if (!commitObject(*writer, key, owner, contentType))
        return fail(QStringLiteral("cannot store the object"));
    return true;
}

QString ObjectStore::createMultipart(const QString &key, const QString &owner, const QString &contentType,
                                     const QString &uploadId)
{
    const QString id = uploadId.isEmpty() ? newUploadId() : uploadId;
    SQLite::Statement q(m_db, "INSERT INTO multipart_uploads(upload_id, key, owner, content_type) VALUES (?, ?, ?, ?)");
    q.bind(1, utf8(id));
    q.bind(2, utf8(key));
    q.bind(3, utf8(owner));
    q.bind(4, utf8(contentType));
    q.exec();
    if (uploadId.isEmpty())
        QDir().mkpath(partsFolder(id));
    return id;
}

std::optional<MultipartUpload> ObjectStore::multipart(const QString &uploadId) const
{
    SQLite::Statement q(m_db, "SELECT key, owner, content_type FROM multipart_uploads WHERE upload_id = ?");
    q.bind(1, utf8(uploadId));
    if (!q.executeStep())
        return std::nullopt;
    return MultipartUpload{uploadId, text(q.getColumn(0)), text(q.getColumn(1)), text(q.getColumn(2))};
}

namespace {

// While it lives, commits write the log without syncing it (where they
// would): the caller syncs it through a CommitSync instead.
class LogSyncLeftToCaller {
public:
    LogSyncLeftToCaller(SQLite::Database &db, bool leave) : m_db(db)
    {
        if (!leave)
            return;
        const int level = m_db.execAndGet("PRAGMA synchronous").getInt();
        if (level > 1) { // FULL or EXTRA: NORMAL skips the sync at commit
            m_db.exec("PRAGMA synchronous=NORMAL");
            m_restore = level;
        }
    }
    ~LogSyncLeftToCaller()
    {
        if (m_restore >= 0)
            m_db.tryExec("PRAGMA synchronous=" + std::to_string(m_restore));
    }
    LogSyncLeftToCaller(const LogSyncLeftToCaller &) = delete;
    LogSyncLeftToCaller &operator=(const LogSyncLeftToCaller &) = delete;

private:
    SQLite::Database &m_db;
    int m_restore = -1;
};

} // namespace

bool ObjectStore::commitPart(Writer &w, const QString &uploadId, int partNumber, QByteArray *etag)
{
    Writer *writer = &w;
    if (writer->m_committed || !multipart(uploadId) || partNumber < 1 || partNumber > 10000)
        return false;
    const QString folder = partsFolder(uploadId);
    if (folder.isEmpty())
        return false; // an upload another store opened keeps no parts here
    writer->m_file.close();
    const QString path = folder + QStringLiteral("/%1.part").arg(partNumber);
    // Declared before the transaction: the setting is back once it ends.
    const LogSyncLeftToCaller deferred(m_db, !m_writeAheadLog.isEmpty());
    // As with an object: the row first, so a locked data file leaves the
    // part as it was.
    SQLite::Transaction tx(m_db, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement q(m_db, "INSERT OR REPLACE INTO multipart_parts(upload_id, part_number, etag, size)"
                              " VALUES (?, ?, ?, ?)");
    q.bind(1, utf8(uploadId));
    q.bind(2, partNumber);
    q.bind(3, writer->md5Hex().toStdString());
    q.bind(4, static_cast<int64_t>(writer->size()));
    q.exec();
    if (::rename(QFile::encodeName(writer->m_file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    writer->m_committed = true;
    tx.commit();
    if (etag)
        *etag = writer->md5Hex();
    return true;
}

void ObjectStore::setMultipartKey(const QString &uploadId, const QString &key)
{
    SQLite::Statement q(m_db, "UPDATE multipart_uploads SET key = ? WHERE upload_id = ?");
    q.bind(1, utf8(key));
    q.bind(2, utf8(uploadId));
    q.exec();
}

std::vector<UploadedPart> ObjectStore::parts(const QString &uploadId) const
{
    SQLite::Statement q(m_db, "SELECT part_number, etag, size FROM multipart_parts WHERE upload_id = ?"
                              " ORDER BY part_number");
    q.bind(1, utf8(uploadId));
    std::vector<UploadedPart> out;
    while (q.executeStep())
        out.push_back({q.getColumn(0).getInt(), text(q.getColumn(1)).toLatin1(), q.getColumn(2).getInt64()});
    return out;
}

ObjectStore::CompleteResult ObjectStore::planComplete(const QString &uploadId, const std::vector<UploadedPart> &listed,
                                                      CompletePlan *plan) const
{
    const auto upload = multipart(uploadId);
    if (!upload)
        return CompleteResult::NoSuchUpload;
    if (listed.empty())
        return CompleteResult::InvalidPart;
    const auto stored = parts(uploadId);
    QCryptographicHash md5s(QCryptographicHash::Md5);
    int previous = 0;
    const QString folder = partsFolder(uploadId);
    const QString kept = keptFolder(uploadId + QLatin1Char('.') +
                                     QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0'));
    if (pathFor(upload->key).isEmpty() || folder.isEmpty() || kept.isEmpty())
        return CompleteResult::Failed;
    *plan = CompletePlan{uploadId, upload->key, upload->owner, upload->contentType, kept, {}, {}, {}, {}};
    for (size_t i = 0; i < listed.size(); ++i) {
        const auto &l = listed[i];
        if (l.partNumber <= previous)
            return CompleteResult::InvalidPartOrder;
        previous = l.partNumber;
        const auto it = std::find_if(stored.begin(), stored.end(),
                                     [&](const UploadedPart &p) { return p.partNumber == l.partNumber; });
        QByteArray given = l.etag;
        given.replace('"', "");
        if (it == stored.end() || given.toLower() != it->etag)
            return CompleteResult::InvalidPart;
        if (i + 1 < listed.size() && it->size < kMinPartSize)
            return CompleteResult::EntityTooSmall;
        md5s.addData(QByteArray::fromHex(it->etag));
        plan->sources << folder + QStringLiteral("/%1.part").arg(l.partNumber);
        plan->numbers << l.partNumber;
        plan->sizes << it->size;
    }
    plan->etag = md5s.result().toHex() + '-' + QByteArray::number(listed.size());
    return CompleteResult::Ok;
}

namespace {

bool syncPath(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool ObjectStore::keepParts(const CompletePlan &plan)
{
    // Links, not copies: the object's folder names the same files as the
    // upload's, whose folder goes once the object is recorded.
    if (!QDir().mkpath(plan.folder))
        return false;
    for (qsizetype i = 0; i < plan.sources.size(); ++i) {
        const QString target = plan.folder + QStringLiteral("/%1.part").arg(plan.numbers[i]);
        if (::link(QFile::encodeName(plan.sources[i]).constData(), QFile::encodeName(target).constData()) != 0 ||
            QFileInfo(target).size() != plan.sizes[i]) {
            QDir(plan.folder).removeRecursively();
            return false;
        }
    }
    // The parts' bytes are on disk since their PUTs were answered; their
    // new names and the folder itself are made so here.
    if (!syncPath(plan.folder) || !syncPath(QFileInfo(plan.folder).absolutePath())) {
        QDir(plan.folder).removeRecursively();
        return false;
    }
    return true;
}

ObjectStore::CompleteResult ObjectStore::finishComplete(const CompletePlan &plan, bool kept)
{
    // Aborted (or completed by another call) while its parts were linked.
    if (!multipart(plan.uploadId)) {
        removeLater(plan.folder);
        return CompleteResult::NoSuchUpload;
    }
    if (!kept)
        return CompleteResult::Failed;
    const QString name = QFileInfo(plan.folder).fileName();
    QString manifest = name;
    qint64 size = 0;
    for (qsizetype i = 0; i < plan.numbers.size(); ++i) {
        manifest += QStringLiteral(";%1:%2").arg(plan.numbers[i]).arg(plan.sizes[i]);
        size += plan.sizes[i];
    }
    // The object's row and the end of the upload in one go: a locked data
    // file throws here and leaves the upload open (the client completes it
    // again) and any earlier object as it was.
    Stored earlier;
    try {
        SQLite::Transaction tx(m_db, SQLite::TransactionBehavior::IMMEDIATE);
        earlier = stored(plan.key);
        record(plan.key, plan.owner, size, plan.etag, plan.contentType, manifest);
        forgetMultipart(plan.uploadId);
        tx.commit();
    } catch (...) {
        removeLater(plan.folder);
        throw;
    }
    dropEarlier(plan.key, earlier, {true, name});
    removeParts(plan.uploadId); // the object keeps its own links
    return CompleteResult::Ok;
}

ObjectStore::CompleteResult ObjectStore::completeMultipart(const QString &uploadId,
                                                           const std::vector<UploadedPart> &listed, QByteArray *etag)
{
    CompletePlan plan;
    const CompleteResult planned = planComplete(uploadId, listed, &plan);
    if (planned != CompleteResult::Ok)
        return planned;
    const CompleteResult done = finishComplete(plan, keepParts(plan));
    if (done == CompleteResult::Ok && etag)
        *etag = plan.etag;
    return done;
}

bool ObjectStore::copyPieces(const QList<ObjectInfo::Piece> &pieces, const QString &target)
{
    const int out = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return false;
    bool ok = true;
    for (const auto &piece : pieces)
        if (!(ok = appendFile(piece.path, out)))
            break;
    ::close(out);
    if (!ok)
        QFile::remove(target);
    return ok;
}

bool ObjectStore::abortMultipart(const QString &uploadId)
{
    if (!multipart(uploadId))
        return false;
    {
        SQLite::Transaction tx(m_db, SQLite::TransactionBehavior::IMMEDIATE);
        forgetMultipart(uploadId);
        tx.commit();
    }
    removeParts(uploadId);
    return true;
}

void ObjectStore::forgetMultipart(const QString &uploadId)
{
    for (const char *sql : {"DELETE FROM multipart_parts WHERE upload_id = ?", "DELETE FROM multipart_uploads WHERE upload_id = ?"}) {
        SQLite::Statement q(m_db, sql);
        q.bind(1, utf8(uploadId));
        q.exec();
    }
}

void ObjectStore::removeParts(const QString &uploadId)
{
    const QString folder = partsFolder(uploadId);
    if (folder.isEmpty() || !QFileInfo::exists(folder))
        return;
    // Moved aside at once (the temporary folder is emptied at every start,
    // should the removal not finish), then unlinked part by part off the
    // event loop.
    const QString gone = m_root + QStringLiteral("/tmp/parts-") + uploadId;
    const bool moved = ::rename(QFile::encodeName(folder).constData(), QFile::encodeName(gone).constData()) == 0;
    m_removals->start([path = moved ? gone : folder] { QDir(path).removeRecursively(); });
}

QString ObjectStore::partFile(const QString &uploadId, int partNumber) const
{
    const QString folder = partsFolder(uploadId);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/%1.part").arg(partNumber);
}

CommitSync::CommitSync(QString writeAheadLog) : m_writeAheadLog(std::move(writeAheadLog)), m_thread([this] { run(); })
{
}

CommitSync::~CommitSync()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void CommitSync::after(const QString &folder, std::function<void(bool)> done)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back({folder, std::move(done)});
    }
    m_wake.notify_one();
}

void CommitSync::run()
{
    for (;;) {
        std::vector<Request> batch;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            batch.swap(m_queue);
        }
        // Everything in the batch was committed before it was asked for, so
        // before this sync starts.
        bool logSynced = true;
        if (!m_writeAheadLog.isEmpty()) {
            const int fd = ::open(QFile::encodeName(m_writeAheadLog).constData(), O_RDONLY | O_CLOEXEC);
            logSynced = fd >= 0 && ::fdatasync(fd) == 0;
            if (fd >= 0)
                ::close(fd);
        }
        std::map<QString, bool> folders;
        for (const Request &r : batch)
            if (!folders.count(r.folder))
                folders[r.folder] = syncPath(r.folder) && syncPath(QFileInfo(r.folder).absolutePath());
        for (const Request &r : batch)
            r.done(logSynced && folders[r.folder]);
    }
}

} // namespace corvane::cloud
