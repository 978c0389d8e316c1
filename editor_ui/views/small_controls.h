/*
 * Small custom-painted editor controls: a stepper, a switch, a segmented control, a labelled
 * toggle and a pair of feedback thumbs, plus the ink ripple that the segmented control holds.
 * State comes in from the owner through config structs, setters or constructor arguments, and user
 * input goes out through std::function members. Controls that animate take a KitTime at
 * construction and keep the moving part in an AnimatedValue or AnimationController, so a getter
 * such as position() or hoverOpacity() can lag behind the logical state beside it. The controls
 * that take keys keep their own m_keyboardFocus flag, apart from Qt's notion of focus.
 */
#pragma once

#include "editor_ui/runtime/animation.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/utils/window_chrome.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/progress_spinner.h"
#include "editor_ui/views/vesk_icon.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace corvane::ui {

// Only pointers to HoverTooltip appear here, so a forward declaration is enough. Code that calls
// into the result of a tooltip() getter has to include the full type itself.
class HoverTooltip;

// The toolkit's ink ripple: a circle that spreads from the press point and
// fades, clipped to the control's rounded shape.
class InkRipple : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDuration{450};

    InkRipple(QWidget *host, KitTime time);
    void start(const QPointF &origin, const QRectF &bounds);
    bool isActive() const { return m_controller.isAnimating(); }
    // Paints the ripple clipped to `shape`.
    void paint(QPainter &p, const QPainterPath &shape, const QColor &color) const;

private:
    // A raw pointer, so the host must outlive the ripple. A control that holds its ripple by
    // value, as VeskSegmentedControl does, meets this because members die with the control.
    QWidget *m_host;
    AnimationController m_controller;
    // The origin and bounds have to be kept between frames, because paint() runs many times after
    // one start() and is given neither of them.
    QPointF m_origin;
    QRectF m_bounds;
};

// --- ControlStepper -------------------------------------------------------------

enum class ControlStepperVariant { subtle, filled };

// Holds the whole state of the stepper, not a change to it. To alter one field, copy config(),
// edit the copy and pass that to setConfig(); a fresh struct would bring back the defaults below.
struct ControlStepperConfig {
    std::function<void()> onDecrement;
    std::function<void()> onIncrement;
    // Kept apart from the callbacks, so an owner at the end of its range can switch one direction
    // off and leave the callback in place.
    bool canDecrement = true;
    bool canIncrement = true;
    ControlStepperVariant variant = ControlStepperVariant::subtle;
    // The default tooltips speak of timeline zoom, so an owner that steps anything else must set
    // both.
    QString decrementTooltip = QStringLiteral("Timeline zoom out");
    QString incrementTooltip = QStringLiteral("Timeline zoom in");
    VeskTooltipPosition tooltipPosition = VeskTooltipPosition::top;
    std::optional<QColor> iconColor;       // default: transportGlyph
    std::optional<QColor> backgroundColor; // default: #F5F5F5 light, surface1 dark
    QString label;
    double labelMinWidth = 32;
};

