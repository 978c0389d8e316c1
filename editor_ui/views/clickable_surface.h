#pragma once

#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"

#include <QPoint>
#include <QWidget>

#include <optional>

class QPainter;

namespace corvane::ui {

// The pressable base of the kit's composite rows and cards (list rows,
// cards, menu rows): hover and press state, a click or Space/Return runs
// activate(), a right click, the Menu key or Shift+F10 open the surface's
// actions, the focus ring is drawn for keyboard focus only, and assistive
// technology reads it as one node with a name, a role and its actions.
//
// Subclasses say whether they are interactive and what they open, and repaint
// in stateChanged(); they call syncFocusPolicy() when that changes.
class CORVANE_UI_EXPORT ClickableSurface : public QWidget, public AccessibleButtonNode {
    Q_OBJECT
public:
    explicit ClickableSurface(QWidget *parent = nullptr);
    ~ClickableSurface() override;

    bool isHovered() const { return m_hovered; }
    bool isPressed() const { return m_pressed; }
    // Focus that came by keyboard, on the surface itself.
    bool hasKeyboardFocus() const { return m_keyboardFocus; }
    // The keyboard's focus on the surface or on a control inside it.
    bool hasFocusWithin() const { return m_focusWithin; }

    void setSurfaceLabel(QString label) { m_label = std::move(label); }
    void setSurfaceRole(QAccessible::Role role) { m_role = role; }

    // Runs the surface's tap, as a click or Space/Return does.
    void activate();
    // Opens the surface's actions as the Menu key does (under its own
    // button, else at its lower left).
    void openActionsFromKeyboard();

    QString accessibleButtonLabel() const override { return m_label; }
    bool accessibleIsButton() const override { return true; }
    void accessiblePress() override { activate(); }
    bool accessibleButtonEnabled() const override { return isInteractive(); }
    QAccessible::Role accessibleButtonRole() const override { return m_role; }
    bool accessibleHasMenu() const override { return hasActions(); }
    void accessibleShowMenu() override { openActionsFromKeyboard(); }

protected:
    virtual bool isInteractive() const = 0;
    virtual void onActivated() {}
    virtual bool hasActions() const { return false; }
    // `global`: where a right click was; empty when the keyboard asked.
    virtual void onOpenActions(std::optional<QPoint> global) { (void)global; }
    // Hover, press or focus changed.
    virtual void stateChanged() { update(); }

    // Takes Tab focus while interactive or with actions.
    void syncFocusPolicy();
    void paintKeyboardFocusRing(QPainter &painter, const QRectF &box, double radius) const;

    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;

private:
    void followFocus(QWidget *now);

    QMetaObject::Connection m_focusWatch;
    QString m_label;
    QAccessible::Role m_role = QAccessible::Button;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_keyboardFocus = false;
    bool m_focusWithin = false;
};

// Whether a key asks for a focused view's actions: the Menu key or Shift+F10.
bool isActionsKey(const QKeyEvent *event);

} // namespace corvane::ui
