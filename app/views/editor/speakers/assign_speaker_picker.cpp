/*
 * Shows the contacts as a searchable list and turns a choice into one of three changes: linking
 * the speaker to a person, removing its link, or creating a person and then linking. The list is
 * rebuilt from the contacts holder's state on every change of that state, and rows, keys and the
 * create row lead back into the picker's handlers. Plain linking stays in the open picker and runs
 * under its busy flag, while asking to unlink and creating a person close the picker first and
 * continue in free coroutines that own copies of all they need. Both routes change links through
 * the same helper, and failures of a link change are shown as toasts.
 */
#include "app/views/editor/speakers/assign_speaker_picker.h"

#include "app/services/app_logger.h"
#include "app/services/storage/avatar_service.h"
#include "app/state/library/contact_cubit.h"
#include "app/views/people/contact_actions.h"
#include "corvane/error_text.h"
#include "corvane/live_guard.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/avatar.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/search_picker.h"
#include "editor_ui/views/tap_target.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/views/vesk_toast.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <stdexcept>

namespace corvane {

namespace {

struct AssignSpeakerLook {
    QMargins rowPadding{12, 8, 12, 8};
    int resultsHeight = 300;
};
const AssignSpeakerLook kAssignSpeakerLook;

// A missing callback, no user and an empty id all count as signed out and throw. Callers invoke it
// inside their try blocks, so the message ends up in the failure toast and no link has been
// touched.
QString assignSpeakerUser(const AssignSpeakerPickerServices &services)
{
    const std::optional<QString> user = services.userId ? services.userId() : std::nullopt;
    if (!user || user->isEmpty())
        throw std::runtime_error("User not authenticated");
    return *user;
}

// The speaker's links go and the new one (when given) comes in one step: a
// failure leaves the speaker with the person it had.
QCoro::Task<void> replaceSpeakerPerson(QPointer<ContactCubit> contacts, QString user, QString speakerId,
                                       std::optional<Contact> person)
{
    // The arguments are taken by value because the coroutine may outlive its caller's variables,
    // and the holder is a QPointer so that one already destroyed is seen as null here. Both checks
    // throw before anything is changed.
    if (!contacts)
        throw std::runtime_error("Contacts are not available");
    if (speakerId.isEmpty())
        throw std::runtime_error("No speaker to link");
    // Left empty when no person is given, which makes the replacement below a plain removal of the
    // speaker's links. It has to be built before the next call, which moves the user and speaker
    // ids away.
    std::optional<ContactVoiceEmbedding> link;
    if (person)
        link = ContactVoiceEmbedding::create(person->id, speakerId, user);
    auto replacing = contacts->replaceSpeakerLinks(std::move(user), std::move(speakerId), std::move(link));
    co_await std::move(replacing);
}

QString assignSpeakerFailure(const QString &head, const std::exception_ptr &error)
{
    return head + errorText(error);
}

void showAssignSpeakerError(const QString &message)
{
    ui::VeskToastOptions options;
    options.type = ui::VeskToastType::error;
    ui::VeskToast::show(message, options);
}

// Creating outlives the picker, which closes before the dialog opens.
QCoro::Task<void> addSpeakerPerson(QPointer<QWidget> context, AssignSpeakerPickerServices services,
                                   AssignSpeakerPickerConfig config, QString firstName, QString lastName)
{
    // Declared outside the try block because the creation and the linking report failures
    // differently: the first is only logged, the second is shown to the user.
    std::optional<Contact> person;
    try {
        auto creating = services.createPerson
                            ? services.createPerson(context, std::move(firstName), std::move(lastName))
                            : ContactActions::showAddPersonModal(context, services.people, std::move(firstName),
                                                                 std::move(lastName));
        person = co_await std::move(creating);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Adding a person for a speaker failed: ") +
                           errorText(std::current_exception()));
        co_return;
    }
    // No person means that the dialog ended without saving one, so nothing is linked and the
    // assigned callback does not run.
    if (!person)
        co_return;
    try {
        // With an override the new person goes to it alone: no signed-in user is looked up, no
        // speaker link is written and no success toast is shown from here. If either branch
        // throws, the person just created is not removed again.
        if (config.selectionOverride) {
            auto moving = config.selectionOverride(*person);
            co_await std::move(moving);
        } else {
            const QString user = assignSpeakerUser(services);
            auto linking = replaceSpeakerPerson(services.people.contacts, user, config.speakerId, *person);
            co_await std::move(linking);
            ui::VeskToastOptions options;
            options.type = ui::VeskToastType::success;
            ui::VeskToast::show(QStringLiteral("Assigned ") + person->fullName() + QStringLiteral(" to speaker"),
                                options);
        }
    } catch (...) {
        showAssignSpeakerError(assignSpeakerFailure(QStringLiteral("Failed to assign: "), std::current_exception()));
        co_return;
    }
    // Reached after both branches, and outside the try block so that an exception from the
    // callback is not reported as a failed assignment.
    if (config.onAssigned)
        config.onAssigned();
}

// Unlinking by clicking the linked person: the picker has closed for the
// question; the answer decides alone.
QCoro::Task<void> unlinkSpeakerAfterAsking(QPointer<QWidget> context, AssignSpeakerPickerServices services,
                                           QString speakerId, std::function<void()> onAssigned)
{
    // The task is held in a named local and then moved into the await. Any answer but yes ends
    // here, with the link unchanged and no callback run.
    auto asking = AssignSpeakerPicker::confirmUnlink(context);
    if (!co_await std::move(asking))
        co_return;
    try {
        const QString user = assignSpeakerUser(services);
        auto unlinking = replaceSpeakerPerson(services.people.contacts, user, std::move(speakerId), std::nullopt);
        co_await std::move(unlinking);
    } catch (...) {
        showAssignSpeakerError(assignSpeakerFailure(QStringLiteral("Failed to unlink: "), std::current_exception()));
        co_return;
    }
    if (onAssigned)
        onAssigned();
}

} // namespace

