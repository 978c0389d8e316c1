/*
 * Carries out the assistant's sound requests by calling the session's mix, processing and
 * source-effect parts and turning their answers into action outcomes. Each action starts a session
 * call, awaits it and hands the EditResult to editResultOutcome with a description, a JSON payload
 * and a label. The session may close during an await, so the actions that read its state
 * afterwards create a HostWatch before the first await and answer editorClosedOutcome once it
 * tests false. The gain actions build their final answer from the arguments instead. The other
 * payloads report state read after the change, so they show what took effect rather than what was
 * requested.
 */
#include "app/state/recording/actions/effect_actions.h"

#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_mix.h"
#include "app/state/recording/session_processing.h"
#include "app/state/recording/session_source_effects.h"

#include <QJsonArray>
#include <QLocale>

namespace corvane {

namespace {

QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }

// Both switches must be on. With Vantel on and Clampel off this is false, so SetVantelAction then
// treats an amount given on its own as a reason to switch all effects on.
bool _effectsEnabled(const TranscriptEditCubit &session)
{
    return session.state().vantelEnabled && session.state().clampelEnabled;
}

// Reads the live state at the moment of the call, so after an await the caller must test its
// HostWatch first. The effects_enabled value is derived from the two switches next to it in the
// map and cannot disagree with them.
QJsonObject _vantelState(const TranscriptEditCubit &session)
{
    const TranscriptEditState &s = session.state();
    return {{QStringLiteral("effects_enabled"), _effectsEnabled(session)},
            {QStringLiteral("vantel_enabled"), s.vantelEnabled},
            {QStringLiteral("deep_floor_amount"), s.deepFloorAmount},
            {QStringLiteral("exciter_amount"), s.exciterAmount},
            {QStringLiteral("clampel_enabled"), s.clampelEnabled},
            {QStringLiteral("clampel_amount"), s.clampelAmount}};
}

// The requested value words the success text, while the value read back from the session fills the
// payload and the unchanged text. With label "Plosive repair" and both values true, the texts are
// "Plosive repair turned on" and "Plosive repair is already on".
ActionOutcome _toggleOutcome(EditResult result, bool stateValue, const QString &label, bool requested,
                             const QString &key)
{
    return editResultOutcome(result, label + QStringLiteral(" turned ") + onOff(requested),
                             toolResultPayload({{key, stateValue}}), label,
                             label + QStringLiteral(" is already ") + onOff(stateValue));
}

} // namespace

QString gainText(double gainDb)
{
    QString text = QString::number(gainDb, 'g', QLocale::FloatingPointShortest);
    // Only a plain run of digits gets the suffix: 6 becomes "6.0", while "2.5" already has its
    // point. An exponent form such as "1e+20" is left alone because "1e+20.0" is not a number, and
    // infinities and NaN keep their names.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1String("inf"))
        && !text.contains(QLatin1String("nan")))
        text += QStringLiteral(".0");
    return text;
}

// Asking for the gain that is already set counts as success: nothingToDo is turned into applied,
// so no text for an unchanged setting is passed. The session is not read after the await, which is
// why this action needs no HostWatch; a payload field read from the session would require one.
QCoro::Task<ActionOutcome> SetMasterGainAction::runWith(ActionContext &, double gain)
{
    auto setting = m_session.mix().setMasterGain(gain);
    const EditResult result = co_await std::move(setting);
    // What the session did, not what was asked: a refused or failed call is no applied change.
    co_return editResultOutcome(result == EditResult::nothingToDo ? EditResult::applied : result,
                                QStringLiteral("Master gain set to ") + gainText(gain) + QStringLiteral("dB"),
                                toolResultPayload({{QStringLiteral("master_gain_db"), gain}}),
                                QStringLiteral("Setting the master gain"));
}

