#pragma once

#include "editor_ui/timeline/timeline_clip_data.h"
#include "editor_ui/timeline/timeline_geometry.h"
#include "editor_ui/timeline/timeline_lane_menus.h"
#include "editor_ui/timeline/timeline_lanes.h"
#include "editor_ui/timeline/timeline_models.h"
#include "editor_ui/timeline/timeline_utils.h"
#include "editor_ui/timeline/waveform_provider.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"

#include <QMargins>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollBar;


namespace corvane::ui {

class AnimatedValue;
class AnimationController;
class CollapsedTimelineBar;
class EditorScrollSync;
class PickerPopover;
struct AppColorsExt;
struct EditorStrings;

// A clip-lane resolver, held by pointer: a new object is a change of input.
template<typename Fn>
using TimelineResolverPtr = std::shared_ptr<const Fn>;

// The inputs of one timeline build. Lists are compared by identity: new lane
// data arrives as a new list object.
struct VideoTimelineConfig {
    double positionSeconds = 0;
    double durationSeconds = 0;
    bool isPlaying = false;
    std::function<void(double seconds)> onSeek;
    TimelineList<VideoTimelineSpeakerSegment> speakerSegments;
    TimelineList<VideoTimelineMusicSegment> musicSegments;
    // Music clips, then one entry per background-noise clip ("bgn_" ids).
    TimelineList<VideoTimelineSeparatedMusicClip> separatedMusicClips;
    TimelineList<VideoTimelineImportedSegment> importedSegments;
    bool hasBackgroundNoise = false;
    std::optional<double> noiseLevelDb;
    double pixelsPerSecond = 10;
    std::function<void()> onZoomIn;
    std::function<void()> onZoomOut;
    EditorScrollSync *scrollSync = nullptr;
    qint64 dataRevision = 0;
    TimelineWaveformResolver waveformResolver;
    TimelineList<TimelineSecondsRange> stemCoveredRanges;
    // Fires after each live change of a speaker's gain.
    ChangeNotifier *waveformRefetchSignal = nullptr;
    // Music and noise clips: the level popup of a clip (its dB notifier and
    // the global point to open at), their levels and waveforms, and the
    // separation of a detected-music span.
    std::function<void(QWidget *anchor, const VideoTimelineSeparatedMusicClip &clip, RealNotifier *db,
                       QPoint globalPosition)>
        onMusicClipAdjust;
    TimelineResolverPtr<SeparatedClipDbResolver> resolveMusicClipDb;
    TimelineResolverPtr<TimelineClipWaveformResolver> resolveMusicClipWaveform;
    std::function<QCoro::Task<void>(double start, double end)> onMusicSegmentSeparate;
    TimelineList<VideoTimelineBackgroundMusicClip> backgroundMusicClips;
    // Background-music clips. A move sends every clip whose start changed
    // as one grouped edit, and a trim sends its new bounds; each answers
    // whether the change landed (false: the lane drops its preview).
    std::function<void(QWidget *anchor, const VideoTimelineBackgroundMusicClip &clip, RealNotifier *db,
                       QPoint globalPosition)>
        onBackgroundClipAdjust;
    TimelineResolverPtr<BackgroundClipDbResolver> resolveBackgroundClipDb;
    TimelineResolverPtr<TimelineClipWaveformResolver> resolveBackgroundClipWaveform;
    std::function<void(const VideoTimelineBackgroundMusicClip &clip)> onBackgroundClipDelete;
    std::function<void(const VideoTimelineBackgroundMusicClip &clip)> onBackgroundClipDuplicate;
    std::function<QCoro::Task<bool>(std::vector<TimelineBackgroundClipMove> moves)> onBackgroundClipMove;
    std::function<QCoro::Task<bool>(const VideoTimelineBackgroundMusicClip &clip, double sourceInSeconds,
                                    double sourceOutSeconds, double timelineStartSeconds)>
        onBackgroundClipTrim;
    // The speaker menu and level popup.
    std::function<void(const QString &speakerId, double db)> setSpeakerGain;
    std::function<void(const QString &speakerId, double db)> setSpeakerGainLive;
    std::function<RealNotifier *(const QString &speakerId)> speakerGainNotifierFor;
    // The anchor is the timeline; the box is the pill's, in global coordinates.
    std::function<void(const QString &speakerId, QWidget *anchor, const QRect &pillBox)> onChangeSpeaker;
    std::function<void(const QString &speakerId)> onUnlinkSpeaker;
    // Accepted for the owner's convenience; the timeline does not call it.
    std::function<QCoro::Task<std::optional<double>>(const QString &speakerId)> getSpeakerGain;
    // The transcript's selected words, in milliseconds.
    ValueNotifier<std::optional<TimelineMsRange>> *wordSelectionRange = nullptr;
    // Collapse progress 0..1 (1 expanded); none: always expanded.
    AnimationController *collapseController = nullptr;
    // Left and right insets of the collapsed bar.
    QMargins barPadding{8, 0, 8, 0};
    bool editingEnabled = true;
    // Called instead of an edit gesture (a lane menu, a level popup, a clip
    // drag or trim) while editing is not enabled.
    std::function<void()> onEditingLocked;
    // The editor's texts ("Generating waveform..." and the lanes' labels).
    std::shared_ptr<const EditorStrings> strings;
};

// The horizontal timeline under the transcript: a ruler, the speaker lane,
// the whole-mix waveform and the clip lanes, with a playhead and a hover
// line; zoomable, scrollable, and collapsible into a thin seek bar. It never
// touches the editing session: every action leaves through a callback.
class CORVANE_UI_EXPORT VideoTimeline : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds tapSuppression{420};
    static constexpr std::chrono::milliseconds dragEndSuppression{500};
    static constexpr std::chrono::milliseconds refetchCooldown{80};
    static constexpr std::chrono::milliseconds edgePanInterval{16};
    static constexpr std::chrono::milliseconds scrollAnimation{120};

