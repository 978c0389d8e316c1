/*
 * Puts the child in a layout without margins and, when the quit sequence asks, inserts a loading
 * screen into the window's overlay. The signal and the constructor both go through follow(), which
 * inserts one screen at most while its entry lives.
 */
#include "app/views/quit_overlay_host.h"

#include "app/l10n/app_localizations.h"
#include "app/services/quit/app_quit_sequence.h"
#include "app/views/loading_screen.h"
#include "editor_ui/runtime/overlay_host.h"

#include <QMouseEvent>
#include <QVBoxLayout>

namespace corvane {

namespace {

// The loading screen, taking every pointer event for itself.
class QuitScreen final : public CorvaneStudioLoadingScreen {
public:
    using CorvaneStudioLoadingScreen::CorvaneStudioLoadingScreen;

protected:
    // Accepting these events and returning true ends them here, so they do not travel on to a
    // parent widget. Other events, keys among them, take the base class's path.
    bool event(QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            e->accept();
            return true;
        default:
            return CorvaneStudioLoadingScreen::event(e);
        }
    }
};

} // namespace

QuitOverlayHost::QuitOverlayHost(AppQuitSequence &sequence, QWidget *child, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    connect(&sequence, &AppQuitSequence::showOverlayChanged, this, &QuitOverlayHost::follow);
    // The sequence may already want its overlay, in which case no change signal need follow.
    if (sequence.showOverlay())
        follow(true);
}

QWidget *QuitOverlayHost::quitScreen() const { return m_entry ? m_entry->widget() : nullptr; }

void QuitOverlayHost::follow(bool show)
{
    // A false is ignored, so nothing here takes the screen down again.
    if (!show || m_entry)
        return;
    ui::OverlayHost *overlay = ui::OverlayHost::install(window());
    if (!overlay)
        return;
    const auto &l10n = AppLocalizations::of(this);
    auto *screen = new QuitScreen(l10n.quitOverlayTitle(), l10n.quitOverlaySubtitle(), 48);
    screen->setObjectName(QStringLiteral("QuitScreen"));
    m_entry = overlay->insert(screen, ui::OverlayLayer::tooltip, true);
}

} // namespace corvane
