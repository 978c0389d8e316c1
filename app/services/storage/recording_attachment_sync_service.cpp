/*
 * Decides whether a recording's attachments are on disk and its audio is usable, and delivers that
 * as snapshots. A watch recomputes whenever file copies, attachment rows or the service's own
 * state change, and computing a snapshot can itself start a normalization run. A run scans the
 * audio files, then transcodes those that need a working copy, each job under a timer that cancels
 * it when it stalls. Progress, failure counts and working paths sit in maps keyed by recording.
 * Runs compare a generation and a wipe epoch with the current ones, so a replaced run stops before
 * touching newer state, and coroutines hold a LiveGuard because the service may go away while they
 * wait.
 */
#include "app/services/storage/recording_attachment_sync_service.h"

#include "app/attachments/upload_backoff.h"
#include "app/repositories/live_query.h"
#include "app/services/app_logger.h"
#include "app/services/engine/completion.h"
#include "app/services/storage/local_audio_normalizer.h"
#include "corvane/live_guard.h"
#include "platform/crash/crash_reporter.h"
#include "platform/sync/sync_database.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace corvane {

namespace {

// Ends a run that a newer one replaced.
class RunSuperseded : public std::exception {
public:
    const char *what() const noexcept override { return "RunSuperseded"; }
};

// getSnapshot counts a file on disk as present when its row has one of these two states; with any
// other state it counts as absent, even though the file exists.
constexpr int kAttachmentQueuedUpload = 1;
constexpr int kAttachmentSynced = 3;

// Recording "r1" and file "f1" give "r1:f1". forgetRecording erases entries by the prefix "r1:",
// so the separator has to stay the same in both places.
QString workingKey(const QString &recordingId, const QString &fileId)
{
    return recordingId + QLatin1Char(':') + fileId;
}

// The failure's own type name, without namespaces.
QString errorTypeName(std::exception_ptr error)
{
    const std::type_info *type = nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // typeid on a reference to a polymorphic class yields the dynamic type, so a derived
        // failure is named by its own class. The type_info outlives the exception, which makes the
        // pointer usable after the catch block.
        type = &typeid(e);
    } catch (...) {
        return QStringLiteral("unknown");
    }
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence the free below; after a failure the
    // mangled name is used and freeing null does nothing.
    char *demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled : type->name());
    std::free(demangled);
    // "corvane::RunSuperseded" becomes "RunSuperseded"; a name without "::" gives -1 and is
    // returned whole.
    const qsizetype colons = name.lastIndexOf(QStringLiteral("::"));
    return colons < 0 ? name : name.mid(colons + 2);
}

// An exception_ptr can only be examined by rethrowing it. The result is borrowed, so callers have
// to hold on to `error` while they use it; a failure of another type gives null.
const NormalizationStalledException *asStall(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const NormalizationStalledException &e) {
        return &e; // the object lives as long as `error`
    } catch (...) {
        return nullptr;
    }
}

} // namespace

// The base class is initialized before the members, so the message is built from the parameters
// before they are moved away. Elapsed time is cut to whole seconds: 65500 ms prints as 65s.
NormalizationStalledException::NormalizationStalledException(QString recordingId_, QString fileId_, QString phase_,
                                                             QString reason_, qint64 elapsedMs_)
    : std::runtime_error(QStringLiteral("NormalizationStalledException(%1:%2, %3, %4, after %5s)")
                             .arg(recordingId_, fileId_, phase_, reason_)
                             .arg(elapsedMs_ / 1000)
                             .toStdString())
    , recordingId(std::move(recordingId_))
    , fileId(std::move(fileId_))
    , phase(std::move(phase_))
    , reason(std::move(reason_))
    , elapsedMs(elapsedMs_)
{
}

// Combines finished files with the share of the current job. With index 1 of 4 and the job at 50
// of 100 frames, the result is (1 + 0.5) / 4 = 0.375.
std::optional<double> RecordingReadinessService::Progress::fraction() const
{
    // Tested before `complete`, so a finished run over zero files gives no fraction instead of
    // 1.0.
    if (of < 1)
        return std::nullopt;
    if (complete)
        return 1.0;
    // The job's length is not known yet, so only whole files count; this also avoids dividing by
    // zero.
    if (jobTotal < 1)
        return std::clamp(double(index) / of, 0.0, 1.0);
    const double job = std::clamp(double(jobDone) / double(jobTotal), 0.0, 1.0);
    return std::clamp((index + job) / of, 0.0, 1.0);
}

namespace {
// Takes the numeric value of Phase, so Phase::scanning has to stay 0; any other value reads as
// transcoding.
QString phaseName(int phase)
{
    return phase == 0 ? QStringLiteral("scanning") : QStringLiteral("transcoding");
}
} // namespace

struct RecordingReadinessService::RunContext {
    QString recordingId;
    QList<RequiredFile> files;
    // The epoch and generation are copied when the run starts and left alone afterwards. isStale
    // compares them with the service's current values.
    quint64 wipeEpoch = 0;
    quint64 generation = 0;
    qint64 startMs = 0;
};

// One guarded engine job.
struct RecordingReadinessService::JobGuard {
    QString recordingId;
    QString fileId;
    Phase phase = Phase::scanning;
    // Position among all audio files of the recording, also while transcoding, so that the
    // fraction does not fall back between the two phases.
    int index = 0;
    int of = 0;
    int transcoded = 0;
    int transcodeTotal = 0;

