/*
 * Declares the kit's push buttons as QWidgets driven by config structs: a caller fills a struct,
 * hands it to the constructor and later replaces it whole through setConfig. Each widget adds its
 * own pointer, press and keyboard-focus flags to that config, and const queries such as
 * glyphColor() and fillColor() expose the resulting look. The classes declare no signals, so a
 * press leaves through the config's onPressed callback. Two of the three widgets also offer
 * assistive technology an entry that runs the same private press().
 */
#pragma once

#include "editor_ui/runtime/animation.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/theme/box_decoration.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/utils/window_chrome.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/progress_spinner.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/views/vesk_shortcut.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane::ui {

// A forward declaration is enough because only pointers to it appear here; code that calls into
// the result of tooltip() must include the full type itself.
class HoverTooltip;

enum class ButtonVariant { primary, secondary, outlined, aiGradientOutlined, ghost };
enum class ButtonSize { small, medium, large };

struct ButtonMetrics {
    double height;
    double iconSize;
    double padding;        // horizontal, with a label
    double compactPadding; // horizontal, when compact
    TextStyle labelStyle;
};
ButtonMetrics buttonMetrics(ButtonSize size);

// An aggregate in which every field has a default, so callers can name just the fields they need.
// Designated initialisers must follow declaration order, so moving a field can break code that
// builds a config that way. For the optional fields, absent and empty are different values.
struct VeskButtonConfig {
    std::optional<QString> icon{}; // asset path
    std::optional<QString> label{};
    ButtonSize size = ButtonSize::medium;
    ButtonVariant variant = ButtonVariant::primary;
    bool fullWidth = false;
    std::optional<QColor> foregroundColor{};
    std::optional<QColor> backgroundColor{};
    std::function<void()> onPressed{}; // absent: disabled
    bool enabled = true;
    bool isDestructive = false;
    bool isConstructive = false;
    bool isAi = false;
    bool aiSecondaryStyle = false;
    std::optional<QString> tooltip{};
    std::optional<VeskShortcut> shortcut{};
    VeskTooltipPosition tooltipPosition = VeskTooltipPosition::bottom;
    std::optional<double> tooltipMaxWidth{};
    bool compact = false;
    bool keepIconOnlyHeight = false;
    bool isLoading = false;
    bool animateIconChanges = false;
    bool flat = false;

    // Three independent causes are folded into one answer. With enabled true and onPressed set,
    // isLoading = true still yields true, so a loading button counts as disabled without the
    // caller touching enabled or removing the callback.
    bool isDisabled() const { return !enabled || !onPressed || isLoading; }
    bool hasIcon() const { return icon.has_value(); }
    // Tests presence, not text: a label holding an empty string still counts as a label and makes
    // this false. With neither label nor icon it is false too.
    bool isCircular() const { return !label && icon; }
    // Never true together with isCircular(), since this needs a label and that forbids one. A
    // ghost button with both label and icon is neither.
    bool isGhostChip() const { return variant == ButtonVariant::ghost && label && !icon; }
    // Applies only at full width, where there can be spare room around the icon and label to
    // distribute.
    bool opticallyCentersIconLabel() const { return label && icon && fullWidth; }
};

// One resolved colour set of a button.
struct ButtonColors {
    QColor background;
    QColor foreground;
    std::optional<QColor> border;
    // No value and an empty list both hold no shadows, yet they compare as different in
    // operator==.
    std::optional<std::vector<BoxShadow>> shadows;
    bool gradientOutline = false; // the assistant's gradient ring instead of a border
    // Compares member by member, shadows included, so a new field joins the comparison by itself
    // but its type must be comparable.
    bool operator==(const ButtonColors &) const = default;
};

// The colours of a button configuration in a state (pressed wins over hovered).
ButtonColors resolveButtonColors(const VeskButtonConfig &config, const AppColorsExt &set, bool hovered, bool pressed);

