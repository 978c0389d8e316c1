#pragma once

// The speakers of the mixer and the spatial tab: who they are, in which
// order, and the names, colours and initials shown for them.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/state/recording/session_speakers.h"

#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvane {

struct TabSpeaker {
    QString id;
    QString name;
    QString initials;
    QColor color;
    bool isUnknown = true; // no contact linked
    bool operator==(const TabSpeaker &) const = default;
};

// Speaker ids in the order they first speak; segments without one are skipped.
CORVANE_APP_EXPORT QStringList speakerIdsInOrder(const std::vector<EditorSegment> &segments);
// "Unknown speaker" without a contact; the contact's full name, else its
// e-mail, else "Unnamed Contact".
QString tabSpeakerName(const std::optional<Contact> &contact);
// Grey without a contact; the canonical identity colour of the contact's
// avatar colour (or of #B571D6 when it has none).
QColor tabSpeakerColor(const std::optional<Contact> &contact);
// "??" for no name; the first letter of the first word and, with two words
// or more, of the last; upper-cased.
QString tabSpeakerInitials(const QString &name);
TabSpeaker makeTabSpeaker(const QString &id, const std::optional<Contact> &contact);

} // namespace corvane