    explicit VideoTimeline(VideoTimelineConfig config, KitTime time = KitTime::system(), QWidget *parent = nullptr);
    ~VideoTimeline() override;

    const VideoTimelineConfig &config() const { return m_config; }
    // An input update.
    void setConfig(VideoTimelineConfig config);

    // 162 + 32 per clip lane expanded, 16 collapsed.
    static double contentHeightForProgress(double progress, bool hasSeparatedMusic = false,
                                           bool hasBackgroundNoise = false, bool hasBackgroundMusic = false)
    {
        return TimelineGeometry::contentHeightForProgress(progress, hasSeparatedMusic, hasBackgroundNoise,
                                                          hasBackgroundMusic);
    }
    static double collapseDragTravel() { return TimelineGeometry::collapseDragTravel(); }

    // Geometry.
    double progress() const;
    bool isFullyCollapsed() const { return progress() <= TimelineGeometry::collapsedThreshold; }
    double timelineHeight() const;
    double effectiveDuration() const;
    double viewportWidth() const { return m_viewportWidth; }
    double scrollOffset() const { return m_offset; }
    double maxScrollOffset() const;
    double contentWidth() const;
    double timeToContentX(double seconds) const;
    double contentXToSeconds(double contentX) const;
    double secondsFromLocalDx(double dx) const { return contentXToSeconds(dx + m_offset); }
    int occupiedLaneCount() const;
    int clipLaneCount() const;
    bool hasMusicLane() const;
    bool hasNoiseLane() const;
    bool hasBackgroundLane() const;

    // State, for the owner's tests and tools.
    double playheadSeconds() const { return m_playheadSeconds; }
    std::optional<double> hoverX() const { return m_hoverX; }
    bool isScrubbing() const { return m_scrubbing; }
    bool isEdgePanRunning() const { return bool(m_edgePanTimer); }
    qint64 gestureSuppressionDeadlineMs() const { return m_gestureDeadlineMs; }
    const std::vector<TimelineWaveformSlot> &paintedWaveform() const;
    bool isWaveformRequestInFlight() const { return m_requestInFlight; }
    bool isGeneratingChipShown() const;
    const AudioTimelineWaveformProvider &waveformProvider() const { return m_provider; }
    CollapsedTimelineBar *collapsedBar() const { return m_bar; }
    QScrollBar *scrollBar() const { return m_scrollBar; }
    // The times shown on screen: a hover line (none when hidden) and the
    // playhead's label (shown while scrubbing or hovering the marker).
    std::optional<double> hoverLineSeconds() const;
    bool isPlayheadHighlighted() const { return m_scrubbing || m_markerHovered; }

