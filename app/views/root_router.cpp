#include "app/views/root_router.h"

#include "app/l10n/app_localizations.h"
#include "app/views/gathering_screen.h"
#include "app/views/pages/login_page.h"
#include "editor_ui/runtime/swap_under_pointer.h"

#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace corvane {

GatheringScreen::~GatheringScreen() = default;

SwitchingView::SwitchingView(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    ui::SwapUnderPointer::trackPointer();
}

void SwitchingView::showChild(QWidget *child)
{
    // One change under the pointer: the screens that replace each other as
    // the application starts do so just after its first frame, while the
    // display is still putting that frame in place.
    const ui::SwapUnderPointer swap(this);
    if (m_current) {
        m_layout->removeWidget(m_current);
        m_current->hide();
        m_current->deleteLater();
    }
    m_current = child;
    m_layout->addWidget(child);
    // Laid out at its place before it shows: the layout would only move it
    // there after the show, and its content would be laid out twice.
    child->setGeometry(contentsRect());
    child->show();
}

LoggedInRoot::LoggedInRoot(SyncSessionHolder &session, HomeFactory makeHome, QWidget *parent)
    : SwitchingView(parent)
    , m_session(session)
    , m_makeHome(std::move(makeHome))
{
    connect(&session, &SyncSessionHolder::changed, this, &LoggedInRoot::follow);
    follow();
}

LoggedInRoot::~LoggedInRoot() { delete m_preparedHome.data(); }

void LoggedInRoot::follow()
{
    const bool ready = m_session.snapshot().isReady();
    if (m_ready == ready) {
        prepareHome();
        return;
    }
    m_ready = ready;
    QWidget *home = std::exchange(m_preparedHome, nullptr);
    dropPendingHome();
    if (ready) {
        m_wasReady = true;
        if (!home)
            home = m_makeHome ? m_makeHome() : nullptr;
        if (!home) {
            // Without library data there is only the empty window.
            home = new QWidget;
            home->setObjectName(QStringLiteral("HomePage"));
        }
        auto *gathering = dynamic_cast<GatheringScreen *>(home);
        if (gathering && !gathering->gathered() && current()) {
            showWhenGathered(home);
            return;
        }
        SwitchingView::showChild(home);
    } else {
        const auto &l10n = AppLocalizations::of(this);
        SwitchingView::showChild(
            new CorvaneStudioLoadingScreen(l10n.syncingAccountTitle(), l10n.syncingAccountSubtitle(), 48));
        prepareHome();
    }
}

void LoggedInRoot::prepareHome()
{
    if (m_wasReady || m_ready != false || !m_makeHome)
        return;
    const SyncSessionSnapshot state = m_session.snapshot();
    if (!state.hasDatabase || !state.isLoggedIn) {
        dropPendingHome(); // made for a database or a user that is gone
        return;
    }
    if (m_preparedHome)
        return;
    // Without a parent it is no part of the window yet: nothing of it shows
    // or takes the keys until the session is ready and it is shown.
    m_preparedHome = m_makeHome();
    if (m_preparedHome)
        m_preparedHome->hide();
}

void LoggedInRoot::showWhenGathered(QWidget *home)
{
    // Held hidden, out of the layout, until it is shown whole.
    home->setParent(this);
    home->hide();
    m_pendingHome = home;
    const auto show = [this, home] {
        if (m_pendingHome != home)
            return;
        m_pendingHome = nullptr;
        SwitchingView::showChild(home);
    };
    dynamic_cast<GatheringScreen *>(home)->whenGathered(home, show);
    QTimer::singleShot(gatherBound, home, show);
}

void LoggedInRoot::dropPendingHome()
{
    if (QWidget *home = std::exchange(m_pendingHome, nullptr))
        home->deleteLater();
    if (QWidget *home = std::exchange(m_preparedHome, nullptr))
        home->deleteLater();
}

RootRouter::RootRouter(SyncSessionHolder &session, HomeFactory makeHome, QWidget *parent)
    : SwitchingView(parent)
    , m_session(session)
    , m_makeHome(std::move(makeHome))
{
    connect(&session, &SyncSessionHolder::changed, this, &RootRouter::follow);
    follow();
}

void RootRouter::follow()
{
    const SyncSessionSnapshot state = m_session.snapshot();
    const RootRoute route = resolveRootRoute(state);
    if (route == m_route) {
        // Same screen: only what it shows of the state may change.
        if (route == RootRoute::login) {
            if (auto *page = qobject_cast<LoginPage *>(current()))
                page->setLocalDataIssue(state.localDataIssue);
        } else if (route == RootRoute::loading && m_loadingStatus != state.status) {
            m_route.reset();
            follow();
        }
        return;
    }
    m_route = route;
    m_loadingStatus.reset();
    switch (route) {
    case RootRoute::loading: {
        const auto &l10n = AppLocalizations::of(this);
        m_loadingStatus = state.status;
        const QString subtitle = state.databaseTooNew ? state.errorMessage.value_or(QString())
            : state.status == PowerSyncStatus::initial ? l10n.loadingCheckingLogin()
                                                       : l10n.loadingSettingUpDatabase();
        SwitchingView::showChild(new CorvaneStudioLoadingScreen(l10n.loadingTitle(), subtitle, 48));
        break;
    }
    case RootRoute::login:
        SwitchingView::showChild(
            new LoginPage(state.localDataIssue, LoginPageDependencies::forSession(m_session)));
        break;
    case RootRoute::loggedInRoot:
        SwitchingView::showChild(new LoggedInRoot(m_session, m_makeHome));
        break;
    }
}

} // namespace corvane
