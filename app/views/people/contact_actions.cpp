/*
 * Builds the menus for people and runs what they start: editing, recolouring, deleting, restoring
 * and erasing contacts, one at a time or as a selection. The menu builders ask bulkTargets whether
 * the clicked person stands for a whole selection, then bind either the single or the bulk action.
 * Deletions are coroutines that close open popovers, ask for confirmation, call the contact cubit
 * and then repair the selection or tell the caller. Since cubit and widgets can vanish during an
 * await, QPointers are tested again afterwards and coroutine arguments are taken by value. Create,
 * edit and add all end in showFormModal, which finishes when its overlay entry does.
 */
#include "app/views/people/contact_actions.h"

#include "app/services/app_logger.h"
#include "app/state/library/account_cubit.h"
#include "app/state/library/contact_cubit.h"
#include "app/state/library/recording_cubit.h"
#include "app/utils/multi_selection.h"
#include "app/views/people/contact_edit_form.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_icon.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QPainter>
#include <QPointer>

namespace corvane {

using namespace ui;

namespace {

// Passed by address to the shared selection helpers as their way of reading an item's key.
QString contactId(const Contact &c) { return c.id; }

// The 16 px dot at the end of a colour row.
class ColourDot final : public QWidget {
public:
    explicit ColourDot(QColor colour) : m_colour(std::move(colour)) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A pen would draw half its width outside the ellipse's edge, which here is the widget's
        // edge, and be cut off there.
        p.setPen(Qt::NoPen);
        p.setBrush(m_colour);
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_colour;
};

// Makes one row of a colour submenu. The dot comes from a factory, not a ready widget, so each
// call gives a new parentless ColourDot that the caller has to take over; the lambda holds its own
// copy of the colour.
ActionItem colourItem(const QColor &colour, const QString &name, bool ticked, std::function<void()> onTap)
{
    ActionItem item;
    item.icon = iconAsset(QStringLiteral("icon_check"));
    item.label = name;
    item.checked = ticked;
    item.closeOnTap = true;
    item.trailing = [colour]() -> QWidget * { return new ColourDot(colour); };
    item.onTap = std::move(onTap);
    return item;
}

// Keeps the order of the list and any duplicates in it.
QStringList idsOf(const QList<Contact> &people)
{
    QStringList out;
    for (const Contact &c : people)
        out << c.id;
    return out;
}

// Runs a task without waiting for it; failures are logged.
QCoro::Task<void> logged(QCoro::Task<void> task, QString what)
{
    try {
        // The task and the text are by-value parameters, so they live in this coroutine's frame
        // and outlast the menu callback that started it. Without the catch, an exception would end
        // up in a returned task that the callbacks throw away.
        co_await std::move(task);
    } catch (const std::exception &e) {
        AppLogger::warning(what + QString::fromUtf8(e.what()));
    }
}

} // namespace

std::optional<QString> systemPicturePicker(QWidget *parent, const std::optional<QString> &startDirectory)
{
    const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("Choose a picture"),
                                                      startDirectory.value_or(QString()),
                                                      QStringLiteral("Images (*.jpg *.jpeg *.png)"));
    // The dialog returns an empty string when cancelled; it becomes nullopt so that callers need
    // not test for an empty path.
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

QUrl mailtoUrl(const QString &email)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // Decoded mode: every character is data, so "?", "&" or line breaks are
    // escaped rather than read as headers.
    url.setPath(email.trimmed(), QUrl::DecodedMode);
    return url;
}

