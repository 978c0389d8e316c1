#include "editor_ui/views/thin_scroll_bar.h"

#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>

namespace corvane::ui {

namespace {

constexpr int kGutter = 12;
constexpr int kThickness = 4;
constexpr int kEndMargin = 2;   // between the thumb and the track's ends
constexpr int kMinThumb = 24;   // the thumb's shortest length

// Lays out and draws the thin bar: the whole bar is the groove (no arrow
// buttons), the thumb's box spans the gutter across and its drawn part is
// the centred 4 px of it. Everything else (hit testing, the slider's logic)
// is the base style's, over these rectangles.
class ThinScrollBarStyle final : public QProxyStyle {
public:
    // A Fusion of its own: the application's style is not made this one's
    // base, so no other widget is laid out through it.
    ThinScrollBarStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        switch (metric) {
        case PM_ScrollBarExtent:
            return kGutter;
        case PM_ScrollBarSliderMin:
            return kMinThumb + 2 * kEndMargin;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_ScrollBar_ContextMenu)
            return false;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl part,
                         const QWidget *widget) const override
    {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const QRect all = bar->rect;
        const bool vertical = bar->orientation == Qt::Vertical;
        const int length = vertical ? all.height() : all.width();
        const int range = bar->maximum - bar->minimum;
        const int thumbLength = range <= 0 ? length
                                           : std::clamp(int(qint64(length) * bar->pageStep / (range + bar->pageStep)),
                                                        std::min(length, kMinThumb + 2 * kEndMargin), length);
        const int thumbStart = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                       length - thumbLength, bar->upsideDown);
        const auto along = [&](int start, int size) {
            return vertical ? QRect(all.x(), all.y() + start, all.width(), size)
                            : QRect(all.x() + start, all.y(), size, all.height());
        };
        switch (part) {
        case SC_ScrollBarGroove:
            return all;
        case SC_ScrollBarSlider:
            return along(thumbStart, thumbLength);
        case SC_ScrollBarSubPage:
            return along(0, thumbStart);
        case SC_ScrollBarAddPage:
            return along(thumbStart + thumbLength, length - thumbStart - thumbLength);
        default: // the arrow buttons and the first and last buttons: none
            return {};
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        if (bar->maximum <= bar->minimum)
            return; // nothing to scroll: a clear track
        const AppColorsExt set = AppColorsContext::colors(widget);
        const bool hovered = (bar->state & State_MouseOver) && (bar->activeSubControls & SC_ScrollBarSlider);
        const bool vertical = bar->orientation == Qt::Vertical;
        const int across = (kGutter - kThickness) / 2;
        const QRect thumb = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget)
                                .adjusted(vertical ? across : kEndMargin, vertical ? kEndMargin : across,
                                          vertical ? -across : -kEndMargin, vertical ? -kEndMargin : -across);
        if (thumb.isEmpty())
            return;
        QPainterPath path;
        path.addRoundedRect(QRectF(thumb), kThickness / 2.0, kThickness / 2.0);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(path, hovered ? set.textSecondary : set.textDisabled);
        painter->restore();
    }
};

QStyle *thinScrollBarStyle()
{
    static auto *style = new ThinScrollBarStyle; // shared by every thin bar, for the process
    return style;
}

} // namespace

ThinScrollBar::ThinScrollBar(Qt::Orientation orientation, QWidget *parent) : QScrollBar(orientation, parent)
{
    setStyle(thinScrollBarStyle());
    // The thumb brightens under the pointer.
    setAttribute(Qt::WA_Hover);
}

bool ThinScrollBar::event(QEvent *event)
{
    if (event->type() == ThemeChangeEvent::type())
        update(); // the thumb's colours are the theme's
    return QScrollBar::event(event);
}

} // namespace corvane::ui
