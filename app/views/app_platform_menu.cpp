/*
 * Turns the current state of the editor, the home window and the transcript text size into one
 * menu description and hands it whole to the toolbar. Signals from the two menu registries, the
 * adopted controllers and the text size cubit lead to handlers that copy what the menus need into
 * members, and rebuild() then lets menus() describe them. The members must therefore be refreshed
 * before rebuild() is called, or the bar shows the old state. Commands stored in the description
 * look their targets up again through guarded pointers, because an entry can be chosen after its
 * target has gone.
 */
#include "app/views/app_platform_menu.h"

#include "app/state/app_state_tree.h"
#include "app/state/onboarding_cubit.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/transcript_font_size_cubit.h"
#include "app/state/version_check_cubit.h"
#include "app/views/home/home_menu_controller.h"
#include "app/views/pages/editor_menu_controller.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/theme_manager.h"
#include "universal_toolbar/universal_toolbar.h"

#include <QActionEvent>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace corvane {

AppPlatformMenu::AppPlatformMenu(QString title, AppStateTree &tree, QMenuBar *bar, QObject *parent)
    : QObject(parent)
    , m_title(std::move(title))
    , m_tree(tree)
{
    // Read once when the menu starts.
    m_tree.versionCheck();
    m_tree.transcriptFontSize();
    // Without a bar there is no toolbar: rebuild() and followTheme() then do nothing, while
    // menus() still gives the description.
    if (bar)
        m_toolbar = std::make_unique<UniversalToolbar>(bar);
    // Must come before the adoptions below, since their rebuild() uses m_textSize to decide which
    // View entries get a command.
    readTextSize();
    // The signal covers the cubit's whole state, so the size is compared before and after and an
    // unchanged one costs no rebuild.
    connect(&m_tree.transcriptFontSize(), &CubitBase::changed, this, [this] {
        const double before = m_textSize;
        readTextSize();
        if (m_textSize != before)
            rebuild();
    });
    connect(&HomeMenuRegistry::instance(), &HomeMenuRegistry::controllerChanged, this,
            [this] { adoptHomeController(); });
    connect(&EditorMenuRegistry::instance(), &EditorMenuRegistry::controllerChanged, this,
            [this] { adoptEditorController(); });
    // Controllers registered before the connections above were made are picked up here by hand.
    // With no editor registered the first call returns early, so the first build comes from
    // adoptHomeController(), which rebuilds unconditionally.
    adoptEditorController();
    adoptHomeController();
}

void AppPlatformMenu::readTextSize() { m_textSize = m_tree.transcriptFontSize().state().fontSize; }

// Moves the menu from the editor controller it follows to the one now registered, which may be
// none. The comparison uses m_adoptedEditor, a plain address, because m_editorController turns
// null by itself when its object dies and could not tell a lost controller from one never adopted.
void AppPlatformMenu::adoptEditorController()
{
    EditorMenuController *next = EditorMenuRegistry::instance().controller();
    if (next == m_adoptedEditor)
        return;
    // The connections come from up to four senders (the controller, its two notifiers and its
    // cubit), so their handles are kept and cut one by one. Left in place, a former editor's
    // signals would go on triggering rebuilds here.
    for (const QMetaObject::Connection &c : std::as_const(m_editorConnections))
        disconnect(c);
    m_editorConnections.clear();
    m_editorController = next;
    m_adoptedEditor = next;
    if (next) {
        // A controller that goes without being withdrawn takes its menus along.
        m_editorConnections << connect(next, &QObject::destroyed, this, [this] {
            // The address is forgotten at once, so that a new controller allocated at the same
            // place is not taken for the old one and skipped.
            m_adoptedEditor = nullptr;
            // Queued because the signal comes from within the controller's destruction; the menus
            // are rebuilt from the event loop once that is over. With this object as the context,
            // the call is dropped if the menu goes first.
            QMetaObject::invokeMethod(this, [this] { adoptEditorControllerAfterLoss(); }, Qt::QueuedConnection);
        });
        // Rebuilds only when one of the five flags flips. Extending a selection, for instance,
        // changes the range but leaves m_hasSelection true, so the menus stay as they are.
        const auto follow = [this] {
            const bool selection = m_hasSelection;
            const bool import = m_editorImport;
            const bool undo = m_canUndo, redo = m_canRedo, copied = m_hasCopiedUnits;
            readEditorState();
            if (selection != m_hasSelection || import != m_editorImport || undo != m_canUndo
                || redo != m_canRedo || copied != m_hasCopiedUnits)
                rebuild();
        };
        if (EditorSelectionRangeNotifier *range = next->selectionRange())
            m_editorConnections << connect(range, &ChangeNotifier::changed, this, follow);
        if (EditorMenuCommandNotifier *import = next->importCommand())
            m_editorConnections << connect(import, &ChangeNotifier::changed, this, follow);
        if (TranscriptEditCubit *cubit = next->cubit())
            m_editorConnections << connect(cubit, &CubitBase::changed, this, follow);
    }
    // Runs for a null controller too, which clears the flags. The rebuild is unconditional because
    // the File menu and the editor-only entries depend on whether there is an editor, even when no
    // flag differs.
    readEditorState();
    rebuild();
}

