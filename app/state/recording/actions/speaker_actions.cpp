/*
 * Gives a new name to the speakers of a recording that match a requested old name, or removes
 * their name when the new one means "nobody". It reads the speaker ids and names, derives the
 * labels and settles on the matching ids, ending early when the request is ambiguous, unmatched or
 * already fulfilled. The links are changed through the assistant's dependencies first; the session
 * then receives the freshly read names. Session and assistant can both vanish during a wait, so
 * they are checked before either is used again.
 */
#include "app/state/recording/actions/speaker_actions.h"

#include "app/state/recording/actions/assistant_speakers.h"
#include "app/state/recording/actions/editor_action_registry.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_speakers.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace corvane {

namespace {

// Affects wording only: a raw id typed as the old name is not repeated in the "could not find"
// message.
bool isUuid(const QString &text)
{
    static const QRegularExpression uuid(QStringLiteral(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return uuid.match(text.trimmed()).hasMatch();
}

// The needle must already be in lower case, as only the other text is lowered here. Containment
// counts both ways: "Speaker 12" is related to "speaker 1", and "Speaker 1" to "speaker 12". An
// empty needle is related to everything.
bool related(const QString &a, const QString &needle)
{
    const QString lower = a.toLower();
    return lower == needle || lower.contains(needle) || needle.contains(lower);
}

} // namespace

bool _meansUnlabelled(const QString &text)
{
    static const QStringList words = {"",     "unknown", "unknown speaker", "unlabelled", "unlabeled", "no one",
                                      "noone", "nobody", "none",           "no name"};
    // The whole text has to match an entry, so "unknown caller" remains an ordinary name.
    return words.contains(text.trimmed().toLower());
}

RenameSpeakerAction::RenameSpeakerAction(TranscriptEditCubit &session) : m_session(session) {}

std::unique_ptr<EditorAction> RenameSpeakerAction::fromHost(EditorActionHost &host)
{
    auto *session = dynamic_cast<TranscriptEditCubit *>(&host);
    return session ? std::make_unique<RenameSpeakerAction>(*session) : nullptr;
}

const EditorActionSpec &RenameSpeakerAction::spec() const
{
    return EditorActionRegistry::registrationFor(name())->spec;
}

QCoro::Task<ActionOutcome> RenameSpeakerAction::runWith(ActionContext &, RenameSpeakerArgs a)
{
    AssistantToolDeps *deps = a.deps;
    const QString dependencies = QString::fromUtf8(AssistantSpeakers::dependenciesMissing);
    if (!deps || !deps->hasSpeakerDependencies())
        co_return ActionOutcome::refused(dependencies);
    // The session and the assistant may both go while this waits.
    const HostWatch session(m_session);
    const LifeWatch assistant = deps->lifeWatch();
    // Captures the watches by reference, so each call sees their present state and not that of the
    // start.
    const auto gone = [&] { return !session || !assistant; };
    auto user = deps->currentUserId();
    const std::optional<QString> userId = co_await std::move(user);
    if (gone())
        co_return editorClosedOutcome();
    if (!userId)
        co_return ActionOutcome::refused(QStringLiteral("User not authenticated"));

    auto reading = m_session.speakers().transcriptSpeakerIds();
    // The order matters: a speaker's position in this list becomes the number in its "Speaker N"
    // label.
    const QStringList ids = co_await std::move(reading);
    if (gone())
        co_return editorClosedOutcome();
    auto naming = deps->speakerDisplayNames(ids);
    const QMap<QString, QString> names = co_await std::move(naming);
    if (gone())
        co_return editorClosedOutcome();

    // An empty name, or one that only repeats the id, counts as no name. The label then comes from
    // the position, so the second id without a name is "Speaker 2" even if the first one has a
    // name.
    const auto labelFor = [&](const QString &id) {
        const QString name = names.value(id);
        if (!name.isEmpty() && name != id)
            return name;
        const qsizetype at = ids.indexOf(id);
        return at < 0 ? QStringLiteral("an unlabelled speaker") : QStringLiteral("Speaker ") + QString::number(at + 1);
    };

    const QString needle = a.oldSpeakerName.toLower();
    QStringList exact, loose;
    for (const QString &id : ids) {
        const QString display = names.value(id, id);
        const QString label = labelFor(id);
        // Id, display name and label are all tried, so an unnamed speaker can be addressed as
        // "Speaker 2". Speakers that share a name all land in the exact list and are changed
        // together.
        if (id.toLower() == needle || display.toLower() == needle || label.toLower() == needle)
            exact << id;
        else if (related(display, needle) || related(label, needle))
            loose << id;
    }
    // An exact label wins; a partial one counts only when it is the only one.
    QStringList matching = exact;
    if (matching.isEmpty() && loose.size() == 1)
        matching = loose;
    // Several partial matches change nothing. With two unnamed speakers, the old name "speaker" is
    // contained in both "Speaker 1" and "Speaker 2", so both are returned as candidates.
    if (matching.isEmpty() && loose.size() > 1) {
        QStringList labels;
        for (const QString &id : loose)
            labels << labelFor(id);
        const QString text = QStringLiteral("More than one speaker matches '") + a.oldSpeakerName
            + QStringLiteral("': ") + labels.join(QStringLiteral(", "))
            + QStringLiteral(". Ask the user which one they meant and use that exact name.");
        co_return ActionOutcome::blockedWith(
            text, toolErrorPayload(QJsonObject{{QStringLiteral("query"), a.oldSpeakerName},
                                               {QStringLiteral("candidates"), QJsonArray::fromStringList(labels)}},
                                   QStringLiteral("ambiguous_speaker"), text));
    }

    QStringList allLabels;
    for (const QString &id : ids)
        allLabels << labelFor(id);
    if (matching.isEmpty()) {
        const QString text = QStringLiteral("Could not find ")
            + (isUuid(a.oldSpeakerName) ? QStringLiteral("that speaker")
                                        : QStringLiteral("'") + a.oldSpeakerName + QStringLiteral("'"))
            + QStringLiteral(" in this recording. The speakers here are: ") + allLabels.join(QStringLiteral(", "))
            + QStringLiteral(".");
        co_return ActionOutcome::nothingToDoWith(text, {{QStringLiteral("message"), text}});
    }

    const QString who = matching.size() == 1 ? labelFor(matching.front())
                                             : QString::number(matching.size()) + QStringLiteral(" speakers");
    // Each matched speaker must carry the new name exactly, letter case included; one that does
    // not sends the whole set on. The contains test keeps a speaker without an entry from
    // comparing equal to an empty new name.
    const bool alreadyNamed = std::all_of(matching.cbegin(), matching.cend(), [&](const QString &id) {
        return names.contains(id) && names.value(id) == a.newSpeaker;
    });
    if (alreadyNamed) {
        const QString text = matching.size() == 1 && labelFor(matching.front()) == a.newSpeaker
            ? QStringLiteral("That speaker is already labelled ") + a.newSpeaker + QStringLiteral(".")
            : who + QStringLiteral(" is already labelled ") + a.newSpeaker + QStringLiteral(".");
        co_return ActionOutcome::nothingToDoWith(text, {{QStringLiteral("units_updated"), 0}, {QStringLiteral("description"), text}});
    }

    // Such a word is never stored as a name; it removes the links instead.
    if (_meansUnlabelled(a.newSpeaker)) {
        auto unlinking = deps->unlinkSpeakers(matching);
        const int removed = co_await std::move(unlinking);
        if (gone())
            co_return editorClosedOutcome();
        // Nothing was unlinked, so the session's names are still right and need no sync.
        if (removed == 0)
            co_return ActionOutcome::nothingToDoWith(who + QStringLiteral(" has no name attached, so there was nothing to remove."),
                                  {{QStringLiteral("units_updated"), 0}});
        // Read again after the change, and for all ids, so the session gets the names of unchanged
        // speakers too.
        auto linked = deps->linkedSpeakerDisplayNames(ids);
        const QMap<QString, QString> linkedNames = co_await std::move(linked);
        if (gone())
            co_return editorClosedOutcome();
        auto syncing = m_session.speakers().syncSpeakerDisplayNames(linkedNames);
        co_await std::move(syncing);
        // Uses the label worked out before the unlinking, so the message names the speaker as the
        // user knew it.
        const QString text = QStringLiteral("Removed the name from ") + who
            + QStringLiteral(". They show as unlabelled in the transcript now.");
        co_return ActionOutcome::appliedCommitted(text, {{QStringLiteral("units_updated"), removed},
                                          {QStringLiteral("description"), text}});
    }

    auto relinking = deps->relinkSpeakers(matching, a.newSpeaker);
    const SpeakerRelink relink = co_await std::move(relinking);
    // Comes before the check for a closed session: reporting the error uses neither the session
    // nor the assistant, so it is not lost when the editor closes.
    if (relink.error)
        co_return ActionOutcome::failed(*relink.error);
    if (gone())
        co_return editorClosedOutcome();
    auto linked = deps->linkedSpeakerDisplayNames(ids);
    const QMap<QString, QString> linkedNames = co_await std::move(linked);
    if (gone())
        co_return editorClosedOutcome();
    auto syncing = m_session.speakers().syncSpeakerDisplayNames(linkedNames);
    co_await std::move(syncing);
    // Prefers the name the relink returned and falls back on the requested one.
    const QString text = who + QStringLiteral(" is now labelled ") + relink.displayName.value_or(a.newSpeaker)
        + QStringLiteral(".");
    // Here the count is the number of matched speakers, while the unlinking branch reports the
    // number that unlinkSpeakers returned.
    co_return ActionOutcome::appliedCommitted(text, {{QStringLiteral("units_updated"), int(matching.size())},
                                      {QStringLiteral("description"), text}});
}

} // namespace corvane
