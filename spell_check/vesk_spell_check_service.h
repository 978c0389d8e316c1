#pragma once

#include "spell_check/vesk_spell_check.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

namespace corvane {

// A range of a checked text (UTF-16 offsets, end exclusive) and the
// corrections offered for it.
struct SuggestionSpan {
    int start = 0;
    int end = 0;
    QStringList suggestions;

    bool operator==(const SuggestionSpan &) const = default;
};

// The spell-check service of a text field: turns the field's text into
// underlined ranges with their corrections.
//
// Requests run one at a time, in the order they were made; a failed request
// does not hold up later ones. Availability per language, the spans of each
// checked text and the corrections of each word are cached.
class VeskSpellCheckService {
public:
    static constexpr int maxSuggestions = 5;
    static constexpr int cacheLimit = 256;

    explicit VeskSpellCheckService(const VeskSpellCheck &client = VeskSpellCheck::instance());
    VeskSpellCheckService(const VeskSpellCheckService &) = delete;
    VeskSpellCheckService &operator=(const VeskSpellCheckService &) = delete;

    // The spans of `text` checked in the language of `locale`, or none when
    // spell checking is not available. Fails with the exception of a failed
    // channel call.
    QCoro::Task<std::optional<QList<SuggestionSpan>>> fetchSpellCheckSuggestions(QLocale locale, QString text);

    // The language tag under which `locale` is asked for ("en-US").
    static QString languageTag(const QLocale &locale);

private:
    // A map that remembers the order its keys were first stored in, so the
    // oldest entry can be dropped.
    template<typename V>
    class InsertionOrderedCache {
    public:
        const V *find(const QString &key) const
        {
            const auto it = m_values.constFind(key);
            return it == m_values.constEnd() ? nullptr : &it.value();
        }
        void insert(const QString &key, V value)
        {
            if (!m_values.contains(key))
                m_order.push_back(key);
            m_values.insert(key, std::move(value));
        }
        // Drops the oldest entry when the cache holds `limit` entries or more.
        void capOnce(int limit)
        {
            if (m_values.size() >= limit && !m_order.empty()) {
                m_values.remove(m_order.front());
                m_order.pop_front();
            }
        }
        int size() const { return static_cast<int>(m_values.size()); }

    private:
        QHash<QString, V> m_values;
        std::deque<QString> m_order;
    };

    // Completion of one queued request; the next request waits on it.
    struct Gate {
        bool done = false;
        std::coroutine_handle<> waiter;
    };
    struct GateAwaiter {
        std::shared_ptr<Gate> gate;
        bool await_ready() const noexcept { return gate->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { gate->waiter = handle; }
        void await_resume() const noexcept {}
    };
    static void openGate(const std::shared_ptr<Gate> &gate);

    struct LanguageChoice {
        bool available = false;
        std::optional<QString> language;
    };
    QCoro::Task<bool> availability(QString tag, std::optional<QString> language);
    QCoro::Task<LanguageChoice> resolveLanguage(QLocale locale);
    QCoro::Task<std::optional<QList<SuggestionSpan>>> fetch(QLocale locale, QString text);

    const VeskSpellCheck &m_client;
    QHash<QString, bool> m_availability;
    InsertionOrderedCache<QStringList> m_suggestions;
    InsertionOrderedCache<QList<SuggestionSpan>> m_results;
    std::shared_ptr<Gate> m_tail;
};

} // namespace corvane
