#pragma once

#include "host/services/login/oidc_login_client.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace corvane::platform {
class ChannelRegistry;
}

namespace corvane::host {

// Registers the host's 15 platform services, each behind its channel, in
// this order: incoming application links, browser login, reachability, file
// drag and drop, spell checking, file panels, secure storage, package
// information, standard directories, screen information, crash reporting,
// preferences, speech recognition, URL launcher, window management.
// `login` replaces the browser login's options (a test's browser).
void registerHostServices(platform::ChannelRegistry &registry, QWidget &mainWindow, LoginClientOptions login = {});

// Each service registers under its class name.
class AppLinksPlugin {
public:
    static void registerWith(platform::ChannelRegistry &registry);
};
class LoginPlugin {
public:
    // `options` replace the browser, the clock and the credentials file in
    // tests.
    static void registerWith(platform::ChannelRegistry &registry, LoginClientOptions options = {});
};
class ReachabilityPlugin {
public:
    // With a window, the system's reachability back end is loaded once the
    // window has painted the library (a widget named "HomePage"), or two
    // seconds after its first frame when no library shows; without one, at
    // once.
    static void registerWith(platform::ChannelRegistry &registry, QWidget *startAfterLibraryOf = nullptr);
};
class DropTargetPlugin {
public:
    static void registerWith(platform::ChannelRegistry &registry);
};
// The spell-check service behind channel "vesk_spell_check", registered
// under the key "VeskSpellCheckPlugin". The plug-in that serves it (with
// hunspell) is opened from the first of `libraryPaths` that loads, at the
// channel's first call rather than at start; when none loads, every call
// fails with a ChannelError "unavailable" whose message says why.
class SpellCheckPlugin {
public:
    static void registerWith(platform::ChannelRegistry &registry, const QStringList &libraryPaths = defaultLibraryPaths());
    // The plug-in beside the executable, in ../lib, then by its file name.
    static QStringList defaultLibraryPaths();
};
class FilePickerPlugin {
public:
    static void registerWith(platform::ChannelRegistry &registry, QWidget &mainWindow);
};
class SecureStoragePlugin {
public:
    static void registerWith(platform::ChannelRegistry &registry);
};
class PackageInfoPlugin {
public:
    static void registerWith(platform::ChannelRegistry &registry);
};
class PathProviderPlugin {
public:
    static void registerWith(platform::ChannelRegistry &registry);
};
class ScreenInfoPlugin {
public:
    static void registerWith(platform::ChannelRegistry &registry);
};
class CrashReportingPlugin {
public:
    static void registerWith(platform::ChannelRegistry &registry);
};
class PreferencesPlugin {
public:
    // `storePath` is the file that keeps the preferences; empty means the
    // default file in the application-support folder.
    static void registerWith(platform::ChannelRegistry &registry, const QString &storePath = {});
};
class SpeechRecognitionPlugin {
public:
    static void registerWith(platform::ChannelRegistry &registry);
};
class UrlLauncherPlugin {
public:
    static void registerWith(platform::ChannelRegistry &registry);
};
class WindowManagerPlugin {
public:
    static void registerWith(platform::ChannelRegistry &registry, QWidget &mainWindow);
};

} // namespace corvane::host
