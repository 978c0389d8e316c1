/*
 * Shows content floating in a window's overlay: in a popover anchored to a view, a point or a box,
 * or in a bottom sheet when the target view is still not laid out after a frame. show() puts the
 * content in a transparent panel at a provisional size; after a frame, measure() settles the size,
 * places the panel again and reveals it with its shadow. placePopover() does the positioning by
 * arithmetic alone. A shared stack holds the open popovers in the order shown, and closing goes
 * through tearDown(), which undoes what show() registered.
 */
#include "editor_ui/views/picker_popover.h"

#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace corvane::ui {

namespace {

// The last entry is the popover shown most recently. The pointers own nothing, so tearDown() must
// take a popover out before it is destroyed.
std::vector<PickerPopover *> &popoverStack()
{
    static std::vector<PickerPopover *> stack;
    return stack;
}

// Stands in for a missing maxWidth, so that the min and clamp steps in measure() need no separate
// case.
constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// Clear space around the content where the panel's shadow falls.
constexpr int kShadowRoom = 24;

// The panel's shadow in the clear room around the content. It lies beneath
// the placed popover as a widget of its own that takes no input: what shows
// through the room (the words of a transcript, a button) keeps its clicks.
class PopoverShadow : public QWidget {
public:
    explicit PopoverShadow(QWidget *content) : m_content(content)
    {
        setObjectName(QStringLiteral("PopoverShadow"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The cast gives null both when the content was deleted and when it has no panel shape;
        // neither has a shadow to paint.
        const auto *shape = dynamic_cast<const PopoverPanelShape *>(m_content.data());
        if (!shape)
            return;
        QPainter p(this);
        const std::vector<BoxShadow> shadows = shape->panelShadows(AppColorsContext::colors(m_content));
        // This widget is larger than the popover by the clear room on each side, so taking it off
        // gives the panel's box: a 300 by 200 popover has a 348 by 248 shadow widget and a box
        // starting at (24, 24).
        const QRectF box = QRectF(rect()).adjusted(kShadowRoom, kShadowRoom, -kShadowRoom, -kShadowRoom);
        const double radius = std::min(shape->panelRadius(), box.height() / 2);
        QPainterPath inside;
        inside.addRoundedRect(box, radius, radius);
        ShadowPainter::paint(p, box, radius, shadows, &inside);
    }

private:
    QPointer<QWidget> m_content;
};

// The placed popover: hosts the content at the size the rules allow; its
// shadow follows it, just beneath it, once it is measured.
class PlacedPopover : public QWidget {
public:
    explicit PlacedPopover(QWidget *child) : m_child(child)
    {
        setObjectName(QStringLiteral("PlacedPopover"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(child);
    }
    // The shadow is a child of the popover's parent, not of the popover, so Qt would not delete it
    // along with this widget. The QPointer is null if the parent deleted it first.
    ~PlacedPopover() override { delete m_shadow.data(); }

    void setShadowShown(bool on)
    {
        m_shadowShown = on;
        syncShadow();
    }

protected:
    bool event(QEvent *event) override
    {
        const bool done = QWidget::event(event);
        // Each of these events changes something the shadow copies from the popover: place, size,
        // visibility, stacking order or parent.
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
        case QEvent::ParentChange: syncShadow(); break;
        default: break;
        }
        return done;
    }

private:
    void syncShadow()
    {
        // An event that reaches this widget while the shadow is being changed ends here instead of
        // starting a second pass inside the first.
        if (m_syncing)
            return;
        m_syncing = true;
        QWidget *parent = parentWidget();
        // isVisible() is also false while an ancestor is hidden, so the shadow goes away with the
        // whole branch.
        const bool wanted = m_shadowShown && parent && isVisible() && m_child &&
                            dynamic_cast<const PopoverPanelShape *>(m_child.data());
        if (!wanted) {
            if (m_shadow)
                m_shadow->hide();
        } else {
            // Made when first needed, then kept: later passes only hide it, move it or show it
            // again.
            if (!m_shadow)
                m_shadow = new PopoverShadow(m_child);
            // The shadow must be a sibling before the steps below: geometry() is in the parent's
            // coordinates and stackUnder() works between siblings only. setParent() also hides a
            // widget, which is why show() comes last.
            if (m_shadow->parentWidget() != parent) {
                m_shadow->setParent(parent);
                ThemeManager::adoptWindowChild(m_shadow); // it follows the theme as the popover does
            }
            m_shadow->setGeometry(geometry().adjusted(-kShadowRoom, -kShadowRoom, kShadowRoom, kShadowRoom));
            m_shadow->stackUnder(this);
            m_shadow->show();
        }
        m_syncing = false;
    }

    QPointer<QWidget> m_child;
    QPointer<PopoverShadow> m_shadow;
    bool m_shadowShown = false;
    bool m_syncing = false;
};

} // namespace

// Picks the horizontal edge from the anchor and the vertical side from the sign of dy, then clamps
// both. Target and result share the overlay's coordinates, with its top left corner at zero.
PopoverPlacement placePopover(QSizeF overlay, QRectF target, QSizeF popover, PopoverAnchor anchor, QPointF offset)
{
    const double M = kPopoverMargin;
    const double W = overlay.width(), H = overlay.height();
    const double tx = target.x(), ty = target.y(), tw = target.width(), th = target.height();
    const double dx = offset.x(), dy = offset.y();
    const double width = popover.width(), height = popover.height();

    PopoverPlacement p;
    switch (anchor) {
    // Centring has no other side to fall back to; only the clamp at the end keeps it inside. A
    // target at x 100, 40 wide, puts a 200 wide popover at 100 + 20 - 100 = 20.
    case PopoverAnchor::topCenter: p.left = tx + tw / 2 + dx - width / 2; break;
    case PopoverAnchor::topLeft:
        // Left edges line up while the right margin still fits, otherwise right edges do. With W
        // 800, a 40 wide target at 700 and a 300 wide popover, 1016 exceeds 800, so right = 800 -
        // 740 = 60.
        if (W >= tx + dx + width + M)
            p.left = tx + dx;
        else
            p.right = W - (tx + tw) - dx;
        break;
    case PopoverAnchor::topRight:
        // The mirror case: a target ending at 200 has no room for a 300 wide popover to its left,
        // so the left edges line up instead.
        if ((tx + tw) - width - M >= 0)
            p.right = W - (tx + tw) - dx;
        else
            p.left = tx + dx;
        break;
    }

    // The sign of dy chooses the preferred side and its size is the distance from the target, kept
    // the same when the popover lands on the other side. A dy of zero prefers below, touching the
    // target.
    const double gap = std::abs(dy);
    const double above = ty - height - gap;
    const double below = ty + th + gap;
    const bool fitsAbove = above >= M;
    const bool fitsBelow = H >= below + height + M;
    // std::clamp needs its lower bound no greater than its upper one. A popover too tall for both
    // margins would break that: H 300 and height 290 give -6, so the bound is raised to 16 and the
    // top margin wins.
    const double highest = std::max(M, H - height - M);
    // When neither side fits, the preferred one is clamped and may cover the target. For a 20 high
    // target at y 100, height 200 and dy -8, above is -108 and below is 128: H 600 gives 128,
    // while H 300 fits neither and gives 16.
    if (dy < 0)
        p.top = fitsAbove ? above : (!fitsBelow ? std::clamp(above, M, highest) : below);
    else
        p.top = fitsBelow ? below : (!fitsAbove ? std::clamp(below, M, highest) : above);

    // One range serves both edges, since a limit on the distance from one side also keeps the
    // margin on the other: W 800 and width 300 allow 16 to 484.
    const double edge = std::max(M, W - width - M);
    if (p.left)
        p.left = std::clamp(*p.left, M, edge);
    if (p.right)
        p.right = std::clamp(*p.right, M, edge);
    return p;
}

std::optional<QRect> PopoverTarget::globalRect() const
{
    // A box takes precedence over a view. A view is read afresh on each call, so its current
    // position counts, while a box stays as captured.
    if (box)
        return QRect(box->globalPosition, box->size);
    if (!view)
        return std::nullopt;
    return QRect(view->mapToGlobal(QPoint(0, 0)), view->size());
}

// Painting, corner radius and shadows all read this one description, so the panel and the shadow
// beneath it agree. Fill and border colour must stay set, because paintEvent() dereferences both.
BoxDecoration popoverDecoration(const AppColorsExt &set)
{
    BoxDecoration d;
    d.fill = set.surface1;
    d.radius = corner::xl;
    d.borderColor = set.border;
    d.borderWidth = 1;
    d.shadows = {set.elevationShadow()};
    return d;
}

// Adding the child to the layout makes this widget its parent. The configured width is fixed, but
// the height is only a ceiling, so short content keeps a short panel.
PopoverBackground::PopoverBackground(QWidget *child, PopoverBackgroundConfig config, QWidget *parent)
    : QWidget(parent), m_child(child), m_config(config)
{
    setObjectName(QStringLiteral("PopoverBackground"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m_config.padding);
    layout->addWidget(child);
    if (m_config.width)
        setFixedWidth(*m_config.width);
    if (m_config.maxHeight)
        setMaximumHeight(*m_config.maxHeight);
}

// The radius does not depend on the colours, so either colour set gives the same answer.
double PopoverBackground::panelRadius() const { return popoverDecoration(AppColorsExt::dark()).radius; }

std::vector<BoxShadow> PopoverBackground::panelShadows(const AppColorsExt &set) const
{
    return popoverDecoration(set).shadows;
}

// PickerPopover::measure() sizes the popover from this hint, so the configured limits are applied
// here too: a 200 by 500 hint with width 300 and maxHeight 360 becomes 300 by 360.
QSize PopoverBackground::sizeHint() const
{
    QSize hint = QWidget::sizeHint();
    if (m_config.width)
        hint.setWidth(*m_config.width);
    if (m_config.maxHeight)
        hint.setHeight(std::min(hint.height(), *m_config.maxHeight));
    return hint;
}

void PopoverBackground::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const BoxDecoration decoration = popoverDecoration(AppColorsContext::colors(this));
    // The shadow falls outside the panel; what of it the widget holds is drawn.
    p.setPen(QPen(*decoration.borderColor, decoration.borderWidth));
    p.setBrush(*decoration.fill);
    // The half pixel inset keeps the whole one pixel border inside the widget and on pixel
    // centres, so no side of it is clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), decoration.radius, decoration.radius);
}

// Nothing is shown until show() is called. The object has no parent, so its creator must delete it
// or call setDeleteWhenClosed().
PickerPopover::PickerPopover(QWidget *context, QWidget *child, PopoverTarget target, PickerPopoverConfig config)
    : QObject(nullptr), m_context(context), m_child(child), m_target(std::move(target)), m_config(std::move(config))
{
}

PickerPopover::~PickerPopover()
{
    // tearDown() comes first because it hands the content back without a parent. Content that has
    // since been given another parent is left to that parent.
    tearDown();
    if (m_child && !m_child->parent())
        delete m_child.data();
}

void PickerPopover::show()
{
    // Showing an open popover changes nothing. A closed one can be shown again as long as its
    // context and content still exist.
    if (isShown() || !m_context || !m_child)
        return;
    OverlayHost *host = OverlayHost::install(m_context->window());
    if (!m_config.useTapRegionDismiss) {
        m_catcher = host->insert(new OverlayBarrier(Qt::transparent, [] { OverlayManager::instance().dismissAll(); }),
                                 OverlayLayer::popover, true);
    }
    auto *panel = new PlacedPopover(m_child);
    // Shown with no size until placed: where a new widget would first show,
    // its rows would take the hover of a resting pointer and keep it once moved.
    panel->setGeometry(QRect());
    m_panel = panel;
    // The panel has to be shown before it is measured, so until measure() drops this effect it is
    // drawn fully transparent.
    auto *effect = new QGraphicsOpacityEffect(panel);
    effect->setOpacity(0.0);
    panel->setGraphicsEffect(effect);
    // An earlier showing may have left a size behind; clearing it makes place() use the
    // provisional size and measure() start afresh.
    m_measured = false;
    m_size.reset();
    m_entry = host->insert(panel, OverlayLayer::popover);
    if (m_config.useTapRegionDismiss)
        m_entry->setOnTapOutside([this] { dismiss(); });
    // Removing the entry some other way closes the popover.
    connect(m_entry, &OverlayEntry::removed, this, [this] {
        if (m_panel)
            dismiss();
    });
    // A window closed with the popover open takes the panel with it: the
    // popover then leaves the stack and the dismiss order as if dismissed
    // (its close callback, which may reach into that window, is not run).
    m_panelGone = connect(panel, &QObject::destroyed, this, [this] {
        // Qt clears QPointers before it emits destroyed, so m_panel is already null: tearDown()
        // skips taking the content back, and the content is deleted with the panel.
        m_panelGone = {};
        tearDown();
        if (m_deleteWhenClosed)
            deleteLater();
    });
    // The popover is registered twice: here for depth and dismissAbove(), and with OverlayManager
    // for closing among other overlays. tearDown() must undo both.
    popoverStack().push_back(this);
    m_handle = OverlayManager::instance().push([this] { dismiss(); });
    place();
    panel->show();
    if (m_config.takesFocus) {
        // An Escape the content leaves travels up to the panel.
        panel->installEventFilter(this);
        m_entry->setModal(OverlayHost::lastInputWasKeyboard() ? Qt::TabFocusReason : Qt::PopupFocusReason);
    }
    FrameScheduler::instance().addPostFrameCallback([this] { measure(); }, panel);
}

void PickerPopover::measure()
{
    // The popover may have been closed, or its content deleted, before the frame callback ran.
    if (!m_panel || !m_child)
        return;
    OverlayHost *host = OverlayHost::of(m_panel);
    const double H = host ? host->overlayRect().height() : 0;
    const double maxWidth = m_config.maxWidth.value_or(kUnbounded);
    // The maximum wins over the minimum: with maxWidth 200 and no minWidth, the default of 300
    // drops to 200.
    const double minWidth = std::min(maxWidth, m_config.minWidth.value_or(300));
    // A widget without a layout has no size hint: its own bounds speak for it.
    QSize hint = m_child->sizeHint();
    if (!hint.isValid())
        hint = m_child->size();
    // A size hint may ignore the content's own minimum and maximum size, so they are applied by
    // hand.
    hint = hint.expandedTo(m_child->minimumSize()).boundedTo(m_child->maximumSize());
    const double width = std::clamp(double(hint.width()), minWidth, std::max(minWidth, maxWidth));
    const int w = int(std::ceil(width));
    // Wrapping content is asked for its height at the final width, since the hint's height belongs
    // to another width. If that gives nothing usable, the hint's height stands.
    double height = m_child->hasHeightForWidth() ? m_child->heightForWidth(w) : hint.height();
    if (height <= 0)
        height = hint.height();
    // Taller content is held to 0.7 of the overlay: 900 in an overlay 1000 high becomes 700.
    height = std::min(height, 0.7 * H);
    m_size = QSizeF(w, std::ceil(height));
    m_measured = true;
    // Removing the effect reveals the panel. The move to the final place follows in the same call,
    // so no paint comes between at the provisional place.
    m_panel->setGraphicsEffect(nullptr);
    place();
    // The shadow is a separate widget that the panel's opacity never covered, so it is held back
    // until now. The cast holds because show() puts only a PlacedPopover in m_panel.
    static_cast<PlacedPopover *>(m_panel.data())->setShadowShown(true);
}

// Works out the position without moving anything, but remembers the target's last known box even
// though it is const. A closed popover gets an empty result with neither edge set.
PopoverPlacement PickerPopover::placement() const
{
    if (!m_panel)
        return {};
    OverlayHost *host = OverlayHost::of(m_panel);
    QSizeF overlay = host ? QSizeF(host->overlayRect().size()) : QSizeF();
    if (overlay.isEmpty() && QGuiApplication::primaryScreen())
        overlay = QGuiApplication::primaryScreen()->size();
    // A view anchor that went away leaves the popover where it last was.
    if (const auto global = m_target.globalRect())
        m_lastTarget = *global;
    QRectF target;
    if (m_lastTarget) {
        // Targets are kept in global coordinates, while the rules work in the overlay's.
        const QPoint origin = host ? host->mapFromGlobal(m_lastTarget->topLeft()) : m_lastTarget->topLeft();
        target = QRectF(origin, m_lastTarget->size());
    }
    // Before measuring, a provisional size stands in. place() repeats the same fallback, and the
    // two must match or a right distance would convert to the wrong left.
    const QSizeF size = m_size.value_or(QSizeF(m_config.minWidth.value_or(400), 360));
    const QWidget *within = m_config.within;
    if (!within || !within->isVisible() || !host)
        return placePopover(overlay, target, size, m_config.anchorAlignment, m_config.offset);
    // The same rules inside the view's box, then back in overlay coordinates.
    const QRectF box(QPointF(host->mapFromGlobal(within->mapToGlobal(QPoint(0, 0)))), QSizeF(within->size()));
    const PopoverPlacement inner =
        placePopover(box.size(), target.translated(-box.topLeft()), size, m_config.anchorAlignment, m_config.offset);
    PopoverPlacement p;
    // The result is given as a left distance, because a right one would be relative to the box.
    // With a box at 200, 600 wide, right 16 and width 300, left is 200 + 600 - 16 - 300 = 484.
    p.left = box.left() + (inner.left ? *inner.left : box.width() - *inner.right - size.width());
    p.top = box.top() + inner.top;
    return p;
}

void PickerPopover::place()
{
    if (!m_panel)
        return;
    OverlayHost *host = OverlayHost::of(m_panel);
    const double W = host ? host->overlayRect().width() : 0;
    const PopoverPlacement p = placement();
    const QSizeF size = m_size.value_or(QSizeF(m_config.minWidth.value_or(400), 360));
    // setGeometry() needs a left coordinate, so a right distance is converted: W 800, right 60 and
    // width 300 give 440.
    const double left = p.left ? *p.left : W - *p.right - size.width();
    m_panel->setGeometry(QRect(QPoint(int(std::lround(left)), int(std::lround(p.top))), size.toSize()));
}

QRect PickerPopover::contentGeometry() const
{
    return m_panel ? m_panel->geometry() : QRect();
}

// The measured size is kept and only the position is worked out again, so the popover may change
// sides as the point moves.
void PickerPopover::updateTargetPosition(QPoint global)
{
    if (!isShown() || !m_target.box)
        return;
    m_target.box->globalPosition = global;
    place();
}

// Reached from dismiss(), from the destructor and from the panel's destruction, so each step must
// cope with parts that are already gone. It does not call onClosed; that is left to dismiss().
void PickerPopover::tearDown()
{
    // Cut first, so that a panel destroyed during the steps below does not start a second
    // teardown.
    disconnect(m_panelGone);
    auto &stack = popoverStack();
    // Popovers need not close in the order they were shown, so this one is searched for rather
    // than popped from the end.
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
    m_handle.pop();
    if (m_entry) {
        // The removal below would otherwise signal back here and run dismiss() while m_panel is
        // still set.
        m_entry->disconnect(this);
        // Hiding a widget that holds the focus hands it to the next one in the
        // window's chain: the popover lets go of it first, and the entry gives
        // it back to where it was when the popover took it.
        if (QWidget *focused = QApplication::focusWidget();
            m_config.takesFocus && m_panel && focused && m_panel->isAncestorOf(focused))
            focused->clearFocus();
        // The content belongs to the popover, not to the overlay entry.
        if (m_child && m_panel && m_child->parent() == m_panel) {
            // Hidden and without a parent, the content can be used by a later show() or deleted by
            // the destructor.
            m_child->hide();
            m_child->setParent(nullptr);
        }
        m_entry->remove();
    }
    if (m_catcher)
        m_catcher->remove();
    m_entry = nullptr;
    m_catcher = nullptr;
    // isShown() reads m_panel, so from here on the popover counts as closed.
    m_panel = nullptr;
}

// Installed on the panel only when the popover takes focus. Content that uses Escape itself, say
// to clear a search, accepts the key and it never arrives here.
bool PickerPopover::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panel && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        event->accept();
        dismiss();
        return true;
    }
    return false;
}

void PickerPopover::dismiss()
{
    if (!isShown())
        return;
    // Teardown comes before the callback, so onClosed sees a closed popover, and a dismiss()
    // called from inside it returns at once.
    tearDown();
    if (m_deleteWhenClosed)
        deleteLater();
    if (m_config.onClosed) {
        // The callback may delete this popover and its config with it, so a local copy is run and
        // no member is touched afterwards.
        const auto onClosed = m_config.onClosed;
        onClosed();
    }
}

// Each dismiss() takes the last popover off the stack, which ends the loop: with three open, a
// depth of 1 closes the third, then the second.
void PickerPopover::dismissAbove(int depth)
{
    while (int(popoverStack().size()) > depth)
        popoverStack().back()->dismiss();
}

void PickerPopover::dismissAll()
{
    // Closing changes the stack, and a callback may close or delete other popovers, so the loop
    // walks a copy and looks each pointer up before using it. Popovers opened by a callback are
    // not in the copy and stay open.
    const auto copy = popoverStack();
    for (PickerPopover *popover : copy)
        if (std::find(popoverStack().begin(), popoverStack().end(), popover) != popoverStack().end())
            popover->dismiss();
}

int PickerPopover::stackDepth() { return int(popoverStack().size()); }

std::vector<PickerPopover *> PickerPopover::stack() { return popoverStack(); }

// The point is a target of no size, so the popover is centred on it: 200 by 100 content at (400,
// 300) goes to left 300, top 192 when there is room. The returned popover deletes itself after
// closing, so the pointer must not be kept beyond that.
PickerPopover *UIHelpers::showAnchoredPopoverAtPoint(QWidget *content, QWidget *context, QPoint global,
                                                     std::function<void()> onClosed, std::optional<double> maxWidth,
                                                     bool useTapRegionDismiss)
{
    PickerPopoverConfig config;
    config.offset = QPointF(0, -8);
    config.anchorAlignment = PopoverAnchor::topCenter;
    // Zero replaces the 300 default, so small content keeps its own width.
    config.minWidth = 0;
    config.maxWidth = maxWidth;
    config.onClosed = std::move(onClosed);
    config.useTapRegionDismiss = useTapRegionDismiss;
    auto *popover = new PickerPopover(context, content, PopoverTarget::at(global), std::move(config));
    popover->setDeleteWhenClosed(true);
    popover->show();
    return popover;
}

PopoverBackground *UIHelpers::wrapPopoverContent(QWidget *content, std::optional<int> width)
{
    return new PopoverBackground(content, {width, QMargins(), 360});
}

} // namespace corvane::ui

