#pragma once

#include "app/app_export.h"
#include "app/state/library/recording_collaborators.h"

namespace corvane {

// The import's notices as the application shows them: a dialog with an OK
// button for a failed upload, and a loading toast without a close button.
class CORVANE_APP_EXPORT ImportNoticesView final : public ImportNotices {
public:
    void uploadFailed(QPointer<QWidget> context, const QString &title, const QString &message) override;
    std::function<void()> showLoading(const QString &message) override;
};

} // namespace corvane
