#pragma once

#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_button.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace corvane::ui {

enum class PopoverToolbarLayout { horizontal, vertical };

struct PopoverToolbarItem {
    QString icon{}; // asset path
    std::optional<QString> label{};
    std::function<void()> onPressed{}; // absent: inert
    bool constructive = false;
    ButtonVariant variant = ButtonVariant::ghost;
    bool compact = false;
    bool enabled = true;
    std::optional<QString> tooltip{};
    std::optional<VeskTooltipPosition> tooltipPosition{};
    QString key{}; // object name of the action's button (horizontal layout)

    bool isInteractive() const { return enabled && bool(onPressed); }
};

struct PopoverToolbarConfig {
    std::vector<PopoverToolbarItem> items{};
    PopoverToolbarLayout layout = PopoverToolbarLayout::horizontal;
    bool showDividers = false;
    std::function<QWidget *()> leading{};
    std::function<QWidget *()> trailing{};
    std::function<QWidget *()> footer{};
    QStringList labelsToMeasure{}; // vertical layout: the card is as wide as the widest needs
};

// A floating bar of actions: a pill of buttons (with optional dividers,
// leading and trailing views and a footer) or a vertical card of rows.
class PopoverToolbar : public QWidget, public PopoverPanelShape {
    Q_OBJECT
public:
    explicit PopoverToolbar(PopoverToolbarConfig config, QWidget *parent = nullptr, KitTime time = KitTime::system());
    // The horizontal pill's shadow falls outside it: the popover holding the
    // toolbar paints it (the vertical card has the popover panel's).
    double panelRadius() const override { return cornerRadius(); }
    std::vector<BoxShadow> panelShadows(const AppColorsExt &set) const override;
    const PopoverToolbarConfig &config() const { return m_config; }
    // The least width of a vertical card for these labels, at a text scale.
    static double measureVerticalCardMinWidth(const QStringList &labels, double textScale = 1.0);
    double cornerRadius() const;
    int dividerCount() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void buildHorizontal();
    void buildVertical();
    PopoverToolbarConfig m_config;
    KitTime m_time;
};

} // namespace corvane::ui
