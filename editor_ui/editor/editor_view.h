#pragma once

// The running editor screen built from one `EditorView` configuration: the
// top bar, the transcript, the transport, the timeline and the side panel in
// one layout, the busy layer, the one key router, and the commands the menu
// bar reaches.

#include "corvane/notifier.h"
#include "editor_ui/editor/editor_key_router.h"
#include "editor_ui/editor/editor_transport.h"
#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/timeline/clip_kind.h"
#include "editor_ui/timeline/timeline_models.h"
#include "editor_ui/timeline/timeline_zoom.h"
#include "editor_ui/editor/top_bar/sync_status_indicator.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include "corvane/live_guard.h"

namespace corvane::ui {

class AnimatedValue;
class AnimationController;
class EditorBusyOverlay;
class EditorCollapseHandle;
class PickerPopover;
struct VideoTimelineConfig;
struct ChannelGainPopupConfig;
class EditorScrollSync;
class EditorTranscriptViewer;
class VideoTimeline;
struct TranscriptViewerConfig;
class VeskAudioPlayer;
class VeskButton;
class SearchField;
class EditorTopBar;
class SyncStatusIndicator;
class TranscriptSearchField;

// What Back did.
enum class LeaveOutcome { left, stayed };

// The configuration's level callbacks for one kind of clip: reading a
// clip's level, committing a new one, and following a control live.
struct EditorClipLevelFields {
    std::function<QCoro::Task<std::optional<double>>(QString)> EditorView::*read;
    std::function<QCoro::Task<void>(QString, double)> EditorView::*commit;
    std::function<void(const QString &, double)> EditorView::*live;
};
CORVANE_UI_EXPORT EditorClipLevelFields editorClipLevelFields(ClipKind kind);

class CORVANE_UI_EXPORT EditorViewState : public QWidget {
    Q_OBJECT
public:
    static constexpr int placeholderHeight = 160;
    static constexpr int searchBarWidth = 393;
    // The search field moves between the two ends of its slot in this time.
    static constexpr std::chrono::milliseconds searchSlideDuration{160};
    static constexpr int searchBarHeight = 48;
    static constexpr double seekThresholdSeconds = 0.05;
    static constexpr int focusSlopPx = 8;

    explicit EditorViewState(EditorView config, QWidget *parent = nullptr, KitTime time = KitTime::system());
    ~EditorViewState() override;

    const EditorView &config() const { return m_config; }
    // The page built a new configuration.
    void setConfig(EditorView config);
    // Closes the page around the editor (pops its route); Back calls it
    // once the project is saved, or when the user leaves anyway.
    void setPageCloser(std::function<void()> closer) { m_closePage = std::move(closer); }

    // ---- commands of the menu bar and the command palette ----
    bool copySelection();
    bool cutSelection();
    bool pasteAtPlayhead();
    bool insertSilence();
    bool selectAllTranscript();
    bool deleteSelection();
    void undo();
    void redo();
    // Moves the transport unless it already stands within 0.05 s of `seconds`.
    void seekTo(double seconds);
    // Runs one command as its key would (true when carried out).
    bool runCommand(EditorCommand command);
    EditorKeyRouter &keyRouter() const { return *m_router; }

    // ---- state shared by the parts ----
    SelectionRangeNotifier &selectionRangeMs() const { return *m_selectionRange; }
    const EditorViewData &viewData();
    bool viewChanges() const { return m_viewChanges; }
    void toggleViewChanges();
    // Reloads the timeline lanes.
    void reloadTimeline();
    // The timeline's zoom (px per second), its bounds for the recording on
    // this window, and one step of the zoom buttons.
    double timelineZoom() const { return m_timelineZoom; }
    TimelineZoomBounds zoomBounds() const;
    double zoomPercent() const;
    void zoomTimelineIn();
    void zoomTimelineOut();
    // Runs the collapse (0) or expansion (1) of the timeline.
    void animateTimelineCollapseTo(double target);
    AnimationController &timelineCollapse() const { return *m_collapse; }
    bool timelineExpanded() const { return m_timelineExpanded; }
    // The lanes of the newest complete load.
    const TimelineLoadResult &timelineLanes() const { return m_lanes; }
    const TimelineList<VideoTimelineImportedSegment> &importedSegments() const { return m_importedSegments; }
    const TimelineList<TimelineSecondsRange> &stemCoveredRanges() const { return m_stemCoveredRanges; }
    int timelineLoadGeneration() const { return m_timelineLoadGeneration; }
    // Shows "Turn off View changes to edit".
    void showViewChangesLockToast();
    double reportedPosition() const { return m_position->value(); }
    bool reportedPlaying() const { return m_isPlaying->value(); }

