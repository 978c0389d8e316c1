#pragma once

#include "editor_ui/theme/box_decoration.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/keyboard_focus_ring.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QMargins>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace corvane::ui {

struct AppColorsExt;

// A rounded outline that paints its own drop shadow outside the shape only,
// so a translucent fill never shows the shadow through it.
struct ShadowedRoundedBorder {
    QColor sideColor{};
    double sideWidth = 1;
    double radius = corner::xl;
    BoxShadow shadow;

    QPainterPath outerPath(const QRectF &rect) const;
    void paint(QPainter &painter, const QRectF &rect) const;
    ShadowedRoundedBorder scale(double t) const;
    ShadowedRoundedBorder copyWith(std::optional<QColor> color, std::optional<double> width) const;
    bool operator==(const ShadowedRoundedBorder &) const = default;
};

// The look of the dropdown's menu.
ShadowedRoundedBorder dropdownMenuShape(const AppColorsExt &set);

// The rows of a dropdown menu: a check column (kept even where unchecked)
// and the label. Owners close it; it only reports the clicked row.
struct DropdownMenuPanelConfig {
    QStringList labels{};
    std::vector<bool> checked{};
    std::function<void(int index)> onSelected{};
    std::optional<int> width{}; // absent: as wide as the widest row
    QMargins padding{8, 8, 8, 8};
    std::optional<QColor> borderColor{};
    int itemSpacing = 4;
};

class CORVANE_UI_EXPORT DropdownMenuPanel : public QWidget, public PopoverPanelShape {
    Q_OBJECT
public:
    explicit DropdownMenuPanel(DropdownMenuPanelConfig config, QWidget *parent = nullptr);
    // Its shadow falls outside its box: the popover holding it paints it.
    double panelRadius() const override { return 12; }
    std::vector<BoxShadow> panelShadows(const AppColorsExt &set) const override;
    const DropdownMenuPanelConfig &config() const { return m_config; }
    void setConfig(DropdownMenuPanelConfig config);
    int rowHeight() const { return 36; }
    QRect rowRect(int index) const;
    int rowAt(QPoint point) const;
    int hoveredRow() const { return m_hovered; }
    QSize sizeHint() const override;
    std::function<void()> onEscape;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void choose(int index);
    DropdownMenuPanelConfig m_config;
    int m_hovered = -1;
};

struct VeskDropdownTriggerConfig {
    QString label{};
    bool isOpen = false;
    double width = 0;
    std::optional<QColor> backgroundColor{};
    std::optional<QColor> borderColor{};
    std::function<void()> onTap{};
};

// The closed control's look with an explicit open flag, for owners that place
// their own menu.
class VeskDropdownTrigger : public QWidget, public AccessibleButtonNode {
    Q_OBJECT
public:
    explicit VeskDropdownTrigger(VeskDropdownTriggerConfig config, QWidget *parent = nullptr);
    void setConfig(VeskDropdownTriggerConfig config);
    const VeskDropdownTriggerConfig &config() const { return m_config; }
    // The width at which a trigger shows the widest label on one line: the
    // widest label in the body style, measured with the font, plus 62.
    static double widthForLabels(const QStringList &labels);

    QSize sizeHint() const override;
    QString accessibleButtonLabel() const override { return m_config.label; }
    bool accessibleIsButton() const override { return true; }
    void accessiblePress() override { tap(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void tap();
    VeskDropdownTriggerConfig m_config;
    KeyboardFocusRing m_focusRing{this};
};

// The type-free core of VeskDropdown: labels, which rows are checked and the
// label shown when closed.
struct DropdownCoreConfig {
    QStringList labels{};
    std::vector<bool> checked{};
    QString shownLabel{};
    double menuWidth = 0;
    bool enabled = true;
    std::function<void(int index)> onChosen{};
};

class CORVANE_UI_EXPORT DropdownControl : public QWidget, public AccessibleButtonNode {
    Q_OBJECT
public:
    explicit DropdownControl(QWidget *parent = nullptr);
    ~DropdownControl() override;
    bool isOpen() const { return m_open; }
    void toggle();
    DropdownMenuPanel *menu() const;
    const DropdownCoreConfig &core() const { return m_core; }

    QSize sizeHint() const override;
    QString accessibleButtonLabel() const override { return m_core.shownLabel; }
    bool accessibleIsButton() const override { return true; }
    void accessiblePress() override { toggle(); }

protected:
    void setCore(DropdownCoreConfig core);
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void open();
    void close();
    DropdownCoreConfig m_core;
    bool m_open = false;
    QPointer<PickerPopover> m_popover;
    QPointer<DropdownMenuPanel> m_menu;
    KeyboardFocusRing m_focusRing{this};
};

template<typename T>
struct VeskDropdownItem {
    T value;
    QString label{};
};

template<typename T>
struct VeskDropdownConfig {
    T value{};
    std::vector<VeskDropdownItem<T>> items{};
    std::function<void(const T &)> onChanged{};
    std::optional<QString> hint{};
    double width = 0; // least width of the open menu
    bool enabled = true;
};

// The label of the first item whose value equals `value`, else the hint.
template<typename T>
QString selectedDropdownLabel(const VeskDropdownConfig<T> &config)
{
    for (const auto &item : config.items)
        if (item.value == config.value)
            return item.label;
    return config.hint.value_or(QString());
}

// The single-choice selector: shows the selected label and opens a menu of
// choices below itself. The owner stores the chosen value and calls setConfig.
template<typename T>
class VeskDropdown : public DropdownControl {
public:
    explicit VeskDropdown(VeskDropdownConfig<T> config, QWidget *parent = nullptr) : DropdownControl(parent)
    {
        setConfig(std::move(config));
    }
    const VeskDropdownConfig<T> &config() const { return m_config; }
    void setConfig(VeskDropdownConfig<T> config)
    {
        m_config = std::move(config);
        DropdownCoreConfig core;
        for (const auto &item : m_config.items) {
            core.labels << item.label;
            core.checked.push_back(item.value == m_config.value);
        }
        core.shownLabel = selectedDropdownLabel(m_config);
        core.menuWidth = m_config.width;
        core.enabled = m_config.enabled;
        core.onChosen = [this](int index) {
            if (index < 0 || index >= int(m_config.items.size()) || !m_config.onChanged)
                return;
            const auto onChanged = m_config.onChanged;
            const T value = m_config.items[std::size_t(index)].value;
            onChanged(value);
        };
        setCore(std::move(core));
    }

private:
    VeskDropdownConfig<T> m_config;
};

} // namespace corvane::ui
