/*
 * Builds a toolbar from its config once, in the constructor, and paints the panel behind it. The
 * horizontal layout lines up buttons with optional dividers, leading and trailing views and a
 * footer; the vertical layout stacks rows that paint and handle clicks themselves. Corner radius
 * and shadows depend on the same layout choice and are also offered to the holder of the toolbar,
 * so that its panel matches. Later changes need a new toolbar, as nothing rebuilds the children.
 */
#include "editor_ui/views/popover_toolbar.h"

#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane::ui {

namespace {

// Shared by both kinds of horizontal button, so a row of mixed variants has one height.
constexpr int kItemHeight = 32;

class Divider : public QWidget {
public:
    Divider()
    {
        // dividerCount() finds dividers by this name, so the two strings must stay equal.
        setObjectName(QStringLiteral("toolbar-divider"));
        setFixedSize(1, 20);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), AppColorsContext::colors(this).surface4);
    }
};

// Translates an item to a button config. Tooltips open below unless the item says otherwise, and
// flat is set for buttons that have no ghost pill around them.
VeskButtonConfig buttonFor(const PopoverToolbarItem &item, bool flat)
{
    VeskButtonConfig config;
    config.icon = item.icon;
    config.label = item.label;
    config.size = ButtonSize::small;
    config.variant = item.variant;
    config.onPressed = item.onPressed;
    config.enabled = item.enabled;
    config.isConstructive = item.constructive;
    config.tooltip = item.tooltip;
    config.tooltipPosition = item.tooltipPosition.value_or(VeskTooltipPosition::bottom);
    config.compact = item.compact;
    config.flat = flat;
    return config;
}

// A ghost action in a pill that fills and outlines itself while hovered.
class GhostToolbarButton : public QWidget {
public:
    // Only the interactive flag is kept from the item; the click itself is handled by the inner
    // button, which holds the callback.
    GhostToolbarButton(const PopoverToolbarItem &item, KitTime time) : m_interactive(item.isInteractive())
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 0, 8, 0);
        auto *button = new VeskButton(buttonFor(item, false), nullptr, time);
        // The key names the inner button and not this wrapper, so a lookup by name finds the
        // widget that reacts.
        if (!item.key.isEmpty())
            button->setObjectName(item.key);
        layout->addWidget(button);
        setFixedHeight(kItemHeight);
    }

protected:
    void enterEvent(QEnterEvent *) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        m_hovered = false;
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        // An inert item still tracks the pointer but shows no hover pill.
        if (!m_hovered || !m_interactive)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColorsExt set = AppColorsContext::colors(this);
        p.setPen(QPen(set.border, 1));
        p.setBrush(set.surface3);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }

private:
    bool m_interactive;
    bool m_hovered = false;
};

// One row of the vertical card.
class VerticalToolbarRow : public QWidget {
public:
    explicit VerticalToolbarRow(PopoverToolbarItem item) : m_item(std::move(item))
    {
        setCursor(Qt::ArrowCursor);
        if (m_item.tooltip)
            setToolTip(*m_item.tooltip);
    }
    // The 48 pixels are the horizontal parts of paintEvent: 12 left, 16 icon, 8 space and 12
    // right. A change there must be repeated here and in measureVerticalCardMinWidth.
    QSize sizeHint() const override
    {
        const QFontMetricsF m(AppTextStyles::bodyRegularM().font());
        return QSize(int(std::ceil(m.horizontalAdvance(m_item.label.value_or(QString())))) + 48,
                     int(std::ceil(m.height())) + 16);
    }

protected:
    void enterEvent(QEnterEvent *) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        m_hovered = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Releasing outside the row cancels the click. The interactive check also ensures that the
        // callback is not empty before it is called.
        if (event->button() != Qt::LeftButton || !m_item.isInteractive() ||
            !rect().contains(event->position().toPoint()))
            return;
        // Called through a local copy, because the handler may close the popover and destroy this
        // row together with its stored function. Nothing after the call may touch members.
        const auto onPressed = m_item.onPressed;
        onPressed();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColorsExt set = AppColorsContext::colors(this);
        if (m_hovered && m_item.isInteractive()) {
            p.setPen(Qt::NoPen);
            p.setBrush(set.hoverElevation(set.surface1));
            p.drawRoundedRect(QRectF(rect()), corner::m, corner::m);
        }
        // Only the enabled flag dims the row: an enabled item without a callback keeps the primary
        // ink although it does not react.
        const QColor ink = m_item.enabled ? set.textPrimary : set.textSecondary;
        const QRectF glyph(12, (height() - 16) / 2.0, 16, 16);
        paintIcon(p, glyph, m_item.icon, ink);
        p.setFont(AppTextStyles::bodyRegularM().font());
        p.setPen(ink);
        const QRectF text(glyph.right() + 8, 0, width() - glyph.right() - 8 - 12, height());
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(p.font()).elidedText(m_item.label.value_or(QString()), Qt::ElideRight, text.width()));
    }

private:
    PopoverToolbarItem m_item;
    bool m_hovered = false;
};

} // namespace

