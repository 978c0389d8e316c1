/*
 * Completes each captured message, exception or finished transaction with the client's tags, user,
 * release and contexts, then stores it in a bounded history and, when a transport is set, in a
 * send queue. Capturing never sends: flush() starts one drain coroutine that empties the queue in
 * order, and flushes that overlap wait for that same drain through flushWake. init() has to run
 * before anything is captured, because a disabled client drops reports, while tags, user and
 * transport may be set earlier. Coroutines here check a LiveGuard after waiting, since the client
 * can be destroyed meanwhile.
 */
#include "platform/crash/crash_reporter.h"

#include "corvane/clock.h"
#include "corvane/live_guard.h"
#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"

#include <QCoroSignal>
#include <QDebug>
#include <QPointer>
#include <QRandomGenerator>
#include <QUuid>

#include <cxxabi.h>
#include <typeinfo>

namespace corvane::platform {

namespace {

CrashReporter *g_shared = nullptr;

QString demangled(const char *name)
{
    // __cxa_demangle allocates its result with malloc, so it is released with free, which also
    // accepts the null of a failed call. On failure the mangled name is used as it is.
    int status = 0;
    char *text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString result = status == 0 && text ? QString::fromUtf8(text) : QString::fromUtf8(name);
    std::free(text);
    return result;
}

// Rethrowing is how the object behind an exception_ptr is reached. The pointer must not be null,
// which captureException checks before calling.
CrashException describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // typeid on a reference to a polymorphic class gives the dynamic type, so a
        // std::runtime_error is reported under its own name and not as std::exception.
        return CrashException{demangled(typeid(e).name()), QString::fromUtf8(e.what()), {}};
    } catch (...) {
        return CrashException{QStringLiteral("unknown"), QStringLiteral("unknown error"), {}};
    }
}

} // namespace

CrashReporter::CrashReporter(const Clock &clock, TimerFactory &timers, QObject *parent)
    : QObject(parent), m_clock(clock), m_timers(timers)
{
}

CrashReporter::~CrashReporter()
{
    // Another client may have been made the shared one since, and its pointer must survive this
    // destructor.
    if (g_shared == this)
        g_shared = nullptr;
}

void CrashReporter::init(CrashReportOptions options)
{
    m_options = std::move(options);
    if (!m_options.random)
        m_options.random = [] { return QRandomGenerator::global()->generateDouble(); };
    // With a limit of 0, keep() would remove the event it had just added, although the caller gets
    // its id.
    if (m_options.maxEvents < 1)
        m_options.maxEvents = 1;
    // A transport given beforehand wins over the project address. Without either, nothing enters
    // the send queue and flush() reports Done at once.
    if (!m_transport) {
        if (auto address = parseCrashProjectAddress(m_options.projectAddress))
            m_transport = std::make_unique<HttpCrashTransport>(*address);
    }
    m_enabled = true;
    // Not awaited: init() returns while the native side may still be answering, and reports
    // captured before the answer go without its contexts.
    loadNativeContexts(m_options.nativeSide ? m_options.nativeSide : &ChannelRegistry::instance());
}

QCoro::Task<void> CrashReporter::loadNativeContexts(ChannelRegistry *registry)
{
    const LiveGuard guard(this);
    QVariant contexts;
    try {
        co_await registry->invoke(channels::crashReporting, QStringLiteral("initNativeSdk"));
        contexts = co_await registry->invoke(channels::crashReporting, QStringLiteral("loadContexts"));
    } catch (const MissingChannelError &) {
        co_return; // no native side: reports go without its contexts
    } catch (const std::exception &e) {
        qWarning().noquote() << "[crash] the native side gave no contexts:" << e.what();
        co_return;
    }
    // Replaces the whole set; an answer that is not a map converts to an empty one.
    if (guard)
        guard->m_contexts = QJsonObject::fromVariantMap(contexts.toMap());
}

void CrashReporter::setTransport(std::unique_ptr<CrashTransport> transport)
{
    m_transport = std::move(transport);
}

