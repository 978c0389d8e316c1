/*
 * Turns assistant replies and tool results into short texts for display and comparison. The three
 * helpers are independent and keep no state beyond their patterns, which are built once on first
 * use. Input that fits no rule is handed back unchanged or gives an empty text, not an error.
 */
#include "app/state/assistant/editor_text_utils.h"

#include "app/services/assistant/json_rules.h"

#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>

namespace corvane {

using json_rules::valueText;

std::pair<QString, QStringList> EditorTextUtils::parseMessageWithSuggestions(const QString &text)
{
    // Needs a heading up to its colon and at least one numbered line. "Done.\nNext steps:\n1. Trim
    // intro.\n2. Add music" gives "Done." with "Trim intro" and "Add music".
    static const QRegularExpression block(
        QStringLiteral(R"((Here are some[^:]*:|Suggested[^:]*:|Some suggestions[^:]*:|Next steps[^:]*:)\s*\n?((?:\s*\d+\.\s+.+\n?)+))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression item(QStringLiteral(R"(\d+\.\s+(.+))"));
    const QRegularExpressionMatch match = block.match(text);
    if (!match.hasMatch())
        return {text, {}};
    // Just the first block is cut out, and the text after it is kept.
    const QString rest = (text.left(match.capturedStart()) + text.mid(match.capturedEnd())).trimmed();
    QStringList suggestions;
    auto items = item.globalMatch(match.captured(2));
    while (items.hasNext()) {
        QString s = items.next().captured(1).trimmed();
        // Takes off a single full stop, so "Wait..." becomes "Wait..".
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
        if (!s.isEmpty())
            suggestions << s;
    }
    return {rest, suggestions};
}

QString EditorTextUtils::normalizeSuggestionLabel(const QString &text)
{
    static const QRegularExpression other(QStringLiteral("[^a-z0-9 ]"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    // Lowercasing comes first because the pattern keeps a-z and would blank out capitals. "Add
    // B-roll!" becomes "add b roll".
    QString s = text.toLower();
    s.replace(other, QStringLiteral(" "));
    s.replace(spaces, QStringLiteral(" "));
    return s.trimmed();
}

// The first key present wins, so a result with both deleted_count and success is described by its
// count.
QString EditorTextUtils::getToolResultSummary(const QJsonObject &result)
{
    auto has = [&](const char *key) { return result.contains(QLatin1String(key)); };
    auto text = [&](const char *key) { return valueText(result.value(QLatin1String(key))); };
    if (has("deleted_count"))
        return QStringLiteral("Deleted ") + text("deleted_count") + QStringLiteral(" words");
    if (has("replaced_count"))
        return QStringLiteral("Replaced ") + text("replaced_count") + QStringLiteral(" occurrence(s)");
    if (has("total_count"))
        return QStringLiteral("Found ") + text("total_count") + QStringLiteral(" matches");
    if (has("word_count"))
        return text("word_count") + QStringLiteral(" words");
    // Just the JSON boolean true counts as success; 1 or "true" gives "Failed".
    if (has("success"))
        return result.value(QLatin1String("success")) == QJsonValue(true) ? QStringLiteral("Completed")
                                                                           : QStringLiteral("Failed");
    if (has("description"))
        return text("description");
    return QString();
}

} // namespace corvane