// The config is moved into the member first, so the build methods read m_config and not the
// emptied parameter.
PopoverToolbar::PopoverToolbar(PopoverToolbarConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    setObjectName(QStringLiteral("PopoverToolbar"));
    if (m_config.layout == PopoverToolbarLayout::horizontal)
        buildHorizontal();
    else
        buildVertical();
}

// A row needs its label plus 48 pixels; the card adds 16 for its margins and 2 more. A widest
// label of 100 gives 166, and an empty list gives 18.
double PopoverToolbar::measureVerticalCardMinWidth(const QStringList &labels, double textScale)
{
    QFont font = AppTextStyles::bodyRegularM().font();
    // A scale of zero or less counts as 1. The size is rounded to whole pixels and kept at 1 or
    // more: 14 at scale 1.5 becomes 21.
    font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * (textScale > 0 ? textScale : 1.0)))));
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QString &label : labels)
        widest = std::max(widest, metrics.horizontalAdvance(label) + 48);
    return widest + 16 + 2;
}

std::vector<BoxShadow> PopoverToolbar::panelShadows(const AppColorsExt &set) const
{
    if (m_config.layout == PopoverToolbarLayout::vertical)
        return popoverDecoration(set).shadows;
    return {set.elevationShadow()};
}

// The 100 stands for fully rounded: paintEvent limits it to half the height. A footer makes the
// panel taller, so a fixed radius of 12 replaces the pill.
double PopoverToolbar::cornerRadius() const
{
    if (m_config.layout == PopoverToolbarLayout::vertical)
        return 12;
    return m_config.footer ? 12 : 100;
}

// Searches all descendants, so a widget of the same name inside a leading, trailing or footer view
// counts too.
int PopoverToolbar::dividerCount() const
{
    return int(findChildren<QWidget *>(QStringLiteral("toolbar-divider")).size());
}

void PopoverToolbar::buildHorizontal()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    column->addLayout(row);
    bool first = true;
    // Puts space, and a divider if configured, before each element except the first one. Three
    // items and a trailing view with dividers on give three dividers.
    auto separate = [&] {
        if (first) {
            first = false;
            return;
        }
        row->addSpacing(4);
        if (m_config.showDividers) {
            row->addWidget(new Divider, 0, Qt::AlignVCenter);
            row->addSpacing(4);
        }
    };
    // The leading view brings its own divider and does not touch the first flag, so the first item
    // does not add a second one.
    if (m_config.leading) {
        row->addSpacing(4);
        row->addWidget(m_config.leading(), 0, Qt::AlignVCenter);
        row->addSpacing(4);
        row->addWidget(new Divider, 0, Qt::AlignVCenter); // always after a leading view
        row->addSpacing(8);
    }
    for (const PopoverToolbarItem &item : m_config.items) {
        separate();
        QWidget *w = nullptr;
        // Plain ghost actions get the hover pill wrapper; constructive ones and the other variants
        // become flat buttons directly.
        if (item.variant == ButtonVariant::ghost && !item.constructive) {
            w = new GhostToolbarButton(item, m_time);
        } else {
            auto *button = new VeskButton(buttonFor(item, true), nullptr, m_time);
            if (!item.key.isEmpty())
                button->setObjectName(item.key);
            button->setFixedHeight(kItemHeight);
            w = button;
        }
        // The widgets are created without a parent; the layout, already attached to the toolbar,
        // makes them its children.
        row->addWidget(w, 0, Qt::AlignVCenter);
    }
    if (m_config.trailing) {
        separate();
        row->addSpacing(4);
        row->addWidget(m_config.trailing(), 0, Qt::AlignVCenter);
        row->addSpacing(4);
    }
    // The footer sits below the row in an extra widget that supplies its margins.
    if (m_config.footer) {
        auto *footer = new QWidget;
        auto *box = new QVBoxLayout(footer);
        box->setContentsMargins(12, 4, 12, 4);
        box->addWidget(m_config.footer());
        column->addWidget(footer);
    }
}

void PopoverToolbar::buildVertical()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    for (const PopoverToolbarItem &item : m_config.items)
        column->addWidget(new VerticalToolbarRow(item));
    // Applies only when labels are given; otherwise the rows' size hints decide the width.
    // Rounding up keeps the widest label from being elided by a fraction.
    if (!m_config.labelsToMeasure.isEmpty())
        setMinimumWidth(int(std::ceil(measureVerticalCardMinWidth(m_config.labelsToMeasure))));
}

void PopoverToolbar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A 40 pixel bar has a box of 39, so the radius of 100 becomes 19.5 and the ends are half
    // circles.
    const double radius = std::min(cornerRadius(), box.height() / 2);
    if (m_config.layout == PopoverToolbarLayout::vertical) {
        // Border and fill are dereferenced without a check, so popoverDecoration has to supply
        // both.
        const BoxDecoration d = popoverDecoration(set);
        p.setPen(QPen(*d.borderColor, 1));
        p.setBrush(*d.fill);
    } else {
        p.setPen(QPen(set.surface4, 1));
        p.setBrush(set.surface2);
    }
    p.drawRoundedRect(box, radius, radius);
}

} // namespace corvane::ui
