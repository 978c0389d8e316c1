/*
 * Keeps a rail of tab tiles, the panels beside it and two animated values in step with a small
 * state: the active id, the hovered id and the collapsed flag. Taps, new configs and outside
 * changes of the shared notifier set that state first and then call rebuild(), which reads it to
 * sync tiles and panels and to pick animation targets; a hover refreshes the tiles alone. The
 * animated width resizes the whole widget, the animated opacity decides how far a veil covers the
 * panel, and both end in layoutChildren(). Tiles report back through callbacks that carry their
 * tab id.
 */
#include "editor_ui/panels/editor_tabs.h"

#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace corvane::ui {

namespace {

constexpr int kTileBox = 40;
constexpr int kCaptionGap = 4;

TextStyle railCaptionStyle(const AppColorsExt &set, bool active)
{
    return AppTextStyles::bodyMediumXS(active ? set.textPrimary : set.textSecondary);
}

// Paints the panel background over the panel area, so the panel fades in and
// out without an opacity effect (the panels' own lock uses one).
class PanelVeil : public QWidget {
public:
    explicit PanelVeil(QWidget *parent) : QWidget(parent)
    {
        // The veil is raised above the panel even at coverage 0, so it has to let pointer events
        // through to the controls beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // What shows through a half transparent veil is the panel itself, so Qt must not fill a
        // background before paintEvent runs.
        setAttribute(Qt::WA_NoSystemBackground);
    }
    double coverage = 0; // 1: the panel is hidden entirely

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (coverage <= 0)
            return;
        QPainter p(this);
        QColor veil = AppColorsContext::colors(this).surface1;
        veil.setAlphaF(float(std::clamp(coverage, 0.0, 1.0)));
        p.fillRect(rect(), veil);
    }
};

} // namespace

// --- EditorRailTile ----------------------------------------------------------------

EditorRailTile::EditorRailTile(QString id, QWidget *parent) : QWidget(parent), m_id(std::move(id))
{
    installControlAccessibility();
    setObjectName(EditorTabs::railTileKey(m_id));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

void EditorRailTile::setState(QString label, bool active, bool hovered)
{
    // rebuildTiles() calls this on each pass, also for a mere hover elsewhere in the rail, so an
    // unchanged tile skips the new layout and repaint.
    if (label == m_label && active == m_active && hovered == m_hovered)
        return;
    m_label = std::move(label);
    m_active = active;
    m_hovered = hovered;
    setAccessibleName(m_label);
    updateGeometry();
    update();
}

void EditorRailTile::setGlyph(QWidget *glyph)
{
    // A glyph builder may hand back the view it was given; retiring it here would throw away the
    // state it wants to keep.
    if (glyph == m_glyph)
        return;
    if (m_glyph)
        retireWidget(m_glyph);
    m_glyph = glyph;
    if (glyph) {
        // Qt hides a widget when it moves to a new parent, so show() has to follow. Pointer events
        // pass through the glyph and reach the tile, which handles the click.
        glyph->setParent(this);
        glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
        glyph->show();
    }
    placeParts();
}

void EditorRailTile::setBadge(QWidget *badge)
{
    if (badge == m_badge)
        return;
    if (m_badge)
        retireWidget(m_badge);
    m_badge = badge;
    if (badge) {
        badge->setParent(this);
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        badge->show();
        badge->raise();
    }
    placeParts();
}

// Active wins over hovered, so the selected tile keeps its fill under the pointer. The transparent
// result tells paintEvent to draw no box.
QColor EditorRailTile::boxColor() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    // The hover tint is one step up from the panel background, the selected fill two.
    if (m_active)
        return set.hoverElevation(set.hoverElevation(set.surface1));
    if (m_hovered)
        return set.hoverElevation(set.surface1);
    return Qt::transparent;
}

QSize EditorRailTile::sizeHint() const
{
    const TextStyle style = railCaptionStyle(AppColorsContext::colors(this), m_active);
    const QFontMetricsF fm(style.font());
    // A caption font 15.2 px high gives 40 + 4 + 16 = 60 px; rounding up keeps the last pixel row
    // of the text.
    return {kTileBox, kTileBox + kCaptionGap + int(std::ceil(fm.height()))};
}

