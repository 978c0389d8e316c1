/*
 * Places a tour bubble beside a target rectangle, draws it with a caret, and lets a host wrap
 * marked widgets so that it can find them. Placement is plain geometry: it turns rectangles into
 * an offset, a side and a caret offset, and a popover's config takes the last two. The popover
 * reserves room for the caret on one side and derives painting and shadow from the same bubble
 * rectangle. Separately, a target looks up its parent chain for the closest scope and hands its
 * child to that scope's callback. It repeats the search when it is reparented, polished or shown,
 * because a scope may appear above it later.
 */
#include "editor_ui/views/coach_marks.h"

#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/tap_target.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTransform>
#include <QVBoxLayout>

#include <cmath>

namespace corvane::ui {

namespace {
constexpr double kGap = 8;
constexpr double kMargin = 8;
constexpr double kCaretClear = 19;
constexpr int kBubbleWidth = 300;
} // namespace

// Tries the preferred side, then its opposite, then the two sides of the other axis, and keeps the
// first that fits. With an 800x600 overlay, a 300x150 bubble and a 40x40 target at (10, 500),
// below fails (592 < 698) and above fits (342 >= 8). The bubble's x of -120 is then clamped to 8,
// and the caret lands at 30 - 8 = 22.
CoachMarkPlacement resolveCoachMarkPlacement(const QRectF &target, QSizeF bubble, CoachMarkDirection preferred,
                                             QSizeF overlay)
{
    using D = CoachMarkDirection;
    const double bw = bubble.width(), bh = bubble.height(), W = overlay.width(), H = overlay.height();
    // Tests just the axis the bubble is moved along. The cross axis is left to the clamps below,
    // so a side can fit although the bubble has to slide along the target.
    const auto fits = [&](D d) {
        switch (d) {
        case D::above: return target.top() - kGap - bh >= kMargin;
        case D::below: return H - kMargin >= target.bottom() + kGap + bh;
        case D::left: return target.left() - kGap - bw >= kMargin;
        case D::right: return W - kMargin >= target.right() + kGap + bw;
        }
        return false;
    };
    const bool vertical = preferred == D::above || preferred == D::below;
    const D opposite = preferred == D::above ? D::below
                       : preferred == D::below ? D::above
                       : preferred == D::left  ? D::right
                                               : D::left;
    const std::array<D, 4> order = vertical ? std::array<D, 4>{preferred, opposite, D::right, D::left}
                                            : std::array<D, 4>{preferred, opposite, D::below, D::above};
    // Stays the preferred side when none of the four fits. The clamps then push the bubble back
    // into the overlay, possibly on top of the target.
    D side = preferred;
    for (D d : order) {
        if (fits(d)) {
            side = d;
            break;
        }
    }
    double x = 0, y = 0;
    switch (side) {
    case D::above: y = target.top() - kGap - bh; x = target.center().x() - bw / 2; break;
    case D::below: y = target.bottom() + kGap; x = target.center().x() - bw / 2; break;
    case D::left: x = target.left() - kGap - bw; y = target.center().y() - bh / 2; break;
    case D::right: x = target.right() + kGap; y = target.center().y() - bh / 2; break;
    }
    // The inner max keeps the upper bound from dropping below the lower one, which std::clamp does
    // not allow. A bubble too large for the overlay is therefore pinned at kMargin and runs over
    // the far edge.
    x = std::clamp(x, kMargin, std::max(kMargin, W - bw - kMargin));
    y = std::clamp(y, kMargin, std::max(kMargin, H - bh - kMargin));
    const bool alongWidth = side == D::above || side == D::below;
    const double length = alongWidth ? bw : bh;
    // Measured from the clamped position, so the caret keeps pointing at the target's centre after
    // the bubble has slid.
    const double raw = alongWidth ? target.center().x() - x : target.center().y() - y;
    // Keeps the caret's middle off the bubble's corners: on a 300 wide bubble it stays within 19
    // to 281. An edge shorter than 38 has no such range, so m becomes half its length and the
    // caret sits in the middle.
    const double m = std::min(kCaretClear, length / 2);
    const double caret = std::clamp(raw, m, std::max(m, length - m));
    const QRectF box(x, y, bw, bh);
    // Rectangles that only touch do not overlap.
    const bool overlaps = box.left() < target.right() && target.left() < box.right() && box.top() < target.bottom() &&
                          target.top() < box.bottom();
    // A bubble lying over its target has nothing sensible to point at, so the caret is dropped.
    return {QPointF(x, y), side, caret, !overlaps};
}

QPointF pointOnEdge(QPointF from, QPointF to, double distance)
{
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    // Equal points give no direction, and dividing by the length would yield NaN coordinates.
    if (length == 0)
        return from;
    return from + d * (distance / length);
}

QPainterPath roundedTrianglePath(QSizeF size)
{
    const double w = size.width(), h = size.height();
    // The quarter limit keeps the two cuts on an edge from meeting when the triangle is small: a
    // 14x9 box gets the full 2, a box 4 high gets 1.
    const double r = std::clamp(2.0, 0.0, std::min(w, h) / 4);
    const QPointF a(0, 0), b(w, 0), c(w / 2, h);
    QPainterPath path;
    // Each corner is cut r before and after its tip and bridged by a curve that has the tip as
    // control point. The outline therefore stops slightly short of the box's corners.
    path.moveTo(pointOnEdge(a, b, r));
    path.lineTo(pointOnEdge(b, a, r));
    path.quadTo(b, pointOnEdge(b, c, r));
    path.lineTo(pointOnEdge(c, b, r));
    path.quadTo(c, pointOnEdge(c, a, r));
    path.lineTo(pointOnEdge(a, c, r));
    path.quadTo(a, pointOnEdge(a, b, r));
    path.closeSubpath();
    return path;
}

// Builds the triangle pointing down and turns it towards the target, so a bubble on the left gets
// a caret pointing right. caretOffset counts from the rectangle's left or top edge and marks the
// caret's middle.
QPainterPath CoachMarkBubbleBorder::caretPath(const QRectF &rect) const
{
    using D = CoachMarkDirection;
    // One unit taller than the visible caret. That unit lies inside the bubble, so the union in
    // outerPath() merges both shapes without a seam.
    const double w = caretWidth, h = caretHeight + 1;
    QRectF box;
    double angle = 0;
    switch (direction) {
    case D::above: box = QRectF(rect.left() + caretOffset - w / 2, rect.bottom() - 1, w, h); break;
    case D::below: box = QRectF(rect.left() + caretOffset - w / 2, rect.top() - h + 1, w, h); angle = 180; break;
    // Width and height swap here because the box describes the triangle after its quarter turn.
    case D::left: box = QRectF(rect.right() - 1, rect.top() + caretOffset - w / 2, h, w); angle = -90; break;
    case D::right: box = QRectF(rect.left() - h + 1, rect.top() + caretOffset - w / 2, h, w); angle = 90; break;
    }
    QTransform t;
    // QTransform applies the latest call first: the triangle is centred on the origin, rotated
    // there, and then moved to the middle of the box.
    t.translate(box.center().x(), box.center().y());
    t.rotate(angle);
    t.translate(-w / 2, -h / 2);
    return t.map(roundedTrianglePath(QSizeF(w, h)));
}

QPainterPath CoachMarkBubbleBorder::outerPath(const QRectF &rect) const
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    if (showCaret)
        path = path.united(caretPath(rect));
    return path;
}

