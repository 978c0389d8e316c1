// A batch of saved files is processed in a child process that is killed
// (SIGKILL) at each step between journaling the batch and the end of its
// processing; after the "restart" the journal left on disk is merged and the
// recording's pointers name the batch's files.

#include "saved_files_fixture.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

namespace corvane::testing {
namespace {

using T = engine::SavedFileType;

// The queue of the child: it dies right before queuing file number `killAt`.
class KillingQueue final : public EditorFileQueue {
public:
    KillingQueue(QString dir, int killAt) : m_dir(std::move(dir)), m_killAt(killAt) {}
    QString getStorageDirectory() const override { return m_dir; }
    QString filesOwnerId() const override { return QStringLiteral("owner-1"); }
    QCoro::Task<void> saveFile(QString, qint64, std::optional<PodcastAsset>, AttachmentUpdateHook) override
    {
        if (m_count++ == m_killAt)
            std::raise(SIGKILL);
        co_return;
    }

private:
    QString m_dir;
    int m_killAt;
    int m_count = 0;
};

// Runs only as the child of the test below.
TEST(SavedFilesCrashChild, ProcessesOneBatchUntilItsKillPoint)
{
    const QByteArray spec = qgetenv("CORVANE_CRASH_CHILD");
    if (spec.isEmpty())
        GTEST_SKIP() << "runs as a child process only";
    const QJsonObject o = QJsonDocument::fromJson(spec).object();
    AppPaths::setRootOverride(o.value("root").toString());
    std::vector<engine::SavedFile> files;
    for (const QJsonValue &v : o.value("files").toArray()) {
        engine::SavedFile f;
        f.uuid = v.toObject().value("uuid").toString().toStdString();
        f.fileType = T(v.toObject().value("type").toInt());
        f.path = v.toObject().value("path").toString().toStdString();
        files.push_back(f);
    }
    // The child's own database; the parent's "restart" reads only the journal on disk.
    SavedFilesWorld world;
    world.setUp();
    AppPaths::setRootOverride(o.value("root").toString());
    const QString recordingId = o.value("recording").toString();
    world.exec(QStringLiteral("INSERT INTO recordings (id, owner_id) VALUES (?, 'owner-1')"), {recordingId});
    auto queue = std::make_shared<KillingQueue>(AppPaths::attachments(), o.value("killAt").toInt());
    EditorSavedFilesWriter writer;
    SavedFilesTargets targets{queue, world.recordings.get(), nullptr, queue, QStringLiteral("owner-1")};
    try {
        runTask(writer.processSavedFiles(files, EditorSavedFilesWriter::captureGeneration(recordingId), {}, recordingId,
                                         targets));
    } catch (...) {
    }
}

class SavedFilesCrashTest : public SavedFilesFixture {};

TEST_F(SavedFilesCrashTest, AKillAtAnyStepLosesNoSavedFile)
{
    for (int killAt = 0; killAt < 3; ++killAt) {
        SCOPED_TRACE(killAt);
        const auto project = written(T::veskProject), working = written(T::workingState),
                   named = written(T::namedStates);
        QJsonArray files;
        for (const auto &f : {project, working, named})
            files.append(QJsonObject{{"uuid", QString::fromStdString(f.uuid)},
                                     {"type", int(f.fileType)},
                                     {"path", QString::fromStdString(f.path)}});
        const QJsonObject spec{{"root", QFileInfo(attachments).path()}, {"recording", recordingId},
                               {"killAt", killAt}, {"files", files}};
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CORVANE_CRASH_CHILD", QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact)));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SavedFilesCrashChild.*")});
        ASSERT_TRUE(child.waitForFinished(60000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString()
                                                            << child.readAllStandardError().toStdString();

        // The restart: nothing in memory, the sidecar on disk.
        EditorSavedFilesWriter::resetForTesting();
        EXPECT_TRUE(QFile::exists(sidecar()));
        EXPECT_TRUE(runTask(EditorSavedFilesWriter::hasPending(recordingId, queue)));
        runTask(writer.processSavedFiles({}, EditorSavedFilesWriter::captureGeneration(recordingId), {}, recordingId,
                                         targets()));
        EXPECT_EQ(column("veskproj_file_id"), QString::fromStdString(project.uuid));
        EXPECT_EQ(column("working_state_file_id"), QString::fromStdString(working.uuid));
        EXPECT_EQ(column("named_states_file_id"), QString::fromStdString(named.uuid));
        EXPECT_FALSE(QFile::exists(sidecar()));
        EXPECT_FALSE(QFile::exists(sidecar() + ".tmp"));
    }
}

} // namespace
} // namespace corvane::testing
