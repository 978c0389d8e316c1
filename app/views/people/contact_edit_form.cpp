/*
 * Lets the user create a person or edit an existing one, in a form hosted by a modal dialog.
 * Typing and picture changes only set state in the form (the field texts, m_dirty, m_picked,
 * m_pictureRemoved), and the sync methods turn that state into visible buttons and preview. The
 * Save button, a submitted field and the Return key all lead to trySave, which lets one save at a
 * time through to handleSave. That validates, calls the ContactCubit and hands the written person
 * to onSaved. The dialog passes this on to its caller or selects the person, then closes itself
 * through a callback that fires once.
 */
#include "app/views/people/contact_edit_form.h"

#include "app/models/record_time.h"
#include "app/services/app_logger.h"
#include "app/services/preferences/picker_directory_store.h"
#include "app/state/library/account_cubit.h"
#include "app/state/library/contact_cubit.h"
#include "app/views/home/flat_layouts.h"
#include "app/views/people/plain_scroll.h"
#include "corvane/error_text.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/avatar.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>

namespace corvane {

using namespace ui;

namespace {

// Distances in the form: the Gap values separate blocks of the column, the Spacing values separate
// the buttons within one row.
struct FormLook {
    int pictureGap = 16;
    int fieldsGap = 40;
    int fieldGap = 16;
    int buttonsGap = 24;
    int buttonSpacing = 12;
    int pictureButtonSpacing = 8;
};
const FormLook kForm;

// Measures of the dialog. The padding serves twice: as the margin inside the panel and as the
// least distance between the panel and the left and right window edges.
struct DialogLook {
    int radius = ui::corner::xl;
    int padding = 16;
    int closeGap = 8;
    double maxHeightFraction = 0.9;
};
const DialogLook kDialog;

QString trimmedOrEmpty(const VeskTextField *field) { return field ? field->text().trimmed() : QString(); }

// Turns a cleared optional field into "no value", so last name, job title and e-mail are stored as
// absent and not as an empty string.
std::optional<QString> absentWhenEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// ---- ContactEditForm -------------------------------------------------------

std::optional<QString> ContactEditForm::validateFirstName(const QString &text, const std::optional<QString> &stored)
{
    // The result is the error text, or nullopt when the name may stay. An unchanged stored name
    // passes even if it is blank, so a person who has no first name can still have the other
    // fields edited. With no stored name, a text of spaces alone is refused.
    if (stored && text.trimmed() == stored->trimmed())
        return std::nullopt;
    if (text.trimmed().isEmpty())
        return QStringLiteral("First name is required");
    return std::nullopt;
}

// The e-mail is optional, so blank text passes. The pattern is compiled once and reads \w by
// Unicode properties, which lets letters such as "ü" through. The anchors make it cover the whole
// trimmed value, and a domain without a dot is refused.
std::optional<QString> ContactEditForm::validateEmail(const QString &text, const std::optional<QString> &stored)
{
    const QString value = text.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    // An address the person already has (it may have come from another
    // device) is kept as it is; only a typed one is checked.
    if (stored && value == stored->trimmed())
        return std::nullopt;
    // Word characters, dots, hyphens and plus signs before the at sign; a
    // domain of word characters, dots and hyphens ending in "." and a word.
    static const QRegularExpression pattern(QStringLiteral("^[\\w.+-]+@[\\w.-]+\\.\\w+$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    if (!pattern.match(value).hasMatch())
        return QStringLiteral("Invalid email format");
    return std::nullopt;
}

// Judges by the name alone and does not read the file. "photo.JPG" gives "jpg" and passes,
// "scan.png.pdf" gives "pdf" and fails. Without a dot the whole path is compared, so "photo" fails
// as well.
bool ContactEditForm::isAllowedPicture(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString extension = (dot < 0 ? path : path.mid(dot + 1)).toLower();
    return extension == QLatin1String("jpg") || extension == QLatin1String("jpeg")
           || extension == QLatin1String("png");
}

// Creates the widgets first and fills and syncs them at the end, because populateForm and the sync
// methods use the fields, buttons and preview without null checks. Keep new widgets above those
// calls.
ContactEditForm::ContactEditForm(PeopleHolders holders, ContactEditFormConfig config, QWidget *parent,
                                 const Clock &clock)
    : QWidget(parent)
    , m_holders(std::move(holders))
    , m_config(std::move(config))
    , m_clock(clock)
{
    setObjectName(QStringLiteral("ContactEditForm"));
    setMaximumWidth(maxWidth);
    // Lets the form itself take the focus, so that keyPressEvent also works when no field is being
    // edited.
    setFocusPolicy(Qt::StrongFocus);
    auto *column = flatColumn(this);

    Avatar::Config avatar;
    avatar.size = AvatarSize::display;
    m_preview = new Avatar(avatar);
    m_preview->setObjectName(QStringLiteral("contact-form-preview"));
    column->addWidget(m_preview, 0, Qt::AlignHCenter);
    column->addSpacing(kForm.pictureGap);

    const auto pictureButton = [](const QString &label, bool destructive, std::function<void()> onPressed) {
        VeskButtonConfig c;
        c.label = label;
        c.variant = ButtonVariant::ghost;
        c.size = ButtonSize::large;
        c.isDestructive = destructive;
        c.onPressed = std::move(onPressed);
        return new VeskButton(std::move(c));
    };
    // The button and field callbacks hold this guard and test it before use, since a callback may
    // run when the form is already gone.
    const LiveGuard self(this);
    auto *pictureRow = new QWidget;
    auto *row = flatRow(pictureRow);
    row->setSpacing(kForm.pictureButtonSpacing);
    row->addStretch(1);
    m_add = pictureButton(QStringLiteral("Add picture"), false, [self] {
        if (self)
            self->handleAddPicture();
    });
    m_add->setObjectName(QStringLiteral("contact-form-add-picture"));
    m_change = pictureButton(QStringLiteral("Change"), false, [self] {
        if (self)
            self->handleAddPicture();
    });
    m_change->setObjectName(QStringLiteral("contact-form-change-picture"));
    m_or = new KitText(QStringLiteral("or"), [](const AppColorsExt &s) { return AppTextStyles::bodyRegularM(s.textSecondary); });
    m_delete = pictureButton(QStringLiteral("Delete"), true, [self] {
        if (self)
            self->handleDeletePicture();
    });
    m_delete->setObjectName(QStringLiteral("contact-form-delete-picture"));
    row->addWidget(m_add);
    row->addWidget(m_change);
    row->addWidget(m_or, 0, Qt::AlignVCenter);
    row->addWidget(m_delete);
    row->addStretch(1);
    column->addWidget(pictureRow);
    column->addSpacing(kForm.fieldsGap);

    const auto field = [self](const QString &label, const QString &hint, bool capitalise,
                              std::function<std::optional<QString>(const QString &)> validator) {
        VeskTextFieldConfig c;
        c.label = label;
        c.hint = hint;
        c.capitalizeWords = capitalise;
        c.validator = std::move(validator);
        c.onFieldSubmitted = [self](const QString &) {
            if (self)
                self->trySave();
        };
        return new VeskTextField(std::move(c));
    };
    // The validators capture the stored values by copy, so they compare with what the person had
    // when the form was built, not with later input.
    const std::optional<QString> storedFirst = m_config.contact ? std::optional<QString>(m_config.contact->firstName)
                                                                : std::nullopt;
    m_first = field(QStringLiteral("First Name*"), QStringLiteral("First Name"), true,
                    [storedFirst](const QString &text) { return validateFirstName(text, storedFirst); });
    m_first->setObjectName(QStringLiteral("contact-form-first-name"));
    m_last = field(QStringLiteral("Last Name"), QStringLiteral("Last Name"), true, {});
    m_last->setObjectName(QStringLiteral("contact-form-last-name"));
    m_job = field(QStringLiteral("Job Title"), QStringLiteral("Job Title"), true, {});
    m_job->setObjectName(QStringLiteral("contact-form-job-title"));
    const std::optional<QString> storedEmail = m_config.contact ? m_config.contact->email : std::nullopt;
    m_email = field(QStringLiteral("Email"), QStringLiteral("Email"), false,
                    [storedEmail](const QString &text) { return validateEmail(text, storedEmail); });
    m_email->setObjectName(QStringLiteral("contact-form-email"));
    m_email->input()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    column->addWidget(m_first);
    column->addSpacing(kForm.fieldGap);
    column->addWidget(m_last);
    column->addSpacing(kForm.fieldGap);
    column->addWidget(m_job);
    // The space above the e-mail field is a widget, not layout spacing, so that
    // syncEmailVisibility can hide it together with the field and leave no hole.
    m_emailGap = new QWidget;
    m_emailGap->setFixedHeight(kForm.fieldGap);
    column->addWidget(m_emailGap);
    column->addWidget(m_email);

    m_error = new KitText({}, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.destructive); },
                          KitText::Mode::wrapped);
    m_error->setObjectName(QStringLiteral("contact-form-error"));
    m_error->hide();
    column->addSpacing(kForm.buttonsGap);
    column->addWidget(m_error);

    auto *buttons = new QWidget;
    auto *buttonRow = flatRow(buttons);
    buttonRow->setSpacing(kForm.buttonSpacing);
    buttonRow->addStretch(1);
    VeskButtonConfig cancel;
    cancel.label = QStringLiteral("Cancel");
    cancel.variant = ButtonVariant::outlined;
    cancel.onPressed = [self] {
        if (self && self->m_config.onCancel) {
            // The callback is copied before the call: it may close the dialog and delete this
            // form, and with it m_config and the function being run.
            const auto onCancel = self->m_config.onCancel;
            onCancel();
        }
    };
    m_cancel = new VeskButton(std::move(cancel));
    m_cancel->setObjectName(QStringLiteral("contact-form-cancel"));
    // Starts with an empty config; syncSave supplies the label, the variant and the action.
    m_save = new VeskButton({});
    m_save->setObjectName(QStringLiteral("contact-form-save"));
    buttonRow->addWidget(m_cancel);
    buttonRow->addWidget(m_save);
    column->addWidget(buttons);

    populateForm();
    syncPicture();
    syncSave();
    syncEmailVisibility();
    // Whether the e-mail field shows depends on the account's address, so it is worked out again
    // on each account change.
    if (m_holders.account)
        m_holders.account->listen(this, [this](const AccountState &) { syncEmailVisibility(); });
    watchAvatar();

    if (isCreating()) {
        // Focus waits for the next frame because the form is not yet placed in its window while
        // the constructor runs. The cursor goes behind a prefilled name: with "Ann" it lands at
        // position 3. When editing, no field is focused here.
        FrameScheduler::instance().addPostFrameCallback(
            [self] {
                if (!self)
                    return;
                self->m_first->input()->setFocus(Qt::OtherFocusReason);
                self->m_first->input()->setCursorPosition(int(self->m_first->text().size()));
            },
            this);
        // Only a new person needs a colour picked; an existing one brings its own avatarColor().
        // The task is not awaited, so the form is usable before the colour arrives.
        resolvePreviewColor();
    }
}

ContactEditForm::~ContactEditForm() = default;

void ContactEditForm::populateForm()
{
    // Editing fills all four fields. Creating fills at most the two names, and job title and
    // e-mail start empty.
    if (m_config.contact) {
        const Contact &c = *m_config.contact;
        m_first->setText(c.firstName);
        m_last->setText(c.lastName.value_or(QString()));
        m_job->setText(c.jobTitle.value_or(QString()));
        m_email->setText(c.email.value_or(QString()));
    } else {
        m_first->setText(m_config.initialFirstName.value_or(QString()));
        m_last->setText(m_config.initialLastName.value_or(QString()));
    }
    // Only after the fill: the fill itself is no change.
    for (VeskTextField *f : {m_first, m_last, m_job, m_email})
        connect(f->input(), &QLineEdit::textChanged, this, [this] { onFieldChanged(); });
}

// The first change marks the form dirty and gives Save its action; later ones return at once. The
// mark stays even if the old text is typed back.
void ContactEditForm::onFieldChanged()
{
    if (m_dirty)
        return;
    m_dirty = true;
    syncSave();
}

// A freshly picked file wins over everything. Otherwise the stored picture counts until it is
// removed. Adding and deleting each undo the other's mark, so the last action decides.
bool ContactEditForm::hasPicture() const
{
    if (m_picked)
        return true;
    return m_config.contact && m_config.contact->hasAvatar() && !m_pictureRemoved;
}

// Asks isHidden() and not isVisible(), because the latter is also false while the form or its
// window has not been shown yet.
bool ContactEditForm::showsEmailField() const { return !m_email->isHidden(); }

std::optional<QString> ContactEditForm::errorMessage() const
{
    return m_error->isHidden() ? std::nullopt : std::optional<QString>(m_error->text());
}

// Hides the e-mail field when the person is the account's owner, matched by address without regard
// to case. An empty account address matches nobody. The hidden field keeps its text, and
// handleSave still reads it, so the address is written back as loaded.
void ContactEditForm::syncEmailVisibility()
{
    bool own = false;
    if (m_config.contact && m_holders.account) {
        const QString accountEmail = m_holders.account->state().email;
        const std::optional<QString> &email = m_config.contact->email;
        own = !accountEmail.isEmpty() && email && email->compare(accountEmail, Qt::CaseInsensitive) == 0;
    }
    m_email->setVisible(!own);
    m_emailGap->setVisible(!own);
}

// Drops the old watch and path before deciding whether a new watch is needed, so no outdated
// picture remains. The path arrives through the listener; until then syncPicture shows the person
// with name and colour only.
void ContactEditForm::watchAvatar()
{
    m_avatarWatch.reset();
    m_avatarPath.reset();
    if (!m_config.contact || !m_config.contact->hasAvatar() || !m_holders.contacts)
        return;
    m_avatarWatch = m_holders.contacts->watchAvatarPath(*m_config.contact);
    m_avatarWatch->listen([this](const std::optional<QString> &path) {
        m_avatarPath = path;
        syncPicture();
    });
}

// Shows either "Add picture" or "Change or Delete", then rebuilds the preview from scratch. The
// cases in order: a picked file, a new person without a picture, and an existing person with the
// watched picture if there is one and it was not removed.
void ContactEditForm::syncPicture()
{
    const bool picture = hasPicture();
    m_add->setVisible(!picture);
    m_change->setVisible(picture);
    m_or->setVisible(picture);
    m_delete->setVisible(picture);

    Avatar::Config c;
    c.size = AvatarSize::display;
    const Contact *person = m_config.contact ? &*m_config.contact : nullptr;
    if (m_picked) {
        c.imagePath = m_picked;
        // The outer trim removes the joining space when one name is missing: "Ann" and an empty
        // last name give "Ann", not "Ann ".
        c.name = person ? person->fullName()
                        : (m_first->text().trimmed() + QLatin1Char(' ') + m_last->text().trimmed()).trimmed();
        if (person)
            c.backgroundColor = person->avatarColor();
    } else if (!person) {
        c.unassigned = true;
        c.backgroundColor = m_previewColor;
    } else {
        const QString name = person->fullName();
        c.name = name.isEmpty() ? QStringLiteral("New Contact") : name;
        c.backgroundColor = person->avatarColor();
        if (person->hasAvatar() && !m_pictureRemoved && m_avatarPath)
            c.imagePath = m_avatarPath;
    }
    m_preview->setConfig(std::move(c));
}

// Replaces the whole button config. A new person can be saved at once, an existing one only after
// a change; until then onPressed stays empty. The condition must match the ones in keyPressEvent
// and trySave.
void ContactEditForm::syncSave()
{
    VeskButtonConfig save;
    save.label = QStringLiteral("Save");
    save.variant = ButtonVariant::primary;
    if (isCreating() || m_dirty) {
        const LiveGuard guard(this);
        save.onPressed = [guard] {
            if (guard)
                guard->trySave();
        };
    }
    m_save->setConfig(std::move(save));
}

// A message shows the error line; nullopt clears and hides it. errorMessage() reads the hidden
// state back, so text and visibility must change together.
void ContactEditForm::showError(std::optional<QString> message)
{
    m_error->setText(message.value_or(QString()));
    m_error->setVisible(message.has_value());
}

// Handles Return and Enter that a child widget did not consume. Other keys go to the base class,
// which ignores them so that they travel on to the parent; this is how Escape reaches the dialog.
void ContactEditForm::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (isCreating() || m_dirty)) {
        event->accept();
        trySave();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Asks for a colour for the new person and shows it in the preview. A failure is only logged, and
// the form then works on without a preview colour.
QCoro::Task<void> ContactEditForm::resolvePreviewColor()
{
    if (!m_holders.contacts)
        co_return;
    const LiveGuard guard(this);
    QString text;
    try {
        auto picking = m_holders.contacts->pickLeastUsedColor();
        text = co_await std::move(picking);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not pick a colour for the new person: ") + errorText(e));
        co_return;
    }
    if (!guard)
        co_return;
    bool ok = false;
    // Puts an opaque alpha in front of the colour: "#3366CC" becomes "0xFF3366CC", which base 16
    // accepts with its prefix and fromRgba reads as alpha FF and colour 3366CC. Text that is not a
    // number leaves the preview as it was.
    const uint rgb = QString(text).replace(QLatin1Char('#'), QStringLiteral("0xFF")).toUInt(&ok, 16);
    if (!ok)
        co_return;
    guard->m_previewColor = QColor::fromRgba(rgb);
    guard->syncPicture();
}

QCoro::Task<void> ContactEditForm::handleAddPicture()
{
    const LiveGuard guard(this);
    // A shared copy keeps the store alive for rememberFile below, even if the form is deleted
    // while the picker is open.
    std::shared_ptr<PickerDirectoryStore> directories = m_holders.pickerDirectories;
    std::optional<QString> start;
    if (directories) {
        auto resolving = directories->resolve(PickerScope::avatar);
        start = co_await std::move(resolving);
        if (!guard)
            co_return;
    }
    // A picker set in the holders takes the place of the system one.
    const ContactPicturePicker pick =
        m_holders.pickPicture ? m_holders.pickPicture : ContactPicturePicker(&systemPicturePicker);
    const std::optional<QString> path = pick(this, start);
    if (!path || path->isEmpty())
        co_return;
    // Done before the guard and the type check, so the folder is remembered even when the form is
    // gone or the chosen file is refused.
    if (directories)
        directories->rememberFile(PickerScope::avatar, *path);
    if (!guard)
        co_return;
    // A refused file returns before any state changes, so an earlier pick or removal stays in
    // force.
    if (!isAllowedPicture(*path)) {
        VeskToastOptions options;
        options.type = VeskToastType::warning;
        VeskToast::show(QStringLiteral("Please select a JPEG or PNG image"), std::move(options));
        co_return;
    }
    m_picked = *path;
    m_pictureRemoved = false;
    m_dirty = true;
    syncPicture();
    syncSave();
}

// Only marks the removal. The stored picture is deleted in handleSave, so cancelling the form
// leaves it in place.
void ContactEditForm::handleDeletePicture()
{
    m_picked.reset();
    m_pictureRemoved = true;
    m_dirty = true;
    syncPicture();
    syncSave();
}

// Repeats the condition of the Save button, because a submitted field gets here without it.
// m_saving drops further calls while a save is suspended, so pressing Return twice does not create
// two people.
QCoro::Task<void> ContactEditForm::trySave()
{
    if (!(isCreating() || m_dirty) || m_saving)
        co_return;
    co_await handleSave();
}

QCoro::Task<void> ContactEditForm::handleSave()
{
    // validate() stands on the left of && so that the e-mail is checked even when the name has
    // failed, and both fields can show their error. A hidden e-mail field is not validated, as the
    // user could not correct it.
    bool valid = m_first->validate();
    if (showsEmailField())
        valid = m_email->validate() && valid;
    if (!valid || !m_holders.contacts)
        co_return;
    const LiveGuard guard(this);
    ContactCubit *contacts = m_holders.contacts;
    // The inputs are read before the first suspension, so typing during a running save does not
    // alter what is written.
    const QString first = trimmedOrEmpty(m_first);
    const std::optional<QString> last = absentWhenEmpty(trimmedOrEmpty(m_last));
    const std::optional<QString> job = absentWhenEmpty(trimmedOrEmpty(m_job));
    const std::optional<QString> email = absentWhenEmpty(trimmedOrEmpty(m_email));
    const std::optional<QString> picked = m_picked;
    m_saving = true;
    showError(std::nullopt);

    std::optional<Contact> saved;
    if (isCreating()) {
        ContactCubit::NewContact extra;
        extra.avatarFile = picked;
        extra.email = email;
        extra.jobTitle = job;
        // Sends the previewed colour along so that the new person can keep it, in the form
        // "#3366CC". If it has not arrived yet, the field stays unset.
        if (m_previewColor)
            extra.preResolvedColor = m_previewColor->name(QColor::HexRgb).toUpper();
        try {
            auto creating = contacts->createContact(first, last.value_or(QString()), std::move(extra));
            const Contact created = co_await std::move(creating);
            // Prefers the new person as the cubit's state holds it and falls back to the returned
            // one when the state has none.
            saved = contacts->state().newlyCreatedContact.value_or(created);
        } catch (const std::exception &e) {
            AppLogger::warning(QStringLiteral("Failed to create contact: ") + errorText(e));
            if (guard) {
                guard->m_saving = false;
                guard->showError(QStringLiteral("Could not save this person: ") + errorText(e));
            }
            co_return;
        }
    } else {
        const Contact person = *m_config.contact;
        const bool removed = m_pictureRemoved;
        try {
            // The picture is deleted before the person is updated. This happens only for a
            // removal; a newly picked file goes to updateContact instead.
            if (removed) {
                auto deleting = contacts->deleteAvatar(person.id);
                co_await std::move(deleting);
            }
            // Starts from the person as handed in, so values the form does not show are carried
            // over unchanged.
            Contact updated = person;
            updated.firstName = first;
            updated.lastName = last;
            updated.jobTitle = job;
            updated.email = email;
            // The copy was taken before the deletion and still names the old picture; without this
            // the update would hand that id back.
            if (removed)
                updated.avatarFileId.reset();
            updated.deletedAt.reset();
            updated.updatedAt = localIsoTimestamp(m_clock);
            auto updating = contacts->updateContact(updated, picked);
            const Contact written = co_await std::move(updating);
            saved = written;
        } catch (const std::exception &e) {
            // The person page shows the holder's failure; the dialog keeps what was typed.
            AppLogger::warning(QStringLiteral("Failed to save contact: ") + errorText(e));
            // Frees the form for another attempt. Nothing else is reset, so the typed text and the
            // picture choice remain.
            if (guard)
                guard->m_saving = false;
            co_return;
        }
    }
    // If the form was deleted during the save, the person is written all the same, but onSaved is
    // not called.
    if (!guard)
        co_return;
    // Must come before onSaved, after which the form may no longer exist. The callback is copied
    // for the same reason.
    m_saving = false;
    if (saved && m_config.onSaved) {
        const auto onSaved = m_config.onSaved;
        onSaved(*saved); // may close the dialog and delete this form
    }
}

// ---- ContactFormDialog -----------------------------------------------------

ContactFormDialog::ContactFormDialog(PeopleHolders holders, std::optional<Contact> contact,
                                     std::function<void()> onClose, QWidget *parent, ContactFormDialogOptions options)
    : QWidget(parent)
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("ContactFormDialog"));
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("contact-dialog-panel"));
    auto *column = new QVBoxLayout(m_panel);
    column->setContentsMargins(kDialog.padding, kDialog.padding, kDialog.padding, kDialog.padding);
    column->setSpacing(0);
    const LiveGuard guard(this);
    VeskButtonConfig close;
    close.icon = iconAsset(QStringLiteral("icon_close"));
    close.variant = ButtonVariant::ghost;
    close.size = ButtonSize::small;
    close.tooltip = QStringLiteral("Close");
    close.onPressed = [guard] {
        if (guard)
            guard->close();
    };
    m_closeButton = new VeskButton(std::move(close));
    m_closeButton->setObjectName(QStringLiteral("contact-dialog-close"));
    // With a title, the heading and the close button share one row; without one, the button stands
    // alone at the right.
    if (options.title) {
        auto *heading = new QWidget;
        auto *row = flatRow(heading);
        m_title = new KitText(*options.title, [](const AppColorsExt &s) { return AppTextStyles::headerM(s.textPrimary); },
                              KitText::Mode::elided);
        m_title->setObjectName(QStringLiteral("contact-dialog-title"));
        row->addWidget(m_title, 1, Qt::AlignVCenter);
        row->addWidget(m_closeButton, 0, Qt::AlignVCenter);
        column->addWidget(heading);
    } else {
        column->addWidget(m_closeButton, 0, Qt::AlignRight);
    }
    column->addSpacing(kDialog.closeGap);

    ContactEditFormConfig form;
    form.contact = std::move(contact);
    form.initialFirstName = std::move(options.initialFirstName);
    form.initialLastName = std::move(options.initialLastName);
    form.onCancel = [guard] {
        if (guard)
            guard->close();
    };
    // Taken out here because holders is moved into the form below.
    ContactCubit *contacts = holders.contacts;
    // A handler from the options replaces the default, which selects the saved person. It runs
    // before the dialog closes, and the guard is tested afterwards because the handler may itself
    // have removed the dialog.
    form.onSaved = [guard, contacts, onSaved = std::move(options.onSaved)](const Contact &person) {
        if (onSaved)
            onSaved(person);
        else if (contacts)
            contacts->selectContact(person);
        if (guard)
            guard->close();
    };
    m_form = new ContactEditForm(std::move(holders), std::move(form));
    // The form sits in a scroll area, since place() caps the panel's height and the form can be
    // taller than that.
    auto *scroll = plainScrollArea(QStringLiteral("contact-dialog-scroll"));
    auto *content = new QWidget;
    auto *centre = flatColumn(content);
    centre->addWidget(m_form, 0, Qt::AlignHCenter);
    centre->addStretch(1);
    replaceScrollContent(scroll, content);
    column->addWidget(scroll, 1);
}