AssignSpeakerPicker::AssignSpeakerPicker(AssignSpeakerPickerConfig config, AssignSpeakerPickerServices services,
                                         QWidget *parent, ui::KitTime time)
    : QWidget(parent)
    , m_config(std::move(config))
    , m_services(std::move(services))
    , m_time(time)
{
    setObjectName(QStringLiteral("AssignSpeakerPicker"));
    // Created without a parent; adding it to the layout below makes it a child of the picker,
    // which then deletes it.
    m_list = new ui::SearchPickerList<Contact>({}, nullptr, time);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_list);
    // Ahead of the list's own keys: Enter with nothing matching creates.
    if (ui::SearchField *field = searchField())
        field->input()->installEventFilter(this);
    // Each new contacts state rebuilds the list's configuration. Without a contacts holder nothing
    // is listened to, and the call to follow() below still sets up the list, with no people in it.
    if (ContactCubit *contacts = m_services.people.contacts)
        m_contactsConnection = contacts->listen(this, [this](const ContactState &) { follow(); });
    follow();
}

// Ends the state callbacks, which capture the picker, before its members go. Without a contacts
// holder the connection is a default one and disconnecting it does nothing.
AssignSpeakerPicker::~AssignSpeakerPicker() { disconnect(m_contactsConnection); }

std::pair<QString, QString> AssignSpeakerPicker::splitName(const QString &query)
{
    // Any run of white space separates words, so "  Ada  King Noel " gives "Ada" and "King Noel",
    // and "Ada" gives "Ada" and an empty last name. A blank query gives two empty names.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = query.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return {};
    return {words.front(), words.mid(1).join(u' ')};
}

bool AssignSpeakerPicker::matches(const Contact &person, const QString &query)
{
    // The query is not trimmed here, so typed blanks must match too. A person without an e-mail is
    // compared against empty text, and an empty query matches everybody.
    const QString needle = query.toLower();
    return person.fullName().toLower().contains(needle) || person.email.value_or(QString()).toLower().contains(needle);
}

