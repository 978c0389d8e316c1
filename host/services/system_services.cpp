// The small platform services: each answers its channel from Qt's own view
// of the system.
#include "host/services/channel_args.h"
#include "host/services/host_services.h"
#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"
#include "platform/speech/speech_recognition.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QNetworkInformation>
#include <QScreen>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>

namespace corvane::host {

using platform::ChannelError;
using platform::ChannelRegistry;
namespace channels = platform::channels;

namespace {

// Serves both as the scheme of links that open the application and as the package identifier
// reported by the package and crash-report channels.
const QString kAppScheme = QStringLiteral("com.marsk.studio");

QVariant initialLink()
{
    // Argument 0 is the program itself, so the search starts at 1. The colon is part of the
    // prefix: an argument beginning "com.marsk.studio:" matches, one beginning
    // "com.marsk.studio2:" does not. The first match wins, and without one the caller gets a null
    // value.
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i].startsWith(kAppScheme + u':'))
            return args[i];
    }
    return {};
}

QString directory(QStandardPaths::StandardLocation location)
{
    // Qt returns an empty path when it can't determine the location; that is passed on as it is,
    // with nothing created. Otherwise the directory is made along with its missing parents, so
    // callers need not create it before writing.
    const QString path = QStandardPaths::writableLocation(location);
    if (!path.isEmpty())
        QDir().mkpath(path);
    return path;
}

QVariantMap screenMap(const QScreen *screen)
{
    // The frame is the whole screen and the visible frame is what panels and docks leave free.
    // Both are in Qt's device-independent pixels, which is why the scale factor goes with them.
    // The screen must not be null.
    const QRect frame = screen->geometry();
    const QRect visible = screen->availableGeometry();
    return {{QStringLiteral("name"), screen->name()},
            {QStringLiteral("frame"), QVariantMap{{"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()},
                                                  {"height", frame.height()}}},
            {QStringLiteral("visibleFrame"), QVariantMap{{"x", visible.x()}, {"y", visible.y()},
                                                         {"width", visible.width()}, {"height", visible.height()}}},
            {QStringLiteral("scaleFactor"), screen->devicePixelRatio()}};
}

// Where the reachability service reads the system's network state; without
// a reachability back end the network counts as connected. The back end
// (on Linux glib's or NetworkManager's over D-Bus) is slow to load: some 25 ms
// of the GUI thread linking GIO and its modules. It starts once the window
// has drawn the library (the application's home window), so that it takes
// no part in the start-up's own work (the database opening on its worker, the
// sync session and the home window being built); until then the network
// counts as connected, and a state that differs is reported when the back
// end has it, as any later change is.
class Reachability {
public:
    explicit Reachability(ChannelRegistry &registry) : m_registry(registry) {}
    void start()
    {
        if (m_started)
            return;
        // Set before the back end is loaded, so that a second call returns at once even if loading
        // fails. After a failure there is no QNetworkInformation instance and status() goes on
        // answering "connected".
        m_started = true;
        if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
            return;
        // With m_context as the receiver, the connection ends when this object is destroyed, so
        // the lambda can't run with a dangling this.
        QObject::connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, &m_context,
                         [this] { notify(); });
        // Callers have been told "connected" up to now, so only a different first state is news to
        // them.
        if (status() != QLatin1String("connected"))
            notify();
    }
    bool started() const { return m_started; }
    QString status() const
    {
        // Until start() has run, the instance isn't even asked for, and the null pointer leads to
        // the "connected" answer below.
        const auto *info = m_started ? QNetworkInformation::instance() : nullptr;
        if (!info || info->reachability() == QNetworkInformation::Reachability::Unknown)
            return QStringLiteral("connected");
        // Only Online counts as connected. A machine that reaches just its local network or site
        // is reported as disconnected, while Unknown has already been answered as connected above.
        return info->reachability() == QNetworkInformation::Reachability::Online ? QStringLiteral("connected")
                                                                                  : QStringLiteral("disconnected");
    }
    void notify() const
    {
        // Without a listener on the events channel the change is dropped; one that appears later
        // can ask for the state with "check".
        if (!m_registry.hasChannel(channels::reachabilityEvents))
            return;
        const QVariantMap args{{QStringLiteral("status"), status()}};
        // The lambda captures nothing and takes what it needs as parameters, because a coroutine
        // copies its parameters into its frame, whereas captures would die with this temporary
        // lambda at the first suspension. Nobody awaits the task, so exceptions are caught and
        // logged inside. The registry goes in as a bare pointer and must outlive the call.
        [](ChannelRegistry *r, QString method, QVariantMap args) -> QCoro::Task<void> {
            try {
                co_await r->invoke(channels::reachabilityEvents, method, args);
            } catch (const std::exception &e) {
                qWarning().noquote() << "[reachability] status listener failed:" << e.what();
            }
        }(&m_registry, QStringLiteral("onStatusChanged"), args);
    }
    // Exists only as the receiver of the signal connection, since this class is not a QObject
    // itself.
    QObject m_context;

private:
    ChannelRegistry &m_registry;
    bool m_started = false;
};

