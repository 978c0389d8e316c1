#pragma once

// The collapsible side panel at the right of the editor: a rail of tab tiles
// along its right edge and, left of it, the panel of the active tab framed
// by an EditorPanelScaffold. Tapping the active tile collapses the panel to
// the bare rail; tapping another opens that tab. Whether the panel is
// collapsed is shared with the owner through a bool notifier.

#include "corvane/notifier.h"
#include "editor_ui/panels/editor_panel_scaffold.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"

#include <QMap>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::ui {

class AnimatedValue;
class EditorRailTile;

// One tab of the rail. Builders that take a `previous` view may hand it back
// reconfigured (it keeps its state) or return a new one.
struct EditorTabSpec {
    QString id;
    QString iconAsset;
    QString label; // tile caption, accessibility label and panel title
    std::optional<QString> description;
    std::function<QWidget *(QWidget *parent)> bodyBuilder;
    EditorPanelDisplay display = EditorPanelDisplay::scroll;
    std::optional<QMargins> padding;
    std::function<QWidget *(QWidget *parent)> headerTrailing; // none: no header controls
    std::optional<QMargins> bodyPadding;
    bool keepAlive = false;
    std::function<QWidget *(QWidget *parent, bool active, QWidget *previous)> badgeBuilder;
    std::function<void()> onSelected;
    std::function<QWidget *(QWidget *parent, bool active, int tapCount, QWidget *previous)> glyphBuilder;
    std::optional<QString> feedbackPrompt;
};

struct EditorTabsConfig {
    std::vector<EditorTabSpec> tabs;
    QString initialTabId;
    double panelWidth = 320;
    QPointer<BoolNotifier> collapsedNotifier;
    QMargins defaultPadding{20, 12, 20, 12};
    std::function<QWidget *(QWidget *parent, const QString &tabId, const QString &prompt)> footerBuilder;
};

class CORVANE_UI_EXPORT EditorTabs : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRailWidth = 56;
    static constexpr int kTopStrip = 48;
    static constexpr std::chrono::milliseconds kDuration{160};

    explicit EditorTabs(EditorTabsConfig config, KitTime time = KitTime::system(), QWidget *parent = nullptr);
    ~EditorTabs() override;

    // "editor_rail_tile_" and the id: the object name of a tab's tile.
    static QString railTileKey(const QString &id);
    // The colour of a tile's glyph: the palette's on-selection colour when
    // active, else the theme's primary icon colour.
    static QColor tileGlyphColor(const QWidget *context, bool active);

    const EditorTabsConfig &config() const { return m_config; }
    // New inputs: kept-alive panels stay built; the active panel of a tab
    // without keep-alive is built again from its new spec.
    void setConfig(EditorTabsConfig config);

    std::optional<QString> activeId() const { return m_activeId; }
    const EditorTabSpec *activeSpec() const;
    std::optional<QString> hoveredId() const { return m_hoveredId; }
    bool isCollapsed() const { return m_collapsed; }
    int tapCount(const QString &id) const { return m_tapCounts.value(id, 0); }
    // The outer width now and where it is heading (56 collapsed, panel + 73 expanded).
    double currentWidth() const;
    double targetWidth() const;
    double panelOpacity() const;
    double expandedWidth() const { return m_config.panelWidth + 16 + 1 + kRailWidth; }

    EditorRailTile *tile(const QString &id) const;
    // The panel (scaffold) of a tab while it is built; null otherwise.
    EditorPanelScaffold *panel(const QString &id) const;
    QWidget *panelArea() const { return m_panelArea; }
    QWidget *rail() const { return m_railColumn; }

    // A tap on a tile, as the pointer or the keyboard gives it.
    void tapTile(const QString &id);
    void hoverTile(const std::optional<QString> &id);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void listenTo(BoolNotifier *notifier);
    void setCollapsed(bool collapsed, bool animate = true);
    void rebuild();
    void rebuildTiles();
    void rebuildPanels(bool respec);
    EditorPanelScaffold *buildPanel(const EditorTabSpec &spec, QWidget *parent);
    void layoutChildren();
    void applyWidth();
    const EditorTabSpec *specById(const QString &id) const;

    EditorTabsConfig m_config;
    KitTime m_time;
    std::optional<QString> m_activeId;
    std::optional<QString> m_hoveredId;
    bool m_collapsed = false;
    QMap<QString, int> m_tapCounts;
    QPointer<BoolNotifier> m_listened;
    QMetaObject::Connection m_listener;
    std::unique_ptr<AnimatedValue> m_width;
    std::unique_ptr<AnimatedValue> m_opacity;

    QWidget *m_panelArea = nullptr;  // clipped, left of the rail
    QWidget *m_panelStack = nullptr; // fixed panel width inside the area
    QWidget *m_panelVeil = nullptr;  // fades the panel in and out
    QWidget *m_railColumn = nullptr;
    class QScrollArea *m_railScroll = nullptr;
    std::vector<EditorRailTile *> m_tiles;
    QMap<QString, QPointer<EditorPanelScaffold>> m_layers; // kept-alive panels
    QPointer<EditorPanelScaffold> m_transient;             // the active panel without keep-alive
    QString m_transientId;
};

// One tile of the rail: a 40 px rounded box with the tab's glyph, an optional
// badge over it and the caption under it.
class EditorRailTile : public QWidget, public AccessibleButtonNode {
    Q_OBJECT
public:
    EditorRailTile(QString id, QWidget *parent = nullptr);
    const QString &tabId() const { return m_id; }
    void setState(QString label, bool active, bool hovered);
    void setGlyph(QWidget *glyph);
    void setBadge(QWidget *badge);
    QWidget *glyph() const { return m_glyph; }
    QWidget *badge() const { return m_badge; }
    bool isActive() const { return m_active; }
    QColor boxColor() const;
    std::function<void()> onTap;
    std::function<void()> onEnter;

    QSize sizeHint() const override;
    QString accessibleButtonLabel() const override { return m_label; }
    bool accessibleIsButton() const override { return true; }
    void accessiblePress() override;
    std::optional<bool> accessibleChecked() const override { return m_active; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    bool event(QEvent *event) override;

private:
    void placeParts();
    QString m_id;
    QString m_label;
    bool m_active = false;
    bool m_hovered = false;
    bool m_keyboardFocus = false;
    QPointer<QWidget> m_glyph;
    QPointer<QWidget> m_badge;
};

} // namespace corvane::ui
