/*
 * Lays out a detail page by hand: an optional banner across the top, then an optional top bar and
 * the page body in a centred column. The constructor builds the top bar once from the config;
 * after that each resize or layout request places everything again from the current width. That
 * pass also works out the gutter and the content width, keeps them as metrics and signals when
 * they differ. Widgets further down the page find those metrics by walking up their parents.
 */
#include "app/views/home/detail_pane_layout.h"

#include "app/views/home/flat_layouts.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace corvane {

using namespace ui;

namespace {

constexpr double kWideContent = 1040;
constexpr double kNarrowContent = 800;
constexpr int kBackToTitle = 32;
constexpr int kTitleTop = 3;
constexpr int kActionGap = 8;
constexpr int kBackInset = 12;
// Room above and to the right of the header's rows, so that the shadows of
// buttons at its top right edge are not cut off; the rows keep their places.
constexpr int kShadowRoom = 16;

// The back control: chevron button, 8, "Back"; the whole row is tappable.
class BackRow final : public QWidget {
public:
    explicit BackRow(std::function<void()> onBack) : m_onBack(std::move(onBack))
    {
        setObjectName(QStringLiteral("detail-back-row"));
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        // The room at the top and right lies inside the row. relayout() moves the whole bar up and
        // widens it by the same amount, so the chevron still starts at the column's top.
        row->setContentsMargins(kBackInset, kShadowRoom, kShadowRoom, 0);
        row->setSpacing(8);
        VeskButtonConfig chevron;
        chevron.icon = iconAsset(QStringLiteral("icon_chevron_left"));
        chevron.size = ButtonSize::medium;
        chevron.variant = ButtonVariant::secondary;
        chevron.onPressed = m_onBack;
        row->addWidget(new VeskButton(std::move(chevron)));
        row->addWidget(new KitText(QStringLiteral("Back"), [](const AppColorsExt &s) {
            return AppTextStyles::bodyRegularM(s.textSecondary);
        }));
        // Page actions land here when the page has a back control but no title; the stretch before
        // them holds them at the right edge.
        m_actions = new QHBoxLayout;
        m_actions->setSpacing(kActionGap);
        row->addStretch(1);
        row->addLayout(m_actions);
    }
    QHBoxLayout *actions() const { return m_actions; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A release outside the row does nothing, so a press can be taken back by dragging off it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onBack) {
            // Going back may delete this row and m_onBack with it; the copy keeps the function
            // alive until it returns.
            const auto callback = m_onBack;
            callback();
        }
    }

private:
    std::function<void()> m_onBack;
    QHBoxLayout *m_actions = nullptr;
};

} // namespace

std::optional<DetailPaneMetrics> DetailPaneMetrics::maybeOf(const QWidget *widget)
{
    // The walk starts at the widget itself, so a DetailPaneLayout passed in gives its own metrics.
    // Before its first relayout() these are still the defaults of the struct.
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (const auto *layout = qobject_cast<const DetailPaneLayout *>(w))
            return layout->metrics();
    return std::nullopt;
}

DetailPaneMetrics DetailPaneMetrics::of(const QWidget *widget)
{
    const auto metrics = maybeOf(widget);
    if (!metrics)
        throw std::logic_error("DetailPaneMetrics::of: no DetailPaneLayout above the widget");
    return *metrics;
}

DeletedItemBanner::DeletedItemBanner(QString message, std::function<void()> onRecover, std::function<void()> onDelete,
                                     QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DeletedItemBanner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(24, 8, 24, 8);
    row->setSpacing(24);
    auto *text = new KitText(std::move(message), [](const AppColorsExt &) {
        // White on the red bar in either brightness.
        return AppTextStyles::bodyRegularM(AppColorsExt::dark().textPrimary);
    }, KitText::Mode::scaledDown);
    text->setObjectName(QStringLiteral("banner-message"));
    // The whole message on one line, made smaller where the bar is narrow.
    row->addWidget(text, 1);
    const auto button = [](QString label, QString icon, std::function<void()> action) {
        VeskButtonConfig c;
        c.label = std::move(label);
        c.icon = iconAsset(icon);
        c.size = ButtonSize::large;
        c.variant = ButtonVariant::ghost;
        c.foregroundColor = AppColorsExt::dark().textPrimary;
        c.onPressed = std::move(action);
        return new VeskButton(std::move(c));
    };
    row->addWidget(button(QStringLiteral("Recover"), QStringLiteral("icon_undo"), std::move(onRecover)));
    row->addWidget(button(QStringLiteral("Delete"), QStringLiteral("icon_trash"), std::move(onDelete)));
}

// relayout() takes only the height from here and stretches the bar to the pane's width, so the bar
// is 56 high whatever its message.
QSize DeletedItemBanner::sizeHint() const { return QSize(400, 56); }

void DeletedItemBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AppColorsContext::colors(this).destructive);
}

DetailPaneLayout::DetailPaneLayout(DetailPaneLayoutConfig config, QWidget *parent)
    : QWidget(parent)
    , m_config(std::move(config))
{
    setObjectName(QStringLiteral("DetailPaneLayout"));
    build();
}

double DetailPaneLayout::horizontalGutterFor(double width)
{
    if (width <= 0)
        return 48;
    // The 4 % holds between 600 and 1200: a width of 500 gives 20, raised to 24; 1000 gives 40;
    // 1500 gives 60, cut to 48.
    return std::clamp(width * 0.04, 24.0, 48.0);
}

