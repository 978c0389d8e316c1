#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {

// The hooks through which storage and sync code drop or query the shared
// engine handle without depending on the editing session. Start-up installs
// them once; while a hook is unset its operation does nothing (answers none,
// or false for the pending-work test).
class CORVANE_APP_EXPORT EditorHandleInvalidator {
public:
    using RecordingHook = std::function<QCoro::Task<void>(QString recordingId)>;
    using LoadedRecordingHook = std::function<QCoro::Task<std::optional<QString>>()>;
    using DisposeAllHook = std::function<QCoro::Task<void>()>;
    using PendingWorkTest = std::function<QCoro::Task<bool>(QString recordingId)>;

    static void setInvalidateHook(RecordingHook hook);
    static void setPendingWorkHook(PendingWorkTest hook);
    static void setDisposeIfHoldingHook(RecordingHook hook);
    static void setLoadedRecordingHook(LoadedRecordingHook hook);
    static void setDisposeAllHook(DisposeAllHook hook);

    static QCoro::Task<void> invalidateForRecording(QString recordingId);
    static QCoro::Task<void> disposeForRecording(QString recordingId);
    // The loaded recording's id, or none; never fails.
    static QCoro::Task<std::optional<QString>> currentlyLoadedRecordingId();
    // Failures propagate to the caller.
    static QCoro::Task<void> disposeAll();
    // Whether the recording has unsaved engine changes or saved files not yet
    // recorded; false while the hook is unset.
    static QCoro::Task<bool> hasPendingWork(QString recordingId);

    // Whether all five hooks are installed.
    static bool hooksInstalled();
    static void resetForTesting();
};

} // namespace corvane
