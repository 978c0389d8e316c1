/*
 * Draws and drives a dropdown: a closed control, the panel of rows it opens, and a separate
 * trigger for owners that place their own menu. DropdownControl::open() copies labels and ticks
 * from m_core into a DropdownMenuPanel and hosts it in a PickerPopover. A chosen row travels from
 * the panel's choose() through onSelected, which closes the popover and then calls the owner's
 * onChosen with the row index. While the menu is open, setCore() pushes new labels and ticks into
 * the live panel. Size hints and painting share kLook, so a measure changed there moves both.
 */
#include "editor_ui/views/vesk_dropdown.h"

#include "corvane/live_guard.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace corvane::ui {

namespace {

// Lengths in logical pixels. rowHeight is cast to int for layout and must stay equal to the 36
// that DropdownMenuPanel::rowHeight() reports.
struct DropdownLook {
    double paddingX = 12;
    double paddingY = 8;
    double radius = corner::m;
    double chevronGap = 10;
    double triggerGap = 8;
    double chevron = 24;
    double check = 16;
    double checkGap = 8;
    double rowHeight = 36;
    double labelsExtra = 62;
    QMargins menuPadding{8, 16, 8, 16};
};
const DropdownLook kLook;

TextStyle labelStyle() { return AppTextStyles::bodyRegularM(); }

// Return and the keypad's Enter are separate keys in Qt, so both are listed beside Space.
bool isActivation(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

void paintChevron(QPainter &p, const QRectF &box, bool open, const QColor &colour)
{
    paintIcon(p, box, iconAsset(open ? QStringLiteral("icon_chevron_up") : QStringLiteral("icon_chevron_down")),
              colour);
}

} // namespace

// ---- Shape ------------------------------------------------------------------

QPainterPath ShadowedRoundedBorder::outerPath(const QRectF &rect) const
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void ShadowedRoundedBorder::paint(QPainter &painter, const QRectF &rect) const
{
    if (shadow.color.alpha() > 0) {
        const QPainterPath inside = outerPath(rect);
        // The shadow is painted with no spread, whatever the caller set.
        BoxShadow noSpread = shadow;
        noSpread.spread = 0;
        ShadowPainter::paint(painter, rect, radius, noSpread, &inside);
    }
    if (sideWidth > 0 && sideColor.alpha() > 0) {
        painter.save();
        painter.setPen(QPen(sideColor, sideWidth));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the path moves in by half the width to keep the stroke
        // inside rect: a 1 px side is drawn 0.5 px in from each edge.
        const double h = sideWidth / 2;
        painter.drawRoundedRect(rect.adjusted(h, h, -h, -h), radius, radius);
        painter.restore();
    }
}

// Multiplies the lengths by t and keeps both colours. At t = 0.5 a radius of 12 and a side of 1
// become 6 and 0.5; at t = 0 the side width is 0 and paint() draws no side.
ShadowedRoundedBorder ShadowedRoundedBorder::scale(double t) const
{
    ShadowedRoundedBorder s = *this;
    s.radius = radius * t;
    s.sideWidth = sideWidth * t;
    s.shadow.offset = shadow.offset * t;
    s.shadow.blur = shadow.blur * t;
    s.shadow.spread = shadow.spread * t;
    return s;
}

// An absent argument keeps the current value; radius and shadow carry over unchanged.
ShadowedRoundedBorder ShadowedRoundedBorder::copyWith(std::optional<QColor> color, std::optional<double> width) const
{
    ShadowedRoundedBorder s = *this;
    if (color)
        s.sideColor = *color;
    if (width)
        s.sideWidth = *width;
    return s;
}

ShadowedRoundedBorder dropdownMenuShape(const AppColorsExt &set)
{
    // The 12 is the corner radius and has to agree with DropdownMenuPanel::panelRadius(), which
    // returns its own 12.
    return {set.border, 1, 12, set.elevationShadow()};
}

// ---- Menu panel -------------------------------------------------------------

DropdownMenuPanel::DropdownMenuPanel(DropdownMenuPanelConfig config, QWidget *parent)
    : QWidget(parent), m_config(std::move(config))
{
    setObjectName(QStringLiteral("DropdownMenuPanel"));
    // Without tracking, Qt sends move events only while a button is held, and the highlight would
    // not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
}

std::vector<BoxShadow> DropdownMenuPanel::panelShadows(const AppColorsExt &set) const
{
    return {dropdownMenuShape(set).shadow};
}

// m_hovered is left as it was and may lie past the end of a shorter list. Painting then matches it
// to no row, and choose() checks the range before using it.
void DropdownMenuPanel::setConfig(DropdownMenuPanelConfig config)
{
    m_config = std::move(config);
    updateGeometry();
    update();
}

QSize DropdownMenuPanel::sizeHint() const
{
    const QFontMetricsF metrics(labelStyle().font());
    double widest = 0;
    for (const QString &label : m_config.labels)
        widest = std::max(widest, metrics.horizontalAdvance(label));
    const int rows = int(m_config.labels.size());
    // Adds up the columns a row is painted with: with side padding of 8, an 80.3 px label needs 8
    // + 8 + 24 + 16 + 8 + 81 = 145 px.
    const double natural = m_config.padding.left() + m_config.padding.right() + 2 * kLook.paddingX + kLook.check +
                           kLook.checkGap + std::ceil(widest);
    // A configured width wins over the natural one, and a negative one counts as 0.
    const int width = m_config.width ? std::max(*m_config.width, 0) : int(std::ceil(natural));
    // Spacing falls between rows only: three rows with 16 px above and below and no spacing take
    // 32 + 108 = 140 px. An empty list takes the padding alone.
    const int height = m_config.padding.top() + m_config.padding.bottom() + rows * int(kLook.rowHeight) +
                       std::max(0, rows - 1) * m_config.itemSpacing;
    return QSize(width, height);
}

// Painting and hit testing both use this rectangle, so they agree on where a row is. With the
// default padding of 8 and spacing of 4, row 2 starts at 8 + 2 * 40 = 88. The index is not checked
// here.
QRect DropdownMenuPanel::rowRect(int index) const
{
    const int top = m_config.padding.top() + index * (int(kLook.rowHeight) + m_config.itemSpacing);
    return QRect(m_config.padding.left(), top, width() - m_config.padding.left() - m_config.padding.right(),
                 int(kLook.rowHeight));
}

// Points in the padding or in the spacing between rows hit nothing and give -1.
int DropdownMenuPanel::rowAt(QPoint point) const
{
    for (int i = 0; i < int(m_config.labels.size()); ++i)
        if (rowRect(i).contains(point))
            return i;
    return -1;
}

void DropdownMenuPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const QRectF box = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(set.surface1);
    p.drawRoundedRect(box, corner::xl, corner::xl);
    // The shadow falls outside this box: the popover around the menu paints it.
    ShadowedRoundedBorder outline = dropdownMenuShape(set).copyWith(m_config.borderColor, std::nullopt);
    // Zero alpha makes ShadowedRoundedBorder::paint() skip the shadow and draw just the side.
    outline.shadow.color = Qt::transparent;
    outline.paint(p, box);
    const QFont font = labelStyle().font();
    p.setFont(font);
    for (int i = 0; i < int(m_config.labels.size()); ++i) {
        const QRectF row = rowRect(i);
        if (i == m_hovered) {
            p.setPen(Qt::NoPen);
            p.setBrush(set.surface2);
            p.drawRoundedRect(row, kLook.radius, kLook.radius);
        }
        // checked may be shorter than labels; rows beyond its end are drawn without a tick.
        const bool checked = i < int(m_config.checked.size()) && m_config.checked[std::size_t(i)];
        const QRectF check(row.left() + kLook.paddingX, row.center().y() - kLook.check / 2, kLook.check, kLook.check);
        if (checked)
            paintIcon(p, check, iconAsset(QStringLiteral("icon_check")), set.brandPrimary());
        p.setPen(set.textPrimary);
        const QRectF text = row.adjusted(kLook.paddingX + kLook.check + kLook.checkGap, 0, -kLook.paddingX, 0);
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(font).elidedText(m_config.labels[i], Qt::ElideRight, text.width()));
    }
}

