#include "app/app.h"

#include "app/services/connectivity_service.h"
#include "app/services/quit/app_quit_sequence.h"
#include "app/state/app_state_tree.h"
#include "app/state/navigation_cubit.h"
#include "app/state/onboarding_cubit.h"
#include "app/views/home/command_palette.h"
#include "app/state/theme_cubit.h"
#include "app/views/app_platform_menu.h"
#include "app/views/home/home_contacts_adapter.h"
#include "app/views/home/home_page.h"
#include "app/views/home/onboarding_host.h"
#include "app/views/home/session_storage_feed.h"
#include "app/views/common/beta_feedback_fab.h"
#include "app/views/common/connectivity_toast_listener.h"
#include "app/views/common/external_links.h"
#include "app/views/overlays/version_check_listener.h"
#include "app/views/quit_overlay_host.h"
#include "app/views/root_router.h"
#include "app/views/window/window_controls.h"
#include "corvane/live_guard.h"
#include "editor_ui/utils/window_chrome.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/runtime/swap_under_pointer.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/views/dialogs.h"
#include "universal_toolbar/universal_toolbar.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QVBoxLayout>

namespace corvane {

namespace {

QPointer<ui::RouteStack> g_navigator;

QVBoxLayout *flatLayout(QWidget *host)
{
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// `system` is the system's palette: the application's own is the theme's
// once one has been applied.
ui::Brightness brightnessFor(ThemeMode mode, const QPalette &system)
{
    switch (mode) {
    case ThemeMode::light: return ui::Brightness::light;
    case ThemeMode::dark: return ui::Brightness::dark;
    case ThemeMode::system: break;
    }
    // Follow the system's colours: a dark window background means dark mode.
    const QColor window = system.color(QPalette::Window);
    return window.lightness() < 128 ? ui::Brightness::dark : ui::Brightness::light;
}

const ui::BrandThemePalette &paletteFor(ThemeColour colour)
{
    const auto &all = ui::BrandThemePalette::all();
    const auto index = static_cast<std::size_t>(colour);
    return index < all.size() ? all[index] : ui::BrandThemePalette::blue();
}

// The guided-tour host and the feedback button around the signed-in
// application.
class SignedInGroup final : public QWidget {
public:
    SignedInGroup(AppStateTree &tree, ui::RouteStack *navigator, ui::KitTime time)
    {
        setObjectName(QStringLiteral("SignedInGroup"));
        auto *feedback = new BetaFeedbackFabOverlay(
            navigator->view(), [] { ExternalLinks::openInBackground(&ExternalLinks::openFeedback); },
            true, nullptr, time);
        m_tour = new OnboardingHost(tree.onboarding(), feedback, true, navigator, time);
        flatLayout(this)->addWidget(m_tour);
    }

    OnboardingHost *tour() const { return m_tour; }

private:
    OnboardingHost *m_tour = nullptr;
};

} // namespace

App::App(Environment environment, QWidget *parent)
    : QWidget(parent)
    , m_tree(std::move(environment.tree))
    , m_titleBarSync(environment.windowActions.setTitleBarBrightness)
{
    setObjectName(QStringLiteral("App"));
    setLocale(QLocale(QLocale::English));
    Clock &clock = environment.clock ? *environment.clock : Clock::system();
    TimerFactory &timers = environment.timers ? *environment.timers : TimerFactory::system();
    m_time = std::make_unique<ui::KitTime>(ui::KitTime{clock, timers});
    AppQuitSequence &quit = environment.quitSequence ? *environment.quitSequence : AppQuitSequence::instance();

    // The first frame reads these four holders.
    SyncSessionHolder &session = m_tree->syncSession();
    ThemeCubit &theme = m_tree->theme();

    m_themeManager = std::make_unique<ui::ThemeManager>();
    m_priorPalette = QApplication::palette();
    applyTheme();
    m_themeManager->enableAnimation(clock, timers, std::chrono::milliseconds(200));
    m_themeManager->attach(this);
    theme.listen(this, [this](const ThemeState &) { applyTheme(); });

    m_menu = std::make_unique<AppPlatformMenu>(QStringLiteral("Corvane Studio"), *m_tree, environment.menuBar);
    m_menu->followTheme(*m_themeManager);
    measureMenusAfterFirstFrame(environment.menuBar);
    setAboutMenuHandler([self = LiveGuard(this)] {
        if (!self || !self->isVisible())
            return false;
        self->showAbout();
        return true;
    });

    m_navigator = new ui::RouteStack(this, clock, timers);
    g_navigator = m_navigator;
    m_router = new RootRouter(session, [this, c = &clock, t = &timers, sync = &session]() -> QWidget * {
        HomePageDependencies home{ui::KitTime{*c, *t}};
        std::unique_ptr<ContactCubitHomeContacts> contacts;
        try {
            contacts = std::make_unique<ContactCubitHomeContacts>(m_tree->contacts());
            auto storage = std::make_unique<SessionStorageFeed>(*sync);
            home.contacts = contacts.get();
            home.account = &m_tree->account();
            home.storage = storage.get();
            home.openCommandPalette = [this, c, t](QWidget *context) {
                CommandPaletteServices services{&m_tree->search(), &m_tree->navigation(), &m_tree->recordings(),
                                                &m_tree->contacts(), m_navigator, ui::KitTime{*c, *t}};
                showCommandPalette(context, services);
            };
            auto *page = new HomePage(*m_tree, std::move(home));
            contacts.release()->setParent(page);
            storage.release()->setParent(page);
            return page;
        } catch (const DatabaseNotInitialized &) {
            return nullptr; // no library data to show
        }
    });
    m_navigator->push(QStringLiteral("/"), m_router, false);

    m_sessionFrame = new QWidget;
    m_sessionLayout = flatLayout(m_sessionFrame);
    m_sessionLayout->addWidget(m_navigator->view());

    // Toasts of every screen show through this presenter.
    ui::ToastPresenterConfig toasts;
    toasts.alignment = Qt::AlignTop | Qt::AlignRight;
    toasts.itemWidth = 320;
    toasts.animationDuration = std::chrono::milliseconds(600);
    ConnectivityService &connectivity =
        environment.connectivity ? *environment.connectivity : ConnectivityService::instance();
    // The presenter first: the offline listener shows its toast as it is built
    // when the computer is already offline.
    m_toastScope = new ui::ToastPresenterScope(nullptr, toasts, nullptr, ui::KitTime{clock, timers});
    auto *offlineToast = new ConnectivityToastListener(connectivity, session, m_sessionFrame, timers);
    auto *versionCheck = new VersionCheckListener(m_tree->versionCheck(), offlineToast);
    m_toastScope->layout()->addWidget(versionCheck);
    m_dragBand = new WindowDragBand(dragBandHeight, m_toastScope, environment.windowActions, clock);
    // Without a system title bar the window draws its own buttons in the
    // band and is resized by its edges.
    const WindowGestureActions &window = environment.windowActions;
    new WindowButtons({window.close, window.minimize, window.toggleMaximize, window.startWindowResize}, m_dragBand);
    new WindowResizeGrips(this, window.startWindowResize, [] { return ui::WindowChrome::customTitleBar(); });
    QWidget *menuBarHost = UniversalToolbarBar::wrap(UniversalToolbarThemeData{}, m_dragBand);
    m_quitHost = new QuitOverlayHost(quit, menuBarHost);
    flatLayout(this)->addWidget(m_quitHost);

    connect(&session, &SyncSessionHolder::changed, this, &App::followSignedInGroup);
    followSignedInGroup();
}

void App::measureMenusAfterFirstFrame(QMenuBar *bar)
{
    if (!bar)
        return;
    // A menu lays out its items when it first gets its size. It never shows
    // before the user opens it, but the first paint of a translucent control
    // (the home's faded texts) sends every widget of the window its pending
    // size, the menus' too, and their first layout loads the menu font with
    // its fallbacks (~3 ms on the way to the home). Measured here instead, a
    // few milliseconds after the window's first frame: by then the database
    // has begun to open on its worker, which takes longer, and the GUI thread
    // would only wait for it.
    ui::FrameScheduler::instance().addPostFrameCallback(
        [this, bar = QPointer<QMenuBar>(bar)] {
            m_menuMeasure = m_time->timers.singleShot(menuMeasureDelay, [bar] {
                if (!bar)
                    return;
                for (QMenu *menu : bar->findChildren<QMenu *>())
                    menu->sizeHint();
            });
        },
        this);
}

App::~App()
{
    // Screens go first, while the holders they follow still exist.
    delete m_navigator;
    delete m_quitHost;
    m_tree->closeAll();
    QApplication::setPalette(m_priorPalette);
}

ui::RouteStack *App::appNavigator() { return g_navigator; }

OnboardingHost *App::onboardingHost() const
{
    return m_signedInGroup ? static_cast<SignedInGroup *>(m_signedInGroup.data())->tour() : nullptr;
}

void App::applyTheme()
{
    const ThemeState state = m_tree->theme().state();
    const std::pair<int, int> key{int(state.themeMode()), int(state.colour)};
    if (m_themeKey == key)
        return;
    m_themeKey = key;
    const auto &palette = paletteFor(state.colour);
    ui::BrandThemePalette::activate(palette);
    const ui::Brightness brightness = brightnessFor(state.themeMode(), m_priorPalette);
    m_themeManager->setTheme(brightness, palette);
    // Windows of their own (file panels, menus, message boxes) take the
    // application's palette, not the themed tree's.
    QApplication::setPalette(m_themeManager->theme().toQPalette());
    m_titleBarSync.update(brightness == ui::Brightness::dark);
}

void App::showAbout()
{
    const QString name = QGuiApplication::applicationDisplayName();
    ui::ConfirmationModalConfig about;
    about.title = QStringLiteral("About ") + name;
    about.description = (name + u' ' + QCoreApplication::applicationVersion()).trimmed();
    about.actions = std::vector<ui::ModalAction>{{QStringLiteral("OK"), QVariant(true), true, false}};
    ui::UIHelpers::showConfirmationModal(this, std::move(about)); // not awaited: it closes itself
}

void App::followSignedInGroup()
{
    const SyncSessionSnapshot state = m_tree->syncSession().snapshot();
    // The navigation holder lives as long as the process: signed out, it goes
    // back to the library, so that signing in again does not land on the
    // settings page where Log Out was.
    if (!state.isLoggedIn && m_tree->created().contains(QStringLiteral("navigation")))
        m_tree->navigation().navigateToPodcasts();
    const std::pair<bool, bool> key{state.isLoggedIn, state.isReady()};
    if (m_groupKey == key)
        return;
    m_groupKey = key;
    QWidget *view = m_navigator->view();
    const bool wanted = state.isLoggedIn && state.isReady();
    if (wanted == bool(m_signedInGroup))
        return;
    // The screens move between the group and the window in one change.
    const ui::SwapUnderPointer swap(this);
    if (wanted) {
        m_sessionLayout->removeWidget(view);
        m_signedInGroup = new SignedInGroup(*m_tree, m_navigator, *m_time);
        m_sessionLayout->addWidget(m_signedInGroup);
        // Shown now rather than in the layout's next turn: the screens it
        // took were hidden as they moved, and a frame in between would paint
        // the window without them, then all of them again.
        m_signedInGroup->show();
    } else {
        QWidget *group = m_signedInGroup;
        m_signedInGroup = nullptr;
        view->setParent(m_sessionFrame);
        m_sessionLayout->addWidget(view);
        view->show();
        m_sessionLayout->removeWidget(group);
        delete group;
    }
}

void App::keyPressEvent(QKeyEvent *event)
{
    // An Escape that no inner view handled ends here, with no effect.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace corvane