QPainterPath CoachMarkBubbleBorder::innerPath(const QRectF &rect) const
{
    QPainterPath path;
    // The radius shrinks with the inset so that both outlines stay parallel, and stops at 0 when
    // the side is thicker than the radius.
    const double r = std::max(0.0, radius - sideWidth);
    path.addRoundedRect(rect.adjusted(sideWidth, sideWidth, -sideWidth, -sideWidth), r, r);
    return path;
}

void CoachMarkBubbleBorder::paint(QPainter &painter, const QRectF &rect) const
{
    if (sideWidth <= 0 || sideColor.alpha() == 0)
        return;
    painter.save();
    painter.setPen(QPen(sideColor, sideWidth));
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path, so the outline is pulled in by half the width to keep the stroke
    // along the bubble's edges inside rect.
    const double h = sideWidth / 2;
    painter.drawPath(outerPath(rect.adjusted(h, h, -h, -h)));
    painter.restore();
}

// Scales the lengths and leaves direction, colour and caret visibility as they are.
CoachMarkBubbleBorder CoachMarkBubbleBorder::scale(double t) const
{
    CoachMarkBubbleBorder b = *this;
    b.caretOffset *= t;
    b.caretWidth *= t;
    b.caretHeight *= t;
    b.radius *= t;
    b.sideWidth *= t;
    return b;
}

