#pragma once

// The speakers of the mixer and the spatial tab: who they are, in which
// order, the names, colours and initials shown for them, and their loading.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/state/recording/session_speakers.h"
#include "app/views/editor/tabs/editor_panels_context.h"

#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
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
// avatar colour (or of the default contact colour when it has none).
QColor tabSpeakerColor(const std::optional<Contact> &contact);
// "??" for no name; the first letter of the first word and, with two words
// or more, of the last; upper-cased.
QString tabSpeakerInitials(const QString &name);
TabSpeaker makeTabSpeaker(const QString &id, const std::optional<Contact> &contact);

// What a tab lists: its speakers, the segments they were read from, and one
// value a speaker (a gain, an angle).
struct TabSpeakerLoad {
    std::vector<EditorSegment> segments;
    std::vector<TabSpeaker> speakers;
    QMap<QString, double> values;
};

using TabSpeakerValueReader = std::function<QCoro::Task<double>(TranscriptEditCubit &session, QString speakerId)>;

// Reads the session's speakers in the order they first speak, names them from
// their contacts (a failed lookup is logged under `logTag` and leaves them
// unnamed) and reads each one's value. Nothing once `owner` or the session
// is gone.
QCoro::Task<std::optional<TabSpeakerLoad>> loadTabSpeakers(QPointer<QObject> owner, EditorPanelsContext context,
                                                           TabSpeakerValueReader readValue, QString logTag);

} // namespace corvane
