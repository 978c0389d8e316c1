/*
 * Sets up the surroundings in which saved files are processed and read back. written() produces a
 * file and its record, the writer hands it through targets() to the queue, and column(),
 * vesksRows() and sidecar() show what reached the database and the disk. setUp() has to run before
 * any of these, because it creates the database, the folders and the recording they refer to. The
 * journal state and the root override outlive a single test, so both setUp() and tearDown() reset
 * the writer.
 */
#pragma once

// A real database with the application's schema, the repositories on it, and
// a media queue that records what it is given and runs each update hook in
// the database's write transaction. The application folder points at a
// temporary one.

#include "../database/database_fixture.h"
#include "app/repositories/recording_repository.h"
#include "app/repositories/vesk_repository.h"
#include "app/services/storage/app_paths.h"
#include "app/services/sync/session_services.h"
#include "app/state/recording/editor_saved_files_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <functional>
#include <stdexcept>

namespace corvane::testing {

// Keeps saved, assets and sizes in step: the same index in each describes the same file. Calls
// that throw add to none of them, so tests read these lists as the exact order of successful
// saves.
class RecordingFileQueue final : public EditorFileQueue {
public:
    RecordingFileQueue(QString dir, sync::SyncDatabase &db) : m_dir(std::move(dir)), m_db(db) {}
    QString getStorageDirectory() const override { return m_dir; }
    QString filesOwnerId() const override { return QStringLiteral("owner-1"); }
    QCoro::Task<void> saveFile(QString id, qint64 size, std::optional<PodcastAsset> asset,
                               AttachmentUpdateHook hook) override
    {
        // A refusal comes before the hook runs, so a refused file leaves neither a row nor an
        // entry in the lists.
        if (failWhen && failWhen(id))
            throw std::runtime_error("queue refused " + id.toStdString());
        if (beforeSave)
            beforeSave(id);
        if (hook) {
            // Awaiting the transaction here means the hook's rows are written before the id is
            // recorded. If the transaction throws, the exception leaves saveFile and the lists
            // stay unchanged.
            auto writing = m_db.writeTransaction(hook);
            co_await std::move(writing);
        }
        saved << id;
        assets << asset;
        sizes << size;
        if (afterSave)
            afterSave(id);
    }

    QCoro::Task<void> registerExtraAsset(PodcastAsset asset) override
    {
        extraAssets << asset;
        co_return;
    }
    // Waits for `arrival` when a test set one.
    QCoro::Task<void> waitForLocal(QString filename) override
    {
        if (arrival) {
            // The local copy keeps the completion alive while this coroutine is suspended, even if
            // the test replaces `arrival` meanwhile.
            const auto waiting = arrival;
            co_await waiting->wait();
        }
        // The name is resolved against the parent of the attachments folder, so it has to include
        // its subfolder, as in "transcripts/<id>.json".
        if (!QFileInfo(QFileInfo(m_dir).path() + "/" + filename).isFile())
            throw std::runtime_error("never arrived: " + filename.toStdString());
    }

    QList<PodcastAsset> extraAssets;
    std::shared_ptr<Completion> arrival;
    QStringList saved;
    QList<std::optional<PodcastAsset>> assets;
    QList<qint64> sizes;
    // Assigning {} turns the refusals off again, which is how a test lets a journaled file succeed
    // on the next run.
    std::function<bool(const QString &)> failWhen;
    std::function<void(const QString &)> beforeSave; // a test's kill point
    std::function<void(const QString &)> afterSave;  // one once the file is queued and its row written

private:
    QString m_dir;
    // Not owned: the database has to outlive the queue.
    sync::SyncDatabase &m_db;
};

inline QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// The database, repositories and queue, usable beside another fixture.
struct SavedFilesWorld {
    void setUp()
    {
        transport = std::make_shared<FakeTransport>();
        db = std::make_unique<sync::SyncDatabase>(dir.filePath(QStringLiteral("veskpodcast.db")), localTables(), clock,
                                                  timers, transport);
        runTask(db->initialize());
        EditorSavedFilesWriter::resetForTesting();
        // The override has to be in place before the attachments path is asked for, since that
        // path is derived from the root and is then kept for the whole test.
        AppPaths::setRootOverride(dir.filePath(QStringLiteral("support")));
        attachments = AppPaths::attachments(true);
        recordings = std::make_unique<RecordingRepository>(*db);
        vesks = std::make_unique<VeskRepository>(*db);
        queue = std::make_shared<RecordingFileQueue>(attachments, *db);
        recordingId = newUuid();
        // The owner matches filesOwnerId() and the owner given in targets().
        exec(QStringLiteral("INSERT INTO recordings (id, owner_id) VALUES (?, 'owner-1')"), {recordingId});
    }
    void tearDown()
    {
        EditorSavedFilesWriter::resetForTesting();
        AppPaths::setRootOverride({});
        // The queue and the repositories were built on *db, so they go before it. Copies of the
        // shared queue, such as those in a SavedFilesTargets, must not be used after this.
        queue.reset();
        vesks.reset();
        recordings.reset();
        db.reset();
    }
    sync::Rows all(const QString &sql, const QVariantList &params = {}) { return runTask(db->getAll(sql, params)); }
    void exec(const QString &sql, const QVariantList &params = {}) { runTask(db->execute(sql, params)); }

