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

// The editor screen's configuration, built by the application for one open
// recording. Fields are in the order the application fills them. A callback
// that may be absent disables the control that would call it.
struct EditorView {
    template<typename T>
    using Async = std::function<QCoro::Task<T>()>;
    using Context = QWidget *; // the widget a callback is anchored at

    // ---- engine, session and opening ----
    EditorEngineHandlePtr editorHandle; // none: no engine session yet
    EditingSessionLinkPtr editingSession;
    QPointer<BoolNotifier> routeSettled;
    QPointer<BoolNotifier> editorReady;
    Async<void> onInitializeEditor;
    bool isEditorInitialized = false;
    std::optional<qint64> initialCommitId;
    Async<void> onSaveProject;
    QPointer<BoolNotifier> unsavedChanges;
    EditorOnboardingIds onboardingIds;
    QString title;
    EventStream<bool> connectivityChanges;
    bool isConnected = true;
    EventStream<bool> uploadingChanges;
    bool isUploading = false;
    Async<int> countPendingUploads;
    // Whether the sync client's most recent upload run went through (its
    // upload outcome alone, not the stream's); none: runs count as successful.
    std::function<bool()> lastUploadSucceeded;

    // ---- compositions, pending edits, undo and export ----
    QList<EditorComposition> compositions;
    std::optional<qint64> currentCommitId;
    std::function<QString(std::optional<qint64> commitId)> compositionNameFor;
    std::function<std::optional<qint64>()> readCurrentCommitId;
    std::function<bool()> hasPendingEdits;
    Async<void> onApplyPendingEdits;
    Async<void> onDiscardPendingEdits;
    std::function<QCoro::Task<void>(qint64 commitId)> onSwitchComposition;
    // True when onSwitchComposition asks about pending edits itself: the
    // screen then shows no pending-edits dialog of its own before it.
    bool switchHandlesPendingEdits = false;
    std::function<QCoro::Task<void>(qint64 commitId, QString name)> onRenameComposition;
    std::function<QCoro::Task<void>(qint64 commitId)> onDeleteComposition;
    std::function<QCoro::Task<void>(qint64 commitId)> onDuplicateComposition;
    Async<void> onUndo;
    Async<void> onRedo;
    bool canUndo = false;
    bool canRedo = false;
    std::function<void(std::optional<qint64> commitId, const EditorViewData &data)> onExport;
    std::function<void(int startMs, int endMs, const EditorViewData &data)> onExportSelection;
    std::function<void(const QString &operation, const QString &error)> onEngineError;
    std::function<QCoro::Task<void>(qint64 stateIndex)> onOpenWordTiming;

    // ---- transcript, busy overlay and player ----
    std::function<void()> onImportAudio;
    QString importAudioLabel;
    std::function<void(const PositionReport &report)> onPositionChanged;
    std::function<void(bool playing)> onPlayingChanged;
    std::optional<double> totalDurationSeconds;
    bool isLoading = false;
    bool showBusyOverlay = false;
    QList<TranscriptUnitAnnotation> annotations;
    std::optional<TranscriptAnnotationTarget> annotationTarget;
    std::function<void(const TranscriptAnnotationTarget &target)> onAnnotationActivated;
    std::function<void()> onAnnotationReviewDismissed;
    std::optional<QString> busyLabel; // none: "Processing…"
    std::optional<double> busyProgress;
    std::function<void()> onCancelBusy;
    QPointer<QWidget> busyPassThroughKey; // while busy, input still reaches it
    std::optional<QString> correctionFailure;
    std::function<void()> onDismissCorrectionFailure;
    QList<EditorTopic> topics;
    int timelineRevision = 0;

