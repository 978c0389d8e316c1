#pragma once

#include "app/app_export.h"
#include "app/state/recording/editor_toast.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {

// What the export services show: the progress toast, result toasts and the
// cancel confirmation. The window's implementation is systemExportUi(); tests
// record the calls.
class ExportUi {
public:
    virtual ~ExportUi() = default;

    // Shows the progress toast; `onClose` empty: no close button. A toast
    // already shown is replaced.
    virtual void showProgressToast(const QString &title, double progress, std::function<void()> onClose) = 0;
    virtual void setProgress(double progress) = 0;
    virtual void dismissProgressToast() = 0;
    virtual void showToast(const QString &text, EditorToastKind kind) = 0;

    // False when no window can hold the confirmation.
    virtual bool canConfirm() const = 0;
    // The "Cancel export?" sheet: true when confirmed, false or none when it
    // was declined or closed. `onPresented` receives a function that closes it.
    virtual QCoro::Task<std::optional<bool>> confirmCancel(std::function<void(std::function<void()>)> onPresented) = 0;
};

// The process's ExportUi: loading toasts, toasts and the confirmation sheet
// of the UI kit on the active window, or on the application's window while
// none is active.
CORVANE_APP_EXPORT ExportUi &systemExportUi();

// A new path beside `target` for a render that is renamed onto it once done.
QString temporaryExportPathBeside(const QString &target);
// Moves the finished render onto `target`, replacing a file already there.
// Throws std::runtime_error on failure.
void moveExportIntoPlace(const QString &temporary, const QString &target);
// Deletes a file the export made itself; a missing file is no error.
bool deleteExportFile(const QString &path);

} // namespace corvane
