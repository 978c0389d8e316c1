#pragma once

#include "app/app_export.h"
#include "app/views/home/import_drop.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane {

class AppStateTree;
class HomeMenuController;
class HomeSelection;
class PickerDirectoryStore;

// Opens the platform's file picker for one file of any type, starting in
// `startFolder` when given; none when nothing was chosen.
using ImportFilePickFn = std::function<QCoro::Task<std::optional<QString>>(QWidget *context,
                                                                            std::optional<QString> startFolder)>;
// Imports one file as a new podcast (RecordingCubit::createFromAudioFile).
using ImportFileFn = std::function<QCoro::Task<void>(QPointer<QWidget> context, QString path,
                                                     std::function<void()> onFirstVisible)>;
// The file panel of the host's file-picker service (a Qt file dialog
// without one).
ImportFilePickFn platformImportFilePicker();

// The home window's import of new podcasts: the Import command (picker,
// remembered folder, unsupported-file toast), the drop gate and what a drop
// does, and starting an import with the folder it goes into. The import
// command is published on the menu controller while no import is starting.
class HomeImport : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        ImportFilePickFn pickFile;                        // none: platformImportFilePicker()
        PickerDirectoryStore *pickerDirectories = nullptr; // none: the application's preferences
        ImportFileFn importFile;                          // none: the recordings holder's import
    };

    HomeImport(QWidget &page, AppStateTree &tree, HomeSelection &selection, HomeMenuController &menu,
               Dependencies dependencies, QObject *parent = nullptr);
    ~HomeImport() override;

    // Runs the Import command with `context` (the view that asked); never throws.
    CORVANE_APP_EXPORT QCoro::Task<void> importAudioFile(QPointer<QWidget> context);
    // Imports `path` into the open folder (if any); passes failures on.
    QCoro::Task<void> startImport(QPointer<QWidget> context, QString path);
    // Why a drop would be turned away now; none when drops are welcome.
    std::optional<ImportDropRefusal> dropGate() const;
    // Acts on a classified drop; never throws.
    QCoro::Task<void> handleDrop(ImportDropOutcome outcome);
    // The Import command as the menu and the views run it.
    std::function<void()> importCommand();
    // Follows the recordings state: the command is none while an import starts.
    void syncImportCommand();
    // The error toast of a failed import start.
    static void showImportError(const QString &error);

private:
    bool pageIsCurrent() const;
    void showUnsupportedFileToast() const;
    PickerDirectoryStore &pickerDirectories();

    QPointer<QWidget> m_page;
    AppStateTree &m_tree;
    HomeSelection &m_selection;
    HomeMenuController &m_menu;
    Dependencies m_deps;
    std::unique_ptr<PickerDirectoryStore> m_ownDirectories;
    std::function<void()> m_command;
};

} // namespace corvane