    QString jobId;
    qint64 startMs = 0;
    // Starts at -1 so that a first report of 0 frames already differs and marks the job as
    // started.
    qint64 lastValue = -1;
    qint64 lastProgressMs = 0;
    bool started = false;
    // Empty until the first notification, so the first progress report is announced without
    // waiting for the spacing.
    std::optional<qint64> lastNotifyMs;
    // Doubles as the stall flag: pollJob fills it before cancelling, and guardStalls treats a
    // non-empty reason as a stall.
    QString reason;
    // Owned by the guard, which is why the timer's callback holds the guard only weakly.
    std::unique_ptr<Timer> timer;
};

// A null normalizer is replaced by a default one, so the rest of the class uses m_normalizer
// without checking it.
RecordingReadinessService::RecordingReadinessService(sync::SyncDatabase &db,
                                                     std::shared_ptr<PodcastFilesRepository> files,
                                                     QString storageRoot, Clock &clock, TimerFactory &timers,
                                                     std::shared_ptr<LocalAudioNormalizer> normalizer)
    : m_db(db)
    , m_files(std::move(files))
    , m_root(std::move(storageRoot))
    , m_clock(clock)
    , m_timers(timers)
    , m_normalizer(normalizer ? std::move(normalizer) : std::make_shared<LocalAudioNormalizer>())
    , m_trace(clock)
{
}

RecordingReadinessService::~RecordingReadinessService() = default;

// --- Snapshots -----------------------------------------------------------

QCoro::Task<QList<RecordingReadinessService::RequiredFile>> RecordingReadinessService::requiredFiles(
    QString recordingId)
{
    // Members are copied before the await. Nothing after it touches the service, so this coroutine
    // needs no LiveGuard.
    auto files = m_files;
    const QString root = m_root;
    auto pending = files->getAssets(recordingId);
    const QList<PodcastAsset> assets = co_await std::move(pending);
    QList<RequiredFile> out;
    for (const PodcastAsset &asset : assets) {
        // Such an asset is left out entirely and counts neither toward the total nor toward
        // readiness.
        if (!asset.hasSafeName())
            continue;
        RequiredFile file;
        file.fileId = asset.id;
        // getSnapshot tallies audio and units separately from the other kinds and needs at least
        // one of them.
        file.vesk = asset.kind == PodcastAssetKind::audio || asset.kind == PodcastAssetKind::units;
        file.isAudio = asset.kind == PodcastAssetKind::audio;
        // Units and project assets are stored by id, so id "u1" maps to attachments/u1.bin under
        // the root; other kinds use their own file name.
        QString relative;
        if (asset.kind == PodcastAssetKind::units || asset.kind == PodcastAssetKind::project)
            relative = QStringLiteral("attachments/%1.bin").arg(asset.id);
        else
            relative = asset.filename();
        file.localFile = root + QLatin1Char('/') + relative;
        out.append(file);
    }
    co_return out;
}

// More than a read: when the recording is enabled and its files are present, this may start a
// normalization run. Members are used only before the first await or right after the guard check;
// the later awaits work on local copies.
QCoro::Task<RecordingAttachmentSyncSnapshot> RecordingReadinessService::getSnapshot(QString recordingId)
{
    const LiveGuard guard(this);
    auto repository = m_files;
    auto pendingFiles = requiredFiles(recordingId);
    const QList<RequiredFile> files = co_await std::move(pendingFiles);

    RecordingAttachmentSyncSnapshot snapshot;
    bool anyVesk = false;
    bool allVesk = true;
    bool allRecording = true;
    for (const RequiredFile &file : files) {
        bool present = false;
        // A file that is not on disk counts as absent without asking the repository for its row.
        if (QFileInfo(file.localFile).isFile()) {
            auto pendingRow = repository->getAttachment(file.fileId);
            const std::optional<sync::Row> row = co_await std::move(pendingRow);
            const int state = row ? row->value(QStringLiteral("state")).toInt() : -1;
            // A file on disk that has no attachment row counts as present; the -1 above only fills
            // the state for that case.
            present = !row || state == kAttachmentSynced || state == kAttachmentQueuedUpload;
        }
        if (present)
            ++snapshot.downloadedFileCount;
        if (file.vesk) {
            anyVesk = true;
            allVesk = allVesk && present;
        } else {
            allRecording = allRecording && present;
        }
    }
    snapshot.totalFileCount = int(files.size());
    // anyVesk starts false, so a recording without assets, or with neither audio nor units, is not
    // ready, although the two "all" flags would still be true.
    const bool filesReady = anyVesk && allVesk && allRecording;

    auto pendingEnabled = repository->isEnabled(recordingId);
    snapshot.isEnabled = co_await std::move(pendingEnabled);
    if (!guard)
        co_return snapshot;
    // Has to come before progress is read. QCoro tasks run at once up to their first suspension,
    // so a new run has already stored its scanning progress when the next statement looks. A run
    // without audio may even be complete by then.
    if (snapshot.isEnabled && filesReady)
        maybeStartNormalization(recordingId, files);
    const std::optional<Progress> progress =
        m_progress.contains(recordingId) ? std::optional<Progress>(m_progress.value(recordingId)) : std::nullopt;
    // Copied here together with the progress, because the service may be gone after the awaits
    // that follow.
    const int failures = m_failureCounts.value(recordingId);

    auto pendingUpload = repository->hasUploadFailure(recordingId);
    snapshot.uploadFailed = co_await std::move(pendingUpload);
    auto pendingDownload = repository->hasDownloadFailure(recordingId);
    snapshot.downloadFailed = co_await std::move(pendingDownload);

    // Readiness needs a progress entry, so present files alone are not enough. After the first of
    // two transcodes, `active` is true and `complete` false, which keeps the snapshot not ready;
    // after the second both flip.
    snapshot.isReady = snapshot.isEnabled && filesReady && progress && !progress->failed
        && (progress->complete || progress->transcodeTotal == 0) && !progress->active;
    if (progress) {
        snapshot.isNormalizing = progress->active;
        snapshot.normalizedFileCount = progress->transcoded;
        snapshot.totalNormalizationCount = progress->transcodeTotal;
        snapshot.normalizationStalled = progress->stalled;
        snapshot.normalizationFraction = progress->fraction();
    }
    // Failures below the limit are still going to be retried, so until then the snapshot is merely
    // not ready instead of failed.
    snapshot.normalizationFailed = progress && progress->failed && failures >= kTerminalFailures;
    co_return snapshot;
}

