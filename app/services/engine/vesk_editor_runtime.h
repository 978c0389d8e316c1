#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QObject>

#include <string>
#include <vector>

namespace corvane {

// Loads and binds the engine library once per process, checks that it was
// built for our operation table and installs its crash hook. Concurrent
// callers wait for the one start-up under way; once it has succeeded later
// calls return at once; a failure reaches every waiting caller and the next
// call tries again.
class CORVANE_APP_EXPORT VeskEditorRuntime {
public:
    static QCoro::Task<void> ensureInitialized();
    // True once a start-up has completed; never starts one.
    static bool isInitialized();

    // The start-up failure when no candidate path holds the library.
    static std::string libraryMissingText(const std::vector<std::string> &candidates);
    // Checks the binding hash the library at `path` reports; throws
    // engine::EngineStateError when it cannot be read or differs.
    static void checkBindingHash(const std::string &path);

    // Tests: replace the candidate paths (empty: the real ones) and forget a
    // completed start-up (the binding itself stays bound).
    static void setLibraryCandidatesForTesting(std::vector<std::string> candidates);
    static void resetForTesting();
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