void DropdownMenuPanel::mouseMoveEvent(QMouseEvent *event)
{
    const int row = rowAt(event->position().toPoint());
    // Repaints only when the pointer reaches a different row, not on each move.
    if (row != m_hovered) {
        m_hovered = row;
        update();
    }
}

void DropdownMenuPanel::leaveEvent(QEvent *)
{
    m_hovered = -1;
    update();
}

// A release off the rows yields -1, which choose() ignores, so the menu stays open.
void DropdownMenuPanel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        choose(rowAt(event->position().toPoint()));
}

void DropdownMenuPanel::keyPressEvent(QKeyEvent *event)
{
    const int rows = int(m_config.labels.size());
    switch (event->key()) {
    case Qt::Key_Down:
        // Wraps at the end and starts at the top when no row is marked: with 3 rows, -1 gives (-1
        // + 1 + 3) % 3 = 0 and 2 gives 6 % 3 = 0. Testing rows first avoids a remainder by zero.
        m_hovered = rows ? (m_hovered + 1 + rows) % rows : -1;
        update();
        return;
    case Qt::Key_Up:
        // Both the first row and no row at all lead to the last one.
        m_hovered = rows ? (m_hovered <= 0 ? rows - 1 : m_hovered - 1) : -1;
        update();
        return;
    case Qt::Key_Escape:
        if (onEscape) {
            // The handler may close the menu and so destroy this panel together with onEscape; the
            // local copy keeps the running callable alive.
            const auto escape = onEscape;
            escape();
        }
        // Escape is consumed here even when no handler is set.
        return;
    default:
        if (isActivation(event)) {
            choose(m_hovered);
            return;
        }
    }
    // Other keys go to the base class, which leaves them for the parent widget.
    QWidget::keyPressEvent(event);
}

