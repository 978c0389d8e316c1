#include "app/state/recording/session_mix.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/state/audio_settings_cubit.h"
#include "app/state/recording/session_core.h"

#include <QPointer>

#include <cmath>

namespace corvane {

using engine::VeskEditorHandlePtr;

SessionMix::SessionMix(SessionCore &session) : m_session(session) {}
SessionMix::~SessionMix() = default;

// ---- gains ---------------------------------------------------------------------------

ObservableReal &SessionMix::speakerGainNotifierFor(const QString &speaker)
{
    auto &slot = m_speakerGainNotifiers[speaker];
    if (!slot)
        slot = std::make_unique<ObservableReal>(0.0);
    return *slot;
}

void SessionMix::primeSpeakerGain(const QString &speaker, double gainDb)
{
    speakerGainNotifierFor(speaker).setValue(gainDb);
}

int SessionMix::bumpWaveformRefetch()
{
    m_waveformRefetchSignal.setValue(m_waveformRefetchSignal.value() + 1);
    return m_waveformRefetchSignal.value();
}

void SessionMix::setSpeakerGainLive(const QString &speaker, double gainDb)
{
    primeSpeakerGain(speaker, gainDb);
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        return;
    [](SessionMix *self, SessionWatch alive, VeskEditorHandlePtr h, QString speaker,
       double gainDb) -> QCoro::Task<void> {
        try {
            auto setting = h->setSpeakerGainLive(speaker.toStdString(), gainDb);
            co_await std::move(setting);
            if (alive)
                self->bumpWaveformRefetch();
        } catch (...) {
            AppLogger::warning(QStringLiteral("setSpeakerGainLive(") + speaker + QStringLiteral(", ")
                                   + QString::number(gainDb) + QStringLiteral(") failed"),
                               std::current_exception());
        }
    }(this, m_session.watch(), handle, speaker, gainDb);
}

QCoro::Task<EditResult> SessionMix::setSpeakerGain(QString speaker, double gainDb)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return EditResult::refused;
    const SessionWatch alive = m_session.watch();
    if (m_session.state().autoLevelEnabled && !m_session.applyingAutoLevel() && !m_session.closingOrClosed()) {
        // A manual change ends auto level and forgets the gains it replaced.
        TranscriptEditChanges c;
        c.autoLevelEnabled = false;
        c.autoLevelPreviousGains = SpeakerGainMap{};
        m_session.emitSnapshot(m_session.state().copyWith(c));
    }
    primeSpeakerGain(speaker, gainDb);
    try {
        auto setting = handle->setSpeakerGain(speaker.toStdString(), gainDb);
        co_await std::move(setting);
    } catch (...) {
        AppLogger::warning(QStringLiteral("setSpeakerGain failed"), std::current_exception());
        co_return EditResult::failed;
    }
    if (!alive)
        co_return EditResult::cancelled;
    TranscriptEditChanges c;
    c.mixVersion = m_session.state().mixVersion + 1;
    m_session.emitSnapshot(m_session.state().copyWith(c));
    m_session.scheduleDebouncedSave();
    co_return EditResult::applied;
}

QCoro::Task<double> SessionMix::getSpeakerGain(QString speaker)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return 0.0;
    const SessionWatch alive = m_session.watch();
    auto reading = handle->getSpeakerGain(speaker.toStdString());
    const double gain = co_await std::move(reading);
    if (alive)
        primeSpeakerGain(speaker, gain);
    co_return gain;
}

QCoro::Task<EditResult> SessionMix::setMasterGain(double gainDb)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return EditResult::refused;
    const SessionWatch alive = m_session.watch();
    try {
        auto setting = handle->setMasterGainDb(float(gainDb));
        co_await std::move(setting);
    } catch (...) {
        AppLogger::warning(QStringLiteral("setMasterGain failed"), std::current_exception());
        co_return EditResult::failed;
    }
    if (alive && !m_session.closingOrClosed()) {
        TranscriptEditChanges c;
        c.mixVersion = m_session.state().mixVersion + 1;
        m_session.emitSnapshot(m_session.state().copyWith(c));
        m_session.scheduleDebouncedSave();
    }
    co_return EditResult::applied;
}

QCoro::Task<double> SessionMix::getMasterGain()
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return 0.0;
    auto reading = handle->getMasterGainDb();
    const float gain = co_await std::move(reading);
    co_return double(gain);
}

// ---- spatial placement ---------------------------------------------------------------

QCoro::Task<void> SessionMix::setSpatialEnabled(bool enabled)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    const SessionWatch alive = m_session.watch();
    auto setting = handle->setSpatialEnabled(enabled);
    co_await std::move(setting);
    if (!alive)
        co_return;
    TranscriptEditChanges c;
    c.spatialEnabled = enabled;
    c.mixVersion = m_session.state().mixVersion + 1;
    m_session.emitSnapshot(m_session.state().copyWith(c));
    m_session.scheduleDebouncedSave();
}

