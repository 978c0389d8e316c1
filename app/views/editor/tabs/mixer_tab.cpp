/*
 * Runs the mixer tab: a body listing the speakers with their gains, a header toggle for automatic
 * levelling, and two helpers for detached calls and for following speaker changes. The body loads
 * speakers in a coroutine, keeps them in m_speakers and m_gains, and has build() turn them into
 * panel data after a load, an amplitude change or a drag. Drag steps go to the session as live
 * gains, and the end of a drag commits the value. The toggle holds no levelling state of its own
 * and redraws from session snapshots.
 */
#include "app/views/editor/tabs/mixer_tab.h"

#include "app/state/library/contact_cubit.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_mix.h"
#include "app/state/recording/session_source_effects.h"
#include "app/state/recording/session_speakers.h"
#include "corvane/app_logger.h"
#include "corvane/async.h"
#include "corvane/live_guard.h"
#include "editor_ui/panels/mixer_panel.h"
#include "editor_ui/views/small_controls.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane {

void runPanelCall(QCoro::Task<void> task, const QString &what)
{
    // The label is captured by value, since the failure may arrive long after the caller has
    // returned.
    runDetached(std::move(task), [what](std::exception_ptr error) { AppLogger::warning(what, error); });
}

void followSpeakerLists(QObject *owner, const EditorPanelsContext &context, std::function<void()> reload,
                        std::function<void(const TranscriptEditState &)> onState)
{
    TranscriptEditCubit *session = context.session;
    // Without a session nothing is followed, contact changes included.
    if (!session)
        return;
    struct Seen {
        int linksVersion = 0;
        std::optional<qint64> commitId;
    };
    // Seeded from the current state so the first snapshot does not cause a needless reload. With
    // linksVersion 3 at the start, a snapshot with 3 is ignored, one with 4 reloads, and further
    // ones with 4 are ignored again. The shared pointer lets the listener update these values
    // between calls.
    auto seen = std::make_shared<Seen>(Seen{session->state().speakerLinksVersion, session->state().currentCommitId});
    session->listen(owner, [seen, reload, onState](const TranscriptEditState &s) {
        if (s.speakerLinksVersion != seen->linksVersion || s.currentCommitId != seen->commitId) {
            // Recorded before reload(), so a snapshot sent out during the reload is not taken for
            // another change.
            seen->linksVersion = s.speakerLinksVersion;
            seen->commitId = s.currentCommitId;
            reload();
        }
        if (onState)
            onState(s);
    });
    if (context.contacts)
        context.contacts->listen(owner, [reload](const ContactState &) { reload(); });
}