namespace corvane::ui {

BaseBottomSheet::BaseBottomSheet(QWidget *child, std::optional<int> height, QWidget *parent)
    : QWidget(parent), m_child(child), m_height(height)
{
    setObjectName(QStringLiteral("BaseBottomSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8 + 5 + 8, 0, 0); // space, the grabber, space
    column->setSpacing(0);
    // With a fixed sheet height the child stretches to fill what the grabber leaves.
    column->addWidget(child, m_height ? 1 : 0);
    if (m_height)
        setFixedHeight(*m_height);
}

void BaseBottomSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const QRectF box(rect());
    QPainterPath shape;
    // Only the top corners are round, with radius 16: each arc is a quarter of a 32 pixel circle,
    // drawn clockwise. On a box 400 wide the straight top edge runs from 16 to 384.
    shape.moveTo(box.bottomLeft());
    shape.lineTo(box.left(), box.top() + 16);
    shape.arcTo(QRectF(box.left(), box.top(), 32, 32), 180, -90);
    shape.lineTo(box.right() - 16, box.top());
    shape.arcTo(QRectF(box.right() - 32, box.top(), 32, 32), 90, -90);
    shape.lineTo(box.bottomRight());
    shape.closeSubpath();
    p.fillPath(shape, set.surface0);
    p.setPen(QPen(set.surface5, 0.3));
    // A 0.3 wide line centred at 0.15 covers 0 to 0.3, so none of it is lost above the widget.
    p.drawLine(QPointF(box.left() + 16, box.top() + 0.15), QPointF(box.right() - 16, box.top() + 0.15));
    p.setPen(Qt::NoPen);
    p.setBrush(set.sheetGrabber);
    // The grabber's top of 8 and height of 5 must match the top margin set in the constructor, or
    // the child would no longer clear it.
    p.drawRoundedRect(QRectF(box.center().x() - 18, 8, 36, 5), corner::xs, corner::xs);
}

namespace {

using PickerBuilder = std::function<QWidget *(std::function<void()>)>;

void showPickerAt(const PickerBuilder &builder, QWidget *context, std::optional<int> width,
                  const AdaptivePickerOptions &options, PopoverTarget target)
{
    // The builder needs a close callback before the popover exists, so the callback shares a
    // holder that is filled in afterwards. Until then, and once the popover is deleted, calling it
    // does nothing.
    auto holder = std::make_shared<QPointer<PickerPopover>>();
    QWidget *content = builder([holder] {
        if (*holder)
            (*holder)->dismiss();
    });
    PickerPopoverConfig config;
    config.offset = options.offset;
    config.anchorAlignment = options.anchorAlignment;
    config.onClosed = options.onDismissed;
    // A picker is worked with the keys (its search, its rows) and gives them
    // back to whatever had them when it closes.
    config.takesFocus = true;
    auto *popover =
        new PickerPopover(context, UIHelpers::wrapPopoverContent(content, width), std::move(target), config);
    popover->setDeleteWhenClosed(true);
    *holder = popover;
    popover->show();
}

void showPickerSheet(const PickerBuilder &builder, QWidget *context, const AdaptivePickerOptions &options)
{
    OverlayHost *host = OverlayHost::install(context->window());
    // The entry too exists only after the content is built, so the close callback reaches it
    // through a shared holder. The barrier and the content use the same callback.
    auto entryRef = std::make_shared<QPointer<OverlayEntry>>();
    auto close = [entryRef] {
        if (*entryRef)
            (*entryRef)->close(QVariant());
    };
    auto *frame = new QWidget;
    frame->setObjectName(QStringLiteral("BottomSheetFrame"));
    auto *barrier = new OverlayBarrier(AppColorsContext::colors(context).scrim, close, frame);
    const int height = int(std::lround(host->overlayRect().height() * 0.9));
    // Created after the barrier, the sheet stacks above it in the frame and gets the presses on
    // its own area.
    auto *sheet = new BaseBottomSheet(builder(close), height, frame);
    OverlayEntry *entry = host->insert(frame, OverlayLayer::dialog, true);
    *entryRef = entry;
    const auto place = [frame, barrier, sheet] {
        barrier->setGeometry(frame->rect());
        // The sheet sits on the bottom edge: in a frame 800 high, a 720 high sheet starts at 80.
        sheet->setGeometry(0, frame->height() - sheet->height(), frame->width(), sheet->height());
    };
    place();
    frame->show();
    entry->setModal();
    // Copied because the options are only a reference and may be gone by the time the sheet
    // closes.
    const auto onDismissed = options.onDismissed;
    QObject::connect(entry, &OverlayEntry::removed, [onDismissed](const QVariant &) {
        if (onDismissed)
            onDismissed();
    });
}

bool laidOut(const QWidget *w) { return w && w->isVisible() && !w->size().isEmpty(); }

} // namespace

// The anchor is chosen in a fixed order: targetBox, then targetKey, then targetContext, then the
// context itself. Only the last two can wait a frame and end in a sheet.
void UIHelpers::showAdaptivePicker(const std::function<QWidget *(std::function<void()> close)> &builder,
                                   QWidget *context, std::optional<int> width, AdaptivePickerOptions options)
{
    if (!context || !builder)
        return;
    if (options.targetBox) {
        if (!laidOut(context))
            return; // the view the box belongs to is gone from the screen
        const QRect box = *options.targetBox;
        showPickerAt(builder, context, width, options, PopoverTarget::at(box.topLeft(), box.size()));
        return;
    }
    // An absent key moves on to the next choice, while a key whose view is gone shows nothing. The
    // view itself is the anchor here, so its position is read again at each placement.
    if (options.targetKey) {
        QWidget *target = options.targetKey->data();
        if (!target)
            return; // the key's view is gone: nothing to anchor to
        showPickerAt(builder, context, width, options, PopoverTarget::of(target));
        return;
    }
    QWidget *target = options.targetContext ? options.targetContext.data() : context;
    // Takes the box as it is now, so the popover keeps its place even if the view later moves or
    // goes away.
    const auto capture = [](QWidget *w) {
        return PopoverTarget::at(w->mapToGlobal(QPoint(0, 0)), w->size());
    };
    if (laidOut(target)) {
        showPickerAt(builder, context, width, options, capture(target));
        return;
    }
    // Either widget may be deleted before the frame callback runs, so it holds guarded pointers
    // and copies of the rest. If the context is gone by then, nothing is shown.
    QPointer<QWidget> contextRef(context);
    QPointer<QWidget> targetRef(target);
    FrameScheduler::instance().addPostFrameCallback([builder, contextRef, targetRef, width, options, capture] {
        if (!contextRef)
            return;
        if (laidOut(targetRef))
            showPickerAt(builder, contextRef, width, options, capture(targetRef));
        else
            showPickerSheet(builder, contextRef, options);
    });
}

} // namespace corvane::ui
