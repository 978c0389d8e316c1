/*
 * Paints and lays out a transfer progress bar, a status banner, a storage bar and a drop zone with
 * its dashed outline and illustration. Paint handlers look their colours up in AppColorsContext
 * each time; the dashed outline instead stores its colour, so the drop zone renews it on a theme
 * change or a drag. Geometry is worked out in one place per widget: the banner uses a single
 * routine both to measure and to place its children, and the progress bar derives its height from
 * the same numbers as its bar and caption. The drop zone is nested, with its fill at the back,
 * then the dashes, then the content, and it learns of a drag only through setDragActive().
 */
#include "editor_ui/views/status_views.h"

#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {

// brandPrimary() can throw StateError, and the plain brand colour then stands in for it. Catching
// it here matters because the callers include paint handlers, and Qt does not support exceptions
// that escape from event handlers.
QColor brandPrimaryOrToken(const QWidget *w)
{
    const AppColorsExt set = AppColorsContext::colors(w);
    try {
        return set.brandPrimary();
    } catch (const StateError &) {
        return set.brand;
    }
}

} // namespace

// --- VeskTransferProgress -------------------------------------------------------------------

VeskTransferProgress::VeskTransferProgress(std::optional<double> progress, QString label,
                                           std::optional<QString> detail, bool labelFirst, QWidget *parent,
                                           KitTime time)
    : QWidget(parent), m_progress(progress), m_label(std::move(label)), m_detail(std::move(detail)),
      m_labelFirst(labelFirst), m_time(time)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Taken once from the caption's line height, since neither the bar nor the caption wraps or
    // grows with the width.
    setFixedHeight(sizeHint().height());
}

VeskTransferProgress::~VeskTransferProgress() = default;

// No value means an indeterminate bar, which paintEvent() draws as a moving stripe.
std::optional<double> VeskTransferProgress::barValue() const
{
    if (!m_progress)
        return std::nullopt;
    // NaN is replaced first because std::clamp would let it through, every comparison with NaN
    // being false. So NaN gives 0, 1.2 gives 1 and -0.5 gives 0.
    return std::clamp(std::isnan(*m_progress) ? 0.0 : *m_progress, 0.0, 1.0);
}

QSize VeskTransferProgress::sizeHint() const
{
    // Bar 4, gap 8, then one caption line. With a line height of 16 this is 28: bar first gives
    // the bar 0 to 4 and the caption 12 to 28, label first gives the caption 0 to 16 and the bar
    // 24 to 28. Changing a number here means changing barRect() and captionRect() too.
    return QSize(200, 4 + 8 + int(std::ceil(AppTextStyles::bodyRegularXS().lineHeightPx())));
}

QRectF VeskTransferProgress::barRect() const
{
    return m_labelFirst ? QRectF(0, height() - 4, width(), 4) : QRectF(0, 0, width(), 4);
}

QRectF VeskTransferProgress::captionRect() const
{
    const double lh = std::ceil(AppTextStyles::bodyRegularXS().lineHeightPx());
    return m_labelFirst ? QRectF(0, 0, width(), lh) : QRectF(0, 12, width(), lh);
}

void VeskTransferProgress::showEvent(QShowEvent *event)
{
    // The indeterminate stripe depends on the clock and needs regular ticks. A bar with a value
    // looks the same from one frame to the next, so it starts no timer.
    if (!m_progress)
        m_ticker.start(m_time.timers);
    QWidget::showEvent(event);
}

void VeskTransferProgress::hideEvent(QHideEvent *event)
{
    // Stopped whether or not it was started, so a hidden widget does not keep ticking. showEvent()
    // starts it again.
    m_ticker.stop();
    QWidget::hideEvent(event);
}