QCoro::Task<bool> AssignSpeakerPicker::confirmUnlink(QWidget *context)
{
    auto asking = ui::UIHelpers::showConfirmBottomSheet(
        context, QStringLiteral("Unlink voice?"),
        QStringLiteral("This voice will no longer be linked to its person. The words stay in the transcript."),
        QStringLiteral("Unlink"), {.isDestructive = true});
    // Dismissing the sheet without an answer counts as a refusal.
    const std::optional<bool> confirmed = co_await std::move(asking);
    co_return confirmed.value_or(false);
}

ui::SearchField *AssignSpeakerPicker::searchField() const
{
    // Null as long as the list has no body, so callers must check the result.
    return m_list && m_list->body() ? m_list->body()->searchField() : nullptr;
}

QList<Contact> AssignSpeakerPicker::listedPeople() const
{
    QList<Contact> out;
    if (!m_services.people.contacts)
        return out;
    // An absent set lets everyone through, whereas a set that is present but empty lists nobody.
    for (const Contact &person : m_services.people.contacts->state().contacts)
        if (!m_config.allowedContactIds || m_config.allowedContactIds->contains(person.id))
            out << person;
    return out;
}

// Builds a whole new configuration from the current contacts state instead of patching the old
// one, so whatever depends on the state or on the restriction has to be set here. Runs once from
// the constructor and then for each contacts state.
void AssignSpeakerPicker::follow()
{
    ui::SearchPickerListConfig<Contact> c;
    c.hintText = QStringLiteral("Person's name or email...");
    const QList<Contact> people = listedPeople();
    c.items.assign(people.begin(), people.end());
    if (ContactCubit *contacts = m_services.people.contacts) {
        const ContactState &state = contacts->state();
        // What is already known stays listed while a reload runs.
        c.isLoading = state.status == ContactStatus::loading && people.isEmpty();
        if (state.status == ContactStatus::failure)
            c.errorText = state.errorMessage.value_or(QStringLiteral("Failed to load contacts"));
    }
    c.filter = [](const Contact &person, const QString &query) { return matches(person, query); };
    // The row's look is fixed when it is built: the highlight comes from comparing the selected
    // index with this row's index, and the query is passed on to be marked in the title.
    c.itemBuilder = [this](const Contact &person, const ui::SearchPickerController &controller, int row) {
        return buildRow(person, controller.selectedIndex == row, controller.query);
    };
    c.onSelected = [this](const Contact &person) { handleItemActivated(person); };
    c.onDismiss = [this] {
        // Called through a local copy, because closing may destroy the picker together with its
        // configuration.
        if (const auto close = m_config.onClose)
            close();
    };
    // A restriction is decided by the set being present, not by its contents. It changes the empty
    // texts and leaves out the create row and its callback, and the Enter key and
    // handleAddNewContact() refuse creation by the same test.
    const bool restricted = m_config.allowedContactIds.has_value();
    if (restricted) {
        c.emptyTitle = QStringLiteral("No one else in this podcast");
        c.emptySubtitle = QStringLiteral("Words can only move between the people already heard in this recording.");
    } else {
        c.emptyTitle = QStringLiteral("No results found");
        c.emptySubtitle = QStringLiteral("Try a different search term");
        c.pinCreateRow = true;
        c.createRowBuilder = [this](const QString &query, const ui::SearchPickerController &controller) {
            return buildCreateRow(query, controller.selectedIndex == 0);
        };
        c.onCreate = [this](const QString &query) {
            if (!m_busy)
                handleAddNewContact(query); // not awaited
        };
    }
    c.resultsHeight = kAssignSpeakerLook.resultsHeight;
    m_list->setConfig(std::move(c));
}

