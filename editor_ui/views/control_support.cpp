/*
 * Gives the kit's controls their shared behaviour: snapping values to a step grid, blurring
 * images, retiring widgets, handling press keys and keyboard focus, and describing controls to
 * assistive technology. For the last of these, installControlAccessibility registers a factory
 * with Qt. The factory looks for a node interface on a widget and returns an adapter that forwards
 * questions and actions to that node. Alerts take a separate path: announceAlert sends Qt's event
 * and then tells the one registered observer.
 */
#include "editor_ui/views/control_support.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QImage>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace corvane::ui {

// Halves go away from zero on both sides: 2.5 becomes 3 and -2.5 becomes -3.
double roundHalfAwayFromZero(double x) { return std::round(x); }

// Grid points are counted from min, not from zero. With min 0 and step 0.25, 0.4 is 1.6 steps,
// rounds to 2 and gives 0.5. A step of 0 or less only clamps, and min must not exceed max.
double snapToStep(double value, double min, double max, double step)
{
    if (std::isnan(value))
        value = min;
    double v = std::clamp(value, min, max);
    if (step > 0) {
        // A hair of tolerance so that a sum landing just below a half step
        // (0.30 + 0.0025 + 0.0025) still rounds up as it reads.
        double q = (v - min) / step;
        q += q >= 0 ? 1e-9 : -1e-9;
        v = min + roundHalfAwayFromZero(q) * step;
        // Nine decimals strip floating-point noise, so 3 * 0.1 comes out as 0.3 and snapped values
        // can be compared exactly.
        v = std::round(v * 1e9) / 1e9;
    }
    // Rounding can pass the end when the range isn't a whole number of steps: from 0 to 1 by 0.4,
    // 1 is 2.5 steps, rounds to 3 and gives 1.2, which is brought back to 1.
    return std::clamp(v, min, max);
}

int shortestFractionDigits(double x, bool wholeAsOneDigit)
{
    char buf[64];
    // to_chars writes the shortest text that reads back as the same number, so 0.01 yields "0.01"
    // and two digits, without binary noise.
    const auto res = std::to_chars(buf, buf + sizeof buf, x);
    const std::string text(buf, res.ptr);
    if (text.find_first_of("eE") != std::string::npos)
        return 0;
    const auto dot = text.find('.');
    if (dot == std::string::npos)
        return wholeAsOneDigit ? 1 : 0;
    return int(text.size() - dot - 1);
}

void gaussianBlur(QImage &image, double sigma)
{
    // Written as a negation so that a NaN sigma also leaves the image alone.
    if (!(sigma > 0.2) || image.isNull())
        return;
    // The passes below read four 8-bit channels per pixel. Premultiplied colour keeps transparent
    // pixels from tinting their neighbours.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three box passes per axis approximate a Gaussian.
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    // For sigma 4 the ideal width is sqrt(65), about 8.06, which gives a radius of 4 and a window
    // of 9 pixels.
    const int radius = std::max(1, int(std::round((ideal - 1.0) / 2.0)));
    const int w = image.width(), h = image.height();
    std::vector<quint32> line(std::max(w, h)), out(std::max(w, h));
    // Keeps a running sum per channel, adding the pixel that enters the window and removing the
    // one that leaves, so the cost per pixel doesn't grow with the radius.
    auto boxPass = [&](int n) {
        const int window = 2 * radius + 1;
        quint32 sum[4] = {0, 0, 0, 0};
        // Pixels beyond the ends count as transparent, so the image fades towards its borders.
        auto channel = [&](int i, int c) -> quint32 { return (i < 0 || i >= n) ? 0 : (line[i] >> (8 * c)) & 0xFF; };
        for (int c = 0; c < 4; ++c) {
            sum[c] = 0;
            for (int i = -radius; i <= radius; ++i)
                sum[c] += channel(i, c);
        }
        for (int i = 0; i < n; ++i) {
            quint32 px = 0;
            // Adding half the window rounds to the nearest value; plain division would darken the
            // image a little on each pass.
            for (int c = 0; c < 4; ++c)
                px |= quint32((sum[c] + window / 2) / window) << (8 * c);
            // Results go to a second buffer because the sum still has to subtract original pixels
            // from line.
            out[i] = px;
            // The difference may wrap below zero in unsigned arithmetic, but adding it to the sum
            // wraps back to the right total.
            for (int c = 0; c < 4; ++c)
                sum[c] += channel(i + radius + 1, c) - channel(i - radius, c);
        }
        std::copy(out.begin(), out.begin() + n, line.begin());
    };
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        std::copy(row, row + w, line.begin());
        for (int k = 0; k < 3; ++k)
            boxPass(w);
        std::copy(line.begin(), line.begin() + w, row);
    }
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            line[y] = reinterpret_cast<const quint32 *>(image.constScanLine(y))[x];
        for (int k = 0; k < 3; ++k)
            boxPass(h);
        for (int y = 0; y < h; ++y)
            reinterpret_cast<quint32 *>(image.scanLine(y))[x] = line[y];
    }
}