void EditorRailTile::placeParts()
{
    const QRect box(0, 0, kTileBox, kTileBox);
    if (m_glyph) {
        const QSize s = m_glyph->sizeHint().isValid() ? m_glyph->sizeHint() : QSize(16, 16);
        // Moves the glyph's centre onto the box's centre. In integer rects a 16 px glyph has its
        // centre at 7 and the 40 px box at 19, so the glyph lands at 12 with 12 px left on both
        // sides.
        m_glyph->setGeometry(QRect(QPoint(0, 0), s).translated(box.center() - QRect(QPoint(0, 0), s).center()));
    }
    if (m_badge) {
        // Over the box, unclipped within the tile.
        m_badge->setGeometry(rect());
        // A glyph set after the badge is stacked above it as the newer child, so the badge is
        // lifted again on each placement.
        m_badge->raise();
    }
}

void EditorRailTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeParts();
}

void EditorRailTile::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, kTileBox, kTileBox);
    const QColor fill = boxColor();
    if (fill.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, corner::m, corner::m);
    }
    if (m_keyboardFocus)
        paintFocusRing(p, box, 8, set.brand);
    const TextStyle style = railCaptionStyle(set, m_active);
    p.setFont(style.font());
    p.setPen(style.color.value_or(set.textPrimary));
    const QRectF caption(0, kTileBox + kCaptionGap, width(), height() - kTileBox - kCaptionGap);
    const QFontMetricsF fm(style.font());
    // Captions may be wider than the tile; they stay centred under the box.
    const QRectF wide = caption.adjusted(-8, 0, 8, 0);
    p.drawText(wide, Qt::AlignHCenter | Qt::AlignTop, fm.elidedText(m_label, Qt::ElideRight, wide.width()));
}

void EditorRailTile::accessiblePress()
{
    if (!onTap)
        return;
    // The call may lead to a rebuild that replaces this tile or its onTap; the local copy keeps
    // the callable alive until it returns.
    const auto callback = onTap;
    callback();
}

void EditorRailTile::mouseReleaseEvent(QMouseEvent *event)
{
    // The tap counts on release and only inside the tile, so the user can press, drag off and let
    // go without switching tabs.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        accessiblePress();
}

void EditorRailTile::keyPressEvent(QKeyEvent *event)
{
    if (!pressOnKey(event, [this] { accessiblePress(); }))
        QWidget::keyPressEvent(event);
}

void EditorRailTile::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (onEnter) {
        const auto callback = onEnter;
        callback();
    }
}

bool EditorRailTile::event(QEvent *event)
{
    // Runs ahead of the normal handling and updates m_keyboardFocus, from which paintEvent decides
    // whether to draw the focus ring.
    followKeyboardFocus(this, event, m_keyboardFocus);
    if (event->type() == ThemeChangeEvent::type())
        update();
    return QWidget::event(event);
}

// --- EditorTabs --------------------------------------------------------------------

QString EditorTabs::railTileKey(const QString &id) { return QStringLiteral("editor_rail_tile_") + id; }

QColor EditorTabs::tileGlyphColor(const QWidget *context, bool active)
{
    const AppColorsExt set = AppColorsContext::colors(context);
    return active ? set.brandOnSelection() : set.iconPrimary;
}

