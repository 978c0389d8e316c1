#include "app/app_entry.h"

#include <QLabel>
#include <QMainWindow>

namespace corvane {

void startApp(QMainWindow &mainWindow)
{
    auto *label = new QLabel(QStringLiteral("Corvane Studio"), &mainWindow);
    label->setAlignment(Qt::AlignCenter);
    mainWindow.setCentralWidget(label);
}

} // namespace corvane
