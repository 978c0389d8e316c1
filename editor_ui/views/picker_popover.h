#pragma once

#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/theme/box_decoration.h"
#include "editor_ui/ui_export.h"

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace corvane::ui {

struct AppColorsExt;
class OverlayEntry;

// How a popover lines up with its target: centred, left edges, or right edges.
enum class PopoverAnchor { topCenter, topLeft, topRight };

// Where a popover goes: exactly one of left and right is set (distances from
// the overlay's left and right edges), and the top.
struct PopoverPlacement {
    std::optional<double> left{};
    std::optional<double> right{};
    double top = 0;
    bool operator==(const PopoverPlacement &) const = default;
};

inline constexpr double kPopoverMargin = 16;

// The placement rules: prefer the side the offset's dy asks for, fall back to
// the other, clamp inside the overlay with a 16 px margin.
PopoverPlacement placePopover(QSizeF overlay, QRectF target, QSizeF popover, PopoverAnchor anchor, QPointF offset);

// An anchor that belongs to no view: a point (a click, a caret) or a box
// captured once, in global coordinates.
struct DummyRenderBox {
    QPoint globalPosition;
    QSize size{0, 0};
};

// A popover's anchor: a view's box, or a DummyRenderBox.
struct PopoverTarget {
    QPointer<QWidget> view{};
    std::optional<DummyRenderBox> box{};
    static PopoverTarget of(QWidget *view) { return {view, std::nullopt}; }
    static PopoverTarget at(QPoint global, QSize size = QSize(0, 0)) { return {nullptr, DummyRenderBox{global, size}}; }
    // The anchor's box in global coordinates (empty when its view is gone).
    std::optional<QRect> globalRect() const;
};

// The rounded panel every popover of the kit sits on.
BoxDecoration popoverDecoration(const AppColorsExt &set);

// Content that draws its own rounded panel (the popover panel, the dropdown
// menu, the toolbar pill) names the panel's corner radius and shadows; the
// placed popover paints those shadows in the room around the content, where
// the content's own painting would be clipped away.
class PopoverPanelShape {
public:
    virtual ~PopoverPanelShape() = default;
    virtual double panelRadius() const = 0;
    virtual std::vector<BoxShadow> panelShadows(const AppColorsExt &set) const = 0;
};

struct PopoverBackgroundConfig {
    std::optional<int> width{};
    QMargins padding{};
    std::optional<int> maxHeight{};
};

// PopoverBackground: a child on the popover panel, of a fixed width when given.
class PopoverBackground : public QWidget, public PopoverPanelShape {
    Q_OBJECT
public:
    PopoverBackground(QWidget *child, PopoverBackgroundConfig config = {}, QWidget *parent = nullptr);
    QWidget *child() const { return m_child; }
    QSize sizeHint() const override;
    double panelRadius() const override;
    std::vector<BoxShadow> panelShadows(const AppColorsExt &set) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_child;
    PopoverBackgroundConfig m_config;
};

struct PickerPopoverConfig {
    QPointF offset{};
    PopoverAnchor anchorAlignment = PopoverAnchor::topRight;
    std::optional<double> minWidth{};
    std::optional<double> maxWidth{};
    std::function<void()> onClosed{};
    // true: a press outside closes this popover alone; false: a catcher over
    // the whole window closes every registered overlay.
    bool useTapRegionDismiss = false;
    // The popover takes the keyboard focus while open (a menu), keeps it from
    // leaving by Tab, closes on an Escape its content leaves, and gives the
    // focus back when it closes.
    bool takesFocus = false;
    // Keeps the popover inside this view's box (its own margin included)
    // rather than the whole overlay: a bar over a pane's text stays off the
    // bars and panels around the pane. Ignored while the view is hidden.
    QPointer<QWidget> within{};
};

// A floating panel in the window's overlay, anchored to a view or a point,
// placed by placePopover, measured in its first frame (invisible until then).
class CORVANE_UI_EXPORT PickerPopover : public QObject {
    Q_OBJECT
public:
    PickerPopover(QWidget *context, QWidget *child, PopoverTarget target, PickerPopoverConfig config = {});
    ~PickerPopover() override;

    void show();
    // Closes the popover; calls onClosed once per showing.
    void dismiss();
    bool isShown() const { return m_panel != nullptr; }
    // Closes the top-most popover while more than depth are shown.
    static void dismissAbove(int depth);
    static void dismissAll();
    static int stackDepth();
    static std::vector<PickerPopover *> stack();

    // Moves a point-anchored popover (ignored for a view anchor or when closed).
    void updateTargetPosition(QPoint global);
    // Deletes itself (later) once closed.
    void setDeleteWhenClosed(bool on) { m_deleteWhenClosed = on; }

    // The placed widget, the content's box (its shadow lies beneath it, in a
    // widget of its own that takes no input).
    QWidget *panel() const { return m_panel; }
    // The content's box in overlay coordinates.
    QRect contentGeometry() const;
    bool isMeasured() const { return m_measured; }
    const PickerPopoverConfig &config() const { return m_config; }
    PopoverPlacement placement() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    void measure();
    void tearDown();

    QPointer<QWidget> m_context;
    QPointer<QWidget> m_child;
    PopoverTarget m_target;
    PickerPopoverConfig m_config;
    QPointer<QWidget> m_panel;
    QPointer<OverlayEntry> m_entry;
    QPointer<OverlayEntry> m_catcher;
    OverlayHandle m_handle;
    QMetaObject::Connection m_panelGone;
    std::optional<QSizeF> m_size;
    mutable std::optional<QRect> m_lastTarget;
    bool m_measured = false;
    bool m_deleteWhenClosed = false;
};

// The kit's sheet: a box on the bottom edge with rounded top corners, a
// grabber handle and the child below it.
class BaseBottomSheet : public QWidget {
    Q_OBJECT
public:
    BaseBottomSheet(QWidget *child, std::optional<int> height = std::nullopt, QWidget *parent = nullptr);
    QWidget *child() const { return m_child; }
    std::optional<int> fixedHeight() const { return m_height; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_child;
    std::optional<int> m_height;
};

struct AdaptivePickerOptions {
    PopoverAnchor anchorAlignment = PopoverAnchor::topRight;
    QPointF offset{0, 4};
    std::function<void()> onDismissed{};
    QPointer<QWidget> targetContext{};
    // A target view to anchor to; when given but gone, nothing is shown.
    std::optional<QPointer<QWidget>> targetKey{};
    // A box in global coordinates to anchor to (a painted item of a view);
    // shown only while the context is still on screen.
    std::optional<QRect> targetBox{};
};

// The kit's helpers for popovers, menus and dialogs (also in dialogs.h).
namespace UIHelpers {

// Shows the builder's content in a popover at the target, or, when the target
// is still not laid out after a frame, in a bottom sheet 0.9 of the window
// tall. The builder gets a callback that closes whichever it was shown in.
CORVANE_UI_EXPORT void showAdaptivePicker(const std::function<QWidget *(std::function<void()> close)> &builder, QWidget *context,
                        std::optional<int> width = std::nullopt, AdaptivePickerOptions options = {});

// A popover centred 8 px above the point (below when it does not fit).
PickerPopover *showAnchoredPopoverAtPoint(QWidget *content, QWidget *context, QPoint global,
                                          std::function<void()> onClosed = nullptr,
                                          std::optional<double> maxWidth = std::nullopt,
                                          bool useTapRegionDismiss = false);
// Picker content in the standard frame: that width, no padding, at most 360 px tall.
PopoverBackground *wrapPopoverContent(QWidget *content, std::optional<int> width = std::nullopt);

} // namespace UIHelpers

} // namespace corvane::ui
