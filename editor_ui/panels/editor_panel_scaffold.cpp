/*
 * Assembles a panel from a header, a body and an optional footer, and keeps two overlays in place
 * above them. The body either fills the space left or sits in a scroll area made here. The fade
 * under the header takes its opacity from a scroll bar, through follow and measure. The fade and
 * the trailing widget belong to no layout, so placeOverlays must run whenever the geometry beneath
 * them may have changed: on resize, layout request and show.
 */
#include "editor_ui/panels/editor_panel_scaffold.h"

#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/utils/scroll_fades.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/keyboard_focus_ring.h"
#include "editor_ui/views/thin_scroll_bar.h"
#include "editor_ui/views/vesk_icon.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QQueue>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace corvane::ui {

// Searches breadth first, so the shallowest scroll area wins over one nested deeper, and root
// itself counts. Root must not be null; the result is null when there is no scroll area.
QAbstractScrollArea *outermostScrollArea(QWidget *root)
{
    QQueue<QWidget *> queue;
    queue.enqueue(root);
    while (!queue.isEmpty()) {
        QWidget *w = queue.dequeue();
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            return area;
        for (QObject *child : w->children())
            if (auto *cw = qobject_cast<QWidget *>(child))
                queue.enqueue(cw);
    }
    return nullptr;
}

// --- PanelHeaderFade -------------------------------------------------------------

