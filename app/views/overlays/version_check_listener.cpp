/*
 * Opens the dialog that matches the outcome of a version check, and paints the application's
 * version as one line of text. The listener wraps a child widget, keeps the last status it was
 * told of and reacts to stateChanged; a status equal to the last one, or loading, opens nothing.
 * An open dialog is found through the window's overlay host and the route name it carries, so the
 * listener keeps no pointer to it. The label gets its text later, from a coroutine that may
 * outlive it.
 */
#include "app/views/overlays/version_check_listener.h"

#include "app/app_config.h"
#include "app/l10n/app_localizations.h"
#include "app/state/version_check_cubit.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QPainter>
#include <QVBoxLayout>

namespace corvane {

// The status at construction counts as already seen, so a check that ended before this widget
// existed opens no dialog.
VersionCheckListener::VersionCheckListener(VersionCheckCubit &cubit, QWidget *child, VersionDialogActions actions,
                                           QWidget *parent)
    : QWidget(parent)
    , m_cubit(cubit)
    , m_actions(std::move(actions))
    , m_lastStatus(cubit.state().status)
{
    setObjectName(QStringLiteral("VersionCheckListener"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    connect(&cubit, &VersionCheckCubit::stateChanged, this, &VersionCheckListener::follow);
}

VersionCheckListener::~VersionCheckListener() = default;

bool VersionCheckListener::isOverlayAlreadyShowing() const
{
    return topRouteName(const_cast<VersionCheckListener *>(this)) == QLatin1String(versionCheckOverlayRoute);
}

void VersionCheckListener::follow(const VersionCheckState &state)
{
    // Every check reports loading first, so each finished one gets here.
    const bool changed = m_lastStatus != state.status;
    m_lastStatus = state.status;
    if (!changed || state.status == VersionCheckStatus::loading)
        return;
    QWidget *top = window();
    if (!top || !ui::OverlayHost::install(top))
        return;

    if (isOverlayAlreadyShowing()) {
        // A required update takes the place of an optional one still open.
        if (state.status != VersionCheckStatus::hardBlock || !state.reason)
            return;
        auto *overlay = ui::OverlayHost::of(top);
        const auto dialogs = overlay->entries(ui::OverlayLayer::dialog);
        // The last entry is the topmost one. The cast leaves a dialog of another class alone, and
        // the kind test keeps a required-update dialog from being replaced by a second one.
        auto *dialog = dialogs.empty() ? nullptr : qobject_cast<VersionDialog *>(dialogs.back()->widget());
        if (!dialog || dialog->kind() != VersionDialogKind::updateAvailable)
            return;
        dialogs.back()->close();
    }
    switch (state.status) {
    case VersionCheckStatus::hardBlock:
        if (state.reason)
            openVersionDialog(this, VersionDialogKind::mismatch, m_cubit, m_actions);
        break;
    case VersionCheckStatus::softUpdate:
        if (state.latestVersion)
            openVersionDialog(this, VersionDialogKind::updateAvailable, m_cubit, m_actions);
        break;
    case VersionCheckStatus::noUpdateNeeded:
        openVersionDialog(this, VersionDialogKind::noUpdateNeeded, m_cubit, m_actions);
        break;
    default: break;
    }
}

AppVersionLabel::AppVersionLabel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AppVersionLabel"));
    const LiveGuard self(this);
    // The guard is a parameter, not a capture: the coroutine keeps its parameters while it waits,
    // whereas captures would go with the temporary lambda.
    [](LiveGuard<AppVersionLabel> self) -> QCoro::Task<void> {
        const std::optional<QString> version = co_await AppVersion::tryGet();
        if (!self || !version)
            co_return;
        self->m_text = AppLocalizations::of(self.get()).profileVersionLabel(*version);
        // sizeHint measures m_text, so the layout has to ask for it again.
        self->updateGeometry();
        self->update();
    }(self);
}

QSize AppVersionLabel::sizeHint() const
{
    const QFontMetrics metrics(ui::AppTextStyles::bodyRegularXS().font());
    return {metrics.horizontalAdvance(m_text), metrics.height()};
}

void AppVersionLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(ui::AppTextStyles::bodyRegularXS().font());
    p.setPen(ui::AppColorsContext::colors(this).textDisabled);
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

} // namespace corvane
