#include "editor_ui/utils/case_fold.h"

namespace corvane::ui {

namespace {

int unitsOf(char32_t c) { return QChar::requiresSurrogates(c) ? 2 : 1; }

// The simple lower case of `c`. Qt leaves a character with a special (longer)
// lower case unchanged in QChar::toLower; for those the base letter of the
// full mapping is its simple mapping (U+0130 -> "i" + U+0307 -> "i").
char32_t lowerOf(char32_t c)
{
    const char32_t simple = QChar::toLower(c);
    if (simple != c || !(QChar::isUpper(c) || QChar::isTitleCase(c)))
        return simple;
    const QString full = QString::fromUcs4(&c, 1).toLower();
    if (full.isEmpty())
        return c;
    const char32_t base = full.front().isHighSurrogate() && full.size() > 1
                              ? QChar::surrogateToUcs4(full[0], full[1])
                              : char32_t(full.front().unicode());
    for (qsizetype i = unitsOf(base); i < full.size(); ++i) {
        if (!full[i].isMark())
            return c;
    }
    return base;
}

} // namespace

QString foldCaseKeepingLength(const QString &text)
{
    QString out = text;
    QChar *data = out.data();
    const qsizetype n = out.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = data[i];
        const bool pair = c.isHighSurrogate() && i + 1 < n && data[i + 1].isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(c, data[i + 1]) : char32_t(c.unicode());
        const int units = pair ? 2 : 1;
        if (pair || !c.isSurrogate()) {
            const char32_t lower = lowerOf(code);
            if (lower != code && unitsOf(lower) == units) {
                if (units == 2) {
                    data[i] = QChar(QChar::highSurrogate(lower));
                    data[i + 1] = QChar(QChar::lowSurrogate(lower));
                } else {
                    data[i] = QChar(char16_t(lower));
                }
            }
        }
        i += units;
    }
    return out;
}

} // namespace corvane::ui
