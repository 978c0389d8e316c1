/*
 * Checks how the recording editor state changes: a TranscriptEditChanges carries what should
 * differ, copyWith returns a new TranscriptEditState with it, and the source state can be copied
 * again. The tests start from a default state, apply one or more changes and then read fields and
 * getters or compare whole states. The others cover plain conversions, from engine breaths and
 * commits, busy reason names and project load error texts. No engine session or event loop takes
 * part.
 */
#include "app/state/recording/breath_selection.h"
#include "app/state/recording/transcript_edit_state.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvane {
namespace {

// A state with every clearable field set.
TranscriptEditState fullState()
{
    // The flag test asserts that each of these fields is present before it clears it. A new
    // clearable field therefore needs a line here, a row in the table and a line in the restore
    // block.
    TranscriptEditChanges c;
    c.busyReason = BusyReason::pasting;
    c.bytesTotal = 10;
    c.correctionFailure = QStringLiteral("x");
    c.dereverbRenderProgress = 0.5;
    c.downloadBytesPerSecond = 3.0;
    c.downloadFraction = 0.2;
    c.effectsUnavailableReason = QStringLiteral("no bundles");
    c.importFileName = QStringLiteral("a.wav");
    c.importProgress = 0.1;
    c.importStage = ImportStage::converting;
    c.inheritMarkerFrom = 4;
    c.normalizationFraction = 0.3;
    c.optimisticStateIndex = 8;
    c.pendingImport = ImportedAudioFile{QStringLiteral("id-1"), QStringLiteral("/tmp/a.wav"), QStringLiteral("a"), 5, 1.0};
    c.plosiveRepairRenderProgress = 0.4;
    c.projectInitError = ProjectInitError{ProjectInitErrorKind::unknown, QStringLiteral("m")};
    c.selectedGroupId = 12;
    c.separationError = QStringLiteral("sep");
    c.stemBlockedReason = QStringLiteral("disk");
    return TranscriptEditState{}.copyWith(c);
}

// Tries each flag on the same full state. The rows for busyReason, bytesTotal and selectedGroupId
// also give a value next to the flag: bytesTotal starts at 10, the change holds 11 and the flag,
// and the result must be empty, so the flag wins.
TEST(TranscriptEditStateTest, EachClearFlagEmptiesItsFieldEvenWhenAValueIsGiven)
{
    struct Case {
        const char *flag;
        std::function<void(TranscriptEditChanges &)> set;
        std::function<bool(const TranscriptEditState &)> present;
    };
    const Case cases[] = {
        {"clearBusyReason", [](auto &c) { c.clearBusyReason = true; c.busyReason = BusyReason::pasting; },
         [](const auto &s) { return s.busyReason.has_value(); }},
        {"clearBytesTotal", [](auto &c) { c.clearBytesTotal = true; c.bytesTotal = 11; },
         [](const auto &s) { return s.bytesTotal.has_value(); }},
        {"clearCorrectionFailure", [](auto &c) { c.clearCorrectionFailure = true; },
         [](const auto &s) { return s.correctionFailure.has_value(); }},
        {"clearDereverbRenderProgress", [](auto &c) { c.clearDereverbRenderProgress = true; },
         [](const auto &s) { return s.dereverbRenderProgress.has_value(); }},
        {"clearDownloadBytesPerSecond", [](auto &c) { c.clearDownloadBytesPerSecond = true; },
         [](const auto &s) { return s.downloadBytesPerSecond.has_value(); }},
        {"clearDownloadFraction", [](auto &c) { c.clearDownloadFraction = true; },
         [](const auto &s) { return s.downloadFraction.has_value(); }},
        {"clearEffectsUnavailableReason", [](auto &c) { c.clearEffectsUnavailableReason = true; },
         [](const auto &s) { return s.effectsUnavailableReason.has_value(); }},
        {"clearImportFileName", [](auto &c) { c.clearImportFileName = true; },
         [](const auto &s) { return s.importFileName.has_value(); }},
        {"clearImportProgress", [](auto &c) { c.clearImportProgress = true; },
         [](const auto &s) { return s.importProgress.has_value(); }},
        {"clearImportStage", [](auto &c) { c.clearImportStage = true; },
         [](const auto &s) { return s.importStage.has_value(); }},
        {"clearInheritMarkerFrom", [](auto &c) { c.clearInheritMarkerFrom = true; },
         [](const auto &s) { return s.inheritMarkerFrom.has_value(); }},
        {"clearNormalizationFraction", [](auto &c) { c.clearNormalizationFraction = true; },
         [](const auto &s) { return s.normalizationFraction.has_value(); }},
        {"clearOptimisticStateIndex", [](auto &c) { c.clearOptimisticStateIndex = true; },
         [](const auto &s) { return s.optimisticStateIndex.has_value(); }},
        {"clearPendingImport", [](auto &c) { c.clearPendingImport = true; },
         [](const auto &s) { return s.pendingImport.has_value(); }},
        {"clearPlosiveRepairRenderProgress", [](auto &c) { c.clearPlosiveRepairRenderProgress = true; },
         [](const auto &s) { return s.plosiveRepairRenderProgress.has_value(); }},
        {"clearProjectInitError", [](auto &c) { c.clearProjectInitError = true; },
         [](const auto &s) { return s.projectInitError.has_value(); }},
        {"clearSelectedGroupId", [](auto &c) { c.clearSelectedGroupId = true; c.selectedGroupId = 3; },
         [](const auto &s) { return s.selectedGroupId.has_value(); }},
        {"clearSeparationError", [](auto &c) { c.clearSeparationError = true; },
         [](const auto &s) { return s.separationError.has_value(); }},
        {"clearStemBlockedReason", [](auto &c) { c.clearStemBlockedReason = true; },
         [](const auto &s) { return s.stemBlockedReason.has_value(); }},
    };
    const TranscriptEditState full = fullState();
    for (const Case &k : cases) {
        // Without this check a row whose field was never filled would pass for the wrong reason,
        // since an empty field stays empty.
        ASSERT_TRUE(k.present(full)) << k.flag;
        TranscriptEditChanges c;
        k.set(c);
        const TranscriptEditState next = full.copyWith(c);
        EXPECT_FALSE(k.present(next)) << k.flag;
        // Only that field changed.
        TranscriptEditState others = next;
        // Puts the listed fields back by the plain route, in which a given value replaces the
        // current one. The whole-state comparison then shows whether the clearing copy disturbed
        // anything outside this list. A clearable field left out here makes its own row fail,
        // because it would still be empty.
        TranscriptEditChanges restore;
        restore.busyReason = full.busyReason;
        restore.bytesTotal = full.bytesTotal;
        restore.correctionFailure = full.correctionFailure;
        restore.dereverbRenderProgress = full.dereverbRenderProgress;
        restore.downloadBytesPerSecond = full.downloadBytesPerSecond;
        restore.downloadFraction = full.downloadFraction;
        restore.effectsUnavailableReason = full.effectsUnavailableReason;
        restore.importFileName = full.importFileName;
        restore.importProgress = full.importProgress;
        restore.importStage = full.importStage;
        restore.inheritMarkerFrom = full.inheritMarkerFrom;
        restore.normalizationFraction = full.normalizationFraction;
        restore.optimisticStateIndex = full.optimisticStateIndex;
        restore.pendingImport = full.pendingImport;
        restore.plosiveRepairRenderProgress = full.plosiveRepairRenderProgress;
        restore.projectInitError = full.projectInitError;
        restore.selectedGroupId = full.selectedGroupId;
        restore.separationError = full.separationError;
        restore.stemBlockedReason = full.stemBlockedReason;
        EXPECT_EQ(others.copyWith(restore), full) << k.flag;
    }
}

// A copy carries over what the change does not mention, as currentCommitId 4 and totalDuration
// 12.0 show. lastUndoRedoEvent is the exception: the next copy, which only sets isPlaying, drops
// it, so a reader of later states does not handle the same undo twice.
TEST(TranscriptEditStateTest, UndoEventIsSeenOnceAndSomeFieldsCannotBeEmptied)
{
    TranscriptEditChanges c;
    c.lastUndoRedoEvent = UndoRedoEventType::undo;
    c.currentCommitId = 4;
    c.totalDuration = 12.0;
    const TranscriptEditState withEvent = TranscriptEditState{}.copyWith(c);
    EXPECT_EQ(withEvent.lastUndoRedoEvent, UndoRedoEventType::undo);
    TranscriptEditChanges other;
    other.isPlaying = true;
    const TranscriptEditState next = withEvent.copyWith(other);
    EXPECT_EQ(next.lastUndoRedoEvent, std::nullopt);
    EXPECT_EQ(next.currentCommitId, 4);
    EXPECT_EQ(next.totalDuration, 12.0);
    EXPECT_TRUE(next.isPlaying);

    // Absent can be given through the function-style fields.
    TranscriptEditChanges err;
    // The explicit optional lets a change tell "set this text" from "set it to absent", with no
    // separate clear flag.
    err.breathError = std::optional<QString>(QStringLiteral("scan failed"));
    const TranscriptEditState withError = next.copyWith(err);
    EXPECT_EQ(withError.breathError, QStringLiteral("scan failed"));
    TranscriptEditChanges none;
    // Given but empty counts as a change, so the text that withError carries is removed.
    none.breathError = std::optional<QString>();
    EXPECT_EQ(withError.copyWith(none).breathError, std::nullopt);
}

TEST(TranscriptEditStateTest, EqualityGettersAndBreaths)
{
    TranscriptEditChanges a, b;
    // The two maps are built separately, so equality has to look at their contents. Changing only
    // the last number of the entry for 7, from 1 to 2, must already make the states differ.
    a.previews = PreviewMap{{7, PreviewState{7, 3, 1}}};
    b.previews = PreviewMap{{7, PreviewState{7, 3, 1}}};
    EXPECT_EQ(TranscriptEditState{}.copyWith(a), TranscriptEditState{}.copyWith(b));
    b.previews = PreviewMap{{7, PreviewState{7, 3, 2}}};
    EXPECT_NE(TranscriptEditState{}.copyWith(a), TranscriptEditState{}.copyWith(b));

    TranscriptEditChanges idx;
    idx.currentStateIndex = 4;
    const auto s = TranscriptEditState{}.copyWith(idx);
    EXPECT_EQ(s.effectiveStateIndex(), 4);
    TranscriptEditChanges opt;
    // An optimistic index takes precedence over the current one when present: with 4 current and 9
    // optimistic the effective index is 9.
    opt.optimisticStateIndex = 9;
    EXPECT_EQ(s.copyWith(opt).effectiveStateIndex(), 9);
    EXPECT_FALSE(s.canUndo());

    // The two breaths differ in id and in text14. The one marked needs_review is held back by
    // visibleBreaths, so two breaths go in and one comes out.
    engine::ApiBreathOccurrence likely{}, review{};
    likely.breathId = "b1";
    likely.text14 = "likely";
    review.breathId = "b2";
    review.text14 = "needs_review";
    TranscriptEditChanges br;
    br.breaths = QList<BreathOccurrence>{breathFromEngine(likely), breathFromEngine(review)};
    const auto withBreaths = TranscriptEditState{}.copyWith(br);
    ASSERT_EQ(withBreaths.visibleBreaths().size(), 1);
    EXPECT_EQ(withBreaths.visibleBreaths().front().breath.breathId, "b1");
}

TEST(TranscriptEditStateTest, BusyReasonNamesAndCompositionInfo)
{
    EXPECT_EQ(busyReasonFromName("pasting"), BusyReason::pasting);
    EXPECT_EQ(busyReasonFromName("Pasting"), std::nullopt);
    // The cast relies on the enumerators running from 0 to busyReasonCount - 1 without gaps. A
    // reason whose name is missing or shared with another fails this round trip.
    for (int i = 0; i < busyReasonCount; ++i)
        EXPECT_EQ(busyReasonFromName(busyReasonName(BusyReason(i))), BusyReason(i));

    // The unnamed commit numbered 0 becomes Original, while the unnamed one numbered 3 gets its
    // number in the name. A creation time of 0 counts as unknown and leaves createdAt empty;
    // 1700000000 is taken as seconds since the epoch.
    engine::CommitInfo raw{0, std::nullopt, 12.5, true, 0};
    engine::CommitInfo named{5, std::string("Highlight"), 3.0, false, 1700000000};
    const auto rawInfo = CompositionInfo::fromCommit(raw);
    EXPECT_EQ(rawInfo.name, QStringLiteral("Original"));
    EXPECT_EQ(rawInfo.createdAt, std::nullopt);
    EXPECT_EQ(CompositionInfo::fromCommit(engine::CommitInfo{3, std::nullopt, 1, false, 0}).name,
              QStringLiteral("Composition 3"));
    const auto namedInfo = CompositionInfo::fromCommit(named);
    EXPECT_EQ(namedInfo.name, QStringLiteral("Highlight"));
    ASSERT_TRUE(namedInfo.createdAt);
    EXPECT_EQ(namedInfo.createdAt->toSecsSinceEpoch(), 1700000000);
}

TEST(ProjectInitErrorTest, ClassifiesByTextInOrder)
{
    EXPECT_EQ(ProjectInitError::fromText("PathNotFoundException: /a/b").kind, ProjectInitErrorKind::filesMissing);
    EXPECT_EQ(ProjectInitError::fromText("invalid magic bytes").kind, ProjectInitErrorKind::schemaMismatch);
    // Both phrases occur here and the one about magic bytes decides, so the order of the checks
    // inside fromText matters.
    EXPECT_EQ(ProjectInitError::fromText("invalid magic bytes; file not found").kind,
              ProjectInitErrorKind::schemaMismatch);
    // 300 characters are over the limit, so the message keeps the first 200 and adds an ellipsis;
    // the three letters of "Odd" pass through whole.
    const QString longText(300, QLatin1Char('x'));
    const ProjectInitError unknown = ProjectInitError::fromText(longText);
    EXPECT_EQ(unknown.kind, ProjectInitErrorKind::unknown);
    EXPECT_EQ(unknown.message, QStringLiteral("Failed to load this recording: ") + longText.left(200) + "…");
    EXPECT_EQ(ProjectInitError::fromText("Odd").message, QStringLiteral("Failed to load this recording: Odd"));
}

} // namespace
} // namespace corvane