// Runs `then` once, in the event loop after `window` has painted its
// library: a widget named "HomePage" or one inside it. When no library
// shows (signed out, a first sync), `fallback` after the window's first
// frame. A frame is seen as the paint of any widget in the window: content
// that covers the window and paints opaquely (a loading screen) leaves the
// window itself nothing to paint.
class AfterLibraryFrame final : public QObject {
public:
    AfterLibraryFrame(QWidget &window, std::chrono::milliseconds fallback, std::function<void()> then)
        : QObject(&window), m_window(window), m_then(std::move(then))
    {
        // A zero timer, then a posted call: what the application starts for
        // the same frame goes first (the file queues' watches wait for it
        // too).
        m_go.setSingleShot(true);
        m_go.setInterval(0);
        connect(&m_go, &QTimer::timeout, this, [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // The object has done its one job after this. It is deleted through the event
                    // loop because its own lambda is still running.
                    m_then();
                    deleteLater();
                },
                Qt::QueuedConnection);
        });
        m_fallback.setSingleShot(true);
        // Only the length is set here. The timer starts at the window's first paint, so time spent
        // before anything is shown doesn't count.
        m_fallback.setInterval(fallback);
        connect(&m_fallback, &QTimer::timeout, this, [this] { go(); });
        // Paint events go to the individual widgets, so a filter on the window alone would miss
        // those of its children. The application's filter sees them all.
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // This runs for the events of the whole application, so the cheap tests come first. The
        // widget test also makes the cast below valid.
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        const auto *widget = static_cast<QWidget *>(watched);
        if (widget->window() != &m_window)
            return false;
        // A running timer isn't restarted, so later paints can't push the fallback back: it counts
        // from the window's first frame.
        if (!m_fallback.isActive())
            m_fallback.start();
        // Climbs from the painted widget through its parents, so a paint of a button deep inside
        // the page counts as well. The window itself is left out of the search, so giving it that
        // name has no effect.
        for (const QWidget *w = widget; w && w != &m_window; w = w->parentWidget())
            if (w->objectName() == QLatin1String("HomePage")) {
                go();
                break;
            }
        // The filter runs before the widget handles the event, so the paint must still be let
        // through. The work is only scheduled here and therefore runs after this paint.
        return false;
    }

private:
    void go()
    {
        // Reached from a library paint or from the fallback, whichever comes first. Removing the
        // filter and stopping the timer shuts off both ways in, which is what keeps the callback
        // to a single run.
        QCoreApplication::instance()->removeEventFilter(this);
        m_fallback.stop();
        if (!m_go.isActive())
            m_go.start();
    }

    // Also the parent of this object: if the window goes first, Qt deletes this with it, the
    // timers stop and the callback is not run.
    QWidget &m_window;
    std::function<void()> m_then;
    QTimer m_go;
    QTimer m_fallback;
};

} // namespace

void AppLinksPlugin::registerWith(ChannelRegistry &registry)
{
    registry.registerSyncChannel(QStringLiteral("AppLinksPlugin"), channels::appLinks,
                                 [](const QString &method, const QVariant &) -> QVariant {
                                     // Both methods give the same answer, because links are looked
                                     // for only in the command line, which doesn't change during
                                     // the run.
                                     if (method == QLatin1String("getInitialLink") || method == QLatin1String("getLatestLink"))
                                         return initialLink();
                                     // No return follows, here or in the other handlers below:
                                     // they rely on notImplemented() not returning.
                                     ChannelRegistry::notImplemented(channels::appLinks, method);
                                 });
}

void ReachabilityPlugin::registerWith(ChannelRegistry &registry, QWidget *startAfterLibraryOf)
{
    // Shared by the channel handler and by the delayed start, so it stays alive for whichever of
    // the two lasts longer.
    auto reachability = std::make_shared<Reachability>(registry);
    // The window owns the new object, which also deletes itself after running. If the first frame
    // shows no library, as on a sign-in screen, the back end starts about two seconds after that
    // frame; if the library is painted half a second in, it starts then. Without a window it
    // starts at once, before the channel is registered.
    if (startAfterLibraryOf)
        new AfterLibraryFrame(*startAfterLibraryOf, std::chrono::seconds(2), [reachability] { reachability->start(); });
    else
        reachability->start();
    registry.registerSyncChannel(QStringLiteral("ReachabilityPlugin"), channels::reachability,
                                 [reachability](const QString &method, const QVariant &) -> QVariant {
                                     if (method == QLatin1String("check"))
                                         return reachability->status();
                                     ChannelRegistry::notImplemented(channels::reachability, method);
                                 });
}