void VeskTransferProgress::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const QRectF bar = barRect();
    p.setPen(Qt::NoPen);
    p.setBrush(set.surface4);
    p.drawRoundedRect(bar, corner::xxs, corner::xxs);
    QPainterPath clip;
    clip.addRoundedRect(bar, corner::xxs, corner::xxs);
    p.save();
    // The fill below is a plain rectangle, and the clip gives it the track's rounded ends. Without
    // it, square corners would stick out at both ends.
    p.setClipPath(clip);
    const QColor fill = brandPrimaryOrToken(this);
    if (const auto v = barValue()) {
        p.fillRect(QRectF(bar.left(), bar.top(), bar.width() * *v, bar.height()), fill);
    } else {
        // The phase comes from the clock and not from the moment of showing, so bars that share a
        // clock move in step. One pass takes 1800 ms.
        const double t = double(m_time.clock.steadyMs() % 1800) / 1800.0;
        // The head covers the bar in the first three quarters of the pass and the tail in the last
        // three. At 900 ms, t is 0.5, and before easing the head is at 0.67 and the tail at 0.33.
        // At t = 0 both are 0 and at the end both are 1, so the stripe is empty at either end and
        // the restart does not show.
        const double head = transformCurve(Curve::fastOutSlowIn, std::min(1.0, t / 0.75));
        const double tail = transformCurve(Curve::fastOutSlowIn, std::max(0.0, (t - 0.25) / 0.75));
        p.fillRect(QRectF(bar.width() * tail, bar.top(), bar.width() * (head - tail), bar.height()), fill);
    }
    // Drops the clip before the caption is drawn, because the caption lies outside the bar and
    // would otherwise be cut away.
    p.restore();
    const TextStyle style = AppTextStyles::bodyRegularXS(set.textSecondary);
    const QFontMetricsF fm(style.font());
    const QRectF caption = captionRect();
    p.setFont(style.font());
    p.setPen(set.textSecondary);
    double labelWidth = caption.width();
    if (m_detail) {
        const double dw = std::ceil(fm.horizontalAdvance(*m_detail));
        // The detail keeps its full width and the label takes what is left. In a 200 px caption, a
        // 60 px detail leaves 140 px, and the label is elided to fit. A detail wider than the
        // caption leaves the label 0, not a negative width.
        labelWidth = std::max(0.0, caption.width() - dw);
        p.drawText(QRectF(caption.right() - dw, caption.top(), dw, caption.height()), Qt::AlignVCenter | Qt::AlignRight,
                   *m_detail);
    }
    p.drawText(QRectF(caption.left(), caption.top(), labelWidth, caption.height()), Qt::AlignVCenter | Qt::AlignLeft,
               fm.elidedText(m_label, Qt::ElideRight, labelWidth));
}

// --- VeskStatusBanner ----------------------------------------------------------------------

VeskStatusBanner::VeskStatusBanner(VeskStatusBannerConfig config, QWidget *parent)
    : QWidget(parent), m_config(config)
{
    m_title = new KitText(m_config.title, [](const AppColorsExt &s) { return AppTextStyles::bodyMediumM(s.textPrimary); },
                          KitText::Mode::elided, Qt::AlignLeft, this);
    m_subtitle = new KitText(m_config.subtitle,
                             [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); },
                             KitText::Mode::wrapped, Qt::AlignLeft, this);
    // The casts give the list a single element type, which the loop needs for its braces to form
    // an initializer list. Each of these widgets is optional.
    for (QWidget *w : {m_config.icon, static_cast<QWidget *>(m_config.action),
                       static_cast<QWidget *>(m_config.trailing), static_cast<QWidget *>(m_config.transferProgress)}) {
        if (w) {
            w->setParent(this);
            // Needed because QWidget::setParent() hides the widget it moves. The new parent also
            // owns it from here on.
            w->show();
        }
    }
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The subtitle wraps, so the banner's height depends on its width and layouts have to ask
    // heightForWidth().
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// 48 is the left and right margin of 24 each. With an action, a width of 447 is narrow and 448 is
// not; without one there is nothing to move, so the answer is false at any width.
bool VeskStatusBanner::isNarrowAt(int width) const { return width - 48 < 400 && m_config.action; }

QRect VeskStatusBanner::actionGeometry() const
{
    return m_config.action ? m_config.action->geometry() : QRect();
}

