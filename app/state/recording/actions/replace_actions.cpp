/*
 * Runs the edits that change words in a transcript: replacing the occurrences of a text, and
 * deleting listed filler or swear words. Replacement asks the engine for the matches, stages them
 * one by one through the session's corrections, and turns the count, a cancel or an error into the
 * outcome. Word removal takes its list from the recording's stored analysis metadata, hands it to
 * the engine in one call and adds uniform counts to the reply. Both refuse when the context has no
 * editor.
 */
#include "app/state/recording/actions/replace_actions.h"

#include "app/repositories/recording_repository.h"
#include "app/services/app_logger.h"
#include "app/services/quit/bounded_wait.h"
#include "app/state/recording/actions/editor_action_registry.h"
#include "app/state/recording/actions/engine_tool_action.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_corrections.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace corvane {

namespace {

const QString kNotReady = QStringLiteral("The editor is not ready.");

// Builds the action only when the host really is an editing session; for another host the cast
// gives null, and so does the factory. Extra holds the constructor arguments that follow the
// session, such as the mode.
template<typename Action, typename... Extra>
std::unique_ptr<EditorAction> sessionAction(EditorActionHost &host, Extra... extra)
{
    auto *session = dynamic_cast<TranscriptEditCubit *>(&host);
    return session ? std::make_unique<Action>(*session, extra...) : nullptr;
}

// Needs a name that has a registry row, because the lookup result is dereferenced directly. A new
// mode or name therefore needs its row as well.
const EditorActionSpec &rowSpec(const QString &name) { return EditorActionRegistry::registrationFor(name)->spec; }

// Reads a count leniently: a missing or non-number value gives 0, and a fraction is cut toward
// zero, so 3.9 becomes 3.
qint64 truncated(const QJsonValue &v) { return v.isDouble() ? qint64(v.toDouble()) : 0; }

// A word index the engine reported: a whole number from 0 to 2^53, or none.
std::optional<qint64> wordIndex(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    constexpr double largest = 9007199254740992.0; // 2^53: every whole double below is exact
    // Rejects instead of rounding, because a shifted index would replace a different word: 12.0
    // gives 12, while 12.5, -1 and NaN give none.
    if (!std::isfinite(d) || d < 0 || d > largest || std::trunc(d) != d)
        return std::nullopt;
    return qint64(d);
}

} // namespace

// ---- replace ---------------------------------------------------------------

ReplaceAction::ReplaceAction(TranscriptEditCubit &session, Mode mode) : m_session(session), m_mode(mode) {}

std::unique_ptr<EditorAction> ReplaceAction::fromHost(EditorActionHost &host, Mode mode)
{
    return sessionAction<ReplaceAction>(host, mode);
}

QString ReplaceAction::name() const
{
    switch (m_mode) {
    case Mode::text:
        return QStringLiteral("replace_text");
    case Mode::withVoice:
        return QStringLiteral("replace_with_voice");
    // Leaves the switch for the final return, which also gives the function a value on every path.
    case Mode::inContext:
        break;
    }
    return QStringLiteral("replace_in_context");
}

const EditorActionSpec &ReplaceAction::spec() const { return rowSpec(name()); }