// Finds the first dialog in the window's widget tree that is still open, at any depth. The result
// is null for a null window or when there is none.
ContactFormDialog *ContactFormDialog::openIn(const QWidget *window)
{
    if (!window)
        return nullptr;
    // A closed dialog may still wait for its deletion.
    for (auto *dialog : window->findChildren<ContactFormDialog *>())
        if (dialog->m_onClose)
            return dialog;
    return nullptr;
}

// Works once: the callback is moved out before it runs, so a second close does nothing and openIn
// no longer finds this dialog. The local copy also outlives the dialog should the callback delete
// it. Hiding comes first, so the dialog disappears even if its deletion is delayed. Without a
// callback nothing happens, not even the hiding.
void ContactFormDialog::close()
{
    if (m_onClose) {
        hide();
        const auto onClose = std::exchange(m_onClose, nullptr);
        onClose();
    }
}

// Centres the panel and makes it as tall as its content, up to the cap. With a form of 500 and a
// header of 32, the wanted height is 500 + 32 + 8 + 2 * 16 = 572. In a window 800 high the cap is
// 720, so 572 stands and the top lies at 114. The header is the taller of title and button, as
// they share a row. The inner max keeps the width from going negative in a very narrow window.
void ContactFormDialog::place()
{
    const int width = std::min(maxWidth, std::max(0, this->width() - 2 * kDialog.padding));
    const int maxHeight = int(height() * kDialog.maxHeightFraction);
    const int header = std::max(m_closeButton->sizeHint().height(), m_title ? m_title->sizeHint().height() : 0);
    const int wanted = m_form->sizeHint().height() + header + kDialog.closeGap + 2 * kDialog.padding;
    const int h = std::min(maxHeight, wanted);
    m_panel->setGeometry((this->width() - width) / 2, (height() - h) / 2, width, h);
}

void ContactFormDialog::resizeEvent(QResizeEvent *) { place(); }

// Paints the barrier over the whole area, then the panel's background and outline at the panel's
// geometry. The half-pixel inset puts the 1 px line on whole pixels: an edge at 100 is drawn
// around 100.5 and covers 100 to 101.
void ContactFormDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    p.fillRect(rect(), set.modalBarrier);
    const QRectF box(m_panel->geometry());
    p.setPen(QPen(set.surface2, 1));
    p.setBrush(set.surface1);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kDialog.radius, kDialog.radius);
}

// Accepts each press so that none reaches the page below. Presses inside the panel that no child
// took also end here, hence the check; only one outside the panel closes the dialog.
void ContactFormDialog::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (m_panel->geometry().contains(event->position().toPoint()))
        return;
    close();
}

// Escape arrives here from the focused child once that child and the form have let it pass.
void ContactFormDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace corvane
