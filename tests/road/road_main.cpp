// The road's program. Without CORVANE_ROAD_STAGE it is the conductor: it
// makes the media, starts corvane-cloud and runs the stages, each as a new
// run of this program. With it, it is the application as the host starts
// it (the main window, the platform services, the application library) and
// runs that stage's test against the window once the event loop runs.
#include "road_driver.h"
#include "build_folder.h"

#include "app/app_entry.h"
#include "host/services/host_services.h"
#include "platform/channels/channel_registry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

namespace {

// The host's services. The one difference: this machine has no web browser,
// so the sign-in page shows its address and the stage follows it as a
// browser would.
void registerRoadServices(corvane::platform::ChannelRegistry &registry, QMainWindow &window)
{
    corvane::host::LoginClientOptions login;
    login.openBrowser = [](const QUrl &) { return false; };
    corvane::host::registerHostServices(registry, window, std::move(login));
}

// Notes the application's request to end (its quit sequence has run).
class QuitWatch final : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::Quit)
            corvane::road::Stage::quitRequested = true;
        return false;
    }
};

// Deletes, as it goes, what was handed to deleteLater before: see main.
class DeferredDeletes final {
public:
    DeferredDeletes() = default;
    DeferredDeletes(const DeferredDeletes &) = delete;
    DeferredDeletes &operator=(const DeferredDeletes &) = delete;
    ~DeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

} // namespace

int main(int argc, char **argv)
{
    const QString stage = qEnvironmentVariable("CORVANE_ROAD_STAGE");
    ::testing::InitGoogleTest(&argc, argv);
    if (stage.isEmpty()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        corvane::test::enterBuildFolder();
        // The stages run only in their own processes.
        const std::string filter = ::testing::GTEST_FLAG(filter);
        ::testing::GTEST_FLAG(filter) = filter + (filter.find('-') == std::string::npos ? "-" : ":") + "RoadStage.*";
        return RUN_ALL_TESTS();
    }

    QApplication app(argc, argv);
    corvane::test::enterBuildFolder();
    QApplication::setApplicationName(QStringLiteral("Corvane Studio"));
    QApplication::setOrganizationName(QStringLiteral("Corvane"));
    QApplication::setApplicationVersion(QStringLiteral(CORVANE_HOST_VERSION));
    QApplication::setQuitOnLastWindowClosed(true);
    QuitWatch quitWatch;
    app.installEventFilter(&quitWatch);

    // The window goes after the event loop has ended, as the host's goes at
    // its quit. What its pages, holders and services hand to deleteLater on
    // the way (the navigator's routes, the assistant and its socket, the
    // menus' actions) that loop would have deleted on its next turn: declared
    // before the window, this deletes them right after it, while the
    // application object and the platform services are still there, so that
    // a stage leaves nothing of the application behind, also one that
    // stopped early.
    DeferredDeletes afterTheWindow;
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Corvane Studio"));
    window.resize(1300, 768);
    window.setMinimumSize(988, 649);
    registerRoadServices(corvane::platform::ChannelRegistry::instance(), window);
    corvane::startApp(window);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    corvane::road::Stage::window = &window;

    int result = 1;
    QTimer::singleShot(0, &app, [&] {
        ::testing::GTEST_FLAG(filter) = "RoadStage." + stage.toStdString();
        result = RUN_ALL_TESTS();
        if (corvane::road::Stage::quitRequested) {
            QCoreApplication::exit(result);
            return;
        }
        // A stage that stopped early ends the application as the user does,
        // through its quit, so that the work it left running (a session
        // waiting on the engine) ends with it; without a quit within a
        // minute the run ends all the same.
        window.close();
        QTimer::singleShot(std::chrono::minutes(1), &app, [&] { QCoreApplication::exit(result); });
    });
    app.exec();
    return result;
}
