/*
 * Lays out one paragraph in a kept QTextLayout and paints it in layers, with child widgets
 * standing on placeholder characters in the text. New input is styled into pieces, then the marker
 * widgets are matched to it, then the layout is checked; this order matters because the layout key
 * holds the rendered text and the widget widths. Input ranges are original offsets and pass
 * through the map in m_styled before they meet the layout, which knows rendered offsets. Painting,
 * hit testing and marker placement read that same layout, so a change of played word, theme or
 * pulse needs just a repaint.
 */
#include "editor_ui/selection/paragraph_text_view.h"

#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLine>

#include <algorithm>
#include <set>

namespace corvane::ui {

namespace {

// The character whose advance the layout widens to a marker's width. A
// figure space keeps its width under letter spacing and does not break the
// line; the object replacement character alone has no advance.
constexpr QChar kPlaceholder(0x2007);
// The played word's underline while paused: below its band.
constexpr double kUnderlineThickness = 2;
constexpr double kUnderlineOffset = 2;

// Cuts are applied one after another to what is left of a range, so they may be unsorted or
// overlap. For example {2,10} less {4,6} becomes {2,4} and {6,10}, and a further cut {8,12} leaves
// {2,4} and {6,8}. Input order is kept and neighbours are not joined.
std::vector<TextRange> subtractRanges(const std::vector<TextRange> &ranges, const std::vector<TextRange> &cut)
{
    std::vector<TextRange> out;
    for (const TextRange &range : ranges) {
        std::vector<TextRange> rest{range};
        for (const TextRange &c : cut) {
            std::vector<TextRange> next;
            for (const TextRange &r : rest) {
                // Ranges are half-open: a cut that ends where the range starts takes nothing from
                // it.
                if (c.end <= r.start || c.start >= r.end) {
                    next.push_back(r);
                    continue;
                }
                if (c.start > r.start)
                    next.push_back({r.start, c.start});
                if (c.end < r.end)
                    next.push_back({c.end, r.end});
            }
            rest = std::move(next);
        }
        // An empty input range that no cut touched is still in the list and is dropped here.
        for (const TextRange &r : rest)
            if (r.end > r.start)
                out.push_back(r);
    }
    return out;
}

QColor withAlpha(QColor c, double alpha)
{
    // The factor multiplies the colour's own alpha: 0.4 on a colour at 0.5 gives 0.2. The clamp
    // keeps the product within what setAlphaF accepts.
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0) * c.alphaF()));
    return c;
}

} // namespace

bool ParagraphRenderInput::drawsAs(const ParagraphRenderInput &other) const
{
    return styled == other.styled && currentSearchIndex == other.currentSearchIndex && textStyle == other.textStyle
           && undoRedoOpacity == other.undoRedoOpacity && selectedRanges == other.selectedRanges
           && correcting == other.correcting && shakeRange == other.shakeRange && shakeValue == other.shakeValue;
}

const ParagraphLook &paragraphLook()
{
    static const ParagraphLook look;
    return look;
}

// One run of the pulse covers the way up and the way down, hence twice the half period: 1600 ms.
// processingValue folds the run back on itself.
ParagraphTextView::ParagraphTextView(QWidget *parent, KitTime time)
    : QWidget(parent), m_time(time),
      m_pulse(std::make_unique<AnimationController>(time.clock, time.timers, paragraphLook().processingHalfPeriod * 2))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Keeps the shaped text after endLayout, since painting and hit testing read it many times for
    // one layout.
    m_layout.setCacheEnabled(true);
    connect(m_pulse.get(), &AnimationController::valueChanged, this, [this] { update(); });
}

// Defined here because the header only forward-declares AnimationController, and the unique_ptr
// needs the complete type to delete it.
ParagraphTextView::~ParagraphTextView() = default;