    // The lanes, for the owner's tests and tools.
    TimelineLaneStack laneStack() const;
    std::vector<SpeakerPillLayout> speakerPills() const;
    QSet<QString> hiddenSeparatedClipIds() const;
    const TimelineClipData &clipData() const { return *m_clipData; }
    // The span a background clip is shown at (a move or trim preview, or
    // its committed span); none for an unknown clip.
    std::optional<TimelineClipSpan> shownBackgroundSpan(const QString &clipId) const;
    bool isBackgroundClipMoving() const { return m_bgMoving; }
    // The lane menus and popups; at most one is open.
    QWidget *speakerMenu() const { return m_speakerMenu.widget(); }
    PickerPopover *speakerPopup() const;
    QWidget *backgroundClipMenu() const { return m_bgMenu.widget(); }
    QWidget *musicTooltip() const { return m_musicTooltip.widget(); }
    // Closes the music tooltip, the background-clip menu and the speaker
    // menu and popup.
    void hideAllContextMenus();
    // Closes every registered overlay first, then the lane menus.
    void dismissEveryOverlay();
    // Whether the stem coverage bars show (read once per process).
    static bool showsStemCoverage();

    // Moves the content as the user's own scroll would.
    void scrollByUser(double offset);
    // Fetches the waveform around the visible part when needed.
    void requestVisibleWaveform();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    QCoro::Task<void> runWaveformRequest();
    void onWaveformRefetchSignal();
    void refetchWaveform();
    void onCollapseProgressChanged();
    void onSyncChanged();
    void onScroll();
    void jumpContent(double offset);
    void animateContent(double offset);
    void panToSeconds(double seconds, double fraction, bool animate = false);
    void maybeFollowPlayhead();
    void anchorZoom(double oldPps);
    void armGestureSuppression(std::chrono::milliseconds duration);
    void afterFrame(std::function<void()> callback);
    void listen(const VideoTimelineConfig *old);
    void layoutChildren();
    void syncScrollBar();
    void styleScrollBar();
    void updateEdgePan(double localX);
    void stopEdgePan();
    void edgePanTick();
    void startScrub(double localX);
    void endScrub();
    bool inUpperArea(double y) const;
    qint64 nowMs() const;
    void oweRefresh(bool clearCache);
    void scheduleOwedRefresh();
    void setHoverX(std::optional<double> x);
    void paintSpeakerPills(QPainter &p, const AppColorsExt &set, double fromSec, double toSec);

    // The lanes' items (video_timeline_lanes.cpp).
    enum class LaneItemKind { none, speakerPill, musicSegment, separatedClip, backgroundClip, musicVeil };
    struct LaneHit {
        LaneItemKind kind = LaneItemKind::none;
        size_t index = 0;   // into the input list of that kind
        QRectF box;         // content coordinates, without the headroom
        int trimHandle = 0; // -1 left, 1 right (background clips)
        bool operator==(const LaneHit &o) const { return kind == o.kind && index == o.index; }
    };
    struct VisibleWindow {
        double from = 0;
        double to = 0;
    };
    VisibleWindow visibleWindow() const;
    LaneHit laneItemAt(QPointF local) const;
    std::vector<LaneHit> laneItems() const;
    QRectF backgroundClipBox(const VideoTimelineBackgroundMusicClip &clip) const;
    TimelineClipSpan backgroundSpanShown(const VideoTimelineBackgroundMusicClip &clip) const;
    bool laneItemsBuilt() const;
    void paintImportedSpans(QPainter &p, const AppColorsExt &set);
    void paintSelectionPill(QPainter &p, const AppColorsExt &set, const std::optional<TimelineMsRange> &selection,
                            bool fill, bool outline);
    void paintMusicVeilsAndCoverage(QPainter &p, const AppColorsExt &set);
    void paintClipLanes(QPainter &p, const AppColorsExt &set);
    void paintSeparatedClip(QPainter &p, const AppColorsExt &set, const VideoTimelineSeparatedMusicClip &clip,
                            bool hovered);
    void paintBackgroundClip(QPainter &p, const AppColorsExt &set, const VideoTimelineBackgroundMusicClip &clip,
                             bool hovered);
    void paintDbLabel(QPainter &p, const QRectF &box, const QColor &fill, const QColor &ink, const QString &icon,
                      double db, double radius, double inset);
    bool pressLaneItem(QMouseEvent *event);
    bool moveLaneItem(QMouseEvent *event);
    bool releaseLaneItem(QMouseEvent *event);
    void refuseLockedEdit();
    // Before a lane item opens a menu or popup: with editing locked the
    // owner is told and this answers false; otherwise every overlay closes.
    bool beginLaneAction();
    void openLaneItem(const LaneHit &hit, QPointF local);
    QRectF globalAnchorAt(QPointF local, const QRectF &box) const;
    // A lane item's box (content coordinates) on the screen.
    QRect globalBoxOf(const QRectF &box) const;
    void showSpeakerActions(size_t index, QPointF local, const QRectF &box);
    void showSpeakerAdjustPopup(size_t index, QRectF anchor);
    void hideSpeakerOverlays();
    void showMusicSegmentActions(size_t index, QPointF local, const QRectF &box);
    void hideMusicClipActions();
    QCoro::Task<void> separateMusicFromSegment(VideoTimelineMusicSegment segment);
    void openMusicClipAdjust(size_t index, QPointF local, const QRectF &box);
    void showBackgroundClipActions(size_t index, QPointF local, const QRectF &box);
    void hideBackgroundClipActions();
    // A drag on a background clip begins: a move (trimHandle 0) or a trim of
    // its left (-1) or right (1) edge.
    void startBackgroundEdit(const VideoTimelineBackgroundMusicClip &clip, int trimHandle);
    const VideoTimelineBackgroundMusicClip *activeBackgroundClip() const;
    void updateBackgroundMove(double dx);
    QCoro::Task<void> commitBackgroundClipMove();
    void updateBackgroundTrim(double dx);
    QCoro::Task<void> commitBackgroundTrim();
    // Sends a finished move or trim (at once) and waits for it to land.
    QCoro::Task<void> landBackgroundEdit(std::function<QCoro::Task<bool>()> send, const char *what);
    void clearBackgroundEdit();
    void settleBackgroundDrag(const VideoTimelineConfig &old);
    void updateLaneHover(QPointF local);
    void refreshClipDataOnUpdate(const VideoTimelineConfig &old);
    void refreshClipLabelsOnUpdate(const VideoTimelineConfig *old);

