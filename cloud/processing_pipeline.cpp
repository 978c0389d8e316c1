/*
 * Takes an uploaded recording through transcoding, transcription and packaging, and writes each
 * stage to the recording's row. A job is registered in m_jobs by start; heavy work runs on a small
 * thread pool and returns to the pipeline's thread through runOnWorker, while after spaces the
 * stages with timers. The worker functions at the top touch neither job nor store: they get copies
 * and hand back a result with an error text. A job leaves through end, whether it is ready, failed
 * or purged with the trash. Code that gets false from setStatus or completeStep must stop, because
 * the job has already ended.
 */
#include "cloud/processing_pipeline.h"

#include "cloud/cloud_store.h"
#include "cloud/http_service.h"
#include "cloud/speech_recognizer.h"

#include "corvane/clock.h"
#include "engine/model/audio.h"
#include "engine/model/files.h"

#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QUuid>
#include <QtConcurrent>

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace corvane::cloud {

namespace model = corvane::engine::model;

namespace {

// Energy is measured over 10 ms frames of the working audio.
constexpr int kEnergyFrame = model::kWorkingSampleRate / 100;
// A frame is speech on some channel above -40 dBFS (mean square 1e-4), and
// one channel dominates it when it is 10 dB louder than the other.
constexpr double kActiveMeanSquare = 1e-4;
constexpr double kDominance = 10.0;

// The uploaded audio in the shapes the later steps need.
struct PreparedAudio {
    // In seconds, counted from the decoded frames; transcribeAudio keeps word times within it.
    double duration = 0;
    QString recognitionPath;          // 16 kHz mono s16le
    std::vector<float> energy[2];     // mean square per 10 ms frame, per channel
    // Set from differentVoices; decides whether transcribeAudio creates two speakers or one.
    bool channelsCarryDifferentVoices = false;
};

// What the worker hands back. An empty `error` means success; otherwise `audio` may be only partly
// filled and must not be used.
struct TranscodeResult {
    QString error;
    PreparedAudio audio;
};

// Same contract as TranscodeResult: `transcript` counts only when `error` is empty.
struct TranscribeResult {
    QString error;
    model::TranscriptFile transcript;
};

// The engine's functions take std::string paths, so the name is converted to the encoding the file
// system expects.
std::string local8(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Each channel should dominate a fair share of the speech for the two
// channels to carry two voices (two microphones); a mono or panned single
// voice dominates neither.
bool differentVoices(const std::vector<float> &left, const std::vector<float> &right)
{
    // Silent frames are left out of `active`, so long pauses do not raise the share a channel has
    // to win.
    size_t active = 0, leftWins = 0, rightWins = 0;
    for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
        const double l = left[i], r = right[i];
        if (std::max(l, r) < kActiveMeanSquare)
            continue;
        ++active;
        // The factor is 10, not 20, because the inputs are mean squares: 0.02 against 0.001 gives
        // 13 dB, a win for the left. The 1e-12 keeps a fully silent channel from causing a
        // division by zero or the logarithm of zero.
        const double db = 10.0 * std::log10((l + 1e-12) / (r + 1e-12));
        if (db > kDominance)
            ++leftWins;
        else if (db < -kDominance)
            ++rightWins;
    }
    // A twentieth of the active frames, but at least 20 (0.2 s), so a few stray frames in a short
    // recording do not make a second voice: 300 active frames need 20 wins on each side, 2000 need
    // 100.
    const size_t least = std::max<size_t>(20, active / 20);
    return active > 0 && leftWins >= least && rightWins >= least;
}

// Converts the upload to working audio, then measures its channels and
// writes the recogniser's 16 kHz mono copy.
TranscodeResult transcodeUpload(const QString &objectPath, const QString &workDir, model::ConversionControl &control)
{
    // The whole body sits in a try block, because errors leave the worker as text in the result;
    // completeStep later turns that text into a failed status.
    TranscodeResult result;
    try {
        const QString working = QDir(workDir).filePath(QStringLiteral("working.wav"));
        model::convertToWorkingWav(local8(objectPath), local8(working), control);

        auto decoder = model::AudioDecoder::open(local8(working));
        // The loop below reads interleaved left and right samples and counts time by
        // kWorkingSampleRate. Any other layout would give wrong energies and durations without an
        // error.
        if (decoder->channels() != model::kWorkingChannels || decoder->sampleRate() != model::kWorkingSampleRate)
            throw model::ModelError("the working audio has an unexpected layout");

        PreparedAudio &audio = result.audio;
        audio.recognitionPath = QDir(workDir).filePath(QStringLiteral("recognition.raw"));
        QFile raw(audio.recognitionPath);
        if (!raw.open(QIODevice::WriteOnly))
            throw model::ModelError("cannot write the recognition audio");

        int err = 0;
        // Held with its own deleter, so the resampler is freed on each throw below as well as at
        // the end.
        std::unique_ptr<SRC_STATE, SRC_STATE *(*)(SRC_STATE *)> src(src_new(SRC_SINC_MEDIUM_QUALITY, 1, &err), &src_delete);
        if (!src)
            throw model::ModelError(src_strerror(err));
        const double ratio = double(kRecognitionSampleRate) / model::kWorkingSampleRate;

        // A hundred energy frames, one second of audio, per read. `in` is twice as long because it
        // holds two samples for each frame.
        const size_t block = kEnergyFrame * 100;
        std::vector<float> in(block * 2), mono(block), out(block);
        std::vector<int16_t> pcm(block);
        // The sums and `inFrame` live outside the read loop, so a 10 ms frame that straddles two
        // reads is still measured as one.
        double sums[2] = {0, 0};
        uint32_t noise = 1;
        int inFrame = 0;
        int64_t frames = 0;
        // Feeds `count` mono frames to the resampler and appends what comes out to the raw file.
        // One src_process call may take only part of the input, so the loop runs until all of it
        // is used. The last call has no new input and repeats until nothing more comes out;
        // without it the samples still held in the filter would be missing from the end.
        auto resample = [&](size_t count, bool last) {
            SRC_DATA d{};
            d.data_in = mono.data();
            d.input_frames = long(count);
            d.src_ratio = ratio;
            d.end_of_input = last ? 1 : 0;
            do {
                d.data_out = out.data();
                d.output_frames = long(out.size());
                if (const int e = src_process(src.get(), &d))
                    throw model::ModelError(src_strerror(e));
                for (long i = 0; i < d.output_frames_gen; ++i) {
                    // One step of triangular dither from a fixed sequence, so
                    // the same audio always gives the same words.
                    noise = noise * 1664525u + 1013904223u;
                    const float a = float(noise >> 16) / 65536.0f;
                    noise = noise * 1664525u + 1013904223u;
                    const float b = float(noise >> 16) / 65536.0f;
                    // Scaling by 32766 instead of 32767 leaves room for the dither: a - b lies
                    // strictly between -1 and 1, so a full-scale sample rounds to at most 32767
                    // and cannot wrap around in int16_t.
                    const float x = std::clamp(out[size_t(i)], -1.0f, 1.0f) * 32766.0f + (a - b);
                    pcm[size_t(i)] = int16_t(std::lrint(x));
                }
                if (d.output_frames_gen > 0 &&
                    raw.write(reinterpret_cast<const char *>(pcm.data()), d.output_frames_gen * 2) < 0)
                    throw model::ModelError("cannot write the recognition audio");
                // Moves past the input that was used. `mono` has one sample per frame, so frames
                // and array elements advance together.
                d.data_in += d.input_frames_used;
                d.input_frames -= d.input_frames_used;
            } while (d.input_frames > 0 || (last && d.output_frames_gen > 0));
        };
        for (;;) {
            // Checked once per block, so a cancelled job stops within about a second of audio. The
            // throw leaves through the same error path as a real failure.
            if (control.cancelled)
                throw model::ModelError("cancelled");
            const size_t got = decoder->read(in.data(), block);
            for (size_t i = 0; i < got; ++i) {
                const float l = in[2 * i], r = in[2 * i + 1];
                // Halving the sum keeps the mix in range even when both channels are at full
                // scale.
                mono[i] = 0.5f * (l + r);
                sums[0] += double(l) * l;
                sums[1] += double(r) * r;
                // Only full frames are stored. A remainder shorter than 10 ms at the end is
                // dropped, so the energy lists can end slightly before `duration`.
                if (++inFrame == kEnergyFrame) {
                    audio.energy[0].push_back(float(sums[0] / kEnergyFrame));
                    audio.energy[1].push_back(float(sums[1] / kEnergyFrame));
                    sums[0] = sums[1] = 0;
                    inFrame = 0;
                }
            }
            frames += int64_t(got);
            // A read of zero frames marks the end. It still goes through resample once, with
            // `last` set, to drain the filter before the loop stops.
            resample(got, got == 0);
            if (got == 0)
                break;
        }
        // QFile buffers its writes, so a full disk may show up only here. Without this check the
        // recogniser could get a truncated file that looks complete.
        if (!raw.flush())
            throw model::ModelError("cannot write the recognition audio");
        audio.duration = double(frames) / model::kWorkingSampleRate;
        audio.channelsCarryDifferentVoices = differentVoices(audio.energy[0], audio.energy[1]);
    } catch (const std::exception &e) {
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

// A random UUID without braces, used for speakers, stored files and new rows; its hex digits and
// hyphens pass isSafeName.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Recognises the words (or takes the fixture's) and gives every word its
// speaker: with two voices, the channel that is louder over the word.
TranscribeResult transcribeAudio(const PreparedAudio &audio, const QString &modelDir, const QByteArray &fixture,
                                 const std::atomic<bool> &cancelled)
{
    TranscribeResult result;
    try {
        // A fixture replaces recognition entirely: its speakers and times are taken as parsed,
        // with no fitting to the audio's duration.
        if (!fixture.isEmpty()) {
            result.transcript = model::parseTranscript(fixture.toStdString());
            return result;
        }
        const std::vector<RecognizedWord> words = recognizeSpeech(audio.recognitionPath, modelDir, cancelled);
        const int speakers = audio.channelsCarryDifferentVoices ? 2 : 1;
        // Speaker 0 stands for the left channel and speaker 1 for the right. A single speaker
        // covers the mono case.
        for (int s = 0; s < speakers; ++s)
            result.transcript.speakers.push_back({newId().toStdString(), std::nullopt});
        std::optional<std::string> previous;
        for (const RecognizedWord &w : words) {
            int speaker = 0;
            if (speakers == 2) {
                double sum[2] = {0, 0};
                // Energy frames are 10 ms long, so seconds times 100 gives the index, rounded
                // outwards to cover the whole word: 1.234 s to 1.5 s reads frames 123 to 149. A
                // negative start is raised to 0 before the conversion to an unsigned type, and the
                // end is capped at the frames that exist.
                const size_t from = size_t(std::max(0.0, w.start * 100));
                const size_t to = std::min(audio.energy[0].size(), size_t(std::ceil(w.end * 100)));
                for (size_t i = from; i < to; ++i) {
                    sum[0] += audio.energy[0][i];
                    sum[1] += audio.energy[1][i];
                }
                // A tie goes to speaker 0, and so does a word with no measured frames.
                speaker = sum[1] > sum[0] ? 1 : 0;
            }
            model::TranscriptWord word;
            word.text = w.text.toStdString();
            // The start is capped first because std::clamp on the next line needs its lower bound
            // not to exceed its upper one. With a duration of 10 s, a word from 9.8 to 10.3
            // becomes 9.8 to 10, and one from 10.1 to 10.4 becomes an empty span at 10.
            word.start = std::min(w.start, audio.duration);
            word.end = std::clamp(w.end, word.start, audio.duration);
            word.speaker = result.transcript.speakers[size_t(speaker)].id;
            // Marks a change of speaker. The first word is not marked, since `previous` is still
            // empty.
            word.paragraphStart = previous && previous != word.speaker;
            previous = word.speaker;
            result.transcript.words.push_back(std::move(word));
        }
    } catch (const std::exception &e) {
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

// The transcript as one text: each speaker's run of words after that
// speaker's marker, "[<speaker id>]: ".
QString transcriptText(const model::TranscriptFile &t)
{
    QStringList paragraphs;
    QString current;
    std::optional<std::string> speaker;
    // Needed when the opening word has no speaker: it would equal the empty `speaker`, take the
    // other branch and start the text with a space.
    bool first = true;
    for (const auto &w : t.words) {
        // A paragraph also breaks at paragraphStart with the same speaker, and the marker is then
        // repeated. Words "hi there" by A and "yes" by B give "[A]: hi there" and "[B]: yes" on
        // two lines. Words without a speaker get no marker.
        if (first || w.speaker != speaker || w.paragraphStart) {
            if (!current.isEmpty())
                paragraphs << current;
            current.clear();
            if (w.speaker)
                current = QStringLiteral("[%1]: ").arg(QString::fromStdString(*w.speaker));
            speaker = w.speaker;
            first = false;
        } else {
            current += QLatin1Char(' ');
        }
        current += QString::fromStdString(w.text);
    }
    if (!current.isEmpty())
        paragraphs << current;
    return paragraphs.join(QLatin1Char('\n'));
}

// Lower-cases a word and strips punctuation from its ends only, so "Um," matches "um" while the
// apostrophe in "don't" stays. The lists in aiMetadata therefore have to be lower-case.
QString normalisedWord(const std::string &text)
{
    static const QRegularExpression edges(QStringLiteral("^[^\\w']+|[^\\w']+$"));
    return QString::fromStdString(text).toLower().remove(edges);
}

// The words of `t` that are in `list`, once each, in order of first use.
QJsonArray wordsFound(const model::TranscriptFile &t, const QStringList &list)
{
    QStringList found;
    for (const auto &w : t.words) {
        const QString word = normalisedWord(w.text);
        if (list.contains(word) && !found.contains(word))
            found << word;
    }
    return QJsonArray::fromStringList(found);
}

// Returns compact JSON as text, because the row keeps it in a single string field. Both lists are
// present even when nothing was found, as empty arrays.
QString aiMetadata(const model::TranscriptFile &t)
{
    static const QStringList fillers = {"um", "umm", "uh", "uhh", "uhm", "er", "erm", "ah", "hmm", "mm", "mhm"};
    static const QStringList swears = {"damn", "damned", "hell", "shit", "bullshit", "fuck", "fucking", "crap",
                                       "bastard", "bitch", "ass", "asshole", "piss", "dick"};
    const QJsonObject o{{QStringLiteral("filler_words"), wordsFound(t, fillers)},
                        {QStringLiteral("swear_words"), wordsFound(t, swears)}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The first `count` words of the transcript on one line, the first letter
// upper-cased; empty without words.
QString openingWords(const model::TranscriptFile &t, size_t count)
{
    QStringList words;
    for (size_t i = 0; i < t.words.size() && i < count; ++i)
        words << QString::fromStdString(t.words[i].text);
    // Collapses whitespace, including any line breaks inside a word's text, so the result stays on
    // one line.
    QString text = words.join(QLatin1Char(' ')).simplified();
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// The opening words of the transcript; none without words.
QJsonValue summaryOf(const model::TranscriptFile &t)
{
    constexpr size_t kWords = 30;
    const QString text = openingWords(t, kWords);
    // Null rather than an empty string, so a recording without speech has no summary at all.
    if (text.isEmpty())
        return QJsonValue::Null;
    // Dots mark a cut: a transcript of 31 words ends in "...", one of 30 in a single stop.
    return text + (t.words.size() > kWords ? QStringLiteral("...") : QStringLiteral("."));
}

// A plain title for a recording: its first words, without a trailing
// comma or stop; "Untitled" without words.
QString titleOf(const model::TranscriptFile &t)
{
    QString text = openingWords(t, 8);
    // Repeats, so several marks in a row all go: "well,.." becomes "well". A text made of such
    // marks alone ends up empty and takes the fallback below.
    while (!text.isEmpty() && QStringLiteral(",;:.").contains(text.back()))
        text.chop(1);
    return text.isEmpty() ? QStringLiteral("Untitled") : text;
}

// Neither a dot nor a slash gets through, so a name that passes stays a single path component and
// cannot climb out of its folder.
bool isSafeName(const QString &s)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return safe.match(s).hasMatch();
}

// QSaveFile writes beside the target and renames on commit. A failed open or a short write never
// reaches the commit, so no partial file appears under `path`.
bool writeFile(const QString &path, const std::string &content)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content.data(), qint64(content.size())) == qint64(content.size()) &&
           f.commit();
}

// SQLite datetime() text, as the clients write and read it.
QDateTime parseStoredTime(const QString &text)
{
    // The stored form is tried first; ISO text, with or without milliseconds, is the fallback.
    // Text in neither form gives an invalid time, which the caller has to check.
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Text without a zone is parsed as local time although it was written in UTC. setTimeSpec
    // keeps the clock digits and changes only their meaning, so 12:00:00 stays 12:00:00 UTC, where
    // toUTC would shift it by the server's offset.
    if (t.isValid() && t.timeSpec() == Qt::LocalTime)
        t.setTimeSpec(Qt::UTC);
    return t;
}

} // namespace

// The state of one run, kept alive by its entry in m_jobs and by a step waiting in `timer`. Its
// fields are used on the pipeline's thread; a worker shares only the object behind `control`.
struct ProcessingPipeline::Job {
    QString owner;
    QString recordingId;
    QString objectPath;
    QString ext;
    // The status the recording had reached before this run took it up again.
    int reached = 0;
    // The folder is removed together with the job, so intermediate files need no cleanup of their
    // own. It is null until start has accepted the file type.
    std::unique_ptr<QTemporaryDir> work;
    // Shared with the worker, which may still be reading the cancel flag after the job itself is
    // gone.
    std::shared_ptr<model::ConversionControl> control = std::make_shared<model::ConversionControl>();
    PreparedAudio audio;
    model::TranscriptFile transcript;
    // The one pending step, if there is one. Its callback holds the job in turn, so the timer must
    // be let go before the job can be freed.
    std::unique_ptr<Timer> timer;
};

ProcessingPipeline::ProcessingPipeline(CloudStore &store, const CloudSettings &settings, Clock &clock,
                                       TimerFactory &timers, QObject *parent)
    : QObject(parent), m_store(store), m_settings(settings), m_clock(clock), m_timers(timers)
{
    // At most two conversions or recognitions run at once; further ones queue in the pool.
    m_pool.setMaxThreadCount(2);
    // The default keeps processed files in a local folder and ignores the owner.
    m_put = [this](const QString &, const QString &type, const QString &fileId, const QString &ext,
                   const QString &src) {
        return storeProcessedFile(type, fileId, ext, src);
    };
    // Working folders left by a run that was killed during processing: the
    // jobs they belonged to start again from their uploads.
    if (!m_settings.dataDir.isEmpty()) {
        QDir data(m_settings.dataDir);
        const auto filters = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;
        // The six question marks match the characters that QTemporaryDir puts in place of XXXXXX
        // in start. Only this pattern is swept, so other folders in the data directory are left
        // alone.
        for (const QString &name : data.entryList({QStringLiteral("processing-??????")}, filters))
            QDir(data.filePath(name)).removeRecursively();
    }
    m_purgeTimer = m_timers.periodic(std::chrono::milliseconds(kPurgeIntervalMs), [this] { purgeTrash(); });
    // With a delay of zero the first purge runs from the event loop, after construction has
    // finished.
    m_firstPurge = m_timers.singleShot(std::chrono::milliseconds(0), [this] { purgeTrash(); });
}

ProcessingPipeline::~ProcessingPipeline()
{
    // Raises the cancel flags before waiting, so running workers can stop early. Resetting the
    // timers breaks the cycle between a job and its pending step, which would otherwise keep the
    // job alive.
    for (auto &[id, job] : m_jobs) {
        job->control->cancelled = true;
        job->timer.reset();
    }
    // Waits while the jobs, and so their working folders, still exist.
    m_pool.waitForDone();
}

QString ProcessingPipeline::processedDir() const
{
    if (!m_settings.dataDir.isEmpty())
        return QDir(m_settings.dataDir).filePath(QStringLiteral("processed"));
    // Without a data directory the files go to a temporary folder, created on first use and reused
    // afterwards, so later calls return the same path.
    if (!m_scratch)
        m_scratch = std::make_unique<QTemporaryDir>();
    return m_scratch->path();
}

bool ProcessingPipeline::storeProcessedFile(const QString &type, const QString &fileId, const QString &ext,
                                            const QString &src)
{
    if (!isSafeName(type) || !isSafeName(fileId) || !isSafeName(ext))
        return false;
    const QDir dir(QDir(processedDir()).filePath(type));
    if (!dir.mkpath(QStringLiteral(".")))
        return false;
    // The copy goes to a ".part" name first, so a half-written file never stands under the final
    // name.
    const QString target = dir.filePath(fileId + QLatin1Char('.') + ext);
    const QString temp = target + QStringLiteral(".part");
    // QFile::copy does not overwrite, so a leftover from an interrupted copy would make it fail.
    // The target is removed before the rename for the same reason.
    QFile::remove(temp);
    if (!QFile::copy(src, temp))
        return false;
    QFile::remove(target);
    if (!QFile::rename(temp, target)) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

QString ProcessingPipeline::timestamp() const
{
    return m_clock.now().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Lets the settings force a step to fail, either by the status it would end in, with a message of
// choice, or by the step's name. The status is looked at first. No value means the step keeps its
// real outcome.
std::optional<QString> ProcessingPipeline::simulatedFailure(const char *step, Status failed) const
{
    if (m_settings.processingFailureStatus == failed)
        return m_settings.processingFailureMessage.isEmpty() ? QStringLiteral("simulated failure")
                                                             : m_settings.processingFailureMessage;
    if (m_settings.processingFailure == QLatin1String(step))
        return QStringLiteral("simulated failure");
    return std::nullopt;
}

// Checks the request, registers the job and starts the first stage. The early returns before
// registration only log: they change no row and emit no finished signal. From registration on,
// each problem goes through fail or setStatus, so `finished` is emitted.
void ProcessingPipeline::start(const QString &ownerId, const QString &recordingId, const QString &objectPath,
                               const QString &ext)
{
    if (m_jobs.count(recordingId)) {
        qWarning("corvane-cloud: %s is already being processed", qPrintable(recordingId));
        return;
    }
    std::optional<StoredRow> row;
    try {
        row = m_store.row(QStringLiteral("recordings"), recordingId);
    } catch (const std::exception &e) {
        qWarning("corvane-cloud: cannot read recording %s: %s", qPrintable(recordingId), e.what());
        return;
    }
    // The owner must match as well, so a recording is not processed on behalf of someone else.
    if (!row || row->ownerId != ownerId) {
        qWarning("corvane-cloud: no recording %s of %s to process", qPrintable(recordingId), qPrintable(ownerId));
        return;
    }
    auto job = std::make_shared<Job>();
    job->owner = ownerId;
    job->recordingId = recordingId;
    job->objectPath = objectPath;
    // ".M4A" and "m4a" both become "m4a", the form the check below accepts and recordResults
    // stores.
    job->ext = ext.startsWith(QLatin1Char('.')) ? ext.mid(1).toLower() : ext.toLower();
    // setStatus stores the status as a decimal string, hence the conversion. A missing or
    // non-numeric status reads as 0.
    if (const int status = row->data.value(QLatin1String("status")).toString().toInt(); wasUnderWay(status))
        job->reached = status;
    // Registered before the remaining checks, so a second start for this recording is refused and
    // a failure below ends like one in a later stage.
    m_jobs[recordingId] = job;

    static const QRegularExpression safeExt(QStringLiteral("^[a-z0-9]{1,10}$"));
    if (!safeExt.match(job->ext).hasMatch())
        return fail(job, TranscodingFailed, QStringLiteral("Unsupported file type: \"%1\"").arg(ext));
    // The same directory the constructor sweeps for leftovers, when one is set.
    const QString base = m_settings.dataDir.isEmpty() ? QDir::tempPath() : m_settings.dataDir;
    QDir().mkpath(base);
    job->work = std::make_unique<QTemporaryDir>(QDir(base).filePath(QStringLiteral("processing-XXXXXX")));
    if (!job->work->isValid())
        return fail(job, TranscodingFailed, QStringLiteral("Cannot create a working folder"));
    // False means setStatus has already ended the job, so there is nothing to clean up here.
    if (!setStatus(job, Transcoding))
        return;
    transcode(job);
}

// Runs `work` on the pool and `done` on the pipeline's thread. The work must own what it uses,
// since the job can end meanwhile; its result is then dropped because the weak pointer no longer
// locks. While `done` runs, the locked pointer keeps the job alive, even if `done` ends it.
template<typename Result, typename Work, typename Done>
void ProcessingPipeline::runOnWorker(const std::shared_ptr<Job> &job, Work work, Done done)
{
    auto *watcher = new QFutureWatcher<Result>(this);
    const std::weak_ptr<Job> weak = job;
    // Connected before setFuture, so a result that is ready at once is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, weak, done = std::move(done)] {
        watcher->deleteLater();
        if (const auto job = weak.lock())
            done(job, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&m_pool, std::move(work)));
}

// Closes a worker step: writes its failure or its completed status. True means the job goes on.
bool ProcessingPipeline::completeStep(const std::shared_ptr<Job> &job, QString error, const char *step,
                                      Status failed, const QString &what, Status complete)
{
    // A simulated failure takes effect only after the real work has run, and it replaces a real
    // error.
    if (const auto simulated = simulatedFailure(step, failed))
        error = *simulated;
    if (!error.isEmpty()) {
        fail(job, failed, what + QStringLiteral(": ") + error);
        return false;
    }
    return setStatus(job, complete);
}

void ProcessingPipeline::transcode(const std::shared_ptr<Job> &job)
{
    runOnWorker<TranscodeResult>(
        job,
        [path = job->objectPath, dir = job->work->path(), control = job->control] {
            return transcodeUpload(path, dir, *control);
        },
        [this](const std::shared_ptr<Job> &job, TranscodeResult r) {
            if (!completeStep(job, r.error, "transcoding", TranscodingFailed, QStringLiteral("Audio processing failed"),
                              TranscodingComplete))
                return;
            job->audio = std::move(r.audio);
            // The pause keeps the completed status visible before the next one is written. The
            // step holds the job, so it stays valid until the timer goes.
            after(job, [this, job] {
                if (setStatus(job, Transcribing))
                    transcribe(job);
            });
        });
}

void ProcessingPipeline::transcribe(const std::shared_ptr<Job> &job)
{
    runOnWorker<TranscribeResult>(
        job,
        [audio = job->audio, model = m_settings.speechModelDir, fixture = m_settings.fixtureTranscript,
         control = job->control] { return transcribeAudio(audio, model, fixture, control->cancelled); },
        [this](const std::shared_ptr<Job> &job, TranscribeResult r) {
            if (!completeStep(job, r.error, "transcribing", TranscribingFailed, QStringLiteral("Transcription failed"),
                              TranscribingComplete))
                return;
            job->transcript = std::move(r.transcript);
            // Two pauses in a row: one before the Packaging status is written and one before the
            // packaging itself.
            after(job, [this, job] {
                if (setStatus(job, Packaging))
                    after(job, [this, job] { package(job); });
            });
        });
}

// Runs on the pipeline's thread, where no worker function catches for it. An exception from the
// store or the engine becomes a failed job here.
void ProcessingPipeline::package(const std::shared_ptr<Job> &job)
{
    try {
        writeResults(job);
    } catch (const std::exception &e) {
        fail(job, Error, QStringLiteral("Packaging failed: ") + QString::fromUtf8(e.what()));
    }
}

void ProcessingPipeline::writeResults(const std::shared_ptr<Job> &job)
{
    if (const auto simulated = simulatedFailure("packaging", Error))
        return fail(job, Error, QStringLiteral("Packaging failed: ") + *simulated);

    // New ids for each run, so a repeated run does not write over files that an earlier row still
    // names.
    const QString transcriptFileId = newId();
    const QString unitsFileId = newId();
    const QDir work(job->work->path());
    const QString transcriptPath = work.filePath(QStringLiteral("transcript.json"));
    const QString unitsPath = work.filePath(QStringLiteral("units.json"));
    model::UnitsFile units;
    units.audioFileId = job->recordingId.toStdString();
    units.durationSeconds = job->audio.duration;
    units.units = model::unitsFromTranscript(job->transcript, units.audioFileId, units.durationSeconds, 1);
    // The order matters: both files must exist in the working folder before either is stored, and
    // the first failure skips the rest. The rows are written only afterwards, so they never name a
    // file that was not stored.
    if (!writeFile(transcriptPath, model::transcriptToJson(job->transcript)) ||
        !writeFile(unitsPath, model::unitsToJson(units)) ||
        !m_put(job->owner, QStringLiteral("transcript"), transcriptFileId, QStringLiteral("json"), transcriptPath) ||
        !m_put(job->owner, QStringLiteral("vesk_units"), unitsFileId, QStringLiteral("bin"), unitsPath))
        return fail(job, Error, QStringLiteral("Packaging failed: the processed files could not be stored"));
    // Without a publisher the files stored by m_put are the final ones.
    if (!m_publish)
        return recordResults(job, transcriptFileId, unitsFileId);
    const std::weak_ptr<Job> weak = job;
    // The answer may come after the job has ended, hence the weak pointer. Until then the job's
    // entry keeps the working folder, and with it the paths passed here, in place.
    m_publish(job->owner,
              {{QStringLiteral("transcript"), transcriptFileId, QStringLiteral("json"), transcriptPath},
               {QStringLiteral("vesk_units"), unitsFileId, QStringLiteral("bin"), unitsPath}},
              [this, weak, transcriptFileId, unitsFileId](bool ok) {
                  const auto job = weak.lock();
                  if (!job)
                      return;
                  if (!ok)
                      return fail(job, Error, QStringLiteral("Packaging failed: the processed files could not be stored"));
                  // The callback can run after package has returned, beyond the reach of its
                  // catch, so it needs its own.
                  try {
                      recordResults(job, transcriptFileId, unitsFileId);
                  } catch (const std::exception &e) {
                      fail(job, Error, QStringLiteral("Packaging failed: ") + QString::fromUtf8(e.what()));
                  }
              });
}

void ProcessingPipeline::recordResults(const std::shared_ptr<Job> &job, const QString &transcriptFileId,
                                       const QString &unitsFileId)
{
    // The recording's first audio source is the uploaded file.
    const QString now = timestamp();
    const QJsonObject vesk{{QStringLiteral("recording_id"), job->recordingId},
                           {QStringLiteral("owner_id"), job->owner},
                           {QStringLiteral("audio_key"), job->recordingId + QLatin1Char('.') + job->ext},
                           {QStringLiteral("audio_ext"), job->ext},
                           {QStringLiteral("units_file_id"), unitsFileId},
                           {QStringLiteral("last_modified"), now}};
    // Looks for the recording's earliest source. Comparing the text works because year-first
    // timestamps of one format sort in order of time.
    std::optional<StoredRow> first;
    for (const StoredRow &r : m_store.rowsOf(job->owner)) {
        if (r.table != QLatin1String("vesks") ||
            r.data.value(QLatin1String("recording_id")).toString() != job->recordingId)
            continue;
        if (!first || r.data.value(QLatin1String("created_at")).toString() <
                          first->data.value(QLatin1String("created_at")).toString())
            first = r;
    }
    WriteStatus written;
    if (first) {
        // Patching keeps the row's id and created_at, so processing a recording again updates its
        // source instead of adding another.
        written = m_store.patch(job->owner, QStringLiteral("vesks"), first->id, vesk);
    } else {
        QJsonObject row = vesk;
        row.insert(QStringLiteral("created_at"), now);
        written = m_store.put(job->owner, QStringLiteral("vesks"), newId(), row);
    }
    // The source is recorded before the recording turns Ready, so whoever sees Ready can already
    // find the audio.
    if (written != WriteStatus::Ok)
        return fail(job, Error, QStringLiteral("Packaging failed: the audio source could not be recorded"));

    // Written in one patch together with the Ready status, so the results and the status appear at
    // the same time. The null clears an error left by an earlier run.
    QJsonObject results{{QStringLiteral("transcript_file_id"), transcriptFileId},
                        {QStringLiteral("transcript_text"), transcriptText(job->transcript)},
                        {QStringLiteral("summary"), summaryOf(job->transcript)},
                        {QStringLiteral("duration"), job->audio.duration},
                        {QStringLiteral("ai_metadata"), aiMetadata(job->transcript)},
                        {QStringLiteral("processing_error"), QJsonValue::Null}};
    // The recording is named after what was said, unless its owner has named
    // it in the meantime.
    const auto recording = m_store.row(QStringLiteral("recordings"), job->recordingId);
    const QString title = recording ? recording->data.value(QLatin1String("title")).toString() : QString();
    if (title.isEmpty() || title == QLatin1String(kPlaceholderTitle))
        results.insert(QStringLiteral("title"), titleOf(job->transcript));
    if (setStatus(job, Ready, std::move(results)))
        end(job, Ready);
}

// Schedules the job's next step. Even with a delay of zero the step runs from the event loop, not
// inside this call, and a negative setting counts as zero. A job has one timer, so a new step
// replaces a waiting one.
void ProcessingPipeline::after(const std::shared_ptr<Job> &job, std::function<void()> step)
{
    const std::weak_ptr<Job> weak = job;
    job->timer = m_timers.singleShot(std::chrono::milliseconds(std::max(0, m_settings.processingStepMs)),
                                     [weak, step = std::move(step)] {
                                         const auto job = weak.lock();
                                         if (!job)
                                             return;
                                         // This timer is firing: let it go after its signal.
                                         job->timer.release()->deleteLater();
                                         step();
                                     });
}

// Writes a status with its fields and the modification time. False means the row could not be
// written and the job has been ended; the caller must not end it again.
bool ProcessingPipeline::setStatus(const std::shared_ptr<Job> &job, Status status, QJsonObject fields)
{
    // A run taken up again repeats its early stages without the recording seeming to go backwards.
    // The skip returns true, so processing continues, but `fields` is not written either.
    if (wasUnderWay(status) && status < job->reached)
        return true;
    fields.insert(QStringLiteral("status"), QString::number(int(status)));
    fields.insert(QStringLiteral("last_modified"), timestamp());
    try {
        if (m_store.patch(job->owner, QStringLiteral("recordings"), job->recordingId, fields) == WriteStatus::Ok)
            return true;
        // The recording went away (deleted by its owner) while it was processed.
        qWarning("corvane-cloud: stopped processing %s, its row is gone", qPrintable(job->recordingId));
    } catch (const std::exception &e) {
        qWarning("corvane-cloud: stopped processing %s, its row cannot be written: %s", qPrintable(job->recordingId),
                 e.what());
    }
    end(job, Error);
    return false;
}

QString ProcessingPipeline::withoutPaths(const Job &job, QString text)
{
    // The error syncs to every device of the owner: it names no file of
    // this server. The log keeps the full text.
    if (!job.objectPath.isEmpty())
        text.replace(job.objectPath, QStringLiteral("the uploaded file"));
    // There is no working folder yet when the file type was refused.
    if (job.work)
        text.replace(job.work->path(), QStringLiteral("the working folder"));
    // Matches an absolute path with at least one folder in it: "cannot open /srv/data/a.wav:
    // denied" becomes "cannot open a file: denied". The look-behind leaves a slash inside a word
    // alone, as in "and/or". The two known paths are replaced first, because their wording says
    // more than "a file".
    static const QRegularExpression path(QStringLiteral(R"((?<![\w.~-])/(?:[^\s"'/:]+/)+[^\s"':,;)]*)"));
    text.replace(path, QStringLiteral("a file"));
    return text;
}

void ProcessingPipeline::fail(const std::shared_ptr<Job> &job, Status status, const QString &fullError)
{
    const QString error = withoutPaths(*job, fullError);
    // Logged only when something was removed, since the row then lacks the full text.
    if (error != fullError)
        qWarning("corvane-cloud: processing %s failed: %s", qPrintable(job->recordingId), qPrintable(fullError));
    // When setStatus returns false it has already called end; a second call would emit `finished`
    // twice.
    if (setStatus(job, status, {{QStringLiteral("processing_error"), error}}))
        end(job, status);
}

void ProcessingPipeline::end(const std::shared_ptr<Job> &job, Status status)
{
    // Copied because purgeTrashOrThrow passes the map's own pointer: erasing the entry destroys
    // it, and `job` must not be used after that.
    const QString id = job->recordingId;
    if (job->timer)
        job->timer.release()->deleteLater();
    // Erased before the signal, so a slot that starts the same recording again is not refused as a
    // duplicate.
    m_jobs.erase(id);
    emit finished(id, int(status));
}

// The timers call this one, so a store error is logged and the next periodic run tries again.
void ProcessingPipeline::purgeTrash()
{
    try {
        purgeTrashOrThrow();
    } catch (const std::exception &e) {
        qWarning("corvane-cloud: the trash could not be purged: %s", e.what());
    }
}

void ProcessingPipeline::purgeTrashOrThrow()
{
    // A recording deleted exactly at the cutoff is purged; one deleted later stays.
    const QDateTime cutoff = m_clock.now().addDays(-kTrashDays);
    QSet<QString> purged;
    for (const StoredRow &r : m_store.rowsOfTable(QStringLiteral("recordings"))) {
        // A recording that is not in the trash has no text here.
        const QJsonValue deleted = r.data.value(QLatin1String("deleted_at"));
        if (!deleted.isString())
            continue;
        const QDateTime at = parseStoredTime(deleted.toString());
        // A time that cannot be read keeps the recording, since its age is unknown.
        if (!at.isValid() || at > cutoff)
            continue;
        // The job is stopped before its row goes, so no later stage works on a removed recording.
        // The flag tells a running worker to give up; end drops the job.
        if (auto it = m_jobs.find(r.id); it != m_jobs.end()) {
            it->second->control->cancelled = true;
            end(it->second, Error);
        }
        m_store.remove(r.ownerId, r.table, r.id);
        purged.insert(r.id);
    }
    if (purged.isEmpty())
        return;
    // Rows that refer to a purged recording go in a second pass: collecting the ids first means
    // each table is read once, however many recordings were purged.
    for (const QString &table : {QStringLiteral("vesks"), QStringLiteral("recording_contacts")})
        for (const StoredRow &r : m_store.rowsOfTable(table))
            if (purged.contains(r.data.value(QLatin1String("recording_id")).toString()))
                m_store.remove(r.ownerId, r.table, r.id);
}

// Adds a control route that sets a simulated failure or a fixture transcript. The handler keeps a
// reference to `settings`, which must outlive the route.
void ProcessingPipeline::installControl(HttpService &api, CloudSettings &settings)
{
    api.route(QHttpServerRequest::Method::Post, QStringLiteral("/_control/processing"),
              [&settings](const QHttpServerRequest &r) {
                  const auto doc = QJsonDocument::fromJson(r.body());
                  if (!doc.isObject())
                      return HttpReply::error(400, QStringLiteral("expected a JSON object"));
                  const QJsonObject o = doc.object();
                  // The empty string is in the list because it switches the simulated failure off.
                  static const QStringList steps = {QString(), QStringLiteral("transcoding"),
                                                    QStringLiteral("transcribing"), QStringLiteral("packaging")};
                  if (o.contains(QLatin1String("fail"))) {
                      const QString step = o.value(QLatin1String("fail")).toString();
                      if (!steps.contains(step))
                          return HttpReply::error(400, QStringLiteral("fail is transcoding, transcribing, packaging or empty"));
                      settings.processingFailure = step;
                  }
                  if (o.contains(QLatin1String("transcript"))) {
                      const QJsonValue t = o.value(QLatin1String("transcript"));
                      if (t.isObject()) {
                          const QByteArray json = QJsonDocument(t.toObject()).toJson(QJsonDocument::Compact);
                          try {
                              // Parsed only to reject a bad transcript with its reason now, not in
                              // a later job; the result is discarded and the JSON text is what
                              // gets stored.
                              model::parseTranscript(json.toStdString());
                          } catch (const std::exception &e) {
                              return HttpReply::error(400, QString::fromUtf8(e.what()));
                          }
                          settings.fixtureTranscript = json;
                      } else if (t.isNull()) {
                          // An empty fixture makes transcribeAudio use the recogniser again.
                          settings.fixtureTranscript.clear();
                      } else {
                          return HttpReply::error(400, QStringLiteral("transcript is an object or null"));
                      }
                  }
                  return HttpReply::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
              });
}

} // namespace corvane::cloud
