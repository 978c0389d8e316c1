#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QThreadPool;

namespace SQLite {
class Database;
}

namespace corvane::cloud {

// One stored object.
struct ObjectInfo {
    QString key;
    QString owner;
    qint64 size = 0;
    QByteArray etag; // without quotes: the MD5 in hex, or "<hex>-<parts>" for a multipart object
    QString contentType;
    // The file on disk; empty for an object kept as the parts it was
    // uploaded in.
    QString path;
    // Where the object's bytes are, in order: its one file, or its parts.
    struct Piece {
        QString path;
        qint64 size = 0;
    };
    QList<Piece> pieces;
};

// A multipart upload in progress.
struct MultipartUpload {
    QString uploadId;
    QString key;
    QString owner;
    QString contentType;
};

struct UploadedPart {
    int partNumber = 0;
    QByteArray etag; // without quotes
    qint64 size = 0;
};

// The built-in object storage: objects are files under `root` (beside the
// data file), their metadata rows in the data file. Keys are
// "<owner>/<type>/<fileId>.<ext>" (see cloud/README.md); every file path is
// built from a checked key and never leaves the root.
class ObjectStore {
public:
    static const QStringList &types();
    static bool isValidType(const QString &type);
    static bool isValidFileId(const QString &id);   // letters, digits, "-" and "_"; 1 to 128
    static bool isValidExtension(const QString &ext); // letters and digits; 1 to 16
    // A path-safe name for an owner id (ids with other characters are hashed).
    static QString ownerSegment(const QString &owner);
    // The key of (owner, type, fileId, ext), empty when any part is invalid.
    static QString keyFor(const QString &owner, const QString &type, const QString &fileId, const QString &ext);

    ObjectStore(SQLite::Database &db, QString root);
    // Waits for the part folders still being removed.
    ~ObjectStore();

    const QString &root() const { return m_root; }
    // The file of a key (it may not exist yet); empty for a key that would
    // lead outside the root.
    QString pathFor(const QString &key) const;
    QString pathFor(const QString &owner, const QString &type, const QString &fileId, const QString &ext) const;
    std::optional<ObjectInfo> object(const QString &key) const;

    // Writes one object or part to a temporary file while hashing it; commit
    // moves it into place at once.
    class Writer {
    public:
        ~Writer();
        bool write(const char *data, qint64 size);
        qint64 size() const { return m_size; }
        QByteArray md5Hex() const { return m_md5.result().toHex(); }

    private:
        friend class ObjectStore;
        explicit Writer(const QString &tempPath);
        QFile m_file;
        QCryptographicHash m_md5{QCryptographicHash::Md5};
        qint64 m_size = 0;
        bool m_committed = false;
        qint64 m_flushedTo = 0; // handed to the disk up to here
    };
    std::unique_ptr<Writer> beginWrite();
    // Commits a finished writer as the object `key`. False on a disk failure.
    bool commitObject(Writer &writer, const QString &key, const QString &owner,
                      const QString &contentType);
    // Removes an object and its file; false when there was none.
    bool removeObject(const QString &key);
    // Copies a file into the store as one object, atomically (how processed
    // files are put next to the uploads).
    bool putFromFile(const QString &owner, const QString &type, const QString &fileId, const QString &ext,
                     const QString &contentType, const QString &sourcePath, QString *error = nullptr);

    // Upload ids made here: 32 lower-case hex digits (128 random bits). Only
    // such ids name a folder of parts.
    static bool isValidUploadId(const QString &uploadId);
    static QString newUploadId();

    // Opens a multipart upload and returns its id; `uploadId` given: records
    // an upload that another store opened under that id.
    QString createMultipart(const QString &key, const QString &owner, const QString &contentType,
                            const QString &uploadId = {});
    std::optional<MultipartUpload> multipart(const QString &uploadId) const;
    void setMultipartKey(const QString &uploadId, const QString &key);
    // Records a part (its bytes flushed by flushPart) and moves its file into
    // the upload's folder. With a write-ahead log the commit does not wait
    // for the log to reach the disk: the caller makes the commit and the
    // part's name durable through a CommitSync before it tells anyone the
    // part is stored.
    bool commitPart(Writer &writer, const QString &uploadId, int partNumber, QByteArray *etag);
    // The data file's write-ahead log, when commits may leave its sync to a
    // CommitSync; empty when every commit syncs itself (an in-memory data
    // file, or one without a write-ahead log).
    const QString &writeAheadLog() const { return m_writeAheadLog; }
    std::vector<UploadedPart> parts(const QString &uploadId) const;
    // The file of a stored part; empty for an upload whose parts are kept elsewhere.
    QString partFile(const QString &uploadId, int partNumber) const;

