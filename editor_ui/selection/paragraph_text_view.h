#pragma once

#include "editor_ui/selection/paragraph_painters.h"
#include "editor_ui/selection/paragraph_styled_text.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QTextLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::ui {

class AnimationController;
struct AppColorsExt;

// Fixed colours of the paragraph, the same in both brightnesses.
struct ParagraphLook {
    QColor searchCurrent{0xF0, 0xCE, 0x0E};
    QColor search{0xF6, 0xE2, 0x6E};
    QColor onHighlightText{0x12, 0x12, 0x12};
    QColor darkDeletionText{0xD4, 0xD4, 0xD8};
    QColor tagUnderline{0x0A, 0x8D, 0xCD};
    double tagUnderlineThickness = 2;
    double editPadding = 2;
    double searchRadius = corner::xs;
    std::chrono::milliseconds processingHalfPeriod{800};
    double processingLow = 0.4;
};
const ParagraphLook &paragraphLook();

// A control shown inside the text: built once per marker list, placed on the
// character the layout reserves for it and centred on its line.
using InlineMarkerBuilder = std::function<QWidget *(QWidget *parent)>;
// Takes a marker into the control built for the marker before it at the same
// place; false: the control is built anew.
using InlineMarkerUpdater = std::function<bool(QWidget *built)>;

// Everything one paragraph draws. The styled input's ranges are original
// offsets; `markerBuilders` follows `styled.markers` one to one.
struct ParagraphRenderInput {
    StyledTextInput styled;
    std::optional<int> currentSearchIndex;
    std::vector<InlineMarkerBuilder> markerBuilders;
    std::vector<InlineMarkerUpdater> markerUpdaters; // alongside the builders; may be shorter
    // Raised by the owner when the builders may build something new; the
    // controls are built again then (those whose updater takes the new
    // marker are kept), or when the markers move.
    quint64 markerGeneration = 0;
    TextStyle textStyle;
    double undoRedoOpacity = 0;
    std::vector<TextRange> selectedRanges;
    bool correcting = false;
    std::optional<TextRange> shakeRange;
    double shakeValue = 0;

    // Whether `other` draws the same: every field but the marker builders,
    // their updaters and their generation.
    bool drawsAs(const ParagraphRenderInput &other) const;
};

// The laid-out text of one paragraph with its painted layers. It owns one
// QTextLayout: text, font, marker widths and width lay it out again; colours,
// strike and underline, search, selection, the played word and the
// processing pulse only repaint.
class CORVANE_UI_EXPORT ParagraphTextView : public QWidget {
    Q_OBJECT
public:
    explicit ParagraphTextView(QWidget *parent = nullptr, KitTime time = KitTime::system());
    ~ParagraphTextView() override;

    // An input that draws as the current one (ParagraphRenderInput::drawsAs)
    // and whose markers need no new controls changes nothing: no styling, no
    // layout, no repaint.
    void setInput(ParagraphRenderInput input);
    // The next input's markers may stand elsewhere (new words before them):
    // each control goes, in offset order, to the marker in its place in the
    // new list if that marker's updater takes it; the others are built anew.
    void letMarkersMove() { m_markersMayMove = true; }
    // The played word alone; repaints only when it changes.
    void setActiveWord(std::optional<int> wordIndex, bool playing);
    const ParagraphRenderInput &input() const { return m_input; }
    const StyledText &styled() const { return m_styled; }
    const ParagraphOffsetMap &map() const { return m_styled.map; }
    const QTextLayout &textLayout() const { return m_layout; }
    // How often the text was laid out (for tests and benchmarks).
    int layoutCount() const { return m_layoutCount; }
    // The pulse value of the processing style, 0.4 to 1.0.
    double processingValue() const;
    const std::vector<QWidget *> &markerWidgets() const { return m_markerWidgets; }

    // Geometry, in this widget's coordinates; none when not laid out.
    std::optional<std::pair<QRectF, QRectF>> renderedRangeRects(const TextRange &rendered) const;
    std::optional<QRectF> wordRenderedRect(const TextRange &originalWord) const;
    int renderedCharIndexAt(const QPointF &local) const;
    std::optional<QPointF> caretOffset(int rendered) const;
    std::vector<TextRange> playedWordRenderedRanges() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    void paintLayers(QPainter &p, const AppColorsExt &set) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct LayoutKey {
        QString text;
        std::vector<int> markerWidths;
        QFont font;
        double lineHeight = 0;
        int width = 0;
        bool operator==(const LayoutKey &) const = default;
    };
    // The pieces and their starts come from one build; drawing, layout and
    // marker placement index both by piece (asserted; skipped in a release
    // build rather than read past the starts).
    bool piecesAgree() const;
    // `sameSlots`: the markers stand where the built controls stand;
    // `mayMove`: the controls may go to markers that stand elsewhere. True
    // when every control was kept at its size. Places nothing: a layout that
    // stays as it was leaves the placing of new or resized controls to the
    // caller (the same controls at their sizes stand where they stood).
    bool rebuildMarkers(bool markersChanged, bool sameSlots, bool mayMove = false);
    LayoutKey layoutKeyFor(int width) const;
    // True when the text was laid out again (and the controls placed).
    bool relayoutIfNeeded();
    double layOut(QTextLayout &layout, int width) const;
    void placeMarkers();
    void updatePulse();
    PaintedParagraph painted() const;
    double bandHeight() const;
    void paintText(QPainter &p, const AppColorsExt &set) const;

    KitTime m_time;
    ParagraphRenderInput m_input;
    StyledText m_styled;
    QTextLayout m_layout;
    LayoutKey m_layoutKey;
    mutable std::optional<std::pair<LayoutKey, double>> m_probe; // the last height asked for away from the layout
    double m_height = 0;
    int m_layoutCount = 0;
    std::vector<QWidget *> m_markerWidgets;
    std::vector<MarkerSlot> m_markerSlots;
    quint64 m_markerGeneration = 0;
    bool m_markersMayMove = false; // for the next input only
    std::unique_ptr<AnimationController> m_pulse;
};

} // namespace corvane::ui
