/*
 * Runs LocalAudioNormalizer on real audio files and checks what it leaves on disk. Sources are
 * written to one temporary folder while AppPaths points at another, so working copies and cached
 * channel verdicts can be listed, planted and damaged there. Both are named after the source's
 * version, so the tests make a new version by moving the source's modification time. The fixture
 * also captures log lines and can play an editor that holds a recording, which decides whether
 * older copies are swept.
 */
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/editor_handle_invalidator.h"
#include "app/services/engine/debug_log.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/storage/app_paths.h"
#include "app/services/storage/local_audio_normalizer.h"

#include "run_task.h"
#include "temp_dir.h"
#include "tools/engine_fixtures/fixtures.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

using namespace corvane;
using corvane::testing::runTask;
namespace fx = corvane::engine::fixtures;

namespace {

// Parent folders are created and old content is truncated, so planting a file replaces whatever
// stood there. A failed ASSERT leaves only this helper, not the calling test, though the test
// still counts as failed.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Opened ReadWrite because QFile truncates on a plain WriteOnly open. The size must stay as it
// was, so that only the time part of a file's version changes.
void setMtime(const QString &path, qint64 ms)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::fromMSecsSinceEpoch(ms), QFileDevice::FileModificationTime));
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

class LocalAudioNormalizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { runTask(VeskEditorRuntime::ensureInitialized()); }

    void SetUp() override
    {
        m_root = std::make_unique<QTemporaryDir>(corvane::testing::makeTempDir());
        m_sources = std::make_unique<QTemporaryDir>(corvane::testing::makeTempDir());
        AppPaths::setRootOverride(m_root->path());
        EditorHandleInvalidator::resetForTesting();
        // Both sinks capture this, so TearDown has to clear them before the fixture is destroyed.
        AppLogger::setOutput([this](const QString &line) { m_warnings << line; });
        DebugLog::setSink([this](const QString &line) { m_debug << line; });
    }
    void TearDown() override
    {
        AppPaths::setRootOverride(QString());
        EditorHandleInvalidator::resetForTesting();
        AppLogger::setOutput({});
        DebugLog::setSink({});
    }

    QString source(const QString &name, int rate, int channels, fx::Format format, bool deadChannel = false)
    {
        fx::RecordingSpec shape;
        shape.sampleRate = rate;
        shape.channels = channels;
        shape.durationSeconds = 2.0;
        shape.music = false;
        shape.deadChannel = deadChannel;
        const QString path = m_sources->path() + "/" + name;
        fx::writeAudio(fx::makeRecording(shape), format, path.toStdString());
        return path;
    }

    static engine::AudioMetadata probe(const QString &path)
    {
        auto meta = runTask(engine::VeskEditorHandle::probeAudioMetadata(path.toStdString()));
        // A failed probe is recorded, then an empty record is returned, so the caller's checks
        // fail instead of reading an empty optional.
        EXPECT_TRUE(meta.has_value());
        return meta.value_or(engine::AudioMetadata{});
    }

    // Makes the hook answer with this id as the loaded recording. A later call replaces the
    // answer, so one test can change what the editor holds halfway through.
    void holdInEditor(const QString &recordingId)
    {
        EditorHandleInvalidator::setLoadedRecordingHook([recordingId]() -> QCoro::Task<std::optional<QString>> {
            co_return recordingId;
        });
    }

    LocalAudioNormalizer normalizer;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<QTemporaryDir> m_sources;
    QStringList m_warnings;
    QStringList m_debug;
};

TEST_F(LocalAudioNormalizerTest, MonoSourceAt44kGetsAWorkingFormatCopyNamedAfterItsVersion)
{
    const QString src = source("mono.wav", 44100, 1, fx::Format::Wav16);
    EXPECT_TRUE(runTask(normalizer.needsNormalization(src)));
    EXPECT_TRUE(runTask(normalizer.needsWorkingCopy(src, "job-1")));

    const QString copy = runTask(normalizer.normalizeToWorkingCopy("job-1", src, "rec 1/file:1"));
    const QFileInfo info(copy);
    EXPECT_EQ(info.path(), AppPaths::workingCopies());
    // Space, slash and colon each become an underscore, then the source's size and modification
    // time follow. With 176444 bytes modified at 1700000000000 the name is
    // rec_1_file_1_176444_1700000000000.wav.
    EXPECT_EQ(info.fileName(),
              QStringLiteral("rec_1_file_1_%1_%2.wav").arg(QFileInfo(src).size()).arg(fileMtimeMs(src)));
    const auto meta = probe(copy);
    EXPECT_EQ(meta.sampleRate, 48000u);
    EXPECT_EQ(meta.channels, 2u);
    EXPECT_EQ(meta.codec, "pcm_s24le");
    EXPECT_EQ(meta.bitsPerSample, 24u);
    EXPECT_FALSE(runTask(normalizer.needsNormalization(copy)));

    // Unchanged source: found by name, not converted again.
    const qint64 madeAt = fileMtimeMs(copy);
    // Moving the copy's time back five seconds leaves a mark that a second conversion would wipe
    // out. The new job id shows that reuse depends on the source and the prefix, not on the job.
    setMtime(copy, madeAt - 5000);
    EXPECT_EQ(runTask(normalizer.normalizeToWorkingCopy("job-2", src, "rec 1/file:1")), copy);
    EXPECT_EQ(fileMtimeMs(copy), madeAt - 5000);

    // A copy too short to be real is made again under the same name.
    writeBytes(copy, QByteArray(100, 'x'));
    EXPECT_EQ(runTask(normalizer.normalizeToWorkingCopy("job-3", src, "rec 1/file:1")), copy);
    EXPECT_GE(QFileInfo(copy).size(), LocalAudioNormalizer::kMinimumWorkingCopyBytes);
}

