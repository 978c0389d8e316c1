#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/state/observables.h"
#include "app/state/recording/transcript_edit_types.h"
#include "corvane/clock.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace corvane {

class SessionCore;

// The mix of an open recording: master and speaker gains (live while a fader
// moves, committed when it is released), one observable gain per speaker,
// spatial placement, per-word channel gains and the speaker meters, a 16 ms
// poll that runs while at least one panel holds it.
class CORVANE_APP_EXPORT SessionMix {
public:
    static constexpr std::chrono::milliseconds meterInterval{16};

    explicit SessionMix(SessionCore &session);
    ~SessionMix();

    QCoro::Task<EditResult> setMasterGain(double gainDb);
    QCoro::Task<double> getMasterGain();
    QCoro::Task<EditResult> setSpeakerGain(QString speaker, double gainDb);
    void setSpeakerGainLive(const QString &speaker, double gainDb);
    QCoro::Task<double> getSpeakerGain(QString speaker);
    void primeSpeakerGain(const QString &speaker, double gainDb);
    ObservableReal &speakerGainNotifierFor(const QString &speaker);

    // Engine failures of these two pass to the caller.
    QCoro::Task<void> setSpatialEnabled(bool enabled);
    QCoro::Task<void> setSpeakerSpatial(QString speaker, int angle);
    void setSpeakerSpatialLive(const QString &speaker, int angle);
    QCoro::Task<int> getSpeakerSpatial(QString speaker);
    QCoro::Task<bool> canEnableSpatial();

    void retainSpeakerAmplitudes();
    void releaseSpeakerAmplitudes();
    QCoro::Task<QMap<QString, double>> getSpeakerAmplitudes();
    ObservableAmplitudes &speakerAmplitudes() { return m_speakerAmplitudes; }
    int amplitudeRetainCount() const { return m_amplitudeRetainCount; }
    bool metersPolling() const { return m_amplitudeTimer != nullptr; }

    ObservableCount &waveformRefetchSignal() { return m_waveformRefetchSignal; }

    QCoro::Task<void> setChannelGainsForStateIndices(QString channel, qint64 start, qint64 end, int gainDb);
    QCoro::Task<std::optional<engine::ChannelConfigInfo>> getChannelGainsForStateIndex(qint64 index);

    // Close stops the meters.
    void shutdown() { stopAmplitudePolling(); }

private:
    QCoro::Task<void> pollSpeakerAmplitudes();
    void stopAmplitudePolling();
    int bumpWaveformRefetch();

    SessionCore &m_session;
    std::map<QString, std::unique_ptr<ObservableReal>> m_speakerGainNotifiers;
    ObservableAmplitudes m_speakerAmplitudes;
    ObservableCount m_waveformRefetchSignal;
    int m_amplitudeRetainCount = 0;
    std::unique_ptr<Timer> m_amplitudeTimer;
    bool m_amplitudePollInFlight = false;
};

} // namespace corvane
