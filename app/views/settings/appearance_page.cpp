/*
 * Lets the user pick the brightness mode and the theme colour from painted cards and swatches. The
 * constructor makes these, hands them to two wrapping rows and keeps lists of them. A tap calls
 * the ThemeCubit, whose listener runs follow() to mark the card and swatch that match its state.
 * Each row reports a height for a width and places its children on resize; both calculations must
 * agree on how many fit across, or children would overrun the height given by the layout.
 */
#include "app/views/settings/appearance_page.h"

#include "app/views/home/detail_pane_layout.h"
#include "app/views/settings/settings_parts.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane {

using namespace ui;

namespace {

// The card gap enters the edge calculation, the row height and the placing of the cards, so these
// three have to use the same value.
constexpr int kCardGap = 16;
constexpr int kLabelGap = 16;
constexpr int kSwatchGap = 16;

// Measuring and painting share this style, so the height reserved for a label fits the font it is
// drawn in.
TextStyle cardLabelStyle() { return AppTextStyles::bodyRegularM(); }

// A miniature window in one brightness: sidebar, list and detail columns.
void paintMiniWindow(QPainter &p, const QRectF &box, const AppColorsExt &set, const QColor &brand)
{
    // The whole box is filled first, since the detail column has no background of its own. Sidebar
    // and list take 24% and 26% of the width, which leaves half for the detail.
    p.fillRect(box, set.surface0);
    const double w = box.width(), h = box.height();
    const QRectF sidebar(box.left(), box.top(), w * 0.24, h);
    p.fillRect(sidebar, set.surface1);
    const QRectF list(sidebar.right(), box.top(), w * 0.26, h);
    p.fillRect(QRectF(list.right() - 1, box.top(), 1, h), set.border);
    p.setPen(Qt::NoPen);
    // Vertical measures are in sixteenths of the height, so the picture scales with the card. At a
    // height of 160 a unit is 10, and the sidebar bars start at 20, 36, 52 and 68, each 8 high.
    const double unit = h / 16;
    for (int i = 0; i < 4; ++i) {
        p.setBrush(i == 0 ? brand : set.surface3);
        p.drawRoundedRect(QRectF(sidebar.left() + unit * 0.6, box.top() + unit * (2 + 1.6 * i),
                                 sidebar.width() - unit * 1.2, unit * 0.8), unit * 0.3, unit * 0.3);
    }
    // The second row is tinted to look like the selected entry, as the first sidebar bar does in
    // the brand colour.
    for (int i = 0; i < 4; ++i) {
        p.setBrush(i == 1 ? set.brandTint : set.surface2);
        p.drawRoundedRect(QRectF(list.left() + unit * 0.5, box.top() + unit * (2 + 2.6 * i), list.width() - unit * 1.2,
                                 unit * 2.0), unit * 0.4, unit * 0.4);
    }
    // One unit is left free on either side. In a 160 by 160 box the list ends at 80, so the detail
    // starts at 90 and is 60 wide; its heading is 36 wide and the lines below alternate between 60
    // and 48.
    const QRectF detail(list.right() + unit, box.top() + unit * 2, box.right() - list.right() - unit * 2, h - unit * 4);
    p.setBrush(set.textPrimary);
    p.drawRoundedRect(QRectF(detail.left(), detail.top(), detail.width() * 0.6, unit * 0.9), unit * 0.3, unit * 0.3);
    p.setBrush(set.surface3);
    for (int i = 0; i < 5; ++i)
        p.drawRoundedRect(QRectF(detail.left(), detail.top() + unit * (2 + 1.3 * i), detail.width() * (i % 2 ? 0.8 : 1.0),
                                 unit * 0.6), unit * 0.3, unit * 0.3);
}

} // namespace

// The order of this list is the order of the swatches on the page. The list is built on the first
// call and lives until the program ends, so the returned reference stays valid.
const QList<std::pair<ThemeColour, QString>> &themeColourDisplayOrder()
{
    static const QList<std::pair<ThemeColour, QString>> order{
        {ThemeColour::blue, QStringLiteral("Blue")},     {ThemeColour::purple, QStringLiteral("Purple")},
        {ThemeColour::pink, QStringLiteral("Pink")},     {ThemeColour::red, QStringLiteral("Red")},
        {ThemeColour::orange, QStringLiteral("Orange")}, {ThemeColour::yellow, QStringLiteral("Yellow")},
        {ThemeColour::green, QStringLiteral("Green")},   {ThemeColour::cyan, QStringLiteral("Cyan")},
        {ThemeColour::grey, QStringLiteral("Grey")},
    };
    return order;
}

