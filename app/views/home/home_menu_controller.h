#pragma once

#include "app/app_export.h"
#include "app/models/recording.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

namespace corvane {

// What the File menu offers while the home window is shown: the import and
// new-folder commands (none while unavailable) and the recently opened
// podcasts.
class CORVANE_APP_EXPORT HomeMenuController : public QObject {
    Q_OBJECT
public:
    using Command = std::function<void()>;
    using OpenRecent = std::function<void(const Recording &)>;

    HomeMenuController(OpenRecent onOpenRecentlyOpened, Command onClearRecentlyOpened, QObject *parent = nullptr);

    const Command &importCommand() const { return m_import; }
    const Command &newFolderCommand() const { return m_newFolder; }
    const QList<Recording> &recentlyOpened() const { return m_recent; }
    void openRecentlyOpened(const Recording &recording) const;
    void clearRecentlyOpened() const;

    void setImportCommand(Command command);
    void setNewFolderCommand(Command command);
    // Replaced only when ids or titles differ.
    void setRecentlyOpened(const QList<Recording> &recordings);

signals:
    void changed();

private:
    OpenRecent m_onOpenRecent;
    Command m_onClearRecent;
    Command m_import;
    Command m_newFolder;
    QList<Recording> m_recent;
};

// The process-wide slot the menu bar reads the home window's controller from.
class HomeMenuRegistry : public QObject {
    Q_OBJECT
public:
    CORVANE_APP_EXPORT static HomeMenuRegistry &instance();
    HomeMenuController *controller() const { return m_controller; }
    CORVANE_APP_EXPORT void setController(HomeMenuController *controller);
    // Clears the slot only while it holds `controller`.
    CORVANE_APP_EXPORT void clearIfCurrent(HomeMenuController *controller);

signals:
    void controllerChanged();

private:
    HomeMenuRegistry() = default;
    QPointer<HomeMenuController> m_controller;
};

} // namespace corvane