double DetailPaneLayout::contentMaxWidthFor(bool narrow, double width)
{
    // A width of 1000 leaves 1000 - 2 * 40 = 920, which a narrow page cuts to 800 and a wide one
    // keeps.
    const double content = width - 2 * horizontalGutterFor(width);
    if (content <= 0)
        return 0;
    return std::clamp(content, 0.0, narrow ? kNarrowContent : kWideContent);
}

// Banner, body and top bar become children without a layout on this widget, so relayout() alone
// sets their geometry. A new direct child needs a place there too.
void DetailPaneLayout::build()
{
    const bool hasTopBar = m_config.onBack || m_config.title || !m_config.actions.empty();
    if (m_config.banner)
        m_config.banner->setParent(this);
    if (m_config.child)
        m_config.child->setParent(this);
    // m_topBar then stays null, and relayout() starts the body right below the top padding.
    if (!hasTopBar)
        return;
    m_topBar = new QWidget(this);
    m_topBar->setObjectName(QStringLiteral("detail-top-bar"));
    auto *column = new QVBoxLayout(m_topBar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto addTitleRow = [&] {
        m_titleRow = new QWidget;
        m_titleRow->setObjectName(QStringLiteral("detail-title-row"));
        auto *row = flatRow(m_titleRow);
        // Below a back row, the back row has the room above.
        row->setContentsMargins(0, m_config.onBack ? 0 : kShadowRoom, kShadowRoom, 0);
        if (m_config.title) {
            // The holder lowers the title by kTitleTop without moving the actions, which are
            // aligned to the top of the row on their own.
            auto *holder = new QWidget;
            auto *inner = new QVBoxLayout(holder);
            inner->setContentsMargins(0, kTitleTop, 0, 0);
            inner->addWidget(m_config.title);
            row->addWidget(holder, 1, Qt::AlignTop);
        } else {
            row->addStretch(1);
        }
        for (QWidget *action : m_config.actions) {
            row->addSpacing(kActionGap);
            row->addWidget(action, 0, Qt::AlignTop);
        }
        column->addWidget(m_titleRow);
    };
    // Three shapes: no back control gives the title row alone; back without a title puts the
    // actions into the back row, so m_titleRow stays null; back with a title stacks both rows.
    if (!m_config.onBack) {
        addTitleRow();
    } else if (!m_config.title) {
        auto *back = new BackRow(m_config.onBack);
        for (QWidget *action : m_config.actions)
            back->actions()->addWidget(action);
        m_backRow = back;
        column->addWidget(back);
    } else {
        m_backRow = new BackRow(m_config.onBack);
        column->addWidget(m_backRow);
        column->addSpacing(kBackToTitle);
        addTitleRow();
    }
}

void DetailPaneLayout::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

bool DetailPaneLayout::event(QEvent *event)
{
    // The top bar asks for another height when its title grows or shrinks
    // (a long title wrapping onto another line): place it and the body again.
    if (event->type() == QEvent::LayoutRequest)
        relayout();
    return QWidget::event(event);
}

void DetailPaneLayout::relayout()
{
    int top = 0;
    // The banner ignores the gutters and pushes everything below it down by its height.
    if (m_config.banner) {
        const int h = m_config.banner->sizeHint().height();
        m_config.banner->setGeometry(0, 0, width(), h);
        top = h;
    }
    const double paneWidth = width();
    const DetailPaneMetrics next{paneWidth, horizontalGutterFor(paneWidth),
                                 contentMaxWidthFor(m_config.narrow, paneWidth), m_config.narrow};
    const int gutter = int(next.gutter);
    const int rightGutter = m_config.bleedRight && m_topBar ? 0 : gutter;
    const QRect area(gutter, top + int(topPadding), std::max(0, width() - gutter - rightGutter),
                     std::max(0, height() - top - int(topPadding)));
    // The column: limited to the content width and centred at the top.
    const int columnWidth = int(std::min<double>(next.contentMaxWidth, std::max(0, width() - 2 * gutter)));
    // In a pane 1400 wide the gutter is 48 and the content 1304, cut to 1040, so the column starts
    // at 48 + (1304 - 1040) / 2 = 180.
    const int columnLeft = gutter + std::max(0, (width() - 2 * gutter - columnWidth) / 2);
    int y = area.top();
    if (m_topBar) {
        const int h = m_topBar->sizeHint().height();
        // The bar sticks out of the column by kShadowRoom at the top and right, which the margins
        // inside it take back. With y at 24 and a height of 60 it covers 8 to 68, and the body
        // starts at 68 plus headerGap. Change the margins and these offsets together.
        m_topBar->setGeometry(columnLeft, y - kShadowRoom, columnWidth + kShadowRoom, h);
        y += h - kShadowRoom + int(m_config.headerGap);
    }
    if (m_config.child) {
        // A bleeding body runs from the gutter to the pane's right edge and is not held to the
        // column's width. Without a top bar the flag has no effect.
        if (m_config.bleedRight && m_topBar)
            m_config.child->setGeometry(area.left(), y, width() - area.left(), std::max(0, height() - y));
        else
            m_config.child->setGeometry(columnLeft, y, columnWidth, std::max(0, height() - y));
    }
    // Sent after the children are placed, so listeners see the new geometry. The metrics depend on
    // width and narrow alone; a change of height sends nothing.
    if (next != m_metrics) {
        m_metrics = next;
        emit metricsChanged(m_metrics);
    }
}

} // namespace corvane
