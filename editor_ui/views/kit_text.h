#pragma once

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/ui_export.h"

#include <QFont>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace corvane::ui {

// A run of text in a kit style whose colour is read from the theme each time
// it paints: one line (optionally ending in an ellipsis, or made smaller as a
// whole until it fits the width) or wrapped.
class CORVANE_UI_EXPORT KitText : public QWidget {
    Q_OBJECT
public:
    using StyleFn = std::function<TextStyle(const AppColorsExt &)>;
    enum class Mode { singleLine, elided, scaledDown, wrapped };

    KitText(QString text, StyleFn style, Mode mode = Mode::singleLine, Qt::Alignment align = Qt::AlignLeft,
            QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    void setText(const QString &text);
    void setStyle(StyleFn style);
    // Wrapped mode: at most this many lines, the last cut with an ellipsis
    // (0: as many as the text needs). Every line is cut at the width.
    void setMaxLines(int lines);
    int maxLines() const { return m_maxLines; }
    TextStyle currentStyle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_mode == Mode::wrapped; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    StyleFn m_style;
    QStringList shownLines(const QFont &font, double width) const;
    double advanceOf(const QFont &font) const;
    void forgetMeasures();

    Mode m_mode;
    Qt::Alignment m_align;
    int m_maxLines = 0;
    // The last measures, for the font they were made in: layouts ask for the
    // same size several times and painting asks again, and each answer
    // shapes the text anew. The wraps at the last two widths are kept: a
    // layout asks in turn at the text's own width (for its size hint) and at
    // the width it gives, and one kept wrap was made again at each turn.
    mutable QFont m_linesFont;
    mutable double m_linesWidth = -1;
    mutable QStringList m_lines;
    mutable double m_otherLinesWidth = -1;
    mutable QStringList m_otherLines;
    mutable QFont m_advanceFont;
    mutable double m_advance = -1;
};

} // namespace corvane::ui