QCoro::Task<ActionOutcome> ReplaceAction::runWith(ActionContext &context, ReplaceArgs a)
{
    const engine::VeskEditorHandlePtr editor = context.editor();
    if (!editor)
        co_return ActionOutcome::refused(kNotReady);
    // The walk may run for minutes: the session may be closed or destroyed
    // meanwhile, from the first await on, and then it stops and reports what
    // it staged. The guard is taken while the session is surely there.
    const HostWatch session(m_session);
    auto resolving = callEngineTool(editor, a.toolCallId, QStringLiteral("resolve_replace"),
                                    QJsonObject{{QStringLiteral("target_text"), a.targetText},
                                                {QStringLiteral("replace_all"), a.replaceAll}});
    const EngineToolReply resolved = co_await std::move(resolving);
    // Tested before the error, so a reply that carries both is reported as blocked, with the
    // engine's payload, and not as a failure.
    if (resolved.result.value(QLatin1String("music_blocked")).toBool(false)) {
        co_return ActionOutcome::blockedWith(QStringLiteral("The target sits under unseparated music."),
                                             resolved.result);
    }
    if (resolved.error)
        co_return ActionOutcome::failed(*resolved.error, resolved.result);

    // A missing or null list counts as no matches. Any other non-array is an error, since toArray
    // would silently turn it into an empty list that looks like "nothing found".
    const QJsonValue matchValue = resolved.result.value(QLatin1String("matches"));
    if (!matchValue.isUndefined() && !matchValue.isNull() && !matchValue.isArray())
        throw ActionTypeError("resolve_replace: matches must be an array");
    QList<QJsonObject> matches;
    // Entries that are not objects are dropped here and do not count in the totals reported below.
    for (const QJsonValue &m : matchValue.toArray())
        if (m.isObject())
            matches << m.toObject();

    QStringList staged;
    bool cancelled = false;
    std::exception_ptr failure;
    // Works from the last match to the first, so a replacement with a different number of words
    // does not shift the indices still to be used. With matches at words 5 and 20, changing 20
    // first leaves 5 valid. This relies on the engine listing the matches in transcript order.
    for (qsizetype i = matches.size() - 1; i >= 0; --i) {
        // An error is stored instead of leaving the coroutine at once, because the groups staged
        // by earlier passes still have to be reported.
        try {
            const std::optional<qint64> start = wordIndex(matches[i].value(QLatin1String("start_index")));
            const std::optional<qint64> end = wordIndex(matches[i].value(QLatin1String("end_index")));
            if (!start || !end)
                throw ActionTypeError("resolve_replace: start_index and end_index must be whole numbers");
            // Tested on every pass, since the session can go during the await of the pass before;
            // m_session must not be touched after that.
            if (!session)
                throw std::runtime_error("The editor was closed");
            auto replacing = m_session.corrections().replaceAtIndices({*start, *end}, a.replacementText, a.regenerateAudio);
            const CorrectionResult answer = co_await std::move(replacing);
            // A cancel ends the loop but does not undo the groups that earlier passes staged.
            if (answer.cancelled) {
                cancelled = true;
                break;
            }
            // An answer without a group id staged nothing. The loop goes on, and the match shows
            // only as a gap between "matches_found" and "replaced".
            if (answer.groupId)
                staged << QString::number(*answer.groupId);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            break;
    }

    // Counts staged groups, not passes: if 2 of 5 matches gave a group before a cancel, the
    // description ends with "cancelled by the user after 2 of 5".
    const QString count = QString::number(staged.size());
    const QString total = QString::number(matches.size());
    QString description = QStringLiteral("Replaced ") + count + QStringLiteral(" occurrence(s) of '") + a.targetText
        + QStringLiteral("' with '") + a.replacementText + QStringLiteral("'");
    if (!a.regenerateAudio)
        description += QStringLiteral(" (transcript only)");
    if (cancelled)
        description += QStringLiteral("; cancelled by the user after ") + count + QStringLiteral(" of ") + total;

    QJsonObject result{{QStringLiteral("matches_found"), matches.size()},
                       {QStringLiteral("replaced"), staged.size()},
                       {QStringLiteral("replaced_text"), a.targetText},
                       {QStringLiteral("new_text"), a.replacementText}};
    // Copied only when the engine sent a value, so a reader never sees the key as null.
    const QJsonValue musicSkipped = resolved.result.value(QLatin1String("music_skipped"));
    if (!musicSkipped.isUndefined() && !musicSkipped.isNull())
        result.insert(QStringLiteral("music_skipped"), musicSkipped);

    if (failure) {
        // Nothing staged: the runner reports the error as it is.
        if (staged.isEmpty())
            std::rethrow_exception(failure);
        // Otherwise say what is staged, so it can be reviewed or discarded.
        AppLogger::error(QStringLiteral("replace: stopped part-way"), failure);
        // The failed outcome gets no separate group list, so the ids travel inside the result.
        result.insert(QStringLiteral("group_ids"), QJsonArray::fromStringList(staged));
        co_return ActionOutcome::failed(QStringLiteral("Replacing stopped after ") + count + QStringLiteral(" of ")
                                            + total + QStringLiteral(" occurrence(s): ") + describeError(failure)
                                            + QStringLiteral(". The ") + count
                                            + QStringLiteral(" staged replacement(s) are still pending review."),
                                        result);
    }
    if (cancelled) {
        ActionOutcome o;
        o.kind = ActionOutcomeKind::cancelled;
        o.groupIds = staged;
        o.description = description;
        // False when the cancel came before anything was staged, as on the first match, so nothing
        // is left to settle.
        o.leftStaged = !staged.isEmpty();
        o.result = result;
        co_return o;
    }
    // Covers matches that were found but gave no group. With zero matches the code goes on to the
    // staged outcome, with an empty group list and a count of 0.
    if (staged.isEmpty() && !matches.isEmpty())
        co_return ActionOutcome::nothingToDoWith(QStringLiteral("Found ") + total + QStringLiteral(" occurrence(s) of '") + a.targetText
                                  + QStringLiteral("', but every one is already staged for an edit. Apply or discard "
                                                   "the pending edits first, then retry."),
                              result);
    co_return ActionOutcome::staged(description, staged, result);
}

// ---- word removal ------------------------------------------------------------

bool resultHasLedger(const QJsonObject &result)
{
    // Tests the JSON type and not just the key: a "totals" that is a number does not count. Either
    // key is enough by itself.
    return result.value(QLatin1String("totals")).isObject() || result.value(QLatin1String("phrases")).isArray();
}

WordRemovalAction::WordRemovalAction(TranscriptEditCubit &session, bool profanity)
    : m_session(session), m_profanity(profanity)
{
}

std::unique_ptr<EditorAction> WordRemovalAction::fromHost(EditorActionHost &host, bool profanity)
{
    return sessionAction<WordRemovalAction>(host, profanity);
}

QString WordRemovalAction::name() const
{
    return m_profanity ? QStringLiteral("delete_profanity") : QStringLiteral("delete_fillers");
}

const EditorActionSpec &WordRemovalAction::spec() const { return rowSpec(name()); }

// Every gap ends in none: no repository, no such recording, no metadata text, or text that does
// not parse to a JSON object. The caller treats none as "no word list", not as an error.
QCoro::Task<std::optional<QJsonObject>> WordRemovalAction::_aiMetadata(QString recordingId)
{
    // Fetched before the await; m_session is not used again after it, here or in the rest of
    // runWith.
    RecordingRepository *recordings = m_session.syncDependencies().recordingRepository;
    if (!recordings)
        co_return std::nullopt;
    auto loading = recordings->getById(recordingId);
    const std::optional<Recording> recording = co_await std::move(loading);
    if (!recording || !recording->aiMetadata)
        co_return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(recording->aiMetadata->toUtf8());
    if (!doc.isObject())
        co_return std::nullopt;
    co_return doc.object();
}

QJsonObject WordRemovalAction::_withLedger(const QJsonObject &result)
{
    // The two reply shapes name their counts differently, and both are brought under
    // "removed_count" and "protected_count". A ledger that has "phrases" but no "totals" gives 0
    // for both.
    qint64 removed = 0, kept = 0;
    if (resultHasLedger(result)) {
        const QJsonObject totals = result.value(QLatin1String("totals")).toObject();
        removed = truncated(totals.value(QLatin1String("staged")));
        kept = truncated(totals.value(QLatin1String("guard_kept")));
    } else {
        removed = truncated(result.value(QLatin1String("occurrences_found")));
        kept = truncated(result.value(QLatin1String("protected_count")));
    }
    QJsonObject copy = result;
    const QJsonValue phrases = result.value(QLatin1String("phrases"));
    // Keeps the first phraseCap entries: 73 phrases become 50 with an "omitted_count" of 23, while
    // exactly 50 pass unchanged and without that key.
    if (phrases.isArray() && phrases.toArray().size() > phraseCap) {
        const QJsonArray all = phrases.toArray();
        QJsonArray first;
        for (qsizetype i = 0; i < phraseCap; ++i)
            first.append(all.at(i));
        copy.insert(QStringLiteral("phrases"), first);
        copy.insert(QStringLiteral("omitted_count"), all.size() - phraseCap);
    }
    copy.insert(QStringLiteral("removed_count"), removed);
    // Overwrites a "protected_count" already in the reply, so with a ledger the figure from
    // "totals" wins.
    copy.insert(QStringLiteral("protected_count"), kept);
    return copy;
}

QCoro::Task<ActionOutcome> WordRemovalAction::runWith(ActionContext &context, WordRemovalArgs a)
{
    const engine::VeskEditorHandlePtr editor = context.editor();
    if (!editor)
        co_return ActionOutcome::refused(kNotReady);
    const QString kind = m_profanity ? QStringLiteral("profanity") : QStringLiteral("filler words");

    auto reading = _aiMetadata(a.recordingId);
    const std::optional<QJsonObject> metadata = co_await std::move(reading);
    QJsonArray words;
    // Without metadata, or when the key is missing or not an array, the list stays empty and the
    // check below ends the action.
    if (metadata) {
        const QJsonValue list = metadata->value(m_profanity ? QLatin1String("swear_words") : QLatin1String("filler_words"));
        for (const QJsonValue &w : list.toArray()) {
            // A non-string entry is passed on as its JSON text. QJsonDocument takes only an array
            // or an object at the top, so the value is wrapped in an array and the two brackets
            // are cut off again: 42 becomes [42], then 42.
            QString text = w.isString() ? w.toString() : QString::fromUtf8(QJsonDocument(QJsonArray{w}).toJson(
                                                                               QJsonDocument::Compact))
                                                             .mid(1)
                                                             .chopped(1);
            words.append(text);
        }
    }
    // The engine is not called without words. The result still carries both counts, as zeros, so
    // its reader finds the same keys as after a real run.
    if (words.isEmpty()) {
        const QString text = QStringLiteral("No ") + kind
            + QStringLiteral(" list is available for this recording yet, so there was nothing to search for.");
        co_return ActionOutcome::nothingToDoWith(text, {{QStringLiteral("staged"), false},
                                     {QStringLiteral("removed_count"), 0},
                                     {QStringLiteral("protected_count"), 0},
                                     {QStringLiteral("summary"), text}});
    }

    QJsonObject arguments{{QStringLiteral("phrases"), words}};
    // Sent for filler words only; for swear words the key is left out, not set to false.
    if (!m_profanity)
        arguments.insert(QStringLiteral("filler_safe"), true);
    auto calling = callEngineTool(editor, a.toolCallId, QStringLiteral("delete_phrases"), arguments);
    const EngineToolReply reply = co_await std::move(calling);
    if (reply.error)
        co_return ActionOutcome::failed(*reply.error);
    // The counts are added first, so that the outcome is built from the completed result.
    co_return engineOutcome(_withLedger(reply.result));
}

} // namespace corvane
