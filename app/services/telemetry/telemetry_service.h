#pragma once

// Usage events of the word-timing dialog, recorded as rows of the synced
// `telemetry` table (the sync service uploads them like any other row).

#include "app/app_export.h"
#include "corvane/clock.h"
#include "engine_abi/records.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class TelemetryRepository;

// A JSON object whose keys keep the order they were added in.
class OrderedJsonObject {
public:
    OrderedJsonObject &add(const QString &key, const QJsonValue &value);
    OrderedJsonObject &add(const QString &key, const OrderedJsonObject &value);
    QString toJson() const;

private:
    QList<QPair<QString, QString>> m_fields; // key, encoded value
};

class CORVANE_APP_EXPORT TelemetryService final : public QObject {
    Q_OBJECT
public:
    static constexpr const char *wordVolumeAdjustment = "word_volume_adjustment";
    static constexpr const char *wordTimingRecalibration = "word_timing_recalibration";
    static constexpr int payloadVersion = 1;

    using OwnerIdSource = std::function<std::optional<QString>()>;
    using IdSource = std::function<QString()>;

    TelemetryService(std::shared_ptr<TelemetryRepository> repository, OwnerIdSource ownerId, IdSource newId = {},
                     const Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~TelemetryService() override;

    struct WordTimes {
        qint64 startMs = 0;
        qint64 endMs = 0;
    };

    QCoro::Task<void> recordWordVolumeAdjustment(QString recordingId, QString audioFileId, quint64 unitId,
                                                 int stateIndex, QString compositionId, QString word,
                                                 double origGainDb, double newGainDb);
    // A none outcome: there was no recalibration result for that side.
    QCoro::Task<void> recordWordTimingRecalibration(QString recordingId, QString audioFileId, quint64 unitId,
                                                    int stateIndex, QString compositionId, QString word,
                                                    WordTimes orig, WordTimes after,
                                                    std::optional<engine::SideOutcome> leftOutcome,
                                                    std::optional<engine::SideOutcome> rightOutcome);
    // Writes one row; never fails (a failure is logged and the event dropped).
    QCoro::Task<void> record(OrderedJsonObject payload, QString recordingId, QString type);

private:
    std::shared_ptr<TelemetryRepository> m_repository;
    OwnerIdSource m_ownerId;
    IdSource m_newId;
    const Clock &m_clock;
};

} // namespace corvane
