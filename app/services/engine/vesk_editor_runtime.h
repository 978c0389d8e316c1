#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QObject>

namespace corvane {

// Loads and binds the engine library once per process and installs its crash
// hook. Concurrent callers wait for the one start-up under way; once it has
// succeeded later calls return at once; a failure reaches every waiting
// caller and the next call tries again.
class CORVANE_APP_EXPORT VeskEditorRuntime {
public:
    static QCoro::Task<void> ensureInitialized();
    // True once a start-up has completed; never starts one.
    static bool isInitialized();
};

namespace detail {
// Tells the callers waiting on a start-up that it has ended.
class VeskEditorRuntimeSignals : public QObject {
    Q_OBJECT
signals:
    void finished();
};
} // namespace detail

} // namespace corvane
