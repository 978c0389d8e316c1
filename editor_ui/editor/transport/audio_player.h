#pragma once

// The transport bar at the foot of the editor: play/pause, skip back and
// forward by 15 s, the playback speed, the time, the topic controls and a
// trailing view (the output volume). It drives playback through the engine
// handle it is given, polls the engine for the playhead and reports every
// position it reads or sets through one callback.

#include "editor_ui/editor/editor_records.h"
#include "editor_ui/editor/editor_transport.h"
#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/views/control_support.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvane::ui {

class AnimatedValue;
class HoverTooltip;
class PickerPopover;
class TimelineTimeCounter;
class VeskIconButton;
class TopicSearchList;

struct VeskAudioPlayerConfig {
    EditorEngineHandlePtr handle;
    QPointer<QWidget> trailing; // shown at the right end; the player takes it into its row
    std::optional<double> totalDuration; // none: asked of the engine at start-up
    // Nothing starts before it holds true (none: nothing to wait for).
    QPointer<BoolNotifier> transitionComplete;
    std::function<void(const PositionReport &report)> onPositionChanged;
    std::function<void(bool playing)> onPlayingChanged;
    QString topicsOnboardingId = QStringLiteral("editor.topics");
    QList<EditorTopic> topics; // in start order
    EditorStringsPtr strings;
    QPointer<SelectionRangeNotifier> selectionRange;
    QPointer<BrowsedTimeNotifier> browsedTimeMs;
    std::function<void(const EditorTopic &topic)> onTopicNavigated;
};

// A small fully rounded pill with a label (the playback speed).
class TransportValuePill : public QWidget, public AccessibleButtonNode {
    Q_OBJECT
public:
    static constexpr int pillHeight = 28;

    TransportValuePill(QWidget *parent, KitTime time);
    ~TransportValuePill() override;

    void setContent(QString label, QString tooltip, std::function<void()> onTap);
    QString label() const { return m_label; }
    HoverTooltip *tooltip() const { return m_tooltip; }

