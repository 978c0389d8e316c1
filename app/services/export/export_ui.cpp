/*
 * Shows export progress, results and the cancel question through the UI kit, and holds the file
 * steps by which a render reaches its final name. One process-wide SystemExportUi owns the single
 * progress toast, so exports that share it replace each other's toast. For files, an export
 * renders to the path from temporaryExportPathBeside, then calls moveExportIntoPlace on success or
 * deleteExportFile on failure.
 */
#include "app/services/export/export_ui.h"

#include "app/state/recording/editor_toast_presenter.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/vesk_toast.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <filesystem>
#include <stdexcept>

namespace corvane {

namespace {

// Where the cancel confirmation shows: the active window, or else the
// application's window with an overlay host. A window that is not active
// (after a file panel closed, or while another application is in front)
// still takes the confirmation: a click on the progress toast's close
// button never cancels a running export without asking while the
// application has a window to ask in.
QWidget *confirmationWindow()
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible() && ui::OverlayHost::of(window))
            return window;
    return nullptr;
}

// m_toast is the handle of the toast on screen, empty when there is none. The toast reads its
// value through a pointer to m_progress, so this object has to outlive it.
class SystemExportUi final : public ExportUi {
public:
    void showProgressToast(const QString &title, double progress, std::function<void()> onClose) override
    {
        // Must come before m_toast is assigned again, or the old toast would stay up with no
        // handle to dismiss it.
        dismissProgressToast();
        // Set before the toast appears, so it does not open with the previous export's value.
        m_progress.setValue(progress);
        ui::VeskLoadingToastOptions options;
        options.progress = &m_progress;
        options.progressAnimationDuration = std::chrono::milliseconds(200);
        // Read before onClose is moved from, since a moved-from function no longer says reliably
        // whether it was set.
        options.showCloseButton = bool(onClose);
        if (onClose)
            options.onClose = std::move(onClose);
        else
            options.onClose = [this] { dismissProgressToast(); };
        m_toast = ui::VeskLoadingToast::show(title, std::move(options));
    }
    void setProgress(double progress) override { m_progress.setValue(progress); }
    void dismissProgressToast() override
    {
        if (m_toast) {
            ui::VeskToast::dismiss(*m_toast);
            // Clearing the handle makes a second dismissal do nothing.
            m_toast.reset();
        }
    }
    void showToast(const QString &text, EditorToastKind kind) override
    {
        presenterToastSink()({text, kind, std::chrono::seconds(4)});
    }
    bool canConfirm() const override { return confirmationWindow() != nullptr; }
    QCoro::Task<std::optional<bool>> confirmCancel(std::function<void(std::function<void()>)> onPresented) override
    {
        QPointer<QWidget> context = confirmationWindow();
        // No window means no answer, which stays distinct from false; onPresented is not called
        // then.
        if (!context)
            co_return std::nullopt;
        ui::ConfirmSheetOptions options;
        options.cancelText = QStringLiteral("Keep exporting");
        options.isDestructive = true;
        options.onPresented = std::move(onPresented);
        auto asking = ui::UIHelpers::showConfirmBottomSheet(
            context, QStringLiteral("Cancel export?"),
            QStringLiteral("The export stops and any partially written file is discarded."),
            QStringLiteral("Cancel export"), std::move(options));
        co_return co_await std::move(asking);
    }

private:
    ui::ToastProgress m_progress;
    std::optional<ui::ToastItem> m_toast;
};

} // namespace

ExportUi &systemExportUi()
{
    static SystemExportUi ui;
    return ui;
}

// "Ep.1.wav" gives ".Ep.1.exporting-" plus 12 random hex digits and ".wav". The random part keeps
// two renders for the same target apart, and the extension stays last.
QString temporaryExportPathBeside(const QString &target)
{
    const QFileInfo info(target);
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    return info.dir().filePath(u'.' + info.completeBaseName() + QStringLiteral(".exporting-")
                               + QUuid::createUuid().toString(QUuid::Id128).left(12) + suffix);
}

void moveExportIntoPlace(const QString &temporary, const QString &target)
{
    std::error_code ec;
    // The error-code overload does not throw on a file system error, so the exception below can
    // name the target.
    std::filesystem::rename(std::filesystem::path(temporary.toStdString()),
                            std::filesystem::path(target.toStdString()), ec);
    if (ec)
        throw std::runtime_error("Failed to move the export to " + target.toStdString() + ": " + ec.message());
}

bool deleteExportFile(const QString &path)
{
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(path.toStdString()), ec);
    // remove() also returns false for a file that was not there, so the error code decides and not
    // its result.
    return !ec;
}

} // namespace corvane