    // The same queue fills two of the roles. The repositories are passed as plain pointers, so the
    // result is valid only until tearDown().
    SavedFilesTargets targets() const { return {queue, recordings.get(), vesks.get(), queue, QStringLiteral("owner-1")}; }

    // A file the engine wrote: "<attachments>/<uuid>.<ext>".
    engine::SavedFile written(engine::SavedFileType type, std::optional<QString> audioFileId = std::nullopt,
                              bool onDisk = true)
    {
        // The id serves as both the record's uuid and the file's base name. Clearing a recording
        // relies on that match when it decides which files it may delete.
        const QString uuid = newUuid();
        const bool wav = type == engine::SavedFileType::sessionAudio;
        const QString path = attachments + "/" + uuid + (wav ? ".wav" : ".bin");
        // With onDisk false the record names a path where nothing exists, which stands for a file
        // that has gone missing.
        if (onDisk) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write("payload");
        }
        engine::SavedFile s;
        s.uuid = uuid.toStdString();
        s.fileType = type;
        s.path = path.toStdString();
        if (audioFileId)
            s.audioFileId = audioFileId->toStdString();
        return s;
    }
    QString column(const QString &name)
    {
        // A column name cannot be bound as a parameter, so it is put into the text; pass fixed
        // names. A NULL column reads as an empty string, which the tests take as "not pointed
        // yet".
        return all(QStringLiteral("SELECT %1 FROM recordings WHERE id = ?").arg(name), {recordingId})
            .value(0)
            .value(name)
            .toString();
    }
    sync::Rows vesksRows()
    {
        return all(QStringLiteral("SELECT id, audio_key, units_file_id FROM vesks WHERE recording_id = ? ORDER BY created_at"),
                   {recordingId});
    }
    QString sidecar() const { return attachments + "/pending_saved_files_" + recordingId + ".json"; }
    // The recording's media as the media queue keeps them: the audio as
    // "<attachments>/<audioId>.wav", the transcript under "transcripts/", and
    // the source's row.
    void layOutMedia(const QString &audio, const QString &transcript, const QString &audioId)
    {
        // The audio is filed under its own id but the transcript under the recording's id. The
        // row's audio_key ties the audio to the recording.
        QFile::copy(audio, attachments + "/" + audioId + ".wav");
        QDir().mkpath(QFileInfo(attachments).path() + "/transcripts");
        QFile::copy(transcript, QFileInfo(attachments).path() + "/transcripts/" + recordingId + ".json");
        exec(QStringLiteral("INSERT INTO vesks (id, recording_id, owner_id, audio_key, audio_ext, created_at) "
                            "VALUES (?, ?, 'owner-1', ?, 'wav', '2026-01-01T00:00:00Z')"),
             {newUuid(), recordingId, audioId});
    }

    // Declared first so that it is destroyed last, after the database that lives inside it. The
    // clock likewise precedes the timers, which are built on it.
    QTemporaryDir dir = makeTempDir();
    FakeClock clock;
    FakeTimerFactory timers{clock};
    std::shared_ptr<FakeTransport> transport;
    std::unique_ptr<sync::SyncDatabase> db;
    QString attachments;
    std::unique_ptr<RecordingRepository> recordings;
    std::unique_ptr<VeskRepository> vesks;
    std::shared_ptr<RecordingFileQueue> queue;
    QString recordingId;
    EditorSavedFilesWriter writer;
};

// Forwards the test hooks to the world, which stays a separate struct so that another fixture can
// hold one.
class SavedFilesFixture : public ::testing::Test, public SavedFilesWorld {
public:
    void SetUp() override { setUp(); }
    void TearDown() override { tearDown(); }
};

} // namespace corvane::testing
