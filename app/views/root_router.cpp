#include "app/views/root_router.h"

#include "app/l10n/app_localizations.h"

#include <QVBoxLayout>

namespace corvane {

namespace {

QStringList loginParagraphs(std::optional<LocalDataIssue> issue)
{
    QStringList paragraphs{QStringLiteral("Sound like a pro. Create without limits. Go from setup to studio-quality "
                                          "audio in just a few taps, with powerful tools for seamless editing.")};
    if (issue)
        paragraphs << LoginPage::issueText(*issue);
    return paragraphs;
}

} // namespace

LoginPage::LoginPage(std::optional<LocalDataIssue> localDataIssue, QWidget *parent)
    : PlaceholderPage(QStringLiteral("Welcome to Corvane Studio"), loginParagraphs(localDataIssue), parent)
    , m_issue(localDataIssue)
{
    setObjectName(QStringLiteral("LoginPage"));
}

void LoginPage::setLocalDataIssue(std::optional<LocalDataIssue> issue)
{
    m_issue = issue;
    setParagraphs(loginParagraphs(issue));
}

QString LoginPage::issueText(LocalDataIssue issue)
{
    switch (issue) {
    case LocalDataIssue::previousAccount:
        return QStringLiteral("This computer has local files from the previous account that still need uploading or "
                              "verification. Sign in to that account and finish verification before switching "
                              "accounts.");
    case LocalDataIssue::missingUpload:
        return QStringLiteral("A pending upload is missing its local file. Your remaining files have been kept. "
                              "Restore the missing file from a backup and restart the app, or discard the pending "
                              "upload to continue without it.");
    }
    return {};
}

HomePage::HomePage(QWidget *parent)
    : PlaceholderPage(QStringLiteral("Corvane Studio"), {QStringLiteral("Podcasts")}, parent)
{
    setObjectName(QStringLiteral("HomePage"));
}

SwitchingView::SwitchingView(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void SwitchingView::showChild(QWidget *child)
{
    if (m_current) {
        m_layout->removeWidget(m_current);
        m_current->hide();
        m_current->deleteLater();
    }
    m_current = child;
    m_layout->addWidget(child);
    child->show();
}

LoggedInRoot::LoggedInRoot(SyncSessionHolder &session, QWidget *parent)
    : SwitchingView(parent)
    , m_session(session)
{
    connect(&session, &SyncSessionHolder::changed, this, &LoggedInRoot::follow);
    follow();
}

void LoggedInRoot::follow()
{
    const bool ready = m_session.snapshot().isReady();
    if (m_ready == ready)
        return;
    m_ready = ready;
    if (ready) {
        SwitchingView::showChild(new HomePage);
    } else {
        const auto &l10n = AppLocalizations::of(this);
        SwitchingView::showChild(
            new CorvaneStudioLoadingScreen(l10n.syncingAccountTitle(), l10n.syncingAccountSubtitle(), 48));
    }
}

RootRouter::RootRouter(SyncSessionHolder &session, QWidget *parent)
    : SwitchingView(parent)
    , m_session(session)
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
        SwitchingView::showChild(new LoginPage(state.localDataIssue));
        break;
    case RootRoute::loggedInRoot:
        SwitchingView::showChild(new LoggedInRoot(m_session));
        break;
    }
}

} // namespace corvane
