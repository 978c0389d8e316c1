/*
 * Shows a modal search card over podcasts, contacts and folders and takes the user to the result
 * that is picked. showCommandPalette closes open overlays, waits for a frame, then builds a
 * CommandPalette in a modal card and has it listen to the search cubit. Typed text leaves through
 * the search action, and answers come back through setSearchState, which stores the state and
 * calls rebuild; rebuild gives the search body a new configuration whose builder draws pills and
 * cards from that state. The category on display is worked out from the state and the user's
 * choice whenever it is needed, not stored. A pick asks the card to close first and then
 * navigates; selecting a podcast or contact waits one more frame.
 */
#include "app/views/home/command_palette.h"

#include "app/services/storage/avatar_service.h"
#include "app/state/library/contact_cubit.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/navigation_cubit.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/corner_radii.h"
#include "editor_ui/utils/time_format_utils.h"
#include "editor_ui/views/avatar.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/progress_spinner.h"
#include "editor_ui/views/search_picker.h"
#include "editor_ui/views/text_inputs.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

namespace {

// This pair of brackets encloses a matched stretch in a snippet. parseTranscriptSnippet removes
// complete pairs; an opening bracket without a partner stays in the text.
constexpr QChar paletteHighlightOpen(0x3010);
constexpr QChar paletteHighlightClose(0x3011);
// These three colours are fixed and do not come from the theme's colour set, unlike the other
// colours used in the painting below.
const QColor paletteChipFill(0xF0, 0xCE, 0x0E);
const QColor paletteChipText(0x12, 0x12, 0x12);
const QColor paletteActivePillText(0xFE, 0xFE, 0xFE);
// A result card's own inner padding: a list's header stands in as far, over
// the cards' texts.
constexpr int paletteHeaderInset = 12;

// The header gets a row layout of its own so that only it is inset; the cards added to the same
// column keep the full width.
void addListHeader(QVBoxLayout *column, QWidget *header)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(paletteHeaderInset, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(header);
    column->addLayout(row);
}

// The order here is the order of the pills and also decides the fallback, since
// paletteEffectiveCategory takes the first category that has results.
const std::vector<PaletteCategory> &allPaletteCategories()
{
    static const std::vector<PaletteCategory> all{PaletteCategory::podcasts, PaletteCategory::contacts,
                                                  PaletteCategory::folders};
    return all;
}

// Counts the results held in the state. The number serves the header text, the row count and the
// test for whether a category gets a pill.
int paletteResultCount(const SearchState &state, PaletteCategory category)
{
    switch (category) {
    case PaletteCategory::podcasts: return int(state.podcastResults.size());
    case PaletteCategory::contacts: return int(state.contactResults.size());
    case PaletteCategory::folders: return int(state.folderResults.size());
    }
    return 0;
}

// Runs `work` after the next frame, asking the window of `context` for one.
void afterNextPaletteFrame(QWidget *context, std::function<void()> work, QObject *guard = nullptr)
{
    // The work is registered before the repaint is requested, because an idle window would
    // otherwise draw no frame to run it after. Without a context one visible top-level window is
    // enough, hence the break; if none is visible, no frame is requested here.
    ui::FrameScheduler::instance().addPostFrameCallback(std::move(work), guard);
    if (context)
        context->window()->update();
    else
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible()) {
                top->update();
                break;
            }
}

// One row of category pills that wraps onto further lines when narrow.
class PalettePillRow final : public QWidget {
public:
    // The corner radius is half of this height, 14, which gives the pills fully round ends. The
    // gap below it is used both between pills and between lines.
    static constexpr int pillHeight = 28;
    static constexpr int gap = 8;
    static constexpr int padX = 12;