void retireWidget(QWidget *widget)
{
    if (!widget)
        return;
    // Without a parent the widget would be a window of its own, so it is hidden first. Deletion
    // waits for the event loop, which lets a widget be retired from its own handler.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void retireChildren(QWidget *owner)
{
    // findChildren returns a separate list, so detaching children doesn't disturb the loop. Deeper
    // descendants go with their parents.
    for (QWidget *child : owner->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        retireWidget(child);
}

bool isKeyboardFocusReason(Qt::FocusReason reason)
{
    // Qt's setFocus() uses OtherFocusReason by default, so focus moved by code counts as keyboard
    // focus, while a mouse click doesn't.
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason ||
           reason == Qt::OtherFocusReason;
}

namespace {

// Presents a value control as a slider. The node is another face of the same widget and isn't
// owned here.
class AccessibleValueWidget : public QAccessibleWidget {
public:
    AccessibleValueWidget(QWidget *w, AccessibleValueNode *node)
        : QAccessibleWidget(w, QAccessible::Slider), m_node(node)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return m_node->accessibleLabel();
        case QAccessible::Value:
            return m_node->accessibleValue();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = true;
        s.disabled = !m_node->accessibleEnabled();
        return s;
    }

    QStringList actionNames() const override
    {
        if (!m_node->accessibleEnabled())
            return {};
        return {increaseAction(), decreaseAction()};
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    void doAction(const QString &name) override
    {
        if (!m_node->accessibleEnabled())
            return;
        if (name == increaseAction())
            m_node->accessibleIncrease();
        else if (name == decreaseAction())
            m_node->accessibleDecrease();
    }
    QString localizedActionDescription(const QString &name) const override
    {
        // Describes each action by the value it would lead to.
        if (name == increaseAction())
            return m_node->accessibleIncreasedValue();
        if (name == decreaseAction())
            return m_node->accessibleDecreasedValue();
        return {};
    }

private:
    AccessibleValueNode *m_node;
};

class AccessibleButtonWidget : public QAccessibleWidget {
public:
    // The role is fixed when the adapter is made. Having a checked state at all makes it a check
    // box, even if that state is false.
    AccessibleButtonWidget(QWidget *w, AccessibleButtonNode *node)
        : QAccessibleWidget(w, node->accessibleChecked()  ? QAccessible::CheckBox
                               : node->accessibleIsButton() ? node->accessibleButtonRole()
                                                            : QAccessible::Grouping),
          m_node(node)
    {
    }
    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        if (const auto checked = m_node->accessibleChecked()) {
            st.checkable = true;
            st.checked = *checked;
        }
        // Only ever adds the disabled flag, so a widget that Qt itself reports as disabled stays
        // so.
        if (!m_node->accessibleButtonEnabled())
            st.disabled = true;
        if (m_node->accessibleHasMenu())
            st.hasPopup = true;
        return st;
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? m_node->accessibleButtonLabel() : QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override
    {
        QStringList names;
        if (m_node->accessibleIsButton())
            names << pressAction();
        if (m_node->accessibleHasMenu())
            names << showMenuAction();
        return names;
    }
    void doAction(const QString &name) override
    {
        // The conditions are tested again because an action can be requested by name without
        // having been listed.
        if (name == pressAction() && m_node->accessibleIsButton())
            m_node->accessiblePress();
        else if (name == showMenuAction() && m_node->accessibleHasMenu())
            m_node->accessibleShowMenu();
    }

private:
    AccessibleButtonNode *m_node;
};

class AccessibleAlertWidget : public QAccessibleWidget {
public:
    AccessibleAlertWidget(QWidget *w, AccessibleAlertNode *node) : QAccessibleWidget(w, QAccessible::AlertMessage), m_node(node) {}
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? m_node->accessibleAlertText() : QAccessibleWidget::text(t);
    }

private:
    AccessibleAlertNode *m_node;
};

// The first match wins, so a widget that is both a value node and a button node is presented as a
// slider. Returning null leaves the object to Qt's other factories.
QAccessibleInterface *valueNodeFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (auto *node = dynamic_cast<AccessibleValueNode *>(widget))
        return new AccessibleValueWidget(widget, node);
    if (auto *node = dynamic_cast<AccessibleButtonNode *>(widget))
        return new AccessibleButtonWidget(widget, node);
    if (auto *node = dynamic_cast<AccessibleAlertNode *>(widget))
        return new AccessibleAlertWidget(widget, node);
    return nullptr;
}

} // namespace