EditorTabs::EditorTabs(EditorTabsConfig config, KitTime time, QWidget *parent)
    : QWidget(parent), m_config(std::move(config)), m_time(time),
      m_width(std::make_unique<AnimatedValue>(time.clock, time.timers, 0)),
      m_opacity(std::make_unique<AnimatedValue>(time.clock, time.timers, 0))
{
    // The id is not checked against the tabs here; if it matches none, activeSpec() falls back to
    // the first tab.
    m_activeId = m_config.initialTabId;
    if (m_config.tabs.empty())
        m_activeId.reset();
    m_collapsed = m_config.collapsedNotifier ? m_config.collapsedNotifier->value() : false;
    listenTo(m_config.collapsedNotifier);

    m_panelArea = new QWidget(this);
    m_panelArea->setObjectName(QStringLiteral("editor_tabs_panel_area"));
    m_panelStack = new QWidget(m_panelArea);
    m_panelVeil = new PanelVeil(m_panelArea);

    m_railScroll = new QScrollArea(this);
    m_railScroll->setObjectName(QStringLiteral("editor_tabs_rail"));
    m_railScroll->setFrameShape(QFrame::NoFrame);
    m_railScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_railScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_railScroll->setWidgetResizable(true);
    // The tabs take the focus themselves; the scroll view, which shows
    // nothing for it, would be a Tab stop the user cannot see.
    m_railScroll->setFocusPolicy(Qt::NoFocus);
    m_railScroll->viewport()->setAutoFillBackground(false);
    // Leave events of the viewport clear the hover, see eventFilter().
    m_railScroll->viewport()->installEventFilter(this);
    m_railColumn = new QWidget;
    m_railColumn->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(m_railColumn);
    column->setContentsMargins(8, 12, 8, 12);
    column->setSpacing(16);
    m_railScroll->setWidget(m_railColumn);
    m_railColumn->setAutoFillBackground(false); // setWidget turns it on
    m_railScroll->setAutoFillBackground(false);

    // Connected only now because both handlers reach layoutChildren(), which dereferences the
    // panel area, stack, veil and rail scroll view created above.
    connect(m_width.get(), &AnimatedValue::valueChanged, this, [this] { applyWidth(); });
    connect(m_opacity.get(), &AnimatedValue::valueChanged, this, [this] { layoutChildren(); });
    // Both values start at their resting place instead of 0, so the widget does not open with a
    // slide and fade.
    m_width->jumpTo(targetWidth());
    m_opacity->jumpTo(m_collapsed ? 0.0 : 1.0);
    rebuild();
    applyWidth();
}

EditorTabs::~EditorTabs()
{
    // QObject would drop the connection too, but only in the base destructor, after m_listened and
    // the other members used by the handler are gone.
    disconnect(m_listener);
}

// The pointer leads into m_config.tabs and dangles once setConfig() replaces the config, so use it
// at once and do not store it.
const EditorTabSpec *EditorTabs::specById(const QString &id) const
{
    for (const auto &spec : m_config.tabs)
        if (spec.id == id)
            return &spec;
    return nullptr;
}

// Null only when there are no tabs: an unset or unknown active id yields the first tab.
const EditorTabSpec *EditorTabs::activeSpec() const
{
    if (m_config.tabs.empty())
        return nullptr;
    if (m_activeId)
        if (const EditorTabSpec *spec = specById(*m_activeId))
            return spec;
    return &m_config.tabs.front();
}

void EditorTabs::listenTo(BoolNotifier *notifier)
{
    // The old link goes first, otherwise a replaced notifier would still trigger the handler.
    disconnect(m_listener);
    m_listened = notifier;
    if (!notifier)
        return;
    m_listener = connect(notifier, &ChangeNotifier::changed, this, [this] {
        // setCollapsed() stores m_collapsed before it writes to the notifier, so the echo of that
        // write compares equal and stops here, while an outside change differs and rebuilds.
        if (!m_listened || m_listened->value() == m_collapsed)
            return; // our own write, or nothing new
        m_collapsed = m_listened->value();
        rebuild();
    });
}

void EditorTabs::setConfig(EditorTabsConfig config)
{
    // Has to be compared before the move below overwrites the old config. With the same notifier,
    // or with none in the new config, the panel keeps its current collapsed state.
    const bool newNotifier = config.collapsedNotifier != m_config.collapsedNotifier;
    m_config = std::move(config);
    if (newNotifier) {
        listenTo(m_config.collapsedNotifier);
        if (m_config.collapsedNotifier)
            m_collapsed = m_config.collapsedNotifier->value();
    }
    if (m_config.tabs.empty())
        m_activeId.reset();
    else if (!m_activeId || !specById(*m_activeId))
        m_activeId = m_config.initialTabId;
    rebuildTiles();
    // Passing true discards the active panel without keep-alive even though its id is unchanged,
    // since its spec may differ. rebuild() then passes false and so keeps the panel just built.
    rebuildPanels(true);
    rebuild();
}