    PalettePillRow(std::vector<PaletteCategory> categories, PaletteCategory active,
                   std::function<void(PaletteCategory)> onPick)
        : m_categories(std::move(categories)), m_active(active), m_onPick(std::move(onPick))
    {
        setObjectName(QStringLiteral("palette-pills"));
        setCursor(Qt::ArrowCursor);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The pills wrap, so the height depends on the width. This flag and hasHeightForWidth tell
        // the surrounding layout to ask heightForWidth instead of relying on the size hint alone.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const auto rects = layoutPills(width);
        // The last pill is on the lowest line, and QRect::bottom() is the last row inside the
        // rectangle, hence the 1. One line gives 27 + 1 = 28; a second line starts at 36 and gives
        // 63 + 1 = 64.
        return rects.empty() ? 0 : rects.back().bottom() + 1;
    }
    QSize sizeHint() const override { return {300, heightForWidth(300)}; }
    QSize minimumSizeHint() const override { return {0, pillHeight}; }
    // Height, painting and hit testing all use these rectangles, so what is drawn and what is
    // clickable cannot drift apart. The rectangle at an index belongs to the category at the same
    // index in m_categories.
    std::vector<QRect> layoutPills(int width) const
    {
        std::vector<QRect> rects;
        int x = 0;
        int y = 0;
        for (PaletteCategory c : m_categories) {
            // Each label is measured in the font it is painted with. The active pill is semi-bold,
            // so a change of the active category can move the pills after it or change where they
            // wrap.
            const int w = QFontMetrics(labelFont(c)).horizontalAdvance(paletteCategoryLabel(c)) + 2 * padX;
            // The test for x > 0 keeps a pill wider than the row on its current line instead of
            // leaving an empty line above it. With width 200 and pills of 90, 90 and 70, the
            // second ends at 188 and fits; the third would start at 196 and end at 266, so it
            // moves to x 0, y 36.
            if (x > 0 && x + w > width) {
                x = 0;
                y += pillHeight + gap;
            }
            rects.emplace_back(x, y, w, pillHeight);
            x += w + gap;
        }
        return rects;
    }
    const std::vector<PaletteCategory> &categories() const { return m_categories; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
        const auto rects = layoutPills(width());
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const bool active = m_categories[i] == m_active;
            p.setPen(active ? Qt::NoPen : QPen(set.border, 1));
            p.setBrush(active ? set.brand : set.surface1);
            // The half pixel inset centres the 1 px border on whole pixels and keeps it inside the
            // pill's rectangle, where it would otherwise be blurred or cut at the widget's edge.
            p.drawRoundedRect(QRectF(rects[i]).adjusted(0.5, 0.5, -0.5, -0.5), pillHeight / 2.0, pillHeight / 2.0);
            p.setPen(active ? paletteActivePillText : set.textPrimary);
            p.setFont(labelFont(m_categories[i]));
            p.drawText(rects[i], Qt::AlignCenter, paletteCategoryLabel(m_categories[i]));
        }
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        const auto rects = layoutPills(width());
        for (std::size_t i = 0; i < rects.size(); ++i)
            if (rects[i].contains(event->position().toPoint())) {
                // The callback is copied to the stack before it runs: a pick leads to a rebuild
                // that can replace the results area this row sits in, and the function must
                // outlive that. Nothing of the row is touched after the call. A press in a gap
                // matches no rectangle and does nothing.
                const auto onPick = m_onPick;
                onPick(m_categories[i]);
                return;
            }
    }

private:
    QFont labelFont(PaletteCategory c) const
    {
        return c == m_active ? ui::AppTextStyles::bodySemiBoldS().font() : ui::AppTextStyles::bodyRegularS().font();
    }
    std::vector<PaletteCategory> m_categories;
    // Stays the same for the life of the row; another category is shown by a new row from
    // buildResults.
    PaletteCategory m_active;
    std::function<void(PaletteCategory)> m_onPick;
};

// A scrolling list that shows the card's surface behind its rows.
QScrollArea *paletteScrollArea()
{
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the list take the viewport's width, so the cards stretch with the palette instead of
    // keeping their hinted size.
    scroll->setWidgetResizable(true);
    scroll->setAutoFillBackground(false);
    // The viewport is a widget with a background of its own, so it has to be told separately. The
    // list placed inside needs the same after setWidget.
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// Becomes null by itself when the palette is destroyed, so openCommandPalette needs no explicit
// reset on closing.
QPointer<CommandPalette> g_openPalette;
// True from an accepted request until its post-frame callback starts; requests in between are
// dropped.
bool g_paletteOpening = false;

} // namespace

QString paletteCategoryLabel(PaletteCategory category)
{
    switch (category) {
    case PaletteCategory::podcasts: return QStringLiteral("Podcasts");
    case PaletteCategory::contacts: return QStringLiteral("Contacts");
    case PaletteCategory::folders: return QStringLiteral("Folders");
    }
    return {};
}

// Lists the categories with at least one result, in the fixed order. With no podcasts, 4 contacts
// and 2 folders it gives contacts, then folders.
std::vector<PaletteCategory> paletteAvailableCategories(const SearchState &state)
{
    std::vector<PaletteCategory> out;
    for (PaletteCategory c : allPaletteCategories())
        if (paletteResultCount(state, c) > 0)
            out.push_back(c);
    return out;
}

// The user's choice counts only while it has results. If folders were chosen and a new search
// finds only podcasts, podcasts are returned; the choice itself is not altered, so folders come
// back with the next state that holds some.
std::optional<PaletteCategory> paletteEffectiveCategory(const SearchState &state,
                                                        std::optional<PaletteCategory> chosen)
{
    const auto available = paletteAvailableCategories(state);
    if (available.empty())
        return std::nullopt;
    if (chosen && std::find(available.begin(), available.end(), *chosen) != available.end())
        return chosen;
    return available.front();
}