// Blank addresses and invalid URLs are dropped silently. An openUrl function in the holders takes
// the place of the desktop's own handler.
void openMailto(const PeopleHolders &holders, const QString &email)
{
    if (email.trimmed().isEmpty())
        return;
    const QUrl url = mailtoUrl(email);
    if (!url.isValid())
        return;
    if (holders.openUrl)
        holders.openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

const std::vector<std::pair<QColor, QString>> &ContactActions::palette() { return AppColors::speakerColorNames(); }

// HexRgb leaves out alpha, so the result has the form "#RRGGBB", in capitals. This is the form
// handed to the cubit when a colour is chosen.
QString ContactActions::colorToHex(const QColor &colour) { return colour.name(QColor::HexRgb).toUpper(); }

// Brings stored colours to one form for comparing: "#ff8800" and "FF8800" both give "FF8800". Only
// one leading "#" is removed; spaces stay and short forms are not expanded. Unset and empty text
// give nullopt.
std::optional<QString> ContactActions::normalizeHex(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    QString out = *text;
    if (out.startsWith(QLatin1Char('#')))
        out.remove(0, 1);
    return out.toUpper();
}

// The result is always a palette entry, so other code here can compare results with == and tick a
// row exactly. A missing or unknown stored colour falls back to the first entry, which is why the
// palette must never be empty.
QColor ContactActions::resolveColor(const Contact &person)
{
    const std::optional<QString> stored = normalizeHex(person.color);
    for (const auto &[colour, name] : palette())
        if (stored && normalizeHex(colorToHex(colour)) == stored)
            return colour;
    return palette().front().first;
}

// Compares resolved colours, not stored text: a contact without a colour and one that stores the
// first palette colour count as equal. Nullopt means either an empty list or mixed colours.
std::optional<QColor> ContactActions::commonColor(const QList<Contact> &targets)
{
    if (targets.isEmpty())
        return std::nullopt;
    const QColor first = resolveColor(targets.first());
    for (const Contact &c : targets)
        if (resolveColor(c) != first)
            return std::nullopt;
    return first;
}

// Matches by id first, then by address without regard to case. Both addresses must be non-empty,
// otherwise an account without an email would match contacts that have none.
bool ContactActions::isAccountContact(const PeopleHolders &holders, const Contact &person)
{
    if (!holders.account)
        return false;
    const AccountState &account = holders.account->state();
    if (account.contact && account.contact->id == person.id)
        return true;
    return !account.email.isEmpty() && person.email && !person.email->isEmpty()
           && account.email.compare(*person.email, Qt::CaseInsensitive) == 0;
}

// Nullopt tells the menu builders to act on the clicked person alone; a list makes them act on the
// selection.
std::optional<QList<Contact>> ContactActions::bulkTargets(const PeopleHolders &holders, const Contact &person,
                                                          const QList<Contact> &pool)
{
    if (!holders.contacts)
        return std::nullopt;
    const ContactState &s = holders.contacts->state();
    // Additional ids in the order they were added: the set keeps none, so
    // follow the pool's order.
    QStringList additional;
    for (const Contact &c : pool)
        if (s.additionalSelectedContactIds.contains(c.id))
            additional << c.id;
    // Ids that are selected but not in the pool go last, in no fixed order. With a pool of A, B, C
    // and the set {C, X, A}, the first loop gives A, C and this one adds X.
    for (const QString &id : s.additionalSelectedContactIds)
        if (!additional.contains(id))
            additional << id;
    return MultiSelection::bulkTargets(&contactId, pool, s.selectedContact, additional, person.id);
}

std::vector<ActionItem> ContactActions::colorItems(const PeopleHolders &holders, const Contact &person)
{
    std::vector<ActionItem> items;
    const QColor current = resolveColor(person);
    ContactCubit *contacts = holders.contacts;
    // The callbacks run after this function has returned, so they hold copies of the id and the
    // hex text and no reference to the person.
    const QString id = person.id;
    for (const auto &[colour, name] : palette()) {
        const QString hex = colorToHex(colour);
        items.push_back(colourItem(colour, name, colour == current, [contacts, id, hex] {
            if (contacts)
                logged(contacts->changeContactColor(id, hex), QStringLiteral("Failed to change contact colour: "));
        }));
    }
    return items;
}

std::vector<ActionItem> ContactActions::bulkColorItems(const PeopleHolders &holders, const QList<Contact> &targets)
{
    std::vector<ActionItem> items;
    // With mixed colours this is unset and no row is ticked.
    const std::optional<QColor> common = commonColor(targets);
    ContactCubit *contacts = holders.contacts;
    const QStringList ids = idsOf(targets);
    for (const auto &[colour, name] : palette()) {
        const QString hex = colorToHex(colour);
        items.push_back(colourItem(colour, name, common && *common == colour, [contacts, ids, hex] {
            if (contacts)
                contacts->bulkChangeContactColor(ids, hex);
        }));
    }
    return items;
}

// Builds the menu for a contact that is not deleted. The orderedVisible list plays no part in
// choosing the targets; it is handed on to the delete flow, which uses it to pick the next
// selection. Edit is offered only for a single person.
ActionGroups ContactActions::menuActions(QWidget *context, const PeopleHolders &holders, const Contact &person,
                                         std::optional<QList<Contact>> orderedVisible, bool selectionAware)
{
    // Stays unset when the caller ignores the selection or there is no contact cubit, and the
    // single-person menu follows.
    std::optional<QList<Contact>> targets;
    if (selectionAware && holders.contacts)
        targets = bulkTargets(holders, person, holders.contacts->state().contacts);
    // A menu callback may run after the widget is gone, so each one tests this pointer before
    // opening a dialog.
    QPointer<QWidget> view(context);
    std::vector<ActionItem> group;

    ActionItem colour;
    colour.icon = iconAsset(QStringLiteral("icon_circle"));
    colour.label = QStringLiteral("Change colour");
    colour.closeOnTap = true;
    ActionItem remove;
    remove.icon = iconAsset(QStringLiteral("icon_trash"));
    remove.label = QStringLiteral("Delete");
    remove.closeOnTap = true;

    if (!targets) {
        ActionItem edit;
        edit.icon = iconAsset(QStringLiteral("icon_edit"));
        edit.label = QStringLiteral("Edit");
        edit.closeOnTap = true;
        edit.onTap = [view, holders, person] {
            if (view)
                showEditModal(view, holders, person);
        };
        group.push_back(std::move(edit));
        colour.iconColor = resolveColor(person);
        colour.subItems = colorItems(holders, person);
        group.push_back(std::move(colour));
        remove.onTap = [view, holders, person, orderedVisible] {
            if (view)
                confirmAndDelete(view, holders, person, orderedVisible);
        };
        // The account's own contact keeps its Delete row, but disabled and with a tooltip giving
        // the reason.
        if (isAccountContact(holders, person)) {
            remove.enabled = false;
            remove.disabledTooltip = QString::fromLatin1(ownContactTooltip);
        }
        group.push_back(std::move(remove));
        return {group};
    }

    const QList<Contact> all = *targets;
    // The icon shows the shared colour, or the mixed one when the targets differ.
    colour.iconColor = commonColor(all).value_or(mixedColour());
    colour.subItems = bulkColorItems(holders, all);
    group.push_back(std::move(colour));
    remove.onTap = [view, holders, all, orderedVisible] {
        if (view)
            confirmBulkDelete(view, holders, all, orderedVisible);
    };
    // A single own contact among the targets disables Delete for the whole selection; it is not
    // left out while the others are deleted.
    for (const Contact &c : all) {
        if (isAccountContact(holders, c)) {
            remove.enabled = false;
            remove.disabledTooltip = QString::fromLatin1(ownContactTooltip);
            break;
        }
    }
    group.push_back(std::move(remove));
    return {group};
}

// Builds the menu for a deleted contact. Targets are fixed when the menu is built, so later
// selection changes do not alter what its rows act on. Recover acts at once, while the permanent
// deletion asks first; onDeleted belongs to the deletion only and is not called after a recovery.
ActionGroups ContactActions::deletedMenuActions(QWidget *context, const PeopleHolders &holders, const Contact &person,
                                                std::function<void()> onDeleted, std::optional<QList<Contact>> pool)
{
    // Without a pool from the caller, the cubit's current contacts are used, or an empty list when
    // there is no cubit.
    const QList<Contact> people = pool ? *pool : (holders.contacts ? holders.contacts->state().contacts : QList<Contact>{});
    const std::optional<QList<Contact>> targets = bulkTargets(holders, person, people);
    QPointer<QWidget> view(context);
    ContactCubit *contacts = holders.contacts;

    ActionItem recover;
    recover.icon = iconAsset(QStringLiteral("icon_undo"));
    recover.label = QStringLiteral("Recover");
    recover.closeOnTap = true;
    const QString id = person.id;
    // An empty list marks the single-person case for the callback below.
    const QStringList ids = targets ? idsOf(*targets) : QStringList{};
    recover.onTap = [contacts, id, ids] {
        PickerPopover::dismissAll();
        if (!contacts)
            return;
        if (ids.isEmpty())
            logged(contacts->restoreContact(id), QStringLiteral("Failed to recover contact: "));
        else
            contacts->bulkRestoreContacts(ids);
    };

    ActionItem remove;
    remove.icon = iconAsset(QStringLiteral("icon_trash"));
    remove.label = QStringLiteral("Delete Permanently");
    remove.closeOnTap = true;
    remove.onTap = [view, holders, person, targets, onDeleted] {
        if (!view)
            return;
        if (targets)
            confirmBulkPermanentDelete(view, holders, *targets, onDeleted);
        else
            confirmPermanentDelete(view, holders, person, onDeleted);
    };
    return {{std::move(recover), std::move(remove)}};
}

// With a replacement, the selected podcast and the detail pane are cleared before the contact is
// selected. Without one, the contact selection is reset and the podcast selection is left alone.
// Each holder may be null and is then skipped.
void ContactActions::selectReplacement(const PeopleHolders &holders, const std::optional<Contact> &replacement)
{
    if (replacement) {
        if (holders.recordings)
            holders.recordings->resetSelectedPodcast();
        if (holders.detailPane)
            holders.detailPane->clear();
        if (holders.contacts)
            holders.contacts->selectContact(*replacement);
        return;
    }
    if (holders.contacts)
        holders.contacts->resetSelectedContact();
    if (holders.detailPane)
        holders.detailPane->clear();
}

QCoro::Task<void> ContactActions::confirmAndDelete(QWidget *context, PeopleHolders holders, Contact person,
                                                   std::optional<QList<Contact>> orderedVisible)
{
    PickerPopover::dismissAll();
    if (!holders.contacts)
        co_return;
    // The cubit may be destroyed while the sheet is open or the deletion is running, so this
    // pointer is tested after each of those awaits.
    QPointer<ContactCubit> contacts(holders.contacts);
    // This refers to the cubit's live state and is read only before the first await; do not use it
    // further down.
    const ContactState &s = contacts->state();
    // Having nothing selected also counts, so a deletion then selects a replacement too. If
    // another person is selected, that selection is left as it is.
    const bool touchesSelection = !s.selectedContact || s.selectedContact->id == person.id;
    std::optional<Contact> replacement;
    // Worked out before the deletion, while the list still contains the person and their position
    // can be found. The visible order is preferred, so the next selection follows what the user
    // sees; the cubit's order is the fallback.
    if (touchesSelection)
        replacement = nextSelectionAfterRemoving(&contactId, QSet<QString>{person.id},
                                                 orderedVisible.value_or(s.contacts));
    ConfirmSheetOptions options;
    options.isDestructive = true;
    QCoro::Task<std::optional<bool>> asking = UIHelpers::showConfirmBottomSheet(
        context ? context->window() : nullptr, QStringLiteral("Delete Person"),
        QStringLiteral("Are you sure you want to delete this profile? The profile will be moved to Recently "
                       "Deleted and can be restored later."),
        QStringLiteral("Delete"), std::move(options));
    const std::optional<bool> answer = co_await std::move(asking);
    // The answer has three states: a sheet closed without a choice gives nullopt, and like false
    // it stops here.
    if (answer != true || !contacts)
        co_return;
    try {
        auto deleting = contacts->deleteContact(person.id);
        co_await std::move(deleting);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to delete contact: ") + QString::fromUtf8(e.what()));
        // After a failed deletion the person still exists, so the selection must not move on.
        co_return;
    }
    // The holders carry the same cubit, so testing the pointer again also covers its use in
    // selectReplacement.
    if (touchesSelection && contacts)
        selectReplacement(holders, replacement);
}

// The bulk form of confirmAndDelete: the replacement is again chosen before the await, but with
// the whole id set excluded, so the next selection cannot be one of the contacts about to go.
QCoro::Task<void> ContactActions::confirmBulkDelete(QWidget *context, PeopleHolders holders, QList<Contact> targets,
                                                    std::optional<QList<Contact>> orderedVisible)
{
    if (targets.isEmpty() || !holders.contacts)
        co_return;
    PickerPopover::dismissAll();
    QPointer<ContactCubit> contacts(holders.contacts);
    const QStringList ids = idsOf(targets);
    const QSet<QString> idSet(ids.begin(), ids.end());
    const ContactState &s = contacts->state();
    const bool touchesSelection = !s.selectedContact || idSet.contains(s.selectedContact->id);
    std::optional<Contact> replacement;
    if (touchesSelection)
        replacement = nextSelectionAfterRemoving(&contactId, idSet, orderedVisible.value_or(s.contacts));
    const int n = int(targets.size());
    ConfirmSheetOptions options;
    options.isDestructive = true;
    QCoro::Task<std::optional<bool>> asking =
        UIHelpers::showConfirmBottomSheet(context ? context->window() : nullptr, bulkDeleteTitle(n),
                                          bulkDeleteDescription(n), QStringLiteral("Delete"), std::move(options));
    const std::optional<bool> answer = co_await std::move(asking);
    if (answer != true || !contacts)
        co_return;
    {
        auto deleting = contacts->bulkDeleteContacts(ids);
        co_await std::move(deleting);
    }
    if (touchesSelection && contacts)
        selectReplacement(holders, replacement);
}

// Unlike confirmAndDelete, this does not touch the selection; what follows is left to onDeleted.
QCoro::Task<void> ContactActions::confirmPermanentDelete(QWidget *context, PeopleHolders holders, Contact person,
                                                         std::function<void()> onDeleted)
{
    PickerPopover::dismissAll();
    if (!holders.contacts)
        co_return;
    QPointer<ContactCubit> contacts(holders.contacts);
    ConfirmSheetOptions options;
    options.isDestructive = true;
    QCoro::Task<std::optional<bool>> asking = UIHelpers::showConfirmBottomSheet(
        context ? context->window() : nullptr, QStringLiteral("Delete Permanently"),
        permanentDeleteDescription(person.fullName()), QStringLiteral("Delete Permanently"), std::move(options));
    const std::optional<bool> answer = co_await std::move(asking);
    if (answer != true || !contacts)
        co_return;
    {
        auto deleting = contacts->permanentlyDeleteContact(person.id);
        co_await std::move(deleting);
    }
    // Reached only when the deletion has finished without throwing, so a cancelled or failed one
    // does not call back.
    if (onDeleted)
        onDeleted();
}

// An empty target list returns before any popover is closed or question asked. The ids are taken
// from the by-value list after the answer, so the contacts deleted are those the sheet counted.
QCoro::Task<void> ContactActions::confirmBulkPermanentDelete(QWidget *context, PeopleHolders holders,
                                                             QList<Contact> targets, std::function<void()> onDeleted)
{
    if (targets.isEmpty() || !holders.contacts)
        co_return;
    PickerPopover::dismissAll();
    QPointer<ContactCubit> contacts(holders.contacts);
    ConfirmSheetOptions options;
    options.isDestructive = true;
    QCoro::Task<std::optional<bool>> asking = UIHelpers::showConfirmBottomSheet(
        context ? context->window() : nullptr, QStringLiteral("Delete Permanently"),
        bulkPermanentDeleteDescription(int(targets.size())), QStringLiteral("Delete Permanently"), std::move(options));
    const std::optional<bool> answer = co_await std::move(asking);
    if (answer != true || !contacts)
        co_return;
    {
        auto deleting = contacts->bulkPermanentlyDeleteContacts(idsOf(targets));
        co_await std::move(deleting);
    }
    if (onDeleted)
        onDeleted();
}

// Gives "Delete 1 Person" for 1 and "Delete 3 People" for 3.
QString ContactActions::bulkDeleteTitle(int n)
{
    return QStringLiteral("Delete ") + (n == 1 ? QStringLiteral("1 Person") : QString::number(n) + QStringLiteral(" People"));
}

// The noun and the pronoun must change together: 1 gives "this profile? It will be moved", 3 gives
// "these 3 profiles? They will be moved".
QString ContactActions::bulkDeleteDescription(int n)
{
    return QStringLiteral("Are you sure you want to delete ")
           + (n == 1 ? QStringLiteral("this profile") : QStringLiteral("these ") + QString::number(n) + QStringLiteral(" profiles"))
           + QStringLiteral("? ") + (n == 1 ? QStringLiteral("It") : QStringLiteral("They"))
           + QStringLiteral(" will be moved to Recently Deleted and can be restored later.");
}

QString ContactActions::permanentDeleteDescription(const QString &name)
{
    return QStringLiteral("Are you sure you want to permanently delete \"") + name
           + QStringLiteral("\"? This action cannot be undone.");
}

QString ContactActions::bulkPermanentDeleteDescription(int n)
{
    return QStringLiteral("Are you sure you want to permanently delete ")
           + (n == 1 ? QStringLiteral("this item") : QStringLiteral("these ") + QString::number(n) + QStringLiteral(" items"))
           + QStringLiteral("? This action cannot be undone.");
}

// Not a coroutine itself: it passes on the task of showFormModal, where a missing person means a
// new contact.
QCoro::Task<void> ContactActions::showCreateModal(QWidget *context, PeopleHolders holders)
{
    return showFormModal(context, std::move(holders), std::nullopt, {});
}

QCoro::Task<void> ContactActions::showEditModal(QWidget *context, PeopleHolders holders, Contact person)
{
    return showFormModal(context, std::move(holders), std::move(person), {});
}

// Shows the create form and returns the saved contact, or nullopt when the form ends without
// saving or there is no window to show it in.
QCoro::Task<std::optional<Contact>> ContactActions::showAddPersonModal(QWidget *context, PeopleHolders holders,
                                                                       QString firstName, QString lastName)
{
    // Shared between this coroutine and the dialog's callback, so the callback never writes to a
    // frame that is gone, whichever of the two lives longer.
    auto saved = std::make_shared<std::optional<Contact>>();
    ContactFormDialogOptions options;
    options.title = QStringLiteral("Add Person");
    // Empty names leave the option unset instead of prefilling an empty text.
    if (!firstName.isEmpty())
        options.initialFirstName = std::move(firstName);
    if (!lastName.isEmpty())
        options.initialLastName = std::move(lastName);
    options.onSaved = [saved](const Contact &person) { *saved = person; };
    auto showing = showFormModal(context, std::move(holders), std::nullopt, std::move(options));
    co_await std::move(showing);
    co_return *saved;
}

QCoro::Task<void> ContactActions::showFormModal(QWidget *context, PeopleHolders holders, std::optional<Contact> person,
                                                ContactFormDialogOptions options)
{
    PickerPopover::dismissAll();
    QWidget *window = context ? context->window() : nullptr;
    OverlayHost *overlay = window ? OverlayHost::install(window) : nullptr;
    // Without a window there is nothing to lay the form over, so the task ends at once and no
    // dialog is created.
    if (!overlay)
        co_return;
    // The dialog needs its close callback when it is built, but the entry exists only after the
    // dialog is inserted. The shared holder bridges this: it starts null and is filled right after
    // the insert. The QPointer inside makes a close request do nothing once the entry is gone.
    auto entryRef = std::make_shared<QPointer<OverlayEntry>>();
    // Built inside the window, so its fields take the window's colours from the start.
    auto *dialog = new ContactFormDialog(
        std::move(holders), std::move(person),
        [entryRef] {
            if (*entryRef)
                (*entryRef)->close();
        },
        window, std::move(options));
    // Kept hidden until the overlay entry holds it, so it does not appear as a plain child of the
    // window first.
    dialog->hide();
    OverlayEntry *entry = overlay->insert(dialog, OverlayLayer::dialog, true);
    *entryRef = entry;
    dialog->show();
    // The form keeps the keyboard while open and gives it back when it closes.
    entry->setModal();
    dialog->setFocus(Qt::OtherFocusReason);
    QPointer<OverlayEntry> guard(entry);
    if (!guard)
        co_return;
    // Waiting here is what lets showAddPersonModal read its result after the form is done. The
    // entry's own value is ignored; a saved contact travels through options.onSaved.
    QCoro::Task<QVariant> closing = entry->result();
    co_await std::move(closing);
}

} // namespace corvane
