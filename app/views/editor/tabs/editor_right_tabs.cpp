/*
 * Assembles the editor's side panel by describing five tabs as specs and handing them to a
 * ui::EditorTabs. The specs hold closures rather than widgets, so a body or header action comes
 * into being when one of those closures is called. Bodies and header actions pass through
 * gatePanel(), which wraps them in a LockedPanelGate and records it in m_gates. Later lock changes
 * walk that list, while gates made afterwards take the state stored in m_config.panelsEnabled.
 */
#include "app/views/editor/tabs/editor_right_tabs.h"

#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/views/editor/tabs/animated_tab_icons.h"
#include "app/views/editor/tabs/locked_panel_gate.h"
#include "app/views/editor/tabs/mixer_tab.h"
#include "app/views/editor/tabs/spatial_tab.h"
#include "app/views/editor/tabs/vantel_tab.h"
#include "editor_ui/panels/editor_tabs.h"

#include <QVBoxLayout>

namespace corvane {

EditorRightTabs::EditorRightTabs(EditorRightTabsConfig config, QWidget *parent)
    : QWidget(parent), m_config(std::move(config)), m_reset(new SpatialReset(this))
{
    setObjectName(QStringLiteral("editor_right_tabs"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Must come before addWidget(), because buildTabs() is what sets m_tabs. It also captures
    // m_reset, which the initializer list has already created by now.
    buildTabs();
    layout->addWidget(m_tabs);
}

EditorRightTabs::~EditorRightTabs() = default;

// Entries whose gate was destroyed along with its tab are skipped here rather than erased, since
// the method is const. The raw pointers returned are good only until the tabs next drop a panel,
// so don't store them.
std::vector<LockedPanelGate *> EditorRightTabs::gates() const
{
    std::vector<LockedPanelGate *> live;
    for (const auto &g : m_gates)
        if (g)
            live.push_back(g);
    return live;
}

void EditorRightTabs::setPanelsEnabled(bool enabled)
{
    // Stored before the loop so that a gate built later by gatePanel() starts in the same state as
    // those switched here.
    m_config.panelsEnabled = enabled;
    // Dropping the dead entries first is what lets the loop below dereference g without a null
    // check.
    std::erase_if(m_gates, [](const QPointer<LockedPanelGate> &g) { return g.isNull(); });
    for (const auto &g : m_gates)
        g->setLocked(!enabled);
}

QWidget *EditorRightTabs::gatePanel(QWidget *child)
{
    // A builder may return no widget. Passing the null on keeps an empty gate from appearing in
    // its place.
    if (!child)
        return nullptr;
    // Every panel is wrapped, so the lock can follow "View changes" in place.
    auto *gate = new LockedPanelGate(child, !m_config.panelsEnabled, [this] {
        // Read at tap time through this, and copied to the stack so the function stays alive even
        // if the call leads to m_config being changed.
        if (m_config.onLockedTap) {
            const auto callback = m_config.onLockedTap;
            callback();
        }
    });
    // Tabs can build their panels again and again, so dead entries are cleared on each addition.
    // Otherwise the list would grow with every rebuild until the next setPanelsEnabled().
    std::erase_if(m_gates, [](const QPointer<LockedPanelGate> &g) { return g.isNull(); });
    m_gates.emplace_back(gate);
    return gate;
}

void EditorRightTabs::buildTabs()
{
    // The closures below keep their own copy of the context, so changing m_config.panels after
    // construction would not reach them. The session and contacts inside are QPointers and turn
    // null if those objects go away.
    const EditorPanelsContext panels = m_config.panels;
    const ui::KitTime time = panels.time;
    // The closures hold a QPointer because they may run after the assistant cubit is gone, in
    // which case selecting a tab simply reports nothing.
    QPointer<EditorAssistantCubit> assistant = m_config.assistantCubit;
    const auto viewed = [assistant] {
        if (assistant)
            assistant->markAssistantTabViewed();
    };
    const auto hidden = [assistant] {
        if (assistant)
            assistant->markAssistantTabHidden();
    };
    // Works in two steps: the outer call fixes the tab id and the time, and the closure it returns
    // is called with the tile's current state. It passes previous along so that buildTabGlyph()
    // can keep a running animation.
    const auto glyph = [time](QString id) {
        return [time, id](QWidget *parent, bool active, int taps, QWidget *previous) {
            return buildTabGlyph(id, parent, active, taps, previous, time);
        };
    };

    std::vector<ui::EditorTabSpec> tabs;
    {
        ui::EditorTabSpec t;
        t.id = QStringLiteral("assistant");
        t.label = QStringLiteral("Quillo");
        t.iconAsset = QStringLiteral("assets/icons/icon_star_ai.svg");
        t.display = ui::EditorPanelDisplay::stretch;
        t.keepAlive = true;
        t.bodyPadding = QMargins(8, 8, 8, 8);
        // Without a configured body the builder makes a plain empty widget, so the gate still has
        // a child to lock.
        const auto body = m_config.assistantBody;
        t.bodyBuilder = [this, body](QWidget *parent) { return gatePanel(body ? body(parent) : new QWidget(parent)); };
        // headerTrailing stays unset when no builder was supplied, instead of holding a closure
        // that would call an empty function.
        if (const auto trailing = m_config.assistantHeaderTrailing)
            t.headerTrailing = [this, trailing](QWidget *parent) { return gatePanel(trailing(parent)); };
        // Passed on without a gate, so the unread badge is neither dimmed nor blocked while the
        // panels are locked.
        t.badgeBuilder = m_config.assistantBadge;
        t.onSelected = viewed;
        t.glyphBuilder = glyph(t.id);
        tabs.push_back(std::move(t));
    }
    {
        ui::EditorTabSpec t;
        t.id = QStringLiteral("mixer");
        t.label = QStringLiteral("Mixer");
        t.iconAsset = QStringLiteral("assets/icons/icon_filter_settings_sort.svg");
        t.description =
            QStringLiteral("Balance each speaker's level so the whole conversation sits at one comfortable, even volume.");
        // The toggle and the body are built separately, each with its own gate and context copy.
        // What they share is the session, through which a change made by one can reach the other.
        t.headerTrailing = [this, panels](QWidget *parent) { return gatePanel(new MixerAutoToggle(panels, parent)); };
        t.bodyBuilder = [this, panels](QWidget *parent) { return gatePanel(new MixerTabBody(panels, parent)); };
        t.onSelected = hidden;
        t.glyphBuilder = glyph(t.id);
        t.feedbackPrompt = QStringLiteral("How is the mixer working?");
        tabs.push_back(std::move(t));
    }
    {
        ui::EditorTabSpec t;
        t.id = QStringLiteral("vantel");
        t.label = QStringLiteral("VANTEL");
        t.iconAsset = QStringLiteral("assets/icons/icon_vantel_aperture.svg");
        t.description = QStringLiteral("Add warmth, clarity and broadcast polish to every voice, by hand or on Auto.");
        t.headerTrailing = [this, panels](QWidget *parent) {
            return gatePanel(new VantelHeaderActions(panels, parent));
        };
        t.bodyBuilder = [this, panels](QWidget *parent) { return gatePanel(new VantelTabBody(panels, parent)); };
        t.onSelected = hidden;
        t.glyphBuilder = glyph(t.id);
        t.feedbackPrompt = QStringLiteral("How is VANTEL sounding?");
        tabs.push_back(std::move(t));
    }
    {
        ui::EditorTabSpec t;
        t.id = QStringLiteral("effects");
        t.label = QStringLiteral("Effects");
        t.iconAsset = QStringLiteral("assets/icons/icon_effects_speaker.svg");
        t.description = QStringLiteral(
            "Clean up the recording: level background noise, tame room reverb and repair plosives.");
        t.padding = QMargins(24, 24, 24, 24);
        const auto body = m_config.effectsBody;
        t.bodyBuilder = [this, body](QWidget *parent) { return gatePanel(body ? body(parent) : new QWidget(parent)); };
        t.onSelected = hidden;
        t.glyphBuilder = glyph(t.id);
        t.feedbackPrompt = QStringLiteral("How are the effects working?");
        tabs.push_back(std::move(t));
    }
    {
        ui::EditorTabSpec t;
        t.id = QStringLiteral("spatial");
        t.label = QStringLiteral("Spatial");
        t.iconAsset = QStringLiteral("assets/icons/icon_spatial.svg");
        t.description = QStringLiteral("Place each speaker around the listener for a natural, immersive stereo picture "
                                       "of the conversation.");
        // The header button and the body are made by separate closures, so they meet through this
        // one object. It belongs to the whole side panel and therefore outlives a body that is
        // closed and rebuilt.
        QPointer<SpatialReset> reset = m_reset;
        t.headerTrailing = [this, reset, time](QWidget *parent) {
            return gatePanel(new SpatialResetButton(reset, time, parent));
        };
        t.bodyBuilder = [this, panels, reset](QWidget *parent) {
            return gatePanel(new SpatialTabBody(panels, reset, parent));
        };
        t.onSelected = hidden;
        t.glyphBuilder = glyph(t.id);
        t.feedbackPrompt = QStringLiteral("How is spatial working?");
        tabs.push_back(std::move(t));
    }

    ui::EditorTabsConfig c;
    c.tabs = std::move(tabs);
    // Has to match the id of one of the specs above, here the first.
    c.initialTabId = QStringLiteral("assistant");
    c.panelWidth = 320;
    c.collapsedNotifier = m_config.panelCollapsed;
    c.defaultPadding = QMargins(20, 12, 20, 12);
    c.footerBuilder = m_config.footerBuilder;
    m_tabs = new ui::EditorTabs(std::move(c), time, this);
}

} // namespace corvane