void CrashReporter::setTag(const QString &key, const QString &value)
{
    m_tags.insert(key, value);
}

void CrashReporter::removeTag(const QString &key)
{
    m_tags.remove(key);
}

void CrashReporter::setUser(std::optional<CrashUser> user)
{
    m_user = std::move(user);
}

QString CrashReporter::captureMessage(const QString &message, CrashLevel level, const QStringList &fingerprint)
{
    CrashEvent event;
    event.level = level;
    event.message = message;
    event.fingerprint = fingerprint;
    return captureEvent(std::move(event));
}

QString CrashReporter::captureException(std::exception_ptr error, const QString &stackTrace, CrashLevel level,
                                        const QStringList &fingerprint,
                                        const std::function<void(CrashEvent &)> &scope)
{
    CrashEvent event;
    event.level = level;
    event.fingerprint = fingerprint;
    // A null error still gives an event, only without exception details.
    if (error) {
        CrashException exception = describe(error);
        exception.stackTrace = stackTrace;
        event.throwable = exception.value;
        event.exceptions.append(exception);
    }
    // Runs before captureEvent() fills in the client's values, so whatever it sets takes
    // precedence.
    if (scope)
        scope(event);
    return captureEvent(std::move(event), CrashHint{error});
}

QString CrashReporter::captureEvent(CrashEvent event, const CrashHint &hint)
{
    if (!m_enabled)
        return {};
    event.kind = CrashEvent::Kind::Event;
    if (event.eventId.isEmpty())
        event.eventId = newEventId();
    if (!event.timestamp.isValid())
        event.timestamp = m_clock.now();
    // The event's own tags win: if it has "screen" as "login" and the client has "screen" as
    // "home", "login" stays.
    for (auto it = m_tags.cbegin(); it != m_tags.cend(); ++it) {
        if (!event.tags.contains(it.key()))
            event.tags.insert(it.key(), it.value());
    }
    if (!event.user)
        event.user = m_user;
    if (event.environment.isEmpty())
        event.environment = m_options.environment;
    if (event.release.isEmpty())
        event.release = m_options.release;
    for (auto it = m_contexts.constBegin(); it != m_contexts.constEnd(); ++it) {
        if (!event.contexts.contains(it.key()))
            event.contexts.insert(it.key(), it.value());
    }
    // The filter comes after all the filling in, so it sees the event as it would be kept.
    if (m_options.beforeSend) {
        auto filtered = m_options.beforeSend(std::move(event), hint);
        if (!filtered)
            return {};
        event = std::move(*filtered);
    }
    // Read after the filter, which may have changed the id, and before the event is moved away.
    const QString id = event.eventId;
    keep(std::move(event));
    return id;
}

std::shared_ptr<CrashTransaction> CrashReporter::startTransaction(const QString &name, const QString &operation,
                                                                  bool alwaysSampled)
{
    bool sampled = false;
    // The comparison is strict and the number lies in [0, 1), so a rate of 0 samples nothing and a
    // rate of 1 everything. At 0.2, a draw of 0.19 is sampled and one of 0.2 is not.
    if (m_enabled)
        sampled = alwaysSampled || m_options.random() < m_options.tracesSampleRate;
    return CrashTransaction::create(this, m_clock, name, operation, sampled);
}

// Unlike captureEvent(), this skips the filter and overwrites id, user, environment, release and
// contexts; only tags set on the transaction are preserved.
void CrashReporter::captureTransaction(CrashEvent transaction)
{
    if (!m_enabled)
        return;
    transaction.kind = CrashEvent::Kind::Transaction;
    transaction.eventId = newEventId();
    for (auto it = m_tags.cbegin(); it != m_tags.cend(); ++it) {
        if (!transaction.tags.contains(it.key()))
            transaction.tags.insert(it.key(), it.value());
    }
    transaction.user = m_user;
    transaction.environment = m_options.environment;
    transaction.release = m_options.release;
    transaction.contexts = m_contexts;
    keep(std::move(transaction));
}

