/*
 * Cuts a string after a number of graphemes by stepping a boundary finder through it.
 */
#include "editor_ui/utils/graphemes.h"

#include <QTextBoundaryFinder>

namespace corvane::ui {

QString leadingGraphemes(const QString &text, int count)
{
    if (count <= 0 || text.isEmpty())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // With fewer graphemes than asked for, the whole text is returned.
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

} // namespace corvane::ui
