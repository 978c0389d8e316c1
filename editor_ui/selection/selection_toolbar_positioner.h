#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>

namespace corvane::ui {

// Where a toolbar of `toolbar` size goes in a surface of `surface` size to
// stand 8 px above `anchor` (in surface coordinates), or 8 px below it when
// there is no room above, centred on it and kept 8 px inside the surface.
QPointF placeSelectionToolbar(const QRectF &anchor, const QSizeF &toolbar, const QSizeF &surface);

// Escape on a selection's menu that holds the keys, from whichever of its
// items has them, runs `onEscape` and goes no further (not to the
// transcript, whose Escape would drop the selection).
void closeMenuOnEscape(QWidget *menu, std::function<void()> onEscape);

// Wraps a toolbar shown in an overlay and places it next to a rectangle given
// in global coordinates. The toolbar stays invisible until it has been laid
// out once; it is then measured and placed, and stays there: a new placement
// needs a new positioner. Once placed, the positioner's box is the toolbar's
// (until then it covers its parent).
class SelectionToolbarPositioner : public QWidget {
    Q_OBJECT
public:
    SelectionToolbarPositioner(const QRectF &anchorRect, QWidget *child, QWidget *parent = nullptr);

    QRectF anchorRect() const { return m_anchorRect; }
    QWidget *child() const { return m_child; }
    bool isMeasured() const { return m_measured; }
    // Where the toolbar went, in the parent's coordinates at the time.
    QPointF offset() const { return m_offset; }
    // Measures the toolbar and places it; a no-op once measured or while the
    // toolbar has no size. Runs by itself after the first frame.
    void measure();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *surfaceBox() const;

    QRectF m_anchorRect;
    QPointer<QWidget> m_child;
    QPointF m_offset;
    bool m_measured = false;
    bool m_scheduled = false;
};

} // namespace corvane::ui
