/*
 * Counts words as the pieces between runs of Unicode white space and compares the count with two
 * inclusive limits.
 */
#include "editor_ui/selection/correct_validation.h"

#include <QRegularExpression>

namespace corvane::ui {

int countSelectionWords(const QString &text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const QString trimmed = text.trimmed();
    // Blank text counts as zero words, so it passes both limits.
    if (trimmed.isEmpty())
        return 0;
    return int(trimmed.split(whiteSpace, Qt::SkipEmptyParts).size());
}

bool isWithinCorrectWordLimit(const QString &text) { return countSelectionWords(text) <= kCorrectWordLimit; }

bool isWithinInpaintPasteLimit(const QString &text) { return countSelectionWords(text) <= kInpaintPasteWordLimit; }

} // namespace corvane::ui
