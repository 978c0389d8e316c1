#pragma once

#include "editor_ui/timeline/timeline_geometry.h"
#include "editor_ui/timeline/timeline_models.h"
#include "editor_ui/timeline/timeline_utils.h"
#include "editor_ui/timeline/waveform_provider.h"
#include "editor_ui/views/control_support.h"

#include <QMargins>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollBar;

namespace corvane {
class ChangeNotifier;
template<typename T>
class ValueNotifier;
} // namespace corvane

namespace corvane::ui {

class AnimatedValue;
class AnimationController;
class CollapsedTimelineBar;
class EditorScrollSync;
struct EditorStrings;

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
    TimelineList<VideoTimelineBackgroundMusicClip> backgroundMusicClips;
    // The transcript's selected words, in milliseconds.
    ValueNotifier<std::optional<TimelineMsRange>> *wordSelectionRange = nullptr;
    // Collapse progress 0..1 (1 expanded); none: always expanded.
    AnimationController *collapseController = nullptr;
    // Left and right insets of the collapsed bar.
    QMargins barPadding{8, 0, 8, 0};
    bool editingEnabled = true;
    // The editor's texts ("Generating waveform..." and the lanes' labels).
    std::shared_ptr<const EditorStrings> strings;
};

// The horizontal timeline under the transcript: a ruler, the speaker lane,
// the whole-mix waveform and the clip lanes, with a playhead and a hover
// line; zoomable, scrollable, and collapsible into a thin seek bar. It never
// touches the editing session: every action leaves through a callback.
class VideoTimeline : public QWidget {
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
    void paintSpeakerPills(QPainter &p, double top, double height, double fromSec, double toSec);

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

    QMetaObject::Connection m_syncConnection;
    QMetaObject::Connection m_refetchConnection;
    QMetaObject::Connection m_collapseConnection;
    QMetaObject::Connection m_selectionConnection;
};

} // namespace corvane::ui
