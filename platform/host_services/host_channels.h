#pragma once

#include <QString>
#include <QStringList>

namespace corvane::platform {

// The channel names of the platform services the host registers.
namespace channels {
inline const QString appLinks = QStringLiteral("corvane/app_links");
inline const QString login = QStringLiteral("corvane/login");
inline const QString reachability = QStringLiteral("corvane/reachability");
inline const QString dropTarget = QStringLiteral("corvane/drop_target");
inline const QString spellCheck = QStringLiteral("vesk_spell_check");
inline const QString filePicker = QStringLiteral("corvane/file_picker");
inline const QString secureStorage = QStringLiteral("corvane/secure_storage");
inline const QString packageInfo = QStringLiteral("corvane/package_info");
inline const QString pathProvider = QStringLiteral("corvane/path_provider");
inline const QString screenInfo = QStringLiteral("corvane/screen_info");
inline const QString crashReporting = QStringLiteral("corvane/crash_reporting");
inline const QString preferences = QStringLiteral("corvane/preferences");
inline const QString speechRecognition = QStringLiteral("corvane/speech_recognition");
inline const QString urlLauncher = QStringLiteral("corvane/url_launcher");
inline const QString windowManager = QStringLiteral("corvane/window_manager");
} // namespace channels

// Services that report events call back on a channel of the application:
// the window-management service calls "onWindowEvent" with "eventName" on
// windowManagerEvents, the reachability service "onStatusChanged" with
// "status" ("connected" or "disconnected") on reachabilityEvents, the login
// service "onBrowserUnavailable" with "url" (the sign-in address no browser
// could be opened for) on loginEvents. A service calls only when the channel
// has a handler.
namespace channels {
inline const QString loginEvents = QStringLiteral("corvane/login/events");
inline const QString windowManagerEvents = QStringLiteral("corvane/window_manager/events");
inline const QString reachabilityEvents = QStringLiteral("corvane/reachability/events");
} // namespace channels

namespace window_events {
inline const QString close = QStringLiteral("close");
inline const QString enterFullScreen = QStringLiteral("enter-full-screen");
inline const QString leaveFullScreen = QStringLiteral("leave-full-screen");
inline const QString maximize = QStringLiteral("maximize");
inline const QString unmaximize = QStringLiteral("unmaximize");
} // namespace window_events

} // namespace corvane::platform
