#pragma once

#include "app/app_export.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/vesk_button.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace corvane {

namespace ui {
class BaseListItem;
class HoverTooltip;
class VeskIconButton;
} // namespace ui

// The sidebar's "Import" row: a plus button and the title; a tap imports,
// except while an import is starting, when neither the row nor the button
// reacts. Its tooltip names the Ctrl+O shortcut.
class SidebarImportRow : public QWidget {
    Q_OBJECT
public:
    explicit SidebarImportRow(std::function<void()> onImport, QWidget *parent = nullptr,
                              ui::KitTime time = ui::KitTime::system());

    void setImportStarting(bool starting);
    bool importStarting() const { return m_starting; }
    bool hovered() const { return m_hovered; }
    ui::BaseListItem *item() const { return m_item; }
    ui::VeskIconButton *iconButton() const { return m_icon; }
    ui::HoverTooltip *tooltip() const { return m_tooltip; }
    QString tooltipText() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void tap();
    void syncIcon();

    std::function<void()> m_onImport;
    ui::KitTime m_time;
    bool m_starting = false;
    bool m_hovered = false;
    ui::BaseListItem *m_item = nullptr;
    QPointer<ui::VeskIconButton> m_icon;
    ui::HoverTooltip *m_tooltip = nullptr;
};

} // namespace corvane
