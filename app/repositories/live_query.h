#pragma once

// A live query whose rows are turned into a value: it emits at once and
// again after every committed change to a table it reads (at most once per
// its throttle). Destroying it stops it.

#include "corvane/live_guard.h"
#include "platform/sync/sync_database.h"

#include <QCoroTask>
#include <QObject>

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

template<typename T>
class LiveQuery final : public QObject {
public:
    // Turns one result into the emitted value; may await further reads.
    using Mapper = std::function<QCoro::Task<T>(sync::Rows rows)>;

    // With `distinct`, a value equal to the last one emitted is not emitted again.
    LiveQuery(std::unique_ptr<sync::QueryWatch> watch, Mapper mapper, bool distinct = false)
        : m_mapper(std::move(mapper)), m_distinct(distinct)
    {
        QObject::connect(watch.get(), &sync::QueryWatch::results, this,
                         [this](const sync::Rows &rows) { deliver(LiveGuard(this), ++m_generation, rows); });
        QObject::connect(watch.get(), &sync::QueryWatch::failed, this, [this](const QString &error) { fail(error); });
        m_source = std::move(watch);
    }

    // A live query whose values come ready-made from `source` (kept alive
    // with the query), which hands them to push() and its errors to fail().
    struct Fed {};
    explicit LiveQuery(Fed, bool distinct = false) : m_distinct(distinct) {}
    void adoptSource(std::unique_ptr<QObject> source) { m_source = std::move(source); }
    void push(const T &value)
    {
        if constexpr (std::equality_comparable<T>) {
            if (m_distinct && m_latest && *m_latest == value)
                return;
        }
        m_latest = value;
        if (m_onData) {
            const auto onData = m_onData;
            onData(value);
        }
    }

    // Where values and errors go. A later call replaces the listeners.
    void listen(std::function<void(const T &)> onData, std::function<void(const QString &)> onError = {})
    {
        m_onData = std::move(onData);
        m_onError = std::move(onError);
    }

    void fail(const QString &error)
    {
        if (m_onError) {
            const auto onError = m_onError;
            onError(error);
        }
    }

    // The last value emitted, if any.
    const std::optional<T> &latest() const { return m_latest; }

private:
    static QCoro::Task<void> deliver(LiveGuard<LiveQuery> self, quint64 generation, sync::Rows rows)
    {
        auto mapper = self->m_mapper;
        std::optional<T> value;
        QString error;
        try {
            value.emplace(co_await mapper(std::move(rows)));
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (!self || generation != self->m_generation)
            co_return; // a newer result is on its way, or the query is gone
        if (!value) {
            self->fail(error);
            co_return;
        }
        self->push(*value);
    }

    std::unique_ptr<QObject> m_source;
    Mapper m_mapper;
    bool m_distinct;
    quint64 m_generation = 0;
    std::optional<T> m_latest;
    std::function<void(const T &)> m_onData;
    std::function<void(const QString &)> m_onError;
};

// A live query that maps each result synchronously.
template<typename T>
std::unique_ptr<LiveQuery<T>> makeLiveQuery(std::unique_ptr<sync::QueryWatch> watch,
                                            std::function<T(const sync::Rows &)> map, bool distinct = false)
{
    auto mapper = [map = std::move(map)](sync::Rows rows) -> QCoro::Task<T> { co_return map(rows); };
    return std::make_unique<LiveQuery<T>>(std::move(watch), std::move(mapper), distinct);
}

// A live query that only says "changed" (a bare signal per new result).
using LiveSignal = LiveQuery<sync::Rows>;

} // namespace corvane
