#pragma once

#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/vesk_toast.h"

#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <optional>
#include <vector>

namespace corvane::ui {

// What the busy layer shows.
struct EditorBusyOverlayState {
    // Busy and not dismissed: pointer input is held back everywhere but over
    // the pass-through view.
    bool blocking = false;
    QPointer<QWidget> passThrough;
    // The toast centred near the top edge; none: no toast.
    std::optional<VeskLoadingToastConfig> toast;
};

// The layer over the whole editor screen while the session is busy. It takes
// pointer input only inside its mask: the whole screen less the pass-through
// view's visible box while blocking, plus the toast. Input over the hole goes
// to the view below as if the layer were not there.
class EditorBusyOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int toastTop = 12;

    explicit EditorBusyOverlay(QWidget *parent, KitTime time = KitTime::system());
    ~EditorBusyOverlay() override;

    const EditorBusyOverlayState &state() const { return m_state; }
    void setState(EditorBusyOverlayState state);
    // Shown at all (blocking or with a toast).
    bool isActive() const { return m_state.blocking || m_state.toast.has_value(); }
    VeskLoadingToastView *toast() const { return m_toast; }
    // The pass-through view's box in this layer's coordinates, clipped by
    // every ancestor; empty when it is missing or hidden.
    QRect passThroughRect() const;
    // Where the layer takes input, in its own coordinates.
    CORVANE_UI_EXPORT QRegion inputRegion() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void watchPassThrough();
    void unwatch();
    void relayout();

    KitTime m_time;
    EditorBusyOverlayState m_state;
    VeskLoadingToastView *m_toast = nullptr;
    std::vector<QPointer<QWidget>> m_watched;
};

} // namespace corvane::ui