MixerTabBody::MixerTabBody(EditorPanelsContext context, QWidget *parent)
    : QWidget(parent), m_context(std::move(context))
{
    setObjectName(QStringLiteral("mixer_tab_body"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Created before anything that can lead to build(), which writes to m_panel unchecked.
    m_panel = new ui::SharedMixerPanel({{}, true}, m_context.time, this);
    layout->addWidget(m_panel);
    if (auto *session = m_context.session.data()) {
        // Paired with the release in the destructor. m_retained remembers that it happened, so a
        // body made without a session never releases what it did not retain.
        session->mix().retainSpeakerAmplitudes();
        m_retained = true;
        connect(&session->mix().speakerAmplitudes(), &ChangeNotifier::changed, this, [this] { build(); });
    }
    runPanelCall(loadSpeakers(), QStringLiteral("[Mixer] Loading the speakers failed"));
    listenForSpeakerChanges();
    build();
}

MixerTabBody::~MixerTabBody()
{
    if (m_retained && m_context.session)
        m_context.session->mix().releaseSpeakerAmplitudes();
}

void MixerTabBody::listenForSpeakerChanges()
{
    followSpeakerLists(this, m_context, [this] {
        runPanelCall(loadSpeakers(), QStringLiteral("[Mixer] Loading the speakers failed"));
    });
}

QCoro::Task<void> MixerTabBody::loadSpeakers()
{
    // Numbers this load so that the latest one wins. If load 1 is still waiting when a contact
    // change starts load 2, m_loadCounter is 2 when load 1 resumes, and its outdated result is
    // dropped.
    const int counter = ++m_loadCounter;
    const LiveGuard guard(this);
    auto loading = loadTabSpeakers(
        this, m_context,
        [](TranscriptEditCubit &session, QString id) { return session.mix().getSpeakerGain(std::move(id)); },
        QStringLiteral("[Mixer]"));
    std::optional<TabSpeakerLoad> loaded = co_await std::move(loading);
    // The widget may have been destroyed during the wait, so the guard is tested before any member
    // is touched. A dead widget gives a null session, and the check below then returns before it
    // reads m_loadCounter.
    TranscriptEditCubit *session = guard ? m_context.session.data() : nullptr;
    if (!loaded || !session || counter != m_loadCounter)
        co_return;
    for (const TabSpeaker &speaker : loaded->speakers) {
        const double gain = loaded->values.value(speaker.id);
        RealNotifier &notifier = session->mix().speakerGainNotifierFor(speaker.id);
        // Listeners are notified just for gains that really differ. This loop also has to finish
        // before the lists are moved into the members below.
        if (notifier.value() != gain)
            notifier.setValue(gain);
    }
    m_speakers = std::move(loaded->speakers);
    m_gains = std::move(loaded->values);
    m_loading = false;
    build();
}

void MixerTabBody::build()
{
    TranscriptEditCubit *session = m_context.session;
    ui::MixerPanelData data;
    data.isLoading = m_loading;
    const QMap<QString, double> amplitudes = session ? session->mix().speakerAmplitudes().value() : QMap<QString, double>{};
    for (const TabSpeaker &s : m_speakers) {
        ui::MixerSpeakerData row;
        row.speakerId = s.id;
        row.name = s.name;
        row.initials = s.initials;
        row.color = s.color;
        row.isUnlinked = s.isUnknown;
        row.gainDb = m_gains.value(s.id, 0.0);
        if (session)
            row.gainNotifier = &session->mix().speakerGainNotifierFor(s.id);
        // An empty map means there are no levels to show, so row.level keeps its default.
        // Otherwise a speaker missing from the map counts as silent: with a level of 0.4 for one
        // of two speakers, the other gets 0.0.
        if (!amplitudes.isEmpty())
            row.level = amplitudes.value(s.id, 0.0);
        // Copied for the closures, because s refers into m_speakers, which the next load replaces.
        const QString id = s.id;
        row.onGainChanged = [this, id](double db) { onGainChanged(id, db); };
        row.onGainChangeEnd = [this, id](double db) { onGainChangeEnd(id, db); };
        data.speakers.push_back(std::move(row));
    }
    m_panel->setData(std::move(data));
}

// Takes the id by value because build() hands the panel new data, which may replace the closure
// that supplied it.
void MixerTabBody::onGainChanged(QString speakerId, double db)
{
    m_gains.insert(speakerId, db);
    // The session gets the gain limited to -60 to 6 dB, so 8 is sent as 6 and -75 as -60, while
    // m_gains keeps the value the panel reported.
    if (m_context.session)
        m_context.session->mix().setSpeakerGainLive(speakerId, std::clamp(db, -60.0, 6.0));
    build();
}

void MixerTabBody::onGainChangeEnd(QString speakerId, double db)
{
    QPointer<TranscriptEditCubit> session = m_context.session;
    if (!session)
        return;
    // Commits the gain; the session switches automatic levelling off.
    runPanelCall(
        [](QPointer<TranscriptEditCubit> s, QString id, double value) -> QCoro::Task<void> {
            // The session, id and value are parameters, not captures, because a coroutine keeps
            // its parameters in its own frame. Captures would live in the temporary lambda, which
            // is gone once this statement ends, while the commit may still be suspended.
            if (s)
                co_await s->mix().setSpeakerGain(id, value);
        }(session, speakerId, std::clamp(db, -60.0, 6.0)),
        QStringLiteral("[Mixer] Committing a gain failed"));
}

// --- MixerAutoToggle -------------------------------------------------------------------

MixerAutoToggle::MixerAutoToggle(EditorPanelsContext context, QWidget *parent)
    : QWidget(parent), m_context(std::move(context))
{
    setObjectName(QStringLiteral("mixer_auto_toggle"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ui::VeskAutoToggleConfig c;
    c.tooltip = QStringLiteral("Balances the speaker volumes so everyone is heard at the same level. Tap again to "
                               "restore your previous mix.");
    c.tooltipMaxWidth = 260;
    m_toggle = new ui::VeskAutoToggle(c, this, m_context.time);
    layout->addWidget(m_toggle);
    if (m_context.session)
        m_context.session->listen(this, [this](const TranscriptEditState &) { sync(); });
    sync();
}

QSize MixerAutoToggle::sizeHint() const { return m_toggle->sizeHint(); }

void MixerAutoToggle::sync()
{
    TranscriptEditCubit *session = m_context.session;
    if (!session)
        return;
    const TranscriptEditState &s = session->state();
    const bool levelling = s.busyReason == BusyReason::autoLeveling;
    const std::pair<bool, bool> shown{levelling, s.autoLevelEnabled};
    // The session reports many changes that don't concern the toggle, so the control is
    // reconfigured only when one of these two flags differs from what it shows.
    if (m_shown == shown)
        return;
    m_shown = shown;
    // Starts from the current configuration to keep the tooltip set in the constructor.
    ui::VeskAutoToggleConfig c = m_toggle->config();
    // Shows on while levelling is still running, even though autoLevelEnabled may not be true yet:
    // busy with the flag false gives value true and loading true.
    c.value = s.autoLevelEnabled || levelling;
    c.loading = levelling;
    QPointer<TranscriptEditCubit> guarded = session;
    // No tap handler while levelling runs, so a second tap cannot start another switch. Otherwise
    // the handler reads the flag at tap time and asks for its opposite.
    c.onTap = levelling ? std::function<void()>() : [guarded] {
        if (!guarded)
            return;
        runPanelCall(guarded->sourceEffects().setAutoLevelEnabled(!guarded->state().autoLevelEnabled),
                     QStringLiteral("[Mixer] Switching automatic levelling failed"));
    };
    m_toggle->setConfig(std::move(c));
}

} // namespace corvane