TEST_F(LocalAudioNormalizerTest, CanonicalSourceNeedsACopyOnlyForADeadChannelWhichTheCopyCollapses)
{
    const QString live = source("live.wav", 48000, 2, fx::Format::Wav24);
    // Same rate, channels and format as the live file, so a difference in the answers comes from
    // the dead channel.
    const QString dead = source("dead.wav", 48000, 2, fx::Format::Wav24, true);
    EXPECT_FALSE(runTask(normalizer.needsNormalization(live)));
    EXPECT_FALSE(runTask(normalizer.needsWorkingCopy(live, "j-live")));
    EXPECT_FALSE(runTask(normalizer.needsNormalization(dead)));
    EXPECT_TRUE(runTask(normalizer.needsWorkingCopy(dead, "j-dead")));

    const auto verdict = runTask(normalizer.cachedChannelVerdict(dead));
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->needsCollapse());
    EXPECT_EQ(verdict->liveChannel, 0);

    const QString copy = runTask(normalizer.normalizeToWorkingCopy("j-dead", dead, "rec2_file2"));
    const auto after = runTask(normalizer.cachedChannelVerdict(copy));
    ASSERT_TRUE(after);
    // If the copy still counted as dead, needsWorkingCopy would go on asking for a copy of each
    // copy.
    EXPECT_FALSE(after->needsCollapse()) << after->summary.toStdString();
    EXPECT_FALSE(runTask(normalizer.needsWorkingCopy(copy, "j-copy")));
}

TEST_F(LocalAudioNormalizerTest, ChannelVerdictIsCachedPerFileVersion)
{
    const QString src = source("a.wav", 48000, 2, fx::Format::Wav24);
    const auto first = runTask(normalizer.cachedChannelVerdict(src));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->layout, "all_active");

    const QString cache = AppPaths::channelProbes() + "/" + channelVerdictCacheName(src);
    ASSERT_TRUE(QFileInfo::exists(cache));
    QFile f(cache);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    EXPECT_EQ(stored.value("version").toInt(), 1);
    EXPECT_EQ(stored.value("layout").toString(), "all_active");
    // An explicit null is required: QJsonValue reports a missing key as undefined, for which
    // isNull is false.
    EXPECT_TRUE(stored.value("liveChannel").isNull());

    // A readable cache answers without the engine: a planted verdict comes back as is.
    writeBytes(cache, R"({"version":1,"layout":"dead_channel","liveChannel":1,"summary":"planted"})");
    const auto cached = runTask(normalizer.cachedChannelVerdict(src));
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, (ChannelLayoutVerdict{"dead_channel", 1, "planted"}));
    // needsWorkingCopy goes by the same cached verdict; the source's format alone would not ask
    // for a copy.
    EXPECT_TRUE(runTask(normalizer.needsWorkingCopy(src, "j")));

    // Missing fields read as defaults.
    writeBytes(cache, R"({"version":1})");
    EXPECT_EQ(*runTask(normalizer.cachedChannelVerdict(src)), (ChannelLayoutVerdict{"all_active", std::nullopt, ""}));

    // Another version, a non-object or broken JSON: analysed again and rewritten.
    for (const QByteArray &content : {QByteArray(R"({"version":2,"layout":"dead_channel"})"), QByteArray("[1]"),
                                      QByteArray("{not json")}) {
        // One input claims dead_channel under version 2, the other two yield no object. An answer
        // of all_active therefore comes from the audio, and reading the file back shows that
        // version 1 replaced the bad content.
        writeBytes(cache, content);
        const auto fresh = runTask(normalizer.cachedChannelVerdict(src));
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->layout, "all_active") << content.constData();
        QFile again(cache);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(QJsonDocument::fromJson(again.readAll()).object().value("version").toInt(), 1);
    }

    // A changed source has another cache name and is analysed again.
    writeBytes(cache, R"({"version":1,"layout":"dead_channel","summary":"planted"})");
    // Size and content stay the same, so the time alone gives the new cache name. The old cache
    // holds a valid dead_channel verdict, so a lookup under the old name would show in the answer.
    setMtime(src, fileMtimeMs(src) + 3000);
    const QString newCache = AppPaths::channelProbes() + "/" + channelVerdictCacheName(src);
    EXPECT_NE(newCache, cache);
    EXPECT_EQ(runTask(normalizer.cachedChannelVerdict(src))->layout, "all_active");
    EXPECT_TRUE(QFileInfo::exists(newCache));
}

