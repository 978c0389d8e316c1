#pragma once

#include "editor_ui/theme/app_text_styles.h"

#include <QWidget>

#include <vector>

namespace corvane::ui {

// One run of a label: plain text, or a matched part drawn as a chip.
struct TextRun {
    QString text;
    bool highlighted = false;
    bool operator==(const TextRun &) const = default;
};

// Splits `text` into plain runs and case-insensitive, non-overlapping matches
// of `query`, keeping the text's own letter case. An empty query gives one
// plain run.
std::vector<TextRun> searchMatchRuns(const QString &text, const QString &query);

// A one-line label that draws its runs, matches as yellow chips, ellipsised at
// the end.
class SearchHighlightLabel : public QWidget {
    Q_OBJECT
public:
    SearchHighlightLabel(const QString &text, const QString &query, const TextStyle &style, QWidget *parent = nullptr);

    const std::vector<TextRun> &runs() const { return m_runs; }
    QSize sizeHint() const override;

    static QColor chipColor();     // #F0CE0E in both brightnesses
    static QColor chipTextColor(); // #121212

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<TextRun> m_runs;
    TextStyle m_style;
};

// The label for `text` with `query` highlighted.
SearchHighlightLabel *highlightSearchMatch(const QString &text, const QString &query, const TextStyle &style,
                                           QWidget *parent = nullptr);

} // namespace corvane::ui
