#pragma once

#include <QFile>
#include <QString>
#include <QThread>

namespace corvane::test {

// For a test run as a child process that its parent kills mid-save: tells the
// parent it has come to the point to be killed at (a file "ready" in `root`),
// then waits for the kill.
[[noreturn]] inline void reportReadyAndHang(const QString &root)
{
    QFile ready(root + "/ready");
    ready.open(QIODevice::WriteOnly);
    ready.close();
    for (;;)
        QThread::sleep(1);
}

} // namespace corvane::test
