#pragma once

// What the start-up benchmark's windows report once a watched frame is on
// screen: a line "bench-frame <what> <monotonic ns> <resident KiB>" on
// standard output, then "bench-faults <what> <minor page faults>". The
// driver started the process at a monotonic time of its own, so the
// difference is the time from the process's start.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <functional>

namespace corvane::bench {

inline long long monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// VmRSS of this process in KiB; -1 when unreadable.
inline long long residentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Minor page faults of this process so far (every thread); -1 when
// unreadable. Each is a page the process touched for the first time, and in a
// virtual machine each can cost tens of microseconds: unlike the times, the
// count does not move with the machine's load.
inline long long minorFaults()
{
    rusage usage{};
    return getrusage(RUSAGE_SELF, &usage) == 0 ? (long long)usage.ru_minflt : -1;
}

// With CORVANE_BENCH_SMAPS=<prefix> set, the process's memory map with each
// mapping's resident size (/proc/self/smaps) is saved as <prefix><what>, to
// see what the resident memory at a frame is made of.
inline void saveMemoryMap(const QByteArray &what)
{
    const QString prefix = qEnvironmentVariable("CORVANE_BENCH_SMAPS");
    if (prefix.isEmpty())
        return;
    QFile in(QStringLiteral("/proc/self/smaps"));
    QFile out(prefix + QString::fromLatin1(what));
    if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly))
        out.write(in.readAll());
}

// A stage of the start passed now: "bench-frame <what> <monotonic ns> -1".
// The driver prints each stage's median beside the frames.
inline void reportStage(const char *what)
{
    std::printf("bench-frame %s %lld -1\n", what, monotonicNs());
    std::fflush(stdout);
}

// Reports the first paint of each screen the window shows in turn, as the
// stage "screen<n>_<class>" (the class of the widget below the window's
// content that the painted widget sits in, as `screenOf` finds it).
class ScreenPaints final : public QObject {
public:
    explicit ScreenPaints(std::function<QWidget *(QWidget *)> screenOf) : m_screenOf(std::move(screenOf))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        QWidget *screen = m_screenOf(static_cast<QWidget *>(watched));
        if (!screen || screen == m_last)
            return false;
        m_last = screen;
        QByteArray name = screen->metaObject()->className();
        name = name.mid(name.lastIndexOf(':') + 1);
        reportStage(QByteArray("screen" + QByteArray::number(++m_count) + '_' + name).constData());
        return false;
    }

private:
    std::function<QWidget *(QWidget *)> m_screenOf;
    QPointer<QWidget> m_last;
    int m_count = 0;
};

// Watches every paint event of the application; the first one `matches`
// accepts is reported in the event loop right after it, when the frame it
// belongs to has been drawn. `then` runs after the report. Application event
// filters see an event newest first, so a reporter made after the host's
// own first-frame watchers reports before the work they start.
class FrameReporter final : public QObject {
public:
    FrameReporter(QByteArray what, std::function<bool(QWidget *)> matches, std::function<void()> then = {})
        : m_what(std::move(what)), m_matches(std::move(matches)), m_then(std::move(then))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_seen || event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        if (!m_matches(static_cast<QWidget *>(watched)))
            return false;
        m_seen = true;
        // Ahead of what is already queued: the application's own after-frame
        // work was queued when this frame was asked for, before its paint,
        // and the frame is on screen before that work runs.
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
        return false;
    }

    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        report();
        return true;
    }

private:
    void report()
    {
        std::printf("bench-frame %s %lld %lld\n", m_what.constData(), monotonicNs(), residentKiB());
        std::printf("bench-faults %s %lld\n", m_what.constData(), minorFaults());
        saveMemoryMap(m_what);
        std::fflush(stdout);
        QCoreApplication::instance()->removeEventFilter(this);
        if (m_then)
            m_then();
    }

    QByteArray m_what;
    std::function<bool(QWidget *)> m_matches;
    std::function<void()> m_then;
    bool m_seen = false;
};

} // namespace corvane::bench
