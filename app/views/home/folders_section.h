#pragma once

// The sidebar's "Folders" section: the user's folders with their podcast
// counts, inline create and rename, delete, and podcasts dropped onto a row.

#include "app/app_export.h"
#include "app/models/folder.h"
#include "app/views/window/window_controls.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMimeData;
class QScrollArea;
class QVBoxLayout;

namespace corvane {

class FolderCubit;
class FolderCreateRequest;
class NavigationCubit;
class RecordingCubit;
struct Recording;

namespace ui {
class BaseListItem;
class KitText;
class VeskIconButton;
} // namespace ui

// The drag payload of a podcast dragged out of a list: its id.
CORVANE_APP_EXPORT QString podcastDragMimeType();
QMimeData *podcastDragMimeData(const Recording &podcast);
std::optional<QString> draggedPodcastId(const QMimeData *mime);

// The one-line name field of an inline create or rename: Enter commits,
// Escape cancels, and losing focus reports itself.
class FolderNameField : public QLineEdit {
    Q_OBJECT
public:
    explicit FolderNameField(QWidget *parent = nullptr);
    std::function<void()> onCommit;
    std::function<void()> onCancel;
    std::function<void()> onFocusLost;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

class CORVANE_APP_EXPORT FolderActions {
public:
    FolderActions() = delete;
    // "Rename" and "Delete".
    static ui::ActionGroups listItemActions(QWidget *context, FolderCubit &folders, NavigationCubit &navigation,
                                            const Folder &folder, std::function<void()> onRename);
    // Asks, then deletes the folder (its podcasts stay, unfiled) and returns
    // to the Podcasts section.
    static QCoro::Task<void> confirmDelete(QWidget *context, FolderCubit &folders, NavigationCubit &navigation,
                                           Folder folder);
    static QString deleteDescription(const QString &title);
};

// One folder row: a drop target for a podcast filed elsewhere.
class FolderMenuItemWithHover : public QWidget {
    Q_OBJECT
public:
    struct Config {
        Folder folder;
        bool active = false;
        std::function<void()> onTap;
        std::function<void()> onDoubleTap;
        std::function<void()> onRename;
        int count = 0;
        // The podcast a drop refers to, if it is in the list.
        std::function<std::optional<Recording>(const QString &id)> findPodcast;
        std::function<void(const Recording &)> onDrop;
        ui::ActionGroups actions;
    };
    // The detector outlives the row, so a double click spans a rebuild.
    FolderMenuItemWithHover(Config config, std::shared_ptr<EagerDoubleTapDetector> detector,
                            QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    ui::BaseListItem *item() const { return m_item; }
    CORVANE_APP_EXPORT bool isActive() const;
    bool isDragOver() const { return m_dragOver; }
    const Folder &folder() const { return m_config.folder; }
    int count() const { return m_config.count; }
    // Whether a dragged podcast may be dropped here.
    bool accepts(const QMimeData *mime) const;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void build();
    void tapped();
    Config m_config;
    ui::KitTime m_time;
    std::shared_ptr<EagerDoubleTapDetector> m_detector;
    bool m_dragOver = false;
    ui::BaseListItem *m_item = nullptr;
};

struct FoldersSectionHolders {
    FolderCubit &folders;
    NavigationCubit &navigation;
    RecordingCubit &recordings;
    // Each notification opens the inline "new folder" field (the New Folder command).
    FolderCreateRequest *request = nullptr;
};

class FoldersSectionWidget : public QWidget {
    Q_OBJECT
public:
    FoldersSectionWidget(FoldersSectionHolders holders, QWidget *parent = nullptr,
                         ui::KitTime time = ui::KitTime::system());
    ~FoldersSectionWidget() override;

    // Opens the inline "new folder" field (the header's button and the
    // "New Folder" command); nothing while one is open.
    CORVANE_APP_EXPORT void startCreatingFolder();
    // Listens to another request object instead.
    void setRequest(FolderCreateRequest *request);
    CORVANE_APP_EXPORT void startEditing(const QString &folderId);

    bool isCreating() const { return m_creating; }
    std::optional<QString> editingFolderId() const { return m_editingId; }
    // The new folder's name field, made the first time a folder is created
    // (it is hidden until then; a line edit's first layout loads a font).
    CORVANE_APP_EXPORT FolderNameField *createField();
    FolderNameField *renameField(const QString &folderId) const { return m_renameFields.value(folderId); }
    CORVANE_APP_EXPORT FolderMenuItemWithHover *row(const QString &folderId) const;
    ui::VeskIconButton *newFolderButton() const { return m_newButton; }
    CORVANE_APP_EXPORT bool showsEmptyText() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void makeCreateCard();
    void commitCreate();
    void cancelCreate();
    void handBackCreateKeys();
    void commitRename(const QString &folderId);
    void cancelRename(const QString &folderId);
    void dropRename();
    std::optional<QString> folderWithKeys() const;
    void setHeaderHovered(bool hovered);
    QWidget *nameCard(FolderNameField *field);

    FoldersSectionHolders m_holders;
    ui::KitTime m_time;
    QPointer<FolderCreateRequest> m_request;
    QMetaObject::Connection m_requestConnection;
    bool m_headerHovered = false;
    bool m_creating = false;
    std::optional<QString> m_editingId;
    QWidget *m_header = nullptr;
    ui::VeskIconButton *m_newButton = nullptr;
    FolderNameField *m_createField = nullptr;
    QWidget *m_createCard = nullptr;
    QHash<QString, FolderNameField *> m_renameFields;
    QHash<QString, QWidget *> m_renameCards;
    QHash<QString, std::shared_ptr<EagerDoubleTapDetector>> m_detectors;
    QScrollArea *m_scroll = nullptr;
    QPointer<QWidget> m_rows;
    ui::KitText *m_emptyText = nullptr;
};

} // namespace corvane