// Shares the width among three cards after taking off two gaps, within 140 to 220 px. A width of
// 600 gives 568 / 3, cut to 189; cutting down keeps three cards from exceeding the width. At 400
// the share would be 122, so the limit of 140 applies and the row has to wrap.
int modeCardEdge(double availableWidth)
{
    return int(std::clamp((availableWidth - 2 * kCardGap) / 3.0, 140.0, 220.0));
}

ThemePreviewCard::ThemePreviewCard(QString label, AppearanceMode mode, QString imageAsset,
                                   std::function<void()> onTap, QWidget *parent)
    : SelectableTapWidget(std::move(label), std::move(onTap), parent), m_mode(mode), m_image(std::move(imageAsset))
{
    setObjectName(QStringLiteral("mode-card-") + appearanceModeName(mode));
    setEdge(m_edge);
}

// The fixed size follows from the new edge, so m_edge must be set before sizeHint() is asked.
void ThemePreviewCard::setEdge(int edge)
{
    m_edge = edge;
    setFixedSize(sizeHint());
    update();
}

// The square, the gap and one line of label text, rounded up so that a fractional line height is
// not cut off. ModeCardRow::cardHeight() repeats this sum and has to change with it, or wrapped
// rows would be spaced wrongly.
QSize ThemePreviewCard::sizeHint() const
{
    return QSize(m_edge, m_edge + kLabelGap + int(std::ceil(cardLabelStyle().lineHeightPx())));
}

// Gives the colour and pen width of the outline; paintEvent() derives the inset from that width.
std::pair<QColor, double> ThemePreviewCard::frame() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    if (isSelected())
        return {set.brandPrimary(), 2.0};
    return {set.border, 1.0};
}

QColor ThemePreviewCard::labelColour() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    return isSelected() ? set.textPrimary : set.textDisabled;
}

void ThemePreviewCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const QRectF square(0, 0, m_edge, m_edge);
    QPainterPath clip;
    clip.addRoundedRect(square, ui::corner::m, ui::corner::m);
    // The saved state limits the rounded clip to the miniature, so the frame, focus ring and label
    // below are drawn unclipped.
    p.save();
    p.setClipPath(clip);
    const QColor brand = set.brandPrimary();
    const AppColorsExt light = AppColorsExt::light();
    const AppColorsExt dark = AppColorsExt::dark();
    switch (m_mode) {
    case AppearanceMode::light: paintMiniWindow(p, square, light, brand); break;
    case AppearanceMode::dark: paintMiniWindow(p, square, dark, brand); break;
    // The light window is painted whole, then the dark one over the triangle below the diagonal
    // from top right to bottom left. Intersecting the clips keeps the rounded corners; replacing
    // the clip would let the dark half fill its corners.
    case AppearanceMode::auto_: {
        paintMiniWindow(p, square, light, brand);
        QPainterPath half;
        half.moveTo(square.topRight());
        half.lineTo(square.bottomRight());
        half.lineTo(square.bottomLeft());
        half.closeSubpath();
        p.setClipPath(half, Qt::IntersectClip);
        paintMiniWindow(p, square, dark, brand);
        break;
    }
    }
    p.restore();
    const auto [colour, width] = frame();
    p.setPen(QPen(colour, width));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path moves in by half its width: 1 px for the selected
    // frame of 2, 0.5 px for the plain one of 1. The stroke then stays within the square.
    const double in = width / 2;
    p.drawRoundedRect(square.adjusted(in, in, -in, -in), ui::corner::m, ui::corner::m);
    // Inside the frame, which shows the chosen mode in the same colour.
    paintKeyboardFocusRing(p, square.adjusted(4, 4, -4, -4), ui::corner::m - 4);
    p.setFont(cardLabelStyle().font());
    p.setPen(labelColour());
    p.drawText(QRectF(0, m_edge + kLabelGap, m_edge, height() - m_edge - kLabelGap), Qt::AlignHCenter | Qt::AlignTop,
               label());
}

ThemeColourSwatch::ThemeColourSwatch(QString label, ThemeColour colour, std::function<void()> onTap, QWidget *parent)
    : SelectableTapWidget(std::move(label), std::move(onTap), parent), m_colour(colour)
{
    setObjectName(QStringLiteral("swatch-") + themeColourName(colour));
    setFixedSize(side, side);
}

// The swatch shows its own palette's colour, whichever theme is active. A name without a palette
// falls back to grey instead of following a null pointer.
QColor ThemeColourSwatch::fill() const
{
    const BrandThemePalette *palette = BrandThemePalette::byName(themeColourName(m_colour));
    return palette ? palette->swatch : QColor(Qt::gray);
}