// Mouse and keyboard choices both end here. An index outside the list, such as -1 for no row, does
// nothing.
void DropdownMenuPanel::choose(int index)
{
    if (index < 0 || index >= int(m_config.labels.size()) || !m_config.onSelected)
        return;
    // Copied because the callback may replace m_config or lead to this panel's deletion while it
    // is still running.
    const auto onSelected = m_config.onSelected;
    onSelected(index);
}

// ---- Trigger ----------------------------------------------------------------

VeskDropdownTrigger::VeskDropdownTrigger(VeskDropdownTriggerConfig config, QWidget *parent)
    : QWidget(parent), m_config(std::move(config))
{
    installControlAccessibility();
    setObjectName(QStringLiteral("VeskDropdownTrigger"));
    setFocusPolicy(Qt::StrongFocus);
}

void VeskDropdownTrigger::setConfig(VeskDropdownTriggerConfig config)
{
    m_config = std::move(config);
    updateGeometry();
    update();
}

double VeskDropdownTrigger::widthForLabels(const QStringList &labels)
{
    const QFontMetricsF metrics(labelStyle().font());
    double widest = 0;
    for (const QString &label : labels)
        widest = std::max(widest, metrics.horizontalAdvance(label));
    // paintEvent() leaves the text the width minus 57: 1 for the border inset, 12 on each side, 24
    // for the chevron and 8 before it. Adding 62 therefore keeps 5 px spare, so the widest label
    // is not elided.
    return std::ceil(widest + kLook.labelsExtra);
}

QSize VeskDropdownTrigger::sizeHint() const
{
    return QSize(int(std::ceil(m_config.width)), int(2 * kLook.paddingY + kLook.chevron));
}

void VeskDropdownTrigger::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    // The width comes from the config and only the height from the widget. The half-pixel inset
    // centres the 1 px border on whole pixels, which keeps it sharp.
    const QRectF box = QRectF(0, 0, m_config.width, height()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The open state takes precedence over a configured border colour.
    p.setPen(QPen(m_config.isOpen ? set.brandPrimary() : m_config.borderColor.value_or(set.border), 1));
    p.setBrush(m_config.backgroundColor.value_or(set.surface2));
    p.drawRoundedRect(box, kLook.radius, kLook.radius);
    const QRectF chevron(box.right() - kLook.paddingX - kLook.chevron, box.center().y() - kLook.chevron / 2,
                         kLook.chevron, kLook.chevron);
    const QRectF text(box.left() + kLook.paddingX, box.top(), chevron.left() - kLook.triggerGap - box.left() -
                                                                   kLook.paddingX,
                      box.height());
    p.setFont(labelStyle().font());
    p.setPen(set.textPrimary);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(p.font()).elidedText(m_config.label, Qt::ElideRight, text.width()));
    paintChevron(p, chevron, m_config.isOpen, set.textPrimary);
    // The ring's box undoes the half-pixel inset, so it follows the full outer edge.
    if (m_focusRing.shown())
        paintFocusRing(p, box.adjusted(-0.5, -0.5, 0.5, 0.5), kLook.radius, set.brand);
}

void VeskDropdownTrigger::tap()
{
    if (!m_config.onTap)
        return;
    // An owner is likely to answer by calling setConfig() with a new isOpen, which replaces
    // m_config.onTap during the call; the copy survives that.
    const auto onTap = m_config.onTap;
    onTap();
}

void VeskDropdownTrigger::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside after pressing on the trigger cancels the press.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        tap();
}

