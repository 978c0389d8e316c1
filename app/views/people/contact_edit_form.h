#pragma once

// The person form: creates a person or edits one (names, job title, e-mail
// and an optional picture) with a live avatar preview. It writes nothing
// itself; every write goes through the contacts holder.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/repositories/live_query.h"
#include "app/views/people/people_holders.h"
#include "editor_ui/views/control_support.h"

#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

namespace ui {
class Avatar;
class KitText;
class VeskButton;
class VeskTextField;
} // namespace ui

struct ContactEditFormConfig {
    // The person to edit; none: a new person.
    std::optional<Contact> contact{};
    std::function<void()> onCancel{};
    // After a successful save, with the person as written.
    std::function<void(const Contact &)> onSaved{};
    // Names put into the fields when creating.
    std::optional<QString> initialFirstName{};
    std::optional<QString> initialLastName{};
};

class CORVANE_APP_EXPORT ContactEditForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 350;

    ContactEditForm(PeopleHolders holders, ContactEditFormConfig config, QWidget *parent = nullptr,
                    const Clock &clock = Clock::system());
    ~ContactEditForm() override;

    // "First name is required" for a blank name, unless the person already
    // has that (blank) name: only what the user typed is checked.
    static std::optional<QString> validateFirstName(const QString &text, const std::optional<QString> &stored = {});
    // "Invalid email format" for a non-blank text that is no address. An
    // address equal to `stored` (the one the person already has) is not
    // checked: only what the user typed is.
    static std::optional<QString> validateEmail(const QString &text, const std::optional<QString> &stored = {});
    // jpg, jpeg or png, ignoring case.
    static bool isAllowedPicture(const QString &path);

    bool isCreating() const { return !m_config.contact.has_value(); }
    bool isDirty() const { return m_dirty; }
    bool isSaving() const { return m_saving; }
    bool hasPicture() const;
    bool pictureRemoved() const { return m_pictureRemoved; }
    const std::optional<QString> &pickedPicture() const { return m_picked; }
    const std::optional<QColor> &previewColor() const { return m_previewColor; }
    // The failure of the last create, shown above the buttons.
    std::optional<QString> errorMessage() const;

    ui::VeskTextField *firstNameField() const { return m_first; }
    ui::VeskTextField *lastNameField() const { return m_last; }
    ui::VeskTextField *jobTitleField() const { return m_job; }
    // Hidden while editing the account's own person.
    ui::VeskTextField *emailField() const { return m_email; }
    bool showsEmailField() const;
    ui::VeskButton *saveButton() const { return m_save; }
    ui::VeskButton *cancelButton() const { return m_cancel; }
    ui::VeskButton *addPictureButton() const { return m_add; }
    ui::VeskButton *changePictureButton() const { return m_change; }
    ui::VeskButton *deletePictureButton() const { return m_delete; }
    ui::Avatar *preview() const { return m_preview; }

    // Saves when creating or dirty; otherwise nothing.
    QCoro::Task<void> trySave();
    QCoro::Task<void> handleAddPicture();
    void handleDeletePicture();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void populateForm();
    void onFieldChanged();
    void syncPicture();
    void syncSave();
    void syncEmailVisibility();
    void watchAvatar();
    void showError(std::optional<QString> message);
    QCoro::Task<void> resolvePreviewColor();
    QCoro::Task<void> handleSave();

    PeopleHolders m_holders;
    ContactEditFormConfig m_config;
    const Clock &m_clock;
    bool m_dirty = false;
    bool m_saving = false;
    bool m_pictureRemoved = false;
    std::optional<QString> m_picked;
    std::optional<QColor> m_previewColor;
    std::optional<QString> m_avatarPath;
    std::unique_ptr<LiveQuery<std::optional<QString>>> m_avatarWatch;

    ui::Avatar *m_preview = nullptr;
    ui::VeskButton *m_add = nullptr;
    ui::VeskButton *m_change = nullptr;
    ui::VeskButton *m_delete = nullptr;
    ui::KitText *m_or = nullptr;
    ui::VeskTextField *m_first = nullptr;
    ui::VeskTextField *m_last = nullptr;
    ui::VeskTextField *m_job = nullptr;
    ui::VeskTextField *m_email = nullptr;
    QWidget *m_emailGap = nullptr;
    ui::KitText *m_error = nullptr;
    ui::VeskButton *m_cancel = nullptr;
    ui::VeskButton *m_save = nullptr;
};

// What the people dialog may show besides the form.
struct ContactFormDialogOptions {
    // A heading beside the close button; none: the close button alone.
    std::optional<QString> title{};
    // Names put into the form when creating.
    std::optional<QString> initialFirstName{};
    std::optional<QString> initialLastName{};
    // After a successful save, before the dialog closes. None: the saved
    // person becomes the selected one of the contacts holder.
    std::function<void(const Contact &)> onSaved{};
};

// The people dialog: a dimmed barrier over the window and a panel (at most
// 600 px wide and 90 % of the height) with a close button and the form in a
// scroll view. A click on the barrier closes it.
class CORVANE_APP_EXPORT ContactFormDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 600;

    ContactFormDialog(PeopleHolders holders, std::optional<Contact> contact, std::function<void()> onClose,
                      QWidget *parent = nullptr, ContactFormDialogOptions options = {});
    ContactEditForm *form() const { return m_form; }
    QWidget *panel() const { return m_panel; }
    ui::VeskButton *closeButton() const { return m_closeButton; }
    // The heading; null without one.
    ui::KitText *titleText() const { return m_title; }
    // The open dialog of a window, if any.
    static ContactFormDialog *openIn(const QWidget *window);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void place();
    void close();
    std::function<void()> m_onClose;
    QWidget *m_panel = nullptr;
    ContactEditForm *m_form = nullptr;
    ui::VeskButton *m_closeButton = nullptr;
    ui::KitText *m_title = nullptr;
};

} // namespace corvane
