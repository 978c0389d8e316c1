/*
 * Turns edits of single words into compact JSON payloads and stores each as one repository row.
 * The two event methods start from commonFields(), append their own fields and pass the object to
 * record(), which adds the row id, owner and creation time. OrderedJsonObject encodes a value when
 * it is added, so toJson() only joins finished text in insertion order.
 */
#include "app/services/telemetry/telemetry_service.h"

#include "app/models/record_time.h"
#include "app/repositories/telemetry_repository.h"
#include "app/services/app_logger.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace corvane {

namespace {

// QJsonDocument takes only an array or object as its root, so the value is wrapped in a
// one-element array and the outer brackets are cut off again: 5 becomes [5], then 5.
QString jsonText(const QJsonValue &value)
{
    const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2)); // inside "[...]"
}

// A missing outcome is written as an explicit null, so the key is present in the payload either
// way.
QJsonValue outcomeOrNull(const std::optional<engine::SideOutcome> &outcome)
{
    if (!outcome)
        return QJsonValue(QJsonValue::Null);
    return QString::fromStdString(engine::variantName(*outcome));
}

// The fields both events share, in output order. unitId goes in as text because a double holds
// whole numbers exactly only up to 2^53; as a number, 2^53 + 1 could come back as 2^53.
OrderedJsonObject commonFields(const char *event, const QString &recordingId, const QString &audioFileId,
                               quint64 unitId, int stateIndex, const QString &compositionId, const QString &word)
{
    OrderedJsonObject o;
    o.add(QStringLiteral("event"), QString::fromLatin1(event))
        .add(QStringLiteral("v"), TelemetryService::payloadVersion)
        .add(QStringLiteral("recordingId"), recordingId)
        .add(QStringLiteral("veskId"), QJsonValue(QJsonValue::Null))
        .add(QStringLiteral("audioFileId"), audioFileId)
        .add(QStringLiteral("unitId"), QString::number(unitId)) // unsigned 64-bit, as text
        .add(QStringLiteral("stateIndex"), stateIndex)
        .add(QStringLiteral("compositionId"), compositionId)
        .add(QStringLiteral("word"), word);
    return o;
}

OrderedJsonObject times(const TelemetryService::WordTimes &t)
{
    OrderedJsonObject o;
    o.add(QStringLiteral("startMs"), t.startMs).add(QStringLiteral("endMs"), t.endMs);
    return o;
}

} // namespace

// The key passes through the same encoder as the value, so quotes inside it are escaped.
// Duplicates are not looked for: a key added twice is written twice.
OrderedJsonObject &OrderedJsonObject::add(const QString &key, const QJsonValue &value)
{
    m_fields << qMakePair(jsonText(key), jsonText(value));
    return *this;
}

// The nested object is encoded at this moment; fields added to it later do not show up here.
OrderedJsonObject &OrderedJsonObject::add(const QString &key, const OrderedJsonObject &value)
{
    m_fields << qMakePair(jsonText(key), value.toJson());
    return *this;
}

// Keys and values are already JSON text, so nothing is escaped again. Fields a = 1 and b = "x"
// give {"a":1,"b":"x"}, and no fields give {}.
QString OrderedJsonObject::toJson() const
{
    QStringList parts;
    for (const auto &[key, value] : m_fields)
        parts << key + QLatin1Char(':') + value;
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

// An empty newId falls back to newRowId. The clock is held by reference and must outlive the
// service.
TelemetryService::TelemetryService(std::shared_ptr<TelemetryRepository> repository, OwnerIdSource ownerId,
                                   IdSource newId, const Clock &clock, QObject *parent)
    : QObject(parent),
      m_repository(std::move(repository)),
      m_ownerId(std::move(ownerId)),
      m_newId(newId ? std::move(newId) : IdSource(newRowId)),
      m_clock(clock)
{
}

TelemetryService::~TelemetryService() = default;

QCoro::Task<void> TelemetryService::recordWordVolumeAdjustment(QString recordingId, QString audioFileId,
                                                               quint64 unitId, int stateIndex, QString compositionId,
                                                               QString word, double origGainDb, double newGainDb)
{
    OrderedJsonObject payload =
        commonFields(wordVolumeAdjustment, recordingId, audioFileId, unitId, stateIndex, compositionId, word);
    payload.add(QStringLiteral("origGainDb"), origGainDb).add(QStringLiteral("newGainDb"), newGainDb);
    co_await record(payload, recordingId, QString::fromLatin1(wordVolumeAdjustment));
}

QCoro::Task<void> TelemetryService::recordWordTimingRecalibration(QString recordingId, QString audioFileId,
                                                                  quint64 unitId, int stateIndex, QString compositionId,
                                                                  QString word, WordTimes orig, WordTimes after,
                                                                  std::optional<engine::SideOutcome> leftOutcome,
                                                                  std::optional<engine::SideOutcome> rightOutcome)
{
    OrderedJsonObject payload =
        commonFields(wordTimingRecalibration, recordingId, audioFileId, unitId, stateIndex, compositionId, word);
    payload.add(QStringLiteral("orig"), times(orig))
        .add(QStringLiteral("after"), times(after))
        .add(QStringLiteral("leftOutcome"), outcomeOrNull(leftOutcome))
        .add(QStringLiteral("rightOutcome"), outcomeOrNull(rightOutcome));
    co_await record(payload, recordingId, QString::fromLatin1(wordTimingRecalibration));
}

QCoro::Task<void> TelemetryService::record(OrderedJsonObject payload, QString recordingId, QString type)
{
    try {
        const std::optional<QString> owner = m_ownerId ? m_ownerId() : std::nullopt;
        // An unset source, no value and an empty string all count as having no owner. The event is
        // then dropped, not queued for later.
        if (!owner || owner->isEmpty()) {
            AppLogger::warning(QStringLiteral("TelemetryService.record: skipping — no owner id yet"));
            co_return;
        }
        // This copy lives in the coroutine frame and keeps the repository alive while the insert
        // is suspended, even if the service goes away meanwhile.
        auto repository = m_repository;
        // Thrown to reach the handler below, so a missing repository is logged in the same way as
        // a failed insert.
        if (!repository)
            throw std::runtime_error("Database not initialized");
        const QString id = m_newId();
        const QString json = payload.toJson();
        const QString createdAt = utcIsoTimestamp(m_clock.now());
        co_await repository->insert(id, *owner, type, json, recordingId, createdAt);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("TelemetryService.record failed"), LogText(e));
    }
}

} // namespace corvane