QWidget *AssignSpeakerPicker::buildRow(const Contact &person, bool highlighted, const QString &query)
{
    // Compared by id, so the check mark stays on the right person even when the name or avatar in
    // the contacts state differs from the copy in the configuration.
    const bool linked = m_config.currentContact && m_config.currentContact->id == person.id;
    ui::BaseCardConfig card;
    card.title = person.displayName();
    if (!query.isEmpty())
        card.highlightQuery = query;
    card.isSelected = linked;
    card.isHighlighted = highlighted;
    card.padding = kAssignSpeakerLook.rowPadding;
    ui::Avatar::Config avatar;
    avatar.size = ui::AvatarSize::xl;
    avatar.name = person.displayName();
    if (person.hasAvatar())
        avatar.imagePath = AvatarService::getLocalAvatarPath(person.avatarFileId);
    avatar.backgroundColor = person.avatarColor();
    // The avatar's configuration is captured by value because the card calls this factory on its
    // own, possibly after this method has returned.
    card.leading = [avatar] { return new ui::Avatar(avatar); };
    if (linked) {
        card.trailing = []() -> QWidget * {
            // Painted in the theme's brand colour, whichever theme is shown.
            auto *check = new ui::TapTarget(
                QSize(16, 16),
                [](QPainter &p, const QRectF &r, const ui::AppColorsExt &set, bool) {
                    ui::paintIcon(p, r, ui::iconAsset(QStringLiteral("icon_check")), set.brandPrimary());
                },
                nullptr);
            check->setObjectName(QStringLiteral("speaker-person-check"));
            return check;
        };
    }
    // The tap handler belongs to the card, so it checks that the picker still exists before
    // calling into it.
    const LiveGuard guard(this);
    card.onTap = [guard, person] {
        if (guard)
            guard->handleItemActivated(person);
    };
    // The row's menu acts on the contacts holder, so without one the row has neither actions nor a
    // menu button.
    if (m_services.people.contacts) {
        card.actions = ContactActions::menuActions(this, m_services.people, person);
        card.showMenuButton = true;
    }
    auto *row = new ui::BaseCard(std::move(card), nullptr, m_time);
    // Joins the person's id and avatar file id, so the name changes with the avatar: "p1-f9" with
    // a file "f9", "p1-" without one.
    row->setObjectName(person.id + u'-' + person.avatarFileId.value_or(QString()));
    return row;
}

QWidget *AssignSpeakerPicker::buildCreateRow(const QString &query, bool highlighted)
{
    ui::BaseCardConfig card;
    card.title = QString::fromLatin1(createLabel);
    card.isHighlighted = highlighted;
    card.padding = kAssignSpeakerLook.rowPadding;
    card.leading = [] {
        ui::Avatar::Config avatar;
        avatar.size = ui::AvatarSize::xl;
        avatar.addPlaceholder = true;
        return new ui::Avatar(avatar);
    };
    const LiveGuard guard(this);
    card.onTap = [guard, query] {
        if (guard && !guard->m_busy)
            guard->handleAddNewContact(query); // not awaited
    };
    auto *row = new ui::BaseCard(std::move(card), nullptr, m_time);
    row->setObjectName(QStringLiteral("speaker-create-row"));
    return row;
}

