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

void foldCaseKeepingLength(QStringView text, QChar *out)
{
    const QChar *data = text.data();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = data[i];
        if (c.unicode() < 0x80) { // the common case, without table look-ups
            const char16_t u = c.unicode();
            out[i] = (u >= u'A' && u <= u'Z') ? QChar(char16_t(u + 32)) : c;
            ++i;
            continue;
        }
        const bool pair = c.isHighSurrogate() && i + 1 < n && data[i + 1].isLowSurrogate();
        const int units = pair ? 2 : 1;
        out[i] = c;
        if (pair)
            out[i + 1] = data[i + 1];
        if (pair || !c.isSurrogate()) {
            const char32_t code = pair ? QChar::surrogateToUcs4(c, data[i + 1]) : char32_t(c.unicode());
            const char32_t lower = lowerOf(code);
            if (lower != code && unitsOf(lower) == units) {
                if (units == 2) {
                    out[i] = QChar(QChar::highSurrogate(lower));
                    out[i + 1] = QChar(QChar::lowSurrogate(lower));
                } else {
                    out[i] = QChar(char16_t(lower));
                }
            }
        }
        i += units;
    }
}

QString foldCaseKeepingLength(const QString &text)
{
    QString out(text.size(), Qt::Uninitialized);
    foldCaseKeepingLength(QStringView(text), out.data());
    return out;
}

} // namespace corvane::ui
