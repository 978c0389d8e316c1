#pragma once

// The chip that stands in the transcript for an audio file the user imported
// into the recording: its name, duration and playback progress; dragging it
// moves the import, a tap or a horizontal drag seeks and scrubs inside it,
// and its options change its volume or delete it.

#include "app/app_export.h"
#include "app/state/recording/transcript_edit_types.h"
#include "editor_ui/views/control_support.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QDrag;

namespace corvane {

class TranscriptEditCubit;
class ChipGripper;
namespace ui {
class AnimatedValue;
class VeskIconButton;
struct TranscriptSegment;
} // namespace ui

struct DraggableAudioFileChipConfig {
    ImportedAudioFile file;
    std::function<void()> onDelete;
    std::function<void()> onDragStarted;
    std::function<void()> onDragEnded;
    double width = 0; // the chip's width when its layout gives none
    double progress = 0; // 0..1, the part already played
    bool showPosition = false;
    std::function<void(double fraction)> onSeek; // none: no seeking or scrubbing
    std::function<void(double fraction)> onScrub;
    double gainDb = 0;
    std::function<void(double)> onGainLive;
    std::function<void(double)> onGainFinal;
    std::function<void()> onGainPreviewEnd;
};

// "1:00", "59:59", "75:03": whole minutes and two-digit seconds, the seconds
// rounded to the nearest whole second, the minutes never wrapped into hours.
QString importDurationText(double seconds);
// The duration label: none without a known duration above 0; with the
// position, the played time, " / " and the total.
CORVANE_APP_EXPORT std::optional<QString> importDurationLabel(std::optional<double> duration, bool showPosition,
                                                              double shownProgress);
// The fraction at x inside a chip `width` wide: (x − 3) / (width − 6) in
// [0, 1]; none when the chip is 6 wide or narrower.
CORVANE_APP_EXPORT std::optional<double> chipFractionAt(double x, double width);

class CORVANE_APP_EXPORT DraggableAudioFileChip : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 44;
    static constexpr double inset = 3;
    static constexpr std::chrono::milliseconds hoverFade{120};
    static constexpr std::chrono::milliseconds dragFade{120};
    static constexpr std::chrono::milliseconds optionsGrow{150};
    static constexpr int popoverWidth = 320;

    // Runs the platform drag of `drag` and answers when it has ended (the
    // application's: QDrag::exec). Tests replace it.
    using DragRunner = std::function<void(QDrag &drag)>;
    static void setDragRunnerForTesting(DragRunner runner);

    explicit DraggableAudioFileChip(DraggableAudioFileChipConfig config, QWidget *parent = nullptr,
                                    ui::KitTime time = ui::KitTime::system());
    ~DraggableAudioFileChip() override;

    const DraggableAudioFileChipConfig &config() const { return m_config; }
    void setConfig(DraggableAudioFileChipConfig config);

    std::optional<double> scrubFraction() const { return m_scrubFraction; }
    bool isScrubbing() const { return m_scrubbing; }
    bool isHovered() const { return m_hovered; }
    bool isDragging() const { return m_dragging; }
    // The scrub fraction while scrubbing, else the given progress, in [0, 1].
    double shownProgress() const;
    std::optional<QString> durationLabel() const;
    // The fill's box, none while nothing is shown.
    std::optional<QRectF> progressRect() const;
    double opacity() const;
    QWidget *gripper() const;
    ui::VeskIconButton *optionsButton() const { return m_options; }
    double optionsReveal() const;

    // The options' two actions, as the menu runs them.
    void openGainPopover();
    void confirmDelete();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    friend class ChipGripper;
    void setHovered(bool hovered);
    void setDragging(bool dragging);
    void setScrubbing(bool scrubbing);
    void setScrubFraction(std::optional<double> fraction);
    void syncOptions();
    void relayout();
    void startFileDrag();
    void scrubTo(double x);
    void endScrub();
    void showOptions();

    DraggableAudioFileChipConfig m_config;
    ui::KitTime m_time;
    std::optional<double> m_scrubFraction;
    bool m_scrubbing = false;
    bool m_hovered = false;
    bool m_dragging = false;
    bool m_focusWithin = false;
    QMetaObject::Connection m_focusWatch;
    bool m_keyboardFocus = false;
    // A press on the chip's body: where, and what the movement became.
    enum class Gesture { none, pending, scrub, drag };
    Gesture m_gesture = Gesture::none;
    QPointF m_pressAt;
    ChipGripper *m_gripper = nullptr;
    ui::VeskIconButton *m_options = nullptr;
    std::unique_ptr<ui::AnimatedValue> m_hover;
    std::unique_ptr<ui::AnimatedValue> m_fade;
    std::unique_ptr<ui::AnimatedValue> m_reveal;
};

// The chip the editor page builds for one imported paragraph: it follows the
// session's playing flag and position and wires the session's calls.
struct ImportChipInputs {
    ImportedAudioFile file;
    double start = 0;    // seconds
    double duration = 0; // seconds
    std::optional<qint64> stateIndex;
    double gainDb = 0;
};
CORVANE_APP_EXPORT ImportChipInputs importChipInputs(const ui::TranscriptSegment &segment);
CORVANE_APP_EXPORT DraggableAudioFileChipConfig importChipConfig(TranscriptEditCubit &session,
                                                                 const ImportChipInputs &inputs, double contentWidth,
                                                                 std::function<void()> onDragStarted,
                                                                 std::function<void()> onDragEnded);

class SessionImportChip : public QWidget {
    Q_OBJECT
public:
    SessionImportChip(TranscriptEditCubit &session, const ui::TranscriptSegment &segment, double contentWidth,
                      std::function<void()> onDragStarted, std::function<void()> onDragEnded,
                      QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    DraggableAudioFileChip *chip() const { return m_chip; }

private:
    void follow();
    QPointer<TranscriptEditCubit> m_session;
    ImportChipInputs m_inputs;
    double m_contentWidth;
    std::function<void()> m_onDragStarted, m_onDragEnded;
    bool m_playing = false;
    double m_position = -1;
    DraggableAudioFileChip *m_chip = nullptr;
};

} // namespace corvane