// An explicit speaker id skips the lookup and goes straight to the mix. Otherwise the name is
// resolved first, and only a unique match reaches setSpeakerGain; the other answers end the action
// with the mix unchanged.
QCoro::Task<ActionOutcome> SetSpeakerGainAction::runWith(ActionContext &, SpeakerGainArgs a)
{
    std::optional<QString> speakerId = a.speakerId;
    std::optional<QString> displayName;
    // The lookup dependencies matter only on this path, so a call that carries an id works without
    // them.
    if (!speakerId) {
        if (!a.deps)
            co_return ActionOutcome::failed(QStringLiteral("Speaker lookup failed."));
        // The assistant and the session may go while the lookup waits.
        const HostWatch session(m_session);
        // A missing name is looked up as an empty string, which leaves the verdict on it to the
        // resolver.
        auto resolving = a.deps->resolveSpeakerByName(a.speakerName.value_or(QString()));
        const SpeakerResolution r = co_await std::move(resolving);
        // This test must stay ahead of the setSpeakerGain call below, which would otherwise reach
        // through m_session after the session has gone.
        if (!session)
            co_return editorClosedOutcome();
        const QString query = QStringLiteral("\"") + r.query + QStringLiteral("\"");
        switch (r.kind) {
        case SpeakerResolutionKind::unique:
            speakerId = r.speakerId;
            displayName = r.displayName;
            break;
        // Display names alone cannot separate two speakers who share one, so the payload lists the
        // embedding ids beside the candidates. The same text serves as the outcome's reason and as
        // the message inside the error payload.
        case SpeakerResolutionKind::ambiguous: {
            const QString text = QStringLiteral("Multiple speakers match ") + query + QStringLiteral(": ")
                + r.candidates.join(QStringLiteral(", ")) + QStringLiteral(".");
            co_return ActionOutcome::blockedWith(
                text, toolErrorPayload(QJsonObject{{QStringLiteral("query"), r.query},
                                                   {QStringLiteral("candidates"), QJsonArray::fromStringList(r.candidates)},
                                                   {QStringLiteral("embedding_ids"),
                                                    QJsonArray::fromStringList(r.embeddingIds)}},
                                       QStringLiteral("ambiguous_speaker"), text,
                                       QStringLiteral("Ask the user which speaker they meant, then call set_speaker_gain "
                                                      "again with that exact display name — or pass speaker_id with one "
                                                      "of the embedding_ids below if two speakers share a name.")));
        }
        // Uses the same error code as the ambiguous case. The two differ in their text, their hint
        // and the embedding_ids key, which is absent here.
        case SpeakerResolutionKind::notFound: {
            const QString text = QStringLiteral("No speaker matches ") + query + QStringLiteral(". Available: ")
                + r.candidates.join(QStringLiteral(", ")) + QStringLiteral(".");
            co_return ActionOutcome::blockedWith(
                text, toolErrorPayload(QJsonObject{{QStringLiteral("query"), r.query},
                                                   {QStringLiteral("candidates"), QJsonArray::fromStringList(r.candidates)}},
                                       QStringLiteral("ambiguous_speaker"), text,
                                       QStringLiteral("Ask the user to confirm the speaker, or run get_editor_state to "
                                                      "enumerate available speakers (it also returns embedding_ids you "
                                                      "can pass as speaker_id).")));
        }
        case SpeakerResolutionKind::invalidArgs:
            co_return ActionOutcome::refused(QStringLiteral("speaker_name must be a non-empty string."));
        case SpeakerResolutionKind::notInitialized:
            co_return ActionOutcome::refused(QStringLiteral("The editor is not yet initialised."));
        // These two kinds share one answer: the resolver's own message when it gave one, else the
        // general text. They count as failures, whereas bad arguments and an uninitialised editor
        // are refusals.
        case SpeakerResolutionKind::dependenciesMissing:
        case SpeakerResolutionKind::error:
            co_return ActionOutcome::failed(r.message.value_or(QStringLiteral("Speaker lookup failed.")));
        }
        // Whatever leaves the switch without an id stops here, because dereferencing the empty
        // optional below would be undefined behaviour.
        if (!speakerId)
            co_return ActionOutcome::failed(QStringLiteral("Speaker resolution returned no embedding id."));
    }
    auto setting = m_session.mix().setSpeakerGain(*speakerId, a.gainDb);
    const EditResult result = co_await std::move(setting);
    // Only the answer is read from here on: the session is not touched.
    QJsonObject map{{QStringLiteral("speaker_id"), *speakerId}, {QStringLiteral("gain_db"), a.gainDb}};
    // The name is known only after a lookup, so a call made with speaker_id gets a payload without
    // display_name.
    if (displayName)
        map.insert(QStringLiteral("display_name"), *displayName);
    co_return editResultOutcome(result == EditResult::nothingToDo ? EditResult::applied : result,
                                QStringLiteral("Speaker gain set to ") + gainText(a.gainDb) + QStringLiteral("dB"),
                                toolResultPayload(map), QStringLiteral("Setting the speaker gain"));
}