void ParagraphTextView::setInput(ParagraphRenderInput input)
{
    // Markers in offset order, their builders alongside.
    std::vector<size_t> order(input.styled.markers.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Indices are sorted instead of markers so that builders and updaters can follow. Offsets {9,
    // 4} give the order {1, 0}: slot 0 is then the marker at 4 with the builder at index 1.
    // Markers at one offset keep the caller's order.
    std::stable_sort(order.begin(), order.end(), [&input](size_t a, size_t b) {
        return input.styled.markers[a].offset < input.styled.markers[b].offset;
    });
    std::vector<MarkerSlot> sortedSlots;
    std::vector<InlineMarkerBuilder> builders;
    std::vector<InlineMarkerUpdater> updaters;
    for (size_t i : order) {
        sortedSlots.push_back(input.styled.markers[i]);
        // A missing builder or updater becomes an empty function. The three lists end up equally
        // long, and rebuildMarkers indexes them without a bounds check.
        builders.push_back(i < input.markerBuilders.size() ? input.markerBuilders[i] : InlineMarkerBuilder{});
        updaters.push_back(i < input.markerUpdaters.size() ? input.markerUpdaters[i] : InlineMarkerUpdater{});
    }
    // Written back before the comparison below, so the order in which a caller lists its markers
    // does not make an input look new. It is a copy because sortedSlots is needed again for
    // m_markerSlots.
    input.styled.markers = sortedSlots;
    input.markerBuilders = std::move(builders);
    input.markerUpdaters = std::move(updaters);
    const bool sameSlots = sortedSlots == m_markerSlots && m_markerWidgets.size() == sortedSlots.size();
    const bool markersChanged = !sameSlots || input.markerGeneration != m_markerGeneration;
    m_markerGeneration = input.markerGeneration;
    // Read and cleared in one step, before the early return, so the permission ends with this
    // input even if nothing is moved.
    const bool mayMove = std::exchange(m_markersMayMove, false);
    // The layout count is tested because the first input may equal the default one and still has
    // to be laid out.
    if (sameSlots && m_layoutCount > 0 && input.drawsAs(m_input)) {
        // The same drawing (a reload of a paragraph whose text and styles
        // stayed, its words only moved): no styling, no layout and no
        // repaint, unless a control of the text has to be built anew.
        m_input.markerBuilders = std::move(input.markerBuilders);
        m_input.markerUpdaters = std::move(input.markerUpdaters);
        m_input.markerGeneration = input.markerGeneration;
        // False means that a control is new, gone or resized. A changed width alters the layout
        // key and brings a new layout; a changed height alone does not, so the control is then
        // centred again by placeMarkers.
        if (markersChanged && !rebuildMarkers(true, true)) {
            if (!relayoutIfNeeded()) // a layout places the controls itself
                placeMarkers();
            update();
        }
        return;
    }

    m_input = std::move(input);
    m_styled = buildStyledText(m_input.styled, m_input.currentSearchIndex);
    m_markerSlots = std::move(sortedSlots);
    // With mayMove the controls can all be kept at their sizes and yet belong to other offsets, so
    // they count as placed only when the slots are the same too.
    const bool placed = rebuildMarkers(markersChanged, sameSlots, mayMove) && sameSlots;
    const bool hadLayout = m_layoutCount > 0;
    if (!relayoutIfNeeded() && hadLayout && !placed) // a layout places the controls itself
        placeMarkers();
    updatePulse();
    update();
}

void ParagraphTextView::setActiveWord(std::optional<int> wordIndex, bool playing)
{
    if (m_input.styled.activeWordIndex == wordIndex && m_input.styled.isPlaying == playing)
        return;
    m_input.styled.activeWordIndex = wordIndex;
    m_input.styled.isPlaying = playing;
    // The word and the playing state are inputs of the styling, so the pieces are built again
    // although the text stays.
    m_styled = buildStyledText(m_input.styled, m_input.currentSearchIndex);
    relayoutIfNeeded(); // the text is the same: nothing is laid out
    update();
}

bool ParagraphTextView::piecesAgree() const
{
    const bool agree = m_styled.pieceStarts.size() == m_styled.pieces.size();
    Q_ASSERT_X(agree, "ParagraphTextView", "every styled piece has its start");
    return agree;
}

bool ParagraphTextView::rebuildMarkers(bool markersChanged, bool sameSlots, bool mayMove)
{
    if (!markersChanged)
        return true;
    // Controls whose marker stands where it stood and whose updater takes
    // the new marker stay (a reload of a paragraph that did not change
    // keeps its chips); when the markers may move, each control is offered
    // the marker in its place in the new list instead. The others go before any new one is built: a
    // control leaving may let go of its place's key, which the new one takes.
    const size_t n = m_input.markerBuilders.size();
    // The old list is emptied into `built`, and a control that is taken over is replaced there by
    // null. What is left non-null is what has to be deleted. With three old controls, two new
    // markers and an updater that accepts just the first, control 0 stays, 1 and 2 are deleted and
    // slot 1 is built.
    std::vector<QWidget *> built = std::move(m_markerWidgets);
    m_markerWidgets.assign(n, nullptr);
    // If the slots differ and no move was allowed, no updater is asked and the old controls are
    // all replaced.
    if (sameSlots || mayMove)
        for (size_t i = 0; i < n && i < built.size(); ++i)
            if (const InlineMarkerUpdater &update = m_input.markerUpdaters[i]; update && update(built[i]))
                m_markerWidgets[i] = std::exchange(built[i], nullptr);
    bool kept = true;
    for (QWidget *w : built)
        if (w) {
            // Deleted at once, not with deleteLater, so that the destructor has run before the
            // builders below are called.
            delete w;
            kept = false;
        }
    for (size_t i = 0; i < n; ++i) {
        QWidget *w = m_markerWidgets[i];
        if (!w) {
            kept = false;
            const InlineMarkerBuilder &builder = m_input.markerBuilders[i];
            w = builder ? builder(this) : nullptr;
            // Every slot gets a widget, even without a builder or when it returns null, because
            // layoutKeyFor reads the widths without a null check.
            if (!w)
                w = new QWidget(this); // an empty marker of no size
            if (w->parentWidget() != this)
                w->setParent(this);
            // A plain QWidget has the invalid size hint (-1, -1); the expansion turns it into 0 by
            // 0.
            w->resize(w->sizeHint().expandedTo(QSize(0, 0)));
            // Qt does not show a child by itself when it is added to a parent that is already
            // visible.
            w->show();
            m_markerWidgets[i] = w;
        } else if (const QSize size = w->sizeHint().expandedTo(QSize(0, 0)); size != w->size()) {
            // An updater may have changed what the control shows and so its size. It then counts
            // as not kept, which makes the caller lay out or place again.
            w->resize(size);
            kept = false;
        }
    }
    return kept;
}

// Fills `layout`, breaks it into lines at `width` and returns the height. It changes no member, so
// heightForWidth can run it on a scratch layout while m_layout stays as painted.
double ParagraphTextView::layOut(QTextLayout &layout, int width) const
{
    const QFont font = m_input.textStyle.font();
    QString text = m_styled.renderedText(kPlaceholder);
    text.replace(QLatin1Char('\n'), QChar::LineSeparator); // same length, a forced break
    layout.setText(text);
    layout.setFont(font);
    QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
    // A word longer than the line is broken inside instead of running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);

    if (!piecesAgree())
        return 0;
    QList<QTextLayout::FormatRange> formats;
    const double natural = QFontMetricsF(font).horizontalAdvance(kPlaceholder);
    std::set<int> singleLines;
    // One format per marker width: the markers of a paragraph are mostly
    // chips of one width, and each format made anew sets every property of
    // its font again.
    std::vector<std::pair<double, QTextCharFormat>> spacedFormats;
    for (size_t i = 0; i < m_styled.pieces.size(); ++i) {
        const StyledPiece &piece = m_styled.pieces[i];
        if (piece.look.singleLineHeight)
            singleLines.insert(m_styled.pieceStarts[i]);
        if (piece.markerIndex < 0)
            continue;
        const QWidget *w = size_t(piece.markerIndex) < m_markerWidgets.size() ? m_markerWidgets[size_t(piece.markerIndex)]
                                                                              : nullptr;
        const double markerWidth = w ? w->width() : 0;
        // Comparing doubles exactly works here because the widths come from whole-pixel widget
        // widths.
        auto spaced = std::find_if(spacedFormats.begin(), spacedFormats.end(),
                                   [markerWidth](const auto &made) { return made.first == markerWidth; });
        if (spaced == spacedFormats.end()) {
            QFont letterSpaced = font;
            // Absolute spacing is added to the character's own advance. With a natural advance of
            // 9 and a chip of 60 the spacing is 51, which gives 60; a widget of no width gets -9
            // and takes no room.
            letterSpaced.setLetterSpacing(QFont::AbsoluteSpacing, markerWidth - natural);
            QTextCharFormat format;
            format.setFont(letterSpaced);
            spaced = spacedFormats.insert(spacedFormats.end(), {markerWidth, std::move(format)});
        }
        // The format covers the one placeholder character, so the letters beside it keep their
        // normal spacing.
        formats.append({m_styled.pieceStarts[i], 1, spaced->second});
    }
    layout.setFormats(formats);

    const double lineHeight = m_input.textStyle.lineHeightPx();
    // pixelSize is -1 for a font that was set in points; the metrics give the height then.
    const double single = font.pixelSize() > 0 ? font.pixelSize() : QFontMetricsF(font).height();
    double y = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // At least one pixel, so a view without a width still gets valid lines.
        line.setLineWidth(std::max(1, width));
        // A piece may ask for the lower height, but the line gets it only when it holds at most
        // one character; with more text on it, it takes the normal slot.
        const bool blank = singleLines.count(line.textStart()) && line.textLength() <= 1;
        // The line is centred in its slot. With a line height of 24 and a natural height of 18 it
        // moves down by 3, and the next slot begins 24 lower. A line of 30 gets a slot of 30 and
        // no shift.
        const double slot = blank ? single : std::max(lineHeight, line.height());
        line.setPosition(QPointF(0, y + (slot - line.height()) / 2));
        y += slot;
    }
    layout.endLayout();
    // The underline hangs below its band: the last line keeps room for it.
    if (const int lines = layout.lineCount(); lines > 0) {
        const QTextLine last = layout.lineAt(lines - 1);
        const double centre = last.y() + last.height() / 2;
        // For a single line centred at 12 with a band of 20 this is 12 + 10 + 2 + 2 = 26, which
        // wins over a slot of 24.
        y = std::max(y, centre + bandHeight() / 2 + kUnderlineOffset + kUnderlineThickness);
    }
    return y;
}

// Marker widths are part of the key because they shift the text. Heights are not, as they only
// affect where placeMarkers puts a control.
ParagraphTextView::LayoutKey ParagraphTextView::layoutKeyFor(int width) const
{
    LayoutKey key;
    key.text = m_styled.renderedText(kPlaceholder);
    for (const QWidget *w : m_markerWidgets)
        key.markerWidths.push_back(w->width());
    key.font = m_input.textStyle.font();
    key.lineHeight = m_input.textStyle.lineHeightPx();
    key.width = width;
    return key;
}

bool ParagraphTextView::relayoutIfNeeded()
{
    LayoutKey key = layoutKeyFor(width());
    if (key == m_layoutKey && m_layoutCount > 0)
        return false;
    m_layoutKey = std::move(key);
    const double height = layOut(m_layout, width());
    ++m_layoutCount;
    placeMarkers();
    // The parent is told only when the height changed, which spares it a pass for a relayout that
    // kept it. The new height is stored first, so that a question in answer to updateGeometry gets
    // it.
    if (height != m_height) {
        m_height = height;
        updateGeometry();
    }
    return true;
}

// Puts each control at the x of its placeholder and centres it on the line: a line at y 24 with
// height 18 has its centre at 33, so a chip 14 high goes to y 26. Needs a finished layout of the
// current pieces.
void ParagraphTextView::placeMarkers()
{
    if (!piecesAgree())
        return;
    // The earlier state is restored at the end, so a caller that has switched updates off keeps
    // them off. Switching them on again schedules one repaint for all the moves.
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    for (size_t i = 0; i < m_styled.pieces.size(); ++i) {
        const StyledPiece &piece = m_styled.pieces[i];
        if (piece.markerIndex < 0 || size_t(piece.markerIndex) >= m_markerWidgets.size())
            continue;
        QWidget *w = m_markerWidgets[size_t(piece.markerIndex)];
        const int start = m_styled.pieceStarts[i];
        const QTextLine line = m_layout.lineForTextPosition(start);
        if (!line.isValid())
            continue;
        const double x = line.cursorToX(start);
        const double centre = line.y() + line.height() / 2;
        w->move(QPoint(qRound(x), qRound(centre - w->height() / 2.0)));
    }
    setUpdatesEnabled(updates);
}

void ParagraphTextView::updatePulse()
{
    // A pulse already running is left alone; restarting it with each input would make the colours
    // jump.
    if (m_input.styled.processingRange) {
        if (!m_pulse->isRepeating())
            m_pulse->repeat();
    } else if (m_pulse->isAnimating() || m_pulse->value() != 0) {
        // At rest the value is 0, so later inputs without a processing range do not touch the
        // controller.
        m_pulse->stop();
        m_pulse->setValue(0);
    }
}

double ParagraphTextView::processingValue() const
{
    const double t = m_pulse->value();
    // A run value of 0.25 gives 0.5, 0.5 gives 1 and 0.75 gives 0.5 again. Both ends give 0, so
    // the repeat has no visible seam.
    const double phase = t < 0.5 ? 2 * t : 2 - 2 * t; // there and back
    const double low = paragraphLook().processingLow;
    return low + (1 - low) * transformCurve(Curve::easeInOut, phase);
}

int ParagraphTextView::heightForWidth(int width) const
{
    // The kept layout answers only for the width it was made at: a hidden
    // view is resized before its resize event lays it out again.
    if (width == m_layoutKey.width && width == this->width() && m_layoutCount > 0)
        return qCeil(m_height);
    // A new paragraph is asked before it is laid out, by itself and by its
    // list, for the same width: the text is laid out once for both.
    LayoutKey key = layoutKeyFor(width);
    // The whole key is compared, so a probe made for other text, font or marker widths is not used
    // and needs no explicit reset.
    if (m_probe && m_probe->first == key)
        return qCeil(m_probe->second);
    QTextLayout probe;
    const double height = layOut(probe, width);
    m_probe.emplace(std::move(key), height);
    // Widget heights are whole pixels; rounding down could cut the last row.
    return qCeil(height);
}

QSize ParagraphTextView::sizeHint() const
{
    // A view without a width is measured at 400, since at 0 the text would be broken into a column
    // one pixel wide.
    const int w = width() > 0 ? width() : 400;
    return QSize(w, heightForWidth(w));
}

void ParagraphTextView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // width() is already the new one here. A change of height alone leaves the key equal, and
    // nothing is laid out.
    relayoutIfNeeded();
}

