// Corvane Studio's host: opens the main window, registers the platform
// services and starts the application library inside the window.
#include "app/app_config.h"
#include "app/app_entry.h"
#include "host/services/first_frame_pacing.h"
#include "host/services/font_warm_up.h"
#include "host/services/host_services.h"
#include "host/services/session_bus_warm_up.h"
#include "host/services/window_image_populate.h"
#include "platform/channels/channel_registry.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalFds[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(g_signalFds[0], &byte, 1);
}

// SIGTERM and SIGINT are the system asking the application to end: the
// application's own quit path runs before the process exits.
void routeTerminationSignals(QMainWindow &window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [] {
        char byte;
        [[maybe_unused]] auto got = ::read(g_signalFds[1], &byte, 1);
        corvane::requestAppExit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Saves what the window shows once it is on screen, then closes it. Used to
// check the window under a virtual display.
void saveScreenshotWhenShown(QMainWindow &window, const QString &path)
{
    auto *poll = new QTimer(&window);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, path, waited = 0]() mutable {
        waited += poll->interval();
        const bool exposed = window.windowHandle() && window.windowHandle()->isExposed();
        // Give the first frames a moment to settle once the window is exposed.
        if ((!exposed && waited < 10000) || waited < 500)
            return;
        poll->stop();
        const QPixmap shot = window.grab();
        const bool saved = shot.save(path, "PNG");
        QTextStream(stdout) << "screenshot " << shot.width() << "x" << shot.height() << " window "
                            << window.width() << "x" << window.height() << (saved ? " saved " : " not saved ")
                            << path << Qt::endl;
        window.close();
    });
    poll->start();
}

} // namespace

int main(int argc, char **argv)
{
    corvane::host::FontConfigurationWarmUp fonts;
    QApplication app(argc, argv);
    const corvane::host::SessionBusWarmUp bus;
    QApplication::setApplicationName(QStringLiteral("Corvane Studio"));
    QApplication::setOrganizationName(QStringLiteral("Corvane"));
    QApplication::setApplicationVersion(QStringLiteral(CORVANE_HOST_VERSION));
    QApplication::setQuitOnLastWindowClosed(true);

    QCommandLineParser parser;
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Save the window as a PNG once shown, then quit."),
                                        QStringLiteral("path"));
    parser.addOption(screenshot);
    parser.parse(QApplication::arguments());

    // In the local environment the doubles' ports may come from the
    // environment; a bad one must not send the application to other doubles.
    if (corvane::AppConfig::environment() == corvane::Env::local) {
        QString error;
        if (!corvane::localCloudPorts(QProcessEnvironment::systemEnvironment(), &error)) {
            QTextStream(stderr) << "Corvane Studio: " << error << Qt::endl;
            return 2;
        }
    }

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Corvane Studio"));
    window.resize(1300, 768);
    window.setMinimumSize(988, 649);
    routeTerminationSignals(window);

    fonts.finish();
    // Every channel has its handler before the application sends its first message.
    corvane::host::registerHostServices(corvane::platform::ChannelRegistry::instance(), window);
    corvane::startApp(window);
    corvane::host::WindowImagePopulate windowImage(window);
    const corvane::host::FirstFramePacing pacing(window);
    window.show();
    if (parser.isSet(screenshot))
        saveScreenshotWhenShown(window, parser.value(screenshot));
    return app.exec();
}