// Rebuilds before looking for a successor, because adoptEditorController() alone would not: with
// nothing registered it compares null with null and returns, leaving the dead editor's menus on
// the bar.
void AppPlatformMenu::adoptEditorControllerAfterLoss()
{
    readEditorState();
    rebuild();
    adoptEditorController();
}

// Refreshes the five flags menus() relies on. Each one falls to false when the editor, or the
// cubit or notifier it is read from, is absent, so nothing stays set from an earlier editor.
void AppPlatformMenu::readEditorState()
{
    EditorMenuController *editor = m_editorController;
    TranscriptEditCubit *cubit = editor ? editor->cubit() : nullptr;
    m_canUndo = cubit && cubit->state().canUndo();
    m_canRedo = cubit && cubit->state().canRedo();
    m_hasCopiedUnits = cubit && !cubit->state().copiedUnitIds.isEmpty();
    m_editorImport = editor && editor->importCommand() && bool(editor->importCommand()->value());
    m_hasSelection = editor && editor->selectionRange() && editor->selectionRange()->value().has_value();
}

// The strict comparison keeps the earlier index on a tie, and the steps ascend, so 17.0, which is
// 1 away from both 16.0 and 18.0, gives index 1. Sizes beyond the ends give the first or last
// index.
int AppPlatformMenu::nearestTextSizeStep(double size)
{
    int nearest = 0;
    for (int i = 1; i < int(textSizeSteps.size()); ++i) {
        if (std::abs(textSizeSteps[i] - size) < std::abs(textSizeSteps[nearest] - size))
            nearest = i;
    }
    return nearest;
}

// Steps from the nearest table entry, not from the size itself: 17.0 counts as 16.0, so +1 gives
// 18.0 and -1 gives 14.0. The clamp holds the index inside the table: 20.0 with +1 stays at index
// 3, equals the size passed in and yields none.
std::optional<double> AppPlatformMenu::steppedTextSize(double size, int delta)
{
    const int index = std::clamp(nearestTextSizeStep(size) + delta, 0, int(textSizeSteps.size()) - 1);
    const double next = textSizeSteps[index];
    if (next == size)
        return std::nullopt;
    return next;
}

// Starts from the cubit's own size, not the copy in m_textSize. The menu is not touched here; the
// cubit's changed signal brings the new size back and causes the rebuild.
void AppPlatformMenu::stepTextSize(int delta)
{
    TranscriptFontSizeCubit &sizes = m_tree.transcriptFontSize();
    if (const std::optional<double> next = steppedTextSize(sizes.state().fontSize, delta))
        sizes.setFontSize(*next);
}

