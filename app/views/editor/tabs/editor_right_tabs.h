#pragma once

// The editor's right-hand side panel: the tab rail with the assistant Quillo,
// Mixer, VANTEL, Effects and Spatial. It owns none of the session; it reads
// the editing session and the assistant the page hands in. The assistant's
// and the effects' bodies (and the feedback footer) come from their own
// builders. While "View changes" is on every panel and header action is
// locked: dimmed to 45 %, and a tap on it runs onLockedTap.

#include "app/app_export.h"
#include "app/views/editor/tabs/editor_panels_context.h"
#include "corvane/notifier.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace corvane {

namespace ui {
class EditorTabs;
}
class EditorAssistantCubit;
class LockedPanelGate;
class SpatialReset;

struct EditorRightTabsConfig {
    EditorPanelsContext panels{}; // the session, contacts and time every panel uses
    QPointer<EditorAssistantCubit> assistantCubit{};
    QPointer<BoolNotifier> panelCollapsed{}; // the editor view's side-panel flag
    bool panelsEnabled = true;             // false exactly while "View changes" is on
    std::function<void()> onLockedTap{};   // shows "Turn off View changes to edit"

    // Built by their own modules: the assistant's panel, its header options
    // and unread badge, the effects panel and the feedback footer.
    std::function<QWidget *(QWidget *parent)> assistantBody{};
    std::function<QWidget *(QWidget *parent)> assistantHeaderTrailing{};
    std::function<QWidget *(QWidget *parent, bool active, QWidget *previous)> assistantBadge{};
    std::function<QWidget *(QWidget *parent)> effectsBody{};
    std::function<QWidget *(QWidget *parent, const QString &tabId, const QString &prompt)> footerBuilder{};
};

class CORVANE_APP_EXPORT EditorRightTabs : public QWidget {
    Q_OBJECT
public:
    explicit EditorRightTabs(EditorRightTabsConfig config, QWidget *parent = nullptr);
    ~EditorRightTabs() override;

    // Follows "View changes": locks or unlocks every panel and header action
    // in place, without reopening the tab.
    void setPanelsEnabled(bool enabled);
    bool panelsEnabled() const { return m_config.panelsEnabled; }

    ui::EditorTabs *tabs() const { return m_tabs; }
    SpatialReset *spatialReset() const { return m_reset; }
    // The live lock wrappers (panels and header actions).
    std::vector<LockedPanelGate *> gates() const;

private:
    QWidget *gatePanel(QWidget *child);
    void buildTabs();

    EditorRightTabsConfig m_config;
    ui::EditorTabs *m_tabs = nullptr;
    SpatialReset *m_reset = nullptr;
    std::vector<QPointer<LockedPanelGate>> m_gates;
};

} // namespace corvane
