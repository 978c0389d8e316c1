// Imported audio units: refusals of empty, undecodable and unsupported files,
// staging with progress, placing, moving and removing, and orphaned chips.

#include "media_fixture.h"
#include "app/state/recording/session_imported_audio.h"
#include "app/state/recording/session_clips.h"

#include <QFile>

#include <algorithm>

namespace corvane::testing {

namespace {

// A WAV with no samples, padded with a JUNK chunk to exactly `size` bytes.
void writeHeaderOnlyWav(const QString &path, qint64 size)
{
    QByteArray out;
    // Appends the value's bytes in the host's order, which is the little-endian order WAV needs on
    // a little-endian machine.
    auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.append(reinterpret_cast<const char *>(&v), 2); };
    // The fixed parts take 52 bytes: 12 for RIFF and WAVE, 24 for the fmt chunk, and 8 each for
    // the JUNK and data headers. The rest is rounded down to an even length, since RIFF chunks are
    // aligned to two bytes. A size of 1001 leaves 949, so junk is 948. The size must be at least
    // 52.
    const qint64 junk = (size - 52) & ~qint64(1);
    out.append("RIFF");
    // The RIFF length leaves out its own 8-byte header.
    u32(uint32_t(size - 8));
    out.append("WAVEfmt ");
    // A 16-byte format block: PCM, two channels, 48000 Hz, then the byte rate, the frame size and
    // the bit depth. One frame is 2 channels of 3 bytes, so 6 bytes, which gives 288000 bytes a
    // second.
    u32(16);
    u16(1);
    u16(2);
    u32(48000);
    u32(48000 * 6);
    u16(6);
    u16(24);
    out.append("JUNK");
    u32(uint32_t(junk));
    out.append(QByteArray(int(junk), '\0'));
    out.append("data");
    // A data length of 0 is what makes the file hold no audio, however large the padding makes it.
    u32(0);
    // Restores the byte lost to rounding: nothing for an even size, one zero byte for an odd one.
    out.append(QByteArray(int(size - out.size()), '\0'));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(out);
}

} // namespace

class ImportedAudioTest : public MediaSessionTest {
protected:
    QString tone(const QString &name, double seconds)
    {
        const QString p = projectDir() + "/" + name;
        fx::writeLongWorkingWav(p.toStdString(), seconds);
        return p;
    }
    // Asks the engine for the units in edit order, so an index into the result is a position in
    // the edit.
    std::vector<uint64_t> units() { return runTask(m_handle->currentUnits()); }
    // Leaves pendingImport out on purpose: a successful staging clears these four fields but keeps
    // the pending file until it is placed or removed.
    bool importFieldsClear() const
    {
        const auto &s = state();
        return !s.isImporting && !s.importStage && !s.importProgress && !s.importFileName;
    }
};

TEST_F(ImportedAudioTest, RefusesEmptyUndecodableAndUnsupportedFiles)
{
    open();
    const QString dir = projectDir();
    // The temporary QFile closes at the end of the statement, leaving a file of zero bytes.
    QFile(dir + "/empty.mp3").open(QIODevice::WriteOnly);
    // The two files straddle the limit: at exactly emptyWavByteLimit bytes the import is refused
    // without a conversion, and one byte more goes through the converter.
    writeHeaderOnlyWav(dir + "/limit.wav", emptyWavByteLimit);
    writeHeaderOnlyWav(dir + "/over.wav", emptyWavByteLimit + 1);
    {
        // The inner scope closes the file, and so flushes it, before the import reads it.
        QFile notes(dir + "/notes.txt");
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("not audio");
    }
    {
        QFile broken(dir + "/broken.m4a");
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write(QByteArray(4096, 'x'));
    }
    const QString noAudio = QStringLiteral("That file has no audio");
    const QString unreadable = QStringLiteral("Couldn't read that file");
    // The converted column says whether the transcoder should be called at all, which separates
    // files refused up front from those refused after a conversion.
    const struct {
        const char *file;
        bool converted;
        QString title;
        QString detail;
    } cases[] = {
        {"empty.mp3", false, noAudio, emptyAudioImportDetail("empty.mp3")},
        {"limit.wav", false, noAudio, emptyAudioImportDetail("limit.wav")},
        // One byte more is converted; what comes out holds no audio either.
        {"over.wav", true, noAudio, emptyAudioImportDetail("over.wav")},
        {"broken.m4a", true, unreadable, undecodableImportDetail("broken.m4a")},
        {"notes.txt", false, QString(),
         "Unsupported file type: .txt. Choose an audio file (MP3, WAV, M4A, AAC, FLAC, OGG) or video (MP4, MOV, M4V)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        m_toasts.clear();
        // The call counter runs on through the whole test, so each case compares the difference.
        const int transcodes = count("transcodeToEditorWorkingWav");
        m_pickAnswer = dir + "/" + c.file;
        runTask(m_session->importedAudio().pickAndStageAudioFile());
        EXPECT_EQ(count("transcodeToEditorWorkingWav") - transcodes, c.converted ? 1 : 0);
        ASSERT_EQ(m_toasts.size(), 1);
        EXPECT_EQ(m_toasts[0].kind, EditorToastKind::error);
        // A toast without a title counts as an empty one, which is what the notes.txt row expects.
        EXPECT_EQ(m_toasts[0].title.value_or(QString()), c.title);
        EXPECT_EQ(m_toasts[0].text, c.detail);
        EXPECT_FALSE(state().pendingImport);
        EXPECT_TRUE(importFieldsClear());
    }
    // Only these two cases reach the converter, so only they could leave a working file in the
    // temporary folder.
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList({"over_*.wav", "broken_*.wav"}).isEmpty()) << "working files deleted";

    // A cancelled panel leaves nothing set.
    m_pickAnswer.reset();
    runTask(m_session->importedAudio().pickAndStageAudioFile());
    EXPECT_TRUE(importFieldsClear());

    // While one import runs, another pick (of either kind) is not even offered.
    const int picks = m_picks;
    TranscriptEditChanges running;
    running.isImporting = true;
    // Fakes an import in progress by publishing a snapshot with the flag set, so no slow
    // conversion has to be kept running.
    m_session->emitSnapshot(state().copyWith(running));
    runTask(m_session->importedAudio().pickAndStageAudioFile());
    runTask(m_session->clips().pickAndImportBackgroundMusic());
    // The fixture's picker raises m_picks when it is called, so an unchanged count proves that
    // neither request opened it.
    EXPECT_EQ(m_picks, picks);
    EXPECT_TRUE(state().isImporting) << "the running import keeps its flags";
}

