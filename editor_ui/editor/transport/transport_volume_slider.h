#pragma once

// The output-volume control at the right end of the transport: a mute button
// and an 80 px slider from 0 to 100 percent. Every change goes out at once
// for live listening; the level to keep is committed separately (after a
// drag or click, 150 ms after the last key or scroll step, or at once for
// mute).

#include "corvane/notifier.h"
#include "editor_ui/views/control_support.h"

#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvane::ui {

class VeskButton;
class TransportVolumeTrack;

struct TransportVolumeSliderConfig {
    QPointer<RealNotifier> level; // percent, changed from outside
    std::function<void(double level)> onChanged;
    std::function<QCoro::Task<void>(double level)> onCommit;
    std::function<QCoro::Task<void>()> onHover;
    std::optional<QColor> iconColor; // none: the theme's transport glyph colour
    QString semanticLabel;
    QString muteLabel;
    QString unmuteLabel;
};

class TransportVolumeSlider : public QWidget {
    Q_OBJECT
public:
    static constexpr int trackWidth = 80;
    static constexpr int trackHeight = 28;
    static constexpr int thumbTravel = 68;
    static constexpr double stepPercent = 5;
    static constexpr std::chrono::milliseconds idleCommitDelay{150};

    explicit TransportVolumeSlider(TransportVolumeSliderConfig config, QWidget *parent = nullptr,
                                   KitTime time = KitTime::system());
    // A commit still waiting for its idle delay is made now: the last level
    // the user set is kept.
    ~TransportVolumeSlider() override;

    const TransportVolumeSliderConfig &config() const { return m_config; }
    void setConfig(TransportVolumeSliderConfig config);

    double level() const { return m_level; }
    std::optional<double> lastAudible() const { return m_lastAudible; }
    bool isDragging() const { return m_dragging; }
    bool commitPending() const { return bool(m_idleCommit); }
    VeskButton *muteButton() const { return m_mute; }
    QWidget *track() const;

    // Whole percent in 0..100, halves away from zero.
    static double clampLevel(double x);
    // The mute button's icon for a level.
    static QString iconFor(double level);

    // ---- the interactions, also reached by the track's input ----
    void stepBy(int direction);
    void toggleMute();
    void beginDrag(double x);
    void dragTo(double x);
    void endDrag();

protected:
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    bool event(QEvent *event) override;

private:
    void set(double x);
    void commit();
    void bumpIdleCommit();
    void rememberAudible(double x);
    void adoptExternal(double x);
    void listen();
    void refresh();

    TransportVolumeSliderConfig m_config;
    KitTime m_time;
    double m_level = 0;
    std::optional<double> m_lastAudible;
    bool m_dragging = false;
    std::unique_ptr<Timer> m_idleCommit;
    QMetaObject::Connection m_listener;
    VeskButton *m_mute = nullptr;
    TransportVolumeTrack *m_track = nullptr;
};

} // namespace corvane::ui