// Lays out the text column from y = 0, then derives the row height from it, and only then, if
// `apply` is set, centres the column in the row and places the widgets. Returns the total height
// in either case, so measuring and placing cannot drift apart.
int VeskStatusBanner::layoutFor(int width, bool apply)
{
    const bool narrow = isNarrowAt(width);
    const double inner = width - 48;
    const QSize actionSize = m_config.action ? m_config.action->sizeHint() : QSize();
    const double columnLeft = 24 + 36 + 16;
    // 52 is the 36 px tile plus the 16 px gap after it. At width 460 with a 100 px action, inner
    // is 412 and the column gets 412 - 52 - 116 = 244. It then ends at 76 + 244 = 320, which is 16
    // px before the action at 336.
    double columnWidth = inner - 52;
    if (!narrow && m_config.action)
        columnWidth -= 16 + actionSize.width();
    columnWidth = std::max(0.0, columnWidth);

    // The column, laid out from 0.
    std::vector<std::pair<QWidget *, QRectF>> placed;
    double y = 0;
    const QSize trailing = m_config.trailing ? m_config.trailing->sizeHint() : QSize();
    const double titleH = m_title->sizeHint().height();
    const double titleRowH = std::max<double>(titleH, trailing.height());
    const double titleW = columnWidth - (m_config.trailing ? 12 + trailing.width() : 0);
    // The title is centred in a row as tall as the taller of title and trailing widget. Its width
    // is held at 0 or more, since the trailing widget can take more room than the column has.
    placed.push_back({m_title, QRectF(0, (titleRowH - titleH) / 2, std::max(0.0, titleW), titleH)});
    if (m_config.trailing)
        placed.push_back({m_config.trailing, QRectF(titleW + 12, (titleRowH - trailing.height()) / 2, trailing.width(),
                                                    trailing.height())});
    y = titleRowH + (m_config.transferProgress ? 8 : 4);
    // Must come after columnWidth is final, because the wrapped height depends on it and
    // everything further down shifts with it.
    const double subH = m_subtitle->heightForWidth(int(columnWidth));
    placed.push_back({m_subtitle, QRectF(0, y, columnWidth, subH)});
    y += subH;
    if (m_config.transferProgress) {
        y += 8;
        const double h = m_config.transferProgress->sizeHint().height();
        placed.push_back({m_config.transferProgress, QRectF(0, y, columnWidth, h)});
        y += h;
    }
    // In the narrow form the action becomes the last item of the column, aligned with the text, so
    // it adds to the column height. In the wide form it stands beside the column and only affects
    // the row height.
    if (narrow) {
        y += 12;
        placed.push_back({m_config.action, QRectF(0, y, actionSize.width(), actionSize.height())});
        y += actionSize.height();
    }
    const double columnH = y;
    // The row is at least as tall as the 36 px tile, so a short text column does not let the tile
    // run into the margins.
    double rowH = std::max(36.0, columnH);
    if (!narrow && m_config.action)
        rowH = std::max<double>(rowH, actionSize.height());

    if (apply) {
        const double top = 24;
        // paintEvent() draws the tile from this stored rectangle, so it has to be set whenever the
        // children are moved.
        m_tile = QRectF(24, top + (rowH - 36) / 2, 36, 36);
        if (m_config.icon) {
            const QSize s = m_config.icon->sizeHint();
            m_config.icon->setGeometry(QRect(int(m_tile.center().x() - s.width() / 2.0),
                                             int(m_tile.center().y() - s.height() / 2.0), s.width(), s.height()));
        }
        const double columnTop = top + (rowH - columnH) / 2;
        // The column was measured from its own origin; this shift moves it to the right of the
        // tile and centres it in the row.
        for (auto &[w, r] : placed)
            w->setGeometry(r.translated(columnLeft, columnTop).toRect());
        if (!narrow && m_config.action)
            m_config.action->setGeometry(QRect(int(24 + inner - actionSize.width()),
                                               int(top + (rowH - actionSize.height()) / 2), actionSize.width(),
                                               actionSize.height()));
    }
    // Adds 24 px above and 24 below. A 44 px column gives a row of 44 and a height of 92, with the
    // tile starting at 24 + 4 = 28.
    return int(std::ceil(rowH + 48));
}

int VeskStatusBanner::heightForWidth(int width) const
{
    // The cast is sound because with `apply` false layoutFor() writes no member and moves no
    // widget.
    return const_cast<VeskStatusBanner *>(this)->layoutFor(width, false);
}

