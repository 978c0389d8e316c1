/*
 * Times a transaction and the spans inside it, and hands the result to the client when the
 * transaction finishes. Spans refer to their transaction weakly and add their record to its flat
 * list on finish(), where parent ids express the nesting. A span must therefore finish before its
 * transaction, or it is dropped. Unsampled transactions give out working objects that record
 * nothing, so callers need no separate path.
 */
#include "platform/crash/crash_transaction.h"

#include "corvane/clock.h"
#include "platform/crash/crash_reporter.h"

#include <QUuid>

namespace corvane::platform {

namespace {

// Takes the leading digits of a random UUID, so length can be at most 32.
QString randomHex(int length)
{
    return QUuid::createUuid().toString(QUuid::Id128).left(length);
}

} // namespace

CrashSpan::CrashSpan(std::weak_ptr<CrashTransaction> owner, CrashSpanRecord record)
    : m_owner(std::move(owner)), m_record(std::move(record))
{
}

std::shared_ptr<CrashSpan> CrashSpan::startChild(const QString &operation, const QString &description)
{
    auto owner = m_owner.lock();
    // No owner means the transaction is gone, or was unsampled or finished when this span began.
    // The child is then a blank span with an empty id, so callers never get null.
    if (!owner)
        return std::shared_ptr<CrashSpan>(new CrashSpan({}, CrashSpanRecord{}));
    auto child = owner->startChild(operation, description);
    // The transaction made the child under its root span; here it is moved under this one.
    child->m_record.parentSpanId = m_record.spanId;
    return child;
}

void CrashSpan::finish(SpanStatus status)
{
    if (m_finished)
        return;
    // Set before the owner is looked up, so a span that is not recorded still reports itself
    // finished.
    m_finished = true;
    auto owner = m_owner.lock();
    if (!owner)
        return;
    m_record.status = status;
    m_record.end = owner->m_clock.now();
    owner->addSpan(m_record);
}

CrashTransaction::CrashTransaction(CrashReporter *client, const Clock &clock, bool sampled)
    : m_client(client), m_clock(clock), m_sampled(sampled)
{
}

std::shared_ptr<CrashTransaction> CrashTransaction::create(CrashReporter *client, const Clock &clock,
                                                          const QString &name, const QString &operation,
                                                          bool sampled)
{
    // The constructor is private, which rules out make_shared. The object must be held by a
    // shared_ptr for weak_from_this() to work in startChild().
    std::shared_ptr<CrashTransaction> t(new CrashTransaction(client, clock, sampled));
    t->m_event.kind = CrashEvent::Kind::Transaction;
    t->m_event.transaction = name;
    t->m_event.operation = operation;
    t->m_event.startTimestamp = clock.now();
    t->m_rootSpanId = t->newSpanId();
    return t;
}

std::optional<SpanStatus> CrashTransaction::status() const
{
    // The stored status starts as Ok, so without this check a running transaction would look
    // successful.
    if (!m_finished)
        return std::nullopt;
    return m_event.status;
}

void CrashTransaction::setTag(const QString &key, const QString &value)
{
    if (!m_sampled || m_finished)
        return;
    m_event.tags.insert(key, value);
}

void CrashTransaction::setMeasurement(const QString &name, double value, const QString &unit)
{
    if (!m_sampled || m_finished)
        return;
    m_event.measurements.insert(name, CrashMeasurement{value, unit});
}

std::shared_ptr<CrashSpan> CrashTransaction::startChild(const QString &operation, const QString &description)
{
    CrashSpanRecord record;
    record.spanId = newSpanId();
    record.parentSpanId = m_rootSpanId;
    record.operation = operation;
    record.description = description;
    record.start = m_clock.now();
    // Spans of an unsampled transaction are never recorded.
    std::weak_ptr<CrashTransaction> owner;
    // Left empty otherwise, which makes the span's finish() and its children record nothing.
    if (m_sampled && !m_finished)
        owner = weak_from_this();
    return std::shared_ptr<CrashSpan>(new CrashSpan(owner, record));
}

void CrashTransaction::addSpan(const CrashSpanRecord &record)
{
    // Catches spans that began in time but finish after the transaction, whose event has already
    // been handed over.
    if (!m_sampled || m_finished)
        return;
    m_event.spans.append(record);
}

void CrashTransaction::finish(SpanStatus status)
{
    if (m_finished)
        return;
    m_finished = true;
    m_event.status = status;
    // The event's timestamp serves as the end time, paired with startTimestamp from create().
    m_event.timestamp = m_clock.now();
    // m_client is a QPointer and turns null when the client is destroyed, so a transaction may
    // outlive it.
    if (m_sampled && m_client)
        m_client->captureTransaction(m_event);
}

QString CrashTransaction::newSpanId() const
{
    return randomHex(16);
}

} // namespace corvane::platform