    enum class CompleteResult { Ok, NoSuchUpload, InvalidPart, InvalidPartOrder, EntityTooSmall, Failed };
    static constexpr qint64 kMinPartSize = 5 * 1024 * 1024; // all parts but the last
    // A completed upload is kept as its listed parts, in their order (no
    // bytes are copied): each part is on disk since its PUT was answered.
    // Completing takes three steps, so the file work can run off the event
    // loop: planComplete checks the listed parts (ascending numbers, matching
    // ETags), keepParts links them into the object's own folder and flushes
    // that folder (touching no database, on any thread), finishComplete
    // records the object and forgets the upload.
    struct CompletePlan {
        QString uploadId;
        QString key;
        QString owner;
        QString contentType;
        QString folder;          // the object's folder of parts
        QStringList sources;     // the listed part files of the upload, in order
        QList<int> numbers;      // their part numbers
        QList<qint64> sizes;     // their sizes
        QByteArray etag;         // without quotes
    };
    CompleteResult planComplete(const QString &uploadId, const std::vector<UploadedPart> &listed,
                                CompletePlan *plan) const;
    static bool keepParts(const CompletePlan &plan);
    CompleteResult finishComplete(const CompletePlan &plan, bool kept);
    // Writes the object's bytes into one file at `target` (not flushed: a
    // working copy), on any thread.
    static bool copyPieces(const QList<ObjectInfo::Piece> &pieces, const QString &target);
    // All three at once.
    CompleteResult completeMultipart(const QString &uploadId, const std::vector<UploadedPart> &listed,
                                     QByteArray *etag = nullptr);
    // Forgets the upload at once; its part files are removed on a worker
    // thread (gigabytes of parts take a while to unlink).
    bool abortMultipart(const QString &uploadId);
    // Flushes a part written by `writer` to disk (on any thread): a part is
    // durable before its PUT is answered.
    static bool flushPart(Writer &writer);

private:
    QString tempPath() const;
    QString partsFolder(const QString &uploadId) const; // empty for an id not made here
    QString keptFolder(const QString &name) const; // the parts of a completed object
    void removeOrphanParts();
    // After a commit that replaced or removed an object: its earlier bytes go
    // (off the event loop), unless they are still the object's.
    struct Stored {
        bool found = false;
        QString keptId; // the folder of parts it is kept as, empty for one file
    };
    Stored stored(const QString &key) const;
    void dropEarlier(const QString &key, const Stored &earlier, const Stored &now);
    void removeLater(const QString &path);
    void forgetMultipart(const QString &uploadId); // its rows, inside the caller's transaction
    void removeParts(const QString &uploadId);     // its part files, off the event loop
    bool record(const QString &key, const QString &owner, qint64 size, const QByteArray &etag,
                const QString &contentType, const QString &parts = {});

    SQLite::Database &m_db;
    QString m_root;
    QString m_writeAheadLog;
    std::unique_ptr<QThreadPool> m_removals;
};

// Makes commits that did not wait for the disk durable, on a thread of its
// own and many at once: one sync of the write-ahead log covers every commit
// made before it, so parts finishing together share it, and the event loop
// never waits for it.
class CommitSync {
public:
    // `writeAheadLog` empty: the commits synced themselves; only the folders
    // are synced.
    explicit CommitSync(QString writeAheadLog);
    // Finishes what was asked before it returns.
    ~CommitSync();
    CommitSync(const CommitSync &) = delete;
    CommitSync &operator=(const CommitSync &) = delete;

    // Runs `done` on the syncing thread once every commit made before this
    // call is on disk, with `folder` and the folder holding it (so a name
    // moved into `folder` is kept); false when a sync failed.
    void after(const QString &folder, std::function<void(bool ok)> done);

private:
    struct Request {
        QString folder;
        std::function<void(bool)> done;
    };
    void run();

    const QString m_writeAheadLog;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Request> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace corvane::cloud
