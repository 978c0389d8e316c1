/*
 * Connects the host's services to one channel registry by calling each plugin's `registerWith` in
 * turn, handing the main window or the login options to those that take them.
 */
#include "host/services/host_services.h"

#include "host/services/window_manager_service.h"

#include <utility>

namespace corvane::host {

// Forwarding from here keeps the window manager's own header out of host_services.h.
void WindowManagerPlugin::registerWith(platform::ChannelRegistry &registry, QWidget &mainWindow)
{
    WindowManagerService::registerWith(registry, mainWindow);
}

void registerHostServices(platform::ChannelRegistry &registry, QWidget &mainWindow, LoginClientOptions login)
{
    AppLinksPlugin::registerWith(registry);
    // The options are moved away, so nothing below may read `login`.
    LoginPlugin::registerWith(registry, std::move(login));
    // Passing the window selects the delayed loading of the reachability back end.
    ReachabilityPlugin::registerWith(registry, &mainWindow);
    DropTargetPlugin::registerWith(registry);
    SpellCheckPlugin::registerWith(registry);
    FilePickerPlugin::registerWith(registry, mainWindow);
    SecureStoragePlugin::registerWith(registry);
    PackageInfoPlugin::registerWith(registry);
    PathProviderPlugin::registerWith(registry);
    ScreenInfoPlugin::registerWith(registry);
    CrashReportingPlugin::registerWith(registry);
    PreferencesPlugin::registerWith(registry);
    SpeechRecognitionPlugin::registerWith(registry);
    UrlLauncherPlugin::registerWith(registry);
    WindowManagerPlugin::registerWith(registry, mainWindow);
}

} // namespace corvane::host