// One round button of the stepper: a 24 px circle whose hover fill fades in
// and out over 100 ms.
class CORVANE_UI_EXPORT StepperIconButton : public QWidget {
    Q_OBJECT
public:
    // Takes only the icon. The colours stay invalid QColors and the tap callback stays empty until
    // setState() supplies them, so setState() has to run before the first paint.
    StepperIconButton(QString icon, QWidget *parent, KitTime time);
    void setState(std::function<void()> onTap, bool enabled, QColor hoverColor, QColor iconColor, QString tooltip,
                  VeskTooltipPosition position);
    bool isHovered() const { return m_hovered; }
    // Reads the button's own flag, which is separate from QWidget::isEnabled(), so the two need
    // not give the same answer.
    bool isEnabledForInput() const { return m_enabled; }
    QColor glyphColor() const;
    // Follows the animation, whereas isHovered() flips at once. Just after the pointer enters,
    // isHovered() is true while this may still be 0.2.
    double hoverOpacity() const { return m_hover.value(); }
    HoverTooltip *tooltip() const { return m_tooltip; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void syncHover();
    QString m_icon;
    std::function<void()> m_onTap;
    bool m_enabled = true;
    QColor m_hoverColor;
    QColor m_iconColor;
    bool m_hovered = false;
    AnimatedValue m_hover;
    HoverTooltip *m_tooltip;
};

// A pill with a minus button, a value label and a plus button. One Tab stop:
// Left or Down (or minus) steps down, Right or Up (or plus) steps up, with the
// focus ring round the pill while the focus came by keyboard.
class CORVANE_UI_EXPORT ControlStepper : public QWidget {
    Q_OBJECT
public:
    explicit ControlStepper(ControlStepperConfig config, QWidget *parent = nullptr, KitTime time = KitTime::system());
    // Refers to the live member, so a reference kept across setConfig() shows the new values, not
    // the ones read before.
    const ControlStepperConfig &config() const { return m_config; }
    void setConfig(ControlStepperConfig config);
    StepperIconButton *minusButton() const { return m_minus; }
    StepperIconButton *plusButton() const { return m_plus; }
    QRectF labelRect() const;
    QSize sizeHint() const override;
    bool showsFocusRing() const { return m_keyboardFocus; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void sync();
    double labelWidth() const;
    ControlStepperConfig m_config;
    // The stepper declares no destructor, so the lifetime of both buttons rests on Qt's parent
    // ownership. Code that gets one from minusButton() or plusButton() must not delete it.
    StepperIconButton *m_minus;
    StepperIconButton *m_plus;
    // Not the same as hasFocus(), which is also true after a click or a call to setFocus(). The
    // ring depends on how the focus arrived, and Qt does not store that for later.
    bool m_keyboardFocus = false;
};

// --- VeskSwitch -------------------------------------------------------------------

enum class VeskSwitchSize { small, medium, large };

// The first five members are all doubles, so a brace initialiser with two of them swapped still
// compiles. Keep the order width, height, padding, radius, thumb.
struct SwitchMetrics {
    double width, height, padding, radius, thumb;
    bool largeShadows;
};
SwitchMetrics switchMetrics(VeskSwitchSize size);

// An on/off switch with a sliding white thumb. A click reports the negation
// of the value; the owner passes the new value back.
class VeskSwitch : public QWidget, public AccessibleButtonNode {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDuration{150};

    VeskSwitch(bool value, std::function<void(bool)> onChanged, VeskSwitchSize size, QColor activeColor,
               QWidget *parent = nullptr, KitTime time = KitTime::system());
    void setValue(bool value);
    void setActiveColor(const QColor &color);
    // The logical value, which does not wait for the slide. It can be true while position() is
    // still 0.4, so logic should read this and painting should read position().
    bool value() const { return m_value; }
    // 0 off .. 1 on, mid-slide while animating.
    double position() const { return m_position.value(); }
    QColor trackColor() const;
    QRectF thumbRect() const;
    QSize sizeHint() const override;