namespace {
std::function<void(QWidget *)> &alertObserver()
{
    static std::function<void(QWidget *)> observer;
    return observer;
}
} // namespace

// Replaces any earlier observer; an empty function removes it.
void setAlertObserver(std::function<void(QWidget *)> observer) { alertObserver() = std::move(observer); }

void announceAlert(QWidget *widget)
{
    if (!widget)
        return;
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
    // Works on a copy, so the observer can replace itself while it runs.
    if (const auto observer = alertObserver())
        observer(widget);
}

bool isPressKey(const QKeyEvent *event)
{
    // Auto-repeat is left out so that holding the key down presses only once.
    return !event->isAutoRepeat() && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                                      event->key() == Qt::Key_Enter);
}

bool pressOnKey(QKeyEvent *event, const std::function<void()> &press)
{
    if (!isPressKey(event))
        return false;
    event->accept();
    press();
    return true;
}

bool focusMovedOn(const QWidget *control)
{
    const QWidget *now = QApplication::focusWidget();
    // No focus widget at all counts as not moved.
    return now && now != control;
}

void followKeyboardFocus(QWidget *control, const QEvent *event, bool &keyboardFocus)
{
    if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
        return;
    // A control may hand focus on while FocusIn is still being delivered; it then must not show a
    // ring.
    const bool next = event->type() == QEvent::FocusIn && !focusMovedOn(control) &&
                      isKeyboardFocusReason(static_cast<const QFocusEvent *>(event)->reason());
    if (next == keyboardFocus)
        return;
    keyboardFocus = next;
    control->update();
}

void paintFocusRing(QPainter &painter, const QRectF &box, double radius, const QColor &colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, 1.5));
    // The 1.5 px stroke is centred on its path, so insetting by half of that keeps it within the
    // box. The radius shrinks by the same amount to stay parallel.
    const QRectF ring = box.adjusted(0.75, 0.75, -0.75, -0.75);
    painter.drawRoundedRect(ring, std::max(0.0, radius - 0.75), std::max(0.0, radius - 0.75));
    painter.restore();
}

void installControlAccessibility()
{
    // The static initialiser runs once, so the factory is installed a single time however many
    // controls call this.
    static const bool installed = [] {
        QAccessible::installFactory(valueNodeFactory);
        return true;
    }();
    (void)installed;
}

} // namespace corvane::ui