QCoro::Task<void> SessionMix::setSpeakerSpatial(QString speaker, int angle)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    const SessionWatch alive = m_session.watch();
    auto setting = handle->setSpeakerSpatial(speaker.toStdString(), double(angle));
    co_await std::move(setting);
    if (!alive)
        co_return;
    TranscriptEditChanges c;
    c.mixVersion = m_session.state().mixVersion + 1;
    m_session.emitSnapshot(m_session.state().copyWith(c));
    m_session.scheduleDebouncedSave();
}

void SessionMix::setSpeakerSpatialLive(const QString &speaker, int angle)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        return;
    [](VeskEditorHandlePtr h, std::string speaker, double angle) -> QCoro::Task<void> {
        try {
            auto setting = h->setSpeakerSpatialLive(speaker, angle);
            co_await std::move(setting);
        } catch (...) {
        }
    }(handle, speaker.toStdString(), double(angle));
}

QCoro::Task<int> SessionMix::getSpeakerSpatial(QString speaker)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return 0;
    auto reading = handle->getSpeakerSpatial(speaker.toStdString());
    const engine::ApiSpatialParams params = co_await std::move(reading);
    co_return int(std::round(params.position)); // halves away from zero
}

QCoro::Task<bool> SessionMix::canEnableSpatial()
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return false;
    auto asking = handle->canEnableSpatial();
    co_return co_await std::move(asking);
}

// ---- meters --------------------------------------------------------------------------

void SessionMix::retainSpeakerAmplitudes()
{
    ++m_amplitudeRetainCount;
    if (m_amplitudeTimer || m_session.closingOrClosed())
        return;
    m_amplitudeTimer = m_session.timers().periodic(meterInterval, [this] {
        [](SessionMix *self) -> QCoro::Task<void> { co_await self->pollSpeakerAmplitudes(); }(this);
    });
}

void SessionMix::releaseSpeakerAmplitudes()
{
    if (m_amplitudeRetainCount > 0)
        --m_amplitudeRetainCount;
    if (m_amplitudeRetainCount < 1)
        stopAmplitudePolling();
}

QCoro::Task<void> SessionMix::pollSpeakerAmplitudes()
{
    if (m_amplitudePollInFlight || m_session.closingOrClosed())
        co_return;
    const SessionWatch alive = m_session.watch();
    m_amplitudePollInFlight = true;
    try {
        auto reading = getSpeakerAmplitudes();
        QMap<QString, double> amplitudes = co_await std::move(reading);
        if (alive && m_amplitudeTimer)
            m_speakerAmplitudes.setValue(std::move(amplitudes));
    } catch (...) {
        // The meters keep their last values until the next poll answers.
    }
    if (alive)
        m_amplitudePollInFlight = false;
}

QCoro::Task<QMap<QString, double>> SessionMix::getSpeakerAmplitudes()
{
    QMap<QString, double> out;
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return out;
    auto reading = handle->getSpeakerAmplitudes();
    const std::vector<engine::ApiSpeakerAmplitude> list = co_await std::move(reading);
    for (const auto &a : list)
        out.insert(QString::fromStdString(a.speakerId), double(a.amplitude));
    co_return out;
}

void SessionMix::stopAmplitudePolling()
{
    if (m_amplitudeTimer) {
        m_amplitudeTimer->stop();
        m_amplitudeTimer.release()->deleteLater();
    }
    if (!m_speakerAmplitudes.value().isEmpty())
        m_speakerAmplitudes.setValue({});
}

// ---- per-word channel gains ----------------------------------------------------------

QCoro::Task<void> SessionMix::setChannelGainsForStateIndices(QString channel, qint64 start, qint64 end, int gainDb)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        co_return;
    if (start < 0 || end < start) {
        AppLogger::warning(QStringLiteral("setChannelGainsForStateIndices failed"),
                           QStringLiteral("invalid state index range ") + QString::number(start) + QStringLiteral("..")
                               + QString::number(end));
        co_return;
    }
    const SessionWatch alive = m_session.watch();
    try {
        auto setting = handle->setUnitChannelGain(uint64_t(start), uint64_t(end), channel.toStdString(), gainDb);
        co_await std::move(setting);
        if (alive)
            m_session.scheduleDebouncedSave();
    } catch (...) {
        AppLogger::warning(QStringLiteral("setChannelGainsForStateIndices failed"), std::current_exception());
    }
}

QCoro::Task<std::optional<engine::ChannelConfigInfo>> SessionMix::getChannelGainsForStateIndex(qint64 index)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle || index < 0)
        co_return std::nullopt;
    try {
        auto reading = handle->getUnitChannelConfig(uint64_t(index));
        const engine::ChannelConfigInfo info = co_await std::move(reading);
        co_return info;
    } catch (...) {
        AppLogger::warning(QStringLiteral("getChannelGainsForStateIndex failed"), std::current_exception());
        co_return std::nullopt;
    }
}

} // namespace corvane