    // What a screen reader reads; the owner words it.
    void setAccessibleLabel(QString label) { m_label = std::move(label); }
    // Comes from setAccessibleLabel(), not from QWidget's accessible name, and stays empty until
    // the owner sets it.
    QString accessibleButtonLabel() const override { return m_label; }
    bool accessibleIsButton() const override { return true; }
    void accessiblePress() override { toggle(); }
    // A switch without an onChanged callback reports itself as disabled, so there is no second
    // flag to keep in step with the callback.
    bool accessibleButtonEnabled() const override { return bool(m_onChanged); }
    // Gives the logical value and not the slide, so a screen reader asking in mid-slide already
    // hears the final state.
    std::optional<bool> accessibleChecked() const override { return m_value; }
    bool showsFocusRing() const { return m_keyboardFocus; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    // Also reached from accessiblePress() with no mouse or key event behind it, so it must not
    // depend on a press position or on hover.
    void toggle();
    QString m_label;
    bool m_keyboardFocus = false;
    bool m_value;
    std::function<void(bool)> m_onChanged;
    VeskSwitchSize m_size;
    QColor m_activeColor;
    AnimatedValue m_position;
};

// --- VeskSegmentedControl -------------------------------------------------------------

struct SegmentOption {
    // This is all that onChanged passes on, so two options with equal values could not be told
    // apart by the owner. Keep the values unique within one control.
    QVariant value;
    QString label;
    bool enabled = true;
};

// The four colours have no default beyond an invalid QColor, so the owner must fill in each one.
// In ControlStepperConfig, by contrast, an unset optional colour selects a default.
struct VeskSegmentedControlConfig {
    QVariant value;
    std::vector<SegmentOption> options;
    std::function<void(const QVariant &)> onChanged;
    QColor selectedColor;
    QColor selectedTextColor;
    QColor textColor;
    QColor backgroundColor;
};

// A pill-shaped row of equal-width segments, one selected. With the keyboard
// focus, Left and Right choose the neighbouring enabled segment.
class CORVANE_UI_EXPORT VeskSegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit VeskSegmentedControl(VeskSegmentedControlConfig config, QWidget *parent = nullptr,
                                  KitTime time = KitTime::system());
    const VeskSegmentedControlConfig &config() const { return m_config; }
    void setConfig(VeskSegmentedControlConfig config);
    QRectF segmentRect(int index) const;
    int selectedIndex() const; // -1 when the value matches no option
    QColor labelColor(int index) const;
    bool isRippling() const { return m_ripple.isActive(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    int indexAt(const QPointF &pos) const;
    bool m_keyboardFocus = false;
    VeskSegmentedControlConfig m_config;
    InkRipple m_ripple;
    // The ripple knows its bounds but not which segment it belongs to, so the index is kept here;
    // -1 stands for no segment.
    int m_rippleIndex = -1;
    // Press and release arrive as separate events, so the pressed segment has to be remembered
    // between them; -1 stands for none.
    int m_pressedIndex = -1;
};

// --- VeskAutoToggle -----------------------------------------------------------------

struct VeskAutoToggleConfig {
    bool value = false;
    bool loading = false;
    bool enabled = true;
    // Carries no value, unlike the callback of VeskSwitch. The owner works out the new state
    // itself and hands it back through setConfig().
    std::function<void()> onTap;
    QString label = QStringLiteral("Auto");
    QString icon = QStringLiteral("assets/icons/icon_magic_wand.svg");
    QString tooltip;
    VeskTooltipPosition tooltipPosition = VeskTooltipPosition::bottom;
    double tooltipMaxWidth = 260;
};

// A pill toggle labelled "Auto" whose round handle slides across when on.
class VeskAutoToggle : public QWidget, public AccessibleButtonNode {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDuration{160};

    explicit VeskAutoToggle(VeskAutoToggleConfig config, QWidget *parent = nullptr, KitTime time = KitTime::system());
    const VeskAutoToggleConfig &config() const { return m_config; }
    void setConfig(VeskAutoToggleConfig config);
    double position() const { return m_position.value(); }
    QRectF contentRect() const;
    QRectF handleRect() const;
    QRectF labelRect() const;
    QColor handleColor() const;
    QColor iconColor() const;
    QColor fillColor() const;
    ProgressSpinner *spinner() const { return m_spinner; }
    HoverTooltip *tooltip() const { return m_tooltip; }
    QSize sizeHint() const override;
    bool showsFocusRing() const { return m_keyboardFocus; }

    QString accessibleButtonLabel() const override { return m_config.label; }
    bool accessibleIsButton() const override { return true; }
    void accessiblePress() override { tap(); }
    bool accessibleButtonEnabled() const override { return m_config.onTap && !m_config.loading; }
    std::optional<bool> accessibleChecked() const override { return m_config.value; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override; // Space and Return tap it
    bool event(QEvent *event) override;

private:
    double labelWidth() const;
    void sync();
    // accessiblePress() calls this directly, so it has to work without a mouse or key event.
    void tap();
    bool m_keyboardFocus = false;
    VeskAutoToggleConfig m_config;
    KitTime m_time;
    AnimatedValue m_position;
    // A QPointer becomes null by itself when the spinner is deleted, so callers of spinner() must
    // allow for null.
    QPointer<ProgressSpinner> m_spinner;
    HoverTooltip *m_tooltip;
};

// --- Feedback thumbs -------------------------------------------------------------------

enum class FeedbackThumbPolarity { positive, negative };
QString feedbackPolarityText(FeedbackThumbPolarity polarity);

class FeedbackThumbButton : public QWidget {
    Q_OBJECT
public:
    FeedbackThumbButton(FeedbackThumbPolarity polarity, bool selected, std::function<void()> onTap,
                        double size = 24, VeskIconSize iconSize = VeskIconSize::small, QWidget *parent = nullptr);
    // Selection and callback are what can change after construction. Polarity, button size and
    // icon size have no setter, so changing one of those takes a new button.
    void setState(bool selected, std::function<void()> onTap);
    FeedbackThumbPolarity polarity() const { return m_polarity; }
    bool isHovered() const { return m_hovered; }
    QColor glyphColor() const;
    bool showsFocusRing() const { return m_keyboardFocus; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override; // Space and Return vote
    bool event(QEvent *event) override;

private:
    bool m_keyboardFocus = false;
    FeedbackThumbPolarity m_polarity;
    bool m_selected;
    std::function<void()> m_onTap;
    double m_size;
    VeskIconSize m_iconSize;
    bool m_hovered = false;
};

struct FeedbackThumbsRowConfig {
    std::optional<QString> prompt;
    // Unset means that neither thumb is chosen. The row speaks in strings while
    // FeedbackThumbButton holds the enum, so the compiler will not catch a misspelt value.
    std::optional<QString> selected; // "positive" or "negative"
    std::function<void(const QString &)> onVote;
    bool showAcknowledgement = false;
    QString acknowledgement = QStringLiteral("Thanks for your feedback.");
    double buttonSize = 24;
    VeskIconSize iconSize = VeskIconSize::small;
};

// Thumbs-up and thumbs-down with an optional prompt, cross-fading into the
// acknowledgement once the owner sets it.
class FeedbackThumbsRow : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFade{240};

    explicit FeedbackThumbsRow(FeedbackThumbsRowConfig config, QWidget *parent = nullptr,
                               KitTime time = KitTime::system());
    const FeedbackThumbsRowConfig &config() const { return m_config; }
    void setConfig(FeedbackThumbsRowConfig config);
    FeedbackThumbButton *positiveButton() const { return m_positive; }
    FeedbackThumbButton *negativeButton() const { return m_negative; }
    QWidget *thumbsFace() const { return m_thumbsFace; }
    QWidget *acknowledgementFace() const { return m_ackFace; }
    // 0 shows the thumbs, 1 the acknowledgement; in between while fading.
    double acknowledgementOpacity() const { return m_fade.value(); }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void sync();
    void applyFade();
    FeedbackThumbsRowConfig m_config;
    // Tells how far the fade has got, while showAcknowledgement in the config tells where it is
    // heading. During a fade the two disagree, for example true against 0.3.
    AnimatedValue m_fade;
    QWidget *m_thumbsFace;
    QWidget *m_ackFace;
    QWidget *m_prompt;
    FeedbackThumbButton *m_positive;
    FeedbackThumbButton *m_negative;
};

} // namespace corvane::ui