double EditorTabs::targetWidth() const
{
    if (m_config.tabs.empty())
        return 0;
    // With the default panel width of 320 this is 320 + 16 + 1 + 56 = 393 expanded, and 56
    // collapsed.
    return m_collapsed ? kRailWidth : expandedWidth();
}

double EditorTabs::currentWidth() const { return m_width->value(); }
double EditorTabs::panelOpacity() const { return m_opacity->value(); }

void EditorTabs::setCollapsed(bool collapsed, bool)
{
    // The member is set before the notifier so that the listener sees no difference and does not
    // rebuild in the middle of a tap. This does not rebuild either; the caller has to.
    m_collapsed = collapsed;
    if (m_listened)
        m_listened->setValue(collapsed);
}

void EditorTabs::tapTile(const QString &id)
{
    const EditorTabSpec *tapped = specById(id);
    if (!tapped)
        return;
    const EditorTabSpec *active = activeSpec();
    // Must be read before m_activeId changes below, as it decides between toggling the panel and
    // switching tabs.
    const bool wasActive = active && active->id == id;
    // Counted before rebuild() so that the glyph builder gets the new number; taps that collapse
    // the panel count as well.
    m_tapCounts[id] = m_tapCounts.value(id, 0) + 1;
    if (wasActive) {
        setCollapsed(!m_collapsed);
    } else {
        m_activeId = id;
        setCollapsed(false);
        m_hoveredId = id;
    }
    // m_collapsed already holds the new value here. Tapping the active tile of a collapsed panel
    // reopens it, so this is false and onSelected runs; tapping it while open collapses the panel
    // and onSelected is skipped.
    const bool collapsing = wasActive && m_collapsed;
    const auto onSelected = tapped->onSelected; // a rebuild may replace the tab's description
    rebuild();
    if (!collapsing && onSelected)
        onSelected();
}

void EditorTabs::hoverTile(const std::optional<QString> &id)
{
    // Rebuilding tiles runs the glyph and badge builders, so a repeated enter on the same tile is
    // ignored.
    if (id == m_hoveredId)
        return;
    m_hoveredId = id;
    rebuildTiles();
}

EditorRailTile *EditorTabs::tile(const QString &id) const
{
    for (EditorRailTile *t : m_tiles)
        if (t->tabId() == id)
            return t;
    return nullptr;
}

EditorPanelScaffold *EditorTabs::panel(const QString &id) const
{
    if (auto layer = m_layers.value(id))
        return layer;
    if (m_transient && m_transientId == id)
        return m_transient;
    return nullptr;
}

void EditorTabs::rebuild()
{
    rebuildTiles();
    rebuildPanels(false);
    const double target = targetWidth();
    // Animations start only when a target moves, so a rebuild with the same targets lets a running
    // one finish instead of restarting its 160 ms.
    if (m_width->target() != target || m_opacity->target() != (m_collapsed ? 0.0 : 1.0)) {
        if (MotionPreference::reduceMotion()) {
            m_width->jumpTo(target);
            m_opacity->jumpTo(m_collapsed ? 0.0 : 1.0);
        } else {
            m_width->animateTo(target, kDuration, Curve::easeOutCubic);
            m_opacity->animateTo(m_collapsed ? 0.0 : 1.0, kDuration, Curve::easeOutCubic);
        }
    }
    applyWidth();
    update();
}