TEST_F(LocalAudioNormalizerTest, ANewSourceVersionReplacesOlderGenerationsUnlessTheEditorHoldsTheRecording)
{
    const QString src = source("s.wav", 44100, 2, fx::Format::Wav16);
    const QString folder = AppPaths::workingCopies(true);
    // These two must outlive the sweeps below: one has another recording's prefix, the other has
    // the right prefix but sits in the probe folder.
    writeBytes(folder + "/recB_f_1_1.wav", "other recording");
    writeBytes(AppPaths::channelProbes() + "/recA_f_1_1.channels.json", "{}");

    const QString gen1 = runTask(normalizer.normalizeToWorkingCopy("j1", src, "recA_f"));
    writeBytes(gen1 + ".tmp", "left over");

    // The editor holds recA: the old generation stays for the start-up sweep.
    holdInEditor("recA");
    setMtime(src, fileMtimeMs(src) + 2000);
    const QString gen2 = runTask(normalizer.normalizeToWorkingCopy("j2", src, "recA_f"));
    EXPECT_NE(gen1, gen2);
    EXPECT_TRUE(QFileInfo::exists(gen1));

    // Once the editor holds another recording, the next version sweeps both older ones.
    holdInEditor("recZ");
    setMtime(src, fileMtimeMs(src) + 2000);
    const QString gen3 = runTask(normalizer.normalizeToWorkingCopy("j3", src, "recA_f"));
    // The source's time has gone from T to T+2000 to T+4000. Only the T+4000 copy remains; the two
    // older ones and the leftover .tmp are gone. The list is sorted, so recA comes before recB.
    EXPECT_EQ(filesIn(folder), QStringList({QFileInfo(gen3).fileName(), "recB_f_1_1.wav"}));
    EXPECT_TRUE(QFileInfo::exists(AppPaths::channelProbes() + "/recA_f_1_1.channels.json"));
}

TEST_F(LocalAudioNormalizerTest, DeletingARecordingsWorkingCopiesTakesTemporaryFilesFirstAndNothingElse)
{
    const QString folder = AppPaths::workingCopies(true);
    writeBytes(folder + "/rec_1_f_10_20.wav", QByteArray(10, 'a'));
    writeBytes(folder + "/rec_1_f_10_20.wav.tmp", QByteArray(3, 'b'));
    writeBytes(folder + "/rec_10_f_10_20.wav", "other");
    writeBytes(AppPaths::channelProbes() + "/rec_1_x.channels.json", "{}");

    // The dot in rec.1 becomes an underscore, and the match includes the underscore after the id,
    // so rec_10 is left out. The result is the number of bytes freed: 10 for the copy and 3 for
    // its temporary file.
    EXPECT_EQ(runTask(normalizer.deleteWorkingCopiesForRecording("rec.1")), 13);
    EXPECT_EQ(filesIn(folder), QStringList({"rec_10_f_10_20.wav"}));
    EXPECT_EQ(filesIn(AppPaths::channelProbes()), QStringList({"rec_1_x.channels.json"}));
    // One debug line is written for each deleted file, so their order is the order of deletion.
    const QStringList deletes = m_debug.filter("Deleted working copy artifact");
    ASSERT_EQ(deletes.size(), 2);
    EXPECT_TRUE(deletes[0].endsWith(".wav.tmp"));
}

TEST_F(LocalAudioNormalizerTest, UnreadableSourcesAndUnknownJobs)
{
    const QString text = m_sources->path() + "/notes.wav";
    writeBytes(text, "this is not audio");
    // A source that cannot be probed is reported as needing normalization; the failure itself
    // surfaces in normalizeToWorkingCopy.
    EXPECT_TRUE(runTask(normalizer.needsNormalization(text)));
    EXPECT_FALSE(runTask(normalizer.cachedChannelVerdict(text)).has_value());

    const QString missing = m_sources->path() + "/gone.wav";
    EXPECT_TRUE(runTask(normalizer.needsNormalization(missing)));
    EXPECT_FALSE(runTask(normalizer.cachedChannelVerdict(missing)).has_value());
    // A missing file has no version to build a cache name from, so a warning is logged and no
    // verdict comes back.
    EXPECT_FALSE(m_warnings.filter("Cannot derive channel verdict cache path for " + missing).isEmpty());

    // The inner catch checks the message, which names the source, and then rethrows; without that
    // EXPECT_THROW would see no exception and fail.
    EXPECT_THROW(
        {
            try {
                runTask(normalizer.normalizeToWorkingCopy("j", text, "r_f"));
            } catch (const std::exception &e) {
                EXPECT_TRUE(QString(e.what()).startsWith("Failed to normalize " + text + ": ")) << e.what();
                throw;
            }
        },
        std::exception);

    // For an unknown job id the progress is empty, and cancelling or forgetting it must return
    // without throwing.
    EXPECT_EQ(normalizer.jobProgress("no-such-job"), std::nullopt);
    normalizer.cancelJob("no-such-job");
    normalizer.forgetJob("no-such-job");
}

} // namespace
