#pragma once

#include "app/app_export.h"
#include "editor_ui/editor/editor_key_router.h"
#include "universal_toolbar/toolbar_menu.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>

class QMenu;
class QMenuBar;

namespace corvane {

namespace ui {
class ThemeManager;
} // namespace ui

class AppStateTree;
class EditorMenuController;
class UniversalToolbar;

// The application's menus on the main window's menu bar: the application
// menu (About, "&Check for Updates…", Quit), the File menu while the editor
// or the home window publishes its commands (the editor's while both do),
// Edit, View (transcript text size, full screen), Window and Help.
class CORVANE_APP_EXPORT AppPlatformMenu : public QObject {
    Q_OBJECT
public:
    AppPlatformMenu(QString title, AppStateTree &tree, QMenuBar *bar, QObject *parent = nullptr);
    ~AppPlatformMenu() override;

    // The current description.
    ToolbarMenus menus() const;
    void rebuild();

    // The label of a recently opened podcast in "Open Recent".
    static QString recentItemLabel(const QString &title);

    // The transcript text sizes View steps through; the middle one is the
    // reset size.
    static constexpr std::array<double, 4> textSizeSteps{14.0, 16.0, 18.0, 20.0};
    static constexpr double resetTextSize = 16.0;
    // The index of the step nearest to `size`; halfway takes the smaller.
    static int nearestTextSizeStep(double size);
    // The size one step up (+1) or down (-1) from the step nearest to
    // `size`, or none when that is `size` itself.
    static std::optional<double> steppedTextSize(double size, int delta);

    // Carries out an Edit menu command: in the focused text field when the
    // focus lies in one (and only there), else in the registered editor's
    // view, else nowhere. True when something took it.
    static bool runEditCommand(ui::EditorCommand command);

    // Draws the menu bar and every menu it shows (also those of later
    // rebuilds) in `theme`'s colours, following its changes.
    void followTheme(ui::ThemeManager &theme);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void adoptHomeController();
    void adoptEditorController();
    void adoptEditorControllerAfterLoss();
    void readEditorState();
    void readTextSize();
    void stepTextSize(int delta);
    void themeMenu(QMenu *menu);

    QString m_title;
    AppStateTree &m_tree;
    std::unique_ptr<UniversalToolbar> m_toolbar;
    QPointer<QObject> m_homeController;
    QPointer<EditorMenuController> m_editorController;
    const void *m_adoptedEditor = nullptr; // identity only
    QList<QMetaObject::Connection> m_editorConnections;
    bool m_hasSelection = false;
    bool m_canUndo = false;
    bool m_canRedo = false;
    bool m_hasCopiedUnits = false;
    bool m_editorImport = false;
    double m_textSize = resetTextSize;
    QPointer<ui::ThemeManager> m_theme;
};

} // namespace corvane
