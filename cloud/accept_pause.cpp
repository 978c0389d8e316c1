#include "cloud/accept_pause.h"

#include <QTcpServer>

#include <cerrno>
#include <limits>

#include <dirent.h>
#include <sys/resource.h>

namespace corvane::cloud {

namespace {

// The process's limit on open descriptors (its soft limit).
qint64 descriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(limit.rlim_cur);
}

// How many descriptors the process has open: all it may have when not even
// the listing can be opened, 0 when that cannot be told.
qint64 openDescriptors()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return errno == EMFILE || errno == ENFILE ? std::numeric_limits<qint64>::max() : 0;
    qint64 count = -1; // the listing's own descriptor
    while (const dirent *entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return std::max<qint64>(count, 0);
}

bool nearLimit(qint64 used)
{
    const qint64 limit = descriptorLimit();
    return used >= limit - AcceptPause::reserve(limit);
}

} // namespace

qint64 AcceptPause::reserve(qint64 limit)
{
    return std::min<qint64>(32, limit / 8);
}

AcceptPause::AcceptPause(QTcpServer *server, QString name) : QObject(server), m_server(server), m_name(std::move(name))
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &AcceptPause::retry);
    m_calm.setSingleShot(true);
    m_calm.setInterval(kCalmMs);
    connect(&m_calm, &QTimer::timeout, this, [this] {
        m_paused = false;
        qWarning("corvane-cloud: %s port: accepting connections again", qPrintable(m_name));
    });
    // QTcpServer has paused accepting; the connections waiting stay queued.
    connect(server, &QTcpServer::acceptError, this, [this] { pause(m_server->errorString()); });
}

void AcceptPause::accepted(qintptr descriptor)
{
    // Descriptors are handed out lowest first: this one's number is a floor
    // on how many are open.
    if (nearLimit(descriptor + 1)) {
        m_server->pauseAccepting();
        return pause(QStringLiteral("the process is running out of descriptors"));
    }
    if (m_paused && !m_calm.isActive())
        m_calm.start();
}

void AcceptPause::pause(const QString &why)
{
    if (!m_paused) {
        m_paused = true;
        qWarning("corvane-cloud: %s port: cannot accept connections (%s); trying again as descriptors come free",
                 qPrintable(m_name), qPrintable(why));
    }
    m_calm.stop();
    m_retry.start();
}

void AcceptPause::connectionClosed()
{
    if (m_retry.isActive()) {
        m_retry.stop();
        retry();
    }
}

void AcceptPause::retry()
{
    if (nearLimit(openDescriptors()))
        return m_retry.start();
    // Another failure pauses again.
    m_server->resumeAccepting();
}

} // namespace corvane::cloud
