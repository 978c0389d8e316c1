#pragma once

// The menus of a podcast wherever one is shown, and the confirmations behind
// them: delete (one or the multi-selection), permanent delete, reset, removal
// of the local copy (one or all) and filing into a folder. After deleting the
// podcast shown in the detail pane it selects a neighbour in the list the user
// sees. It keeps no state of its own: every call reads the holders anew.

#include "app/app_export.h"
#include "app/models/podcast_asset.h"
#include "app/models/recording.h"
#include "app/state/pending_holders.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class FolderCubit;
class HomeContacts;
class NavigationCubit;
class RecordingCubit;
class PodcastStorageCubit;

// A handle to the control a picker anchors to, filled in once it exists.
using TargetKey = std::shared_ptr<QPointer<QWidget>>;

struct PodcastActionHolders {
    RecordingCubit &recordings;
    FolderCubit &folders;
    DetailPaneCubit &detailPane;
    NavigationCubit &navigation;
    HomeContacts *contacts = nullptr;
    // The sync session's storage holder; none without one.
    std::function<std::shared_ptr<PodcastStorageCubit>()> storage;
    ui::KitTime time = ui::KitTime::system();
};

struct PodcastMenuOptions {
    std::function<void()> onMoved{};
    std::optional<QList<Recording>> orderedVisible{};
    // Delete and Move act on the multi-selection when the podcast is in it.
    bool selectionAware = false;
    TargetKey targetKey{};
};

struct DeleteConfirmTexts {
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> actionText;
};

class CORVANE_APP_EXPORT PodcastActions {
public:
    explicit PodcastActions(PodcastActionHolders holders);

    ui::ActionGroups menuActions(QWidget *context, const Recording &podcast, PodcastMenuOptions options = {}) const;
    // Recover and Delete Permanently of a podcast in Recently Deleted; `pool` is the deleted podcasts shown.
    ui::ActionGroups deletedMenuActions(QWidget *context, const Recording &podcast, const QList<Recording> &pool) const;

    // Each asks first and acts only on the action button, and only while the
    // context is still shown. They complete when done.
    QCoro::Task<void> confirmDelete(QWidget *context, Recording podcast, DeleteConfirmTexts texts = {},
                                    std::optional<QList<Recording>> orderedVisible = std::nullopt) const;
    QCoro::Task<void> confirmBulkDelete(QWidget *context, QList<Recording> targets,
                                        std::optional<QList<Recording>> orderedVisible = std::nullopt) const;
    QCoro::Task<void> confirmReset(QWidget *context, Recording podcast) const;
    QCoro::Task<void> confirmPermanentDelete(QWidget *context, Recording podcast) const;
    QCoro::Task<void> confirmBulkPermanentDelete(QWidget *context, QList<Recording> targets) const;
    QCoro::Task<void> confirmRemoveCopy(QWidget *context, Recording podcast) const;
    QCoro::Task<void> confirmRemoveAllCopies(QWidget *context) const;
    // Opens the folder picker for the podcasts; completes when it closes.
    QCoro::Task<void> showMoveTo(QWidget *context, QList<Recording> podcasts, std::function<void()> onMoved = {},
                                 TargetKey targetKey = {}) const;

    // The selected podcast and the additionally selected ones found in the pool
    // (the watched podcasts without one), when the podcast is part of a
    // multi-selection; none otherwise.
    std::optional<QList<Recording>> bulkTargetsIfActive(const Recording &podcast,
                                                        const std::optional<QList<Recording>> &pool) const;
    // The list the user sees: the given one, else the watched podcasts (of the
    // open folder, in the folder section).
    QList<Recording> visiblePodcastsForSelection(const std::optional<QList<Recording>> &orderedVisible) const;

    // The word for this computer in the storage texts.
    static QString device();
    // Whether a podcast's local-copy record offers "Remove copy".
    static bool offersRemoveCopy(const std::optional<PodcastLocalCopy> &record);

    static QString bulkDeleteTitle(int count);
    static QString bulkDeleteDescription(int count);
    static QString permanentDeleteDescription(const QString &title);
    static QString bulkPermanentDeleteDescription(int count);
    static QString removeCopyDescription(qint64 bytes, const QString &title);
    static QString removeAllDescription(qint64 bytes, int count);

    const PodcastActionHolders &holders() const { return m_holders; }

private:
    PodcastActionHolders m_holders;
};

} // namespace corvane