    QSize sizeHint() const override;
    QString accessibleButtonLabel() const override { return m_tooltipText; }
    bool accessibleIsButton() const override { return true; }
    void accessiblePress() override { press(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    void press();
    void fadeTo(bool hovered, bool pressed);

    QString m_label;
    QString m_tooltipText;
    std::function<void()> m_onTap;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_keyboardFocus = false;
    HoverTooltip *m_tooltip = nullptr;
    std::unique_ptr<AnimatedValue> m_hover;
    std::unique_ptr<AnimatedValue> m_press;
};

class VeskAudioPlayer : public QWidget, public EditorTransport {
    Q_OBJECT
public:
    static constexpr double skipSeconds = 15;
    static constexpr double endToleranceSeconds = 0.05;
    static constexpr std::chrono::milliseconds positionInterval{100};
    static constexpr std::chrono::milliseconds stateInterval{250};
    static constexpr std::chrono::milliseconds seekThrottle{60};
    static constexpr int emptyStripHeight = 28;
    static constexpr int topicPickerWidth = 320;

    explicit VeskAudioPlayer(VeskAudioPlayerConfig config, QWidget *parent = nullptr, KitTime time = KitTime::system());
    ~VeskAudioPlayer() override;

    const VeskAudioPlayerConfig &config() const { return m_config; }
    void setConfig(VeskAudioPlayerConfig config);

    // ---- the editor view's commands ----
    QCoro::Task<void> seekTo(double seconds, bool reportStateIndex = true) override;
    QCoro::Task<void> togglePlayback() override;
    QCoro::Task<void> goToNextTopic() override;
    QCoro::Task<void> goToPreviousTopic() override;

    // ---- the buttons' actions ----
    QCoro::Task<void> rewind();
    QCoro::Task<void> fastForward();
    QCoro::Task<void> changeSpeed();
    void toggleTopicPicker();

    // The next speed of the cycle 1 -> 1.5 -> 2 -> 0.5 -> 1 (any other -> 1).
    static double nextSpeed(double speed);
    // "1x", "1.5x", "0.5x".
    static QString speedLabel(double speed);
    // The topic in effect at a time: the last one starting at or before it
    // (the first when none does).
    static int topicIndexAt(const QList<EditorTopic> &topics, qint64 referenceMs);

    // ---- state, for the editor view and tests ----
    double position() const { return m_position; }
    double duration() const { return m_duration; }
    double speed() const { return m_speed; }
    bool isInitialized() const { return m_initialized; }
    bool isRunning() const { return m_isPlaying && !m_isPaused; }
    bool positionPolling() const { return bool(m_positionTimer); }
    bool seekPending() const { return m_pendingSeekTarget.has_value(); }
    std::optional<qint64> browsedMs() const { return m_browsedMs; }
    int currentTopicIndex() const;
    PickerPopover *topicPicker() const { return m_topicPopover; }

    // ---- the controls ----
    VeskIconButton *playButton() const { return m_play; }
    VeskIconButton *skipBackButton() const { return m_skipBack; }
    VeskIconButton *skipForwardButton() const { return m_skipForward; }
    VeskIconButton *previousTopicButton() const { return m_previousTopic; }
    VeskIconButton *nextTopicButton() const { return m_nextTopic; }
    VeskIconButton *topicsButton() const { return m_topicsButton; }
    TransportValuePill *speedPill() const { return m_speedPill; }
    TimelineTimeCounter *timeCounter() const { return m_counter; }

private:
    struct SelectionSeconds {
        double start = 0;
        double end = 0;
    };
    std::optional<SelectionSeconds> selectionRangeSec() const;

    void buildRow();
    void refresh();
    void placeTrailing();
    void maybeStart();
    void listenTransition();
    void listenBrowsedTime();
    QCoro::Task<void> initializePlayer();
    void startStateCheckPolling();
    QCoro::Task<void> checkPlaybackState();
    void startPositionPolling();
    void stopPositionPolling();
    // `fromPlayPause`: the read that ends a play/pause, made even while a
    // poll's read is still out.
    QCoro::Task<void> updatePosition(bool fromPlayPause = false);
    void notifyPlayingStateIfChanged();
    QCoro::Task<void> onSeek(double value, bool immediate, bool reportStateIndex);
    QCoro::Task<void> flushPendingSeek();
    QCoro::Task<void> onPlayPause();
    QCoro::Task<void> navigateToTopic(EditorTopic topic);
    void navigateToPreviewSegment(const TopicPreviewSegment &line);
    void closeTopicPicker();
    void report(const PositionReport &report);

    VeskAudioPlayerConfig m_config;
    KitTime m_time;

    double m_position = 0;
    double m_duration = 0;
    double m_speed = 1.0;
    bool m_isPlaying = false;
    bool m_isPaused = false;
    bool m_initialized = false;
    bool m_started = false;
    std::optional<bool> m_lastReportedPlaying;
    std::unique_ptr<Timer> m_positionTimer;
    std::unique_ptr<Timer> m_stateTimer;
    std::unique_ptr<Timer> m_pendingSeekTimer;
    std::optional<double> m_pendingSeekTarget;
    int m_seekGeneration = 0;
    std::optional<qint64> m_browsedMs;
    // Engine reads and writes in flight.
    bool m_pollReadOut = false;
    quint64 m_snapshotRequests = 0;
    quint64 m_snapshotApplied = 0;
    int m_engineSeeksOut = 0;
    bool m_playPauseRunning = false;

    bool m_navigatingTopic = false;
    std::optional<EditorTopic> m_queuedTopic;
    std::optional<int> m_navigationTargetMs;
    QPointer<PickerPopover> m_topicPopover;

    QMetaObject::Connection m_transitionListener;
    QMetaObject::Connection m_browsedListener;

    QWidget *m_row = nullptr;
    QWidget *m_topicGroup = nullptr;
    QWidget *m_trailingSlot = nullptr;
    VeskIconButton *m_previousTopic = nullptr;
    VeskIconButton *m_nextTopic = nullptr;
    VeskIconButton *m_topicsButton = nullptr;
    TransportValuePill *m_speedPill = nullptr;
    VeskIconButton *m_skipBack = nullptr;
    VeskIconButton *m_play = nullptr;
    VeskIconButton *m_skipForward = nullptr;
    TimelineTimeCounter *m_counter = nullptr;
};

} // namespace corvane::ui
