#pragma once

// The transport under the transcript as the editor view drives it, and the
// small bar that stands in for the full player until that one exists.

#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/views/control_support.h"

#include <QWidget>

#include <functional>
#include <memory>


namespace corvane::ui {

class VeskButton;

// The transport's public commands.
class EditorTransport {
public:
    virtual ~EditorTransport() = default;
    virtual void togglePlayback() = 0;
    virtual void goToNextTopic() = 0;
    virtual void goToPreviousTopic() = 0;
    // Moves the playhead; with reportStateIndex false the position report
    // that follows carries no state index.
    virtual void seekTo(double seconds, bool reportStateIndex = true) = 0;
};

struct EditorTransportConfig {
    EditorEngineHandlePtr handle;
    std::optional<double> totalDurationSeconds;
    QList<EditorTopic> topics;
    EditorStringsPtr strings;
    std::function<void(const PositionReport &report)> onPosition;
    std::function<void(bool playing)> onPlaying;
    std::function<void(const EditorTopic &topic)> onTopic;
};

// A play button and the time, driving the engine handle: enough to play,
// pause, seek and step through topics until the full player replaces it.
class EditorTransportBar : public QWidget, public EditorTransport {
    Q_OBJECT
public:
    static constexpr int barHeight = 80;

    explicit EditorTransportBar(EditorTransportConfig config, QWidget *parent = nullptr,
                                KitTime time = KitTime::system());
    ~EditorTransportBar() override;

    void setConfig(EditorTransportConfig config);
    const EditorTransportConfig &config() const { return m_config; }
    bool isPlaying() const { return m_playing; }
    double position() const { return m_position; }

    void togglePlayback() override;
    void goToNextTopic() override;
    void goToPreviousTopic() override;
    void seekTo(double seconds, bool reportStateIndex = true) override;

    QSize sizeHint() const override { return {400, barHeight}; }

private:
    void refresh();
    void goToTopic(int direction);

    EditorTransportConfig m_config;
    KitTime m_time;
    bool m_playing = false;
    double m_position = 0;
    VeskButton *m_play = nullptr;
    QWidget *m_clockText = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace corvane::ui