bool AssignSpeakerPicker::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses in the search field are of interest. The field is looked up each time, and
    // if it is missing the event takes the ordinary way.
    if (event->type() == QEvent::KeyPress && searchField() && watched == searchField()->input()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Enter creates a person only if creation is allowed, nothing matches the query and no row
        // is selected. In every other case the key passes on, so that the list can act on its
        // selection.
        if (enter && !m_config.allowedContactIds && m_list->matches().empty() && !m_list->body()->selectedIndex()) {
            if (!m_busy)
                handleAddNewContact(m_list->query().trimmed()); // not awaited
            // The key is consumed even while busy, so a repeated Enter neither starts a second
            // creation nor reaches the list.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Mirrors the flag in a dynamic property, which can be read from the widget without knowing its
// class.
void AssignSpeakerPicker::setBusy(bool busy)
{
    m_busy = busy;
    setProperty("busy", busy);
}

void AssignSpeakerPicker::handleItemActivated(const Contact &person)
{
    if (m_busy)
        return;
    const bool linked = m_config.currentContact && m_config.currentContact->id == person.id;
    // Choosing the person already linked means unlinking, but only when choices edit the link.
    // With an override the same click is an ordinary choice and goes to the override like any
    // other.
    if (linked && !m_config.selectionOverride) {
        unlinkAfterAsking();
        return;
    }
    // The task is dropped on purpose: QCoro tasks start running when called, and changeLink()
    // reports its failures itself.
    handleContactSelected(person); // not awaited
}

void AssignSpeakerPicker::unlinkAfterAsking()
{
    // Everything needed later is copied before the picker closes. The question is asked over the
    // window, which does not go away with the picker, and the QPointer turns null if the window
    // does.
    const QPointer<QWidget> context(window());
    const AssignSpeakerPickerServices services = m_services;
    const QString speakerId = m_config.speakerId;
    const auto onAssigned = m_config.onAssigned;
    const auto close = m_config.onClose;
    if (close)
        close(); // the question closes every popover anyway; nothing touches `this` after this line
    unlinkSpeakerAfterAsking(context, services, speakerId, onAssigned); // not awaited
}

QCoro::Task<void> AssignSpeakerPicker::handleContactSelected(Contact person)
{
    // The lambda is itself a coroutine that reaches its captures through the closure object.
    // changeLink() keeps that closure in its own frame until the change is finished, so `person`
    // stays valid across the await.
    auto changing = changeLink(
        [this, person]() -> QCoro::Task<void> {
            // Copied into the coroutine's frame, so the callable survives the await even if the
            // picker and its configuration are destroyed meanwhile. The other branch likewise
            // reads the members before its await.
            if (const auto override = m_config.selectionOverride) {
                auto moving = override(person);
                co_await std::move(moving);
            } else {
                const QString user = assignSpeakerUser(m_services);
                auto linking = replaceSpeakerPerson(m_services.people.contacts, user, m_config.speakerId, person);
                co_await std::move(linking);
            }
        },
        QStringLiteral("Failed to assign: "));
    co_await std::move(changing);
}

// Removes the link at once, without the question that a click on the linked person brings up, and
// keeps the picker open until the change has succeeded.
QCoro::Task<void> AssignSpeakerPicker::handleUnlink()
{
    auto changing = changeLink(
        [this]() -> QCoro::Task<void> {
            const QString user = assignSpeakerUser(m_services);
            auto unlinking = replaceSpeakerPerson(m_services.people.contacts, user, m_config.speakerId, std::nullopt);
            co_await std::move(unlinking);
        },
        QStringLiteral("Failed to unlink: "));
    co_await std::move(changing);
}

// Runs one change at a time; a call made while another is running returns without doing anything.
// On failure the picker shows the prefixed message, becomes usable again and stays open; on
// success it reports the assignment and then closes.
QCoro::Task<void> AssignSpeakerPicker::changeLink(std::function<QCoro::Task<void>()> change, QString failurePrefix)
{
    if (m_busy)
        co_return;
    const LiveGuard guard(this);
    setBusy(true);
    try {
        auto changing = change();
        co_await std::move(changing);
    } catch (...) {
        // A picker closed meanwhile says nothing.
        if (!guard)
            co_return;
        showAssignSpeakerError(assignSpeakerFailure(failurePrefix, std::current_exception()));
        setBusy(false);
        co_return;
    }
    // The picker may have been destroyed during the await, so no member may be read before this
    // test. In that case the assigned callback does not run either.
    if (!guard)
        co_return;
    setBusy(false);
    // Both callbacks are copied before the first one runs, because it may destroy the picker. That
    // is also why the guard is tested again before closing.
    const auto onAssigned = m_config.onAssigned;
    const auto close = m_config.onClose;
    if (onAssigned)
        onAssigned();
    if (guard && close)
        close(); // nothing touches `this` after this line
}

QCoro::Task<void> AssignSpeakerPicker::handleAddNewContact(QString query)
{
    if (m_busy || m_config.allowedContactIds)
        co_return;
    // Names, window, services and configuration are all taken before closing; from then on only
    // these locals in the coroutine's frame are used.
    std::pair<QString, QString> names = splitName(query);
    const QPointer<QWidget> context(window());
    const AssignSpeakerPickerServices services = m_services;
    const AssignSpeakerPickerConfig config = m_config;
    if (const auto close = m_config.onClose)
        close(); // nothing touches `this` after this line
    auto adding = addSpeakerPerson(context, services, config, std::move(names.first), std::move(names.second));
    co_await std::move(adding);
}

} // namespace corvane