// Splits a snippet into an optional speaker name and a sequence of plain and highlighted runs,
// which the view later lays out. Empty input gives no speaker and no runs.
TranscriptSnippetParts parseTranscriptSnippet(const QString &snippet)
{
    // A name is 1 to 40 characters without square or highlight brackets, followed by a colon and a
    // whitespace character. The bracket rule keeps a highlight at the start from being swallowed
    // into the name.
    static const QRegularExpression speaker(QStringLiteral("^([^\u3010\u3011\\[\\]]{1,40}):\\s"));
    TranscriptSnippetParts parts;
    QString rest = snippet;
    // Text that starts with an ellipsis is not searched for a speaker, so a colon early in it is
    // not mistaken for the end of a name.
    if (!snippet.startsWith(QStringLiteral("..."))) {
        const QRegularExpressionMatch m = speaker.match(snippet);
        if (m.hasMatch()) {
            parts.speaker = m.captured(1);
            rest = snippet.mid(m.capturedLength(0));
        }
    }
    // Everything before this position has already been turned into runs. For "a", a bracketed "b"
    // and then "c", the brackets are at 1 and 3: "a" is stored as plain, "b" as highlighted, the
    // position becomes 4, and the next pass stores "c" and stops.
    qsizetype at = 0;
    while (at < rest.size()) {
        const qsizetype open = rest.indexOf(paletteHighlightOpen, at);
        if (open < 0) {
            parts.runs.push_back({rest.mid(at), false});
            break;
        }
        const qsizetype close = rest.indexOf(paletteHighlightClose, open + 1);
        if (close < 0) {
            // An opening marker without its closing one: the rest is plain text.
            parts.runs.push_back({rest.mid(at), false});
            break;
        }
        // Skips the plain run when a highlight starts right at the current position, which would
        // otherwise add an empty one.
        if (open > at)
            parts.runs.push_back({rest.mid(at, open - at), false});
        parts.runs.push_back({rest.mid(open + 1, close - open - 1), true});
        at = close + 1;
    }
    return parts;
}

// ---- Snippet ----------------------------------------------------------------

namespace {

// The unit of line breaking: the painter moves a piece to the next line as a whole and never
// splits it over two.
struct PaletteSnippetPiece {
    QString text;
    int kind; // 0 plain, 1 speaker, 2 chip
};

std::vector<PaletteSnippetPiece> paletteSnippetPieces(const TranscriptSnippetParts &parts)
{
    std::vector<PaletteSnippetPiece> pieces;
    if (!parts.speaker.isEmpty())
        pieces.push_back({parts.speaker + QStringLiteral(": "), 1});
    for (const SnippetRun &run : parts.runs) {
        // A highlighted run stays in one piece even when it holds several words, so its chip is
        // drawn as a single box.
        if (run.highlighted) {
            pieces.push_back({run.text, 2});
            continue;
        }
        // Plain text breaks between words.
        static const QRegularExpression words(QStringLiteral("\\S+\\s*|\\s+"));
        // A word takes the whitespace after it along, and only leading whitespace is a piece of
        // its own, so joining the pieces restores the run. " to the end" becomes " ", "to ", "the
        // " and "end".
        auto it = words.globalMatch(run.text);
        while (it.hasNext())
            pieces.push_back({it.next().captured(0), 0});
    }
    return pieces;
}

// Used for the reserved height and for the point where painting stops, so both change together.
constexpr int paletteSnippetLines = 2;
// Free space on each side of a chip's text; the measured width of a chip includes it twice.
constexpr int paletteChipPad = 4;

} // namespace