// Tiles are reused while the ids match in number and order, which preserves their focus, glyphs
// and badges; otherwise the whole rail is built anew.
void EditorTabs::rebuildTiles()
{
    auto *column = static_cast<QVBoxLayout *>(m_railColumn->layout());
    bool sameIds = m_tiles.size() == m_config.tabs.size();
    for (size_t i = 0; sameIds && i < m_tiles.size(); ++i)
        sameIds = m_tiles[i]->tabId() == m_config.tabs[i].id;
    if (!sameIds) {
        for (EditorRailTile *t : m_tiles)
            retireWidget(t);
        m_tiles.clear();
        // Deleting a layout item does not delete its widget; the tiles were retired above. This
        // also removes the old trailing stretch.
        while (QLayoutItem *item = column->takeAt(0))
            delete item;
        for (const auto &spec : m_config.tabs) {
            auto *t = new EditorRailTile(spec.id, m_railColumn);
            // Captured by value because `spec` refers into m_config, which a later setConfig()
            // replaces while the tile may live on.
            const QString id = spec.id;
            t->onTap = [this, id] { tapTile(id); };
            t->onEnter = [this, id] { hoverTile(id); };
            column->addWidget(t, 0, Qt::AlignHCenter);
            m_tiles.push_back(t);
        }
        column->addStretch(1);
    }
    const EditorTabSpec *active = activeSpec();
    for (size_t i = 0; i < m_tiles.size(); ++i) {
        const EditorTabSpec &spec = m_config.tabs[i];
        EditorRailTile *t = m_tiles[i];
        const bool isActive = active && active->id == spec.id;
        t->setState(spec.label, isActive, m_hoveredId == spec.id);
        // The current glyph goes in as the previous view; if the builder returns the same pointer,
        // setGlyph() leaves it in place.
        if (spec.glyphBuilder)
            t->setGlyph(spec.glyphBuilder(t, isActive, tapCount(spec.id), t->glyph()));
        else
            t->setGlyph(nullptr);
        if (spec.badgeBuilder)
            t->setBadge(spec.badgeBuilder(t, isActive, t->badge()));
        else
            t->setBadge(nullptr);
    }
}

EditorPanelScaffold *EditorTabs::buildPanel(const EditorTabSpec &spec, QWidget *parent)
{
    EditorPanelScaffoldConfig c;
    c.iconAsset = spec.iconAsset;
    c.title = spec.label;
    c.description = spec.description;
    // Built without a parent, like the footer below, because the scaffold takes both over.
    c.headerTrailing = spec.headerTrailing ? spec.headerTrailing(nullptr) : nullptr;
    c.display = spec.display;
    c.bodyBuilder = spec.bodyBuilder;
    if (spec.feedbackPrompt && m_config.footerBuilder)
        c.footer = m_config.footerBuilder(nullptr, spec.id, *spec.feedbackPrompt);
    c.headerPadding = spec.padding.value_or(m_config.defaultPadding);
    // The body falls back from its own padding to the tab's general padding and then to the config
    // default, whereas the header skips the first step.
    c.bodyPadding = spec.bodyPadding.value_or(spec.padding.value_or(m_config.defaultPadding));
    c.fadeHeight = 24;
    auto *scaffold = new EditorPanelScaffold(std::move(c), parent);
    scaffold->setObjectName(QStringLiteral("editor_tab_") + spec.id);
    return scaffold;
}