bool ParagraphTextView::event(QEvent *event)
{
    if (event->type() == ThemeChangeEvent::type()) {
        // The dark theme splits struck text at search matches.
        m_input.styled.darkTheme = static_cast<ThemeChangeEvent *>(event)->brightness() == Brightness::dark;
        // Only the pieces are built again. The theme's colours are looked up in paintEvent, so the
        // repaint brings them.
        m_styled = buildStyledText(m_input.styled, m_input.currentSearchIndex);
        update();
    }
    return QWidget::event(event);
}

PaintedParagraph ParagraphTextView::painted() const
{
    PaintedParagraph out;
    // Null until the first layout, which paintLayers takes as nothing to paint. The pointer is
    // borrowed from this view.
    out.layout = m_layoutCount > 0 ? &m_layout : nullptr;
    out.canvas = size();
    return out;
}

double ParagraphTextView::bandHeight() const
{
    const QFont font = m_input.textStyle.font();
    // A font set in points is converted at 4/3 pixels per point: 12 points give 16 pixels.
    return paragraphBandHeight(font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 4 / 3);
}

std::vector<TextRange> ParagraphTextView::playedWordRenderedRanges() const
{
    return m_styled.map.renderedRangesForWordRange(activeWordRange(m_input.styled));
}

void ParagraphTextView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintLayers(p, AppColorsContext::colors(this));
}