// The kit's standard button: a label and/or an icon, five variants, three
// sizes and four colour families. It reports only through onPressed.
class CORVANE_UI_EXPORT VeskButton : public QWidget, public AccessibleButtonNode {
    Q_OBJECT
public:
    explicit VeskButton(VeskButtonConfig config, QWidget *parent = nullptr, KitTime time = KitTime::system());
    ~VeskButton() override;

    // Refers to the live member, so what it shows changes after setConfig; copy it to keep an
    // earlier state.
    const VeskButtonConfig &config() const { return m_config; }
    // Replaces every field, not just those that differ. To change one, copy config(), edit the
    // copy and pass it back: a fresh struct that leaves out onPressed would disable the button.
    void setConfig(VeskButtonConfig config);

    bool isHovered() const { return m_hovered; }
    bool isPressed() const { return m_pressed; }
    ButtonColors currentColors() const;
    double iconSize() const;
    bool isBoxed() const;
    // Left and right padding of the boxed form.
    std::pair<double, double> horizontalPadding() const;
    double gap() const;
    // Follows isDisabled(), so a loading button is also drawn at 0.5, not only one that was
    // switched off.
    double paintOpacity() const { return m_config.isDisabled() ? 0.5 : 1.0; }
    HoverTooltip *tooltip() const { return m_tooltip; }
    // Null when there is no spinner, including after the spinner has been destroyed, because the
    // QPointer behind it clears itself.
    ProgressSpinner *spinner() const { return m_spinner; }
    // A change of icon cross-fades for 200 ms when animateIconChanges is set.
    bool isSwitchingIcon() const { return m_iconSwitch && m_iconSwitch->isAnimating(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QString accessibleButtonLabel() const override;
    bool accessibleIsButton() const override { return true; }
    // Enters at press() without passing through the mouse or key handlers, so a condition placed
    // only in those handlers does not cover this route.
    void accessiblePress() override { press(); }
    bool accessibleButtonEnabled() const override { return !m_config.isDisabled(); }
    // Reads the button's own flag and not QWidget::hasFocus(), so the button can hold focus
    // without showing a ring.
    bool showsFocusRing() const { return m_keyboardFocus; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Qt delivers events here before the specific handlers above. Whatever is not handled must go
    // on to QWidget::event, or painting, mouse and key handling stop.
    bool event(QEvent *event) override;

private:
    void press();
    void syncState();
    double labelWidth() const;
    double contentWidth() const;
    QRectF contentRect() const;
    void syncFocusHalo();

    VeskButtonConfig m_config;
    KitTime m_time;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_keyboardFocus = false;
    // A raw pointer that, unlike m_spinner, does not clear itself: code that destroys the tooltip
    // must also reset this.
    HoverTooltip *m_tooltip = nullptr;
    // The focus ring of the unboxed form, round it in the parent: the form's
    // icon and label reach its edges, where a ring inside would cross them.
    QPointer<QWidget> m_focusHalo;
    // A QPointer because the spinner is a QObject that can be destroyed separately; test it before
    // use.
    QPointer<ProgressSpinner> m_spinner;
    // Kept apart from m_config because setConfig overwrites the icon there, while a cross-fade
    // needs both the old and the new one.
    std::optional<QString> m_previousIcon;
    // Null until a controller is made, which is why isSwitchingIcon() checks the pointer before
    // asking whether it is running.
    std::unique_ptr<AnimationController> m_iconSwitch;
    // The label's last measure and the text and font it was made for: a
    // layout asks for the size hint several times, and each answer shaped
    // the label anew.
    mutable QString m_measuredLabel;
    mutable QFont m_measuredFont;
    // No real width is negative, so -1 can mean "not measured yet". The text alone could not tell:
    // a default QString equals an empty label. The three cache fields are mutable because
    // labelWidth() is const, and they must be updated together.
    mutable double m_labelWidth = -1;
};

enum class VeskIconButtonSize { inlineSize, small, medium };

struct IconButtonMetrics {
    // One length serves as both width and height, as the button is circular.
    double side;
    VeskIconSize glyph;
    ProgressSpinnerSize spinner;
};
IconButtonMetrics iconButtonMetrics(VeskIconButtonSize size);

struct VeskIconButtonConfig {
    QString icon;
    std::optional<QString> tooltip;
    std::optional<VeskShortcut> shortcut;
    // May be left empty, and calling an empty std::function throws, so it has to be tested before
    // the call.
    std::function<void()> onPressed;
    std::optional<QColor> iconColor;
    std::optional<QColor> hoverBaseColor; // the surface under the button
    VeskIconButtonSize size = VeskIconButtonSize::small;
    bool active = false;
    bool outlined = false;
    bool isLoading = false;
    std::optional<VeskIconSize> glyphSize;
    // The glyph turned clockwise by this fraction of a full turn.
    double glyphTurns = 0;
    std::optional<Qt::CursorShape> cursor;
    bool isDragHandle = false;
    VeskTooltipPosition tooltipPosition = VeskTooltipPosition::bottom;
};

// A circular icon-only button.
class CORVANE_UI_EXPORT VeskIconButton : public QWidget, public AccessibleButtonNode {
    Q_OBJECT
public:
    explicit VeskIconButton(VeskIconButtonConfig config, QWidget *parent = nullptr, KitTime time = KitTime::system());

    const VeskIconButtonConfig &config() const { return m_config; }
    void setConfig(VeskIconButtonConfig config);

    bool isEnabledForInput() const;
    // An active button keeps the hovered look after the pointer has left; m_pointerOver alone
    // tells where the pointer is.
    bool isHoveredLook() const { return m_pointerOver || m_config.active; }
    bool isPressed() const { return m_pressed; }
    QColor glyphColor() const;
    // Can come back without a value, so callers must test it before painting.
    std::optional<QColor> fillColor() const;
    HoverTooltip *tooltip() const { return m_tooltip; }
    ProgressSpinner *spinner() const { return m_spinner; }

    QSize sizeHint() const override;

    // The tooltip doubles as the accessible name. Without one the name is an empty string, since
    // the icon offers no other text.
    QString accessibleButtonLabel() const override { return m_config.tooltip.value_or(QString()); }
    bool accessibleIsButton() const override { return true; }
    void accessiblePress() override { press(); }
    bool accessibleButtonEnabled() const override { return isEnabledForInput(); }
    bool showsFocusRing() const { return m_keyboardFocus; }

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
    void sync();

    VeskIconButtonConfig m_config;
    KitTime m_time;
    bool m_pointerOver = false;
    bool m_pressed = false;
    bool m_keyboardFocus = false;
    HoverTooltip *m_tooltip = nullptr;
    QPointer<ProgressSpinner> m_spinner;
};

enum class TitlebarIconButtonSize { compact, inlineSize };

struct TitlebarIconButtonConfig {
    QString icon;
    // A plain string, unlike the optional tooltip of the other two configs, so here absent and
    // empty are the same case.
    QString tooltip; // empty: no tooltip
    std::optional<VeskShortcut> shortcut;
    std::function<void()> onPressed;
    bool active = false;
    TitlebarIconButtonSize size = TitlebarIconButtonSize::inlineSize;
};

// The icon button of custom title bars.
class TitlebarIconButton : public QWidget {
    Q_OBJECT
public:
    // Only the constructor carries the export macro, whereas the other two classes export
    // everything. Where symbols are hidden by default, another module can create this button and
    // use inline or virtual members, but a direct call to setConfig needs an export of its own.
    // The time argument is not stored as a member, so it is at hand only during construction.
    CORVANE_UI_EXPORT explicit TitlebarIconButton(TitlebarIconButtonConfig config, QWidget *parent = nullptr,
                                KitTime time = KitTime::system());

    const TitlebarIconButtonConfig &config() const { return m_config; }
    void setConfig(TitlebarIconButtonConfig config);
    QColor glyphColor() const;
    std::optional<QColor> fillColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    // Together with the three flags below, this is the state the colour queries can draw on; there
    // is no spinner or loading state here.
    TitlebarIconButtonConfig m_config;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_keyboardFocus = false;
    HoverTooltip *m_tooltip = nullptr;
};

} // namespace corvane::ui