std::unique_ptr<RecordingSnapshotWatch> RecordingReadinessService::watch(QString recordingId,
                                                                         RecordingSnapshotSource source)
{
    // A wipe blocks new runs through this flag; opening a watch is what allows them again.
    m_mediaWiped = false;
    if (!source) {
        const LiveGuard guard(this);
        // The source can outlive the service, so it captures a guard instead of `this`. The
        // exception thrown for a closed service reaches listeners through the watch's failed
        // signal.
        source = [guard](QString id) -> QCoro::Task<RecordingAttachmentSyncSnapshot> {
            if (!guard)
                throw std::runtime_error("The readiness service is closed");
            auto pending = guard->getSnapshot(std::move(id));
            RecordingAttachmentSyncSnapshot snapshot = co_await std::move(pending);
            co_return snapshot;
        };
    }
    return std::unique_ptr<RecordingSnapshotWatch>(
        new RecordingSnapshotWatch(*this, std::move(recordingId), std::move(source)));
}

RecordingSnapshotWatch::RecordingSnapshotWatch(RecordingReadinessService &service, QString recordingId,
                                               RecordingSnapshotSource source)
    : m_source(std::move(source)), m_recordingId(std::move(recordingId))
{
    // Three triggers lead to evaluate: file copies, attachment rows and the service's changed
    // signal. Their payloads are ignored, since each evaluation reads everything afresh.
    auto copies = service.m_files->watchCopies();
    copies->listen([this](const sync::Rows &) { evaluate(); }, [this](const QString &error) { emit failed(error); });
    m_copies = std::move(copies);
    // Selecting the state column makes the watch cover state changes as well as rows that come and
    // go.
    auto rows = service.m_db.watch(QStringLiteral("SELECT id, state FROM podcast_attachments"));
    connect(rows.get(), &sync::QueryWatch::results, this, [this] { evaluate(); });
    connect(rows.get(), &sync::QueryWatch::failed, this, [this](const QString &error) { emit failed(error); });
    m_rows = std::move(rows);
    // Events of the service arrive after the change that caused them is complete.
    connect(&service, &RecordingReadinessService::changed, this, [this] { evaluate(); }, Qt::QueuedConnection);
    // Queued, so that the caller of watch() can connect to the signals before the first result is
    // emitted.
    QMetaObject::invokeMethod(this, [this] { evaluate(); }, Qt::QueuedConnection);
}

RecordingSnapshotWatch::~RecordingSnapshotWatch() = default;

// Does not wait for an earlier computation. Several may overlap, and the serial number tells them
// apart when they finish.
void RecordingSnapshotWatch::evaluate()
{
    compute(LiveGuard(this), ++m_requested);
}