// A focused text field settles the matter alone: its result is returned even when it did nothing,
// so a Cut meant for a field never falls through to the transcript. Being static, the method asks
// the registry for the editor and needs no menu object.
bool AppPlatformMenu::runEditCommand(ui::EditorCommand command)
{
    QWidget *focus = QApplication::focusWidget();
    if (ui::focusIsInEditableText(focus))
        return ui::runInFocusedTextField(focus, command);
    EditorMenuController *editor = EditorMenuRegistry::instance().controller();
    ui::EditorViewState *view = editor ? editor->editorView() : nullptr;
    return view && view->runCommand(command);
}

void AppPlatformMenu::adoptHomeController()
{
    // One sender, so everything it has connected to this object can be cut in one call. Without
    // this, a controller announced twice would be connected twice and rebuild the menus twice for
    // each change.
    if (m_homeController)
        disconnect(m_homeController, nullptr, this, nullptr);
    m_homeController = HomeMenuRegistry::instance().controller();
    // A registered object of another type is still remembered, but it is not followed and menus()
    // gives it no File menu.
    if (auto *home = qobject_cast<HomeMenuController *>(m_homeController.data()))
        connect(home, &HomeMenuController::changed, this, [this] { rebuild(); });
    rebuild();
}

QString AppPlatformMenu::recentItemLabel(const QString &title)
{
    QString label = title.trimmed();
    if (label.isEmpty())
        label = QStringLiteral("Untitled");
    // Count what a reader sees as characters, not code units.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, label);
    // Walks the boundaries to one past the limit, which is enough to know whether anything must be
    // cut. With 48 characters the count ends at 48 and the label stays whole; with 49 the loop
    // stops there, and the label becomes the first 48, up to the remembered position, plus an
    // ellipsis.
    int count = 0;
    qsizetype cut = -1;
    while (graphemes.toNextBoundary() >= 0) {
        ++count;
        if (count == 48)
            cut = graphemes.position();
        if (count > 48)
            break;
    }
    if (count > 48)
        label = label.left(cut) + QChar(0x2026);
    // Menus read a single ampersand as a mnemonic mark, so "R&D" has to be passed as "R&&D".
    // Doubling comes after the cut, so the added characters are not counted and no pair is split.
    return label.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Defined here because UniversalToolbar is only declared in the header, and the unique_ptr needs
// the complete type to delete it.
AppPlatformMenu::~AppPlatformMenu() = default;

void AppPlatformMenu::followTheme(ui::ThemeManager &theme)
{
    QMenuBar *bar = m_toolbar ? m_toolbar->menuBar() : nullptr;
    if (!bar)
        return;
    // Set before the menus are visited, since themeMenu() returns at once without a theme.
    m_theme = &theme;
    theme.attach(bar);
    // Menus open as windows of their own, which take no colours from the bar.
    for (QAction *action : bar->actions())
        themeMenu(action->menu());
    bar->installEventFilter(this);
}

// Catches the menus that a rebuild adds to the bar after followTheme() has run. It only watches:
// the event goes on to the bar as usual.
bool AppPlatformMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ActionAdded)
        themeMenu(static_cast<QActionEvent *>(event)->action()->menu());
    return QObject::eventFilter(watched, event);
}

void AppPlatformMenu::themeMenu(QMenu *menu)
{
    if (!menu || !m_theme)
        return;
    m_theme->attach(menu);
    // The search is recursive, so it reaches submenus at any depth, such as Open Recent, provided
    // they exist at the time of the call.
    for (QMenu *nested : menu->findChildren<QMenu *>())
        m_theme->attach(nested);
}

