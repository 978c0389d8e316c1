/*
 * Turns a text into spans of misspelled words with suggestions, one request at a time. Requests
 * queue through a chain of gates: each puts its own gate at the tail, waits for the one before it
 * and opens its own when it ends. In its turn a request settles the language, looks for a cached
 * result and only then has the client check the text.
 */
#include "spell_check/vesk_spell_check_service.h"

#include <QCoreApplication>

#include <algorithm>

namespace corvane {

VeskSpellCheckService::VeskSpellCheckService(const VeskSpellCheck &client)
    : m_client(client)
    , m_tail(std::make_shared<Gate>(Gate{true, {}}))
{
}

QString VeskSpellCheckService::languageTag(const QLocale &locale)
{
    QString tag = locale.name();
    // QLocale names "en_US" become tags such as "en-US".
    tag.replace(QLatin1Char('_'), QLatin1Char('-'));
    return tag;
}

void VeskSpellCheckService::openGate(const std::shared_ptr<Gate> &gate)
{
    gate->done = true;
    // Taking the handle out of the gate means a waiter is resumed at most once.
    const auto waiter = std::exchange(gate->waiter, {});
    if (!waiter)
        return;
    // The next request resumes from the event loop rather than inside this
    // one's completion, so a long queue never nests.
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    else
        waiter.resume();
}

QCoro::Task<std::optional<QList<SuggestionSpan>>> VeskSpellCheckService::fetchSpellCheckSuggestions(QLocale locale,
                                                                                                    QString text)
{
    auto previous = std::exchange(m_tail, std::make_shared<Gate>());
    // With requests A, B and C in a row, B waits on A's gate and C on B's. The copy is needed
    // because m_tail moves on when another request arrives.
    const auto mine = m_tail;
    if (!previous->done)
        co_await GateAwaiter{previous};
    previous.reset();
    // Opens the way for the next request however this one ends.
    struct Release {
        std::shared_ptr<Gate> gate;
        ~Release() { openGate(gate); }
    } release{mine};
    co_return co_await fetch(std::move(locale), std::move(text));
}

QCoro::Task<bool> VeskSpellCheckService::availability(QString tag, std::optional<QString> language)
{
    const auto it = m_availability.constFind(tag);
    if (it != m_availability.constEnd())
        co_return it.value();
    const bool available = co_await m_client.isAvailable(language);
    // Not reached when the client throws, so a failed query is asked again; false is kept just
    // like true.
    m_availability.insert(tag, available);
    co_return available;
}

QCoro::Task<VeskSpellCheckService::LanguageChoice> VeskSpellCheckService::resolveLanguage(QLocale locale)
{
    const QString tag = languageTag(locale);
    if (co_await availability(tag, tag))
        co_return LanguageChoice{true, tag};
    // The spell checker may still pick a language of its own.
    const bool any = co_await availability(QString(), std::nullopt);
    co_return LanguageChoice{any, std::nullopt};
}

QCoro::Task<std::optional<QList<SuggestionSpan>>> VeskSpellCheckService::fetch(QLocale locale, QString text)
{
    const LanguageChoice choice = co_await resolveLanguage(locale);
    // nullopt says no checking is possible, an empty list that no misspelling was found; an empty
    // text is therefore tested only afterwards.
    if (!choice.available)
        co_return std::nullopt;
    QList<SuggestionSpan> spans;
    if (text.isEmpty())
        co_return spans;
    if (const auto *cached = m_results.find(text))
        co_return *cached;

    const QList<SpellError> errors = co_await m_client.check(text, choice.language);
    const qint64 size = text.size();
    for (const SpellError &error : errors) {
        const qint64 start = std::clamp<qint64>(error.start, 0, size);
        // The sum is made in 64 bits so it cannot overflow. In a text of 10 units, start 8 with
        // length 5 gives 8 to 10; a negative length gives an empty range, skipped below.
        const qint64 end = std::clamp<qint64>(qint64(error.start) + error.length, start, size);
        if (start >= end)
            continue;
        const QString word = text.mid(start, end - start);
        QStringList suggestions;
        if (error.replacement) {
            suggestions = {*error.replacement};
        } else if (const auto *known = m_suggestions.find(word)) {
            suggestions = *known;
        } else {
            suggestions = co_await m_client.suggest(word, choice.language);
            // The whole list is cached; only the span's copy is cut to maxSuggestions.
            m_suggestions.insert(word, suggestions);
        }
        spans.append({int(start), int(end), suggestions.mid(0, maxSuggestions)});
    }
    m_suggestions.capOnce(cacheLimit);
    m_results.capOnce(cacheLimit);
    m_results.insert(text, spans);
    co_return spans;
}

} // namespace corvane