// An empty optional keeps the current value.
CoachMarkBubbleBorder CoachMarkBubbleBorder::copyWith(std::optional<QColor> color, std::optional<double> width) const
{
    CoachMarkBubbleBorder b = *this;
    if (color)
        b.sideColor = *color;
    if (width)
        b.sideWidth = *width;
    return b;
}

// ---- The bubble ------------------------------------------------------------

CoachMarkPopover::CoachMarkPopover(CoachMarkPopoverConfig config, QWidget *parent)
    : QWidget(parent), m_config(std::move(config))
{
    setObjectName(QStringLiteral("CoachMarkPopover"));
    setAccessibleName(m_config.title);
    const int caret = m_config.showCaret ? int(std::ceil(CoachMarkBubbleBorder{}.caretHeight)) : 0;
    // The room goes on the side facing the target, as the caret is painted beyond the bubble but
    // must stay within the widget. It has to be settled before the layout margins and the fixed
    // width, which both include it.
    QMargins &room = m_caretRoom;
    switch (m_config.direction) {
    case CoachMarkDirection::above: room.setBottom(caret); break;
    case CoachMarkDirection::below: room.setTop(caret); break;
    case CoachMarkDirection::left: room.setRight(caret); break;
    case CoachMarkDirection::right: room.setLeft(caret); break;
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(room + QMargins(16, 16, 16, 16));
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    const QString icon = m_config.icon;
    header->addWidget(new TapTarget(
                          QSize(24, 24),
                          [icon](QPainter &p, const QRectF &r, const AppColorsExt &set, bool) {
                              p.setPen(Qt::NoPen);
                              p.setBrush(set.brandTint);
                              p.drawRoundedRect(r, corner::xs, corner::xs);
                              paintIcon(p, QRectF(r.center().x() - 8, r.center().y() - 8, 16, 16), icon,
                                        set.brandOnSelection());
                          },
                          nullptr),
                      0, Qt::AlignTop);
    header->addWidget(new KitText(
                          m_config.title, [](const AppColorsExt &s) { return AppTextStyles::headerS(s.textPrimary); },
                          KitText::Mode::wrapped),
                      1, Qt::AlignTop);
    column->addLayout(header);
    column->addSpacing(8);
    column->addWidget(new KitText(
        m_config.body, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); },
        KitText::Mode::wrapped));
    column->addSpacing(16);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    VeskButtonConfig skip;
    skip.label = m_config.skipLabel;
    skip.size = ButtonSize::small;
    skip.variant = ButtonVariant::ghost;
    // Both callbacks go straight to the buttons. The popover neither hides nor deletes itself on a
    // press, so that is up to the callbacks.
    skip.onPressed = m_config.onSkip;
    VeskButtonConfig primary;
    primary.label = m_config.primaryLabel;
    primary.size = ButtonSize::small;
    primary.onPressed = m_config.onPrimary;
    m_skip = new VeskButton(skip);
    m_primary = new VeskButton(primary);
    actions->addWidget(m_skip);
    actions->addWidget(m_primary);
    column->addLayout(actions);
    // The bubble itself stays 300 wide on either axis: with a caret of 8 the widget is 300 wide
    // above or below the target and 308 beside it.
    setFixedWidth(kBubbleWidth + room.left() + room.right());
}

// Built anew on each call, so the side colour follows the current theme. The caret's size and the
// radius keep the struct's defaults, which the constructor and updateShadow() also read.
CoachMarkBubbleBorder CoachMarkPopover::border() const
{
    CoachMarkBubbleBorder b;
    b.direction = m_config.direction;
    b.caretOffset = m_config.caretOffset;
    b.showCaret = m_config.showCaret;
    b.sideColor = AppColorsContext::colors(this).border;
    return b;
}

QRectF CoachMarkPopover::bubbleRect() const { return QRectF(rect().marginsRemoved(m_caretRoom)); }

void CoachMarkPopover::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const CoachMarkBubbleBorder b = border();
    const QRectF box = bubbleRect();
    p.fillPath(b.outerPath(box), set.surface1);
    b.paint(p, box);
}

