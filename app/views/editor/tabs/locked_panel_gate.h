#pragma once

// A panel that cannot be used right now (while "View changes" is on, or
// while processing is unavailable): drawn at 45 % opacity, taking no input,
// and a tap anywhere on it runs onTap instead.

#include "app/app_export.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;

namespace corvane {

class CORVANE_APP_EXPORT LockedPanelGate : public QWidget {
    Q_OBJECT
public:
    static constexpr double kLockedOpacity = 0.45;

    LockedPanelGate(QWidget *child, bool locked, std::function<void()> onTap, QWidget *parent = nullptr);

    void setLocked(bool locked);
    bool isLocked() const { return m_locked; }
    void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }
    QWidget *child() const { return m_child; }
    // The child's drawing opacity: 1 when open, 0.45 when locked.
    double childOpacity() const;
    QWidget *catcher() const { return m_catcher; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void tapped();

    QPointer<QWidget> m_child;
    QWidget *m_catcher = nullptr;
    QGraphicsOpacityEffect *m_effect = nullptr;
    bool m_locked = false;
    std::function<void()> m_onTap;
};

} // namespace corvane