PanelHeaderFade::PanelHeaderFade(double height, QWidget *parent) : QWidget(parent), m_height(height)
{
    // The band lies over the top of the body, so clicks and wheel turns have to reach what is
    // below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void PanelHeaderFade::follow(QAbstractScrollArea *area)
{
    // Old links go first, or the bar of an area followed earlier would still trigger measuring.
    // Passing null just stops following and brings the opacity target to 0.
    for (const auto &c : m_links)
        disconnect(c);
    m_links.clear();
    m_area = area;
    if (area) {
        QScrollBar *bar = area->verticalScrollBar();
        m_links.push_back(connect(bar, &QScrollBar::valueChanged, this, [this] { measure(); }));
        // The range can change while the value stays put, for example when content grows, and that
        // alone can alter the fade.
        m_links.push_back(connect(bar, &QScrollBar::rangeChanged, this, [this] { measure(); }));
    }
    measure();
}

void PanelHeaderFade::measure()
{
    double next = 0;
    if (m_area) {
        const QScrollBar *bar = m_area->verticalScrollBar();
        // Both the length and the position are taken relative to the bar's minimum, so a range
        // that does not start at 0 works too.
        next = leadingFadeOpacity(bar->maximum() - bar->minimum(), bar->value() - bar->minimum());
    }
    // Changes below one hundredth are not worth a repaint.
    if (std::abs(next - m_opacity) < 0.01)
        return;
    m_opacity = next;
    update();
}

void PanelHeaderFade::paintEvent(QPaintEvent *)
{
    if (m_opacity <= 0)
        return;
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    QColor top = set.surface1;
    QColor clear = top;
    // Same colour at zero alpha, so only the opacity changes down the band.
    clear.setAlpha(0);
    QLinearGradient g(0, 0, 0, m_height);
    g.setColorAt(0, top);
    g.setColorAt(1, clear);
    p.setOpacity(m_opacity);
    p.fillRect(QRectF(0, 0, width(), m_height), g);
}

// --- EditorPanelScaffold -----------------------------------------------------------

EditorPanelScaffold::EditorPanelScaffold(EditorPanelScaffoldConfig config, QWidget *parent)
    : QWidget(parent), m_display(config.display), m_headerPadding(config.headerPadding)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new QWidget(this);
    auto *headerColumn = new QVBoxLayout(m_header);
    // No bottom margin here: the gap below the header is the 24 px top margin of the body's
    // layout.
    headerColumn->setContentsMargins(config.headerPadding.left(), config.headerPadding.top(),
                                     config.headerPadding.right(), 0);
    headerColumn->setSpacing(0);
    m_titleRow = new QWidget(m_header);
    auto *row = new QHBoxLayout(m_titleRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_icon = new VeskIcon(config.iconAsset, VeskIconSize::small, std::nullopt, std::nullopt, m_titleRow);
    row->addWidget(m_icon);
    m_title = new KitText(config.title, [](const AppColorsExt &set) { return AppTextStyles::bodyMediumM(set.textPrimary); },
                          KitText::Mode::elided, Qt::AlignLeft, m_titleRow);
    // The stretch gives the title all the width the icon leaves, and longer text is elided.
    row->addWidget(m_title, 1);
    headerColumn->addWidget(m_titleRow);
    if (config.description) {
        headerColumn->addSpacing(16);
        m_description = new KitText(
            *config.description, [](const AppColorsExt &set) { return AppTextStyles::bodyRegularS(set.textSecondary); },
            KitText::Mode::wrapped, Qt::AlignLeft, m_header);
        headerColumn->addWidget(m_description);
    }
    column->addWidget(m_header);

    const QMargins pad = config.bodyPadding;
    // The body starts without a parent; the layout it is added to further down gives it one. With
    // no builder an empty widget takes its place, so the code below always has something to lay
    // out.
    QWidget *body = config.bodyBuilder ? config.bodyBuilder(nullptr) : new QWidget;
    m_body = body;
    if (config.footer) {
        m_footer = config.footer;
        m_footer->setObjectName(QStringLiteral("editor_panel_footer"));
    }

    if (m_display == EditorPanelDisplay::stretch) {
        m_bodyArea = new QWidget(this);
        auto *inner = new QVBoxLayout(m_bodyArea);
        inner->setContentsMargins(pad.left(), 24, pad.right(), pad.bottom());
        inner->setSpacing(0);
        // The body takes all spare height, which keeps the footer at the panel's bottom edge. Any
        // scrolling is left to the body itself.
        inner->addWidget(body, 1);
        if (m_footer) {
            inner->addSpacing(16);
            inner->addWidget(m_footer);
        }
        column->addWidget(m_bodyArea, 1);
    } else {
        m_scroll = new QScrollArea(this);
        m_scroll->setObjectName(QStringLiteral("editor_panel_scroll"));
        m_scroll->setFrameShape(QFrame::NoFrame);
        // Lets the content grow to the viewport's height. Without it the stretch in a short body
        // would have no room to fill.
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The scroll area takes ownership and deletes its former bar, so this has to come before
        // the fade connects to the bar.
        m_scroll->setVerticalScrollBar(new ThinScrollBar(Qt::Vertical));
        m_scroll->viewport()->setAutoFillBackground(false);
        // A Tab stop of its own, so a long body scrolls from the keys: what
        // is out of sight in it is no Tab stop until it is scrolled in.
        markKeyboardFocus(m_scroll);
        auto *content = new QWidget;
        content->setAutoFillBackground(false);
        auto *inner = new QVBoxLayout(content);
        inner->setSpacing(0);
        if (m_footer) {
            // The footer sits at the bottom of a short body and follows a long one.
            inner->setContentsMargins(pad.left(), 24, pad.right(), pad.bottom());
            inner->addWidget(body);
            inner->addStretch(1);
            inner->addSpacing(16);
            inner->addWidget(m_footer);
        } else {
            inner->setContentsMargins(pad.left(), 24, pad.right(), pad.bottom());
            inner->addWidget(body);
            // Takes up the spare height, so a short body stays at the top.
            inner->addStretch(1);
        }
        m_scroll->setWidget(content);
        content->setAutoFillBackground(false); // setWidget turns it on; the panel background shows through
        m_scroll->setAutoFillBackground(false);
        m_bodyArea = m_scroll;
        column->addWidget(m_scroll, 1);
    }

    m_fade = new PanelHeaderFade(config.fadeHeight, this);
    // In stretch mode the body is searched once, now. A scroll area added to it later is not
    // followed, and a body without one leaves the fade invisible.
    m_fade->follow(m_display == EditorPanelDisplay::scroll ? m_scroll : outermostScrollArea(body));

    if (config.headerTrailing) {
        // Laid over the title row's right end; it may be taller than the row.
        m_trailing = config.headerTrailing;
        m_trailing->setParent(this);
        // setParent hides a widget, so it must be shown again.
        m_trailing->show();
    }
    restyle();
}

void EditorPanelScaffold::restyle()
{
    m_icon->setColor(AppColorsContext::colors(this).iconPrimary);
}

bool EditorPanelScaffold::event(QEvent *event)
{
    // A panel made before it joins its window (a kept-alive tab) takes the
    // window's theme whenever it is shown, not only on a theme change.
    if (event->type() == ThemeChangeEvent::type() || event->type() == QEvent::Show)
        restyle();
    // A layout request comes when a child's size hint changes. That can move the body area or
    // alter the trailing widget's size while the panel keeps its own, so resizeEvent alone would
    // miss it.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        placeOverlays();
    return QWidget::event(event);
}

void EditorPanelScaffold::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

void EditorPanelScaffold::placeOverlays()
{
    if (m_bodyArea) {
        const QRect area = m_bodyArea->geometry();
        // Rounded up so that a fractional band height is not cut: 23.5 gives 24 rows.
        m_fade->setGeometry(area.x(), area.y(), area.width(), int(std::ceil(m_fade->bandHeight())));
        m_fade->raise();
    }
    if (m_trailing) {
        const QSize hint = m_trailing->sizeHint();
        // The title row is nested in the header, so its position is mapped to panel coordinates,
        // the ones setGeometry needs here.
        const QRect rowBox(m_titleRow->mapTo(this, QPoint(0, 0)), m_titleRow->size());
        // Right-aligned by size hint: a panel 320 wide with a right padding of 16 and a hint of 80
        // gives x = 224.
        const int x = width() - m_headerPadding.right() - hint.width();
        // Centred on the row and free to stick out of it: a row at y 12 with height 20 has its
        // centre at 21, so a hint 32 high starts at 5.
        const int y = rowBox.center().y() - hint.height() / 2;
        m_trailing->setGeometry(x, y, hint.width(), hint.height());
        // Raised after the fade, so it ends up on top where the two overlap.
        m_trailing->raise();
    }
}

} // namespace corvane::ui
