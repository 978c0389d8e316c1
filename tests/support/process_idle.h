#pragma once

// Whether a thread of this process other than the calling one is running or
// waiting for a processor (or in uninterruptible I/O). A pump that moves fake
// time on while its event loop is idle asks this first: work on another
// thread (a file written on the thread pool, an answer read by Qt's network
// thread) is work in progress, however long a loaded machine takes for it,
// and fake time that runs on meanwhile would let limits and back-offs expire
// that in real use never would. Linux only (/proc/self/task/<tid>/stat).
//
// `busy`, when given, receives the name and state of the thread found at
// work.
//
// Threads named in `countedElsewhere` are left out: their owner knows when
// they have work (a database's worker has work while its queue holds a job,
// `SyncDatabase::workerBusy()`). A thread's state alone says too much for
// them: a worker that goes on running after handing back its answer (freeing
// memory, which under AddressSanitizer can take milliseconds) would look busy
// after every query a wait makes, and fake time would never move.

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

namespace corvane::testing {

inline bool otherThreadsAtWork(std::initializer_list<const char *> countedElsewhere = {}, QByteArray *busy = nullptr)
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
        const qsizetype begin = line.indexOf('(');
        const qsizetype end = line.lastIndexOf(')');
        if (begin < 0 || end < begin || end + 2 >= line.size())
            continue;
        const QByteArray name = line.mid(begin + 1, end - begin - 1);
        if (std::any_of(countedElsewhere.begin(), countedElsewhere.end(),
                        [&](const char *skip) { return name == skip; }))
            continue;
        const char state = line.at(end + 2);
        if (state == 'R' || state == 'D') {
            if (busy)
                *busy = name + ' ' + state;
            return true;
        }
    }
    return false;
}

} // namespace corvane::testing
