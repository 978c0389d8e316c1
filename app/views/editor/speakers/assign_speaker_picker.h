#pragma once

// The picker that links a transcript speaker (a voice-embedding id) to a
// person. It lists the people with a search field, marks the one linked now,
// links another, removes the link, and creates a person from the typed name.
// "Change speaker" on a selection hands it an override that moves the words
// instead of linking, and the people already heard in the recording.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/views/people/people_holders.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace corvane {

namespace ui {
class SearchField;
template<typename T>
class SearchPickerList;
} // namespace ui

struct AssignSpeakerPickerConfig {
    // Empty when the selection has no speaker.
    QString speakerId{};
    // The person linked to the speaker now.
    std::optional<Contact> currentContact{};
    // After a successful link, unlink or creation; none: nothing.
    std::function<void()> onAssigned{};
    // Dismisses the popover the picker is shown in.
    std::function<void()> onClose{};
    // When given, choosing a person calls it instead of linking the speaker.
    std::function<QCoro::Task<void>(Contact person)> selectionOverride{};
    // When given, only these people are listed and none can be created.
    std::optional<QSet<QString>> allowedContactIds{};
};

struct AssignSpeakerPickerServices {
    // The contacts holder (the list and the speaker links) and what the
    // rows' menus act on.
    PeopleHolders people{};
    // The signed-in user; none while signed out.
    std::function<std::optional<QString>()> userId{};
    // Shows "Add Person" with the names filled in and yields the person
    // saved, or none. Default: ContactActions::showAddPersonModal.
    std::function<QCoro::Task<std::optional<Contact>>(QWidget *context, QString firstName, QString lastName)>
        createPerson{};
};

class CORVANE_APP_EXPORT AssignSpeakerPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int pickerWidth = 300;
    static constexpr const char *createLabel = "Create New Speaker";

    AssignSpeakerPicker(AssignSpeakerPickerConfig config, AssignSpeakerPickerServices services,
                        QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    ~AssignSpeakerPicker() override;

    // The query's first word and the rest joined by single blanks.
    static std::pair<QString, QString> splitName(const QString &query);
    // The lower-cased query in the lower-cased full name or e-mail.
    static bool matches(const Contact &person, const QString &query);
    // Asks before a speaker's voice is unlinked from its person.
    static QCoro::Task<bool> confirmUnlink(QWidget *context);

    const AssignSpeakerPickerConfig &config() const { return m_config; }
    bool isBusy() const { return m_busy; }
    ui::SearchPickerList<Contact> *list() const { return m_list; }
    ui::SearchField *searchField() const;
    // The people the list offers, in the contacts holder's order.
    QList<Contact> listedPeople() const;

    // A row chosen by pointer or keyboard.
    void handleItemActivated(const Contact &person);
    QCoro::Task<void> handleContactSelected(Contact person);
    QCoro::Task<void> handleUnlink();
    // Closes the picker first, then creates the person and links it.
    QCoro::Task<void> handleAddNewContact(QString query);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void setBusy(bool busy);
    QWidget *buildRow(const Contact &person, bool highlighted, const QString &query);
    QWidget *buildCreateRow(const QString &query, bool highlighted);
    void unlinkAfterAsking();

    AssignSpeakerPickerConfig m_config;
    AssignSpeakerPickerServices m_services;
    ui::KitTime m_time;
    ui::SearchPickerList<Contact> *m_list = nullptr;
    bool m_busy = false;
    QMetaObject::Connection m_contactsConnection;
};

} // namespace corvane
