/*
 * Presents a ContactCubit through the HomeContacts interface: reads come from the cubit's current
 * state, selection calls go straight to it, and each state it reports is passed on as changed().
 */
#include "app/views/home/home_contacts_adapter.h"

#include "app/state/library/contact_cubit.h"

namespace corvane {

ContactCubitHomeContacts::ContactCubitHomeContacts(ContactCubit &contacts, QObject *parent)
    : HomeContacts(parent), m_contacts(contacts)
{
    // The new state is not forwarded; a receiver reads it back through the getters.
    m_contacts.listen(this, [this](const ContactState &) { emit changed(); });
}

QList<Contact> ContactCubitHomeContacts::contacts() const { return m_contacts.state().contacts; }

std::optional<Contact> ContactCubitHomeContacts::selectedContact() const { return m_contacts.state().selectedContact; }

void ContactCubitHomeContacts::resetSelectedContact() { m_contacts.resetSelectedContact(); }

void ContactCubitHomeContacts::selectContact(const Contact &contact) { m_contacts.selectContact(contact); }

} // namespace corvane
