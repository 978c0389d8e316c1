// The baseline of the start-up benchmark: a Qt hello-world window of the
// application's size, reporting its first painted frame and exiting.
#include "frame_report.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char **argv)
{
    corvane::bench::reportStage("stage_main");
    QApplication app(argc, argv);
    corvane::bench::reportStage("stage_application");
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Hello"));
    window.resize(1300, 768);
    window.setCentralWidget(new QLabel(QStringLiteral("Hello, world")));
    corvane::bench::FrameReporter first("frame", [&](QWidget *w) { return w->window() == &window; },
                                        [] { QCoreApplication::exit(0); });
    window.show();
    return app.exec();
}
