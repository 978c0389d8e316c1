/*
 * Records the files the engine wrote in the attachment queues and the database, and keeps those
 * that fail for a later run. Each batch is merged with the recording's journal, which is held in
 * memory and mirrored in a JSON sidecar on disk, before any file is processed. Session audio and
 * units go first, and project files are linked only if no session file had to be deferred. The
 * journal, the locks and the clear epochs live in one state shared by the whole process. Work on
 * one recording is chained behind its lock, and a raised epoch tells work already queued or
 * running that its files were cleared.
 */
#include "app/state/recording/editor_saved_files_writer.h"

#include "app/models/vesk.h"
#include "app/repositories/recording_repository.h"
#include "app/repositories/vesk_repository.h"
#include "app/services/app_logger.h"
#include "app/services/engine/debug_log.h"
#include "app/services/storage/app_paths.h"
#include "app/services/storage/local_audio_normalizer.h"
#include "app/services/sync/session_services.h"
#include "app/state/recording/durable_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QUuid>

#include <map>

namespace corvane {

namespace {

using engine::SavedFileType;

// Counts only failures of journal entries that a retry is not expected to cure. An entry goes from
// 0 to 1 to 2 and stays deferred, and the failure that makes it 3 drops it.
constexpr int maxTerminalAttempts = 3;
// Used both to name a sidecar and to search for sidecars on disk, so a changed prefix would leave
// existing ones unfound.
const char *const sidecarPrefix = "pending_saved_files_";

// One journal entry, holding what is needed to process the file again after a restart.
struct PendingSavedFile {
    QString uuid;
    SavedFileType fileType = SavedFileType::veskProject;
    QString path;
    // Set on session units that name their audio file; without it processFile has to work out the
    // pairing.
    std::optional<QString> audioFileId;
    // Survives restarts through the sidecar, so the limit holds across runs.
    int attempts = 0;
};

// The maps carry no mutex of their own, so they have to be used from a single thread.
struct WriterState {
    // Raised by each clear of the recording; a recording without an entry counts as epoch 0.
    QHash<QString, qint64> clearEpoch;
    qint64 globalClearEpoch = 0;
    // The last task in line for each recording; the next one waits for it. An entry here also
    // means that work is running or queued.
    QHash<QString, std::shared_ptr<Completion>> recordingLocks;
    QHash<QString, QList<PendingSavedFile>> journal;
    // Keeps the first path resolved for a recording, so reads, writes and deletes agree on one
    // file even if a later call brings another queue.
    QHash<QString, QString> sidecarPath;
    // Recordings whose sidecar needs no further reading, because its entries are already in the
    // journal or were cleared.
    QSet<QString> sidecarMerged;
};

WriterState &writer()
{
    // Built on first use and shared by all writer objects, which is why a new
    // EditorPersistenceService still sees the journal left by an earlier one.
    static WriterState s;
    return s;
}

QString typeName(SavedFileType t) { return QString::fromStdString(engine::variantName(t)); }

std::optional<SavedFileType> typeFromName(const QString &name)
{
    // Searches by the engine's own names, the same ones toJson writes. An unknown name gives
    // nothing, and fromJson then leaves that entry out.
    for (int32_t i = 0; i < engine::wireEnumCount(SavedFileType{}); ++i)
        if (typeName(SavedFileType(i)) == name)
            return SavedFileType(i);
    return std::nullopt;
}

// These two are linked to vesk rows instead of a recording column, and a failure among them holds
// back the project files.
bool isSessionFile(SavedFileType t) { return t == SavedFileType::sessionAudio || t == SavedFileType::sessionUnits; }

// The recording column a file's id is written to. The compositions travel in
// the named-states file, so namedStates and compositionStates share one
// column: a batch that carries both lets the named-states file keep it
// (processFile skips the composition-states file then).
std::optional<QString> pointerOf(SavedFileType t)
{
    switch (t) {
    case SavedFileType::veskProject: return QStringLiteral("veskproj_file_id");
    case SavedFileType::workingState: return QStringLiteral("working_state_file_id");
    case SavedFileType::namedStates:
    case SavedFileType::compositionStates: return QStringLiteral("named_states_file_id");
    case SavedFileType::detectorState: return QStringLiteral("detector_state_file_id");
    // Types without a column can replace a journal entry in mergeWork only by having the same
    // uuid.
    default: return std::nullopt;
    }
}

// The message text matters beyond the log, because isTerminalStashedFailure recognises failures by
// how it begins.
class StateError : public std::runtime_error {
public:
    explicit StateError(const QString &m) : std::runtime_error(m.toStdString()) {}
};

QJsonObject toJson(const PendingSavedFile &f)
{
    QJsonObject o{{"uuid", f.uuid}, {"fileType", typeName(f.fileType)}, {"path", f.path}, {"attempts", f.attempts}};
    // The key is left out when there is no audio id, and fromJson reads a missing key as none.
    if (f.audioFileId)
        o.insert("audioFileId", *f.audioFileId);
    return o;
}

std::optional<PendingSavedFile> fromJson(const QJsonValue &v)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    // Without uuid, type and path an entry cannot be processed, so it is refused; the other fields
    // have defaults.
    if (!o.value("uuid").isString() || !o.value("fileType").isString() || !o.value("path").isString())
        return std::nullopt;
    const auto type = typeFromName(o.value("fileType").toString());
    if (!type)
        return std::nullopt;
    PendingSavedFile f{o.value("uuid").toString(), *type, o.value("path").toString(), std::nullopt, 0};
    if (o.value("audioFileId").isString())
        f.audioFileId = o.value("audioFileId").toString();
    const QJsonValue a = o.value("attempts");
    // Accepts whole numbers only: 2 is kept as 2, while 2.5 or a missing value leaves the count at
    // 0.
    if (a.isDouble() && a.toDouble() == double(a.toInteger()))
        f.attempts = int(a.toInteger());
    return f;
}

// The sidecar of a recording; none when the id is not a UUID or no folder is known.
std::optional<QString> sidecarFile(const QString &recordingId, const std::shared_ptr<EditorFileQueue> &queue)
{
    WriterState &s = writer();
    if (const auto it = s.sidecarPath.constFind(recordingId); it != s.sidecarPath.cend())
        return *it;
    // The id becomes part of a file name, so other text is refused with an exception;
    // resolveSidecar turns that into an empty result and writeSidecar logs it.
    if (!isUuidText(recordingId))
        throw std::invalid_argument("Recording id is not a UUID: " + recordingId.toStdString());
    const QString dir = queue ? queue->getStorageDirectory() : AppPaths::attachments();
    // Nothing is cached here, so a later call can still resolve the path once a folder is known.
    if (dir.isEmpty())
        return std::nullopt;
    const QString path = dir + QLatin1Char('/') + QLatin1String(sidecarPrefix) + recordingId + QStringLiteral(".json");
    s.sidecarPath.insert(recordingId, path);
    return path;
}

std::optional<QString> resolveSidecar(const QString &recordingId, const std::shared_ptr<EditorFileQueue> &queue,
                                      const char *purpose)
{
    // For callers that can go on without a sidecar; `purpose` is the beginning of the logged
    // sentence, which the recording id completes.
    try {
        return sidecarFile(recordingId, queue);
    } catch (const std::exception &e) {
        AppLogger::warning(QString::fromUtf8(purpose) + recordingId + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

void mergeSidecar(const QString &recordingId, const std::shared_ptr<EditorFileQueue> &queue)
{
    WriterState &s = writer();
    // The sidecar is read once per recording. From then on the journal in memory is the newer
    // state and the file only mirrors it.
    if (s.sidecarMerged.contains(recordingId))
        return;
    const auto path = resolveSidecar(recordingId, queue, "Could not resolve pending saved-files sidecar for ");
    // The recording is not marked as merged here, so the next call tries to resolve the path
    // again.
    if (!path)
        return;
    s.sidecarMerged.insert(recordingId);
    QFile file(*path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        AppLogger::warning(QStringLiteral("Could not read pending saved-files sidecar for ") + recordingId
                           + QStringLiteral(" (will retry): ") + file.errorString());
        // Being unable to open the file may pass, so the mark is taken back and the next call
        // reads again. Without this the entries on disk would be overwritten by the next write.
        s.sidecarMerged.remove(recordingId);
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    QString problem;
    if (parseError.error != QJsonParseError::NoError)
        problem = parseError.errorString();
    else if (!doc.isObject() || !doc.object().value("files").isArray())
        problem = QStringLiteral("not an object with a \"files\" array");
    if (!problem.isEmpty()) {
        AppLogger::warning(QStringLiteral("Corrupt pending saved-files sidecar for ") + recordingId + QStringLiteral(": ")
                           + problem);
        // QFile::rename does not replace an existing file, so an older copy has to go first. The
        // bad sidecar is kept under the new name, and the recording stays marked as merged.
        QFile::remove(*path + QStringLiteral(".corrupt"));
        QFile::rename(*path, *path + QStringLiteral(".corrupt"));
        return;
    }
    QList<PendingSavedFile> read;
    // An entry that cannot be read is skipped by itself; the others are still taken over.
    for (const QJsonValue &v : doc.object().value("files").toArray())
        if (auto f = fromJson(v))
            read.append(*f);
    if (read.isEmpty())
        return;
    QList<PendingSavedFile> &journal = s.journal[recordingId];
    QSet<QString> known;
    for (const auto &f : journal)
        known.insert(f.uuid);
    // Entries from disk come before those in memory, and memory wins for the same uuid. With A and
    // B on disk and B and C in memory the journal becomes A, B, C, with B as memory had it.
    QList<PendingSavedFile> merged;
    for (const auto &f : read)
        if (!known.contains(f.uuid))
            merged.append(f);
    merged.append(journal);
    journal = merged;
}

// Writes the whole journal of the recording, not a change to it, so the journal must be set before
// this is called.
void writeSidecar(const QString &recordingId, const std::shared_ptr<EditorFileQueue> &queue, bool requiredForSave)
{
    try {
        const auto path = sidecarFile(recordingId, queue);
        if (!path)
            return;
        const QList<PendingSavedFile> journal = writer().journal.value(recordingId);
        // An empty journal is stored as no file at all, so a sidecar on disk means that something
        // is pending.
        if (journal.isEmpty()) {
            removeFileDurably(*path);
            return;
        }
        QJsonArray files;
        for (const auto &f : journal)
            files.append(toJson(f));
        writeFileDurably(*path, QJsonDocument(QJsonObject{{"version", 1}, {"files", files}}).toJson());
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not write pending saved-files sidecar for ") + recordingId
                           + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        // Before processing, a save must not go on without its journal on disk. Afterwards a
        // failed write is only logged, because the files have already been dealt with.
        if (requiredForSave)
            throw;
    }
}

void setJournal(const QString &recordingId, QList<PendingSavedFile> files)
{
    // The key is removed instead of keeping an empty list, so finished recordings do not pile up
    // in the map.
    if (files.isEmpty())
        writer().journal.remove(recordingId);
    else
        writer().journal.insert(recordingId, std::move(files));
}

// Carried entries are processed again and fresh ones come from the current batch. Superseded ones,
// stored by column, are used only if the fresh file that replaced them turns out to be missing.
struct MergedWork {
    QList<PendingSavedFile> carried;
    QList<PendingSavedFile> fresh;
    std::map<QString, PendingSavedFile> superseded;
};

// Splits the journal by what the new batch replaces. If the journal holds working state W1 and
// session audio A1 and the batch brings working state W2, then A1 is carried, W2 is fresh and W1
// is superseded under working_state_file_id.
MergedWork mergeWork(const QList<PendingSavedFile> &journal, const QList<PendingSavedFile> &fresh)
{
    MergedWork work;
    work.fresh = fresh;
    if (journal.isEmpty())
        return work;
    QSet<QString> uuids, columns;
    for (const auto &f : fresh) {
        uuids.insert(f.uuid);
        if (const auto c = pointerOf(f.fileType))
            columns.insert(*c);
    }
    for (const auto &f : journal) {
        // The same file was handed in again: the fresh copy replaces the journal entry, and its
        // attempts start again at 0.
        if (uuids.contains(f.uuid))
            continue;
        const auto c = pointerOf(f.fileType);
        if (c && columns.contains(*c))
            work.superseded[*c] = f;
        else
            work.carried.append(f);
    }
    return work;
}

// A path the journal may delete: the canonical place of a file it names,
// "<uuid>.<ext>" directly in the attachments folder or in "transcripts/"
// beside it, and not a link.
bool isOwnPayloadPath(const QString &path, const QString &uuid, const QString &attachmentsDir)
{
    if (!isUuidText(uuid) || attachmentsDir.isEmpty())
        return false;
    const QFileInfo info(path);
    // Checked on the path as given, before cleaning, because a link could lead to a file
    // elsewhere.
    if (info.isSymLink() || !info.isAbsolute())
        return false;
    // Cleaning resolves ".." parts, so the folders can be compared as plain text. For attachments
    // in "/data/attachments" the second accepted folder is "/data/transcripts"; subfolders of
    // either do not match.
    const QString cleaned = QDir::cleanPath(path);
    const QString dir = QFileInfo(cleaned).path();
    const QString attachments = QDir::cleanPath(attachmentsDir);
    const QString transcripts = QDir::cleanPath(attachments + QStringLiteral("/../transcripts"));
    if (dir != attachments && dir != transcripts)
        return false;
    const QString name = QFileInfo(cleaned).fileName();
    // The whole name has to match, including the case of the uuid, so a journal entry cannot name
    // another entry's file.
    for (const char *ext : {".bin", ".wav", ".json"})
        if (name == uuid + QLatin1String(ext))
            return true;
    return false;
}

// droppedMissing marks a project file that is not on disk and will not be retried; the caller may
// then bring back the entry it had superseded.
enum class Outcome { applied, droppedMissing };

QString nowIso() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

QCoro::Task<QList<Vesk>> vesksOf(const QString &recordingId, const SavedFilesTargets &t)
{
    // Reads the repository and the owner without a check, so the caller must have made sure that
    // both are set, as processFile does.
    auto reading = t.veskRepository->getForRecording(*t.ownerId, recordingId);
    co_return co_await std::move(reading);
}

QCoro::Task<void> processRecordingFile(const PendingSavedFile f, qint64 size, QString recordingId,
                                       SavedFilesTargets t)
{
    // This failure is not terminal, so the file stays in the journal until the targets are there.
    if (!t.recordingQueue || !t.recordingRepository)
        throw StateError(QStringLiteral("Recording attachment queue unavailable for ") + typeName(f.fileType)
                         + QLatin1Char(' ') + f.uuid);
    PodcastAsset asset{f.uuid, t.recordingQueue->filesOwnerId(), recordingId, PodcastAssetKind::project,
                       QStringLiteral("bin")};
    // Only the id of this file's type is set; the others stay unset in the struct handed to the
    // repository.
    RecordingRepository::ProjectFileIds ids;
    switch (f.fileType) {
    case SavedFileType::veskProject: ids.veskprojFileId = f.uuid; break;
    case SavedFileType::workingState: ids.workingStateFileId = f.uuid; break;
    case SavedFileType::detectorState: ids.detectorStateFileId = f.uuid; break;
    // Reached by named states and composition states, which share the column.
    default: ids.namedStatesFileId = f.uuid; break;
    }
    RecordingRepository *repo = t.recordingRepository;
    // The column update is passed to the queue as a callback on its SQL context, so the pointer is
    // written as part of recording the file and not in a separate step. The repository is captured
    // as a plain pointer and has to outlive the save.
    auto saving = t.recordingQueue->saveFile(f.uuid, size, asset, [repo, recordingId, ids](sync::SqlContext &tx) {
        repo->updateProjectFileIds(tx, recordingId, ids);
    });
    co_await std::move(saving);
}

// Records one file and links it to its row or column. `wavIds` gathers the audio files saved in
// this batch so that units coming later can be paired with them, which is why audio has to be
// processed before its units.
QCoro::Task<Outcome> processFile(PendingSavedFile f, QString recordingId, SavedFilesTargets t, QStringList *wavIds)
{
    // Arrangement state has no column and is not recorded; answering applied lets it leave the
    // journal.
    if (f.fileType == SavedFileType::arrangementState)
        co_return Outcome::applied;
    const QFileInfo info(f.path);
    if (!info.exists() || !info.isFile()) {
        // A missing project file is given up at once, since trying again would not bring it back.
        // A missing session file is an error instead, so that its loss holds back the project
        // files until its attempts run out.
        if (!isSessionFile(f.fileType)) {
            AppLogger::error(QStringLiteral("Saved file not found, dropping: ") + f.path + QStringLiteral(" (")
                             + typeName(f.fileType) + QStringLiteral(")"));
            co_return Outcome::droppedMissing;
        }
        throw StateError(QStringLiteral("Saved session file missing on disk: ") + f.path);
    }
    const qint64 size = info.size();
    if (!isSessionFile(f.fileType)) {
        auto recording = processRecordingFile(f, size, recordingId, t);
        co_await std::move(recording);
        co_return Outcome::applied;
    }
    const bool audio = f.fileType == SavedFileType::sessionAudio;
    // vesksOf and the code below dereference these, so they are checked before the first use.
    if (!t.veskRepository || !t.veskQueue || !t.ownerId)
        throw StateError(QStringLiteral("Vesk repositories unavailable for session ")
                         + (audio ? QStringLiteral("audio ") : QStringLiteral("units ")) + f.uuid);
    // Read anew for each session file, because an audio file earlier in the batch may have added a
    // row.
    auto reading = vesksOf(recordingId, t);
    const QList<Vesk> rows = co_await std::move(reading);
    VeskRepository *repo = t.veskRepository;
    if (audio) {
        // Only reported: the file is recorded whatever its format.
        try {
            LocalAudioNormalizer normalizer;
            auto probing = normalizer.needsNormalization(f.path);
            if (co_await std::move(probing))
                AppLogger::warning(QStringLiteral("Session audio failed canonical-format probe, continuing: ") + f.path);
        } catch (...) {
            AppLogger::warning(QStringLiteral("Session audio format probe unavailable, continuing: ")
                               + LogText(std::current_exception()).text());
        }
        // An existing row with this audio key means that an earlier run got this far; the file is
        // then recorded again without creating a second row.
        std::optional<Vesk> found;
        for (const auto &v : rows)
            if (v.audioKey == f.uuid)
                found = v;
        Vesk created;
        created.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        created.recordingId = recordingId;
        created.ownerId = *t.ownerId;
        created.audioKey = f.uuid;
        created.audioExt = QStringLiteral("wav");
        created.createdAt = created.lastModified = nowIso();
        const bool create = !found.has_value();
        PodcastAsset asset{f.uuid, *t.ownerId, recordingId, PodcastAssetKind::audio, QStringLiteral("wav")};
        auto saving = t.veskQueue->saveFile(f.uuid, size, asset, [repo, created, create](sync::SqlContext &tx) {
            if (create)
                repo->create(tx, created);
        });
        co_await std::move(saving);
        // Added only after the save succeeded, so units are not paired through an audio file that
        // failed.
        wavIds->append(f.uuid);
        co_return Outcome::applied;
    }
    // Not one of the terminal failures, so the units wait in the journal without a limit until a
    // row exists.
    if (rows.isEmpty())
        throw StateError(QStringLiteral("No vesk rows exist to pair session units ") + f.uuid);
    // These units are already linked, as on a repeated run. The file is queued again without an
    // asset or a row update, and the pairing below is skipped so that they do not take a second
    // row.
    for (const auto &v : rows)
        if (v.unitsFileId == f.uuid) {
            auto saving = t.veskQueue->saveFile(f.uuid, size, std::nullopt, {});
            co_await std::move(saving);
            co_return Outcome::applied;
        }
    // The row is looked for in three steps: the audio id the file names, then the only unpaired
    // audio file of this batch, then the last row without units.
    std::optional<Vesk> chosen;
    const auto byAudio = [&rows](const QString &id) -> std::optional<Vesk> {
        for (const auto &v : rows)
            if (v.audioKey == id)
                return v;
        return std::nullopt;
    };
    if (f.audioFileId) {
        chosen = byAudio(*f.audioFileId);
        // With an explicit audio id there is no fallback, since another row would pair the units
        // with the wrong audio.
        if (!chosen)
            throw StateError(QStringLiteral("No vesk row for audio file ") + *f.audioFileId
                             + QStringLiteral(" to pair session units ") + f.uuid);
        // The audio file now has its units, so it must not count when later units without an audio
        // id are paired.
        wavIds->removeAll(*f.audioFileId);
    } else if (wavIds->size() == 1) {
        chosen = byAudio(wavIds->first());
        if (chosen)
            wavIds->clear();
    } else if (wavIds->size() >= 2) {
        AppLogger::warning(QStringLiteral("Ambiguous units pairing for ") + f.uuid + QStringLiteral(": ")
                           + QString::number(wavIds->size())
                           + QStringLiteral(" session WAVs in batch; falling back to last-without-units"));
    }
    // There is no break, so the last match wins: with units on the first of three rows and none on
    // the other two, the third is chosen.
    if (!chosen)
        for (const auto &v : rows)
            if (!v.unitsFileId || v.unitsFileId->isEmpty())
                chosen = v;
    if (!chosen)
        throw StateError(QStringLiteral("No unit-less vesk row to pair session units ") + f.uuid);
    PodcastAsset asset{f.uuid, *t.ownerId, recordingId, PodcastAssetKind::units, QStringLiteral("bin")};
    const QString veskId = chosen->id, uuid = f.uuid;
    // The id of the row is copied into the callback, which does not depend on `rows` or `chosen`.
    auto saving = t.veskQueue->saveFile(f.uuid, size, asset, [repo, veskId, uuid](sync::SqlContext &tx) {
        repo->updateUnitsFileId(tx, veskId, uuid);
    });
    co_await std::move(saving);
    co_return Outcome::applied;
}

// Tells failures that another try is unlikely to cure from those that may pass, such as a missing
// repository or a database error. Only the former count towards maxTerminalAttempts.
bool isTerminalStashedFailure(const std::exception_ptr &e)
{
    try {
        std::rethrow_exception(e);
    } catch (const StateError &s) {
        const QString m = QString::fromUtf8(s.what());
        // These beginnings must stay the same as the messages thrown in processFile; a reworded
        // message there would make its failure be retried without limit.
        return m.startsWith(QStringLiteral("No unit-less vesk row to pair"))
               || m.startsWith(QStringLiteral("No vesk row for audio file"))
               || m.startsWith(QStringLiteral("Saved session file missing on disk"));
    } catch (...) {
        return false;
    }
}

QString describe(const PendingSavedFile &f) { return f.uuid + QStringLiteral(" (") + typeName(f.fileType) + QStringLiteral(")"); }

} // namespace

bool isUuidText(const QString &id)
{
    // The length of 36 rules out the form with braces, and converting back rules out text that was
    // parsed only loosely. Upper case is accepted, and the all-zero UUID is refused.
    return id.size() == 36 && !QUuid::fromString(id).isNull()
           && QUuid::fromString(id).toString(QUuid::WithoutBraces) == id.toLower();
}

// The base class is built before the members, so the message still reads `id` before it is moved
// into recordingId. The writer leaves the commit empty, and saveVeskProj fills it in.
SavedFileProcessingException::SavedFileProcessingException(QString id, int count, bool linkage,
                                                           std::optional<qint64> commit)
    : std::runtime_error(("SavedFileProcessingException: " + QString::number(count) + " saved file(s) for recording "
                          + id + " deferred for retry"
                          + (linkage ? QStringLiteral(" (session linkage failed; project pointers held back)") : QString()))
                             .toStdString())
    , recordingId(std::move(id))
    , deferredCount(count)
    , sessionLinkageFailed(linkage)
    , commitId(commit)
{
}

bool SavedFilesGeneration::isCurrentFor(const QString &id) const
{
    const WriterState &s = writer();
    // A generation captured at epoch 0 is current until a clear raises the recording's epoch to 1
    // or the global one changes. It also fails for another recording's id.
    return id == recordingId && s.clearEpoch.value(id, 0) == recordingEpoch && s.globalClearEpoch == globalEpoch;
}

SavedFilesGeneration EditorSavedFilesWriter::captureGeneration(const QString &recordingId)
{
    const WriterState &s = writer();
    return {recordingId, s.clearEpoch.value(recordingId, 0), s.globalClearEpoch};
}

bool EditorSavedFilesWriter::hasPendingOrSaving(const QString &recordingId)
{
    const WriterState &s = writer();
    // Looks at memory only, so entries in a sidecar not yet read are missed; hasPending reads the
    // sidecar first.
    return s.recordingLocks.contains(recordingId) || !s.journal.value(recordingId).isEmpty();
}

bool EditorSavedFilesWriter::hasAnyPendingOrSaving()
{
    const WriterState &s = writer();
    if (!s.recordingLocks.isEmpty())
        return true;
    for (auto it = s.journal.cbegin(); it != s.journal.cend(); ++it)
        if (!it.value().isEmpty())
            return true;
    return false;
}

QCoro::Task<bool> EditorSavedFilesWriter::hasPending(QString recordingId, std::shared_ptr<EditorFileQueue> queue)
{
    // The captures of a coroutine lambda live in the lambda object, so it is moved into
    // withRecordingLock, which has to keep it until the body ends. Behind the lock the answer
    // reflects the saves queued before it.
    auto body = [recordingId, queue]() -> QCoro::Task<bool> {
        mergeSidecar(recordingId, queue);
        co_return !writer().journal.value(recordingId).isEmpty();
    };
    auto locked = withRecordingLock(recordingId, std::move(body));
    co_return co_await std::move(locked);
}

// Answers without waiting and without reading journals, for all recordings at once: first what
// memory knows, then whether sidecar files lie in the attachments folder, including those of
// recordings not opened in this run.
bool EditorSavedFilesWriter::hasPendingForAccountSwitch()
{
    if (hasAnyPendingOrSaving())
        return true;
    QString attachments;
    try {
        attachments = AppPaths::attachments();
    } catch (const std::exception &) {
        // Without an attachments folder there is no place to look, so only what memory knew
        // counts.
        return false;
    }
    const QDir dir(attachments);
    if (!dir.exists())
        return false;
    return !dir.entryList({QLatin1String(sidecarPrefix) + QLatin1Char('*')}, QDir::Files | QDir::Hidden).isEmpty();
}

QCoro::Task<void> EditorSavedFilesWriter::clearPendingForRecording(QString recordingId,
                                                                  std::shared_ptr<EditorFileQueue> queue)
{
    // Raised before waiting, so work queued or running sees itself stale.
    writer().clearEpoch[recordingId] = writer().clearEpoch.value(recordingId, 0) + 1;
    // Runs behind the lock, so a save in progress has finished with the journal and its files
    // before they are deleted.
    auto forget = [recordingId, queue]() -> QCoro::Task<void> {
        WriterState &s = writer();
        QList<PendingSavedFile> named = s.journal.take(recordingId);
        // Marked as merged so that the entries are not read back into the journal if deleting the
        // sidecar fails below.
        s.sidecarMerged.insert(recordingId);
        std::optional<QString> sidecar;
        try {
            sidecar = sidecarFile(recordingId, queue);
            if (sidecar && QFile::exists(*sidecar)) {
                // The sidecar is read here as well, since it may hold entries of an earlier run
                // that were not merged into memory.
                QFile file(*sidecar);
                if (file.open(QIODevice::ReadOnly)) {
                    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
                    for (const QJsonValue &v : doc.object().value("files").toArray())
                        if (auto f = fromJson(v))
                            named.append(*f);
                }
                removeFileDurably(*sidecar);
            }
        } catch (const std::exception &e) {
            AppLogger::error(QStringLiteral("Could not delete pending saved-files sidecar for ") + recordingId
                             + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
        // Only the files this journal wrote, at their own place.
        QString attachments;
        try {
            // The folder of the sidecar is preferred, because the path may have been cached from
            // another queue than the one passed now.
            attachments = sidecar ? QFileInfo(*sidecar).path()
                                  : (queue ? queue->getStorageDirectory() : AppPaths::attachments());
        } catch (const std::exception &) {
            // No media folder: no payload of this journal can be deleted.
        }
        for (const auto &f : named) {
            // Also skips entries named both in the journal and in the sidecar: the first pass
            // deletes the file and the second finds it gone.
            if (!QFileInfo(f.path).isFile())
                continue;
            if (!isOwnPayloadPath(f.path, f.uuid, attachments)) {
                AppLogger::warning(QStringLiteral("Not deleting deferred saved-file payload outside the media folder: ")
                                   + f.path);
                continue;
            }
            // Caught for each file, so one that cannot be deleted does not keep the rest.
            try {
                removeFileDurably(f.path);
            } catch (const std::exception &e) {
                AppLogger::warning(QStringLiteral("Could not delete deferred saved-file payload ") + f.path
                                   + QStringLiteral(": ") + QString::fromUtf8(e.what()));
            }
        }
        co_return;
    };
    auto locked = withRecordingLock(recordingId, std::move(forget));
    co_await std::move(locked);
}

// Takes effect at once, without waiting for the locks. Running work notices the raised epochs at
// its next check, and files on disk are left as they are.
void EditorSavedFilesWriter::clearAllPending()
{
    WriterState &s = writer();
    ++s.globalClearEpoch;
    // The ids are gathered from three places because a recording may be known to one of them only,
    // for example with a cached path but an empty journal.
    QSet<QString> ids = s.sidecarMerged;
    for (auto it = s.journal.cbegin(); it != s.journal.cend(); ++it)
        ids.insert(it.key());
    for (auto it = s.sidecarPath.cbegin(); it != s.sidecarPath.cend(); ++it)
        ids.insert(it.key());
    for (const QString &id : ids)
        s.clearEpoch[id] = s.clearEpoch.value(id, 0) + 1;
    s.journal.clear();
    // Forgetting the merged marks and the paths lets a later call resolve the folder anew and read
    // a sidecar that is still there. The locks are kept, since running tasks have yet to release
    // theirs.
    s.sidecarMerged.clear();
    s.sidecarPath.clear();
}

// Answers with the first project file in the list, or nothing if there is none.
std::optional<QString> EditorSavedFilesWriter::veskprojUuidOf(const std::vector<engine::SavedFile> &files)
{
    for (const auto &f : files)
        if (f.fileType == SavedFileType::veskProject)
            return QString::fromStdString(f.uuid);
    return std::nullopt;
}

QCoro::Task<void> EditorSavedFilesWriter::processSavedFiles(std::vector<engine::SavedFile> files,
                                                           SavedFilesGeneration generation,
                                                           std::function<void(const QString &)> onProjectFileId,
                                                           QString recordingId, SavedFilesTargets targets)
{
    QList<PendingSavedFile> freshList;
    for (const auto &f : files) {
        PendingSavedFile p{QString::fromStdString(f.uuid), f.fileType, QString::fromStdString(f.path), std::nullopt, 0};
        if (f.audioFileId)
            p.audioFileId = QString::fromStdString(*f.audioFileId);
        freshList.append(p);
    }
    // What is left over is returned as a value and thrown only after withRecordingLock has
    // finished.
    auto body = [=]() -> QCoro::Task<std::optional<SavedFileProcessingException>> {
        const auto current = [&] { return generation.isCurrentFor(recordingId); };
        const auto queue = targets.recordingQueue;
        // A clear may have happened while this batch waited for the lock, and its files must then
        // not enter the journal again.
        if (!current())
            co_return std::nullopt;
        mergeSidecar(recordingId, queue);
        if (!current())
            co_return std::nullopt;
        // Taken after the sidecar was merged, so entries left by an earlier run are processed
        // along with the new files.
        MergedWork work = mergeWork(writer().journal.value(recordingId), freshList);
        if (!current())
            co_return std::nullopt;
        if (work.carried.isEmpty() && work.fresh.isEmpty())
            co_return std::nullopt;

        // The journal first: a crash from here on leaves every file named on disk.
        setJournal(recordingId, work.carried + work.fresh);
        writeSidecar(recordingId, queue, true);

        // Reported before processing, so the id is announced even if linking the file is deferred
        // later. A project file from the journal is announced only if the batch brings no new one,
        // because mergeWork would have superseded it.
        if (onProjectFileId)
            for (const auto *list : {&work.carried, &work.fresh})
                for (const auto &f : *list)
                    if (f.fileType == SavedFileType::veskProject)
                        onProjectFileId(f.uuid);

        // Project files are set aside until the session files are done; entries from the journal
        // stay ahead of the new ones.
        QList<PendingSavedFile> projectFiles, deferred;
        for (const auto *list : {&work.carried, &work.fresh})
            for (const auto &f : *list)
                if (!isSessionFile(f.fileType))
                    projectFiles.append(f);
        QStringList wavIds;
        QSet<QString> failedAudio;
        bool holdBack = false;

        // Journal entries are tried one by one and a failure does not stop the loop, so an entry
        // that keeps failing does not block the others.
        for (const auto &f : work.carried) {
            if (!isSessionFile(f.fileType))
                continue;
            std::exception_ptr failure;
            try {
                auto processing = processFile(f, recordingId, targets, &wavIds);
                co_await std::move(processing);
                continue;
            } catch (...) {
                failure = std::current_exception();
            }
            // Units whose audio file failed in this same run fail as a consequence, so that is not
            // counted as one of their own attempts.
            const bool afterFailedAudio =
                f.fileType == SavedFileType::sessionUnits && f.audioFileId && failedAudio.contains(*f.audioFileId);
            if (f.fileType == SavedFileType::sessionAudio)
                failedAudio.insert(f.uuid);
            if (isTerminalStashedFailure(failure) && !afterFailedAudio) {
                PendingSavedFile next = f;
                ++next.attempts;
                // An entry read with 1 attempt is deferred with 2, while one read with 2 reaches 3
                // and is dropped.
                if (next.attempts >= maxTerminalAttempts) {
                    AppLogger::error(QStringLiteral("Dropping stashed saved file ") + f.uuid + QStringLiteral(" (")
                                         + typeName(f.fileType) + QStringLiteral(", ") + f.path + QStringLiteral(") after ")
                                         + QString::number(next.attempts)
                                         + QStringLiteral(" unresolvable failures; its session linkage is permanently "
                                                          "lost and will not be retried"),
                                     failure);
                    // Skips the hold-back below, so a dropped entry no longer keeps the project
                    // files from being linked.
                    continue;
                }
                AppLogger::error(QStringLiteral("Failed to process stashed saved file: ") + describe(f)
                                     + QStringLiteral("; deferring (terminal-failure attempt ")
                                     + QString::number(next.attempts) + QLatin1Char('/')
                                     + QString::number(maxTerminalAttempts)
                                     + QStringLiteral(") and holding back project pointers"),
                                 failure);
                deferred.append(next);
            } else {
                AppLogger::error(QStringLiteral("Failed to process stashed saved file: ") + describe(f)
                                     + QStringLiteral("; deferring it and holding back project pointers"),
                                 failure);
                // Deferred unchanged: a failure that may pass costs no attempt.
                deferred.append(f);
            }
            holdBack = true;
        }

        QList<PendingSavedFile> freshSession;
        for (const auto &f : work.fresh)
            if (isSessionFile(f.fileType))
                freshSession.append(f);
        for (int i = 0; i < freshSession.size(); ++i) {
            std::exception_ptr failure;
            try {
                auto processing = processFile(freshSession[i], recordingId, targets, &wavIds);
                co_await std::move(processing);
                continue;
            } catch (...) {
                failure = std::current_exception();
            }
            AppLogger::error(QStringLiteral("Failed to process saved file: ") + describe(freshSession[i])
                                 + QStringLiteral("; deferring it and holding back project pointers"),
                             failure);
            // The failed file and those after it are deferred, since later units may depend on an
            // earlier audio file. With four files and a failure at index 1, files 1 to 3 are kept
            // and file 0 is done. Their attempts stay at 0.
            deferred.append(freshSession.mid(i));
            holdBack = true;
            break;
        }

        if (holdBack) {
            // Project pointers must not move to a state whose session files are not recorded yet,
            // so the project files wait with them in the journal.
            deferred.append(projectFiles);
        } else {
            // The named-states column belongs to the named-states file when a
            // batch carries both it and a composition-states file.
            bool namedInBatch = false;
            for (const auto &f : projectFiles)
                namedInBatch = namedInBatch || f.fileType == SavedFileType::namedStates;
            for (const auto &f : projectFiles) {
                if (f.fileType == SavedFileType::compositionStates && namedInBatch) {
                    DebugLog::write(QStringLiteral("Composition states ") + f.uuid
                                    + QStringLiteral(" left unlinked: the named-states file of the batch holds the column"));
                    // The skipped file is not deferred either, so it leaves the journal with this
                    // run.
                    continue;
                }
                std::exception_ptr failure;
                try {
                    auto processing = processFile(f, recordingId, targets, &wavIds);
                    const Outcome o = co_await std::move(processing);
                    const auto column = pointerOf(f.fileType);
                    // The new file for this column is gone, so the older entry it replaced goes
                    // back into the journal for the next run; otherwise both would be lost.
                    if (o == Outcome::droppedMissing && column && work.superseded.count(*column))
                        deferred.append(work.superseded.at(*column));
                    continue;
                } catch (...) {
                    failure = std::current_exception();
                }
                AppLogger::error(QStringLiteral("Failed to process saved file: ") + describe(f)
                                     + QStringLiteral("; deferring for retry"),
                                 failure);
                // Project files do not depend on one another, so the loop goes on and only the
                // failed one is kept.
                deferred.append(f);
            }
        }

        // If the recording was cleared during processing, the leftovers are discarded too. With
        // the journal empty, writeSidecar deletes the sidecar.
        if (!current()) {
            writer().journal.remove(recordingId);
            writeSidecar(recordingId, queue, false);
            co_return std::nullopt;
        }
        // Counted before the list is moved into the journal.
        const int count = int(deferred.size());
        setJournal(recordingId, std::move(deferred));
        // The sidecar now names only the files still to be done, or is removed if there are none.
        // A failed write leaves the longer list on disk, which only means more files to process
        // again.
        writeSidecar(recordingId, queue, false);
        if (count > 0)
            co_return SavedFileProcessingException(recordingId, count, holdBack);
        co_return std::nullopt;
    };
    auto locked = withRecordingLock(recordingId, std::move(body));
    const std::optional<SavedFileProcessingException> left = co_await std::move(locked);
    // Thrown once the work behind the lock is over, so a caller that retries at once does not meet
    // this run's lock.
    if (left)
        throw *left;
}

QCoro::Task<std::optional<QString>> EditorSavedFilesWriter::processSavedFilesFromImport(
    std::vector<engine::SavedFile> files, SavedFilesGeneration generation,
    std::function<void(const QString &)> onProjectFileId, QString recordingId, SavedFilesTargets targets)
{
    // Taken before the files are moved away in the next step.
    const std::optional<QString> uuid = veskprojUuidOf(files);
    auto processing =
        processSavedFiles(std::move(files), generation, std::move(onProjectFileId), recordingId, std::move(targets));
    co_await std::move(processing);
    // Answers nothing if the recording was cleared in the meantime, so the caller does not keep an
    // id that no longer applies.
    co_return generation.isCurrentFor(recordingId) ? uuid : std::nullopt;
}

int EditorSavedFilesWriter::journalSize(const QString &recordingId)
{
    // Counts entries in memory only; a sidecar that has not been merged is not included.
    return int(writer().journal.value(recordingId).size());
}

void EditorSavedFilesWriter::setJournalSizeForTesting(const QString &recordingId, int size)
{
    QList<PendingSavedFile> files;
    // The entries have random ids and empty paths and are not written to the sidecar; they only
    // give the journal a size.
    for (int i = 0; i < size; ++i)
        files.append({QUuid::createUuid().toString(QUuid::WithoutBraces), SavedFileType::workingState, QString(), {}, 0});
    setJournal(recordingId, files);
}

void EditorSavedFilesWriter::resetForTesting() { writer() = WriterState{}; }

// Puts `next` at the end of the recording's line and returns the completion to wait for. The first
// caller gets one that is already complete, and a second caller gets the first one's.
std::shared_ptr<Completion> EditorSavedFilesWriter::takeTail(const QString &recordingId,
                                                             std::shared_ptr<Completion> next)
{
    auto &locks = writer().recordingLocks;
    auto previous = locks.value(recordingId);
    locks.insert(recordingId, std::move(next));
    return previous ? previous : Completion::completed();
}

void EditorSavedFilesWriter::releaseTail(const QString &recordingId, const std::shared_ptr<Completion> &mine)
{
    auto &locks = writer().recordingLocks;
    // Removed only if no later task has queued behind this one; otherwise the entry belongs to
    // that task, and removing it would let a newcomer start beside it.
    if (locks.value(recordingId) == mine)
        locks.remove(recordingId);
    // Completed last, so the map is already up to date if a waiting task resumes at once.
    mine->complete();
}

} // namespace corvane
