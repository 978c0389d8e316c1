/*
 * Runs batches through EditorSavedFilesWriter and checks the three places where a batch leaves
 * traces: the queue, the database rows and the journal with its sidecar. A batch that cannot
 * finish throws with the number of deferred files, and those wait in the journal. Processing an
 * empty batch then retries just what is journaled, which the tests use to step through failure and
 * recovery. The later tests cover sidecars written by hand, clearing, and generations that have
 * gone out of date.
 */
#include "app/services/app_logger.h"
#include "saved_files_fixture.h"

#include <QJsonArray>

namespace corvane::testing {
namespace {

using T = engine::SavedFileType;

class SavedFilesWriterTest : public SavedFilesFixture {
protected:
    // Captures the generation at each call, so an earlier clear does not void this batch. An empty
    // list is a plain retry of the journal.
    void process(std::vector<engine::SavedFile> files)
    {
        runTask(writer.processSavedFiles(std::move(files), EditorSavedFilesWriter::captureGeneration(recordingId), {},
                                         recordingId, targets()));
    }
    // Expects the batch to end with files deferred; answers how many.
    int processDeferred(std::vector<engine::SavedFile> files)
    {
        try {
            process(std::move(files));
        } catch (const SavedFileProcessingException &e) {
            // The count includes files held back by another one's failure, not just the file that
            // failed.
            return e.deferredCount;
        }
        // Reached when processing did not throw. The failure is not fatal, and the 0 makes the
        // caller's comparison fail as well.
        ADD_FAILURE() << "nothing was deferred";
        return 0;
    }
    QJsonArray sidecarFiles()
    {
        // Without a sidecar nothing can be read and the result is an empty array, so callers check
        // the size before indexing.
        QFile f(sidecar());
        f.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(f.readAll()).object().value("files").toArray();
    }
};

TEST_F(SavedFilesWriterTest, ABatchQueuesAudioCreatesItsRowPairsTheUnitsAndThenPointsTheRecording)
{
    const auto project = written(T::veskProject), audio = written(T::sessionAudio);
    // The units carry the audio's uuid, the key by which they are paired with the row created for
    // that audio.
    const auto units = written(T::sessionUnits, QString::fromStdString(audio.uuid));
    QStringList seenProjectIds;
    runTask(writer.processSavedFiles({project, audio, units}, EditorSavedFilesWriter::captureGeneration(recordingId),
                                     [&](const QString &id) { seenProjectIds << id; }, recordingId, targets()));
    // The project went in first but is queued last, so the recording is pointed at it only after
    // the audio and units are in place.
    EXPECT_EQ(queue->saved, QStringList({QString::fromStdString(audio.uuid), QString::fromStdString(units.uuid),
                                         QString::fromStdString(project.uuid)}));
    const auto rows = vesksRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value("audio_key").toString(), QString::fromStdString(audio.uuid));
    EXPECT_EQ(rows[0].value("units_file_id").toString(), QString::fromStdString(units.uuid));
    EXPECT_EQ(column("veskproj_file_id"), QString::fromStdString(project.uuid));
    EXPECT_EQ(seenProjectIds, QStringList{QString::fromStdString(project.uuid)});
    // Once the batch is done, neither the journal in memory nor its copy on disk may remain, or a
    // restart would process it again.
    EXPECT_EQ(EditorSavedFilesWriter::journalSize(recordingId), 0);
    EXPECT_FALSE(QFile::exists(sidecar()));
    // The indexes follow the queue's order, not the input's: 0 is the audio and 2 the project.
    EXPECT_EQ(queue->assets[0]->kind, PodcastAssetKind::audio);
    EXPECT_EQ(queue->assets[2]->kind, PodcastAssetKind::project);
}

TEST_F(SavedFilesWriterTest, SessionAudioOutsideTheWorkingFormatIsReportedAndStillRecorded)
{
    QStringList log;
    AppLogger::setOutput([&log](const QString &line) { log << line; });
    const auto audio = written(T::sessionAudio); // not even audio
    process({audio});
    // The output function refers to the local list, so it has to be removed before the test
    // returns.
    AppLogger::setOutput({});
    const QString path = QString::fromStdString(audio.path);
    // Exactly one line is expected for this path. The probe's failure is a report and does not
    // stop the file from being queued or its row from being created.
    EXPECT_EQ(log.filter(QStringLiteral("Session audio failed canonical-format probe, continuing: ") + path).size(), 1)
        << log.join("\n").toStdString();
    EXPECT_EQ(queue->saved, QStringList{QString::fromStdString(audio.uuid)});
    EXPECT_EQ(vesksRows().size(), 1);
}

TEST_F(SavedFilesWriterTest, UnpairableUnitsHoldBackPointersUntilTheThirdStrikeDropsThem)
{
    const auto project = written(T::veskProject);
    const auto units = written(T::sessionUnits, newUuid()); // names an audio file with no row
    // Two files are deferred although just the units have a problem: the project's pointer waits
    // with them.
    EXPECT_EQ(processDeferred({project, units}), 2);
    EXPECT_TRUE(column("veskproj_file_id").isEmpty());
    ASSERT_EQ(sidecarFiles().size(), 2);
    // The first run journals the units without counting an attempt.
    EXPECT_EQ(sidecarFiles()[0].toObject().value("attempts").toInt(), 0);
    // Stashed now: each retry is a terminal failure; the third one drops the units.
    exec(QStringLiteral("INSERT INTO vesks (id, recording_id, owner_id, audio_key) VALUES ('v1', ?, 'owner-1', 'x')"),
         {recordingId});
    // The new row's audio_key 'x' does not match the id the units name, so they still cannot be
    // paired. From 0, this retry brings attempts to 1 and the next to 2; the one after that drops
    // the units.
    EXPECT_EQ(processDeferred({}), 2);
    EXPECT_EQ(processDeferred({}), 2);
    EXPECT_EQ(sidecarFiles()[0].toObject().value("attempts").toInt(), 2); // the units come first
    EXPECT_TRUE(column("veskproj_file_id").isEmpty());
    // The third failed retry does not throw: with the units gone nothing holds the project back,
    // and its pointer is written in the same run.
    process({});
    EXPECT_EQ(column("veskproj_file_id"), QString::fromStdString(project.uuid));
    EXPECT_EQ(EditorSavedFilesWriter::journalSize(recordingId), 0);
    EXPECT_FALSE(QFile::exists(sidecar()));
}

TEST_F(SavedFilesWriterTest, AFreshFileOfTheSameColumnSupersedesAJournaledOneUnlessItIsMissing)
{
    // Refusing each file is the way to get one into the journal while it still exists on disk.
    queue->failWhen = [](const QString &) { return true; };
    const auto old = written(T::workingState);
    EXPECT_EQ(processDeferred({old}), 1);
    queue->failWhen = {};
    // The fresh one is missing on disk: the journaled one stays a candidate.
    EXPECT_EQ(processDeferred({written(T::workingState, std::nullopt, false)}), 1);
    // Had the missing file taken the older one's place, this retry would have nothing to point at.
    // The column ends up naming the older file.
    process({});
    EXPECT_EQ(column("working_state_file_id"), QString::fromStdString(old.uuid));
    // A fresh one that exists replaces it.
    queue->failWhen = [](const QString &) { return true; };
    // Journals another file of the same type, so that the newer one below has something to
    // replace.
    EXPECT_EQ(processDeferred({written(T::workingState)}), 1);
    queue->failWhen = {};
    const auto newer = written(T::workingState);
    process({newer});
    EXPECT_EQ(column("working_state_file_id"), QString::fromStdString(newer.uuid));
    // Merging the journal with the fresh batch must not queue the same file twice.
    EXPECT_EQ(queue->saved.count(QString::fromStdString(newer.uuid)), 1);
}

TEST_F(SavedFilesWriterTest, NamedStatesKeepTheirColumnWhenCompositionStatesComeInTheSameBatch)
{
    const auto named = written(T::namedStates), compositions = written(T::compositionStates);
    // Both types write named_states_file_id. Together, the named states win whatever the
    // composition states hold.
    process({named, compositions});
    EXPECT_EQ(column("named_states_file_id"), QString::fromStdString(named.uuid));
    // Alone, the composition states do take the column, replacing the value from the previous
    // batch.
    process({compositions});
    EXPECT_EQ(column("named_states_file_id"), QString::fromStdString(compositions.uuid));
}

TEST_F(SavedFilesWriterTest, ASidecarLeftByAnEarlierRunIsMergedOnceAndACorruptOneIsSetAside)
{
    const auto project = written(T::veskProject);
    // Of the three entries one is usable: the second has a number as its uuid and the third an
    // unknown type. One bad entry must not cost the others.
    QJsonArray files{QJsonObject{{"uuid", QString::fromStdString(project.uuid)}, {"fileType", "veskProject"},
                                 {"path", QString::fromStdString(project.path)}, {"attempts", 0}},
                     QJsonObject{{"uuid", 7}, {"fileType", "veskProject"}, {"path", "x"}},
                     QJsonObject{{"uuid", "u"}, {"fileType", "somethingElse"}, {"path", "x"}}};
    QFile f(sidecar());
    f.open(QIODevice::WriteOnly);
    f.write(QJsonDocument(QJsonObject{{"version", 1}, {"files", files}}).toJson());
    f.close();
    // This call is what brings the sidecar into memory, so the journal's size is checked after it.
    EXPECT_TRUE(runTask(EditorSavedFilesWriter::hasPending(recordingId, queue)));
    EXPECT_EQ(EditorSavedFilesWriter::journalSize(recordingId), 1); // invalid entries skipped
    process({});
    EXPECT_EQ(column("veskproj_file_id"), QString::fromStdString(project.uuid));

    // Forgets what is in memory, as a restart would, so that the next query looks at the disk
    // again.
    EditorSavedFilesWriter::resetForTesting();
    f.open(QIODevice::WriteOnly);
    f.write("{ not json");
    f.close();
    // Unreadable content counts as nothing pending. The sidecar is renamed rather than deleted,
    // which keeps its bytes and frees the name for a new journal.
    EXPECT_FALSE(runTask(EditorSavedFilesWriter::hasPending(recordingId, queue)));
    EXPECT_TRUE(QFile::exists(sidecar() + ".corrupt"));
    EXPECT_FALSE(QFile::exists(sidecar()));
}

TEST_F(SavedFilesWriterTest, ClearingDeletesOnlyTheJournaledFilesAtTheirOwnPlace)
{
    queue->failWhen = [](const QString &) { return true; };
    const auto own = written(T::workingState);
    EXPECT_EQ(processDeferred({own}), 1);
    // A sidecar naming a file outside the media folder, and one named after another id.
    const QString outside = dir.filePath("precious.bin");
    const QString misnamed = attachments + "/" + newUuid() + ".bin";
    for (const QString &p : {outside, misnamed}) {
        QFile g(p);
        g.open(QIODevice::WriteOnly);
        g.write("keep");
    }
    QFile f(sidecar());
    f.open(QIODevice::WriteOnly);
    // Of the four entries the first alone lies in the media folder under its own uuid. The second
    // is outside, the third is inside but named after a different id, and the fourth climbs out
    // with "..".
    QJsonArray files{QJsonObject{{"uuid", QString::fromStdString(own.uuid)}, {"fileType", "workingState"},
                                 {"path", QString::fromStdString(own.path)}},
                     QJsonObject{{"uuid", newUuid()}, {"fileType", "workingState"}, {"path", outside}},
                     QJsonObject{{"uuid", newUuid()}, {"fileType", "workingState"}, {"path", misnamed}},
                     QJsonObject{{"uuid", newUuid()}, {"fileType", "workingState"},
                                 {"path", attachments + "/../" + QFileInfo(outside).fileName()}}};
    f.write(QJsonDocument(QJsonObject{{"version", 1}, {"files", files}}).toJson());
    f.close();
    runTask(EditorSavedFilesWriter::clearPendingForRecording(recordingId, queue));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(own.path)));
    EXPECT_FALSE(QFile::exists(sidecar()));
    // Being listed in a sidecar is not enough to get a file deleted: both its folder and its name
    // have to fit.
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFile::exists(misnamed));
    EXPECT_FALSE(EditorSavedFilesWriter::hasPendingOrSaving(recordingId));
}

