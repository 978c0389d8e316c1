#pragma once

#include "app/app_export.h"
#include "app/services/engine/completion.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace corvane {

// Runs the saves of one editing session one at a time. A save that finds
// another in flight waits for it (ignoring its failure) and then, when its
// abort test answers true, gives up without running.
class CORVANE_APP_EXPORT SaveGate {
public:
    // True when `fn` ran; its failure reaches this caller only.
    QCoro::Task<bool> run(std::function<QCoro::Task<void>()> fn, std::function<bool()> abort = {});
    QCoro::Task<void> waitUntilIdle();
    bool isIdle() const { return !m_inFlight; }

private:
    std::shared_ptr<Completion> m_inFlight;
};

} // namespace corvane
