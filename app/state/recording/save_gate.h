#pragma once

#include "app/app_export.h"
#include "app/services/engine/completion.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace corvane {

// Runs the saves of one editing session one at a time. A save that finds
// another in flight waits for it (ignoring its failure) and then, when its
// abort test answers true, gives up without running. A run may outlive the
// gate (its session was destroyed meanwhile): what it touches after a wait
// is shared with the gate, never the gate itself.
class CORVANE_APP_EXPORT SaveGate {
public:
    // True when `fn` ran; its failure reaches this caller only.
    QCoro::Task<bool> run(std::function<QCoro::Task<void>()> fn, std::function<bool()> abort = {});
    QCoro::Task<void> waitUntilIdle();
    bool isIdle() const { return !m_slot->inFlight; }

private:
    struct Slot {
        std::shared_ptr<corvane::Completion> inFlight;
    };
    std::shared_ptr<Slot> m_slot = std::make_shared<Slot>();
};

} // namespace corvane
