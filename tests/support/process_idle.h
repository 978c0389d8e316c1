#pragma once

// Whether a thread of this process other than the calling one is running or
// waiting for a processor (or in uninterruptible I/O). A pump that moves fake
// time on while its event loop is idle asks this first: work on another
// thread (a file written on the thread pool, an answer read by Qt's network
// thread) is work in progress, however long a loaded machine takes for it,
// and fake time that runs on meanwhile would let limits and back-offs expire
// that in real use never would. Linux only (/proc/self/task/<tid>/stat).

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

namespace corvane::testing {

inline bool otherThreadsAtWork()
{
    const QString self = QString::number(::gettid());
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tasks) {
        if (tid == self)
            continue;
        const QByteArray path = QByteArrayLiteral("/proc/self/task/") + tid.toLatin1() + QByteArrayLiteral("/stat");
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue; // the thread has ended
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (n <= 0)
            continue;
        // "<tid> (<name>) <state> ...": the name may hold ')' itself, so the
        // state follows the last one.
        const QByteArray line(buffer, int(n));
        const qsizetype end = line.lastIndexOf(')');
        if (end < 0 || end + 2 >= line.size())
            continue;
        const char state = line.at(end + 2);
        if (state == 'R' || state == 'D')
            return true;
    }
    return false;
}

} // namespace corvane::testing