// The order of the calls is the stacking order: selection, edit bands and search matches lie under
// the text, while underline, boundary markers and shake lie over it. Colours come in as an
// argument, so the layers can be drawn on another painter too.
void ParagraphTextView::paintLayers(QPainter &p, const AppColorsExt &set) const
{
    const PaintedParagraph text = painted();
    if (!text.layout)
        return;
    const ParagraphLook &look = paragraphLook();
    const double band = bandHeight();
    const bool playing = m_input.styled.isPlaying;
    const std::vector<TextRange> played = playedWordRenderedRanges();

    if (!m_input.correcting && !m_input.selectedRanges.empty()) {
        // Edited text, and the played word during playback, are taken out of the selection so that
        // they show their own band alone. A selection of {0,20} with a deletion at {5,8} is
        // painted as {0,5} and {8,20}.
        std::vector<TextRange> cut = m_styled.deletionRanges;
        cut.insert(cut.end(), m_styled.additionRanges.begin(), m_styled.additionRanges.end());
        if (playing)
            cut.insert(cut.end(), played.begin(), played.end());
        ParagraphSelectionPainter{subtractRanges(m_styled.map.rangesToRendered(m_input.selectedRanges), cut),
                                  set.brandSelection, band}
            .paint(p, text);
    }

    EditHighlightPainter edits;
    edits.lineHeight = band;
    edits.padding = QMarginsF(look.editPadding, 0, look.editPadding, 0);
    edits.highlights.push_back({m_styled.editBandRanges, set.assistantSurface});
    for (const auto *list : {&m_styled.hoveredDeletionRanges, &m_styled.hoveredAdditionRanges,
                             &m_styled.activeDeletionRanges, &m_styled.activeAdditionRanges})
        if (!list->empty())
            edits.highlights.push_back({*list, set.assistantAccent});
    // The played word has a filled band during playback; when paused it gets the underline drawn
    // after the text instead.
    if (playing && !played.empty())
        edits.highlights.push_back({played, set.brandPrimary()});
    edits.paint(p, text);

    SearchHighlightPainter{m_styled.searchRanges, look.searchCurrent, look.search, m_styled.currentSearchIndex,
                           look.searchRadius, band}
        .paint(p, text);

    paintText(p, set);

    if (!playing && !m_input.correcting)
        CustomUnderlinePainter{played, set.brandPrimary(), kUnderlineThickness, kUnderlineOffset, band}.paint(p, text);

    LockedBoundaryMarkerPainter markers;
    for (int offset : m_styled.map.boundariesToRendered(m_input.styled.lockedBoundaries))
        markers.boundaries.push_back({offset});
    markers.iconColor = set.textSecondary;
    markers.fontPixelSize = m_input.textStyle.size.value_or(16);
    markers.paint(p, text);

    if (m_input.shakeRange) {
        const QString &source = m_input.styled.segmentText;
        WordShakePainter shake;
        // The shake range is in original offsets. It is mapped for the position, but used unmapped
        // to cut the word from segmentText: {4,9} takes five characters from 4.
        shake.ranges = m_styled.map.renderedRangesForWordRange(m_input.shakeRange);
        shake.value = m_input.shakeValue;
        shake.text = source.mid(m_input.shakeRange->start, m_input.shakeRange->end - m_input.shakeRange->start);
        shake.font = m_input.textStyle.font();
        shake.textColor = set.textPrimary;
        shake.backgroundColor = set.surface0;
        shake.paint(p, text);
    }
}

