/*
 * Gives an owner one spoken recording and keeps its id in a table inside the store's own database.
 * When no id is known, espeak-ng writes a WAV into a temporary folder, the object store takes it
 * in, a row goes through the store's change log, the id is noted and processing starts on the
 * stored audio. When one is known, nothing new is made; at most its processing is started again.
 * Failures, standard exceptions included, end as an empty id with a message.
 */
#include "cloud/demo_recording.h"

#include "cloud/cloud_store.h"
#include "cloud/object_store.h"
#include "cloud/processing_pipeline.h"
#include "cloud/sql_values.h"

#include "corvane/clock.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <SQLiteCpp/SQLiteCpp.h>

namespace corvane::cloud {

namespace {

constexpr int kSpeakTimeoutMs = 60000;
const char *const kAudioType = "vesk_audio";
const char *const kAudioExt = "wav";

// The primary key allows one remembered recording per owner, and IF NOT EXISTS lets this run at
// every start.
void ensureDemoTable(SQLite::Database &db)
{
    db.exec("CREATE TABLE IF NOT EXISTS demo_recordings(owner TEXT PRIMARY KEY, recording_id TEXT NOT NULL)");
}

// An empty result means that nothing is remembered for this owner.
QString demoRecordingOf(SQLite::Database &db, const QString &owner)
{
    SQLite::Statement q(db, "SELECT recording_id FROM demo_recordings WHERE owner = ?");
    q.bind(1, sql::utf8(owner));
    return q.executeStep() ? sql::text(q.getColumn(0)) : QString();
}

// Speaks the demo text into a WAV at `path`.
bool speakDemoText(const QString &path, QString *error)
{
    // Unlike in provide(), `error` must not be null here. The calling thread is blocked until the
    // speech is done.
    QProcess espeak;
    espeak.setProgram(QStringLiteral("espeak-ng"));
    espeak.setArguments({QStringLiteral("-v"), QStringLiteral("en+m5"), QStringLiteral("-s"), QStringLiteral("150"),
                         QStringLiteral("-w"), path, DemoRecording::speech()});
    espeak.start();
    if (!espeak.waitForStarted()) {
        *error = QStringLiteral("espeak-ng could not be started");
        return false;
    }
    if (!espeak.waitForFinished(kSpeakTimeoutMs)) {
        // A killed process still has to be waited for, or the QProcess would be destroyed while it
        // runs.
        espeak.kill();
        espeak.waitForFinished();
        *error = QStringLiteral("espeak-ng did not finish");
        return false;
    }
    // The exit code counts only after a normal exit, and an exit code of 0 without a file is a
    // failure too.
    if (espeak.exitStatus() != QProcess::NormalExit || espeak.exitCode() != 0 || !QFile::exists(path)) {
        *error = QStringLiteral("espeak-ng failed: ") + QString::fromUtf8(espeak.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

} // namespace

const QString &DemoRecording::speech()
{
    static const QString text = QStringLiteral(
        "Welcome to the show. This is a test. The weather is nice today. "
        "Thank you for listening, and have fun editing.");
    return text;
}

QString DemoRecording::provide(CloudStore &store, ObjectStore &objects, ProcessingPipeline &processing,
                               const QString &owner, Clock &clock, QString *error)
{
    QString why;
    auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        return QString();
    };
    try {
        SQLite::Database &db = store.database();
        ensureDemoTable(db);
        const QString existing = demoRecordingOf(db, owner);
        // The remembered id decides, not the row: with the row gone, the id is still returned and
        // no new recording is made.
        if (!existing.isEmpty()) {
            const auto row = store.row(QStringLiteral("recordings"), existing);
            const QString audio = objects.pathFor(owner, QString::fromLatin1(kAudioType), existing,
                                                  QString::fromLatin1(kAudioExt));
            // Processing restarts only if the row still belongs to the owner, its status says work
            // was under way, no job runs for it now and the audio is still there. The status is
            // text holding a number, so "2" reads as 2, while a JSON number would read as 0.
            if (row && row->ownerId == owner &&
                ProcessingPipeline::wasUnderWay(row->data.value(QLatin1String("status")).toString().toInt()) &&
                !processing.isProcessing(existing) && QFile::exists(audio))
                processing.start(owner, existing, audio, QString::fromLatin1(kAudioExt));
            return existing;
        }

        // QTemporaryDir does not create missing parent folders.
        QDir().mkpath(objects.root() + QStringLiteral("/tmp"));
        // The folder and the WAV in it are deleted when `work` goes out of scope, on each return
        // path.
        QTemporaryDir work(QDir(objects.root()).filePath(QStringLiteral("tmp/demo-XXXXXX")));
        if (!work.isValid())
            return fail(QStringLiteral("cannot create a folder for the demo recording"));
        const QString wav = work.filePath(QStringLiteral("speech.wav"));
        if (!speakDemoText(wav, &why))
            return fail(why);

        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!objects.putFromFile(owner, QString::fromLatin1(kAudioType), id, QString::fromLatin1(kAudioExt),
                                 QStringLiteral("audio/wav"), wav, &why))
            return fail(QStringLiteral("cannot store the demo recording: ") + why);
        const QString now = clock.now().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The row reaches the demo user's devices through the sync stream,
        // as an upload's does; processing takes it from there.
        if (store.put(owner, QStringLiteral("recordings"), id,
                      QJsonObject{{QStringLiteral("owner_id"), owner},
                                  {QStringLiteral("title"), QString::fromLatin1(ProcessingPipeline::kPlaceholderTitle)},
                                  {QStringLiteral("status"), QString::number(ProcessingPipeline::Uploading)},
                                  {QStringLiteral("upload_progress"), 100},
                                  {QStringLiteral("created_at"), now},
                                  {QStringLiteral("last_modified"), now}}) != WriteStatus::Ok)
            return fail(QStringLiteral("cannot record the demo recording"));
        // The id is noted only after audio and row are stored, so a failure before this point
        // leaves nothing remembered and the next call starts afresh.
        SQLite::Statement q(db, "INSERT INTO demo_recordings(owner, recording_id) VALUES (?, ?)");
        q.bind(1, sql::utf8(owner));
        q.bind(2, sql::utf8(id));
        q.exec();
        // Processing gets the stored object's path, because the temporary WAV is gone once this
        // method returns.
        processing.start(owner, id,
                         objects.pathFor(owner, QString::fromLatin1(kAudioType), id, QString::fromLatin1(kAudioExt)),
                         QString::fromLatin1(kAudioExt));
        return id;
    } catch (const std::exception &e) {
        return fail(QStringLiteral("cannot make the demo recording: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace corvane::cloud
