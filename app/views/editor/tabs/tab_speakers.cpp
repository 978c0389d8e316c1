/*
 * Turns the segments of a recording into the speaker rows that the tabs list. loadTabSpeakers()
 * reads the segments, derives the ordered ids, looks up contacts and then reads one value per
 * speaker through a function supplied by the tab. The small helpers choose name, colour and
 * initials, each with a fallback for missing data.
 */
#include "app/views/editor/tabs/tab_speakers.h"

#include "app/state/recording/transcript_edit_cubit.h"
#include "corvane/app_logger.h"
#include "editor_ui/data/speaker_palette.h"
#include "editor_ui/tokens/identity_colors.h"

#include <QSet>

namespace corvane {

// The set answers whether an id was met before, while the list keeps the order: segments of B, A,
// none, B give B, A.
QStringList speakerIdsInOrder(const std::vector<EditorSegment> &segments)
{
    QStringList ids;
    QSet<QString> seen;
    for (const auto &segment : segments) {
        if (!segment.speakerId || segment.speakerId->isEmpty() || seen.contains(*segment.speakerId))
            continue;
        seen.insert(*segment.speakerId);
        ids << *segment.speakerId;
    }
    return ids;
}

QString tabSpeakerName(const std::optional<Contact> &contact)
{
    if (!contact)
        return QStringLiteral("Unknown speaker");
    const QString full = contact->fullName();
    if (!full.isEmpty())
        return full;
    // An e-mail that is present but empty counts as missing.
    if (contact->email && !contact->email->isEmpty())
        return *contact->email;
    return QStringLiteral("Unnamed Contact");
}

QColor tabSpeakerColor(const std::optional<Contact> &contact)
{
    if (!contact)
        return QColor::fromRgba(ui::identity::unlinkedSpeakerColor);
    return ui::SpeakerPalette::canonicalIdentityColor(
        contact->avatarColor().value_or(QColor::fromRgba(ui::identity::defaultContactColor)));
}

QString tabSpeakerInitials(const QString &name)
{
    const QStringList parts = name.trimmed().split(QLatin1Char(' '));
    if (parts.isEmpty() || parts.front().isEmpty())
        return QStringLiteral("??");
    QString initials = parts.front().left(1).toUpper();
    if (parts.size() >= 2 && !parts.back().isEmpty())
        initials += parts.back().left(1).toUpper();
    return initials;
}

TabSpeaker makeTabSpeaker(const QString &id, const std::optional<Contact> &contact)
{
    TabSpeaker s;
    s.id = id;
    s.name = tabSpeakerName(contact);
    s.initials = tabSpeakerInitials(s.name);
    s.color = tabSpeakerColor(contact);
    // Depends on the contact, not on the name: a linked contact without a name is still known.
    s.isUnknown = !contact.has_value();
    return s;
}

QCoro::Task<std::optional<TabSpeakerLoad>> loadTabSpeakers(QPointer<QObject> owner, EditorPanelsContext context,
                                                           TabSpeakerValueReader readValue, QString logTag)
{
    const QPointer<TranscriptEditCubit> session = context.session;
    if (!session)
        co_return std::nullopt;
    TabSpeakerLoad load;
    auto segmentsTask = session->speakers().getSpeakerSegments();
    load.segments = co_await std::move(segmentsTask);
    // Checked after each wait, as the tab may close or the session end meanwhile; *session below
    // relies on it.
    if (!owner || !session)
        co_return std::nullopt;
    const QStringList ids = speakerIdsInOrder(load.segments);
    QMap<QString, std::optional<Contact>> contacts;
    if (context.loadContacts) {
        // Only the contact lookup may fail without ending the load. An exception from reading the
        // segments or a value passes on to the caller.
        try {
            auto found = context.loadContacts(ids);
            contacts = co_await std::move(found);
        } catch (...) {
            AppLogger::warning(logTag + QStringLiteral(" Contacts of the speakers unavailable"),
                               std::current_exception());
        }
    }
    if (!owner || !session)
        co_return std::nullopt;
    for (const QString &id : ids) {
        auto reading = readValue(*session, id);
        const double value = co_await std::move(reading);
        if (!owner || !session)
            co_return std::nullopt;
        load.values.insert(id, value);
        // An id without an entry in the map yields an empty contact, so the speaker is listed as
        // unknown instead of being left out.
        load.speakers.push_back(makeTabSpeaker(id, contacts.value(id)));
    }
    co_return load;
}

} // namespace corvane