void ParagraphTextView::paintText(QPainter &p, const AppColorsExt &set) const
{
    const ParagraphLook &look = paragraphLook();
    const bool dark = set.brightness == Brightness::dark;
    // Read once, so the processing pieces of one frame share the same pulse value.
    const double v = processingValue();
    const QFontMetricsF metrics(m_input.textStyle.font());
    if (!piecesAgree())
        return;

    // Backgrounds of pieces first, so no glyph is covered.
    p.save();
    p.setPen(Qt::NoPen);
    for (size_t i = 0; i < m_styled.pieces.size(); ++i) {
        const StyledPiece &piece = m_styled.pieces[i];
        QColor background;
        // With the pulse running from 0.4 to 1.0 the background's alpha factor goes from 0.08 to
        // 0.2, and that of the text below from 0.7 to 1.0.
        if (piece.look.role == PieceRole::processing)
            background = withAlpha(set.assistantAccent, 0.2 * v);
        else if (piece.look.processingBackground)
            background = withAlpha(set.assistantAccent, 0.3);
        else if (piece.look.undoRedo)
            background = withAlpha(dark ? set.assistantSurface : set.assistantAccent, m_input.undoRedoOpacity);
        // A piece without a background leaves the colour invalid. Marker pieces are skipped
        // because a control stands there.
        if (!background.isValid() || background.alpha() == 0 || piece.markerIndex >= 0)
            continue;
        const int start = m_styled.pieceStarts[i];
        for (const QRectF &box : paragraphRangeBoxes(m_layout, {start, start + int(piece.text.size())}))
            p.fillRect(box, background);
    }
    p.restore();

    struct ColourRun {
        int start;
        int end;
        QColor color;
    };
    std::vector<ColourRun> runs;
    for (size_t i = 0; i < m_styled.pieces.size(); ++i) {
        const StyledPiece &piece = m_styled.pieces[i];
        // A transparent piece keeps its room in the layout and its background from the pass above,
        // but gets no glyphs and no lines.
        if (piece.markerIndex >= 0 || piece.look.transparent)
            continue;
        QColor color;
        switch (piece.look.role) {
        case PieceRole::base: color = set.textPrimary; break;
        case PieceRole::processing: color = withAlpha(set.assistantText, 0.5 * v + 0.5); break;
        case PieceRole::deletion: color = dark ? look.darkDeletionText : set.assistantText; break;
        case PieceRole::insertion:
        case PieceRole::insertionWhilePaused: color = set.assistantText; break;
        case PieceRole::musicWord: color = set.textSecondary; break;
        }
        // Placed after the switch so that it overrides the role's colour, also for the strike
        // line.
        if (piece.look.onHighlight)
            color = look.onHighlightText;
        const int start = m_styled.pieceStarts[i];
        const int length = int(piece.text.size());
        // Neighbouring pieces of one colour are drawn as one run.
        if (!runs.empty() && runs.back().color == color && runs.back().end == start)
            runs.back().end = start + length;
        else
            runs.push_back({start, start + length, color});

        const bool strike = piece.look.role == PieceRole::deletion;
        const bool tag = piece.look.tagUnderline && piece.look.role == PieceRole::insertion;
        if (!strike && !tag)
            continue;
        for (const QRectF &box : paragraphRangeBoxes(m_layout, {start, start + length})) {
            const QTextLine line = m_layout.lineForTextPosition(start);
            const double baseline = box.top() + (line.isValid() ? line.ascent() : metrics.ascent());
            if (strike) {
                // At least one pixel thick and centred on the strike position: a baseline of 20, a
                // position of 5 and a thickness of 1 put its top at 14.5.
                const double thickness = std::max(1.0, metrics.lineWidth());
                p.fillRect(QRectF(box.left(), baseline - metrics.strikeOutPos() - thickness / 2, box.width(), thickness),
                           color);
            }
            if (tag)
                p.fillRect(QRectF(box.left(), baseline + metrics.underlinePos(), box.width(), look.tagUnderlineThickness),
                           look.tagUnderline);
        }
    }
    // Glyphs are drawn after the loop, so they lie over the strike and tag lines. Colouring them
    // run by run keeps colours out of the layout's formats, and a new colour needs no new layout.
    for (const ColourRun &run : runs) {
        p.setPen(run.color);
        for (const QGlyphRun &glyphs : m_layout.glyphRuns(run.start, run.end - run.start))
            p.drawGlyphRun(QPointF(0, 0), glyphs);
    }
}