void EditorTabs::rebuildPanels(bool respec)
{
    const EditorTabSpec *active = activeSpec();
    // One layer per kept-alive tab, built once and kept while hidden.
    for (auto it = m_layers.begin(); it != m_layers.end();) {
        const EditorTabSpec *spec = specById(it.key());
        // An entry also goes when its scaffold was destroyed elsewhere and the guarded pointer is
        // null; the next loop then builds it again if the tab still wants keep-alive.
        if (!spec || !spec->keepAlive || !it.value()) {
            if (it.value())
                retireWidget(it.value());
            it = m_layers.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &spec : m_config.tabs)
        if (spec.keepAlive && !m_layers.contains(spec.id))
            m_layers.insert(spec.id, buildPanel(spec, m_panelStack));

    const bool transientWanted = active && !active->keepAlive;
    // active is dereferenced only when transientWanted holds, which implies that it is not null.
    if (m_transient && (!transientWanted || m_transientId != active->id || respec)) {
        retireWidget(m_transient);
        m_transient = nullptr;
        m_transientId.clear();
    }
    if (transientWanted && !m_transient) {
        m_transient = buildPanel(*active, m_panelStack);
        m_transientId = active->id;
    }
    for (auto it = m_layers.begin(); it != m_layers.end(); ++it)
        it.value()->setVisible(active && it.key() == active->id);
    if (m_transient) {
        // A child added to a parent that is already visible stays hidden until it is shown.
        m_transient->show();
        m_transient->raise();
    }
    layoutChildren();
}

void EditorTabs::applyWidth()
{
    // Animated widths are fractional, so 224.6 becomes 225; the check skips setFixedWidth() when
    // the rounded width has not moved.
    const int w = int(std::lround(m_width->value()));
    if (width() != w || minimumWidth() != w)
        setFixedWidth(w);
    // Needed even if the width stayed the same, as then no resize event arrives to lay out the
    // children.
    layoutChildren();
}

void EditorTabs::layoutChildren()
{
    const int areaHeight = std::max(0, height() - kTopStrip);
    // Equals the area's width when fully expanded: 393 - 57 = 336 = 320 + 16. The stack keeps this
    // width during the animation and the narrower area clips it, so panel contents do not reflow
    // on each frame. Collapsed, the area comes to 56 - 57 and is held at 0.
    const int panelBox = int(m_config.panelWidth) + 16;
    m_panelArea->setGeometry(0, kTopStrip, std::max(0, width() - (kRailWidth + 1)), areaHeight);
    m_panelStack->setGeometry(0, 0, panelBox, areaHeight);
    // Hidden kept-alive panels are sized too, so they already fit when their tab is selected.
    for (QObject *child : m_panelStack->children())
        if (auto *w = qobject_cast<QWidget *>(child))
            w->setGeometry(0, 0, panelBox, areaHeight);
    const double opacity = m_opacity->value();
    static_cast<PanelVeil *>(m_panelVeil)->coverage = 1.0 - opacity;
    m_panelVeil->setGeometry(m_panelArea->rect());
    m_panelVeil->raise();
    m_panelVeil->update();
    // A collapsed panel takes no pointer input, and hides once faded out.
    m_panelArea->setAttribute(Qt::WA_TransparentForMouseEvents, m_collapsed);
    // Visibility waits for the opacity to reach 0, so the panel is still there to fade after
    // m_collapsed has flipped.
    m_panelArea->setVisible(!(m_collapsed && opacity <= 0));
    m_railScroll->setGeometry(width() - kRailWidth, kTopStrip, kRailWidth, areaHeight);
    update();
}

QSize EditorTabs::sizeHint() const { return {int(std::lround(m_width->value())), 600}; }

void EditorTabs::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

bool EditorTabs::event(QEvent *event)
{
    if (event->type() == ThemeChangeEvent::type())
        update();
    return QWidget::event(event);
}

bool EditorTabs::eventFilter(QObject *watched, QEvent *event)
{
    // Tiles report only entering, so crossing the gap between two tiles keeps the last one
    // hovered; the hover ends when the pointer leaves the rail's viewport.
    if (watched == m_railScroll->viewport() && event->type() == QEvent::Leave)
        hoverTile(std::nullopt);
    return QWidget::eventFilter(watched, event);
}

void EditorTabs::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    const double opacity = m_opacity->value();
    // Follows the flag and not the opacity, so the background and borders go as soon as collapsing
    // starts, while the divider below fades out.
    if (!m_collapsed) {
        p.fillRect(rect(), set.surface1);
        p.fillRect(QRect(0, 0, 1, height()), set.border);
        p.fillRect(QRect(0, kTopStrip - 1, width(), 1), set.border);
    }
    if (opacity > 0) {
        p.setOpacity(opacity);
        // At an expanded width of 393 the divider is at x = 336, the one pixel between the panel
        // area and the rail.
        p.fillRect(QRect(width() - kRailWidth - 1, kTopStrip, 1, height() - kTopStrip), set.border);
    }
}

} // namespace corvane::ui