TEST_F(SavedFilesWriterTest, ABatchWaitingForTheLockWhileItsRecordingIsClearedDoesNothing)
{
    // Captured before the clear, so this generation is the one the clear puts out of date.
    const auto gen = EditorSavedFilesWriter::captureGeneration(recordingId);
    auto hold = Completion::create();
    // Holds the recording's lock until the completion fires, which forces the batch below to queue
    // up behind it.
    auto holding = EditorSavedFilesWriter::withRecordingLock(recordingId, [hold]() -> QCoro::Task<void> {
        co_await hold->wait();
    });
    auto batch = writer.processSavedFiles({written(T::veskProject)}, gen, {}, recordingId, targets());
    // Starts after the batch but while the lock is still held. When the batch's turn comes it has
    // to notice that its generation is old and leave before queuing or journaling anything.
    auto clearing = EditorSavedFilesWriter::clearPendingForRecording(recordingId, queue);
    hold->complete();
    runTask(std::move(holding));
    runTask(std::move(batch));
    runTask(std::move(clearing));
    EXPECT_TRUE(queue->saved.isEmpty());
    EXPECT_TRUE(column("veskproj_file_id").isEmpty());
    EXPECT_FALSE(QFile::exists(sidecar()));
}

TEST_F(SavedFilesWriterTest, AccountSwitchWaitsForASidecarOnDiskAndIdsThatAreNotUuidsNameNoFile)
{
    queue->failWhen = [](const QString &) { return true; };
    EXPECT_EQ(processDeferred({written(T::workingState)}), 1);
    EXPECT_TRUE(EditorSavedFilesWriter::hasPendingForAccountSwitch());
    const auto gen = EditorSavedFilesWriter::captureGeneration(recordingId);
    // Clears what is in memory and outdates the captured generation but leaves sidecars alone,
    // which is why the two queries below give different answers.
    EditorSavedFilesWriter::clearAllPending();
    EXPECT_FALSE(gen.isCurrentFor(recordingId));
    EXPECT_FALSE(EditorSavedFilesWriter::hasAnyPendingOrSaving());
    EXPECT_TRUE(EditorSavedFilesWriter::hasPendingForAccountSwitch()); // the sidecar is still there
    QFile::remove(sidecar());
    EXPECT_FALSE(EditorSavedFilesWriter::hasPendingForAccountSwitch());

    // A recording id that could walk out of the folder is refused before any file is queued.
    const QString bad = QStringLiteral("../../escape");
    // The queue accepts files again, so an empty list afterwards shows that the bad id was refused
    // before the queue was reached.
    queue->failWhen = {};
    EXPECT_ANY_THROW(runTask(writer.processSavedFiles({written(T::workingState)},
                                                      EditorSavedFilesWriter::captureGeneration(bad), {}, bad,
                                                      targets())));
    EXPECT_TRUE(queue->saved.isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList({"pending_saved_files_*"}).size(), 0);
}

} // namespace
} // namespace corvane::testing
