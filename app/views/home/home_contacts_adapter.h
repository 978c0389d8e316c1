/*
 * Adapts a ContactCubit to the HomeContacts interface and keeps no contact data of its own.
 */
#pragma once

// The contacts holder as the home window's person selection.

#include "app/views/home/home_selection.h"

namespace corvane {

class ContactCubit;

class CORVANE_APP_EXPORT ContactCubitHomeContacts final : public HomeContacts {
    Q_OBJECT
public:
    explicit ContactCubitHomeContacts(ContactCubit &contacts, QObject *parent = nullptr);

    QList<Contact> contacts() const override;
    std::optional<Contact> selectedContact() const override;
    void resetSelectedContact() override;
    void selectContact(const Contact &contact) override;

private:
    // Held by reference, so the cubit has to outlive this adapter.
    ContactCubit &m_contacts;
};

} // namespace corvane
