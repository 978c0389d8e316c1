#pragma once

#include "corvane/clock.h"

#include <QAccessible>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QPainter;

namespace corvane::ui {

// The clock and timers a kit control animates on.
struct KitTime {
    Clock &clock;
    TimerFactory &timers;
    static KitTime system() { return {Clock::system(), TimerFactory::system()}; }
};

// Stops a timer and lets the event loop delete it, so a timer may be dropped
// from inside its own timeout.
inline void dropTimer(std::unique_ptr<Timer> &timer)
{
    if (!timer)
        return;
    timer->stop();
    timer.release()->deleteLater();
}

// Takes a widget out of its parent and deletes it once control returns to the
// event loop: safe from inside the widget's own event handler (a button that
// rebuilds its row from its click), unlike `delete`.
void retireWidget(QWidget *widget);
// Retires every direct child widget of `owner`.
void retireChildren(QWidget *owner);

// Rounds to the nearest whole number, halves away from zero.
double roundHalfAwayFromZero(double x);

// Clamps to min..max, snaps to the step grid above min, clamps again.
double snapToStep(double value, double min, double max, double step);

// The digits after the point in the shortest round-trip text of `x`, a whole
// number counting as one digit (1 is written 1.0); 0 for exponent notation.
int shortestFractionDigits(double x, bool wholeAsOneDigit);

// Blurs an image in place (an approximate Gaussian of the given sigma).
void gaussianBlur(QImage &image, double sigma);

// Whether a focus change should show the keyboard focus ring.
bool isKeyboardFocusReason(Qt::FocusReason reason);

// A control that offers itself to accessibility as one slider-like node
// (the kit's slider and knob).
class AccessibleValueNode {
public:
    virtual ~AccessibleValueNode() = default;
    virtual QString accessibleLabel() const = 0;
    virtual QString accessibleValue() const = 0;
    virtual QString accessibleIncreasedValue() const = 0;
    virtual QString accessibleDecreasedValue() const = 0;
    virtual bool accessibleEnabled() const = 0;
    virtual void accessibleIncrease() = 0;
    virtual void accessibleDecrease() = 0;
};

// A control that announces itself as one button with a press action (the
// buttons, the drop zone), or as a check box when it reports a checked state
// (the switch).
class AccessibleButtonNode {
public:
    virtual ~AccessibleButtonNode() = default;
    virtual QString accessibleButtonLabel() const = 0;
    virtual bool accessibleIsButton() const = 0;
    virtual void accessiblePress() = 0;
    virtual bool accessibleButtonEnabled() const { return true; }
    virtual std::optional<bool> accessibleChecked() const { return std::nullopt; }
    // The role a pressable node announces (a list row, a menu item).
    virtual QAccessible::Role accessibleButtonRole() const { return QAccessible::Button; }
    // A node with a menu of its own offers the "show menu" action too.
    virtual bool accessibleHasMenu() const { return false; }
    virtual void accessibleShowMenu() {}
};

// A view whose appearance assistive technology should announce at once (a
// toast): it reads as an alert with this text.
class AccessibleAlertNode {
public:
    virtual ~AccessibleAlertNode() = default;
    virtual QString accessibleAlertText() const = 0;
};
// Tells assistive technology that `widget` (an AccessibleAlertNode) just appeared.
void announceAlert(QWidget *widget);
// Also hands every announced alert to `observer` (none: stop), whether or not
// assistive technology is listening; for diagnostics and tests.
void setAlertObserver(std::function<void(QWidget *)> observer);

// Space, Return and Enter: the keys that press a focused button.
bool isPressKey(const QKeyEvent *event);
// Takes a press key and runs `press`; returns whether the key was taken.
bool pressOnKey(QKeyEvent *event, const std::function<void()> &press);
// Whether a FocusIn `control` is handed comes too late: the focus has already
// moved to another widget. An overlay's modal sends focus that reached a
// control beneath it back inside before the control hears of it.
bool focusMovedOn(const QWidget *control);
// Follows a control's focus events: sets `keyboardFocus` when the focus came
// by keyboard (and is still there), clears it when the focus leaves, and
// repaints on a change.
void followKeyboardFocus(QWidget *control, const QEvent *event, bool &keyboardFocus);

// Draws the keyboard focus ring around a control's box.
void paintFocusRing(QPainter &painter, const QRectF &box, double radius, const QColor &colour);

// Registers the accessibility factory for AccessibleValueNode widgets (once).
void installControlAccessibility();

} // namespace corvane::ui