QCoro::Task<void> RecordingSnapshotWatch::compute(LiveGuard<RecordingSnapshotWatch> self, quint64 serial)
{
    // The local copy keeps the closure alive during the await. The default source is a coroutine
    // lambda whose captures live in that closure, and the watch owning the original may be
    // destroyed meanwhile.
    const RecordingSnapshotSource source = self->m_source;
    std::optional<RecordingAttachmentSyncSnapshot> snapshot;
    QString error;
    try {
        auto pending = source(self->m_recordingId);
        snapshot = co_await std::move(pending);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    // Checked before either signal, because the watch may have been deleted during the await.
    if (!self)
        co_return;
    if (!snapshot) {
        // m_delivered stays as it was, so a failed computation does not make an older one that is
        // still running stale.
        emit self->failed(error);
        co_return;
    }
    // A computation that finishes after a newer one was delivered is stale.
    if (serial <= self->m_delivered)
        co_return;
    // If serial 5 is delivered before 4 finishes, 4 fails the test above and is dropped. Updating
    // before the emit keeps this true should a listener trigger another evaluation.
    self->m_delivered = serial;
    emit self->snapshot(*snapshot);
}

// --- Runs ------------------------------------------------------------------

void RecordingReadinessService::maybeStartNormalization(const QString &recordingId, const QList<RequiredFile> &files)
{
    // The trace entry tells why a ready recording did not start a run.
    auto skip = [&](const char *reason) {
        m_trace.record(recordingId, QStringLiteral("run.skip"), {{QStringLiteral("reason"), QString::fromLatin1(reason)}});
    };
    if (m_mediaWiped)
        return skip("media-wiped");
    if (m_inFlight.contains(recordingId))
        return skip("in-flight");
    // Set while a reset or parked action is under way, when a new run could use files that are
    // about to be deleted or replaced.
    if (m_resetDepth.contains(recordingId))
        return skip("resetting");
    const auto progress = m_progress.constFind(recordingId);
    if (progress != m_progress.constEnd() && progress->complete)
        return;
    if (progress != m_progress.constEnd() && progress->failed) {
        // No automatic retry from here on; the count has to be cleared first, for instance by
        // retryNormalization or a reset.
        if (m_failureCounts.value(recordingId) >= kTerminalFailures)
            return skip("terminal");
        // Other triggers can cause an evaluation before the retry is due, so the time is checked
        // here as well as by the timer.
        const auto retryAt = m_retryAtMs.constFind(recordingId);
        if (retryAt != m_retryAtMs.constEnd() && m_clock.steadyMs() < *retryAt)
            return skip("backoff");
    }
    // Both entries have to exist before the call. The run starts inside it and, without audio, can
    // finish there; entries added afterwards would stay and block later runs.
    m_inFlight.insert(recordingId);
    auto finished = Completion::create();
    m_activeRuns.insert(recordingId, finished);
    runNormalization(LiveGuard(this), recordingId, files, finished);
}

// A run started at generation 4 becomes stale when supersede stores 5, or when a wipe raises the
// epoch. A recording without an entry counts as generation 0.
bool RecordingReadinessService::isStale(const RunContext &run)
{
    const bool stale = run.wipeEpoch != m_wipeEpoch || run.generation != m_generations.value(run.recordingId);
    if (stale)
        m_trace.record(run.recordingId, QStringLiteral("run.stale"));
    return stale;
}

QCoro::Task<void> RecordingReadinessService::runNormalization(LiveGuard<RecordingReadinessService> self,
                                                              QString recordingId, QList<RequiredFile> files,
                                                              std::shared_ptr<Completion> finished)
{
    auto run = std::make_shared<RunContext>();
    run->recordingId = recordingId;
    run->files = std::move(files);
    // Captured before the first suspension, so a supersede or wipe during any await shows up as a
    // difference.
    run->wipeEpoch = self->m_wipeEpoch;
    run->generation = self->m_generations.value(recordingId);
    run->startMs = self->m_clock.steadyMs();
    self->m_trace.record(recordingId, QStringLiteral("run.start"), {{QStringLiteral("gen"), run->generation}});

    std::exception_ptr failure;
    bool superseded = false;
    try {
        auto pending = runSteps(self, run);
        co_await std::move(pending);
    } catch (const RunSuperseded &) {
        // Being replaced is no failure: it is neither counted nor reported and schedules no retry.
        superseded = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        if (superseded)
            self->m_trace.record(recordingId, QStringLiteral("run.superseded"));
        else if (failure)
            self->runFailed(*run, failure);
        // A superseded run must leave the flag alone. supersede has already removed it, and a
        // newer run may have set it again; clearing it would let another run start beside that
        // one.
        if (!self->isStale(*run))
            self->m_inFlight.remove(recordingId);
        self->m_trace.record(recordingId, QStringLiteral("run.exit"),
                             {{QStringLiteral("inFlight"), self->m_inFlight.contains(recordingId)}});
        // The entry may already belong to a newer run, so it is removed only if it still holds
        // this run's completion.
        if (self->m_activeRuns.value(recordingId) == finished)
            self->m_activeRuns.remove(recordingId);
    }
    // Completed even when the service is gone or the run failed, because resetForRecording may be
    // waiting on it and would otherwise hang.
    finished->complete();
}

QCoro::Task<void> RecordingReadinessService::runSteps(LiveGuard<RecordingReadinessService> self,
                                                      std::shared_ptr<RunContext> run)
{
    const QString recordingId = run->recordingId;
    // Shared ownership keeps the normalizer alive for the job bodies even if the service is
    // destroyed during a job.
    auto normalizer = self->m_normalizer;
    QList<RequiredFile> audio;
    for (const RequiredFile &file : run->files) {
        if (file.isAudio)
            audio.append(file);
    }
    const int n = int(audio.size());
    Progress scanning;
    // Without audio this is inactive with nothing to transcode, which getSnapshot already accepts
    // as ready.
    scanning.active = n > 0;
    scanning.of = n;
    scanning.phase = Phase::scanning;
    self->setProgress(recordingId, scanning);

    auto makeGuard = [&](const RequiredFile &file, Phase phase, int index, int transcoded, int transcodeTotal) {
        auto guard = std::make_shared<JobGuard>();
        guard->recordingId = recordingId;
        guard->fileId = file.fileId;
        guard->phase = phase;
        guard->index = index;
        guard->of = n;
        guard->transcoded = transcoded;
        guard->transcodeTotal = transcodeTotal;
        return guard;
    };

    QList<RequiredFile> transcode;
    for (int i = 0; i < n; ++i) {
        // Each await may have let a supersede or wipe in, so the check is repeated before shared
        // state is touched again.
        if (!self || self->isStale(*run))
            co_return;
        const RequiredFile file = audio.at(i);
        // A missing file is neither transcoded nor mapped, so resolveWorkingAudioPath returns the
        // caller's fallback for it.
        if (!QFileInfo::exists(file.localFile))
            continue;
        const QString path = file.localFile;
        std::function<QCoro::Task<bool>(QString)> body = [normalizer, path](QString jobId) {
            return normalizer->needsWorkingCopy(path, std::move(jobId));
        };
        auto pending = guardStalls<bool>(self, run, makeGuard(file, Phase::scanning, i, 0, 0), std::move(body));
        const bool needsCopy = co_await std::move(pending);
        if (needsCopy) {
            transcode.append(file);
        } else {
            if (!self || self->isStale(*run))
                co_return;
            // A file that needs no copy is mapped to itself. Lookups then treat both kinds alike
            // and also notice if the original disappears later.
            self->m_workingCopies.insert(workingKey(recordingId, file.fileId), file.localFile);
        }
    }
    if (!self || self->isStale(*run))
        co_return;

    // Files that need no copy count as done. With 5 audio files of which 2 need transcoding, the
    // index starts at 3 and the fraction at 3 / 5 = 0.6.
    const int g = int(transcode.size());
    Progress transcoding;
    transcoding.active = g > 0;
    transcoding.index = n - g;
    transcoding.of = n;
    transcoding.complete = g == 0;
    transcoding.phase = Phase::transcoding;
    transcoding.transcodeTotal = g;
    self->setProgress(recordingId, transcoding);

    for (int i = 0; i < g; ++i) {
        if (!self || self->isStale(*run))
            co_return;
        const RequiredFile file = transcode.at(i);
        const QString path = file.localFile;
        const QString id = recordingId + QLatin1Char('_') + file.fileId;
        std::function<QCoro::Task<QString>(QString)> body = [normalizer, path, id](QString jobId) {
            return normalizer->normalizeToWorkingCopy(std::move(jobId), path, id);
        };
        QString copy;
        std::exception_ptr failure;
        try {
            auto pending =
                guardStalls<QString>(self, run, makeGuard(file, Phase::transcoding, n - g + i, i, g), std::move(body));
            copy = co_await std::move(pending);
        } catch (const RunSuperseded &) {
            // Passed on without the error log below, since runNormalization handles it as a normal
            // end.
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            AppLogger::error(QStringLiteral("Audio normalization failed for %1:%2").arg(recordingId, file.fileId),
                             describeError(failure));
            std::rethrow_exception(failure);
        }
        if (!self || self->isStale(*run))
            co_return;
        // Stored before the progress is published, so whoever reacts to `complete` can already
        // resolve the working path.
        self->m_workingCopies.insert(workingKey(recordingId, file.fileId), copy);
        Progress done;
        // For 5 files with 2 to transcode, the first pass gives index 4, transcoded 1, still
        // active; the second gives index 5, transcoded 2, complete.
        done.active = i + 1 < g;
        done.index = n - g + i + 1;
        done.of = n;
        done.complete = i + 1 == g;
        done.phase = Phase::transcoding;
        done.transcoded = i + 1;
        done.transcodeTotal = g;
        self->setProgress(recordingId, done);
    }
    if (g == 0) {
        Progress complete;
        complete.complete = true;
        complete.phase = Phase::transcoding;
        self->setProgress(recordingId, complete);
    }
    // Success wipes the history, so a later failure starts again at attempt 1 with the short list
    // of retries ahead of it.
    self->m_failureCounts.remove(recordingId);
    self->m_retryAtMs.remove(recordingId);
    self->m_trace.record(recordingId, QStringLiteral("run.done"),
                         {{QStringLiteral("files"), g},
                          {QStringLiteral("ms"), self->m_clock.steadyMs() - run->startMs}});
}

void RecordingReadinessService::runFailed(const RunContext &run, std::exception_ptr error)
{
    // The failure of a replaced run must not overwrite the progress or failure count of its
    // successor.
    if (isStale(run))
        return;
    const QString &recordingId = run.recordingId;
    AppLogger::error(QStringLiteral("Normalization failed for recording %1").arg(recordingId), describeError(error));
    const bool stalled = asStall(error) != nullptr;
    m_trace.record(recordingId, QStringLiteral("run.fail"),
                   {{QStringLiteral("stalled"), stalled},
                    {QStringLiteral("error"), errorTypeName(error)},
                    {QStringLiteral("ms"), m_clock.steadyMs() - run.startMs}});
    // A stall goes straight to the limit and is not retried automatically; other failures add one
    // to the count.
    const int attempts = stalled ? kTerminalFailures : m_failureCounts.value(recordingId) + 1;
    m_failureCounts.insert(recordingId, attempts);
    reportFailure(run, error, attempts);
    Progress failed;
    failed.failed = true;
    failed.stalled = stalled;
    failed.phase = Phase::transcoding;
    // Notification is held back until the retry time below is stored, so listeners see the failure
    // and its backoff together.
    setProgress(recordingId, failed, false);
    if (attempts < kTerminalFailures) {
        const auto delay = attempts == 1 ? kFirstRetry : kSecondRetry;
        m_retryAtMs.insert(recordingId, m_clock.steadyMs() + delay.count());
        const LiveGuard guard(this);
        // The timer only notifies. A watch then takes a new snapshot, and that starts the run once
        // the backoff check passes; with no watch open, the retry waits for the next getSnapshot
        // call.
        m_retryTimers.insert(recordingId, std::shared_ptr<Timer>(m_timers.singleShot(delay, [guard] {
                                 if (guard)
                                     guard->notify();
                             })));
    }
    notify();
}

void RecordingReadinessService::reportFailure(const RunContext &run, std::exception_ptr error, int attempts)
{
    // Crash reporting is optional; without a client the failure is still logged and counted by
    // runFailed.
    auto *client = platform::CrashReporter::shared();
    if (!client)
        return;
    const NormalizationStalledException *stall = asStall(error);
    const QString outcome = stall ? QStringLiteral("stalled") : QStringLiteral("failed");
    // The recording and file ids stay out of the fingerprint and go into the details. Stalls add
    // their phase, which separates scanning stalls from transcoding stalls.
    QStringList fingerprint{QStringLiteral("audio-normalization"), outcome};
    if (stall)
        fingerprint << stall->phase;
    QJsonObject details{{QStringLiteral("recordingId"), run.recordingId}, {QStringLiteral("attempts"), attempts}};
    if (stall) {
        details.insert(QStringLiteral("fileId"), stall->fileId);
        details.insert(QStringLiteral("phase"), stall->phase);
        details.insert(QStringLiteral("reason"), stall->reason);
        details.insert(QStringLiteral("elapsedSeconds"), stall->elapsedMs / 1000);
    }
    const QJsonObject trace{{QStringLiteral("events"), m_trace.tail()}};
    client->captureException(error, {}, platform::CrashLevel::Error, fingerprint,
                             [&](platform::CrashEvent &event) {
                                 event.tags.insert(QStringLiteral("subsystem"), QStringLiteral("audio-normalization"));
                                 event.tags.insert(QStringLiteral("normalization.outcome"), outcome);
                                 event.contexts.insert(QStringLiteral("normalization_trace"), trace);
                                 event.contexts.insert(QStringLiteral("normalization"), details);
                             });
}

// --- Stall guard -------------------------------------------------------------

template<typename T>
QCoro::Task<T> RecordingReadinessService::guardStalls(LiveGuard<RecordingReadinessService> self,
                                                      std::shared_ptr<RunContext> run,
                                                      std::shared_ptr<JobGuard> guard,
                                                      std::function<QCoro::Task<T>(QString jobId)> body)
{
    // Throws instead of returning, as there is no value of T to give; runNormalization catches it
    // as a quiet end.
    if (!self || self->isStale(*run))
        throw RunSuperseded();
    auto normalizer = self->m_normalizer;
    const QString jobId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    guard->jobId = jobId;
    // One job per recording is tracked. pollJob and cancelActiveJob rely on this id to know which
    // job is current.
    self->m_activeJobs.insert(guard->recordingId, jobId);
    guard->startMs = self->m_clock.steadyMs();
    // Starts at the job's start time, so the no-progress limit has a valid base before the first
    // report.
    guard->lastProgressMs = guard->startMs;
    self->m_trace.record(guard->recordingId, QStringLiteral("job.start"),
                         {{QStringLiteral("job"), jobId},
                          {QStringLiteral("phase"), phaseName(int(guard->phase))},
                          {QStringLiteral("file"), guard->fileId},
                          {QStringLiteral("index"), guard->index},
                          {QStringLiteral("of"), guard->of}});
    // The guard owns the timer and the timer owns the callback, so a strong reference here would
    // form a cycle and neither would be released.
    const std::weak_ptr<JobGuard> weak = guard;
    guard->timer = self->m_timers.periodic(kStallTick, [self, weak] {
        const auto current = weak.lock();
        if (self && current)
            self->pollJob(current);
    });

    std::optional<T> result;
    std::exception_ptr failure;
    // Failures are kept instead of leaving at once, so that the timer, the active-job entry and
    // the normalizer's job record are cleaned up on either outcome.
    try {
        auto pending = body(jobId);
        result.emplace(co_await std::move(pending));
    } catch (...) {
        failure = std::current_exception();
    }

    guard->timer->stop();
    // Takes priority over the body's own result: a job cancelled for stalling is reported as
    // stalled whether it ended with an error or a value.
    const bool stalled = !guard->reason.isEmpty();
    if (self) {
        self->m_trace.record(guard->recordingId, QStringLiteral("job.end"),
                             {{QStringLiteral("job"), jobId},
                              {QStringLiteral("phase"), phaseName(int(guard->phase))},
                              {QStringLiteral("ms"), self->m_clock.steadyMs() - guard->startMs},
                              {QStringLiteral("stalled"), stalled}});
        // A supersede may have taken this entry while the job ran, and a newer run may have
        // registered its own job under the same recording.
        if (self->m_activeJobs.value(guard->recordingId) == jobId)
            self->m_activeJobs.remove(guard->recordingId);
    }
    normalizer->forgetJob(jobId);
    if (stalled) {
        // The clock is reached through the service, so without it the elapsed time falls back to
        // 0.
        const qint64 elapsed = self ? self->m_clock.steadyMs() - guard->startMs : 0;
        throw NormalizationStalledException(guard->recordingId, guard->fileId, phaseName(int(guard->phase)),
                                            guard->reason, elapsed);
    }
    // A job cancelled by supersede may surface here as an ordinary failure; runFailed drops it
    // because its run is stale.
    if (failure)
        std::rethrow_exception(failure);
    if (!self)
        throw RunSuperseded();
    co_return std::move(*result);
}

// Runs on each timer tick, records new progress and applies the time limits. It does not end the
// run itself: it sets the reason and cancels, and guardStalls throws once the body returns.
void RecordingReadinessService::pollJob(const std::shared_ptr<JobGuard> &guard)
{
    // The job was cancelled or replaced, so its limits no longer apply.
    if (m_activeJobs.value(guard->recordingId) != guard->jobId) {
        guard->timer->stop();
        return;
    }
    const qint64 now = m_clock.steadyMs();
    const auto progress = m_normalizer->jobProgress(guard->jobId);
    // Any change of the value counts as a sign of life, not only an increase.
    if (progress && progress->first != guard->lastValue) {
        guard->lastValue = progress->first;
        guard->lastProgressMs = now;
        guard->started = true;
        m_trace.record(guard->recordingId, QStringLiteral("job.progress"),
                       {{QStringLiteral("job"), guard->jobId},
                        {QStringLiteral("frames"), progress->first},
                        {QStringLiteral("of"), progress->second}});
        Progress moving;
        moving.active = true;
        moving.index = guard->index;
        moving.of = guard->of;
        moving.phase = guard->phase;
        moving.jobDone = progress->first;
        moving.jobTotal = progress->second;
        moving.transcoded = guard->transcoded;
        moving.transcodeTotal = guard->transcodeTotal;
        // Progress is stored on each change, but listeners hear of it at most once per
        // kNotifySpacing, which limits how often snapshots are recomputed.
        const bool tell = !guard->lastNotifyMs || now - *guard->lastNotifyMs >= kNotifySpacing.count();
        if (tell)
            guard->lastNotifyMs = now;
        setProgress(guard->recordingId, moving, tell);
    }
    // Started jobs are limited by silence and by total time, others only by the wait for a first
    // report. With the last change at 90000 ms and now at 400000 ms, the silence is 310 s and is
    // compared with kNoProgress.
    if (guard->started) {
        if (now - guard->lastProgressMs >= kNoProgress.count())
            guard->reason = QStringLiteral("no progress for %1s").arg((now - guard->lastProgressMs) / 1000);
        else if (now - guard->startMs >= kFileCeiling.count())
            guard->reason = QStringLiteral("exceeded the 120m ceiling for a single file");
    } else if (now - guard->startMs >= kNeverStarted.count()) {
        // This text and the ceiling message above spell out their limits, so they have to be
        // edited along with kNeverStarted and kFileCeiling.
        guard->reason = QStringLiteral("never started within 600s");
    }
    if (guard->reason.isEmpty())
        return;
    // Stopped before cancelling, so a further tick cannot cancel and log the same job again.
    guard->timer->stop();
    const QString phase = phaseName(int(guard->phase));
    m_trace.record(guard->recordingId, QStringLiteral("job.stall"),
                   {{QStringLiteral("job"), guard->jobId},
                    {QStringLiteral("phase"), phase},
                    {QStringLiteral("file"), guard->fileId},
                    {QStringLiteral("reason"), guard->reason},
                    {QStringLiteral("frames"), guard->lastValue}});
    AppLogger::error(QStringLiteral("Cancelling stalled audio job for %1:%2 (%3): %4")
                         .arg(guard->recordingId, guard->fileId, phase, guard->reason));
    // The reason is already set at this point, because cancelling may let the job body finish and
    // guardStalls reads it then. guardStalls also forgets the job, so forgetJob has to accept an
    // id twice.
    m_normalizer->cancelJob(guard->jobId);
    m_normalizer->forgetJob(guard->jobId);
}

// --- Supersede, reset, park, wipe ----------------------------------------------

void RecordingReadinessService::supersede(const QString &recordingId)
{
    // Raising the generation makes the current run stale at its next check; it is not stopped at
    // once.
    const quint64 generation = m_generations.value(recordingId) + 1;
    m_generations.insert(recordingId, generation);
    m_trace.record(recordingId, QStringLiteral("run.supersede"), {{QStringLiteral("gen"), generation}});
    // Lets a successor start before the old run has unwound.
    m_inFlight.remove(recordingId);
    cancelActiveJob(recordingId);
}

void RecordingReadinessService::cancelActiveJob(const QString &recordingId)
{
    // Taking the id out first also makes pollJob see a mismatch and stop its timer. With no active
    // job the id is empty and nothing is cancelled.
    const QString jobId = m_activeJobs.take(recordingId);
    if (jobId.isEmpty())
        return;
    m_trace.record(recordingId, QStringLiteral("job.cancel"), {{QStringLiteral("job"), jobId}});
    m_normalizer->cancelJob(jobId);
}

void RecordingReadinessService::forgetRecording(const QString &recordingId)
{
    m_progress.remove(recordingId);
    m_failureCounts.remove(recordingId);
    m_retryAtMs.remove(recordingId);
    // The colon keeps "r1" from also matching keys of "r10".
    const QString prefix = recordingId + QLatin1Char(':');
    for (auto it = m_workingCopies.begin(); it != m_workingCopies.end();) {
        if (it.key().startsWith(prefix))
            it = m_workingCopies.erase(it);
        else
            ++it;
    }
}

void RecordingReadinessService::lowerResetDepth(const QString &recordingId)
{
    // Resets can nest: 2 becomes 1, and 1 removes the entry, so that contains() alone answers
    // whether a reset is going on.
    const int depth = m_resetDepth.value(recordingId);
    if (depth <= 1)
        m_resetDepth.remove(recordingId);
    else
        m_resetDepth.insert(recordingId, depth - 1);
}

// Stops the current run, waits for it, clears the recording's state and deletes its working
// copies, while the raised depth keeps new runs out.
QCoro::Task<void> RecordingReadinessService::resetForRecording(QString recordingId)
{
    const LiveGuard guard(this);
    m_trace.record(recordingId, QStringLiteral("state.reset"));
    m_resetDepth.insert(recordingId, m_resetDepth.value(recordingId) + 1);
    auto normalizer = m_normalizer;
    std::exception_ptr failure;
    try {
        // Fetched before supersede, since cancelling may let the run finish and remove its own
        // entry.
        const std::shared_ptr<Completion> running = m_activeRuns.value(recordingId);
        supersede(recordingId);
        // The old job might still be writing, so deletion waits until its run has ended.
        if (running)
            co_await running->wait();
        // Done after the wait, so that anything the old run stored on its way out is cleared too.
        if (guard)
            forgetRecording(recordingId);
        auto pending = normalizer->deleteWorkingCopiesForRecording(recordingId);
        co_await std::move(pending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard) {
        // Lowered after a failure as well; otherwise the recording would be blocked from new runs
        // for good.
        lowerResetDepth(recordingId);
        m_trace.record(recordingId, QStringLiteral("state.resetDone"),
                       {{QStringLiteral("stillResetting"), m_resetDepth.contains(recordingId)}});
        if (!failure)
            notify();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> RecordingReadinessService::withRecordingParked(QString recordingId,
                                                                 std::function<QCoro::Task<void>()> action)
{
    const LiveGuard guard(this);
    // Takes a level of its own around the nested reset. The depth goes 1, 2, then back to 1, so
    // the recording stays parked while the action runs.
    m_resetDepth.insert(recordingId, m_resetDepth.value(recordingId) + 1);
    // Keeps the callable, and with it the captures of a coroutine lambda, alive until the action
    // has finished.
    const auto work = std::make_shared<std::function<QCoro::Task<void>()>>(std::move(action));
    std::exception_ptr failure;
    try {
        auto reset = resetForRecording(recordingId);
        co_await std::move(reset);
        auto pending = (*work)();
        co_await std::move(pending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard) {
        lowerResetDepth(recordingId);
        // Sent on failure too, because runs are possible again either way and watches have to
        // re-evaluate.
        notify();
    }
    if (failure)
        std::rethrow_exception(failure);
}

RecordingParker RecordingReadinessService::recordingParker()
{
    // The returned function may be called after the service is destroyed. There are then no runs
    // to hold back, so the work is done directly.
    const LiveGuard guard(this);
    return [guard](QString recordingId, std::function<QCoro::Task<void>()> work) -> QCoro::Task<void> {
        if (guard) {
            auto pending = guard->withRecordingParked(std::move(recordingId), std::move(work));
            co_await std::move(pending);
        } else {
            auto pending = work();
            co_await std::move(pending);
        }
    };
}

void RecordingReadinessService::forgetAllLocalState()
{
    m_trace.record(QStringLiteral("*"), QStringLiteral("state.wipe"),
                   {{QStringLiteral("active"), int(m_activeJobs.size())}});
    // New runs stay blocked until watch() is called again.
    m_mediaWiped = true;
    // One step makes the runs of each recording stale without touching their generations.
    ++m_wipeEpoch;
    // Iterates over a copy with the map already cleared, because cancelling may resume coroutines
    // that change m_activeJobs.
    const auto jobs = m_activeJobs;
    m_activeJobs.clear();
    for (auto it = jobs.cbegin(); it != jobs.cend(); ++it) {
        m_trace.record(it.key(), QStringLiteral("job.cancel"), {{QStringLiteral("job"), it.value()}});
        m_normalizer->cancelJob(it.value());
    }
    // Stale runs do not clear their own flag, so it is done here. Reset depths and active runs are
    // kept: resets still under way lower their own depth and may be waiting on those runs.
    m_inFlight.clear();
    m_progress.clear();
    m_failureCounts.clear();
    m_retryAtMs.clear();
    m_workingCopies.clear();
}

// --- Working paths and retries -----------------------------------------------------

QCoro::Task<QString> RecordingReadinessService::resolveWorkingAudioPath(QString fileId, QString recordingId,
                                                                        QString fallbackPath)
{
    const QString key = workingKey(recordingId, fileId);
    const auto mapped = m_workingCopies.constFind(key);
    // Nothing has been mapped for this file, for example because its scan has not finished, so the
    // caller's path is used as given.
    if (mapped == m_workingCopies.constEnd())
        co_return fallbackPath;
    const QString path = *mapped;
    if (QFileInfo::exists(path))
        co_return path;
    AppLogger::warning(QStringLiteral("Working copy missing on disk, re-normalizing: %1").arg(path));
    // Forgets the lost copy together with the recording's progress. A progress entry still marked
    // complete would make maybeStartNormalization return without doing anything.
    m_workingCopies.remove(key);
    supersede(recordingId);
    m_progress.remove(recordingId);
    m_failureCounts.remove(recordingId);
    m_retryAtMs.remove(recordingId);
    // Watches react by taking a snapshot, which starts the new run; the present call still fails,
    // and the caller has to ask again later.
    notify();
    throw StateError(
        QStringLiteral("Working audio copy for %1 not available locally yet (still syncing)").arg(fileId));
}

// Clears the failure limit and the backoff. The run itself starts when a watch answers the
// notification.
void RecordingReadinessService::retryNormalization(QString recordingId)
{
    m_failureCounts.remove(recordingId);
    m_retryAtMs.remove(recordingId);
    const auto progress = m_progress.constFind(recordingId);
    // Only failed progress is dropped, so a running or finished recording keeps its state and is
    // not normalized again.
    if (progress != m_progress.constEnd() && progress->failed) {
        m_progress.remove(recordingId);
        notify();
    }
}

// The state is stored even when `tell` is false; runFailed and pollJob use that to delay or space
// out notifications.
void RecordingReadinessService::setProgress(const QString &recordingId, const Progress &progress, bool tell)
{
    m_progress.insert(recordingId, progress);
    if (tell)
        notify();
}

// May be reached from inside getSnapshot through a run that has just started. Watches connect with
// a queued connection, so this does not re-enter their evaluation.
void RecordingReadinessService::notify()
{
    emit changed();
}

} // namespace corvane
