/*
 * Builds the action menus of a podcast and runs the dialogs behind them. A menu entry holds copies
 * of the PodcastActions object and the podcast, and looks up the bulk targets when tapped, so it
 * acts on the selection of that moment. The confirm coroutines share one path: read what is needed
 * from the state, ask, and change something through a cubit only after a yes. Whatever is used
 * after a wait must belong to the coroutine, since the object, the menu and the asking view may be
 * gone by then. The two deletes that go to Recently Deleted also plan the next selection before
 * asking and apply it after the delete.
 */
#include "app/views/home/podcast_actions.h"

#include "app/state/library/recording_cubit.h"
#include "app/state/navigation_cubit.h"
#include "app/state/podcast_storage_cubit.h"
#include "app/utils/format.h"
#include "app/utils/multi_selection.h"
#include "app/views/home/home_selection.h"
#include "app/views/home/move_to_folder_sheet.h"
#include "editor_ui/runtime/completion.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_toast.h"

#include <QSet>

namespace corvane {

using namespace ui;

namespace {

// The key by which the shared selection helpers tell podcasts apart.
const auto idOf = [](const Recording &r) { return r.id; };

// Duplicates collapse, so the size of the result is the number of distinct podcasts.
QSet<QString> idSet(const QList<Recording> &podcasts)
{
    QSet<QString> ids;
    for (const Recording &r : podcasts)
        ids.insert(r.id);
    return ids;
}

// The replacement of a delete that affects the selection, computed before
// asking: the podcast that takes the first removed one's place.
struct SelectionPlan {
    // When false, the selection is left alone after the delete and no replacement is looked up.
    bool affected = false;
    std::optional<Recording> replacement;
};

// An empty selection counts as affected too, so a delete with nothing selected may still select a
// podcast. The emptiness test must come first, as it guards the access to the selected id.
SelectionPlan planSelection(const RecordingState &state, const QSet<QString> &removed, const QList<Recording> &visible)
{
    SelectionPlan plan;
    plan.affected = !state.selectedPodcast || removed.contains(state.selectedPodcast->id);
    if (plan.affected)
        plan.replacement = nextSelectionAfterRemoving(idOf, removed, visible);
    return plan;
}

// With no replacement, both the selected podcast and the detail pane are emptied. Otherwise the
// pane is cleared before the new podcast is selected, so that nothing of the deleted one stays in
// it.
void selectReplacement(const PodcastActionHolders &h, const std::optional<Recording> &replacement)
{
    if (!replacement) {
        h.recordings.resetSelectedPodcast();
        h.detailPane.clear();
        return;
    }
    // The contacts holder is optional. A selected contact is dropped before the podcast becomes
    // the selection.
    if (h.contacts)
        h.contacts->resetSelectedContact();
    h.detailPane.clear();
    h.recordings.selectPodcastForDetails(*replacement);
    h.recordings.watchRecording(replacement->id);
}

// Empty both without a storage cubit and without a record for the id. The record is returned by
// value, so it outlives later changes of the snapshot.
std::optional<PodcastLocalCopy> copyRecord(const std::shared_ptr<PodcastStorageCubit> &storage, const QString &id)
{
    if (!storage)
        return std::nullopt;
    const auto &copies = storage->state().snapshot.copies;
    const auto found = copies.constFind(id);
    if (found == copies.constEnd())
        return std::nullopt;
    return *found;
}

// Keeps a confirmed answer apart from one whose asking view went while the dialog was open. ask()
// turns the latter into a refusal, while confirmDelete follows it up.
enum class Answer { no, yes, yesFromAGoneView };

// The parameters are taken by value because the coroutine needs them after the caller has
// returned. A context that is already gone answers no without showing a dialog.
QCoro::Task<Answer> askFor(QPointer<QWidget> context, QString title, QString description, QString action,
                           bool destructive)
{
    if (!context)
        co_return Answer::no;
    ConfirmSheetOptions options;
    options.isDestructive = destructive;
    QCoro::Task<std::optional<bool>> shown = UIHelpers::showConfirmBottomSheet(
        context, std::move(title), std::move(description), std::move(action), std::move(options));
    const std::optional<bool> answer = co_await std::move(shown);
    // The answer is optional: a dialog closed without a choice is empty, and that counts as no,
    // just like false.
    if (answer != true)
        co_return Answer::no;
    // The guarded pointer is read again after the wait, since it turns null if the view was
    // destroyed meanwhile.
    co_return context ? Answer::yes : Answer::yesFromAGoneView;
}

QCoro::Task<bool> ask(QPointer<QWidget> context, QString title, QString description, QString action,
                      bool destructive)
{
    // Only the action button counts, and only while the asking view is shown.
    auto asking = askFor(std::move(context), std::move(title), std::move(description), std::move(action),
                         destructive);
    // co_await binds tighter than ==, so it is the awaited answer that is compared, not the task.
    co_return co_await std::move(asking) == Answer::yes;
}

} // namespace

PodcastActions::PodcastActions(PodcastActionHolders holders)
    : m_holders(std::move(holders))
{
}

QString PodcastActions::device() { return QStringLiteral("computer"); }

// One of the three signs is enough: a disabled copy of 0 bytes is still offered while its cleanup
// is pending. Without a record there is nothing to offer.
bool PodcastActions::offersRemoveCopy(const std::optional<PodcastLocalCopy> &record)
{
    return record && (record->enabled || record->bytes > 0 || record->cleanupPending);
}

// One gives "Delete 1 Podcast", three give "Delete 3 Podcasts".
QString PodcastActions::bulkDeleteTitle(int count)
{
    return QStringLiteral("Delete ")
           + (count == 1 ? QStringLiteral("1 Podcast") : QString::number(count) + QStringLiteral(" Podcasts"));
}

// The noun and the pronoun must change together: "this podcast" goes with "It", "these 3 podcasts"
// with "They".
QString PodcastActions::bulkDeleteDescription(int count)
{
    const bool one = count == 1;
    return QStringLiteral("Are you sure you want to delete ")
           + (one ? QStringLiteral("this podcast") : QStringLiteral("these ") + QString::number(count) + QStringLiteral(" podcasts"))
           + QStringLiteral("? ") + (one ? QStringLiteral("It") : QStringLiteral("They"))
           + QStringLiteral(" will be moved to Recently Deleted and can be restored later.");
}

QString PodcastActions::permanentDeleteDescription(const QString &title)
{
    return QStringLiteral("Are you sure you want to permanently delete \"") + title
           + QStringLiteral("\"? This action cannot be undone.");
}

QString PodcastActions::bulkPermanentDeleteDescription(int count)
{
    return QStringLiteral("Are you sure you want to permanently delete ")
           + (count == 1 ? QStringLiteral("this item") : QStringLiteral("these ") + QString::number(count) + QStringLiteral(" items"))
           + QStringLiteral("? This action cannot be undone.");
}

QString PodcastActions::removeCopyDescription(qint64 bytes, const QString &title)
{
    return QStringLiteral("This frees up ") + formatBytes(bytes) + QStringLiteral(" on your ") + device()
           + QStringLiteral(" while retaining the transcript, summary, and edits of \u201C") + title
           + QStringLiteral("\u201D for easy audio restoration.");
}

// The verb follows the count: "Your podcast stays" for one, "All 3 podcasts stay" for three.
QString PodcastActions::removeAllDescription(qint64 bytes, int count)
{
    return QStringLiteral("This frees ") + formatBytes(bytes) + QStringLiteral(" on this ") + device()
           + QStringLiteral(". ")
           + (count == 1 ? QStringLiteral("Your podcast stays")
                         : QStringLiteral("All ") + QString::number(count) + QStringLiteral(" podcasts stay"))
           + QStringLiteral(" in your library. Restore any of them whenever you want to play, edit or export again.");
}

// An empty result tells the callers to act on the tapped podcast alone. Without a pool, the
// watched podcasts are used.
std::optional<QList<Recording>> PodcastActions::bulkTargetsIfActive(const Recording &podcast,
                                                                    const std::optional<QList<Recording>> &pool) const
{
    const RecordingState &state = m_holders.recordings.state();
    const QList<Recording> items = pool.value_or(state.watchedPodcasts);
    QStringList additional(state.additionalSelectedPodcastIds.begin(), state.additionalSelectedPodcastIds.end());
    // The additional ids as a set have no order: take them in the pool's order.
    QStringList ordered;
    for (const Recording &r : items)
        if (additional.contains(r.id))
            ordered << r.id;
    // Selected ids that are not in the pool go to the end instead of being lost. With a pool of A,
    // B, C, D and the ids D, X, B selected, the order becomes B, D, X.
    for (const QString &id : additional)
        if (!ordered.contains(id))
            ordered << id;
    return MultiSelection::bulkTargets(idOf, items, state.selectedPodcast, ordered, podcast.id);
}

// An order given by the caller wins. Otherwise the list is the watched podcasts, narrowed to the
// open folder only when the folder section is shown and has an id.
QList<Recording> PodcastActions::visiblePodcastsForSelection(const std::optional<QList<Recording>> &orderedVisible) const
{
    if (orderedVisible)
        return *orderedVisible;
    const RecordingState &state = m_holders.recordings.state();
    const NavigationState nav = m_holders.navigation.state();
    if (nav.section != NavigationSection::folder || !nav.folderId)
        return state.watchedPodcasts;
    QList<Recording> inFolder;
    for (const Recording &r : state.watchedPodcasts)
        if (r.folderId == nav.folderId)
            inFolder.append(r);
    return inFolder;
}

ActionGroups PodcastActions::menuActions(QWidget *context, const Recording &podcast, PodcastMenuOptions options) const
{
    // The entries capture this copy and not `this`, so they keep working when the object that
    // built the menu is gone.
    const PodcastActions actions = *this;
    const QPointer<QWidget> ctx(context);
    // Shared by the entries, so the options are moved in once and each callback reads the same
    // object.
    const auto shared = std::make_shared<PodcastMenuOptions>(std::move(options));
    // Bulk targets are looked up when an entry is tapped: the selection may change while the menu is built.
    const auto targets = [actions, podcast, shared]() -> std::optional<QList<Recording>> {
        // Without selection awareness each entry acts on its own podcast, whatever else is
        // selected.
        if (!shared->selectionAware)
            return std::nullopt;
        return actions.bulkTargetsIfActive(podcast, std::nullopt);
    };
    std::vector<ActionItem> group;

    ActionItem move;
    move.icon = QStringLiteral("assets/icons/icon_arrow_right.svg");
    move.label = QStringLiteral("Move to...");
    move.closeOnTap = false;
    // When no bulk selection applies, the sheet gets a list holding just this podcast.
    move.onTap = [actions, ctx, podcast, shared, targets] {
        if (!ctx)
            return;
        actions.showMoveTo(ctx, targets().value_or(QList<Recording>{podcast}), shared->onMoved, shared->targetKey);
    };
    group.push_back(std::move(move));

    const auto storage = m_holders.storage ? m_holders.storage() : nullptr;
    // A record can only come from a storage cubit, so storage is not null inside the branch. The
    // entry's presence and enabled state are fixed when the menu is built; confirmRemoveCopy
    // checks the busy state again.
    if (offersRemoveCopy(copyRecord(storage, podcast.id))) {
        ActionItem remove;
        remove.icon = QStringLiteral("assets/icons/icon_local_drive.svg");
        remove.label = QStringLiteral("Remove copy");
        remove.enabled = !storage->state().busy;
        remove.onTap = [actions, ctx, podcast] {
            if (ctx)
                actions.confirmRemoveCopy(ctx, podcast);
        };
        group.push_back(std::move(remove));
    }

    // Only a podcast whose status is ready can be reset.
    if (podcast.status == RecordingStatus::ready) {
        ActionItem reset;
        reset.icon = QStringLiteral("assets/icons/icon_undo.svg");
        reset.label = QStringLiteral("Reset");
        reset.onTap = [actions, ctx, podcast] {
            if (ctx)
                actions.confirmReset(ctx, podcast);
        };
        group.push_back(std::move(reset));
    }

    ActionItem del;
    del.icon = QStringLiteral("assets/icons/icon_trash.svg");
    del.label = QStringLiteral("Delete");
    // The returned task is dropped here. A QCoro task starts when called and runs on without its
    // Task object, so the confirm functions must own everything they use after a wait.
    del.onTap = [actions, ctx, podcast, shared, targets] {
        if (!ctx)
            return;
        if (const auto bulk = targets())
            actions.confirmBulkDelete(ctx, *bulk, shared->orderedVisible);
        else
            actions.confirmDelete(ctx, podcast, {}, shared->orderedVisible);
    };
    group.push_back(std::move(del));
    return {std::move(group)};
}

// The pool stands in for the watched podcasts when bulk targets are looked up. It is the list as
// it was when the menu was built, while the selection is read at the tap.
ActionGroups PodcastActions::deletedMenuActions(QWidget *context, const Recording &podcast,
                                                const QList<Recording> &pool) const
{
    const PodcastActions actions = *this;
    const QPointer<QWidget> ctx(context);
    const auto targets = [actions, podcast, pool] { return actions.bulkTargetsIfActive(podcast, pool); };
    ActionItem recover;
    recover.icon = QStringLiteral("assets/icons/icon_undo.svg");
    recover.label = QStringLiteral("Recover");
    // Recovering asks nothing and shows no dialog, so it needs no live context, unlike the
    // permanent delete below.
    recover.onTap = [actions, podcast, targets] {
        if (const auto bulk = targets()) {
            QStringList ids;
            for (const Recording &r : *bulk)
                ids << r.id;
            actions.m_holders.recordings.bulkRestoreRecordings(ids);
        } else {
            actions.m_holders.recordings.restoreRecording(podcast);
        }
    };
    ActionItem remove;
    remove.icon = QStringLiteral("assets/icons/icon_trash.svg");
    remove.label = QStringLiteral("Delete Permanently");
    remove.onTap = [actions, ctx, podcast, targets] {
        if (!ctx)
            return;
        if (const auto bulk = targets())
            actions.confirmBulkPermanentDelete(ctx, *bulk);
        else
            actions.confirmPermanentDelete(ctx, podcast);
    };
    return {{std::move(recover), std::move(remove)}};
}

QCoro::Task<void> PodcastActions::confirmDelete(QWidget *context, Recording podcast, DeleteConfirmTexts texts,
                                                std::optional<QList<Recording>> orderedVisible) const
{
    const PodcastActions self = *this; // the frame keeps its own copy across the waits
    const QPointer<QWidget> ctx(context);
    // Planned from the list that still holds the podcast; after the delete its place in the list
    // could no longer be found.
    const SelectionPlan plan =
        planSelection(m_holders.recordings.state(), {podcast.id}, visiblePodcastsForSelection(orderedVisible));
    // Uses askFor and not ask, because a yes from a view that has gone is still carried out here.
    auto asking = askFor(
        ctx, texts.title.value_or(QStringLiteral("Delete Podcast")),
        texts.description.value_or(QStringLiteral("Are you sure you want to delete this podcast? It will be moved to "
                                                  "Recently Deleted and can be restored later.")),
        texts.actionText.value_or(QStringLiteral("Delete")), true);
    const Answer answer = co_await std::move(asking);
    if (answer == Answer::no)
        co_return;
    if (answer == Answer::yesFromAGoneView) {
        // The view that asked went while the dialog was open (the processing
        // view goes when its podcast turns ready). The choice still stands:
        // carry it out while the podcast is in the library, else say why not.
        std::optional<Recording> now;
        // Tells a failed lookup from a podcast that was not found. Both leave `now` empty, but
        // only the second one may end in the message below.
        bool read = true;
        try {
            auto reading = self.m_holders.recordings.getFullRecording(podcast.id);
            now = co_await std::move(reading);
        } catch (const std::exception &) {
            read = false; // the delete below reports its own failure
        }
        // A podcast with a deletion time counts as gone too, so it is not deleted a second time.
        if (read && (!now || now->deletedAt)) {
            VeskToast::show(QStringLiteral("\u201C") + podcast.title
                                + QStringLiteral("\u201D is no longer in your library, so there was nothing to delete."),
                            {.type = VeskToastType::info});
            co_return;
        }
    }
    auto deleting = self.m_holders.recordings.deleteRecording(podcast);
    co_await std::move(deleting);
    // Reached only once the delete has finished; if it throws, the selection stays as it was.
    if (plan.affected)
        selectReplacement(self.m_holders, plan.replacement);
}

QCoro::Task<void> PodcastActions::confirmBulkDelete(QWidget *context, QList<Recording> targets,
                                                    std::optional<QList<Recording>> orderedVisible) const
{
    // An empty list ends here without a dialog.
    if (targets.isEmpty())
        co_return;
    const PodcastActions self = *this;
    const QPointer<QWidget> ctx(context);
    // The question and the delete both use this set, so the number shown is the number of distinct
    // ids passed on.
    const QSet<QString> ids = idSet(targets);
    const SelectionPlan plan =
        planSelection(m_holders.recordings.state(), ids, visiblePodcastsForSelection(orderedVisible));
    const int n = int(ids.size());
    auto asking = ask(ctx, bulkDeleteTitle(n), bulkDeleteDescription(n), QStringLiteral("Delete"), true);
    // Unlike confirmDelete, a yes is dropped here when the asking view has gone.
    if (!co_await std::move(asking))
        co_return;
    auto deleting = self.m_holders.recordings.bulkDeleteRecordings(ids);
    co_await std::move(deleting);
    if (plan.affected)
        selectReplacement(self.m_holders, plan.replacement);
}

// The podcast comes by value, so the one reset after the wait is the one the dialog was opened
// for, even if the selection has changed.
QCoro::Task<void> PodcastActions::confirmReset(QWidget *context, Recording podcast) const
{
    const PodcastActions self = *this;
    auto asking = ask(
        context, QStringLiteral("Reset Podcast?"),
        QStringLiteral("This will remove all edits and restore the podcast to its original version. A new project "
                       "will be created automatically the next time you open it."),
        QStringLiteral("Reset"), true);
    if (!co_await std::move(asking))
        co_return;
    auto resetting = self.m_holders.recordings.resetRecording(podcast);
    co_await std::move(resetting);
}

// The title is part of the question. No replacement is planned here, so this function does not
// touch the selection.
QCoro::Task<void> PodcastActions::confirmPermanentDelete(QWidget *context, Recording podcast) const
{
    const PodcastActions self = *this;
    auto asking = ask(context, QStringLiteral("Delete Permanently"),
                                  permanentDeleteDescription(podcast.title), QStringLiteral("Delete Permanently"), true);
    if (!co_await std::move(asking))
        co_return;
    auto deleting = self.m_holders.recordings.permanentlyDeleteRecording(podcast);
    co_await std::move(deleting);
}

QCoro::Task<void> PodcastActions::confirmBulkPermanentDelete(QWidget *context, QList<Recording> targets) const
{
    if (targets.isEmpty())
        co_return;
    const PodcastActions self = *this;
    // Collected before asking, so a selection changed while the dialog is open does not alter what
    // was confirmed.
    QStringList ids;
    for (const Recording &r : targets)
        ids << r.id;
    auto asking = ask(context, QStringLiteral("Delete Permanently"),
                                  bulkPermanentDeleteDescription(int(targets.size())),
                                  QStringLiteral("Delete Permanently"), true);
    if (!co_await std::move(asking))
        co_return;
    auto deleting = self.m_holders.recordings.bulkPermanentlyDeleteRecordings(ids);
    co_await std::move(deleting);
}

// Ends without a dialog when there is no storage, when the storage is busy or when the podcast has
// no copy record. The size in the question is the one recorded before asking.
QCoro::Task<void> PodcastActions::confirmRemoveCopy(QWidget *context, Recording podcast) const
{
    const std::shared_ptr<PodcastStorageCubit> storage = m_holders.storage ? m_holders.storage() : nullptr;
    if (!storage || storage->state().busy)
        co_return;
    const auto record = copyRecord(storage, podcast.id);
    if (!record)
        co_return;
    auto asking = ask(context, QStringLiteral("Remove local copy?"),
                                  removeCopyDescription(record->bytes, podcast.title), QStringLiteral("Remove copy"),
                                  false);
    // The shared pointer keeps the cubit alive across the wait, but it may have been closed
    // meanwhile, so that is checked before it is used again.
    if (!co_await std::move(asking) || storage->isClosed())
        co_return;
    auto removing = storage->remove(podcast.id);
    co_await std::move(removing);
}

QCoro::Task<void> PodcastActions::confirmRemoveAllCopies(QWidget *context) const
{
    const std::shared_ptr<PodcastStorageCubit> storage = m_holders.storage ? m_holders.storage() : nullptr;
    if (!storage || storage->state().busy)
        co_return;
    // A copy, so that the count and the size in the question come from the same state.
    const PodcastStorageSnapshot snapshot = storage->state().snapshot;
    const int count = int(snapshot.localRecordings().size());
    if (count == 0)
        co_return;
    auto asking = ask(context, QStringLiteral("Remove all local copies?"),
                                  removeAllDescription(snapshot.localBytes(), count), QStringLiteral("Remove All"),
                                  false);
    if (!co_await std::move(asking) || storage->isClosed())
        co_return;
    auto removing = storage->removeAll();
    co_await std::move(removing);
}

// The task finishes when the picker is dismissed, whether or not something was moved; onMoved is
// handed to the sheet.
QCoro::Task<void> PodcastActions::showMoveTo(QWidget *context, QList<Recording> podcasts,
                                             std::function<void()> onMoved, TargetKey targetKey) const
{
    if (podcasts.isEmpty() || !context)
        co_return;
    const PodcastActions self = *this;
    ui::Completion closed;
    AdaptivePickerOptions options;
    // The callback completes its own copy of `closed`, so the wait at the end depends on the
    // copies sharing one state. Without this call the coroutine would never resume.
    options.onDismissed = [closed]() mutable { closed.complete({}); };
    // A key whose control is gone anchors to the context instead.
    if (targetKey && *targetKey)
        options.targetKey = *targetKey;
    // Captures by value, so the sheet can be built without relying on this frame's locals. The
    // picker passes in its close function, which the sheet receives as onClose.
    const auto builder = [self, podcasts, onMoved](std::function<void()> close) -> QWidget * {
        MoveToFolderSheetConfig config;
        config.podcasts = podcasts;
        config.onClose = std::move(close);
        config.onMoved = onMoved;
        return new MoveToFolderSheet(std::move(config), self.m_holders.recordings, self.m_holders.folders, nullptr,
                                     self.m_holders.time);
    };
    UIHelpers::showAdaptivePicker(builder, context, MoveToFolderSheet::kWidth, std::move(options));
    co_await closed.wait();
}

} // namespace corvane
