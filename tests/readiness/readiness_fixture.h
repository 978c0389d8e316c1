#pragma once

// A database with one account's recordings, a storage root on disk and the
// engine bound once, on the fake clock.

#include "app/repositories/podcast_files_repository.h"
#include "app/services/app_logger.h"
#include "app/services/editor_handle_invalidator.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/storage/app_paths.h"

#include "../repositories/repository_fixture.h"
#include "tools/engine_fixtures/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace corvane::testing {

// Sets VESKEDITOR_FAULTS for the engine while it lives.
class EngineFaults {
public:
    explicit EngineFaults(const char *faults) { qputenv("VESKEDITOR_FAULTS", faults); }
    ~EngineFaults() { qunsetenv("VESKEDITOR_FAULTS"); }
};

class ReadinessFixture : public RepositoryFixture {
public:
    static void SetUpTestSuite() { runTask(VeskEditorRuntime::ensureInitialized()); }

    void SetUp() override
    {
        RepositoryFixture::SetUp();
        root = std::make_unique<QTemporaryDir>(makeTempDir());
        AppPaths::setRootOverride(root->path());
        EditorHandleInvalidator::resetForTesting();
        AppLogger::setOutput([this](const QString &line) { log << line; });
        files = std::make_shared<PodcastFilesRepository>(*db, QStringLiteral("alice"));
    }
    void TearDown() override
    {
        files.reset();
        AppPaths::setRootOverride(QString());
        EditorHandleInvalidator::resetForTesting();
        AppLogger::setOutput({});
    }

    QString path(const QString &relative) const { return root->path() + QLatin1Char('/') + relative; }

    // Recording `id` of alice with one source (audio `<id>a.wav`) and a
    // transcript (`<id>t.json`); `enabled` wants its local copy.
    void addPodcast(const QString &id, bool enabled = true)
    {
        addRecording(id, "alice", {{"transcript_file_id", id + "t"}, {"created_at", "2026-01-01 10:00:00"}});
        addVesk(id + "v", id, "alice", {{"audio_key", "u/" + id + "a.wav"}, {"units_file_id", id + "n"}});
        if (enabled)
            runTask(files->setEnabled(id, true));
    }

    // Writes the podcast's source audio in the given shape and its transcript.
    QString writeFiles(const QString &id, int rate = 44100, bool canonical = false)
    {
        engine::fixtures::RecordingSpec shape;
        shape.sampleRate = rate;
        shape.channels = 2;
        shape.durationSeconds = 2.0;
        shape.music = false;
        const QString audio = path("attachments/" + id + "a.wav");
        QDir().mkpath(QFileInfo(audio).path());
        engine::fixtures::writeAudio(engine::fixtures::makeRecording(shape),
                                     canonical ? engine::fixtures::Format::Wav24 : engine::fixtures::Format::Wav16,
                                     audio.toStdString());
        writeBytes("transcripts/" + id + "t.json", "{}");
        return audio;
    }

    void writeBytes(const QString &relative, const QByteArray &bytes)
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    std::unique_ptr<QTemporaryDir> root;
    std::shared_ptr<PodcastFilesRepository> files;
    QStringList log;
};

} // namespace corvane::testing
