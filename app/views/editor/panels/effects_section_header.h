#pragma once

// The heading of one block of the Effects tab, and the handle through which
// the editor page learns which box its busy overlay leaves clickable while
// breaths are scanned.

#include "app/app_export.h"
#include "editor_ui/views/control_support.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace corvane {

namespace ui {
class HoverTooltip;
}

// The editor page owns one; the Effects tab puts its "Cancel scan" box in it.
struct ScanAnchorKey {
    QPointer<QWidget> box;
};

// A small circled icon and the title in one row; with a description, resting
// the pointer on the row shows it in a tooltip above (at most 293 wide).
class CORVANE_APP_EXPORT EffectsSectionHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int circle = 24;
    static constexpr double tooltipMaxWidth = 293;
    static constexpr int tooltipOffset = 16;

    EffectsSectionHeader(QString icon, QString title, std::optional<QString> description = std::nullopt,
                         QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());

    const QString &title() const { return m_title; }
    const std::optional<QString> &description() const { return m_description; }
    ui::HoverTooltip *tooltip() const { return m_tooltip; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon;
    QString m_title;
    std::optional<QString> m_description;
    ui::HoverTooltip *m_tooltip = nullptr;
};

} // namespace corvane
