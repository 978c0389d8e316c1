/*
 * Declares a list widget that draws whatever config it is given, and a pane that feeds it from the
 * contacts holder. The list holds no selection of its own: clicks go out through the config's
 * handlers, and a new selection shows only once a new config comes in.
 */
#pragma once

// The People section's middle column: the list of people with click,
// Command-click and Shift-click selection.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/views/people/people_holders.h"
#include "editor_ui/views/control_support.h"

#include <QColor>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace corvane {

namespace ui {
class BaseCard;
}

struct ContactListConfig {
    QList<Contact> contacts{};
    std::optional<QString> selectedContactId{};
    // Shown as selected in addition to selectedContactId.
    QSet<QString> additionalSelectedIds{};
    std::function<void(const Contact &)> onContactTap{};
    // `ordered` is the whole list as shown; `additive` is true for the additive modifier and false
    // for a range.
    std::function<void(const Contact &, const QList<Contact> &ordered, bool additive)> onToggleMultiSelect{};
    // Left invalid, the cards get no background of their own from here.
    QColor cardColor{};
};

class CORVANE_APP_EXPORT ContactList : public QWidget {
    Q_OBJECT
public:
    ContactList(PeopleHolders holders, ContactListConfig config, QWidget *parent = nullptr,
                ui::KitTime time = ui::KitTime::system());
    void setConfig(ContactListConfig config);
    const ContactListConfig &config() const { return m_config; }
    ui::BaseCard *cardFor(const QString &contactId) const;
    bool showsEmptyState() const;

private:
    void rebuild();
    void click(const Contact &person);

    PeopleHolders m_holders;
    ContactListConfig m_config;
    ui::KitTime m_time;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    // The content of m_scroll, replaced on each non-empty rebuild; null before the first.
    QWidget *m_rows = nullptr;
};

// Follows the contacts holder and shows its people.
class CORVANE_APP_EXPORT ContactsMiddlePane : public QWidget {
    Q_OBJECT
public:
    ContactsMiddlePane(PeopleHolders holders, QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    ContactList *list() const { return m_list; }

private:
    void follow();
    PeopleHolders m_holders;
    ContactList *m_list = nullptr;
};

} // namespace corvane
