/*
 * Shows import failures and progress through the shared dialog and toast helpers, and gives the
 * caller a function that ends the loading toast.
 */
#include "app/views/common/import_notices_view.h"

#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/vesk_toast.h"

namespace corvane {

void ImportNoticesView::uploadFailed(QPointer<QWidget> context, const QString &title, const QString &message)
{
    if (!context)
        return;
    ui::UIHelpers::showConfirmActions<bool>(context, title, message, {{QStringLiteral("OK"), true, true}}); // not awaited
}

std::function<void()> ImportNoticesView::showLoading(const QString &message)
{
    ui::VeskLoadingToastOptions options;
    options.showCloseButton = false;
    const ui::ToastItem item = ui::VeskLoadingToast::show(message, std::move(options));
    // The handle is captured by value, so the function does not depend on this object.
    return [item] { ui::VeskToast::dismiss(item); };
}

} // namespace corvane
