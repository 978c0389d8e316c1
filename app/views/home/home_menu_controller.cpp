/*
 * Keeps the commands and recent podcasts that a home window offers to the menu, and a process-wide
 * slot for finding the current window's controller. Both parts announce changes by signal, and
 * receivers then read the values back.
 */
#include "app/views/home/home_menu_controller.h"

#include "app/services/preferences/recently_opened_store.h"

namespace corvane {

HomeMenuController::HomeMenuController(OpenRecent onOpenRecentlyOpened, Command onClearRecentlyOpened, QObject *parent)
    : QObject(parent)
    , m_onOpenRecent(std::move(onOpenRecentlyOpened))
    , m_onClearRecent(std::move(onClearRecentlyOpened))
{
}

void HomeMenuController::openRecentlyOpened(const Recording &recording) const
{
    if (m_onOpenRecent)
        m_onOpenRecent(recording);
}

void HomeMenuController::clearRecentlyOpened() const
{
    if (m_onClearRecent)
        m_onClearRecent();
}

void HomeMenuController::setImportCommand(Command command)
{
    const bool had = bool(m_import);
    m_import = std::move(command);
    // Only gaining or losing the command is announced. Swapping one command for another replaces
    // it silently.
    if (had != bool(m_import))
        emit changed();
}

void HomeMenuController::setNewFolderCommand(Command command)
{
    m_newFolder = std::move(command);
    emit changed();
}

void HomeMenuController::setRecentlyOpened(const QList<Recording> &recordings)
{
    if (sameRecentlyOpenedPodcasts(m_recent, recordings))
        return;
    m_recent = recordings;
    emit changed();
}

HomeMenuRegistry &HomeMenuRegistry::instance()
{
    static HomeMenuRegistry *registry = new HomeMenuRegistry; // lives for the process
    return *registry;
}

void HomeMenuRegistry::setController(HomeMenuController *controller)
{
    if (m_controller == controller)
        return;
    // The slot is a QPointer: a controller destroyed while in it reads as null without
    // controllerChanged(), so owners clear it first.
    m_controller = controller;
    emit controllerChanged();
}

void HomeMenuRegistry::clearIfCurrent(HomeMenuController *controller)
{
    // A closing window must not empty a slot that another window has since taken.
    if (m_controller == controller)
        setController(nullptr);
}

} // namespace corvane