std::optional<std::pair<QRectF, QRectF>> ParagraphTextView::renderedRangeRects(const TextRange &rendered) const
{
    if (m_layoutCount == 0)
        return std::nullopt;
    const std::vector<QRectF> boxes = paragraphRangeBoxes(m_layout, rendered);
    if (boxes.empty())
        return std::nullopt;
    // For a range within one box both rectangles are the same.
    return std::make_pair(boxes.front(), boxes.back());
}

std::optional<QRectF> ParagraphTextView::wordRenderedRect(const TextRange &originalWord) const
{
    if (m_layoutCount == 0)
        return std::nullopt;
    const TextRange rendered{m_styled.map.originalToRendered(originalWord.start, false),
                               m_styled.map.originalToRendered(originalWord.end, true)};
    const std::vector<QRectF> boxes = paragraphRangeBoxes(m_layout, rendered);
    if (boxes.empty())
        return std::nullopt;
    QRectF out = boxes.front();
    // Boxes are joined while they share the first one's top, with half a pixel of tolerance. For a
    // word broken across lines this gives just the part on its first line: tops of 0, 0.2 and 24
    // join the first two.
    for (size_t i = 1; i < boxes.size() && std::abs(boxes[i].top() - boxes.front().top()) < 0.5; ++i)
        out = out.united(boxes[i]);
    return out;
}