ToolbarMenus AppPlatformMenu::menus() const
{
    VersionCheckCubit *versionCheck = &m_tree.versionCheck();
    QPointer<VersionCheckCubit> guard(versionCheck);
    auto checkForUpdates = [guard] {
        if (!guard)
            return;
        // The cubit is passed as a parameter because parameters are copied into the coroutine's
        // frame. A capture would live in this temporary lambda, which is gone by the time a
        // suspended check resumes.
        [](QPointer<VersionCheckCubit> cubit) -> QCoro::Task<void> {
            try {
                co_await cubit->check(true);
            } catch (...) {
                // The dialogs simply show nothing for a failed check.
            }
        }(guard);
    };
    using Group = ToolbarMenuGroup;
    const ToolbarMenu application{
        m_title,
        {
            Group{{ToolbarSystemAction{PlatformProvidedMenuItemType::about}}},
            Group{{ToolbarAction{QStringLiteral("&Check for Updates\u2026"), std::nullopt, checkForUpdates, false}}},
            Group{{ToolbarSystemAction{PlatformProvidedMenuItemType::servicesSubmenu}}},
            Group{{ToolbarSystemAction{PlatformProvidedMenuItemType::hide},
                   ToolbarSystemAction{PlatformProvidedMenuItemType::hideOtherApplications},
                   ToolbarSystemAction{PlatformProvidedMenuItemType::showAllApplications}}},
            Group{{ToolbarSystemAction{PlatformProvidedMenuItemType::quit}}},
        }};
    const ToolbarMenu window{
        QStringLiteral("Window"),
        {
            Group{{ToolbarSystemAction{PlatformProvidedMenuItemType::minimizeWindow},
                   ToolbarSystemAction{PlatformProvidedMenuItemType::zoomWindow}}},
            Group{{ToolbarSystemAction{PlatformProvidedMenuItemType::arrangeWindowsInFront}}},
        }};
    ToolbarMenus menus{application};
    // A controller already destroyed reads as null here, so the description falls back to the home
    // window's menus. The commands below copy this guard and test it again when they run.
    const QPointer<EditorMenuController> editor(m_editorController);
    const bool editorMode = editor;
    if (editorMode) {
        // Stays empty when the editor has nothing to import with; the entry is then still listed,
        // but without a command.
        std::function<void()> import;
        if (m_editorImport)
            import = [editor] {
                // The command is fetched when the entry is chosen, so one replaced since the last
                // build is the one that runs.
                if (editor && editor->importCommand())
                    editor->importCommand()->value()();
            };
        menus.append(ToolbarMenu{
            QStringLiteral("&File"),
            {Group{{ToolbarAction{QStringLiteral("&Import Audio\u2026"), ToolbarAccelerator{Qt::Key_O, true}, import,
                                  true}}}}});
    } else if (auto *home = qobject_cast<HomeMenuController *>(m_homeController.data())) {
        QList<Group> file{
            Group{{ToolbarAction{QStringLiteral("&Import Podcast\u2026"), ToolbarAccelerator{Qt::Key_O, true},
                                 home->importCommand(), true},
                   ToolbarAction{QStringLiteral("&New Folder"), ToolbarAccelerator{Qt::Key_N, true, true},
                                 home->newFolderCommand(), true}}}};
        if (!home->recentlyOpened().isEmpty()) {
            // Each entry holds its own copy of the recording, so it does not depend on the
            // controller's list staying unchanged while the menu exists.
            QPointer<HomeMenuController> controller(home);
            Group items;
            for (const Recording &recording : home->recentlyOpened())
                items.entries.append(ToolbarAction{recentItemLabel(recording.title), std::nullopt,
                                                   [controller, recording] {
                                                       if (controller)
                                                           controller->openRecentlyOpened(recording);
                                                   },
                                                   false});
            const Group clear{{ToolbarAction{QStringLiteral("&Clear Menu"), std::nullopt,
                                             [controller] {
                                                 if (controller)
                                                     controller->clearRecentlyOpened();
                                             },
                                             false}}};
            file.append(Group{{ToolbarSubmenu{QStringLiteral("Open &Recent"), {items, clear}}}});
        }
        menus.append(ToolbarMenu{QStringLiteral("&File"), file});
    }

    // An edit item: its command, offered while `enabled`.
    using ui::EditorCommand;
    const auto edit = [](const char *label, ToolbarAccelerator key, EditorCommand command, bool enabled) {
        std::function<void()> run;
        if (enabled)
            run = [command] { runEditCommand(command); };
        return ToolbarAction{QString::fromUtf8(label), key, run, false};
    };
    // The flags describe the transcript only. Without an editor these commands can reach nothing
    // but a focused text field, whose state is not tracked here, so they are all offered and
    // runEditCommand() finds out whether anything takes them.
    Group history{{edit("&Undo", {Qt::Key_Z, true}, EditorCommand::undo, !editorMode || m_canUndo),
                   edit("&Redo", {Qt::Key_Z, true, true}, EditorCommand::redo, !editorMode || m_canRedo)}};
    Group clipboard{{edit("Cu&t", {Qt::Key_X, true}, EditorCommand::cut, !editorMode || m_hasSelection),
                     edit("&Copy", {Qt::Key_C, true}, EditorCommand::copy, !editorMode || m_hasSelection),
                     edit("&Paste", {Qt::Key_V, true}, EditorCommand::paste, !editorMode || m_hasCopiedUnits)}};
    if (editorMode)
        clipboard.entries.append(
            edit("De&lete", {Qt::Key_Backspace}, EditorCommand::deleteSelection, m_hasSelection));
    clipboard.entries.append(edit("Select &All", {Qt::Key_A, true}, EditorCommand::selectAll, true));
    QList<Group> editGroups{history, clipboard};
    if (editorMode)
        editGroups.append(Group{{ToolbarAction{QStringLiteral("Insert &Silence"), ToolbarAccelerator{Qt::Key_I, true, true},
                                               [editor] {
                                                   // Never a text field's: always the transcript's.
                                                   if (ui::EditorViewState *view = editor ? editor->editorView() : nullptr)
                                                       view->insertSilence();
                                               },
                                               true}}});
    menus.append(ToolbarMenu{QStringLiteral("&Edit"), editGroups});

    QList<Group> viewGroups;
    if (editorMode) {
        // This method is const, but the size commands change state later through stepTextSize(),
        // hence the cast. The guard is tested on each run, as the menu object may be gone by then.
        const LiveGuard self(const_cast<AppPlatformMenu *>(this));
        // At either end the step that would leave the table gets no command: 14.0 gives index 0
        // and disarms Smaller, 20.0 gives index 3 and disarms Bigger.
        const int nearest = nearestTextSizeStep(m_textSize);
        const auto step = [self](int delta) {
            return [self, delta] {
                if (self)
                    self->stepTextSize(delta);
            };
        };
        std::function<void()> reset;
        if (m_textSize != resetTextSize)
            reset = [self] {
                // Tested again against the cubit, because the size may have changed since this
                // description was built.
                if (self && self->m_tree.transcriptFontSize().state().fontSize != resetTextSize)
                    self->m_tree.transcriptFontSize().setFontSize(resetTextSize);
            };
        viewGroups.append(Group{{
            ToolbarAction{QStringLiteral("Make Text &Bigger"), ToolbarAccelerator{Qt::Key_Equal, true},
                          nearest < int(textSizeSteps.size()) - 1 ? step(+1) : std::function<void()>{}, true},
            ToolbarAction{QStringLiteral("Make Text &Smaller"), ToolbarAccelerator{Qt::Key_Minus, true},
                          nearest > 0 ? step(-1) : std::function<void()>{}, true},
            ToolbarAction{QStringLiteral("&Reset Text Size"), ToolbarAccelerator{Qt::Key_0, true}, reset, true},
        }});
    }
    viewGroups.append(Group{{ToolbarSystemAction{PlatformProvidedMenuItemType::toggleFullScreen}}});
    menus.append(ToolbarMenu{QStringLiteral("&View"), viewGroups});

    menus.append(window);

    OnboardingCubit *onboarding = &m_tree.onboarding();
    const QPointer<OnboardingCubit> tour(onboarding);
    menus.append(ToolbarMenu{QStringLiteral("&Help"), {Group{{ToolbarAction{QStringLiteral("&Show Tour Again"), std::nullopt,
                                                                            [tour] {
                                                                                if (tour)
                                                                                    tour->restart();
                                                                            },
                                                                            false}}}}});
    return menus;
}

void AppPlatformMenu::rebuild()
{
    if (m_toolbar)
        m_toolbar->build(menus());
}

} // namespace corvane
