#pragma once

#include <QCoroTask>
#include <QObject>

#include <exception>
#include <functional>

#include "corvane/base_export.h"

namespace corvane {

// One run of a piece of work at a time: a call while a run is on waits for
// that run and ends as it ends (with its failure, if any); a call after it
// starts a new run.
class CORVANE_BASE_EXPORT SingleFlight : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isRunning() const { return m_running; }
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> work);

signals:
    // A run has ended; waiters resume within this signal.
    void finished();

private:
    bool m_running = false;
    std::exception_ptr m_failure;
};

} // namespace corvane