int ParagraphTextView::renderedCharIndexAt(const QPointF &local) const
{
    if (m_layoutCount == 0 || m_layout.lineCount() == 0)
        return 0;
    // Starts with the last line, so a point below the text falls on it; a point above the text
    // matches the first line in the loop.
    QTextLine line = m_layout.lineAt(m_layout.lineCount() - 1);
    for (int i = 0; i < m_layout.lineCount(); ++i) {
        const QTextLine candidate = m_layout.lineAt(i);
        if (local.y() < candidate.y() + candidate.height()) {
            line = candidate;
            break;
        }
    }
    const int position = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
    const auto contains = [this, &local](int index) {
        for (const QRectF &box : paragraphRangeBoxes(m_layout, {index, index + 1}))
            if (box.left() <= local.x() && local.x() < box.right() && box.top() <= local.y() && local.y() < box.bottom())
                return true;
        return false;
    };
    // The cursor position can be the one after the character under the point. If the box of 7
    // misses the point and that of 6 holds it, the answer is 6; if neither does, as beyond a
    // line's end, the position stands.
    if (!contains(position) && position > 0 && contains(position - 1))
        return position - 1;
    return position;
}

std::optional<QPointF> ParagraphTextView::caretOffset(int rendered) const
{
    if (m_layoutCount == 0)
        return std::nullopt;
    // The text's length itself is allowed, since the caret may stand behind the last character.
    const QTextLine line = m_layout.lineForTextPosition(std::clamp(rendered, 0, int(m_layout.text().size())));
    if (!line.isValid())
        return std::nullopt;
    return QPointF(line.cursorToX(rendered), line.y());
}

} // namespace corvane::ui