QSize VeskStatusBanner::sizeHint() const { return QSize(460, heightForWidth(460)); }

void VeskStatusBanner::resizeEvent(QResizeEvent *)
{
    layoutFor(width(), true);
}

void VeskStatusBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    p.setPen(Qt::NoPen);
    p.setBrush(set.surface1);
    p.drawRoundedRect(QRectF(rect()), corner::xl, corner::xl);
    p.setBrush(set.surface3);
    p.drawRoundedRect(m_tile, corner::m, corner::m);
}

// --- VeskStorageBar ------------------------------------------------------------------------

VeskStorageBar::VeskStorageBar(qint64 totalBytes, qint64 freeBytes, qint64 appBytes, QString semanticsLabel,
                               QWidget *parent)
    : QWidget(parent), m_total(totalBytes), m_free(freeBytes), m_app(appBytes)
{
    setAccessibleName(semanticsLabel);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(8);
}

// At least 1, so that paintEvent() can divide by it and the clamps in segments() get a valid
// range.
qint64 VeskStorageBar::total() const { return std::max<qint64>(1, m_total); }

std::vector<VeskStorageBar::Segment> VeskStorageBar::segments() const
{
    const qint64 t = total();
    const qint64 free = std::clamp<qint64>(m_free, 0, t);
    // Clamped after the free space, so free space wins when the numbers do not add up. A total of
    // 100 with 30 free and 90 for the app gives app 70, other 0 and free 30. The upper bound
    // cannot be negative because free is at most t.
    const qint64 app = std::clamp<qint64>(m_app, 0, t - free);
    const qint64 other = t - free - app;
    std::vector<Segment> out;
    // Empty parts are left out, and the order of these tests is the order of drawing from left to
    // right. The sizes kept always add up to total(); if all three inputs are 0, that is a single
    // `other` part of 1.
    if (app > 0)
        out.push_back({Part::app, app});
    if (other > 0)
        out.push_back({Part::other, other});
    if (free > 0)
        out.push_back({Part::free, free});
    return out;
}

QSize VeskStorageBar::sizeHint() const { return QSize(240, 8); }

void VeskStorageBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), corner::xs, corner::xs);
    p.setClipPath(pill);
    // The same total that segments() divides up, so the widths together fill the bar.
    const double t = double(total());
    double x = 0;
    for (const Segment &s : segments()) {
        const double w = width() * double(s.bytes) / t;
        const QColor c = s.part == Part::app ? brandPrimaryOrToken(this) : s.part == Part::other ? set.surface4 : set.surface2;
        p.fillRect(QRectF(x, 0, w, height()), c);
        x += w;
    }
}

// --- dashed border ---------------------------------------------------------------------------

std::vector<std::pair<double, double>> DashedBorderPainter::dashes(double length)
{
    // Dashes of 6 repeat every 11, leaving gaps of 5, and the last one is cut at the end of the
    // outline. A length of 24 gives 0 to 6, 11 to 17 and 22 to 24.
    std::vector<std::pair<double, double>> out;
    for (double d = 0; d < length; d += 11)
        out.emplace_back(d, std::min(d + 6, length));
    return out;
}

