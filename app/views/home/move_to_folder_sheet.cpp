/*
 * Lets the user put a set of podcasts into a folder, take them out of it, or create a folder for
 * them, through a searchable picker. rebuild() turns the folder state into picker rows and runs
 * again when the folders or recordings change. A choice goes to selectFolder() or
 * createAndMoveToFolder(), which both move through moveAllTo() and report by toast. m_busy lets
 * one such operation run at a time, and m_optimisticPending makes the check mark show the new
 * target until the recordings state agrees.
 */
#include "app/views/home/move_to_folder_sheet.h"

#include "app/state/library/folder_cubit.h"
#include "app/state/library/recording_cubit.h"
#include "corvane/live_guard.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/views/vesk_toast.h"

#include <QPointer>
#include <QVBoxLayout>

namespace corvane {

using namespace ui;

namespace {

QString quotedTitle(const QString &title) { return QLatin1Char('"') + title + QLatin1Char('"'); }

QWidget *trailingLabel(const QString &text)
{
    auto *label = new KitText(text, [](const AppColorsExt &s) { return AppTextStyles::bodyMediumS(s.textSecondary); });
    label->setObjectName(QStringLiteral("folder-row-trailing"));
    return label;
}

} // namespace

// The failure text is appended as it is: a failed move with "disk full" reads: Failed to move:
// disk full.
QString moveFailureToast(bool removal, const QString &failure)
{
    return (removal ? QStringLiteral("Failed to remove from folder: ") : QStringLiteral("Failed to move: ")) + failure;
}

// One podcast is named by its title, as in "Standup" moved to Work; any other number is counted,
// as in 3 sessions removed from Work.
QString moveToFolderToast(bool removal, const QList<Recording> &podcasts, const QString &folderTitle)
{
    const QString verb = removal ? QStringLiteral(" removed from ") : QStringLiteral(" moved to ");
    if (podcasts.size() == 1)
        return quotedTitle(podcasts.first().title) + verb + folderTitle;
    return QString::number(podcasts.size()) + QStringLiteral(" sessions") + verb + folderTitle;
}

// The title is quoted and the count is spelled out unless it is 1: Created "Work" and moved
// session, or Created "Work" and moved 3 sessions.
QString createdFolderToast(const QString &folderTitle, int count)
{
    return QStringLiteral("Created ") + quotedTitle(folderTitle)
           + (count == 1 ? QStringLiteral(" and moved session")
                         : QStringLiteral(" and moved ") + QString::number(count) + QStringLiteral(" sessions"));
}

MoveToFolderSheet::MoveToFolderSheet(MoveToFolderSheetConfig config, RecordingCubit &recordings, FolderCubit &folders,
                                     QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_config(std::move(config))
    , m_recordings(recordings)
    , m_folders(folders)
    , m_time(time)
{
    setObjectName(QStringLiteral("MoveToFolderSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_picker = new SearchPickerList<Folder>({}, nullptr, time);
    column->addWidget(m_picker);
    m_folders.listen(this, [this](const FolderState &) { rebuild(); });
    m_recordings.listen(this, [this](const RecordingState &) { onRecordings(); });
    rebuild();
}

MoveToFolderSheet::~MoveToFolderSheet() = default;

// Looks at the selected podcast first, then at the watched list, and uses the sheet's own copy
// when neither has the id. A live answer of no folder counts too: if the copy says "a" and the
// live podcast has none, the result is empty.
std::optional<QString> MoveToFolderSheet::folderIdOf(const Recording &podcast, const RecordingState &state) const
{
    // The sheet's own copy may be stale: the live state wins.
    if (state.selectedPodcast && state.selectedPodcast->id == podcast.id)
        return state.selectedPodcast->folderId;
    for (const Recording &r : state.watchedPodcasts)
        if (r.id == podcast.id)
            return r.folderId;
    return podcast.folderId;
}

// True when every podcast of the sheet is in the folder. With one in "a" and one in "b" neither
// folder is checked, so choosing "a" moves both; with both in "a", choosing "a" removes them. An
// empty set has to be ruled out first, or the loop would find no mismatch and check each folder.
// While a move is pending, its target answers instead of the live state.
bool MoveToFolderSheet::isCurrentFolder(const std::optional<QString> &folderId) const
{
    if (m_config.podcasts.isEmpty())
        return false;
    if (m_optimisticPending)
        return m_optimisticTarget == folderId;
    const RecordingState &state = m_recordings.state();
    for (const Recording &r : m_config.podcasts)
        if (folderIdOf(r, state) != folderId)
            return false;
    return true;
}

// Ends the pending state once each podcast's live folder equals the target. If three were moved to
// "a" and an update shows just one there, the target keeps deciding the check mark; after a
// removal, all of them must report no folder.
void MoveToFolderSheet::onRecordings()
{
    if (m_optimisticPending) {
        const RecordingState &state = m_recordings.state();
        bool converged = true;
        for (const Recording &r : m_config.podcasts)
            converged = converged && folderIdOf(r, state) == m_optimisticTarget;
        if (converged)
            m_optimisticPending = false;
    }
    rebuild();
}

void MoveToFolderSheet::rebuild()
{
    const FolderState &folders = m_folders.state();
    SearchPickerListConfig<Folder> c;
    c.hintText = QStringLiteral("Search folders");
    c.items.assign(folders.folders.begin(), folders.folders.end());
    c.isLoading = folders.status == FolderStatus::loading;
    if (folders.status == FolderStatus::error)
        c.errorText = folders.errorMessage.value_or(QString());
    // Both sides are lowered, so the query "WORK" finds "Homework".
    c.filter = [](const Folder &f, const QString &query) { return f.title.toLower().contains(query.toLower()); };
    // The callbacks below capture a guard instead of this, so one that runs after the sheet is
    // destroyed does nothing.
    const LiveGuard self(this);
    c.itemBuilder = [self](const Folder &folder, const SearchPickerController &controller, int row) -> QWidget * {
        FolderCardConfig card;
        card.title = folder.title;
        if (!controller.query.isEmpty())
            card.highlightQuery = controller.query;
        // Decided when the row is built, which is why a change of folder, target or recordings has
        // to go through rebuild() to move the check mark.
        if (self && self->isCurrentFolder(folder.id))
            card.trailing = []() -> QWidget * {
                auto *check = new ui::InkIcon(iconAsset(QStringLiteral("icon_check")), VeskIconSize::small);
                check->setObjectName(QStringLiteral("folder-row-check"));
                return check;
            };
        card.isHighlighted = controller.selectedIndex == row;
        card.onTap = [self, folder] {
            if (self)
                self->selectFolder(folder);
        };
        auto *w = makeFolderCard(card, nullptr, self ? self->m_time : KitTime::system());
        w->setObjectName(QStringLiteral("folder-row-") + folder.id);
        return w;
    };
    c.onSelected = [self](const Folder &folder) {
        if (self)
            self->selectFolder(folder);
    };
    c.onDismiss = m_config.onClose;
    c.emptyTitle = QStringLiteral("No folders yet");
    c.emptySubtitle = QStringLiteral("Create a folder to organise your sessions");
    c.createRowBuilder = [self](const QString &trimmed, const SearchPickerController &controller) -> QWidget * {
        FolderCardConfig card;
        card.title = trimmed;
        card.trailing = [] { return trailingLabel(QStringLiteral("Create")); };
        card.isHighlighted = controller.selectedIndex == 0;
        card.onTap = [self, trimmed] {
            if (self)
                self->createAndMoveToFolder(trimmed);
        };
        auto *w = makeFolderCard(card, nullptr, self ? self->m_time : KitTime::system());
        w->setObjectName(QStringLiteral("folder-create-row"));
        return w;
    };
    c.onCreate = [self](const QString &name) {
        if (self)
            self->createAndMoveToFolder(name);
    };
    m_picker->setConfig(std::move(c));
}

void MoveToFolderSheet::setBusy(bool busy)
{
    m_busy = busy;
    rebuild();
}

// Moves the podcasts in one call; an empty folderId takes them out of their folder. The result is
// the failure text, or empty on success. No member is touched after the wait, so callers check
// their own guard before going on.
QCoro::Task<std::optional<QString>> MoveToFolderSheet::moveAllTo(std::optional<QString> folderId)
{
    QStringList ids;
    for (const Recording &r : m_config.podcasts)
        ids << r.id;
    RecordingCubit &recordings = m_recordings;
    auto moving = recordings.moveRecordingsToFolder(ids, folderId);
    const std::optional<QString> failure = co_await std::move(moving);
    co_return failure;
}

void MoveToFolderSheet::succeeded(std::optional<QString> target, const QString &toast)
{
    // The target is set before rebuild(), so the check mark moves at once, ahead of the recordings
    // state. A later recordings change lets onRecordings() clear it.
    m_optimisticTarget = std::move(target);
    m_optimisticPending = true;
    rebuild();
    if (m_config.onMoved) {
        const auto onMoved = m_config.onMoved;
        onMoved();
    }
    VeskToast::show(toast, {.type = VeskToastType::success});
}

QCoro::Task<void> MoveToFolderSheet::selectFolder(Folder folder)
{
    if (m_busy)
        co_return;
    const LiveGuard guard(this);
    // Read before the move, because afterwards the folder's check mark may already have changed,
    // while the target and the toast depend on how things stood at the tap. Choosing the checked
    // folder "a" gives an empty target, a removal.
    const bool removal = isCurrentFolder(folder.id);
    setBusy(true);
    const std::optional<QString> target = removal ? std::nullopt : std::optional<QString>(folder.id);
    auto moving = moveAllTo(target);
    const std::optional<QString> failure = co_await std::move(moving);
    // The sheet may have been closed during the wait, so no member may be used before this check.
    if (!guard)
        co_return;
    if (failure) {
        // A failed write keeps the check marks on the live data.
        VeskToast::show(moveFailureToast(removal, *failure), {.type = VeskToastType::error});
    } else {
        succeeded(target, moveToFolderToast(removal, m_config.podcasts, folder.title));
    }
    setBusy(false);
}

QCoro::Task<void> MoveToFolderSheet::createAndMoveToFolder(QString name)
{
    if (m_busy)
        co_return;
    const LiveGuard guard(this);
    // The local reference lets the folder state be read after the wait without going through the
    // sheet, whose guard is checked a little later.
    FolderCubit &folders = m_folders;
    setBusy(true);
    std::optional<QString> failure;
    std::optional<Folder> created;
    {
        auto creating = folders.createFolder(kNewFolderColor, name);
        co_await std::move(creating);
    }
    created = folders.state().newlyCreatedFolder;
    if (!created)
        failure = QStringLiteral("Failed to create folder");
    if (!guard)
        co_return;
    // The move starts only once a folder exists to move to. It is a second wait, so the guard is
    // checked again after it.
    if (!failure) {
        auto moving = moveAllTo(created->id);
        failure = co_await std::move(moving);
        if (!guard)
            co_return;
    }
    if (failure)
        VeskToast::show(QStringLiteral("Failed to create folder: ") + *failure, {.type = VeskToastType::error});
    else
        succeeded(created->id, createdFolderToast(created->title, int(m_config.podcasts.size())));
    // Reached on success and on failure alike, so the sheet accepts the next choice either way.
    setBusy(false);
}

} // namespace corvane
