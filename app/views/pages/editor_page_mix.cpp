/*
 * Wires the editor's volume and clip callbacks to the editing session. Gain calls go through the
 * session's mix and clip calls through its clips area, and most kinds of level come as a pair: a
 * changed or commit form and a live form. The forms that return a task await the session's work,
 * while the live forms are plain calls. A separate builder makes host badges, which read and flip
 * roles in the recordings holder instead of the session.
 */
#include "app/views/pages/editor_page_mix.h"

#include "app/state/library/recording_cubit.h"
#include "app/state/recording/session_clips.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_mix.h"
#include "editor_ui/editor/editor_view.h"
#include "editor_ui/views/vesk_role_badge.h"

#include <QPointer>

namespace corvane {

void fillEditorPageMix(ui::EditorView &c, TranscriptEditCubit *session, std::function<void()> onNoiseClipRemoving)
{
    // Each lambda keeps its own copy of this guarded pointer. Qt clears it when the session is
    // destroyed, so a configuration that outlives the session finds null instead of a stale
    // address.
    const QPointer<TranscriptEditCubit> weak(session);

    // Speakers.
    c.getSpeakerGain = [weak](QString speakerId) -> QCoro::Task<std::optional<double>> {
        if (!weak)
            co_return std::nullopt;
        // Lambda captures live in the lambda object, not in the coroutine's frame, so the guarded
        // pointer is read only before the await. The task is a local and the id a parameter, and
        // both stay in the frame while it is suspended. The other coroutines here keep the same
        // order.
        auto reading = weak->mix().getSpeakerGain(std::move(speakerId));
        co_return co_await std::move(reading);
    };
    c.onSpeakerGainChanged = [weak](QString speakerId, double db) -> QCoro::Task<void> {
        if (!weak)
            co_return;
        auto setting = weak->mix().setSpeakerGain(std::move(speakerId), db);
        co_await std::move(setting);
    };
    c.onSpeakerGainLive = [weak](const QString &speakerId, double db) {
        if (weak)
            weak->mix().setSpeakerGainLive(speakerId, db);
    };
    // Hands out the address of the mix's own notifier, so the caller must not delete it and must
    // expect null once the session is gone.
    c.speakerGainNotifier = [weak](const QString &speakerId) -> RealNotifier * {
        return weak ? &weak->mix().speakerGainNotifierFor(speakerId) : nullptr;
    };

    // Word channel gains.
    c.getChannelGains = [weak](qint64 stateIndex) -> QCoro::Task<std::optional<ui::ChannelGains>> {
        if (!weak)
            co_return std::nullopt;
        auto reading = weak->mix().getChannelGainsForStateIndex(stateIndex);
        const std::optional<engine::ChannelConfigInfo> info = co_await std::move(reading);
        // No channel info gives an empty result, which differs from a pair of gains that are both
        // 0.
        if (!info)
            co_return std::nullopt;
        co_return ui::ChannelGains{info->musicGain, info->speechGain};
    };
    c.setChannelGains = [weak](QString channel, qint64 start, qint64 end, int gainDb) {
        if (weak)
            weak->mix().setChannelGainsForStateIndices(std::move(channel), start, end, gainDb); // not awaited
    };

    // Clip levels: the separated-music clips (with the noise clips on their
    // lane) and the background-music clips, each kind through its own fields.
    for (const ui::ClipKind kind : {ui::ClipKind::separatedMusic, ui::ClipKind::backgroundMusic}) {
        // The fields are pointers to members of the configuration, so one loop body fills a
        // different set of callbacks for each kind. The kind is captured by value because the loop
        // variable ends with each pass.
        const ui::EditorClipLevelFields fields = ui::editorClipLevelFields(kind);
        c.*fields.read = [weak, kind](QString clipId) -> QCoro::Task<std::optional<double>> {
            if (!weak)
                co_return std::nullopt;
            auto reading = weak->clips().getClipGainDb(kind, std::move(clipId));
            co_return co_await std::move(reading);
        };
        c.*fields.commit = [weak, kind](QString clipId, double gainDb) -> QCoro::Task<void> {
            if (!weak)
                co_return;
            auto setting = weak->clips().setClipGainDb(kind, std::move(clipId), gainDb);
            co_await std::move(setting);
        };
        c.*fields.live = [weak, kind](const QString &clipId, double gainDb) {
            if (weak)
                weak->clips().setClipGainDbLive(kind, clipId, gainDb);
        };
    }
    c.onRemoveClip = [weak, onNoiseClipRemoving](QString clipId) -> QCoro::Task<void> {
        if (!weak)
            co_return;
        // The prefix must be tested before the id is moved into the removal below. For example,
        // "bgn_7" runs the hook first, while "abc_7" goes straight to removal. Both are then
        // removed as separated-music clips.
        if (clipId.startsWith(QStringLiteral("bgn_")) && onNoiseClipRemoving)
            onNoiseClipRemoving();
        auto removing = weak->clips().removeClip(ui::ClipKind::separatedMusic, std::move(clipId));
        co_await std::move(removing);
    };

    // Background-music clips (their moves and trims come with the panels).
    c.onBackgroundClipDelete = [weak](QString clipId) -> QCoro::Task<void> {
        if (!weak)
            co_return;
        auto removing = weak->clips().removeClip(ui::ClipKind::backgroundMusic, std::move(clipId));
        co_await std::move(removing);
    };
    c.onBackgroundClipDuplicate = [weak](QString clipId) -> QCoro::Task<void> {
        if (!weak)
            co_return;
        auto duplicating = weak->clips().duplicateBackgroundClip(std::move(clipId));
        co_await std::move(duplicating);
    };

    // Background noise.
    c.onBackgroundNoiseDbChanged = [weak](double db) {
        if (weak)
            weak->clips().setBackgroundNoiseGlobalDb(db); // not awaited
    };
    c.onBackgroundNoiseDbLive = [weak](double db) {
        if (weak)
            weak->clips().setBackgroundNoiseGlobalDbLive(db);
    };
}

ui::SpeakerBadgeBuilder editorPageHostBadge(RecordingCubit *recordings, QString recordingId)
{
    const QPointer<RecordingCubit> holder(recordings);
    return [holder, recordingId](QWidget *parent, const QString &contactId) -> QWidget * {
        if (!holder)
            return nullptr;
        auto *badge = new ui::VeskRoleBadge(holder->state().isHost(contactId), nullptr, parent);
        badge->setObjectName(QStringLiteral("speakerHostBadge"));
        // A tap only asks for the toggle. The badge's look changes when the holder signals a
        // change, handled below, so it shows the stored role.
        badge->setOnTap([holder, contactId, recordingId] {
            if (holder)
                holder->toggleHost(contactId, recordingId); // not awaited
        });
        // The badge follows the library: the owner flips the role.
        QObject::connect(holder.data(), &CubitBase::changed, badge, [holder, badge, contactId] {
            // The badge is the context object of this connection, so Qt drops the connection when
            // the badge is destroyed and the raw pointer is valid whenever this runs.
            if (holder)
                badge->setIsHost(holder->state().isHost(contactId));
        });
        return badge;
    };
}

} // namespace corvane