TEST_F(ImportedAudioTest, StagesWithProgressThenPlacesMovesAndRemovesTheUnit)
{
    open();
    m_pickAnswer = tone("Jingle.WAV", 2.0);
    runTask(m_session->importedAudio().pickAndStageAudioFile());
    ASSERT_TRUE(state().pendingImport);
    // Copied, because placing the unit clears pendingImport while the id is still needed for the
    // move and the removal.
    const ImportedAudioFile staged = *state().pendingImport;
    EXPECT_EQ(staged.name, "Jingle");
    ASSERT_TRUE(staged.unitId);
    EXPECT_NEAR(staged.durationSeconds.value_or(0), 2.0, 0.01);
    // The staged path is a working file named after the source with an underscore added, not the
    // picked Jingle.WAV itself.
    EXPECT_TRUE(QFileInfo(staged.path).fileName().startsWith("Jingle_"));
    EXPECT_TRUE(importFieldsClear());
    // The stages are gone from the state once the task has finished, so they are looked up in the
    // snapshots recorded on the way.
    const auto converting = std::find_if(m_snapshots.begin(), m_snapshots.end(), [](const TranscriptEditState &s) {
        return s.importStage == ImportStage::converting && s.isImporting && s.importFileName == "Jingle";
    });
    EXPECT_NE(converting, m_snapshots.end());
    EXPECT_TRUE(std::any_of(m_snapshots.begin(), m_snapshots.end(),
                            [](const TranscriptEditState &s) { return s.importProgress == 1.0; }));
    EXPECT_TRUE(std::any_of(m_snapshots.begin(), m_snapshots.end(),
                            [](const TranscriptEditState &s) { return s.importStage == ImportStage::staging; }));

    const auto before = units();
    EXPECT_EQ(std::count(before.begin(), before.end(), *staged.unitId), 0) << "staged, not yet in the edit";
    runTask(m_session->importedAudio().insertStagedAudioAtPosition(3));
    EXPECT_FALSE(state().pendingImport);
    EXPECT_TRUE(importFieldsClear());
    auto after = units();
    ASSERT_EQ(after.size(), before.size() + 1);
    // The position is the index in the resulting list: with 3, three units stay in front of the
    // new one.
    EXPECT_EQ(after[3], *staged.unitId);

    runTask(m_session->importedAudio().moveImport(*staged.unitId, 0));
    EXPECT_EQ(units().front(), *staged.unitId);
    runTask(m_session->importedAudio().removeImport(*staged.unitId));
    after = units();
    EXPECT_EQ(std::count(after.begin(), after.end(), *staged.unitId), 0);
}

TEST_F(ImportedAudioTest, OrphanedChipIsPlacedWhenDraggedAndDroppedWhenRemoved)
{
    open();
    m_pickAnswer = tone("sting.wav", 1.0);
    runTask(m_session->importedAudio().pickAndStageAudioFile());
    ASSERT_TRUE(state().pendingImport);
    // Kept by value, since the move below clears pendingImport.
    const quint64 first = *state().pendingImport->unitId;

    // A chip that was never inserted, dragged to index 2: it is placed there.
    runTask(m_session->importedAudio().moveImport(first, 2));
    EXPECT_EQ(units()[2], first);
    EXPECT_FALSE(state().pendingImport);

    // A staged chip removed before it was placed: dropped, and the view refreshed.
    runTask(m_session->importedAudio().pickAndStageAudioFile());
    ASSERT_TRUE(state().pendingImport);
    const quint64 second = *state().pendingImport->unitId;
    // Removing a staged chip makes no commit, so the rise in dataVersion is the sign that the view
    // was told to reload.
    const int data = state().dataVersion;
    runTask(m_session->importedAudio().removeImport(second));
    EXPECT_FALSE(state().pendingImport);
    EXPECT_GT(state().dataVersion, data);
    // The unit was not in the edit, so the engine must not be asked to remove it from there.
    EXPECT_EQ(count("removeUnitAndCommit"), 0);
}

} // namespace corvane::testing
