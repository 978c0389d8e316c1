/*
 * Splits a label's text into plain and matched runs, then measures and paints them on one line.
 * The runs are made once, in the constructor, and both the size hint and the painting walk them.
 * Both must add the same chip padding, or a label given its hinted width would be cut short.
 */
#include "editor_ui/utils/search_highlight.h"

#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/utils/case_fold.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace corvane::ui {

namespace {

constexpr double kChipPadding = 2.0;
constexpr double kChipRadius = corner::xs;

} // namespace

// Joined in order, the runs give the text back: "Banana" searched for "an" gives "B", "an", "an",
// "a".
std::vector<TextRun> searchMatchRuns(const QString &text, const QString &query)
{
    // An empty query would be found at every position without moving pos forward, so the loop
    // below would not end.
    if (query.isEmpty())
        return {TextRun{text, false}};
    // Folded to the same length, so an offset in the fold is one in the text.
    const QString lowerText = foldCaseKeepingLength(text);
    const QString lowerQuery = foldCaseKeepingLength(query);
    std::vector<TextRun> runs;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype found = lowerText.indexOf(lowerQuery, pos);
        if (found < 0)
            break;
        if (found > pos)
            runs.push_back({text.mid(pos, found - pos), false});
        runs.push_back({text.mid(found, query.size()), true});
        // Continuing after the match keeps matches from overlapping: "aa" in "aaa" gives one match
        // and a plain "a".
        pos = found + query.size();
    }
    // Nothing is added when the last match ends the text, so no empty run appears.
    if (pos < text.size())
        runs.push_back({text.mid(pos), false});
    return runs;
}

SearchHighlightLabel::SearchHighlightLabel(const QString &text, const QString &query, const TextStyle &style,
                                           QWidget *parent)
    : QWidget(parent), m_runs(searchMatchRuns(text, query)), m_style(style)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QColor SearchHighlightLabel::chipColor() { return argb(0xFFF0CE0E); }
QColor SearchHighlightLabel::chipTextColor() { return argb(0xFF121212); }

QSize SearchHighlightLabel::sizeHint() const
{
    const QFontMetricsF fm(m_style.font());
    double width = 0;
    for (const TextRun &run : m_runs)
        width += fm.horizontalAdvance(run.text) + (run.highlighted ? 2 * kChipPadding : 0);
    // Rounded up so that a fractional width does not lose its last part.
    return QSize(int(std::ceil(width)), int(std::ceil(m_style.lineHeightPx())));
}

void SearchHighlightLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = m_style.font();
    p.setFont(font);
    const QFontMetricsF fm(font);
    // Looked up at each paint, so a style without a colour follows the current theme.
    const QColor textColor = m_style.color.value_or(AppColorsContext::colors(this).textPrimary);
    const double lineHeight = m_style.lineHeightPx();
    const double top = (height() - lineHeight) / 2.0;
    // Centres the font in the line: a line height of 20, font height of 16 and ascent of 12 put
    // the baseline 14 below the top.
    const double baseline = top + (lineHeight - fm.height()) / 2.0 + fm.ascent();
    const double available = width();
    const QString ellipsis = QStringLiteral("\u2026");
    const double ellipsisWidth = fm.horizontalAdvance(ellipsis);

    double x = 0;
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        const TextRun &run = m_runs[i];
        const double pad = run.highlighted ? kChipPadding : 0;
        const double runWidth = fm.horizontalAdvance(run.text) + 2 * pad;
        QString shown = run.text;
        bool truncated = false;
        // Half a pixel of tolerance keeps rounding from cutting text that fits.
        if (x + runWidth > available + 0.5) {
            // Ellipsise at the end: cut this run to what fits with the ellipsis.
            const double room = std::max(0.0, available - x - 2 * pad - ellipsisWidth);
            // With 100 available, x at 60, padding 2 and an ellipsis 10 wide, the room is 26. A
            // room of 0 empties the run.
            while (!shown.isEmpty() && fm.horizontalAdvance(shown) > room)
                shown.chop(1);
            truncated = true;
        }
        const double w = fm.horizontalAdvance(shown) + 2 * pad;
        // A match cut down to nothing draws no chip.
        if (run.highlighted && !shown.isEmpty()) {
            QPainterPath chip;
            chip.addRoundedRect(QRectF(x, top, w, lineHeight), kChipRadius, kChipRadius);
            p.fillPath(chip, chipColor());
            p.setPen(chipTextColor());
        } else {
            p.setPen(textColor);
        }
        p.drawText(QPointF(x + pad, baseline), shown);
        x += w;
        // The ellipsis stands outside the chip in the plain text colour, and the remaining runs
        // are not drawn.
        if (truncated) {
            p.setPen(textColor);
            p.drawText(QPointF(x, baseline), ellipsis);
            break;
        }
    }
}

SearchHighlightLabel *highlightSearchMatch(const QString &text, const QString &query, const TextStyle &style,
                                           QWidget *parent)
{
    return new SearchHighlightLabel(text, query, style, parent);
}

} // namespace corvane::ui
