#pragma once

// The folder picker of "Move to...": files one or several podcasts into a
// folder, takes them out of the folder they are all in, or creates a folder
// from the typed text and files them into it. It stays open after a move and
// shows the new state; its check mark follows the move at once and the live
// data again once the list agrees.

#include "app/app_export.h"
#include "app/models/folder.h"
#include "app/models/recording.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/search_picker.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane {

class FolderCubit;
class RecordingCubit;
struct RecordingState;

struct MoveToFolderSheetConfig {
    QList<Recording> podcasts; // at least one
    std::function<void()> onClose;
    std::function<void()> onMoved; // after every successful move
};

class CORVANE_APP_EXPORT MoveToFolderSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static inline const QString kNewFolderColor = QStringLiteral("#6B7280");

    MoveToFolderSheet(MoveToFolderSheetConfig config, RecordingCubit &recordings, FolderCubit &folders,
                      QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    ~MoveToFolderSheet() override;

    bool isBusy() const { return m_busy; }
    bool isOptimisticPending() const { return m_optimisticPending; }
    // Whether the folder (none: no folder) carries the check mark now.
    bool isCurrentFolder(const std::optional<QString> &folderId) const;
    ui::SearchPickerList<Folder> *picker() const { return m_picker; }

    // What a click or Enter on a row, or on the create row, does.
    QCoro::Task<void> selectFolder(Folder folder);
    QCoro::Task<void> createAndMoveToFolder(QString name);

private:
    std::optional<QString> folderIdOf(const Recording &podcast, const RecordingState &state) const;
    void onRecordings();
    void rebuild();
    QCoro::Task<std::optional<QString>> moveAllTo(std::optional<QString> folderId);
    void setBusy(bool busy);
    void succeeded(std::optional<QString> target, const QString &toast);

    MoveToFolderSheetConfig m_config;
    RecordingCubit &m_recordings;
    FolderCubit &m_folders;
    ui::KitTime m_time;
    ui::SearchPickerList<Folder> *m_picker = nullptr;
    bool m_busy = false;
    std::optional<QString> m_optimisticTarget;
    bool m_optimisticPending = false;
};

// The toast after a move or removal of `count` podcasts (the title is used for one).
CORVANE_APP_EXPORT QString moveToFolderToast(bool removal, const QList<Recording> &podcasts, const QString &folderTitle);
CORVANE_APP_EXPORT QString createdFolderToast(const QString &folderTitle, int count);
// The error toast of a failed move (or removal from a folder) with the failure's text.
QString moveFailureToast(bool removal, const QString &failure);

} // namespace corvane