    // ---- handlers of the top bar ----
    // Pauses, saves and closes the page; a failed save says so and offers to
    // leave anyway.
    QCoro::Task<LeaveOutcome> saveAndExit();
    // Switches composition, asking first what to do with pending edits.
    QCoro::Task<void> handleCompositionSelected(qint64 commitId);
    // The paragraphs the transcript search looks through: the ones the
    // transcript shows, so that counting and highlighting agree.
    QCoro::Task<QList<TranscriptSegment>> searchSegments();
    void setSearch(QString query, int activeMatch);
    QString searchQuery() const { return m_searchQuery; }
    int activeSearchMatch() const { return m_activeSearchMatch; }

    // ---- the parts, for the page and tests ----
    TranscriptViewerDelegate *delegate() const { return m_delegate.get(); }
    EditorTranscriptViewer *transcriptViewer() const { return m_viewer; }
    VeskAudioPlayer *transport() const { return m_transport; }
    QWidget *region() const { return m_region; }
    QWidget *transcriptArea() const { return m_transcriptArea; }
    QWidget *transportArea() const { return m_transportArea; }
    QWidget *timelineArea() const { return m_timelineArea; }
    VideoTimeline *timeline() const { return m_timeline; }
    EditorCollapseHandle *collapseHandle() const { return m_collapseHandle; }
    // The clip level popup the timeline last opened, while it is shown.
    PickerPopover *clipGainPopup() const;
    QWidget *topBar() const { return m_topBar; }
    QWidget *searchBar() const { return m_searchBar; }
    EditorTopBar *editorTopBar() const { return m_editorTopBar; }
    SyncStatusIndicator *syncIndicator() const { return m_syncIndicator; }
    TranscriptSearchField *transcriptSearch() const { return m_transcriptSearch; }
    // The search input while the search is open, else null.
    SearchField *searchField() const;
    QWidget *helpButton() const { return m_helpButton; }
    QWidget *sidePanel() const { return m_sidePanel; }
    EditorBusyOverlay *busyOverlay() const { return m_busy; }
    EditorScrollSync &scrollSync() const { return *m_scrollSync; }
    BoolNotifier &panelCollapsed() const { return *m_panelCollapsed; }
    bool busyToastDismissed() const { return m_busyToastDismissed; }
    bool initialCommitRestored() const { return m_initialCommitRestored; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void start();
    QCoro::Task<void> initialise();
    void maybeRestoreInitialCommit();
    void settleRouteAfterSlide();
    void orderTabStops();
    void onEditorReady();
    void buildLayout();
    void rebuild();
    void rebuildTopBar();
    SyncStatusIndicatorConfig syncIndicatorConfig() const;
    QWidget *buildCompositionMenu(std::function<void()> close);
    void showHelpMenu();
    void placeSearchField();
    void rebuildTranscript();
    void rebuildTransport();
    void rebuildTimeline();
    // The timeline wiring (editor_view_timeline.cpp).
    QCoro::Task<void> loadTimelineLanes();
    void primeSpeakerGains();
    void ensureInitialZoomApplied();
    void setTimelineZoom(double zoom);
    void resizeTimelineArea();
    void buildCollapseHandle();
    void wireTimelineCallbacks(VideoTimelineConfig &c);
    // A music clip's level popup, once its level has been read.
    QCoro::Task<void> handleClipLevelAdjust(ClipKind kind, QPointer<QWidget> anchor, QString clipId,
                                            QPointer<RealNotifier> notifier, QPoint globalPosition);
    void showNoiseLevelPopup(QPointer<QWidget> anchor, QPointer<RealNotifier> notifier, QPoint globalPosition);
    QCoro::Task<void> handleMusicSegmentSeparate(double start, double end);
    void showClipGainPopup(QWidget *anchor, QPoint globalPosition, ChannelGainPopupConfig config);
    void rebuildSidePanel();
    void rebuildBusyOverlay();
    void placeFloatingParts();
    TranscriptViewerConfig viewerConfig();
    void passAnnotations(bool freshViewer);
    bool dispatch(EditorCommand command);
    bool typeCharacter(const QString &character);
    void onEditingLocked();
    void pointerDown(const QMouseEvent &event);
    void pointerUp(const QMouseEvent &event);
    bool boxContains(const QWidget *box, const QPointF &global) const;

    EditorView m_config;
    KitTime m_time;
    LifeToken m_alive;
    std::function<void()> m_closePage;

    double m_fontSize = 16;
    double m_lineHeight = 1.8;
    double m_timelineZoom = 24.0;
    std::unique_ptr<EditorScrollSync> m_scrollSync;
    std::unique_ptr<BoolNotifier> m_panelCollapsed;
    // 0: the search field at the left of its slot, 1: at the right.
    std::unique_ptr<AnimatedValue> m_searchSlide;
    std::unique_ptr<TranscriptViewerDelegate> m_delegate;
    QString m_searchQuery;
    int m_activeSearchMatch = 0;
    bool m_viewChanges = false;
    bool m_initialCommitRestored = false;
    bool m_busyToastDismissed = false;
    bool m_shownOnce = false;
    std::unique_ptr<RealNotifier> m_position;
    std::unique_ptr<BoolNotifier> m_isPlaying;
    std::unique_ptr<AnimationController> m_collapse;
    bool m_timelineExpanded = true;
    std::unique_ptr<SelectionRangeNotifier> m_selectionRange;
    std::unique_ptr<BrowsedTimeNotifier> m_browsedTimeMs;
    int m_timelineLoadGeneration = 0;
    TimelineLoadResult m_lanes;
    // Speakers whose gain has been read into the session's gain notifier.
    QStringList m_primedSpeakerGains;
    TimelineList<VideoTimelineSeparatedMusicClip> m_shownSeparatedClips;
    EditorEngineHandlePtr m_timelineHandle;
    TimelineList<VideoTimelineImportedSegment> m_importedSegments;
    TimelineList<TimelineSecondsRange> m_stemCoveredRanges;
    bool m_initialZoomApplied = false;
    std::optional<double> m_collapseDragStartValue;
    std::optional<double> m_collapseDragStartY;
    std::unique_ptr<ValueNotifier<std::optional<TimelineMsRange>>> m_timelineSelection;
    QPointer<PickerPopover> m_clipGainPopup;
    // The annotations and target the transcript was last given.
    QList<TranscriptUnitAnnotation> m_shownAnnotations;
    std::optional<TranscriptAnnotationTarget> m_shownAnnotationTarget;
    std::optional<EditorViewData> m_cachedViewData;
    int m_viewDataVersion = 0;
    int m_sidePanelVersion = -1;
    struct ViewDataInputs {
        double fontSize = 0;
        double lineHeight = 0;
        double zoom = 0;
        bool viewChanges = false;
        bool hasRaw = false;
        double durationSeconds = 0;
        int windowWidth = 0;
        bool operator==(const ViewDataInputs &) const = default;
    };
    ViewDataInputs m_cachedInputs;
    std::optional<QPointF> m_pointerDown;
    std::vector<QMetaObject::Connection> m_configConnections;

    std::unique_ptr<EditorKeyRouter> m_router;
    QWidget *m_column = nullptr;
    QWidget *m_topBar = nullptr;
    QWidget *m_region = nullptr;
    QWidget *m_transcriptArea = nullptr;
    QWidget *m_transcriptPlaceholder = nullptr;
    QWidget *m_fade = nullptr;
    QWidget *m_regionRing = nullptr;
    EditorCollapseHandle *m_collapseHandle = nullptr;
    QWidget *m_transportArea = nullptr;
    QWidget *m_transportPlaceholder = nullptr;
    QWidget *m_noEngineNotice = nullptr;
    QWidget *m_timelineArea = nullptr;
    QWidget *m_timelinePlaceholder = nullptr;
    QWidget *m_sidePanel = nullptr;
    QWidget *m_searchBar = nullptr;
    QWidget *m_searchSlot = nullptr;
    TranscriptSearchField *m_transcriptSearch = nullptr;
    QWidget *m_helpButton = nullptr;
    EditorTopBar *m_editorTopBar = nullptr;
    SyncStatusIndicator *m_syncIndicator = nullptr;
    EditorTranscriptViewer *m_viewer = nullptr;
    VeskAudioPlayer *m_transport = nullptr;
    VideoTimeline *m_timeline = nullptr;
    EditorBusyOverlay *m_busy = nullptr;
};

} // namespace corvane::ui