    VideoTimelineConfig m_config;
    KitTime m_time;
    bool m_disposed = false;

    double m_offset = 0;
    double m_viewportWidth = 0;
    QScrollBar *m_scrollBar = nullptr;
    bool m_syncingScrollBar = false;
    std::unique_ptr<AnimatedValue> m_scrollAnimation;
    CollapsedTimelineBar *m_bar = nullptr;

    AudioTimelineWaveformProvider m_provider;
    std::shared_ptr<const std::vector<TimelineWaveformSlot>> m_painted;
    bool m_requestInFlight = false;
    bool m_refreshQueued = false;
    bool m_clearBeforeRefresh = false;
    bool m_refetchPending = false;
    std::unique_ptr<Timer> m_refetchCooldown;

    // Work an input update owed while the gesture suppression ran.
    bool m_owedRefresh = false;
    bool m_owedClear = false;
    std::unique_ptr<Timer> m_owedTimer;

    double m_playheadSeconds = 0;
    std::optional<double> m_hoverX;
    bool m_hovered = false;
    bool m_markerHovered = false;
    bool m_scrubbing = false;
    qint64 m_gestureDeadlineMs = 0;
    qint64 m_programmaticDeadlineMs = 0;
    bool m_applyingSyncPan = false;

    std::unique_ptr<Timer> m_edgePanTimer;
    double m_edgePanX = 0;
    double m_edgePanWidth = 0;

    bool m_leftDown = false;
    bool m_pressInUpper = false;
    QPointF m_pressPos;
    bool m_middleDown = false;
    std::optional<QPointF> m_middleLast;
    std::optional<double> m_zoomAnchorX;

    // Lanes.
    std::unique_ptr<TimelineClipData> m_clipData;
    mutable std::optional<std::pair<double, qint64>> m_hiddenKey;
    mutable QSet<QString> m_hiddenIds;
    std::optional<LaneHit> m_hoveredItem;
    std::optional<LaneHit> m_pressedItem;
    Qt::MouseButton m_pressedButton = Qt::NoButton;
    QPointF m_laneDragOrigin;
    bool m_laneDragging = false;
    // A drag refused while editing is locked: its release opens nothing.
    bool m_laneDragRefused = false;
    // The background-clip edit: the clip moved or trimmed, its shown span,
    // every clip's span during a move.
    std::optional<QString> m_bgActiveId;
    std::optional<TimelineClipSpan> m_bgPreview;
    TimelineMovePreview m_bgMovePreview;
    bool m_bgMoving = false;
    int m_bgTrimHandle = 0;
    double m_bgDragStartPreview = 0;
    double m_bgDragLastDx = 0;
    quint64 m_bgEditGeneration = 0;
    TimelineOverlayMenu m_speakerMenu;
    QPointer<PickerPopover> m_speakerPopup;
    TimelineOverlayMenu m_bgMenu;
    TimelineOverlayMenu m_musicTooltip;

    QMetaObject::Connection m_syncConnection;
    QMetaObject::Connection m_refetchConnection;
    QMetaObject::Connection m_collapseConnection;
    QMetaObject::Connection m_selectionConnection;
};

} // namespace corvane::ui