void DashedBorderPainter::paint(QPainter &p, const QSizeF &size) const
{
    QPainterPath path;
    // Inset by half the 1.5 px pen, so the stroke stays inside the given size. The radius shrinks
    // by the same amount to keep the corners parallel to the outer edge.
    const QRectF box = QRectF(QPointF(0, 0), size).adjusted(0.75, 0.75, -0.75, -0.75);
    const double r = std::max(0.0, radius - 0.75);
    path.addRoundedRect(box, r, r);
    // The outline is walked once as a polyline. Asking the path for each
    // point by its distance along it (percentAtLength, pointAtPercent)
    // measures the whole path again every time, which made a large drop
    // zone take tens of milliseconds per frame.
    const QList<QPolygonF> contours = path.toSubpathPolygons();
    // At least two points are needed, because the walk below reads vertex 1 straight away.
    if (contours.isEmpty() || contours.front().size() < 2)
        return;
    const QPolygonF &outline = contours.front();
    std::vector<double> along(size_t(outline.size()), 0.0); // distance from the start at each vertex
    for (qsizetype i = 1; i < outline.size(); ++i)
        along[size_t(i)] = along[size_t(i - 1)] + QLineF(outline[i - 1], outline[i]).length();
    qsizetype next = 1; // the first vertex beyond the last point asked for
    // Interpolates the point at distance `s` between the two vertices around it. `next` only moves
    // forward, so distances must be asked for in rising order, as the dashes are; going back would
    // give a point on the wrong edge.
    const auto pointAt = [&](double s) {
        while (next + 1 < outline.size() && along[size_t(next)] < s)
            ++next;
        const double from = along[size_t(next - 1)], span = along[size_t(next)] - from;
        // Two vertices at the same place give a span of 0, and the test avoids dividing by it.
        const double t = span > 0 ? std::clamp((s - from) / span, 0.0, 1.0) : 0.0;
        return outline[next - 1] + (outline[next] - outline[next - 1]) * t;
    };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const auto &[from, to] : dashes(along.back())) {
        QPainterPath dash;
        dash.moveTo(pointAt(from));
        // Adds the vertices that fall inside the dash, so that it follows the corner and does not
        // cut across it. With vertices at 12 and 25, the dash from 11 to 17 goes through the one
        // at 12 and ends 5/13 of the way along the next edge. `next` stays in range because `to`
        // is never beyond the last vertex.
        while (next < outline.size() && along[size_t(next)] < to) {
            dash.lineTo(outline[next]);
            ++next;
        }
        dash.lineTo(pointAt(to));
        p.drawPath(dash);
    }
    p.restore();
}

VeskDashedBorder::VeskDashedBorder(QColor color, double radius, QWidget *child, QWidget *parent)
    : QWidget(parent), m_painter{std::move(color), radius}, m_child(child)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes this widget the child's parent, and with zero margins the child covers the
    // whole area. Qt paints children after their parent, so the dashes lie beneath the child.
    if (child)
        layout->addWidget(child);
}

void VeskDashedBorder::setColor(const QColor &color)
{
    const DashedBorderPainter next{color, m_painter.radius};
    // Avoids a repaint when nothing visible changes, which helps because VeskDropZone calls this
    // on every setDragActive().
    if (next.shouldRepaint(m_painter)) {
        m_painter = next;
        update();
    }
}

void VeskDashedBorder::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    m_painter.paint(p, size());
}

// --- drop illustration and zone ----------------------------------------------------------------

VeskDropIllustration::VeskDropIllustration(QString icon, double iconStrokeScale, QWidget *parent)
    : QWidget(parent), m_icon(std::move(icon)), m_strokeScale(iconStrokeScale)
{
    // Lets the mouse through to the widget beneath, so a click on the picture still reaches the
    // drop zone.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

// Just encloses both tiles: the right one ends at 40.81 + 58.788 = 99.6 across and 8.83 + 58.788 =
// 67.6 down.
QSize VeskDropIllustration::sizeHint() const { return QSize(100, 68); }

void VeskDropIllustration::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const AppColorsExt set = AppColorsContext::colors(this);
    auto tile = [&](QPointF topLeft, const QColor &fill, const QString &asset, const QColor &glyph, double stroke,
                    double degrees, std::optional<BoxShadow> shadow) {
        // 58.788 is the bounding box of a 48 px square turned by 15 degrees, 48 * (cos 15 + sin
        // 15). `topLeft` is therefore the corner of the turned tile's box, not of the square
        // itself.
        const QPointF centre = topLeft + QPointF(58.788 / 2, 58.788 / 2);
        p.save();
        // Moving to the centre before rotating makes the tile turn about its own middle, so the
        // square and icon below are given relative to (0, 0).
        p.translate(centre);
        p.rotate(degrees);
        const QRectF square(-24, -24, 48, 48);
        if (shadow)
            ShadowPainter::paint(p, square, 6.052, *shadow);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(square, 6.052, 6.052);
        paintIcon(p, QRectF(-12, -12, 24, 24), asset, glyph, stroke);
        p.restore();
    };
    tile(QPointF(40.81, 8.83), set.surface3, m_icon, set.iconSecondary, m_strokeScale, 15, std::nullopt);
    // Drawn second, so it overlaps the tile on the right.
    tile(QPointF(0, 0), set.brandTint, QStringLiteral("assets/icons/icon_share.svg"), brandPrimaryOrToken(this), 0.8,
         -15, BoxShadow{argb(0x05000000), QPointF(0, 4), 2, 0});
}