    // ---- timeline lanes, clips and speakers ----
    bool hasBackgroundNoise = false;
    std::optional<double> backgroundNoiseDb;
    std::function<void(double db)> onBackgroundNoiseDbChanged;
    std::function<void(double db)> onBackgroundNoiseDbLive;
    std::function<QCoro::Task<SpeakerContacts>(QStringList speakerIds)> loadSpeakerContacts;
    std::function<QColor(const std::optional<QString> &speakerId, const std::optional<SpeakerContact> &contact)>
        speakerColor;
    std::function<QCoro::Task<std::optional<double>>(QString speakerId)> getSpeakerGain;
    std::function<QCoro::Task<void>(QString speakerId, double db)> onSpeakerGainChanged;
    std::function<void(const QString &speakerId, double db)> onSpeakerGainLive;
    std::function<RealNotifier *(const QString &speakerId)> speakerGainNotifier;
    // From a speaker's pill on the timeline: the timeline and the pill's box
    // in global coordinates (none: anchored at the context itself).
    std::function<QCoro::Task<void>(QString speakerId, Context context, std::optional<QRect> anchorBox)>
        onChangeSpeakerById;
    std::function<QCoro::Task<void>(QString speakerId)> onDeleteSpeakerById;
    QPointer<CountNotifier> waveformRefetch;
    std::function<QCoro::Task<std::optional<ChannelGains>>(qint64 stateIndex)> getChannelGains;
    std::function<void(QString channel, qint64 start, qint64 end, int gainDb)> setChannelGains;
    std::function<QCoro::Task<std::optional<double>>(QString clipId)> getClipGainDb;
    std::function<QCoro::Task<void>(QString clipId, double gainDb)> onClipGainDb;
    std::function<void(const QString &clipId, double gainDb)> onClipGainDbLive;
    std::function<QCoro::Task<void>(QString clipId)> onRemoveClip;
    std::function<void()> onImportBackgroundMusic;
    std::function<QCoro::Task<std::optional<double>>(QString clipId)> getBackgroundClipGainDb;
    std::function<QCoro::Task<void>(QString clipId, double gainDb)> onBackgroundClipGainDb;
    std::function<void(const QString &clipId, double gainDb)> onBackgroundClipGainDbLive;
    // A move sends every clip whose start changed, as one grouped edit; a
    // move and a trim each answer whether the change landed.
    std::function<QCoro::Task<bool>(std::vector<TimelineBackgroundClipMove> moves)> onBackgroundClipMove;
    std::function<QCoro::Task<bool>(QString clipId, double sourceInSeconds, double sourceOutSeconds,
                                    double timelineStartSeconds)>
        onBackgroundClipTrim;
    std::function<QCoro::Task<void>(QString clipId)> onBackgroundClipDelete;
    std::function<QCoro::Task<void>(QString clipId)> onBackgroundClipDuplicate;
    EventStream<NoValue> speakerContactsChanged;
    std::function<QCoro::Task<void>(const TranscriptSegment &segment, Context context)> onSpeakerTap;
    std::function<QCoro::Task<void>(const TranscriptSegment &segment)> onSpeakerUnlink;
    std::function<void(const TranscriptSegment &segment, const QList<qint64> &stateIndices, Context context)>
        onChangeSpeakerForSelection;
    std::function<QWidget *(QWidget *parent, const QString &contactId)> speakerBadgeBuilder;
    ImportChipBuilder importChipBuilder;
    // Called again with each new view data; returning the panel it returned
    // before keeps that panel (and its state) in place.
    std::function<QWidget *(QWidget *parent, const EditorViewData &data)> sidePanelBuilder;

    // ---- text size, timeline and output level ----
    double fontSize = 16;
    double lineHeight = 1.8;
    std::function<QCoro::Task<void>(double size)> onFontSizeChanged;
    bool timelineExpanded = true;
    std::function<QCoro::Task<void>(bool expanded)> onTimelineExpandedChanged;
    double outputLevel = 100;
    std::function<QCoro::Task<void>(double percent)> onOutputLevelLive;
    std::function<QCoro::Task<void>(double percent)> onOutputLevelCommit;
    Async<void> onRefreshAudioOutput;
    QPointer<RealNotifier> outputLevelNotifier; // 0..100

    // ---- texts, help and the top bar ----
    EditorStringsPtr strings;
    TranscriptMenuStringsPtr menuStrings = TranscriptMenuStrings::defaults();
    QString searchLabel;
    QString exportLabel;
    std::function<void()> onShowTour;
    Async<void> onOpenUserGuide;
    QString helpLabel;
    QString showTourLabel;
    QString userGuideLabel;
    QString exportOnboardingId;
    QString backLabel;
    QString undoLabel;
    QString redoLabel;
    QString viewChangesLabel;
    QString hideChangesLabel;
    QString viewChangesLockedMessage;
};

} // namespace corvane::ui
