#pragma once

#include "platform/host_services/host_channels.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace corvane::platform {
class ChannelRegistry;
}

namespace corvane::host {

// The window-management service for the main window: size and minimum size,
// close prevention (the request is delivered as a "close" event instead),
// full-screen and maximised state, window drag and destruction. On Linux the
// window keeps the window manager's title bar; the title-bar style and
// "movable by background" are remembered but change nothing.
class WindowManagerService : public QObject {
    Q_OBJECT
public:
    WindowManagerService(platform::ChannelRegistry &registry, QWidget &window, QObject *parent = nullptr);

    static void registerWith(platform::ChannelRegistry &registry, QWidget &window);

    QVariant handle(const QString &method, const QVariant &arguments);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void notify(const QString &eventName);

    platform::ChannelRegistry &m_registry;
    QPointer<QWidget> m_window;
    bool m_preventClose = false;
    bool m_destroying = false;
    bool m_inCloseRequest = false;
    bool m_movableByBackground = true;
    QString m_titleBarStyle = QStringLiteral("normal");
};

} // namespace corvane::host
