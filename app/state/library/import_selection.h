#pragma once

#include "app/app_export.h"
#include "app/models/recording.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class Timer;
class TimerFactory;

// Which import may still select its new podcast (only the newest), and the
// watchdog for a podcast whose row does not arrive by sync.
class CORVANE_APP_EXPORT ImportSelection {
public:
    // How long a created podcast may take to arrive before the sync stream is
    // restarted, and then before the import is let go.
    static constexpr std::chrono::seconds kWatchdogFirst{10};
    static constexpr std::chrono::seconds kWatchdogRelease{20};

    enum class Overdue { restartStream, release };
    // `onOverdue` is told when the watched podcast is late (logged here).
    ImportSelection(TimerFactory &timers, std::function<void(Overdue step, QString recordingId)> onOverdue);
    ~ImportSelection();

    // A new import; any older one may no longer select. Returns its token.
    quint64 begin(std::function<void()> onFirstVisible);
    // The import's podcast was created: wait for its row (the newest import only).
    void target(quint64 token, const QString &recordingId);
    // Forgets the import (any, or only the one of `token` when it is still
    // the newest); false when that token was no longer the newest.
    bool end(std::optional<quint64> token = std::nullopt);
    bool isCurrent(quint64 token) const { return m_currentToken == token; }
    void stopWatchdog();

    struct Arrival {
        Recording recording;
        std::function<void()> onFirstVisible;
    };
    // The awaited podcast when it is in `list`; the import then ends.
    std::optional<Arrival> take(const QList<Recording> &list);

private:
    void onWatchdog();

    std::function<void(Overdue, QString)> m_onOverdue;
    quint64 m_counter = 0;
    std::optional<quint64> m_currentToken;
    std::optional<QString> m_pendingId;
    std::function<void()> m_onFirstVisible;
    std::unique_ptr<Timer> m_watchdog;
    bool m_restarted = false;
};

} // namespace corvane