void VeskDropdownTrigger::keyPressEvent(QKeyEvent *event)
{
    if (isActivation(event)) {
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- Dropdown ---------------------------------------------------------------

DropdownControl::DropdownControl(QWidget *parent) : QWidget(parent)
{
    installControlAccessibility();
    setObjectName(QStringLiteral("VeskDropdown"));
}

DropdownControl::~DropdownControl()
{
    // Self-deletion is switched off first, so the delete below is the one that frees the popover.
    // The pointer is already null if an earlier close removed it.
    if (m_popover) {
        m_popover->setDeleteWhenClosed(false);
        delete m_popover.data();
    }
}

void DropdownControl::setCore(DropdownCoreConfig core)
{
    m_core = std::move(core);
    // A disabled control also drops out of the Tab order.
    setFocusPolicy(m_core.enabled ? Qt::StrongFocus : Qt::NoFocus);
    if (m_menu) {
        // The open menu follows the new value at once.
        DropdownMenuPanelConfig panel = m_menu->config();
        // Only labels and ticks change; the padding, spacing and callback given by open() stay.
        panel.labels = m_core.labels;
        panel.checked = m_core.checked;
        m_menu->setConfig(std::move(panel));
    }
    updateGeometry();
    update();
}

DropdownMenuPanel *DropdownControl::menu() const { return m_menu; }

QSize DropdownControl::sizeHint() const
{
    const QFontMetricsF metrics(labelStyle().font());
    const double label = std::ceil(metrics.horizontalAdvance(m_core.shownLabel));
    // With no label the gap before the chevron goes too, leaving 24 + 24 = 48 px. A 50.2 px label
    // gives 24 + 51 + 10 + 24 = 109 px.
    const double gap = m_core.shownLabel.isEmpty() ? 0 : kLook.chevronGap;
    return QSize(int(2 * kLook.paddingX + label + gap + kLook.chevron), int(2 * kLook.paddingY + kLook.chevron));
}

void DropdownControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    // The opacity fades everything drawn below, on top of the ink switching to the secondary text
    // colour.
    p.setOpacity(m_core.enabled ? 1.0 : 0.5);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(set.border, 1));
    p.setBrush(set.surface2);
    p.drawRoundedRect(box, kLook.radius, kLook.radius);
    const QColor ink = m_core.enabled ? set.textPrimary : set.textSecondary;
    p.setFont(labelStyle().font());
    p.setPen(ink);
    const QRectF chevron(box.right() - kLook.paddingX - kLook.chevron, box.center().y() - kLook.chevron / 2,
                         kLook.chevron, kLook.chevron);
    p.drawText(QRectF(box.left() + kLook.paddingX, box.top(), chevron.left() - box.left() - kLook.paddingX,
                      box.height()),
               Qt::AlignVCenter | Qt::AlignLeft, m_core.shownLabel);
    paintChevron(p, chevron, m_open, ink);
    if (m_focusRing.shown())
        paintFocusRing(p, QRectF(rect()), kLook.radius, set.brand);
}

// Mouse, keyboard and accessibility presses all arrive here, so this one test of enabled covers
// them.
void DropdownControl::toggle()
{
    if (!m_core.enabled)
        return;
    if (m_open)
        close();
    else
        open();
}

void DropdownControl::open()
{
    DropdownMenuPanelConfig panel;
    panel.labels = m_core.labels;
    panel.checked = m_core.checked;
    panel.padding = kLook.menuPadding;
    panel.itemSpacing = 0;
    // m_core is read when a row is chosen, not when the menu opened, so a core set in between
    // supplies the callback.
    panel.onSelected = [this](int index) {
        // The copy is taken and the menu closed before the owner is told, so isOpen() is already
        // false in the callback and the owner may set a new core from it.
        const auto onChosen = m_core.onChosen;
        close();
        if (onChosen)
            onChosen(index);
    };
    auto *menu = new DropdownMenuPanel(std::move(panel));
    menu->onEscape = [this] { close(); };
    m_menu = menu;
    PickerPopoverConfig config;
    config.offset = QPointF(0, 4);
    config.anchorAlignment = PopoverAnchor::topLeft;
    config.minWidth = m_core.menuWidth;
    // A press outside lands on the catcher, so a press on this control while
    // open closes the menu without opening it again.
    config.useTapRegionDismiss = false;
    // The menu holds the keys while open and hands them back to this control
    // when it closes, however it was closed.
    config.takesFocus = true;
    // The popover may report its closing when this control is already gone, so the callback tests
    // the guard before touching any member.
    const LiveGuard guard(this);
    config.onClosed = [guard] {
        if (!guard)
            return;
        guard->m_open = false;
        guard->m_menu = nullptr;
        guard->update();
    };
    // Each opening builds a new panel and popover. m_popover is a QPointer and turns null once the
    // popover has deleted itself after closing.
    m_popover = new PickerPopover(this, menu, PopoverTarget::of(this), std::move(config));
    m_popover->setDeleteWhenClosed(true);
    // Set before show(), so that a close reported during show() is not overwritten.
    m_open = true;
    update();
    m_popover->show();
}

void DropdownControl::close()
{
    // The popover may have gone already; the state below is reset in either case, without waiting
    // for onClosed.
    if (m_popover)
        m_popover->dismiss();
    m_open = false;
    update();
}

void DropdownControl::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        toggle();
}

void DropdownControl::keyPressEvent(QKeyEvent *event)
{
    if (isActivation(event)) {
        toggle();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace corvane::ui
