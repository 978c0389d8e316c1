/*
 * Supplies the editor's wording and turns the session's busy state into an overlay label and a
 * progress value. The two string tables are built on first use and then shared read-only by all
 * callers. The label and progress functions keep nothing: they read the state they are given, and
 * each has its own switch over the busy reason. A new reason therefore has to be considered in
 * both.
 */
#include "app/views/pages/editor_page_texts.h"

#include "app/state/recording/breath_control.h"
#include "app/state/recording/transcript_edit_state.h"

namespace corvane {

namespace {

// Wraps the text in plain double quotes without escaping any quotes inside it, so the result is
// for display only.
QString editorTextQuoted(const QString &text) { return QStringLiteral("\"") + text + QStringLiteral("\""); }

// The table is filled through a modifiable pointer and returned as a pointer to const, so callers
// can't change wording that others share. Texts that depend on a name or number are stored as
// functions, the rest as finished strings.
std::shared_ptr<const ui::EditorStrings> makeEditorPageStrings()
{
    auto s = std::make_shared<ui::EditorStrings>();
    s->pendingEditsTitle = QStringLiteral("You have unsaved edits");
    s->pendingEditsMessage = QStringLiteral("You have pending edits that haven't been applied. Apply them before switching?");
    s->discardEditsLabel = QStringLiteral("Discard edits");
    s->applyEditsLabel = QStringLiteral("Apply edits");
    // The field passes the composition's name, but this title leaves it out; the message below
    // shows it.
    s->deleteCompositionTitle = [](const QString &) { return QStringLiteral("Delete composition?"); };
    // A composition called Intro gives "Intro" in quotes, followed by the warning that it will be
    // permanently removed.
    s->deleteCompositionMessage = [](const QString &name) {
        return editorTextQuoted(name) + QStringLiteral(" will be permanently removed and cannot be restored.");
    };
    s->deleteLabel = QStringLiteral("Delete");
    s->duplicateLabel = QStringLiteral("Duplicate");
    s->generatingThumbnailsLabel = QStringLiteral("Generating thumbnails...");
    s->generatingWaveformLabel = QStringLiteral("Generating waveform...");
    s->deleteBackgroundMusicTitle = QStringLiteral("Delete background music?");
    s->deleteBackgroundMusicMessage = QStringLiteral("This will remove the separated music from this timeline clip.");
    s->importAudioMenuLabel = QStringLiteral("Import Audio");
    s->importBackgroundMusicLabel = QStringLiteral("Import Background Music");
    s->adjustLabel = QStringLiteral("Adjust");
    s->speechLabel = QStringLiteral("Speech");
    s->backgroundMusicLabel = QStringLiteral("Background music");
    s->backgroundNoiseLabel = QStringLiteral("Background noise");
    s->unknownSpeakerLabel = QStringLiteral("Unknown");
    s->addSpeakerLabel = QStringLiteral("Add speaker");
    s->changeSpeakerLabel = QStringLiteral("Change speaker");
    s->unlinkVoiceLabel = QStringLiteral("Unlink voice");
    s->topicLabel = QStringLiteral("Topic");
    s->searchCompositionsHint = QStringLiteral("Search compositions");
    s->noCompositionsFound = QStringLiteral("No compositions found");
    s->tryDifferentSearch = QStringLiteral("Try a different search term");
    s->renameCompositionTitle = QStringLiteral("Rename composition");
    s->compositionNameHint = QStringLiteral("Composition name");
    s->originalCompositionName = QStringLiteral("Original");
    s->copySuffix = QStringLiteral("(Copy)");
    // Takes the number as given, with no range check and no digit grouping: 3 gives "Version 3"
    // and 1200 gives "Version 1200".
    s->versionLabel = [](int n) { return QStringLiteral("Version ") + QString::number(n); };
    s->musicDetectedTitle = QStringLiteral("Background music detected");
    s->musicDetectedMessage = QStringLiteral("This section contains background music. Separate it to unlock editing.");
    s->separateMusicLabel = QStringLiteral("Separate music & speech");
    s->offlineLabel = QStringLiteral("Offline");
    s->syncingLabel = QStringLiteral("Syncing");
    s->savingEditsLabel = QStringLiteral("Saving your edits");
    s->allEditsSavedLabel = QStringLiteral("All edits saved");
    s->editsAwaitingSyncLabel = QStringLiteral("Edits awaiting sync");
    s->noConnectionTitle = QStringLiteral("No internet connection");
    s->offlineMessage = QStringLiteral("You're offline. Changes will sync when you're back online.");
    s->offlineSaveMessage = QStringLiteral("Edits will be saved when internet is restored.");
    s->todayLabel = QStringLiteral("Today");
    s->yesterdayLabel = QStringLiteral("Yesterday");
    // The time text is added at the end unchanged, so the caller formats it. With "Today" the
    // tooltip ends in "Last saved: Today"; an empty text leaves the sentence ending after the
    // colon and space.
    s->offlineTooltip = [](const QString &lastSaved) {
        return QStringLiteral("Edits will be saved when internet is restored. Last saved: ") + lastSaved;
    };
    s->previewLabel = [](int n) { return QStringLiteral("Preview ") + QString::number(n); };
    s->regenerateLabel = QStringLiteral("Regenerate");
    s->ttsOfflineTitle = QStringLiteral("You're offline");
    s->ttsOfflineMessage = QStringLiteral("Voice correction needs an internet connection. Reconnect and try again.");
    s->previousTopicLabel = QStringLiteral("Previous topic");
    s->nextTopicLabel = QStringLiteral("Next topic");
    s->topicsLabel = QStringLiteral("Topics");
    s->playbackSpeedLabel = QStringLiteral("Playback speed");
    // The 15 seconds here and in the next label are fixed text. They are not read from the player,
    // so a different skip length needs both labels changed by hand.
    s->skipBackLabel = QStringLiteral("Skip back 15s");
    s->skipForwardLabel = QStringLiteral("Skip forward 15s");
    s->playLabel = QStringLiteral("Play");
    s->pauseLabel = QStringLiteral("Pause");
    s->zoomInLabel = QStringLiteral("Timeline zoom in");
    s->zoomOutLabel = QStringLiteral("Timeline zoom out");
    s->outputVolumeLabel = QStringLiteral("Output volume");
    s->outputLevelLabel = QStringLiteral("Output level");
    s->muteLabel = QStringLiteral("Mute");
    s->unmuteLabel = QStringLiteral("Unmute");
    s->retryLabel = QStringLiteral("Retry");
    // There is no space after the colon, so code that joins this with a message has to add one.
    s->errorPrefix = QStringLiteral("Error:");
    s->noSegmentsMessage = QStringLiteral("No transcript segments");
    s->exportSelectionLabel = QStringLiteral("Export selection");
    // Differs from the label above only in its capital S. They are separate fields, so a change of
    // wording has to be made in both.
    s->exportSelectionMenuLabel = QStringLiteral("Export Selection");
    s->editorNotInitialisedMessage = QStringLiteral("Editor not initialised");
    s->editHistoryTitle = QStringLiteral("Edit history");
    s->historyCurrentLabel = QStringLiteral("Current");
    s->noEditHistoryMessage = QStringLiteral("No edit history available");
    s->historyDeleted = QStringLiteral("Deleted");
    s->historyPasted = QStringLiteral("Pasted");
    s->historyReplaced = QStringLiteral("Replaced");
    s->historyCorrected = QStringLiteral("Corrected");
    s->historyRestored = QStringLiteral("Restored");
    // The action word comes first and the snippet follows in quotes: "Deleted" with the snippet um
    // reads Deleted "um". The snippet is neither shortened nor trimmed here.
    s->historyActionWithSnippet = [](const QString &action, const QString &snippet) {
        return action + QStringLiteral(" ") + editorTextQuoted(snippet);
    };
    // Takes whole seconds, so 2 gives "Inserted 2s silence". A fraction has to be rounded before
    // the call, and a silence passed as 0 reads "0s".
    s->historyInsertedSilence = [](int seconds) {
        return QStringLiteral("Inserted ") + QString::number(seconds) + QStringLiteral("s silence");
    };
    s->historyAdjustedSilence = QStringLiteral("Adjusted silence");
    s->historyChangedSpeed = QStringLiteral("Changed speed");
    s->historyDiscardedEdits = QStringLiteral("Discarded edits");
    // There is no singular form: a count of 1 would read "Multiple edits (1)".
    s->historyMultipleEdits = [](int count) {
        return QStringLiteral("Multiple edits (") + QString::number(count) + QStringLiteral(")");
    };
    s->historyNewComposition = QStringLiteral("New composition");
    s->historyDuplicatedComposition = QStringLiteral("Duplicated composition");
    s->historySeparatedNoise = QStringLiteral("Separated background noise");
    s->historyEditLabel = QStringLiteral("Edit");
    // Joins two ready-made texts, so the position must already be formatted: "Deleted" and "1:05"
    // give "Deleted at 1:05".
    s->historyAtPosition = [](const QString &action, const QString &position) {
        return action + QStringLiteral(" at ") + position;
    };
    return s;
}

// Builds the transcript menu's table in the same way as the editor's. Some wording, such as
// "Delete", "Adjust" and "Change speaker", stands in both tables, and changing it in one does not
// change the other.
std::shared_ptr<const ui::TranscriptMenuStrings> makeEditorPageMenuStrings()
{
    auto s = std::make_shared<ui::TranscriptMenuStrings>();
    s->copyLabel = QStringLiteral("Copy");
    s->pasteLabel = QStringLiteral("Paste");
    s->pasteAsSpeechTooltip = QStringLiteral("Insert clipboard text via TTS");
    s->correctLabel = QStringLiteral("Correct");
    s->addTextLabel = QStringLiteral("Add Text");
    s->correctSingleSegmentTooltip = QStringLiteral("Select within a single segment to correct");
    // The limit of 3 is only written out here, not taken from the code that applies it, so the two
    // have to be kept in step.
    s->correctWordLimitTooltip = QStringLiteral("You can correct up to 3 words");
    s->deleteLabel = QStringLiteral("Delete");
    s->discardLabel = QStringLiteral("Discard");
    s->restoreLabel = QStringLiteral("Restore");
    s->resetLabel = QStringLiteral("Reset");
    s->discardAllLabel = QStringLiteral("Discard All");
    s->applyLabel = QStringLiteral("Apply");
    s->adjustLabel = QStringLiteral("Adjust");
    s->adjustTooltip = QStringLiteral("Adjust the start/end or volume of this word");
    s->insertSilenceLabel = QStringLiteral("Insert Silence");
    s->insertSilenceTooltip = QStringLiteral("Insert a silence after the selection");
    s->cutLabel = QStringLiteral("Cut");
    s->exportSelectionLabel = QStringLiteral("Export selection");
    s->exportSelectionMenuLabel = QStringLiteral("Export Selection");
    s->correctAllLabel = QStringLiteral("Correct All");
    s->allLabel = QStringLiteral("All");
    s->correctAllRegenerateTooltip = QStringLiteral("Disable audio regeneration to correct all words.");
    s->correctAllUnavailableTooltip = QStringLiteral("Type a different word to correct every occurrence.");
    s->regenerateAudioLabel = QStringLiteral("Regenerate audio");
    s->addLabel = QStringLiteral("Add");
    s->moreOptionsLabel = QStringLiteral("More options");
    s->changeSpeakerLabel = QStringLiteral("Change speaker");
    return s;
}

} // namespace

std::shared_ptr<const ui::EditorStrings> editorPageStrings()
{
    // The static local is built on the first call, and C++ guarantees that this happens once even
    // if several threads arrive together. Later calls return another reference to the same table,
    // so it lives until the program ends.
    static const auto strings = makeEditorPageStrings();
    return strings;
}

std::shared_ptr<const ui::TranscriptMenuStrings> editorPageMenuStrings()
{
    // Built separately from the editor's table, so asking for one does not create the other.
    static const auto strings = makeEditorPageMenuStrings();
    return strings;
}

// An empty result means there is nothing to show. The label is worked out afresh from the state on
// each call.
std::optional<QString> editorBusyLabel(const TranscriptEditState &state)
{
    // Importing has its own flag and is tested first, so it needs no busy reason and wins over
    // one. With the flag set and the reason pasting, the label is still the import text.
    if (state.isImporting)
        return QStringLiteral("Importing audio…");
    if (!state.busyReason)
        return std::nullopt;
    // There is no default case, so compilers that check switches over enums can warn when a new
    // reason has no label. The return after the switch catches a value that matches no case.
    switch (*state.busyReason) {
    // Applying one group and applying all edits share a label, as do the two discarding reasons
    // below.
    case BusyReason::applyingEdits:
    case BusyReason::applyingGroup:
        return QStringLiteral("Applying edits…");
    case BusyReason::discardingEdits:
    case BusyReason::discardingGroup:
        return QStringLiteral("Discarding edits…");
    case BusyReason::removingFillerWords:
        return QStringLiteral("Removing filler words…");
    case BusyReason::removingProfanity:
        return QStringLiteral("Removing profanity…");
    case BusyReason::preparingDereverb:
        return QStringLiteral("Applying room reverb reduction");
    case BusyReason::preparingPlosiveRepair:
        return QStringLiteral("Applying plosive repair");
    case BusyReason::separatingMusic:
        return QStringLiteral("Separating music from speech");
    case BusyReason::separatingNoise:
        return QStringLiteral("Separating background noise");
    case BusyReason::correctingWordVolume:
        return QStringLiteral("Balancing word volume");
    case BusyReason::autoLeveling:
        return QStringLiteral("Balancing speakers");
    case BusyReason::regeneratingAudio:
        return QStringLiteral("Regenerating audio…");
    case BusyReason::pasting:
        return QStringLiteral("Pasting…");
    case BusyReason::scanningBreaths:
        // This label can change while the reason stays the same, since it depends on whether the
        // scan is being cancelled, how far it has come and how much time is left.
        return breathScanOverlayLabel(state.breathScanCancelling, state.breathScanProgress,
                                      state.breathScanRemainingSeconds);
    case BusyReason::treatingBreaths:
        return QStringLiteral("Applying breath treatment…");
    case BusyReason::applyingCorrection:
        return QStringLiteral("Applying correction…");
    }
    return std::nullopt;
}

// Gives the progress that belongs to the current reason, or nothing when none is known. An import
// without a busy reason therefore has a label but no progress value.
std::optional<double> editorBusyProgress(const TranscriptEditState &state)
{
    if (!state.busyReason)
        return std::nullopt;
    switch (*state.busyReason) {
    case BusyReason::scanningBreaths:
        // This value is itself optional, so a scan that has not reported yet gives an empty result
        // and not 0.
        return state.breathScanProgress;
    case BusyReason::separatingMusic:
    // Both separations read the same progress field; only the busy reason tells them apart.
    case BusyReason::separatingNoise:
        return state.separationProgress;
    case BusyReason::preparingDereverb:
        return state.dereverbRenderProgress;
    case BusyReason::preparingPlosiveRepair:
        return state.plosiveRepairRenderProgress;
    // Reasons without a progress field end here. Unlike the label switch, this default also takes
    // in new reasons without a compiler warning, so one that can report progress needs its own
    // case above.
    default:
        return std::nullopt;
    }
}

} // namespace corvane