void CrashReporter::keep(CrashEvent event)
{
    const int limit = m_options.maxEvents;
    if (m_transport) {
        // Queued only if a transport exists now; one set later does not receive events captured
        // before it.
        m_pending.append(event);
        while (m_pending.size() > limit)
            m_pending.removeFirst();
    }
    m_history.append(std::move(event));
    while (m_history.size() > limit)
        m_history.removeFirst();
}

QCoro::Task<CrashReporter::FlushOutcome> CrashReporter::flush(std::chrono::milliseconds timeout)
{
    if (!m_transport)
        co_return FlushOutcome::Done;
    if (!m_draining) {
        if (m_pending.isEmpty())
            co_return FlushOutcome::Done;
        // The drain can finish before this call returns, for instance when a send fails without
        // suspending, so m_draining is tested again below.
        startDrain();
    }
    if (m_draining) {
        const LiveGuard guard(this);
        bool expired = false;
        auto timer = m_timers.createTimer();
        // The timeout uses the same signal as the end of the drain, so one wait covers both. Other
        // waiting flushes wake too, find neither of their conditions met and wait again.
        connect(timer.get(), &Timer::timeout, this, [this, &expired] {
            expired = true;
            emit flushWake();
        });
        timer->start(timeout, true);
        while (m_draining && !expired) {
            co_await qCoro(this, &CrashReporter::flushWake);
            if (!guard)
                co_return FlushOutcome::DeliveryFailed;
        }
        // Only the waiting ends here; the drain is not cancelled.
        if (expired)
            co_return FlushOutcome::TimedOut;
    }
    co_return m_lastDrainOk ? FlushOutcome::Done : FlushOutcome::DeliveryFailed;
}

QCoro::Task<CrashReporter::FlushOutcome> CrashReporter::close(std::chrono::milliseconds timeout)
{
    const LiveGuard guard(this);
    const FlushOutcome flushed = co_await flush(timeout);
    // Disabled only after the flush, so events captured while it waits are still accepted. This
    // happens whatever the outcome was.
    if (guard)
        m_enabled = false;
    co_return flushed;
}

void CrashReporter::startDrain()
{
    // Both flags are set before drain() starts, because it may complete at once and its results
    // would otherwise be overwritten.
    m_draining = true;
    m_lastDrainOk = true;
    drain(); // runs on its own; flushes wait for flushWake
}

QCoro::Task<void> CrashReporter::drain()
{
    const LiveGuard guard(this);
    bool ok = true;
    while (!m_pending.isEmpty() && m_transport) {
        // A copy, because captures during the send can trim the queue and remove this very
        // element.
        const CrashEvent event = m_pending.first();
        try {
            co_await m_transport->send(event);
        } catch (...) {
            ok = false;
        }
        if (!guard)
            co_return;
        // Stopping at the first failure leaves the failed event at the front, so the next flush
        // retries it before later ones.
        if (!ok)
            break;
        // The queue may have been trimmed while sending: drop by id.
        for (int i = 0; i < m_pending.size(); ++i) {
            // With a limit of 3 and A being sent from A, B, C, a new D trims the queue to B, C, D.
            // Removing the first element would then lose B unsent.
            if (m_pending[i].eventId == event.eventId) {
                m_pending.removeAt(i);
                break;
            }
        }
    }
    // The result and the flag are stored before the signal, since woken flushes read both.
    m_lastDrainOk = ok;
    m_draining = false;
    emit flushWake();
}

QString CrashReporter::newEventId() const
{
    // Id128 writes the UUID as 32 hex digits without braces or dashes.
    return QUuid::createUuid().toString(QUuid::Id128);
}

CrashReporter *CrashReporter::shared()
{
    return g_shared;
}

// Stores a plain pointer without taking ownership; the destructor clears it if it still points to
// that client.
void CrashReporter::setShared(CrashReporter *client)
{
    g_shared = client;
}

} // namespace corvane::platform
