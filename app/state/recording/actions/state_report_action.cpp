/*
 * Gathers a report on the editor for the assistant: compositions, pending groups, gains and audio
 * settings, speakers, and whether undo and redo are possible. The parts that need a call are
 * awaited one after another, and a session found closed after any of them ends the report. Speaker
 * names are optional, with the ids standing in for them. The JSON is put together last, when the
 * remaining settings are read straight from the session's state.
 */
#include "app/state/recording/actions/state_report_action.h"

#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_compositions.h"
#include "app/state/recording/session_mix.h"
#include "app/state/recording/session_speakers.h"

#include <QJsonArray>

namespace corvane {

// The raw flag wins over a stored name. Otherwise the name is trimmed, so "  Cut 2 " gives "Cut
// 2", and a missing or blank one gets the placeholder.
QString displayCompositionName(const std::optional<QString> &name, bool isRaw)
{
    if (isRaw)
        return QStringLiteral("Original");
    const QString trimmed = name.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Untitled composition") : trimmed;
}

QJsonObject compositionJson(const engine::CommitInfo &commit)
{
    // Keeps a missing name as none, leaving the choice of a fallback to displayCompositionName.
    const std::optional<QString> name =
        commit.name ? std::optional<QString>(QString::fromStdString(*commit.name)) : std::nullopt;
    return {{QStringLiteral("commit_id"), commitIdJson(quint64(commit.commitId))},
            {QStringLiteral("name"), displayCompositionName(name, commit.isRaw)},
            {QStringLiteral("duration_seconds"), commit.durationSeconds},
            {QStringLiteral("is_raw"), commit.isRaw}};
}

QCoro::Task<ActionOutcome> GetEditorStateAction::runWith(ActionContext &, AssistantToolDeps *deps)
{

    // The session and the assistant may both go while the report is read.
    const HostWatch session(m_session);
    // Taken before the first await, while deps is still valid. The default watch only fills the
    // gap when there are no deps, as the later test looks at the pointer first.
    const LifeWatch assistant = deps ? deps->lifeWatch() : LifeWatch();
    auto listing = m_session.compositions().getCommits();
    const std::vector<engine::CommitInfo> commits = co_await std::move(listing);
    if (!session)
        co_return editorClosedOutcome();
    auto grouping = m_session.compositions().getPendingGroups();
    const std::vector<engine::GroupInfo> groups = co_await std::move(grouping);
    if (!session)
        co_return editorClosedOutcome();
    auto mastering = m_session.mix().getMasterGain();
    const double masterGain = co_await std::move(mastering);
    if (!session)
        co_return editorClosedOutcome();
    auto reading = m_session.speakers().transcriptSpeakerIds();
    const QStringList ids = co_await std::move(reading);
    if (!session)
        co_return editorClosedOutcome();
    QMap<QString, QString> names;
    // The assistant may have gone during the waits above, so the pointer is used only while the
    // watch holds. Its loss does not end the report, unlike that of the session: the map stays
    // empty and each speaker is shown by id.
    if (deps && assistant) {
        auto naming = deps->speakerDisplayNames(ids);
        names = co_await std::move(naming);
        if (!session)
            co_return editorClosedOutcome();
    }
    QJsonArray speakers;
    for (const QString &id : ids) {
        double gain = 0.0;
        // A gain that cannot be read does not cost the whole report; that speaker is listed at 0
        // dB. The session check stands after the try block, so it also runs when the read threw.
        try {
            auto reading = m_session.mix().getSpeakerGain(id);
            gain = co_await std::move(reading);
        } catch (...) {
            gain = 0.0;
        }
        if (!session)
            co_return editorClosedOutcome();
        speakers.append(QJsonObject{{QStringLiteral("embedding_id"), id},
                                    {QStringLiteral("display_name"), names.value(id, id)},
                                    {QStringLiteral("gain_db"), gain}});
    }

    QJsonArray pending;
    // The group id is written as text, which keeps all digits of a 64-bit id even for a reader
    // that holds JSON numbers as doubles.
    for (const engine::GroupInfo &g : groups)
        pending.append(QJsonObject{{QStringLiteral("group_id"), QString::number(g.groupId)},
                                   {QStringLiteral("tool_name"), QString::fromStdString(g.toolName)},
                                   {QStringLiteral("insert_count"), qint64(g.insertCount)},
                                   {QStringLiteral("delete_count"), qint64(g.deleteCount)}});
    QJsonArray compositions;
    for (const engine::CommitInfo &c : commits)
        compositions.append(compositionJson(c));

    // Read after the last await, so the fields taken from it belong to one moment. The commits,
    // groups and gains were fetched earlier and may be slightly older.
    const TranscriptEditState &s = m_session.state();
    const QJsonObject audio{{QStringLiteral("master_gain_db"), masterGain},
                            {QStringLiteral("vantel_enabled"), s.vantelEnabled},
                            {QStringLiteral("deep_floor_amount"), s.deepFloorAmount},
                            {QStringLiteral("exciter_amount"), s.exciterAmount},
                            {QStringLiteral("clampel_enabled"), s.clampelEnabled},
                            {QStringLiteral("clampel_amount"), s.clampelAmount},
                            {QStringLiteral("dereverb_level"), dereverbLevelName(s.dereverbLevel)},
                            {QStringLiteral("speakers"), speakers}};
    // "has_pending_edits" comes from the state and "pending_group_count" from the fetched list, so
    // they can disagree if edits changed during the waits. The undo and redo flags only say
    // whether each list has an entry.
    const QJsonObject report{
        {QStringLiteral("active_commit_id"), commitIdJson(s.currentCommitId)},
        {QStringLiteral("has_pending_edits"), s.hasPendingEdits},
        {QStringLiteral("pending_group_count"), qint64(groups.size())},
        {QStringLiteral("pending_groups"), pending},
        {QStringLiteral("compositions"), compositions},
        {QStringLiteral("audio"), audio},
        {QStringLiteral("undo_redo"),
         QJsonObject{{QStringLiteral("can_undo"), !s.undoList.isEmpty()}, {QStringLiteral("can_redo"), !s.redoList.isEmpty()}}}};
    ActionOutcome o;
    o.kind = ActionOutcomeKind::read;
    o.result = toolReadPayload(report);
    co_return o;
}

} // namespace corvane