TranscriptSnippetView::TranscriptSnippetView(const QString &snippet, QWidget *parent)
    : QWidget(parent), m_parts(parseTranscriptSnippet(snippet))
{
    setObjectName(QStringLiteral("palette-snippet"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize TranscriptSnippetView::sizeHint() const
{
    const QFontMetrics fm(ui::AppTextStyles::bodyRegularM().font());
    // Space for both lines is reserved even if the text fills one, so cards with snippets do not
    // differ in height because of them. The extra 2 match the 1 px that paintEvent adds to each
    // line: a font 16 high gives 34 here and two lines of 17 there.
    return {200, fm.height() * paletteSnippetLines + 2};
}

QSize TranscriptSnippetView::minimumSizeHint() const { return {0, sizeHint().height()}; }

// Lays out and draws in one pass: each piece goes at x on the current line, wraps when it does not
// fit, and the pass ends with an ellipsis once the second line is full too.
void TranscriptSnippetView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    const QFont plain = ui::AppTextStyles::bodyRegularM().font();
    QFont bold = plain;
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics fmPlain(plain);
    const QFontMetrics fmBold(bold);
    const int lineHeight = fmPlain.height() + 1;
    const QString ellipsis(QChar(0x2026));
    const int ellipsisWidth = fmPlain.horizontalAdvance(ellipsis);
    int x = 0;
    int line = 0;
    const auto pieces = paletteSnippetPieces(m_parts);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const PaletteSnippetPiece &piece = pieces[i];
        const QFontMetrics &fm = piece.kind == 1 ? fmBold : fmPlain;
        const int w = fm.horizontalAdvance(piece.text) + (piece.kind == 2 ? 2 * paletteChipPad : 0);
        if (x > 0 && x + w > width()) {
            if (line + 1 >= paletteSnippetLines) {
                p.setFont(plain);
                p.setPen(set.textSecondary);
                // The ellipsis follows the last piece drawn, but is pulled back if it would cross
                // the right edge. In a width of 200 with an ellipsis of 10, an x of 196 becomes
                // 190.
                p.drawText(QPoint(std::min(x, width() - ellipsisWidth), line * lineHeight + fmPlain.ascent()),
                           ellipsis);
                return;
            }
            ++line;
            x = 0;
            // Whitespace that wraps is dropped, so the new line does not start indented.
            if (piece.kind == 0 && piece.text.trimmed().isEmpty())
                continue;
        }
        // All kinds of piece use the plain font's ascent, which keeps the bold name, the words and
        // the chips on one baseline.
        const int baseline = line * lineHeight + fmPlain.ascent();
        const bool lastLine = line + 1 >= paletteSnippetLines;
        QString text = piece.text;
        // x is 0 whenever this applies, because a piece that overflows further along has already
        // wrapped or ended the drawing.
        if (lastLine && x + w > width()) // one piece wider than the line
            text = fm.elidedText(text, Qt::ElideRight, std::max(0, width() - x));
        if (piece.kind == 2) {
            // Measured again because the text may have been shortened, so the box fits what is
            // really drawn. A text 30 wide gets a box of 38, with the text starting 4 px in.
            const int tw = fm.horizontalAdvance(text);
            p.setPen(Qt::NoPen);
            p.setBrush(paletteChipFill);
            p.drawRoundedRect(QRectF(x, baseline - fm.ascent() - 1, tw + 2 * paletteChipPad, fm.height() + 2),
                              ui::corner::xs, ui::corner::xs);
            p.setFont(plain);
            p.setPen(paletteChipText);
            p.drawText(QPoint(x + paletteChipPad, baseline), text);
        } else {
            p.setFont(piece.kind == 1 ? bold : plain);
            p.setPen(piece.kind == 1 ? set.textPrimary : set.textSecondary);
            p.drawText(QPoint(x, baseline), text);
        }
        x += w;
    }
}

// ---- Palette ----------------------------------------------------------------

CommandPalette::CommandPalette(CommandPaletteActions actions, QWidget *parent, ui::KitTime time)
    : QWidget(parent), m_actions(std::move(actions)), m_time(time)
{
    setObjectName(QStringLiteral("CommandPalette"));
    setMaximumSize(maxEdge, maxEdge);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    ui::SearchPickerBodyConfig config;
    config.hintText = QStringLiteral("Search podcasts, contacts, folders...");
    m_body = new ui::SearchPickerBody(std::move(config), nullptr, time);
    column->addWidget(m_body);
    // Must follow the creation of m_body, because rebuild reads the body's configuration back and
    // adds the callbacks and row count to the hint text set here.
    rebuild();
}

// Asks for the full permitted width and leaves the height to the layout.
QSize CommandPalette::sizeHint() const { return {maxEdge, QWidget::sizeHint().height()}; }

bool CommandPalette::event(QEvent *event)
{
    // The palette is created without a parent and adopted by the dialog frame afterwards, so the
    // frame can only be watched and measured once this event arrives.
    if (event->type() == QEvent::ParentChange && parentWidget()) {
        parentWidget()->installEventFilter(this);
        followFrameWidth();
    }
    return QWidget::event(event);
}

bool CommandPalette::eventFilter(QObject *watched, QEvent *event)
{
    // The dialog frame reads the width as it lays the card out on a resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        followFrameWidth();
    // The event is passed on, not consumed. A filter runs before the watched widget's own
    // handling, so the frame finds the updated width when it deals with the resize.
    return QWidget::eventFilter(watched, event);
}

// Needs a parent, which both callers have checked. With a margin of 24 on each side, a frame 500
// wide gives 452, one of 700 gives 652 capped at 600, and one of 40 gives 0 instead of a negative
// width.
void CommandPalette::followFrameWidth()
{
    // At most 600 wide, with at least 24 px free at left and right.
    setProperty("dialogWidth", std::clamp(parentWidget()->width() - 2 * sideMargin, 0, maxEdge));
}

void CommandPalette::paintEvent(QPaintEvent *) { ui::UIHelpers::paintDialogCard(this); }

std::optional<PaletteCategory> CommandPalette::activeCategory() const
{
    return paletteEffectiveCategory(m_state, m_chosen);
}

// True only when some category has results, which also guarantees that activeCategory returns a
// value; buildResults relies on this when it dereferences it.
bool CommandPalette::pillsShown() const
{
    return m_state.hasQuery() && !paletteAvailableCategories(m_state).empty();
}

// Counts the list that activateItem indexes: the recent podcasts without a query, otherwise the
// results of the active category. A change to one method has to be made in the other.
int CommandPalette::rowCount() const
{
    if (!m_state.hasQuery())
        return int(m_state.recentPodcasts.size());
    const auto active = activeCategory();
    return active ? paletteResultCount(m_state, *active) : 0;
}

void CommandPalette::setSearchState(const SearchState &state)
{
    // Only the results are replaced. The chosen category is kept, so a user who picked contacts
    // stays there while typing on, as long as contacts are found.
    m_state = state;
    rebuild();
}

void CommandPalette::setActiveCategory(PaletteCategory category)
{
    // Compares with the explicit choice, not with the category on display. Picking podcasts while
    // they show only as the fallback therefore still records the choice, and later searches keep
    // to it.
    if (m_chosen == category)
        return;
    m_chosen = category;
    rebuild();
}

void CommandPalette::cycleActiveCategory(int direction)
{
    const auto available = paletteAvailableCategories(m_state);
    const auto active = activeCategory();
    if (available.empty() || !active)
        return;
    const int at = int(std::find(available.begin(), available.end(), *active) - available.begin());
    // Stops at the ends instead of wrapping around, and steps only over categories with results.
    // With podcasts and folders available, moving right from podcasts gives folders; moving right
    // again is clamped from 2 to 1 and changes nothing.
    const int next = std::clamp(at + direction, 0, int(available.size()) - 1);
    if (next != at)
        setActiveCategory(available[std::size_t(next)]);
}

// Opens the row that the keyboard selection points at. The index is checked against the current
// list, so one that no longer exists is ignored, and an action that was not supplied is skipped,
// since calling an empty std::function throws.
void CommandPalette::activateItem(int index)
{
    if (index < 0)
        return;
    if (!m_state.hasQuery()) {
        if (index < m_state.recentPodcasts.size() && m_actions.openPodcast)
            m_actions.openPodcast(m_state.recentPodcasts[index]);
        return;
    }
    const auto active = activeCategory();
    if (!active)
        return;
    switch (*active) {
    case PaletteCategory::podcasts:
        if (index < m_state.podcastResults.size() && m_actions.openPodcast)
            m_actions.openPodcast(m_state.podcastResults[index].recording);
        break;
    case PaletteCategory::contacts:
        if (index < m_state.contactResults.size() && m_actions.openContact)
            m_actions.openContact(m_state.contactResults[index]);
        break;
    case PaletteCategory::folders:
        if (index < m_state.folderResults.size() && m_actions.openFolder)
            m_actions.openFolder(m_state.folderResults[index]);
        break;
    }
}

void CommandPalette::rebuild()
{
    // Starting from the current configuration keeps the hint text. It also keeps every other field
    // that is not written here, which is why onHorizontal is cleared explicitly when the pills are
    // hidden: the old handler would otherwise stay and go on taking Left and Right.
    ui::SearchPickerBodyConfig config = m_body->config();
    // The callbacks are stored in the body and check this guard before they use the palette, so a
    // late call does nothing.
    const LiveGuard self(this);
    config.onQueryChanged = [self](const QString &text) {
        if (self && self->m_actions.search)
            self->m_actions.search(text);
    };
    // Reads the palette's state when the body asks for results, not when the configuration is
    // made.
    config.resultsBuilder = [self](const ui::SearchPickerController &) -> QWidget * {
        return self ? self->buildResults() : nullptr;
    };
    // A number fixed at this moment, unlike the builder above, so every change of state or
    // category has to go through rebuild to keep the selectable rows in step.
    config.itemCount = rowCount();
    config.onActivate = [self](int index) {
        if (self)
            self->activateItem(index);
    };
    config.onDismiss = [self] {
        if (self && self->m_actions.close)
            self->m_actions.close();
    };
    config.resultsHeight = resultsHeight;
    // Left and Right reach the palette only while the pills show.
    if (pillsShown())
        config.onHorizontal = [self](int direction) {
            if (self)
                self->cycleActiveCategory(direction);
        };
    else
        config.onHorizontal = nullptr;
    m_body->setConfig(std::move(config));
}

QWidget *CommandPalette::messageView(const QString &title, const QString &body)
{
    auto *box = new QWidget;
    auto *outer = new QVBoxLayout(box);
    // This stretch and its twin at the end centre the message vertically; the inner box limits the
    // width at which the text wraps.
    outer->addStretch(1);
    auto *inner = new QWidget;
    inner->setMaximumWidth(378);
    auto *column = new QVBoxLayout(inner);
    column->setSpacing(6);
    auto *t = new ui::KitText(
        title, [](const ui::AppColorsExt &s) { return ui::AppTextStyles::headerM(s.textPrimary); },
        ui::KitText::Mode::wrapped, Qt::AlignHCenter);
    t->setObjectName(QStringLiteral("palette-message-title"));
    auto *b = new ui::KitText(
        body, [](const ui::AppColorsExt &s) { return ui::AppTextStyles::bodyRegularS(s.textSecondary); },
        ui::KitText::Mode::wrapped, Qt::AlignHCenter);
    b->setObjectName(QStringLiteral("palette-message-body"));
    column->addWidget(t);
    column->addWidget(b);
    outer->addWidget(inner, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    return box;
}

// Builds the whole area under the search field anew, with pills and header on top when there are
// results to divide, and exactly one content widget below.
QWidget *CommandPalette::buildResults()
{
    // The previous area is deleted from the event loop, not at once, because the press that led
    // here may come from a pill inside it that is still handling its event.
    if (m_results)
        m_results->deleteLater();
    // Taken from the body on each build, as the cards are new every time and have to be told which
    // one is selected.
    const std::optional<int> selected = m_body->selectedIndex();
    auto *area = new QWidget;
    area->setObjectName(QStringLiteral("palette-results"));
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);
    const auto active = activeCategory();
    if (pillsShown()) {
        const LiveGuard guard(this);
        column->addWidget(new PalettePillRow(paletteAvailableCategories(m_state), *active, [guard](PaletteCategory c) {
            if (guard)
                guard->setActiveCategory(c);
        }));
        auto *header = new ui::KitText(
            QStringLiteral("%1 (%2)").arg(paletteCategoryLabel(*active)).arg(paletteResultCount(m_state, *active)),
            [](const ui::AppColorsExt &s) { return ui::AppTextStyles::bodySemiBoldS(s.textPrimary); });
        header->setObjectName(QStringLiteral("palette-results-header"));
        addListHeader(column, header);
    }
    QWidget *content = nullptr;
    // The order of the tests matters. Loading comes first, so rows held from an earlier search are
    // not shown as the answer to the new one; an empty field comes next, so it leads to the recent
    // podcasts and not to the message about missing results.
    if (m_state.status == SearchStatus::loading) {
        content = new QWidget;
        auto *l = new QVBoxLayout(content);
        l->addWidget(new ui::ProgressSpinner(), 0, Qt::AlignCenter);
    } else if (!m_state.hasQuery()) {
        content = buildRecentPodcasts(selected);
    } else if (active && paletteResultCount(m_state, *active) > 0) {
        content = buildCategoryResults(*active, selected);
    } else {
        content = messageView(QStringLiteral("No results found"),
                              QStringLiteral("We couldn't find anything matching your search. Try another keyword or "
                                             "browse your shows and recordings."));
    }
    // The stretch gives the content all the height left under the pills and the header.
    column->addWidget(content, 1);
    m_results = area;
    return area;
}

QWidget *CommandPalette::buildRecentPodcasts(std::optional<int> selected)
{
    if (m_state.recentPodcasts.isEmpty())
        return messageView(QStringLiteral("Start typing to search"),
                           QStringLiteral("Search podcasts, contacts, and folders"));
    auto *scroll = paletteScrollArea();
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *header = new ui::KitText(QStringLiteral("Recent"), [](const ui::AppColorsExt &s) {
        return ui::AppTextStyles::bodySemiBoldS(s.textSecondary);
    });
    header->setObjectName(QStringLiteral("palette-recent-header"));
    addListHeader(column, header);
    QWidget *selectedCard = nullptr;
    for (int i = 0; i < m_state.recentPodcasts.size(); ++i) {
        // A recent podcast is passed as a search result without a snippet or a title match, so
        // podcastCard shows its date under the title.
        QWidget *card = podcastCard({m_state.recentPodcasts[i], std::nullopt, false}, i, selected);
        if (selected == i)
            selectedCard = card;
        column->addWidget(card);
    }
    // Takes up the spare height, so a few cards stay together at the top instead of spreading over
    // the area.
    column->addStretch(1);
    scroll->setWidget(list);
    list->setAutoFillBackground(false); // setWidget turned it on
    // The cards have no final positions until the layout has run, so scrolling waits for the event
    // loop. The scroll area is the timer's context: if it is deleted first, the call is dropped,
    // and the card pointer, which belongs to it, is never used.
    if (selectedCard)
        QTimer::singleShot(0, scroll, [scroll, selectedCard] { scroll->ensureWidgetVisible(selectedCard, 0, 8); });
    return scroll;
}

QWidget *CommandPalette::podcastCard(const RecordingSearchResult &result, int row, std::optional<int> selected)
{
    ui::BaseCardConfig c;
    c.title = result.recording.title;
    c.highlightQuery = m_body->query();
    c.isSelected = selected == row;
    c.backgroundColor = ui::AppColorsContext::colors(this).surface1;
    // The snippet is shown only when it explains the hit. If the title matched, the date is shown
    // even when a snippet exists.
    if (result.snippet && !result.titleMatch) {
        const QString snippet = *result.snippet;
        c.subtitle = [snippet] { return new TranscriptSnippetView(snippet); };
    } else {
        const QString date = ui::TimeFormatUtils::formatShortDate(result.recording.createdAt);
        c.subtitle = [date] {
            return new ui::KitText(date, [](const ui::AppColorsExt &s) {
                return ui::AppTextStyles::bodyRegularXS(s.textSecondary);
            });
        };
    }
    const LiveGuard self(this);
    // The handler holds a copy, because m_state can be replaced while the card is still on screen.
    const Recording recording = result.recording;
    c.onTap = [self, recording] {
        if (self && self->m_actions.openPodcast)
            self->m_actions.openPodcast(recording);
    };
    auto *card = new ui::BaseCard(std::move(c), nullptr, m_time);
    // Stores the row's index on the widget; it is the same index that activateItem takes.
    card->setProperty("paletteRow", row);
    return card;
}

QWidget *CommandPalette::buildCategoryResults(PaletteCategory category, std::optional<int> selected)
{
    auto *scroll = paletteScrollArea();
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const LiveGuard self(this);
    const QString query = m_body->query();
    const QColor raised = ui::AppColorsContext::colors(this).surface1;
    QWidget *selectedCard = nullptr;
    // The switch below indexes the list this count was taken from, so each access stays in range.
    const int count = paletteResultCount(m_state, category);
    for (int i = 0; i < count; ++i) {
        QWidget *card = nullptr;
        switch (category) {
        case PaletteCategory::podcasts: card = podcastCard(m_state.podcastResults[i], i, selected); break;
        case PaletteCategory::contacts: {
            // Copied for the avatar builder and the tap handler below, both of which are kept by
            // the card and can run after the results have changed.
            const Contact contact = m_state.contactResults[i];
            ui::BaseCardConfig c;
            c.title = contact.displayName();
            c.highlightQuery = query;
            c.isSelected = selected == i;
            c.backgroundColor = raised;
            c.leading = [contact] {
                ui::Avatar::Config a;
                a.name = contact.displayName();
                a.size = ui::AvatarSize::xl;
                a.backgroundColor = contact.avatarColor();
                // Without a stored picture the path stays unset, and the avatar has only the name
                // and the contact's colour to work with.
                if (contact.avatarFileId)
                    a.imagePath = AvatarService::getLocalAvatarPath(contact.avatarFileId);
                return new ui::Avatar(a);
            };
            c.onTap = [self, contact] {
                if (self && self->m_actions.openContact)
                    self->m_actions.openContact(contact);
            };
            card = new ui::BaseCard(std::move(c), nullptr, m_time);
            // A changed picture builds a new card.
            card->setObjectName(contact.id + QLatin1Char('-') + contact.avatarFileId.value_or(QString()));
            break;
        }
        case PaletteCategory::folders: {
            const Folder folder = m_state.folderResults[i];
            ui::FolderCardConfig c;
            c.title = folder.title;
            c.highlightQuery = query;
            c.isSelected = selected == i;
            c.onTap = [self, folder] {
                if (self && self->m_actions.openFolder)
                    self->m_actions.openFolder(folder);
            };
            card = ui::makeFolderCard(c, nullptr, m_time);
            break;
        }
        }
        // Podcast cards already carry this from podcastCard; contact and folder cards receive it
        // here.
        card->setProperty("paletteRow", i);
        if (selected == i)
            selectedCard = card;
        column->addWidget(card);
    }
    column->addStretch(1);
    scroll->setWidget(list);
    list->setAutoFillBackground(false); // setWidget turned it on
    if (selectedCard)
        QTimer::singleShot(0, scroll, [scroll, selectedCard] { scroll->ensureWidgetVisible(selectedCard, 0, 8); });
    return scroll;
}

// ---- Opening and navigation ---------------------------------------------------

CommandPalette *openCommandPalette() { return g_openPalette; }

// Goes back to the first route, switches to the podcasts page and only then, a frame later,
// selects the podcast, so that the page change comes before the selection.
void paletteGoToPodcast(const CommandPaletteServices &services, const Recording &podcast)
{
    if (services.navigator)
        services.navigator->popToFirst();
    if (services.navigation)
        services.navigation->navigateToPodcasts();
    // The cubit may be destroyed during the wait, so it is held weakly and checked again. The
    // podcast is captured by value for the same reason: the caller's reference need not last that
    // long.
    QPointer<RecordingCubit> recordings(services.recordings);
    afterNextPaletteFrame(nullptr, [recordings, podcast] {
        if (!recordings)
            return;
        recordings->selectPodcastForDetails(podcast, true);
        recordings->watchRecording(podcast.id);
    });
}

// Takes the same path as for a podcast, with the selection of the contact as the only step after
// the frame.
void paletteGoToContact(const CommandPaletteServices &services, const Contact &contact)
{
    if (services.navigator)
        services.navigator->popToFirst();
    if (services.navigation)
        services.navigation->navigateToContacts();
    QPointer<ContactCubit> contacts(services.contacts);
    afterNextPaletteFrame(nullptr, [contacts, contact] {
        if (contacts)
            contacts->selectContact(contact);
    });
}

void paletteGoToFolder(const CommandPaletteServices &services, const Folder &folder)
{
    if (services.navigator)
        services.navigator->popToFirst();
    // The folder's id goes along with the navigation itself, so no selection has to follow after a
    // frame.
    if (services.navigation)
        services.navigation->navigateToFolder(folder.id);
}

void showCommandPalette(QWidget *context, CommandPaletteServices services)
{
    // 1. Repeated requests before the next frame open one palette.
    if (g_paletteOpening)
        return;
    // 2. Everything open closes first, an open palette included.
    ui::OverlayManager::instance().dismissAll();
    g_paletteOpening = true;
    // The window can be closed or hidden while the frame is pending, in which case the callback
    // opens nothing. A null context ends the same way.
    QPointer<QWidget> target(context);
    afterNextPaletteFrame(context, [target, services] {
        // Cleared before the early return below; otherwise a window that vanished in the meantime
        // would block every later request.
        g_paletteOpening = false;
        if (!target || !target->isVisible())
            return;
        // The field starts empty, so the query of an earlier search goes with
        // its results: what shows under the field is what an empty field finds.
        if (services.search && services.search->state().query.isEmpty())
            services.search->loadRecentPodcasts(); // not awaited
        else if (services.search)
            services.search->search(QString()); // not awaited; reads the recent podcasts too
        // A shared holder for the card's close function, which is known only once the builder
        // runs. The actions and the overlay registration both read it through the holder, and both
        // check that it has been filled.
        auto closer = std::make_shared<std::function<void(const QVariant &)>>();
        ui::ModalCardOptions options;
        // Black at 54 percent: 255 * 0.54 is 137.7, rounded to an alpha of 138.
        options.barrierColor = QColor(0, 0, 0, qRound(255 * 0.54));
        QCoro::Task<QVariant> shown = ui::UIHelpers::showModalCard(
            target,
            [services, closer](std::function<void(const QVariant &)> close) -> QWidget * {
                *closer = close;
                auto closeNow = [closer] {
                    if (*closer)
                        (*closer)(QVariant());
                };
                CommandPaletteActions actions;
                actions.search = [search = QPointer<SearchCubit>(services.search)](const QString &text) {
                    if (search)
                        search->search(text);
                };
                actions.close = closeNow;
                // This action and the two after it ask the card to close before they navigate, so
                // the pages change with the palette already on its way out.
                actions.openPodcast = [services, closeNow](const Recording &r) {
                    closeNow();
                    paletteGoToPodcast(services, r);
                };
                actions.openContact = [services, closeNow](const Contact &c) {
                    closeNow();
                    paletteGoToContact(services, c);
                };
                actions.openFolder = [services, closeNow](const Folder &f) {
                    closeNow();
                    paletteGoToFolder(services, f);
                };
                auto *palette = new CommandPalette(std::move(actions), nullptr, services.time);
                if (services.search) {
                    // Applied directly, so the card has its content from the start and does not
                    // wait for the next change of the search state.
                    palette->setSearchState(services.search->state());
                    // The palette is given as the listener's owner, and the bare pointer in the
                    // callback depends on the subscription ending with it.
                    services.search->listen(palette, [palette](const SearchState &s) { palette->setSearchState(s); });
                }
                g_openPalette = palette;
                return palette;
            },
            std::move(options));
        // Any other overlay asking everything to close closes the palette; the
        // registration ends with the dialog however it closed.
        auto handle = std::make_shared<ui::OverlayHandle>(ui::OverlayManager::instance().push([closer] {
            if (*closer)
                (*closer)(QVariant());
        }));
        // The lambda captures nothing and receives both values as parameters, because a coroutine
        // keeps its parameters in its own frame, while captures would vanish with the temporary
        // lambda at the end of this statement. The handle thus stays alive until the dialog has
        // finished and is then popped.
        [](QCoro::Task<QVariant> task, std::shared_ptr<ui::OverlayHandle> registration) -> QCoro::Task<void> {
            co_await std::move(task);
            registration->pop();
        }(std::move(shown), handle);
    });
}

} // namespace corvane