VeskDropZone::VeskDropZone(VeskDropZoneConfig config, QWidget *parent) : QWidget(parent), m_config(std::move(config))
{
    installControlAccessibility();
    if (m_config.semanticsLabel)
        setAccessibleName(*m_config.semanticsLabel);
    setCursor(Qt::ArrowCursor);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new VeskDropIllustration(m_config.icon, m_config.iconStrokeScale, content), 0, Qt::AlignHCenter);
    if (m_config.title) {
        column->addSpacing(24);
        column->addWidget(new KitText(*m_config.title,
                                      [](const AppColorsExt &s) { return AppTextStyles::headerM(s.textPrimary); },
                                      KitText::Mode::singleLine, Qt::AlignHCenter, content),
                          0, Qt::AlignHCenter);
    }
    if (m_config.subtitle) {
        // The gap is 8 below a title, but 24 when the subtitle follows the illustration directly.
        column->addSpacing(m_config.title ? 8 : 24);
        column->addWidget(new KitText(*m_config.subtitle,
                                      [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); },
                                      KitText::Mode::singleLine, Qt::AlignHCenter, content),
                          0, Qt::AlignHCenter);
    }
    if (m_config.option) {
        column->addSpacing(24);
        m_config.option->setAccessibleName(QString());
        column->addWidget(m_config.option, 0, Qt::AlignHCenter);
    }

    auto *padded = new QWidget;
    auto *inner = new QVBoxLayout(padded);
    inner->setContentsMargins(m_config.padding);
    // The padding sits outside the holder, so it is taken off the minimum height. A minHeight of
    // 240 with 24 above and below leaves 192, within which the content is centred; padding larger
    // than minHeight gives 0.
    const int contentMin = std::max(0, int(m_config.minHeight) - m_config.padding.top() - m_config.padding.bottom());
    auto *holder = new QWidget(padded);
    holder->setMinimumHeight(contentMin);
    auto *centre = new QVBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(content, 0, Qt::AlignCenter);
    inner->addWidget(holder);

    // `padded` has no parent until the border's layout adopts it here. The border fills the zone,
    // so its dashes run along the zone's edge.
    m_border = new VeskDashedBorder(outlineColor(), 16, padded, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_border);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QColor VeskDropZone::outlineColor() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    return m_config.isDragActive ? brandPrimaryOrToken(this) : set.border;
}

void VeskDropZone::setDragActive(bool active)
{
    m_config.isDragActive = active;
    // The border keeps a copy of its colour, so changing the flag alone would not show.
    m_border->setColor(outlineColor());
}

bool VeskDropZone::event(QEvent *event)
{
    // The zone's own fill is looked up at every paint, but the stored outline colour has to be
    // renewed when the theme changes.
    if (event->type() == ThemeChangeEvent::type())
        m_border->setColor(outlineColor());
    return QWidget::event(event);
}

void VeskDropZone::accessiblePress()
{
    // Works on a copy, so the function object stays alive while it runs even if the callback
    // replaces the config or deletes the zone. Nothing may touch the zone after the call for the
    // same reason.
    if (const auto callback = m_config.onTap)
        callback();
}

void VeskDropZone::mousePressEvent(QMouseEvent *event)
{
    // With an option widget inside, or without a callback, the mouse does not tap the zone, and
    // the ignored press passes on to the parent widget.
    if (m_config.onTap && !m_config.option)
        event->accept();
    else
        event->ignore();
}

void VeskDropZone::mouseReleaseEvent(QMouseEvent *event)
{
    // The tap counts on release, so dragging off the zone before letting go cancels it.
    if (event->button() != Qt::LeftButton || m_config.option || !rect().contains(event->position().toPoint()))
        return;
    if (const auto callback = m_config.onTap)
        callback();
}

void VeskDropZone::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColorsContext::colors(this).surface1);
    p.drawRoundedRect(QRectF(rect()), corner::xxl, corner::xxl);
}

} // namespace corvane::ui