// Transparent stands for no ring, and paintEvent() tells the two cases apart by the alpha value.
QColor ThemeColourSwatch::ring() const
{
    return isSelected() ? AppColorsContext::colors(this).brandPrimary() : QColor(Qt::transparent);
}

void ThemeColourSwatch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const QColor ringColour = ring();
    if (ringColour.alpha() > 0) {
        p.setPen(QPen(ringColour, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    }
    p.setPen(QPen(set.border, 1));
    p.setBrush(fill());
    // The ring's 2 px stroke covers the outermost 2 px, and this 1 px outline starts right there,
    // so the two meet without overlapping. The swatch keeps the same size whether or not it is
    // selected.
    p.drawEllipse(QRectF(2.5, 2.5, side - 5, side - 5));
    // Where the chosen colour's ring goes, else (that ring being the same
    // colour) on the swatch in the colour that reads on it.
    if (showsFocusRing()) {
        p.setBrush(Qt::NoBrush);
        // The 1.5 px stroke lies 6 to 7.5 px inside the edge on a selected swatch, and 0.5 to 2 px
        // inside it on the others, just clear of the swatch's outline.
        p.setPen(ringColour.alpha() > 0 ? QPen(set.onColoredFill, 1.5) : QPen(set.brand, 1.5));
        p.drawEllipse(ringColour.alpha() > 0 ? QRectF(6.75, 6.75, side - 13.5, side - 13.5)
                                             : QRectF(1.25, 1.25, side - 2.5, side - 2.5));
    }
}

namespace {

// The three mode cards, 16 px apart, their edge following the row's width.
// Cards are never smaller than 140 px: a row too narrow for three of them
// puts the last ones on the next row, 16 px below, rather than cut them off.
class ModeCardRow final : public QWidget {
public:
    // The row becomes the parent of the cards and so deletes them; the page's own list merely
    // refers to them. The size policy has to announce height-for-width, or a layout would not ask
    // for the height of wrapped rows.
    explicit ModeCardRow(QList<ThemePreviewCard *> cards) : m_cards(std::move(cards))
    {
        setObjectName(QStringLiteral("mode-card-row"));
        for (ThemePreviewCard *card : m_cards)
            card->setParent(this);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Rounds up to whole rows. At a width of 400 two cards of 140 fit, so three cards need (3
        // + 2 - 1) / 2 = 2 rows, with one gap between them.
        const int rows = (int(m_cards.size()) + perRow(width) - 1) / perRow(width);
        return rows * cardHeight(modeCardEdge(width)) + std::max(0, rows - 1) * kCardGap;
    }
    QSize sizeHint() const override { return QSize(3 * 140 + 2 * kCardGap, heightForWidth(3 * 140 + 2 * kCardGap)); }
    // At width 0 the edge is held at 140 and one card is counted per row, so this is the height of
    // all the cards stacked in one column.
    QSize minimumSizeHint() const override { return QSize(modeCardEdge(0), heightForWidth(0)); }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const int edge = modeCardEdge(width());
        const int across = perRow(width());
        for (int i = 0; i < m_cards.size(); ++i) {
            m_cards[i]->setEdge(edge);
            // The remainder gives the column and the quotient the row. With two across, the third
            // card has index 2 and lands in column 0 of row 1.
            m_cards[i]->move((i % across) * (edge + kCardGap), (i / across) * (cardHeight(edge) + kCardGap));
        }
    }

private:
    static int cardHeight(int edge) { return edge + kLabelGap + int(std::ceil(cardLabelStyle().lineHeightPx())); }
    // How many cards of the row's edge fit side by side.
    int perRow(int width) const
    {
        const int edge = modeCardEdge(width);
        // The gap is added to the width because the last card has none after it: at 452, 468 / 156
        // gives exactly 3. The lower limit avoids a division by zero in the callers, and the upper
        // one stops wide rows from counting more cards than there are.
        return std::clamp((width + kCardGap) / (edge + kCardGap), 1, std::max(1, int(m_cards.size())));
    }
    QList<ThemePreviewCard *> m_cards;
};

// Swatches left to right, wrapping, 16 px apart in both directions.
class SwatchRow final : public QWidget {
public:
    explicit SwatchRow(QList<ThemeColourSwatch *> swatches) : m_swatches(std::move(swatches))
    {
        setObjectName(QStringLiteral("swatch-row"));
        for (ThemeColourSwatch *swatch : m_swatches)
            swatch->setParent(this);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // n swatches need n sides and n - 1 gaps, hence the gap added to the width. At least one
        // is counted, so a very narrow row still gets a usable height.
        const int perRow = std::max(1, (width + kSwatchGap) / (ThemeColourSwatch::side + kSwatchGap));
        const int rows = (int(m_swatches.size()) + perRow - 1) / perRow;
        return rows * ThemeColourSwatch::side + std::max(0, rows - 1) * kSwatchGap;
    }
    QSize sizeHint() const override
    {
        // The width of all swatches on one line, without the gap after the last; nine of them take
        // nine sides and 128 px.
        const int w = int(m_swatches.size()) * (ThemeColourSwatch::side + kSwatchGap) - kSwatchGap;
        return QSize(w, heightForWidth(w));
    }
    QSize minimumSizeHint() const override { return QSize(ThemeColourSwatch::side, heightForWidth(ThemeColourSwatch::side)); }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        int x = 0, y = 0;
        for (ThemeColourSwatch *swatch : m_swatches) {
            // Wraps by the same rule that heightForWidth() counts with. The test for x > 0 keeps
            // the first swatch of a line in place even when the row is narrower than one swatch,
            // instead of leaving an empty line.
            if (x > 0 && x + ThemeColourSwatch::side > width()) {
                x = 0;
                y += ThemeColourSwatch::side + kSwatchGap;
            }
            swatch->move(x, y);
            x += ThemeColourSwatch::side + kSwatchGap;
        }
    }

private:
    QList<ThemeColourSwatch *> m_swatches;
};

} // namespace