void DropTargetPlugin::registerWith(ChannelRegistry &registry)
{
    // Dropped files arrive as ordinary paths here; access to them needs no
    // security-scoped grant, so starting and stopping access always succeed.
    registry.registerSyncChannel(QStringLiteral("DropTargetPlugin"), channels::dropTarget,
                                 [](const QString &method, const QVariant &) -> QVariant {
                                     if (method == QLatin1String("startAccessingSecurityScopedResource"))
                                         return true;
                                     if (method == QLatin1String("stopAccessingSecurityScopedResource"))
                                         return {};
                                     ChannelRegistry::notImplemented(channels::dropTarget, method);
                                 });
}

void SecureStoragePlugin::registerWith(ChannelRegistry &registry)
{
    // Kept in memory for the run of the process; never written in clear.
    auto values = std::make_shared<std::map<QString, QString>>();
    registry.registerSyncChannel(
        QStringLiteral("SecureStoragePlugin"), channels::secureStorage,
        [values](const QString &method, const QVariant &arguments) -> QVariant {
            const QVariantMap args = argMap(arguments);
            if (method == QLatin1String("read")) {
                const auto it = values->find(requireString(args, QStringLiteral("key"), method));
                // A missing key gives a null value, which a caller can tell apart from a stored
                // empty string.
                return it == values->end() ? QVariant() : QVariant(it->second);
            }
            // Replaces the value of a key that already exists. The right side of the assignment is
            // evaluated first, so if requireString throws on the value, no empty entry is left
            // behind for the key.
            if (method == QLatin1String("write")) {
                (*values)[requireString(args, QStringLiteral("key"), method)] =
                    requireString(args, QStringLiteral("value"), method);
                return {};
            }
            if (method == QLatin1String("containsKey"))
                return values->count(requireString(args, QStringLiteral("key"), method)) > 0;
            if (method == QLatin1String("delete")) {
                // Erasing a key that isn't there does nothing, so deleting twice is harmless.
                values->erase(requireString(args, QStringLiteral("key"), method));
                return {};
            }
            if (method == QLatin1String("readAll")) {
                // The caller gets a copy; later writes and deletes don't show in it.
                QVariantMap all;
                for (const auto &[k, v] : *values)
                    all.insert(k, v);
                return all;
            }
            if (method == QLatin1String("deleteAll")) {
                values->clear();
                return {};
            }
            ChannelRegistry::notImplemented(channels::secureStorage, method);
        });
}

void PackageInfoPlugin::registerWith(ChannelRegistry &registry)
{
    registry.registerSyncChannel(QStringLiteral("PackageInfoPlugin"), channels::packageInfo,
                                 [](const QString &method, const QVariant &) -> QVariant {
                                     if (method == QLatin1String("getAll")) {
                                         // Qt keeps a single version string for the application,
                                         // so it fills both the version and the build number.
                                         const QString version = QCoreApplication::applicationVersion();
                                         return QVariantMap{{"appName", QCoreApplication::applicationName()},
                                                            {"packageName", kAppScheme},
                                                            {"version", version},
                                                            {"buildNumber", version}};
                                     }
                                     ChannelRegistry::notImplemented(channels::packageInfo, method);
                                 });
}

void PathProviderPlugin::registerWith(ChannelRegistry &registry)
{
    registry.registerSyncChannel(QStringLiteral("PathProviderPlugin"), channels::pathProvider,
                                 [](const QString &method, const QVariant &) -> QVariant {
                                     if (method == QLatin1String("getApplicationSupportDirectory"))
                                         return directory(QStandardPaths::AppDataLocation);
                                     if (method == QLatin1String("getApplicationDocumentsDirectory"))
                                         return directory(QStandardPaths::DocumentsLocation);
                                     if (method == QLatin1String("getApplicationCacheDirectory"))
                                         return directory(QStandardPaths::CacheLocation);
                                     // The system's shared temporary directory is returned as it
                                     // is; unlike the others it doesn't go through directory() and
                                     // isn't created here.
                                     if (method == QLatin1String("getTemporaryDirectory"))
                                         return QDir::tempPath();
                                     if (method == QLatin1String("getDownloadsDirectory"))
                                         return directory(QStandardPaths::DownloadLocation);
                                     ChannelRegistry::notImplemented(channels::pathProvider, method);
                                 });
}

