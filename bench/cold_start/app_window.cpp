// Corvane Studio started as the host starts it (the same window, the
// platform services registered before the application library starts), with
// reports of its first frames for the start-up benchmark:
//   bench-frame frame ...  the first frame of the main window
//   bench-frame home ...   the first frame that paints the home window's
//                          podcast list holding at least --podcasts podcasts
// The process then quits through the application's own quit path.
//
//   bench_cold_start_app [--podcasts N] [--sign-in]
//
// --sign-in presses "Sign in" once the sign-in page shows (a first run over
// an empty application home); the driver follows the sign-in address.
#include "frame_report.h"

#include "app/app_entry.h"
#include "app/views/home/podcast_list.h"
#include "host/services/first_frame_pacing.h"
#include "host/services/font_warm_up.h"
#include "host/services/host_services.h"
#include "host/services/session_bus_warm_up.h"
#include "host/services/window_image_populate.h"
#include "platform/channels/channel_registry.h"

#include <QApplication>
#include <QMainWindow>
#include <QMouseEvent>
#include <QNetworkInformation>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    using corvane::bench::reportStage;
    reportStage("stage_main"); // the libraries loaded and initialised
    corvane::host::FontConfigurationWarmUp fonts;
    QApplication app(argc, argv);
    reportStage("stage_application");
    const corvane::host::SessionBusWarmUp bus;
    QApplication::setApplicationName(QStringLiteral("Corvane Studio"));
    QApplication::setOrganizationName(QStringLiteral("Corvane"));
    QApplication::setApplicationVersion(QStringLiteral(CORVANE_HOST_VERSION));
    QApplication::setQuitOnLastWindowClosed(true);

    const QStringList args = QApplication::arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--podcasts"));
    const int podcasts = at > 0 && at + 1 < args.size() ? args[at + 1].toInt() : 1000;
    const bool signIn = args.contains(QStringLiteral("--sign-in"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Corvane Studio"));
    window.resize(1300, 768);
    window.setMinimumSize(988, 649);

    if (signIn) {
        auto *press = new QTimer(&window);
        QObject::connect(press, &QTimer::timeout, &window, [&window, press] {
            QWidget *button = window.findChild<QWidget *>(QStringLiteral("SignInButton"));
            if (!button || !button->isVisible() || !button->isEnabled())
                return;
            press->stop();
            const QPointF at = QRectF(button->rect()).center();
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QMouseEvent event(type, at, button->mapToGlobal(at), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
                QCoreApplication::sendEvent(button, &event);
            }
        });
        press->start(200);
    }

    fonts.finish();
    corvane::host::registerHostServices(corvane::platform::ChannelRegistry::instance(), window);
    reportStage("stage_services");
    // After the host's services: the frames are reported before what the
    // host starts once the window has painted.
    using corvane::bench::FrameReporter;
    FrameReporter first("frame", [&](QWidget *w) { return w->window() == &window; });
    FrameReporter home(
        "home",
        [&](QWidget *w) {
            if (w->window() != &window)
                return false;
            for (QWidget *p = w; p; p = p->parentWidget())
                if (auto *list = qobject_cast<corvane::PodcastList *>(p))
                    return list->config().podcasts.size() >= podcasts;
            return false;
        },
        [] {
            // The host loads the reachability back end once the home window
            // has painted: not loaded yet when its frame is reported.
            std::printf("bench-note reachability back end %s\n",
                        QNetworkInformation::instance() ? "loaded" : "not loaded");
            std::fflush(stdout);
            corvane::requestAppExit();
        });
    // The first paint of each screen: the loading screens, the home window.
    corvane::bench::ScreenPaints screens([&window](QWidget *w) -> QWidget * {
        if (w->window() != &window)
            return nullptr;
        for (; w; w = w->parentWidget())
            if (w->inherits("corvane::CorvaneStudioLoadingScreen") || w->inherits("corvane::LoginPage")
                || w->inherits("corvane::HomePage"))
                return w;
        return nullptr;
    });
    corvane::startApp(window);
    reportStage("stage_started");
    corvane::host::WindowImagePopulate windowImage(window);
    const corvane::host::FirstFramePacing pacing(window);
    window.show();
    reportStage("stage_shown");
    return app.exec();
}