AppearancePage::AppearancePage(ThemeCubit &theme, QWidget *parent) : QWidget(parent), m_theme(theme)
{
    setObjectName(QStringLiteral("AppearancePage"));
    // The tap closures hold this bare pointer, so the cubit must outlive the cards and swatches.
    ThemeCubit *holder = &theme;
    const struct {
        QString label;
        AppearanceMode mode;
        QString image;
    } modes[] = {
        {QStringLiteral("Auto"), AppearanceMode::auto_, QStringLiteral("assets/appearance/system.png")},
        {QStringLiteral("Light"), AppearanceMode::light, QStringLiteral("assets/appearance/light.png")},
        {QStringLiteral("Dark"), AppearanceMode::dark, QStringLiteral("assets/appearance/dark.png")},
    };
    for (const auto &m : modes) {
        const AppearanceMode mode = m.mode;
        m_cards.append(new ThemePreviewCard(m.label, mode, m.image, [holder, mode] { holder->setMode(mode); }));
    }
    for (const auto &[colour, label] : themeColourDisplayOrder()) {
        // A plain copy, because C++17 does not let a lambda capture a structured binding.
        const ThemeColour c = colour;
        m_swatches.append(new ThemeColourSwatch(label, c, [holder, c] { holder->setColour(c); }));
    }

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    // The text stands in as far as the title does.
    column->setContentsMargins(settingsPageInset, 0, settingsPageInset, 24);
    column->setSpacing(0);
    column->addWidget(secondaryText(QStringLiteral("Choose how the app looks. You can switch between Light, Dark, or "
                                                   "follow your device’s system settings automatically."),
                                    QStringLiteral("appearance-intro"), 550));
    column->addSpacing(24);
    // The row gets a copy of the list of pointers, while m_cards stays filled for follow().
    column->addWidget(new ModeCardRow(m_cards));
    column->addSpacing(40);
    column->addWidget(settingsText(QStringLiteral("Theme colour"),
                                   [](const AppColorsExt &s) { return AppTextStyles::bodyRegularM(s.textPrimary); }));
    column->addSpacing(16);
    column->addWidget(new SwatchRow(m_swatches));
    column->addStretch(1);

    DetailPaneLayoutConfig c;
    c.child = settingsScroll(content);
    c.title = settingsTitle(QStringLiteral("Appearance"));
    c.headerGap = 24;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new DetailPaneLayout(std::move(c)));

    theme.listen(this, [this](const ThemeState &) { follow(); });
    // Marks the current choice when the page opens, without waiting for a change of theme.
    follow();
}

// The marks are worked out anew from the cubit's state for every card and swatch, so the old
// choice is cleared in the same pass that sets the new one, and a change made elsewhere shows up
// here too.
void AppearancePage::follow()
{
    const ThemeState &state = m_theme.state();
    for (ThemePreviewCard *card : m_cards)
        card->setSelected(card->mode() == state.mode);
    for (ThemeColourSwatch *swatch : m_swatches)
        swatch->setSelected(swatch->colour() == state.colour);
}

} // namespace corvane