bool CoachMarkPopover::event(QEvent *event)
{
    // The shadow's colours come from the theme and the shadow is drawn on the parent, so a change
    // of either needs a new setup.
    if (event->type() == ThemeChangeEvent::type() || event->type() == QEvent::ParentChange)
        updateShadow();
    return QWidget::event(event);
}

void CoachMarkPopover::resizeEvent(QResizeEvent *) { updateShadow(); }

void CoachMarkPopover::updateShadow()
{
    ShadowCaster *caster = ShadowCaster::of(this);
    caster->setBox(bubbleRect());
    caster->setRadius(CoachMarkBubbleBorder{}.radius);
    caster->setShadows({AppColorsContext::colors(this).elevationShadow()});
}

// ---- Targets -----------------------------------------------------------------

OnboardingTargetScope::OnboardingTargetScope(QWidget *child, Wrap wrap, QWidget *parent)
    : QWidget(parent), m_wrap(std::move(wrap))
{
    setObjectName(QStringLiteral("OnboardingTargetScope"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!child)
        return;
    // Adding the child reparents it under this scope. That must come before the loop, since
    // resolve() searches upwards from each target.
    layout->addWidget(child);
    // Screens built before this scope existed keep their targets.
    for (OnboardingTarget *target : child->findChildren<OnboardingTarget *>())
        target->resolve();
}

// Starts at the parent, so a scope passed as context finds the one outside it and not itself.
OnboardingTargetScope *OnboardingTargetScope::nearest(const QWidget *context)
{
    for (QWidget *w = context ? context->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto *scope = qobject_cast<OnboardingTargetScope *>(w))
            return scope;
    return nullptr;
}

OnboardingTargetScope::Wrap OnboardingTargetScope::maybeOf(const QWidget *context)
{
    const OnboardingTargetScope *scope = nearest(context);
    return scope ? scope->m_wrap : Wrap{};
}

OnboardingTarget::OnboardingTarget(std::optional<QString> stepId, QWidget *child, QWidget *parent)
    : QWidget(parent), m_stepId(std::move(stepId)), m_child(child), m_shown(child)
{
    setObjectName(QStringLiteral("OnboardingTarget"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
    resolve();
}

bool OnboardingTarget::event(QEvent *event)
{
    const QEvent::Type type = event->type();
    // ParentChange reaches just the widget that was moved. When an ancestor is put under a scope
    // instead, Polish or Show gives the target another chance.
    if (type == QEvent::ParentChange || type == QEvent::Polish || type == QEvent::Show)
        resolve();
    return QWidget::event(event);
}

// Can be called repeatedly: once a scope has been asked, m_scope makes further calls return early.
// If no scope is found, whatever is shown now stays.
void OnboardingTarget::resolve()
{
    if (!m_stepId || !m_child)
        return;
    OnboardingTargetScope *scope = OnboardingTargetScope::nearest(this);
    if (!scope || scope == m_scope || !scope->wrap())
        return;
    // The wrapping of a scope that is gone or no longer above us goes first.
    if (m_shown && m_shown != m_child) {
        QWidget *old = m_shown;
        // The child goes back into our own layout before the old wrapping is deleted; as a
        // descendant of that wrapping it would be destroyed with it.
        layout()->addWidget(m_child);
        m_shown = m_child;
        delete old;
    }
    // Recorded before the callback runs, so an event that re-enters resolve() meanwhile does not
    // wrap the child twice.
    m_scope = scope;
    const OnboardingTargetScope::Wrap wrap = scope->wrap(); // the wrap may replace the scope's state
    QWidget *wrapped = wrap(this, *m_stepId, m_child);
    // Null or the child itself means no wrapping, and the child stays shown. The last test covers
    // a callback that destroyed the child, which the QPointer reports as null.
    if (!wrapped || wrapped == m_child || !m_child)
        return;
    layout()->addWidget(wrapped);
    m_shown = wrapped;
    // Wrapped as we show (a target polished before a scope was above it): the
    // layout would only place and show the wrapping in a later turn, after a
    // frame without the child it took.
    if (isVisible()) {
        wrapped->setGeometry(contentsRect()); // the box of our one item
        wrapped->show();
        layout()->activate();
    }
}

} // namespace corvane::ui
