#pragma once

// The menus and confirmations of people wherever a person is shown (the
// People list, the person page, Recently Deleted, the speaker cards), and the
// people dialog that creates or edits a person.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/views/people/people_holders.h"
#include "editor_ui/views/action_popover.h"

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QSet>

#include <functional>
#include <optional>

class QWidget;

namespace corvane {

struct ContactFormDialogOptions;

class ContactActions {
public:
    ContactActions() = delete;

    static constexpr const char *ownContactTooltip = "Your own account contact can't be deleted.";

    // The eight person colours with their menu names, Purple (the default) first.
    static const std::vector<std::pair<QColor, QString>> &palette();
    // "#" and six upper-case hexadecimal digits.
    CORVANE_APP_EXPORT static QString colorToHex(const QColor &colour);
    // The palette colour of a person; Purple for an absent or foreign colour.
    static QColor resolveColor(const Contact &person);
    // The colour every target resolves to; none when they differ.
    static std::optional<QColor> commonColor(const QList<Contact> &targets);
    // The grey of a bulk colour item whose targets differ.
    static QColor mixedColour() { return QColor(0x76, 0x76, 0x76); }

    // The account's own person: same id as the account's contact, or the same
    // e-mail (ignoring case).
    static bool isAccountContact(const PeopleHolders &holders, const Contact &person);

    // The targets of a menu opened on `person` when it belongs to the
    // multi-selection of `pool`: the selected person, then the additional ones.
    static std::optional<QList<Contact>> bulkTargets(const PeopleHolders &holders, const Contact &person,
                                                     const QList<Contact> &pool);

    // The menu of a live person (one group).
    CORVANE_APP_EXPORT static ui::ActionGroups menuActions(QWidget *context, const PeopleHolders &holders, const Contact &person,
                                        std::optional<QList<Contact>> orderedVisible = std::nullopt,
                                        bool selectionAware = false);
    // The menu of a person in Recently Deleted (one group).
    CORVANE_APP_EXPORT static ui::ActionGroups deletedMenuActions(QWidget *context, const PeopleHolders &holders, const Contact &person,
                                               std::function<void()> onDeleted = nullptr,
                                               std::optional<QList<Contact>> pool = std::nullopt);

    // Asks, then moves one person to Recently Deleted and selects the replacement.
    static QCoro::Task<void> confirmAndDelete(QWidget *context, PeopleHolders holders, Contact person,
                                              std::optional<QList<Contact>> orderedVisible);
    // The same for several people.
    static QCoro::Task<void> confirmBulkDelete(QWidget *context, PeopleHolders holders, QList<Contact> targets,
                                               std::optional<QList<Contact>> orderedVisible);
    static QCoro::Task<void> confirmPermanentDelete(QWidget *context, PeopleHolders holders, Contact person,
                                                    std::function<void()> onDeleted = nullptr);
    static QCoro::Task<void> confirmBulkPermanentDelete(QWidget *context, PeopleHolders holders,
                                                        QList<Contact> targets,
                                                        std::function<void()> onDeleted = nullptr);

    // The people dialog; each completes when the dialog has closed.
    CORVANE_APP_EXPORT static QCoro::Task<void> showCreateModal(QWidget *context, PeopleHolders holders);
    CORVANE_APP_EXPORT static QCoro::Task<void> showEditModal(QWidget *context, PeopleHolders holders, Contact person);
    // "Add Person" with the names filled in; the person saved, or none when
    // the dialog closed without one. The saved person is not selected.
    static QCoro::Task<std::optional<Contact>> showAddPersonModal(QWidget *context, PeopleHolders holders,
                                                                  QString firstName, QString lastName);

    // Texts of the confirmations.
    CORVANE_APP_EXPORT static QString bulkDeleteTitle(int n);
    CORVANE_APP_EXPORT static QString bulkDeleteDescription(int n);
    CORVANE_APP_EXPORT static QString permanentDeleteDescription(const QString &name);
    CORVANE_APP_EXPORT static QString bulkPermanentDeleteDescription(int n);

private:
    static std::optional<QString> normalizeHex(const std::optional<QString> &text);
    static std::vector<ui::ActionItem> colorItems(const PeopleHolders &holders, const Contact &person);
    static std::vector<ui::ActionItem> bulkColorItems(const PeopleHolders &holders, const QList<Contact> &targets);
    static void selectReplacement(const PeopleHolders &holders, const std::optional<Contact> &replacement);
    static QCoro::Task<void> showFormModal(QWidget *context, PeopleHolders holders, std::optional<Contact> person,
                                           ContactFormDialogOptions options);
};

} // namespace corvane
