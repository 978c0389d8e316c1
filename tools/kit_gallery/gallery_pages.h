/*
 * Gives gallery pages a time source of their own and the parts they share. Widgets take timers
 * from the page's factory, which lists the live ones; advancing it moves the clock in steps of up
 * to 16 ms and fires the timers that have fallen due. The page owns clock and factory and ends its
 * controls before them.
 */
#pragma once

#include "corvane/clock.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/views/kit_text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <vector>

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

namespace corvane::ui::gallery {

// Time that moves only when the gallery says so, so that meters, glides and
// slides can be posed before the picture is taken.
class PoseClock final : public Clock {
public:
    // Wall time starts at a fixed instant and moves with the steady time, so a date taken from it
    // is alike on every run.
    QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + m_ms, Qt::UTC); }
    qint64 steadyMs() const override { return m_ms; }
    qint64 m_ms = 0;
};

class PoseTimer final : public Timer {
public:
    // Enters itself in the factory's list and leaves it on destruction, so a timer must not
    // outlive the PoseTimers that made it.
    explicit PoseTimer(std::vector<PoseTimer *> &all) : m_all(all) { m_all.push_back(this); }
    ~PoseTimer() override { m_all.erase(std::remove(m_all.begin(), m_all.end(), this), m_all.end()); }
    void start(std::chrono::milliseconds interval, bool singleShot) override
    {
        m_interval = interval;
        m_single = singleShot;
        m_active = true;
        // The timer does not know the clock; -1 tells advance to set the due time on its next
        // step.
        m_due = -1;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    std::chrono::milliseconds interval() const override { return m_interval; }

    std::vector<PoseTimer *> &m_all;
    std::chrono::milliseconds m_interval{0};
    bool m_single = true;
    bool m_active = false;
    qint64 m_due = -1;
};

class PoseTimers final : public TimerFactory {
public:
    explicit PoseTimers(PoseClock &clock) : m_clock(clock) {}
    std::unique_ptr<Timer> createTimer() override { return std::make_unique<PoseTimer>(m_timers); }
    // Moves time on in frame steps, firing what falls due.
    void advance(qint64 ms)
    {
        const qint64 end = m_clock.m_ms + ms;
        while (m_clock.m_ms < end) {
            m_clock.m_ms = std::min(end, m_clock.m_ms + 16);
            // A handler may create or delete timers, so the loop runs over a copy and checks that
            // a timer is still listed before touching it.
            const std::vector<PoseTimer *> timers = m_timers;
            for (PoseTimer *t : timers) {
                if (std::find(m_timers.begin(), m_timers.end(), t) == m_timers.end() || !t->m_active)
                    continue;
                // Counts from 16 ms back, where a full step began: a 100 ms timer started at 0 is
                // due at 100 and fires at 112, the first step past it.
                if (t->m_due < 0)
                    t->m_due = m_clock.m_ms - 16 + std::max<qint64>(1, t->m_interval.count());
                if (t->m_due <= m_clock.m_ms) {
                    // State is settled before the signal, since the handler may restart, stop or
                    // delete the timer; t is not used afterwards.
                    if (t->m_single)
                        t->m_active = false;
                    else
                        t->m_due += std::max<qint64>(1, t->m_interval.count());
                    emit t->timeout();
                }
            }
            QCoreApplication::processEvents();
        }
    }

private:
    PoseClock &m_clock;
    std::vector<PoseTimer *> m_timers;
};

class PosePage : public QWidget {
public:
    PosePage() : timers(clock) {}
    // The controls hold timers of this page's clock: they go first.
    ~PosePage() override
    {
        // Deleting one child can delete others, so the list is read anew each time.
        while (!children().isEmpty())
            delete children().constFirst();
    }
    PoseClock clock;
    PoseTimers timers;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppColorsContext::colors(this).surface0);
    }
};

inline KitText *heading(const QString &text, QWidget *parent)
{
    return new KitText(text, [](const AppColorsExt &s) { return AppTextStyles::headerS(s.textPrimary); },
                       KitText::Mode::singleLine, Qt::AlignLeft, parent);
}

inline KitText *caption(const QString &text, QWidget *parent)
{
    return new KitText(text, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularXS(s.textSecondary); },
                       KitText::Mode::singleLine, Qt::AlignLeft, parent);
}

// Renders a page in both brightnesses and writes <stem>_light.png and
// <stem>_dark.png into `folder`; returns the paths written (empty on failure).
QStringList writeGalleryPages(const QString &folder, const QString &stem,
                              const std::function<QImage(Brightness)> &render);

} // namespace corvane::ui::gallery
