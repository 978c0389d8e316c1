#pragma once

// The editor view's configuration: everything the editor screen may use of
// the application (the engine handle, the editing session, notifiers,
// callbacks, data and every text), and the value records that travel through
// it. Notifiers and streams here are owned by the application; the view only
// listens to them.

#include "corvane/event_stream.h"
#include "corvane/notifier.h"
#include "editor_ui/editor/editing_session_link.h"
#include "editor_ui/editor/editor_records.h"
#include "editor_ui/engine/editor_engine_handle.h"
#include "editor_ui/timeline/timeline_models.h"
#include "editor_ui/transcript/speaker_contact.h"
#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/ui_export.h"

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::ui {

// One speaker row of the mixer panel.
struct MixerSpeakerData {
    QString speakerId;
    QString name; // the fader's label is the name and " level"
    QString initials;
    QColor color;
    bool isUnlinked = false; // no contact: initials drawn in #FEFEFE
    double gainDb = 0;
    QPointer<RealNotifier> gainNotifier; // the session's live gain
    std::optional<double> level;         // live meter level
    std::function<void(double db)> onGainChanged;
    std::function<void(double db)> onGainChangeEnd;
};

// One speaker of the spatial panel.
struct SpatialSpeakerData {
    QString id;
    QString name;
    QString initials;
    QColor color;
    bool isUnknown = false; // no contact: initials drawn in #FEFEFE
    int angleDegrees = 0;   // 0 = straight ahead, negative to the left
    bool isSpeaking = false;
    std::function<void(int degrees)> onAngleChanged;
};

// Builds the body of an imported-audio paragraph: the application's chip for
// `segment`, `contentWidth` wide, telling the transcript through the two
// callbacks when a drag of it starts and ends. The caller owns the widget;
// none leaves the paragraph empty.
using ImportChipBuilder =
    std::function<QWidget *(QWidget *parent, const TranscriptSegment &segment, double contentWidth,
                            std::function<void()> onDragStarted, std::function<void()> onDragEnded)>;

// Builds the badge shown after a linked speaker's name in the transcript,
// for the linked contact's id. The caller owns the widget; none: no badge.
using SpeakerBadgeBuilder = std::function<QWidget *(QWidget *parent, const QString &contactId)>;

// Derived by the editor view; handed to the side panel and the export callbacks.
struct EditorViewData {
    double lineHeight = 1.8;
    double timelineZoom = 0; // pixels per second
    std::function<void()> onZoomIn;
    std::function<void()> onZoomOut;
    bool canZoomIn = false;
    bool canZoomOut = false;
    double zoomPercent = 0; // 0..100, logarithmic between the bounds
    QPointer<BoolNotifier> routeSettled;
    bool editingAllowed = true; // false exactly while View changes is on
    bool viewChanges = false;
    std::function<void()> onToggleViewChanges; // absent: no raw composition
    QPointer<BoolNotifier> editorReady;
    std::function<void()> onEditingLocked;
    QPointer<BoolNotifier> panelCollapsed; // owned by the editor view
    std::function<QCoro::Task<void>(qint64 commitId)> onCompositionSelected;
    std::function<QCoro::Task<void>(qint64 commitId, QString name)> onRenameComposition;
    std::function<QCoro::Task<void>(qint64 commitId)> onDeleteComposition;
    std::function<QCoro::Task<void>(qint64 commitId)> onDuplicateComposition;
    std::function<QCoro::Task<void>()> onSaveAndExit;
    double textScale = 1.0; // font size / 16
};

// Every text of the editor. The application supplies all of them; the
// record has no texts of its own.
struct EditorStrings {
    using Builder = std::function<QString(const QString &)>;
    using CountBuilder = std::function<QString(int)>;
    using PairBuilder = std::function<QString(const QString &, const QString &)>;

    QString pendingEditsTitle;
    QString pendingEditsMessage;
    QString discardEditsLabel;
    QString applyEditsLabel;
    Builder deleteCompositionTitle;   // (name)
    Builder deleteCompositionMessage; // (name)
    QString deleteLabel;
    QString duplicateLabel;
    QString generatingThumbnailsLabel;
    QString generatingWaveformLabel;
    QString deleteBackgroundMusicTitle;
    QString deleteBackgroundMusicMessage;
    QString importAudioMenuLabel;
    QString importBackgroundMusicLabel;
    QString adjustLabel;
    QString speechLabel;
    QString backgroundMusicLabel;
    QString backgroundNoiseLabel;
    QString unknownSpeakerLabel;
    QString addSpeakerLabel;
    QString changeSpeakerLabel;
    QString unlinkVoiceLabel;
    QString topicLabel;
    QString searchCompositionsHint;
    QString noCompositionsFound;
    QString tryDifferentSearch;
    QString renameCompositionTitle;
    QString compositionNameHint;
    QString originalCompositionName;
    QString copySuffix;
    CountBuilder versionLabel;
    QString musicDetectedTitle;
    QString musicDetectedMessage;
    QString separateMusicLabel;
    QString offlineLabel;
    QString syncingLabel;
    QString savingEditsLabel;
    QString allEditsSavedLabel;
    QString editsAwaitingSyncLabel;
    QString noConnectionTitle;
    QString offlineMessage;
    QString offlineSaveMessage;
    QString todayLabel;
    QString yesterdayLabel;
    Builder offlineTooltip; // (last-saved text)
    CountBuilder previewLabel;
    QString regenerateLabel;
    QString ttsOfflineTitle;
    QString ttsOfflineMessage;
    QString previousTopicLabel;
    QString nextTopicLabel;
    QString topicsLabel;
    QString playbackSpeedLabel;
    QString skipBackLabel;
    QString skipForwardLabel;
    QString playLabel;
    QString pauseLabel;
    QString zoomInLabel;
    QString zoomOutLabel;
    QString outputVolumeLabel;
    QString outputLevelLabel;
    QString muteLabel;
    QString unmuteLabel;
    QString retryLabel;
    QString errorPrefix;
    QString noSegmentsMessage;
    QString exportSelectionLabel;
    QString exportSelectionMenuLabel;
    QString editorNotInitialisedMessage;
    QString editHistoryTitle;
    QString historyCurrentLabel;
    QString noEditHistoryMessage;
    QString historyDeleted;
    QString historyPasted;
    QString historyReplaced;
    QString historyCorrected;
    QString historyRestored;
    PairBuilder historyActionWithSnippet; // (action, snippet)
    CountBuilder historyInsertedSilence;  // (whole seconds)
    QString historyAdjustedSilence;
    QString historyChangedSpeed;
    QString historyDiscardedEdits;
    CountBuilder historyMultipleEdits;
    QString historyNewComposition;
    QString historyDuplicatedComposition;
    QString historySeparatedNoise;
    QString historyEditLabel;
    PairBuilder historyAtPosition; // (label, time text)
};

// The texts of the word menus, the cross-paragraph menu and the correction
// toolbar, with the library's English defaults.
struct CORVANE_UI_EXPORT TranscriptMenuStrings {
    QString copyLabel = QStringLiteral("Copy");
    QString pasteLabel = QStringLiteral("Paste");
    QString pasteAsSpeechTooltip = QStringLiteral("Insert clipboard text via TTS");
    QString correctLabel = QStringLiteral("Correct");
    QString addTextLabel = QStringLiteral("Add text");
    QString correctSingleSegmentTooltip = QStringLiteral("Select within a single segment to correct");
    // The disabled Correct item's tooltip when the selection has more words
    // than a correction takes.
    QString correctWordLimitTooltip = QStringLiteral("You can correct up to 3 words");
    QString deleteLabel = QStringLiteral("Delete");
    QString discardLabel = QStringLiteral("Discard");
    QString restoreLabel = QStringLiteral("Restore");
    QString resetLabel = QStringLiteral("Reset");
    QString discardAllLabel = QStringLiteral("Discard All");
    QString applyLabel = QStringLiteral("Apply");
    QString adjustLabel = QStringLiteral("Adjust");
    QString adjustTooltip = QStringLiteral("Adjust the start/end or volume of this word");
    QString insertSilenceLabel = QStringLiteral("Insert silence");
    QString insertSilenceTooltip = QStringLiteral("Insert a silence after the selection");
    QString cutLabel = QStringLiteral("Cut");
    QString exportSelectionLabel = QStringLiteral("Export selection");
    QString exportSelectionMenuLabel = QStringLiteral("Export Selection");
    QString correctAllLabel = QStringLiteral("Correct All");
    QString allLabel = QStringLiteral("All");
    QString correctAllRegenerateTooltip = QStringLiteral("Disable audio regeneration to correct all words.");
    QString correctAllUnavailableTooltip = QStringLiteral("Type a different word to correct every occurrence.");
    QString regenerateAudioLabel = QStringLiteral("Regenerate audio");
    QString addLabel = QStringLiteral("Add");
    QString moreOptionsLabel = QStringLiteral("More options");
    QString changeSpeakerLabel = QStringLiteral("Change speaker");

    // The one shared default instance (records are compared by identity).
    static const std::shared_ptr<const TranscriptMenuStrings> &defaults();
};

using EditorStringsPtr = std::shared_ptr<const EditorStrings>;
using TranscriptMenuStringsPtr = std::shared_ptr<const TranscriptMenuStrings>;

// Where a position report came from.
struct PositionReport {
    double seconds = 0;
    std::optional<qint64> stateIndex;
    bool isSeek = false;
    std::optional<engine::VideoSourcePosition> videoSourcePosition;
};

// Channel gains at one word.
struct ChannelGains {
    int musicGain = 0;
    int speechGain = 0;
    bool operator==(const ChannelGains &) const = default;
};

// The editor screen's fields, in order, each once: X(use, type, name, initial).
// `use` says what the application's editor page puts there:
//   filled  always given (a callback, notifier, stream, builder or text);
//           a page that leaves one empty leaves a control that does nothing
//   state   given or empty as the session's state says (import allowed, a
//           busy job that can be cancelled, an engine session, a review)
//   value   a plain value or list, meaningful whatever it holds
// Callbacks that may be absent disable the control that would call them.
#define CORVANE_EDITOR_VIEW_FIELDS(X)                                                                          \
    /* ---- engine, session and opening ---- */                                                                \
    X(state, EditorEngineHandlePtr, editorHandle, {}) /* none: no engine session yet */                        \
    X(filled, EditingSessionLinkPtr, editingSession, {})                                                      \
    X(filled, QPointer<BoolNotifier>, routeSettled, {})                                                       \
    X(filled, QPointer<BoolNotifier>, editorReady, {})                                                        \
    X(filled, EditorAsync<void>, onInitializeEditor, {})                                                      \
    X(value, bool, isEditorInitialized, false)                                                                \
    X(state, std::optional<qint64>, initialCommitId, {})                                                      \
    X(filled, EditorAsync<void>, onSaveProject, {})                                                           \
    X(filled, QPointer<BoolNotifier>, unsavedChanges, {})                                                     \
    X(value, EditorOnboardingIds, onboardingIds, {})                                                          \
    X(filled, QString, title, {})                                                                             \
    X(filled, EventStream<bool>, connectivityChanges, {})                                                     \
    X(value, bool, isConnected, true)                                                                         \
    X(filled, EventStream<bool>, uploadingChanges, {})                                                        \
    X(value, bool, isUploading, false)                                                                        \
    X(filled, EditorAsync<int>, countPendingUploads, {})                                                      \
    /* Whether the sync client's most recent upload run went through (its */                                 \
    /* upload outcome alone, not the stream's); none: runs count as successful. */                           \
    X(filled, std::function<bool()>, lastUploadSucceeded, {})                                                 \
    /* ---- compositions, pending edits, undo and export ---- */                                              \
    X(value, QList<EditorComposition>, compositions, {})                                                      \
    X(state, std::optional<qint64>, currentCommitId, {})                                                      \
    X(filled, std::function<QString(std::optional<qint64> commitId)>, compositionNameFor, {})                 \
    X(filled, std::function<std::optional<qint64>()>, readCurrentCommitId, {})                                \
    X(filled, std::function<bool()>, hasPendingEdits, {})                                                     \
    X(filled, EditorAsync<void>, onApplyPendingEdits, {})                                                     \
    X(filled, EditorAsync<void>, onDiscardPendingEdits, {})                                                   \
    X(filled, std::function<QCoro::Task<void>(qint64 commitId)>, onSwitchComposition, {})                     \
    X(filled, std::function<QCoro::Task<void>(qint64 commitId, QString name)>, onRenameComposition, {})       \
    X(filled, std::function<QCoro::Task<void>(qint64 commitId)>, onDeleteComposition, {})                     \
    X(filled, std::function<QCoro::Task<void>(qint64 commitId)>, onDuplicateComposition, {})                  \
    X(filled, EditorAsync<void>, onUndo, {})                                                                  \
    X(filled, EditorAsync<void>, onRedo, {})                                                                  \
    X(value, bool, canUndo, false)                                                                            \
    X(value, bool, canRedo, false)                                                                            \
    X(filled, std::function<void(std::optional<qint64> commitId, const EditorViewData &data)>, onExport, {})  \
    X(filled, std::function<void(int startMs, int endMs, const EditorViewData &data)>, onExportSelection, {}) \
    X(filled, std::function<void(const QString &operation, const QString &error)>, onEngineError, {})         \
    X(filled, std::function<QCoro::Task<void>(qint64 stateIndex)>, onOpenWordTiming, {})                      \
    /* ---- transcript, busy overlay and player ---- */                                                        \
    X(state, std::function<void()>, onImportAudio, {}) /* none while import is not allowed */                 \
    X(filled, QString, importAudioLabel, {})                                                                  \
    X(filled, std::function<void(const PositionReport &report)>, onPositionChanged, {})                       \
    X(filled, std::function<void(bool playing)>, onPlayingChanged, {})                                        \
    X(state, std::optional<double>, totalDurationSeconds, {})                                                 \
    X(value, bool, isLoading, false)                                                                          \
    X(value, bool, showBusyOverlay, false)                                                                    \
    X(value, QList<TranscriptUnitAnnotation>, annotations, {})                                                \
    X(state, std::optional<TranscriptAnnotationTarget>, annotationTarget, {})                                 \
    X(filled, std::function<void(const TranscriptAnnotationTarget &target)>, onAnnotationActivated, {})       \
    X(filled, std::function<void()>, onAnnotationReviewDismissed, {})                                         \
    X(state, std::optional<QString>, busyLabel, {}) /* none: "Processing…" */                                 \
    X(state, std::optional<double>, busyProgress, {})                                                         \
    X(state, std::function<void()>, onCancelBusy, {})                                                         \
    /* While busy, input still reaches this widget; none blocks everything. */                               \
    X(state, QPointer<QWidget>, busyPassThroughKey, {})                                                       \
    X(state, std::optional<QString>, correctionFailure, {})                                                   \
    X(filled, std::function<void()>, onDismissCorrectionFailure, {})                                          \
    X(value, QList<EditorTopic>, topics, {})                                                                  \
    X(value, int, timelineRevision, 0)                                                                        \
    /* ---- timeline lanes, clips and speakers ---- */                                                         \
    X(value, bool, hasBackgroundNoise, false)                                                                 \
    X(state, std::optional<double>, backgroundNoiseDb, {})                                                    \
    X(filled, std::function<void(double db)>, onBackgroundNoiseDbChanged, {})                                 \
    X(filled, std::function<void(double db)>, onBackgroundNoiseDbLive, {})                                    \
    X(filled, std::function<QCoro::Task<SpeakerContacts>(QStringList speakerIds)>, loadSpeakerContacts, {})   \
    X(filled, EditorSpeakerColor, speakerColor, {})                                                           \
    X(filled, std::function<QCoro::Task<std::optional<double>>(QString speakerId)>, getSpeakerGain, {})       \
    X(filled, std::function<QCoro::Task<void>(QString speakerId, double db)>, onSpeakerGainChanged, {})       \
    X(filled, std::function<void(const QString &speakerId, double db)>, onSpeakerGainLive, {})                \
    X(filled, std::function<RealNotifier *(const QString &speakerId)>, speakerGainNotifier, {})               \
    /* From a speaker's pill on the timeline: the timeline and the pill's box */                             \
    /* in global coordinates (none: anchored at the context itself). */                                      \
    X(filled, EditorChangeSpeakerById, onChangeSpeakerById, {})                                               \
    X(filled, std::function<QCoro::Task<void>(QString speakerId)>, onDeleteSpeakerById, {})                   \
    X(filled, QPointer<CountNotifier>, waveformRefetch, {})                                                   \
    /* No control of the editor calls these two; the application's own */                                    \
    /* tools reach the word channel gains through them. */                                                    \
    X(filled, std::function<QCoro::Task<std::optional<ChannelGains>>(qint64 stateIndex)>, getChannelGains,    \
      {})                                                                                                     \
    X(filled, std::function<void(QString channel, qint64 start, qint64 end, int gainDb)>, setChannelGains,    \
      {})                                                                                                     \
    X(filled, std::function<QCoro::Task<std::optional<double>>(QString clipId)>, getClipGainDb, {})           \
    X(filled, std::function<QCoro::Task<void>(QString clipId, double gainDb)>, onClipGainDb, {})              \
    X(filled, std::function<void(const QString &clipId, double gainDb)>, onClipGainDbLive, {})                \
    /* No control of the editor calls it. */                                                                 \
    X(filled, std::function<QCoro::Task<void>(QString clipId)>, onRemoveClip, {})                             \
    X(state, std::function<void()>, onImportBackgroundMusic, {}) /* as onImportAudio */                      \
    X(filled, std::function<QCoro::Task<std::optional<double>>(QString clipId)>, getBackgroundClipGainDb, {}) \
    X(filled, std::function<QCoro::Task<void>(QString clipId, double gainDb)>, onBackgroundClipGainDb, {})    \
    X(filled, std::function<void(const QString &clipId, double gainDb)>, onBackgroundClipGainDbLive, {})      \
    /* A move sends every clip whose start changed, as one grouped edit; a */                                 \
    /* move and a trim each answer whether the change landed. */                                              \
    X(filled, EditorBackgroundClipMove, onBackgroundClipMove, {})                                             \
    X(filled, EditorBackgroundClipTrim, onBackgroundClipTrim, {})                                             \
    X(filled, std::function<QCoro::Task<void>(QString clipId)>, onBackgroundClipDelete, {})                   \
    X(filled, std::function<QCoro::Task<void>(QString clipId)>, onBackgroundClipDuplicate, {})                \
    X(filled, EventStream<NoValue>, speakerContactsChanged, {})                                               \
    X(filled, std::function<QCoro::Task<void>(const TranscriptSegment &segment, QWidget *context)>,          \
      onSpeakerTap, {})                                                                                       \
    X(filled, std::function<QCoro::Task<void>(const TranscriptSegment &segment)>, onSpeakerUnlink, {})        \
    X(filled, EditorChangeSpeakerForSelection, onChangeSpeakerForSelection, {})                               \
    /* The badge after a linked speaker's name in the transcript. */                                          \
    X(filled, SpeakerBadgeBuilder, speakerBadgeBuilder, {})                                                   \
    X(filled, ImportChipBuilder, importChipBuilder, {})                                                       \
    /* Called again with each new view data; returning the panel it returned */                              \
    /* before keeps that panel (and its state) in place. */                                                   \
    X(filled, std::function<QWidget *(QWidget *parent, const EditorViewData &data)>, sidePanelBuilder, {})   \
    /* ---- text size, timeline and output level ---- */                                                       \
    X(value, double, fontSize, 16)                                                                            \
    X(value, double, lineHeight, 1.8)                                                                         \
    /* No control of the editor calls it. */                                                                 \
    X(filled, std::function<QCoro::Task<void>(double size)>, onFontSizeChanged, {})                           \
    X(value, bool, timelineExpanded, true)                                                                    \
    X(filled, std::function<QCoro::Task<void>(bool expanded)>, onTimelineExpandedChanged, {})                 \
    X(value, double, outputLevel, 100)                                                                        \
    X(filled, std::function<QCoro::Task<void>(double percent)>, onOutputLevelLive, {})                        \
    X(filled, std::function<QCoro::Task<void>(double percent)>, onOutputLevelCommit, {})                      \
    X(filled, EditorAsync<void>, onRefreshAudioOutput, {})                                                    \
    X(filled, QPointer<RealNotifier>, outputLevelNotifier, {}) /* 0..100 */                                   \
    /* ---- texts, help and the top bar ---- */                                                                \
    X(filled, EditorStringsPtr, strings, {})                                                                  \
    X(filled, TranscriptMenuStringsPtr, menuStrings, TranscriptMenuStrings::defaults())                       \
    X(filled, QString, searchLabel, {})                                                                       \
    X(filled, QString, exportLabel, {})                                                                       \
    X(filled, std::function<void()>, onShowTour, {})                                                          \
    X(filled, EditorAsync<void>, onOpenUserGuide, {})                                                         \
    X(filled, QString, helpLabel, {})                                                                         \
    X(filled, QString, showTourLabel, {})                                                                     \
    X(filled, QString, userGuideLabel, {})                                                                    \
    X(filled, QString, exportOnboardingId, {})                                                                \
    X(filled, QString, backLabel, {})                                                                         \
    X(filled, QString, undoLabel, {})                                                                         \
    X(filled, QString, redoLabel, {})                                                                         \
    X(filled, QString, viewChangesLabel, {})                                                                  \
    X(filled, QString, hideChangesLabel, {})                                                                  \
    X(filled, QString, viewChangesLockedMessage, {})

template<typename T>
using EditorAsync = std::function<QCoro::Task<T>()>;
using EditorSpeakerColor =
    std::function<QColor(const std::optional<QString> &speakerId, const std::optional<SpeakerContact> &contact)>;
using EditorChangeSpeakerById =
    std::function<QCoro::Task<void>(QString speakerId, QWidget *context, std::optional<QRect> anchorBox)>;
using EditorChangeSpeakerForSelection =
    std::function<void(const TranscriptSegment &segment, const QList<qint64> &stateIndices, QWidget *context)>;
using EditorBackgroundClipMove = std::function<QCoro::Task<bool>(std::vector<TimelineBackgroundClipMove> moves)>;
using EditorBackgroundClipTrim = std::function<QCoro::Task<bool>(QString clipId, double sourceInSeconds,
                                                                 double sourceOutSeconds, double timelineStartSeconds)>;

// The editor screen's configuration, built by the application for one open
// recording: the fields of the table above, in its order.
struct EditorView {
    template<typename T>
    using Async = EditorAsync<T>;
    using Context = QWidget *; // the widget a callback is anchored at

#define CORVANE_EDITOR_VIEW_MEMBER(use, T, name, initial) T name = initial;
    CORVANE_EDITOR_VIEW_FIELDS(CORVANE_EDITOR_VIEW_MEMBER)
#undef CORVANE_EDITOR_VIEW_MEMBER
};

// What the editor page puts into one field of EditorView.
enum class EditorViewFieldUse { filled, state, value };

// One row of the field table: its name, its use and whether a configuration
// leaves it empty (never for a value).
struct EditorViewField {
    const char *name;
    EditorViewFieldUse use;
    bool (*isEmpty)(const EditorView &config);
};

// Every field of EditorView, in declaration order.
CORVANE_UI_EXPORT const std::vector<EditorViewField> &editorViewFields();
// The fields marked filled that `config` leaves empty, in order.
CORVANE_UI_EXPORT QStringList emptyFilledEditorViewFields(const EditorView &config);

} // namespace corvane::ui