void ScreenInfoPlugin::registerWith(ChannelRegistry &registry)
{
    registry.registerSyncChannel(QStringLiteral("ScreenInfoPlugin"), channels::screenInfo,
                                 [](const QString &method, const QVariant &) -> QVariant {
                                     if (method == QLatin1String("getScreens")) {
                                         QVariantList screens;
                                         for (const QScreen *s : QGuiApplication::screens())
                                             screens << screenMap(s);
                                         return screens;
                                     }
                                     if (method == QLatin1String("getPrimaryScreen")) {
                                         const QScreen *s = QGuiApplication::primaryScreen();
                                         // There may be no primary screen, for instance with no
                                         // display attached, and screenMap() dereferences its
                                         // argument. The caller then gets a null value.
                                         return s ? QVariant(screenMap(s)) : QVariant();
                                     }
                                     ChannelRegistry::notImplemented(channels::screenInfo, method);
                                 });
}

void CrashReportingPlugin::registerWith(ChannelRegistry &registry)
{
    // The native side of the crash-report client: the device and application
    // contexts it attaches to every event. Events themselves are sent by the
    // client over HTTP.
    registry.registerSyncChannel(
        QStringLiteral("CrashReportingPlugin"), channels::crashReporting, [](const QString &method, const QVariant &) -> QVariant {
            if (method == QLatin1String("loadContexts")) {
                return QVariantMap{
                    {"os", QVariantMap{{"name", QSysInfo::productType()},
                                       {"version", QSysInfo::productVersion()},
                                       {"kernel_version", QSysInfo::kernelVersion()}}},
                    {"device", QVariantMap{{"arch", QSysInfo::currentCpuArchitecture()}}},
                    {"app", QVariantMap{{"app_name", QCoreApplication::applicationName()},
                                        {"app_version", QCoreApplication::applicationVersion()},
                                        {"app_identifier", kAppScheme}}}};
            }
            // There is no native client to start or stop here, so both calls succeed with a null
            // value.
            if (method == QLatin1String("initNativeSdk") || method == QLatin1String("closeNativeSdk"))
                return {};
            ChannelRegistry::notImplemented(channels::crashReporting, method);
        });
}

void SpeechRecognitionPlugin::registerWith(ChannelRegistry &registry)
{
    registry.registerSyncChannel(
        QStringLiteral("SpeechRecognitionPlugin"), channels::speechRecognition,
        [](const QString &method, const QVariant &) -> QVariant {
            // Initializing starts nothing; it reports availability just as the permission question
            // does.
            if (method == QLatin1String("initialize") || method == QLatin1String("hasPermission"))
                return platform::SpeechRecognition::isAvailable();
            if (method == QLatin1String("locales"))
                return QVariantList{};
            // Since "listen" throws every time, no session can be running, and stopping or
            // cancelling one succeeds trivially.
            if (method == QLatin1String("stop") || method == QLatin1String("cancel"))
                return {};
            if (method == QLatin1String("listen"))
                throw ChannelError(QStringLiteral("not-available"), platform::SpeechRecognition::unavailableReason());
            ChannelRegistry::notImplemented(channels::speechRecognition, method);
        });
}

void UrlLauncherPlugin::registerWith(ChannelRegistry &registry)
{
    // Opens web pages and mail links in the user's programs; other schemes
    // (local files, programs) are not launched from here.
    registry.registerSyncChannel(
        QStringLiteral("UrlLauncherPlugin"), channels::urlLauncher,
        [](const QString &method, const QVariant &arguments) -> QVariant {
            const QVariantMap args = argMap(arguments);
            // Shared by both methods so that they can't disagree. A web URL must name a host, so
            // "https:" followed by only a path is refused. A mail link has no host part and passes
            // on its scheme alone.
            auto launchable = [](const QUrl &url) {
                const QString scheme = url.scheme().toLower();
                return url.isValid() && ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) ? !url.host().isEmpty()
                                                                                                          : scheme == QLatin1String("mailto"));
            };
            // Tells whether the URL is of a kind this channel opens, not whether the desktop has a
            // program for it. Strict parsing makes malformed text invalid where tolerant parsing
            // would try to repair it.
            if (method == QLatin1String("canLaunch"))
                return launchable(QUrl(requireString(args, QStringLiteral("url"), method), QUrl::StrictMode));
            if (method == QLatin1String("launch")) {
                const QString text = requireString(args, QStringLiteral("url"), method);
                const QUrl url(text, QUrl::StrictMode);
                // Checked again because a caller may launch without having asked "canLaunch"
                // first.
                if (!launchable(url))
                    throw ChannelError(QStringLiteral("bad-args"),
                                       QStringLiteral("Not a web or mail address: %1").arg(text));
                // The result tells whether Qt could hand the URL to the desktop, not whether the
                // page or mail program opened.
                return QDesktopServices::openUrl(url);
            }
            ChannelRegistry::notImplemented(channels::urlLauncher, method);
        });
}

} // namespace corvane::host