// Works in a fixed order: the overall switch first, then the deep floor, exciter and Clampel
// amounts, collecting one EditResult per call. For example, an exciter amount alone while the
// effects are off makes two calls, setAllEffectsEnabled(true) and setExciterAmount, and worstOf
// reduces their two results to one.
QCoro::Task<ActionOutcome> SetVantelAction::runWith(ActionContext &, VantelArgs a)
{
    const HostWatch session(m_session);
    QList<EditResult> results;
    // Must be read before the first await, since the switch below changes the very state it
    // describes.
    const bool wasOn = _effectsEnabled(m_session);
    const bool anyAmount = a.deepFloor || a.exciter || a.clampel;
    // The enabled field is optional, and an empty one equals neither true nor false. With no value
    // given, the switch is left alone unless an amount arrives while the effects are off.
    if (a.enabled == true || (anyAmount && !wasOn)) {
        auto switching = m_session.processing().setAllEffectsEnabled(true);
        results << co_await std::move(switching);
    } else if (a.enabled == false) {
        auto switching = m_session.processing().setAllEffectsEnabled(false);
        results << co_await std::move(switching);
    }
    // Each await may outlive the session, so every later step tests the watch again before it
    // touches m_session. Once the session is gone the remaining steps are skipped and the check
    // after them gives the answer.
    if (a.deepFloor && session) {
        auto setting = m_session.processing().setDeepFloorAmount(*a.deepFloor);
        results << co_await std::move(setting);
    }
    if (a.exciter && session) {
        auto setting = m_session.processing().setExciterAmount(*a.exciter);
        results << co_await std::move(setting);
    }
    if (a.clampel && session) {
        auto setting = m_session.processing().setClampelAmount(*a.clampel);
        results << co_await std::move(setting);
        // Setting a Clampel amount also turns Clampel on. The state is read afresh after the
        // await, so no further call is made when it is on by then.
        if (session && !m_session.state().clampelEnabled) {
            auto enabling = m_session.processing().setClampelEnabled(true);
            results << co_await std::move(enabling);
        }
    }
    if (!session)
        co_return editorClosedOutcome();
    // A call with no field set arrives here with an empty list, which worstOf must accept. The
    // payload is the whole chain after the last step, so if one step failed it still shows which
    // values took hold.
    co_return editResultOutcome(worstOf(results), QStringLiteral("Vantel updated"),
                                toolResultPayload(_vantelState(m_session)), QStringLiteral("Updating the Vantel settings"),
                                QStringLiteral("The Vantel settings were already what you asked for"));
}

// Answers with the same payload keys as set_vantel, read after the preset has run, so the
// resulting values can be seen without a second call.
QCoro::Task<ActionOutcome> AutoEnhanceAction::runWith(ActionContext &, NoArgs)
{
    const HostWatch session(m_session);
    auto enhancing = m_session.processing().autoEnhance();
    const EditResult result = co_await std::move(enhancing);
    if (!session)
        co_return editorClosedOutcome();
    co_return editResultOutcome(result, QStringLiteral("Applied the auto-enhance preset"),
                                toolResultPayload(_vantelState(m_session)),
                                QStringLiteral("Applying the auto-enhance preset"),
                                QStringLiteral("Every auto-enhance setting was already in place"));
}

// The texts name the requested level, but the payload names the level the session holds
// afterwards. If the call did not take effect, the two can differ.
QCoro::Task<ActionOutcome> SetDereverbAction::runWith(ActionContext &, DereverbLevel level)
{
    const HostWatch session(m_session);
    auto setting = m_session.sourceEffects().setDereverbLevel(level);
    const EditResult result = co_await std::move(setting);
    if (!session)
        co_return editorClosedOutcome();
    co_return editResultOutcome(
        result, QStringLiteral("Dereverb set to ") + dereverbLevelName(level),
        toolResultPayload({{QStringLiteral("dereverb_level"), dereverbLevelName(m_session.state().dereverbLevel)}}),
        QStringLiteral("Dereverb"), QStringLiteral("Dereverb is already ") + dereverbLevelName(level));
}

// The state is read for the payload only after the watch test, since m_session may no longer exist
// when the await returns.
QCoro::Task<ActionOutcome> SetPlosiveRepairAction::runWith(ActionContext &, bool enabled)
{
    const HostWatch session(m_session);
    auto setting = m_session.sourceEffects().setPlosiveRepairEnabled(enabled);
    const EditResult result = co_await std::move(setting);
    if (!session)
        co_return editorClosedOutcome();
    co_return _toggleOutcome(result, m_session.state().plosiveRepairEnabled, QStringLiteral("Plosive repair"), enabled,
                             QStringLiteral("plosive_repair_enabled"));
}

// Follows the same steps as the plosive repair action. The setter, the state field and the payload
// key must name the same setting, or the payload would report a different switch from the one
// changed.
QCoro::Task<ActionOutcome> SetWordVolumeCorrectionAction::runWith(ActionContext &, bool enabled)
{
    const HostWatch session(m_session);
    auto setting = m_session.sourceEffects().setWordVolumeCorrectionEnabled(enabled);
    const EditResult result = co_await std::move(setting);
    if (!session)
        co_return editorClosedOutcome();
    co_return _toggleOutcome(result, m_session.state().wordVolumeCorrectionEnabled,
                             QStringLiteral("Word volume correction"), enabled,
                             QStringLiteral("word_volume_correction_enabled"));
}

} // namespace corvane
