/*
 * Shows one person in the detail pane: a header with picture, name, job and e-mail, then a grid of
 * cards for the recordings the person appears in. The page takes the current person from the
 * contacts cubit and, on each change of it, passes person and recordings to its body view. The
 * view refreshes its header at once, but computes the appearances again only when their input
 * changed, behind a spinner. The grid builds cards in rows and changes folder names in place.
 * Coroutines and most callbacks hold a LiveGuard, because widgets can go away while work is
 * pending.
 */
#include "app/views/people/contact_detail_page.h"

#include "app/services/app_logger.h"
#include "app/state/library/contact_cubit.h"
#include "app/state/library/folder_cubit.h"
#include "app/state/library/recording_cubit.h"
#include "app/utils/format.h"
#include "app/views/home/detail_pane_layout.h"
#include "app/views/home/flat_layouts.h"
#include "app/views/people/contact_actions.h"
#include "app/views/people/plain_scroll.h"
#include "corvane/live_guard.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/utils/time_format_utils.h"
#include "editor_ui/views/avatar.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/pill_painter.h"
#include "editor_ui/views/progress_spinner.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/views/vesk_toast.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTextLayout>

#include <cmath>

namespace corvane {

using namespace ui;

namespace {

// Measures of one card in pixels. circleStep is smaller than circle, so neighbouring circles in
// the participants' stack overlap by 24 - 18 = 6 px.
struct CardLook {
    int radius = ui::corner::m;
    int padding = 16;
    int headerHeight = 24;
    int gap = 8;
    int sectionGap = 12;
    int folderGap = 12;
    int folderIconGap = 4;
    int pillPaddingX = 8;
    int pillPaddingY = 2;
    int circle = 24;
    int circleStep = 18;
    int circleInset = 2;
    int maxCircles = 3;
};
const CardLook kCard;

struct PageLook {
    int headerGap = 40;
    int nameGap = 12;
    int lineGap = 8;
    int emailIconGap = 4;
    int sectionGap = 40;
    int headingInset = 16;
    int headingGap = 16;
    int gridGap = 16;
    int infoSquare = 40;
    int infoRadius = ui::corner::m;
};
const PageLook kPage;

// "Host" or "Guest" on a fully rounded pill.
class RolePill final : public QWidget {
public:
    // The size is fixed here from the label's font metrics, so the label can't change afterwards.
    // A label 30 px wide gives a pill of 30 + 2 * 8 = 46 px.
    explicit RolePill(QString label) : m_label(std::move(label))
    {
        setObjectName(QStringLiteral("appears-in-role"));
        const QFontMetrics fm(AppTextStyles::bodyMediumXS().font());
        setFixedSize(fm.horizontalAdvance(m_label) + 2 * kCard.pillPaddingX, fm.height() + 2 * kCard.pillPaddingY);
    }
    const QString &label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const AppColorsExt set = AppColorsContext::colors(this);
        const TextStyle style = AppTextStyles::bodyMediumXS(set.textSecondary);
        paintPill(p, QRectF(rect()), set.surface3, style.font(), style.color.value_or(set.textSecondary), m_label);
    }

private:
    QString m_label;
};

// One circle of the participants' stack: the card's colour around a small avatar.
class StackCircle final : public QWidget {
public:
    // The ring colour is a callback, asked on each paint, because the card's background changes on
    // hover and while its menu is open. Whoever changes that background must also repaint the
    // circles.
    StackCircle(const Contact &person, std::function<QColor()> ring) : m_ring(std::move(ring))
    {
        setFixedSize(kCard.circle, kCard.circle);
        Avatar::Config a;
        a.size = AvatarSize::sm;
        QString name = person.fullName();
        // The name falls back from the full name to the e-mail and then to a fixed text, so the
        // avatar always gets a name that isn't empty.
        if (name.isEmpty())
            name = person.email.value_or(QString());
        a.name = name.isEmpty() ? QStringLiteral("Unnamed Contact") : name;
        a.backgroundColor = person.avatarColor();
        auto *avatar = new Avatar(a, this);
        avatar->setGeometry(kCard.circleInset, kCard.circleInset, avatarEdge(AvatarSize::sm), avatarEdge(AvatarSize::sm));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_ring());
        p.drawEllipse(QRectF(rect()));
    }

private:
    std::function<QColor()> m_ring;
};

// Wrapped text cut after a number of lines, the last one ending in an ellipsis.
class ClampedText final : public QWidget {
public:
    // maxLines limits both the height and the painting, as both go through lines(). The style is a
    // function, so font and colour follow the current theme colours on each use.
    ClampedText(QString text, KitText::StyleFn style, int maxLines)
        : m_text(std::move(text)), m_style(std::move(style)), m_maxLines(maxLines)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    const QString &text() const { return m_text; }
    bool hasHeightForWidth() const override { return true; }
    // Counts the lines after clamping, so the layout reserves no room for text that is cut. Empty
    // text gives a height of 0.
    int heightForWidth(int width) const override { return int(lines(width).size()) * lineHeight(); }
    // The real width isn't known yet, so the hint assumes 200 px; heightForWidth() gives the
    // height for the width the layout settles on.
    QSize sizeHint() const override { return QSize(200, heightForWidth(200)); }
    QSize minimumSizeHint() const override { return QSize(0, lineHeight()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const TextStyle style = m_style(AppColorsContext::colors(this));
        p.setFont(style.font());
        if (style.color)
            p.setPen(*style.color);
        int y = 0;
        for (const QString &line : lines(width())) {
            p.drawText(QRect(0, y, width(), lineHeight()), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += lineHeight();
        }
    }
    // A new width can wrap the text into a different number of lines, so the layout has to be told
    // that the size wishes may have changed.
    void resizeEvent(QResizeEvent *) override { updateGeometry(); }

private:
    int lineHeight() const
    {
        // Rounded up to whole pixels, as the rows in paintEvent() are stacked at integer positions
        // and a fraction cut off could clip the glyphs.
        return int(std::ceil(QFontMetricsF(m_style(AppColorsContext::colors(this)).font()).height()));
    }
    // Wraps the text with QTextLayout and returns at most m_maxLines strings ready to paint.
    // heightForWidth() and paintEvent() both use it, which keeps the reserved height and the
    // painted lines in step.
    QStringList lines(int width) const
    {
        QStringList out;
        if (width <= 0 || m_text.isEmpty())
            return out;
        const QFont font = m_style(AppColorsContext::colors(this)).font();
        QTextLayout layout(m_text, font);
        layout.beginLayout();
        // Start and length of each wrapped line in m_text. All lines are laid out, even beyond the
        // limit, because their number tells whether the last visible one needs an ellipsis.
        QList<QPair<int, int>> spans;
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            spans.append({line.textStart(), line.textLength()});
        }
        layout.endLayout();
        const QFontMetrics fm(font);
        for (qsizetype i = 0; i < spans.size() && i < m_maxLines; ++i) {
            if (i == m_maxLines - 1 && spans.size() > m_maxLines)
                out << fm.elidedText(m_text.mid(spans[i].first).simplified(), Qt::ElideRight, width);
            else
                out << m_text.mid(spans[i].first, spans[i].second).trimmed();
        }
        return out;
    }
    QString m_text;
    KitText::StyleFn m_style;
    int m_maxLines;
};

// A row that opens the mail client on a click.
// Space or Return open it too; it reads as a link to the address.
class MailRow final : public ClickableSurface {
public:
    // The address comes from a function and is read at each use, so an owner whose person changes
    // can keep the same row.
    MailRow(PeopleHolders holders, std::function<QString()> email)
        : m_holders(std::move(holders)), m_email(std::move(email))
    {
        setObjectName(QStringLiteral("MailRow"));
        setCursor(Qt::PointingHandCursor);
        setSurfaceRole(QAccessible::Link);
        syncFocusPolicy();
    }

    QString accessibleButtonLabel() const override { return m_email(); }

protected:
    bool isInteractive() const override { return true; }
    void onActivated() override { openMailto(m_holders, m_email()); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintKeyboardFocusRing(p, QRectF(rect()), 4);
    }

private:
    PeopleHolders m_holders;
    std::function<QString()> m_email;
};

// Shorthand for the texts of this page. By default a text is elided to its width; callers ask for
// wrapped or single-line mode where they need it.
KitText *detailText(QString text, std::function<TextStyle(const AppColorsExt &)> style,
                KitText::Mode mode = KitText::Mode::elided, Qt::Alignment align = Qt::AlignLeft)
{
    return new KitText(std::move(text), std::move(style), mode, align);
}

} // namespace

// ---- AppearsInCard ---------------------------------------------------------

QString AppearsInCard::participantsLabel(const QList<Contact> &people)
{
    // No people give an empty label. One or two are listed by name, and from three on the rest is
    // a number: five people give "A, B +3".
    if (people.isEmpty())
        return {};
    QStringList names;
    // The type is spelled out because std::min can't deduce one from an int and a qsizetype.
    for (qsizetype i = 0; i < std::min<qsizetype>(2, people.size()); ++i)
        names << people[i].displayName();
    QString label = names.join(QStringLiteral(", "));
    if (people.size() > 2)
        label += QStringLiteral(" +") + QString::number(people.size() - 2);
    return label;
}

// Builds the card from top to bottom: header, date and folder, summary, participants. Parts
// without content are left out together with the gap above them, except the folder, which is built
// in any case because its name can change later.
AppearsInCard::AppearsInCard(AppearsInCardConfig config, QWidget *parent, KitTime time)
    : ClickableSurface(parent)
    , m_config(std::move(config))
    , m_time(time)
{
    setObjectName(QStringLiteral("AppearsInCard"));
    setCursor(Qt::PointingHandCursor);
    setSurfaceLabel(m_config.title);
    setSurfaceRole(QAccessible::ListItem);
    syncFocusPolicy();
    // Makes Qt repaint the card when the pointer enters or leaves it, which the hover colour from
    // background() needs.
    setAttribute(Qt::WA_Hover);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kCard.padding, kCard.padding, kCard.padding, kCard.padding);
    column->setSpacing(0);

    auto *header = new QWidget;
    header->setFixedHeight(kCard.headerHeight);
    auto *headerRow = flatRow(header);
    auto *title = detailText(m_config.title, [](const AppColorsExt &s) { return AppTextStyles::bodyMediumM(s.textPrimary); });
    title->setObjectName(QStringLiteral("appears-in-title"));
    headerRow->addWidget(title, 1, Qt::AlignVCenter);
    headerRow->addSpacing(kCard.gap);
    headerRow->addWidget(new RolePill(m_config.roleLabel), 0, Qt::AlignVCenter);
    // Without actions there is neither slot nor button; openMenu() and syncDots() check for that.
    if (!m_config.actions.empty()) {
        headerRow->addSpacing(kCard.gap);
        const int side = int(iconButtonMetrics(VeskIconButtonSize::inlineSize).side);
        // The slot keeps its fixed size while the button inside is hidden, so title and pill don't
        // move when the dots appear. It also serves as the anchor of the menu.
        m_slot = new QWidget;
        m_slot->setObjectName(QStringLiteral("appears-in-dots-slot"));
        m_slot->setFixedSize(side, side);
        VeskIconButtonConfig dots;
        dots.icon = iconAsset(QStringLiteral("icon_dots_menu"));
        dots.size = VeskIconButtonSize::inlineSize;
        dots.tooltip = QStringLiteral("More");
        const LiveGuard guard(this);
        dots.onPressed = [guard] {
            if (guard)
                guard->openMenu();
        };
        auto *button = new VeskIconButton(std::move(dots), m_slot, m_time);
        button->setGeometry(0, 0, side, side);
        m_dots = button;
        headerRow->addWidget(m_slot, 0, Qt::AlignVCenter);
    }
    column->addWidget(header);

    column->addSpacing(kCard.sectionGap);
    auto *meta = new QWidget;
    auto *metaRow = flatRow(meta);
    auto *date = detailText(m_config.dateLabel, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularXS(s.textSecondary); },
                        KitText::Mode::singleLine);
    date->setObjectName(QStringLiteral("appears-in-date"));
    metaRow->addWidget(date);
    // Icon, text and the gaps around them sit in one widget, so that setFolderName() can show or
    // hide them together.
    m_folderPart = new QWidget;
    m_folderPart->setObjectName(QStringLiteral("appears-in-folder"));
    auto *folderRow = flatRow(m_folderPart);
    folderRow->addSpacing(kCard.folderGap);
    auto *folderIcon = new ui::InkIcon(iconAsset(QStringLiteral("icon_folder")), VeskIconSize::small);
    folderRow->addWidget(folderIcon, 0, Qt::AlignVCenter);
    folderRow->addSpacing(kCard.folderIconGap);
    m_folderText = detailText({}, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularXS(s.textSecondary); });
    folderRow->addWidget(m_folderText, 1);
    metaRow->addWidget(m_folderPart, 1);
    // Has no effect next to a visible folder part, which has a stretch of 1. When that part is
    // hidden, this spacer takes the free width and the date stays on the left.
    metaRow->addStretch(0);
    column->addWidget(meta);
    // Goes through the setter so that an empty folder name is treated like a missing one from the
    // start.
    setFolderName(m_config.folderName);

    if (m_config.summary && !m_config.summary->isEmpty()) {
        column->addSpacing(kCard.sectionGap);
        auto *summary = new ClampedText(
            *m_config.summary, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); }, 2);
        summary->setObjectName(QStringLiteral("appears-in-summary"));
        column->addWidget(summary);
    }

    if (!m_config.participants.isEmpty()) {
        column->addSpacing(kCard.sectionGap);
        auto *people = new QWidget;
        auto *peopleRow = flatRow(people);
        // At most three circles are shown. Three give a stack of 24 + 18 * 2 = 60 px, one gives 24
        // px; the people beyond that appear only in the label's count.
        const int count = int(std::min<qsizetype>(kCard.maxCircles, m_config.participants.size()));
        m_stack = new QWidget;
        m_stack->setObjectName(QStringLiteral("appears-in-stack"));
        m_stack->setFixedSize(kCard.circle + kCard.circleStep * (count - 1), kCard.circle);
        // The circles ask the card for its current background on each paint, so their rings blend
        // into it; the guard covers a card that is already gone.
        const LiveGuard self(this);
        // Built last to first, so the first participant lies on top.
        for (int i = count - 1; i >= 0; --i) {
            auto *circle = new StackCircle(m_config.participants[i], [self] {
                return self ? self->background() : QColor();
            });
            // The parent is set in the order of the loop, and Qt paints later siblings above
            // earlier ones, so this order decides which circle lies on top.
            circle->setParent(m_stack);
            circle->move(kCard.circleStep * i, 0);
        }
        peopleRow->addWidget(m_stack, 0, Qt::AlignVCenter);
        peopleRow->addSpacing(kCard.gap);
        auto *label = detailText(participantsLabel(m_config.participants),
                             [](const AppColorsExt &s) { return AppTextStyles::bodyRegularXS(s.textSecondary); });
        label->setObjectName(QStringLiteral("appears-in-participants"));
        peopleRow->addWidget(label, 1, Qt::AlignVCenter);
        column->addWidget(people);
    }
    column->addStretch(1);
    // Has to run after the dots and the stack exist; it gives the dots their first state, hidden
    // unless the card is hovered or focused.
    syncDots();
}

// Changes the folder of a finished card, so the grid needn't be rebuilt when a folder is renamed.
// An empty name counts as none, and none hides the whole folder part.
void AppearsInCard::setFolderName(std::optional<QString> name)
{
    if (name && name->isEmpty())
        name.reset();
    m_config.folderName = name;
    m_folderText->setText(name.value_or(QString()));
    m_folderPart->setVisible(name.has_value());
}

// The raised colour stays while the menu is open, even though the pointer has then usually left
// the card. The circles of the stack use the same value for their rings.
QColor AppearsInCard::background() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    return (isHovered() || m_menuOpen) ? set.hoverElevation(set.surface1) : set.surface1;
}

// Brings everything that depends on hover, focus or the open menu up to date, and has to be called
// after each change of m_menuOpen.
void AppearsInCard::syncDots()
{
    // Focus inside the card counts as well, so the dots can be reached with the keyboard and don't
    // vanish while they hold the focus.
    if (m_dots)
        m_dots->setVisible(isHovered() || m_menuOpen || hasFocusWithin());
    update();
    // The rings are painted in the card's colour by child widgets, so they are repainted
    // explicitly along with the card.
    if (m_stack)
        m_stack->update();
}

// Opens the menu under the dots, for the button, a right click and the Menu key alike. Does
// nothing on a card without actions.
void AppearsInCard::openMenu()
{
    if (m_config.actions.empty() || !m_slot)
        return;
    const LiveGuard guard(this);
    // Set before the menu is shown, so the card keeps its raised colour and its dots while the
    // pointer moves to the menu. The callback clears it, provided the card still exists by then.
    m_menuOpen = true;
    syncDots();
    UIHelpers::showActionMenu(m_config.actions, this, m_slot, nullptr, [guard] {
        if (!guard)
            return;
        guard->m_menuOpen = false;
        guard->syncDots();
    });
}

void AppearsInCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background());
    p.drawRoundedRect(QRectF(rect()), kCard.radius, kCard.radius);
    paintKeyboardFocusRing(p, QRectF(rect()), kCard.radius);
}

void AppearsInCard::onActivated()
{
    // Calls a copy, as the call may destroy the card and with it m_config, which would pull the
    // function away while it runs. The config must carry an onTap, as the grid's configs do.
    const auto onTap = m_config.onTap;
    onTap(); // last: the grid may rebuild this card
}

// A right click and the Menu key both open the menu under the dots.
void AppearsInCard::onOpenActions(std::optional<QPoint>) { openMenu(); }

// ---- AppearsInGrid ---------------------------------------------------------

AppearsInGrid::AppearsInGrid(PeopleHolders holders, QList<ContactAppearance> appearances, QWidget *parent,
                             KitTime time)
    : QWidget(parent)
    , m_holders(std::move(holders))
    , m_appearances(std::move(appearances))
    , m_time(time)
{
    setObjectName(QStringLiteral("AppearsInGrid"));
    m_scroll = plainScrollArea();
    flatColumn(this)->addWidget(m_scroll);
    // The width at this point is usually not the final one; resizeEvent() builds again if the real
    // width calls for another number of columns.
    build(columnsFor(width()));
    // A folder change only updates the names on the existing cards, which keeps the scroll
    // position and an open menu.
    if (m_holders.folders)
        m_holders.folders->listen(this, [this](const FolderState &) { followFolders(); });
}

int AppearsInGrid::rowCount() const { return int(rows().size()); }

QList<AppearsInCard *> AppearsInGrid::cards() const
{
    // Searches recursively, because the cards are grandchildren of the content, inside the row
    // widgets.
    return m_content ? m_content->findChildren<AppearsInCard *>() : QList<AppearsInCard *>{};
}

QList<QWidget *> AppearsInGrid::rows() const
{
    QList<QWidget *> out;
    if (!m_content)
        return out;
    // Direct children only, picked by the object name that build() sets; a renamed row would no
    // longer be found.
    for (QWidget *w : m_content->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (w->objectName() == QLatin1String("appears-in-row"))
            out << w;
    return out;
}

void AppearsInGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int columns = columnsFor(width());
    // Resizing within the same number of columns leaves the cards alone, so they keep their hover
    // and menu state and aren't recreated at each step of a drag.
    if (columns != m_columns)
        build(columns);
}

// Creates all rows and cards anew and swaps them into the scroll area. columns must be at least 1,
// or the loop over the rows would not advance. Five appearances in two columns start rows at 0, 2
// and 4, and the last row gets one empty cell.
void AppearsInGrid::build(int columns)
{
    m_columns = columns;
    auto *content = new QWidget;
    auto *column = flatColumn(content);
    column->setSpacing(kPage.gridGap);
    const QList<Folder> folders = m_holders.folders ? m_holders.folders->state().folders : QList<Folder>{};
    // Gives no title when the recording has no folder or its folder isn't in the state; the card
    // then hides its folder part. The lambda refers to the local list, so it must not outlive this
    // call.
    const auto folderTitle = [&folders](const Recording &r) -> std::optional<QString> {
        if (!r.folderId)
            return std::nullopt;
        for (const Folder &f : folders)
            if (f.id == *r.folderId)
                return f.title;
        return std::nullopt;
    };
    for (qsizetype start = 0; start < m_appearances.size(); start += columns) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("appears-in-row"));
        auto *cells = flatRow(row);
        cells->setSpacing(kPage.gridGap);
        for (int c = 0; c < columns; ++c) {
            const qsizetype index = start + c;
            if (index >= m_appearances.size()) {
                // Fills the place with the same stretch as a card, so a card in a short last row
                // is as wide as those above it.
                auto *empty = new QWidget;
                empty->setObjectName(QStringLiteral("appears-in-empty-cell"));
                cells->addWidget(empty, 1);
                continue;
            }
            const ContactAppearance &a = m_appearances[index];
            AppearsInCardConfig card;
            card.title = a.recording.title;
            card.roleLabel = a.isHost ? QStringLiteral("Host") : QStringLiteral("Guest");
            card.dateLabel = TimeFormatUtils::formatShortDate(a.recording.createdAt);
            card.folderName = folderTitle(a.recording);
            card.summary = a.recording.summary;
            card.participants = a.others;
            DetailPaneCubit *pane = m_holders.detailPane;
            const QString id = a.recording.id;
            // Captures pane and id by value, not the grid or the card, as pushing a recording may
            // destroy both. The pane is a plain pointer, so the cubit has to outlive the cards.
            card.onTap = [pane, id] {
                if (pane)
                    pane->pushRecording(pending::RecordRef{id});
            };
            // The menu gets the grid as its context, since the card doesn't exist yet at this
            // point.
            if (m_holders.podcastMenu)
                card.actions = m_holders.podcastMenu(this, a.recording);
            auto *widget = new AppearsInCard(std::move(card), nullptr, m_time);
            // The link from a card back to its appearance, by which followFolders() finds the
            // recording.
            widget->setProperty("recordingId", id);
            cells->addWidget(widget, 1);
        }
        column->addWidget(row);
    }
    column->addStretch(1);
    replaceScrollContent(m_scroll, content);
    // cards() and rows() search m_content, so it has to be updated with each swap.
    m_content = content;
}

// Looks up the folder title for each card again. A card whose folder has gone ends up with no name
// and hides that part. Needs a folders cubit, which holds because the listener on that cubit is
// what calls it. The folder ids come from m_appearances; a recording moved to another folder
// arrives with a new grid.
void AppearsInGrid::followFolders()
{
    const QList<Folder> folders = m_holders.folders->state().folders;
    for (AppearsInCard *card : cards()) {
        const QString id = card->property("recordingId").toString();
        std::optional<QString> name;
        for (const ContactAppearance &a : m_appearances) {
            if (a.recording.id != id || !a.recording.folderId)
                continue;
            for (const Folder &f : folders)
                if (f.id == *a.recording.folderId)
                    name = f.title;
        }
        card->setFolderName(name);
    }
}

// ---- AdditionalInfoSection -------------------------------------------------

namespace {

// The 40 px rounded square with the envelope.
class EnvelopeSquare final : public QWidget {
public:
    EnvelopeSquare() { setFixedSize(kPage.infoSquare, kPage.infoSquare); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColorsExt set = AppColorsContext::colors(this);
        p.setPen(Qt::NoPen);
        p.setBrush(set.surface2);
        p.drawRoundedRect(QRectF(rect()), kPage.infoRadius, kPage.infoRadius);
        const int edge = iconEdge(VeskIconSize::regular);
        // Centres the icon; dividing by 2.0 keeps half pixels when the difference is odd.
        paintIcon(p, QRectF((width() - edge) / 2.0, (height() - edge) / 2.0, edge, edge),
                  iconAsset(QStringLiteral("icon_email")), set.iconPrimary);
    }
};

} // namespace

// Built once for a fixed address. Without content the section hides itself and stays empty, so it
// takes no room in the surrounding layout.
AdditionalInfoSection::AdditionalInfoSection(PeopleHolders holders, std::optional<QString> email, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AdditionalInfoSection"));
    auto *column = flatColumn(this);
    if (!hasContent(email)) {
        hide();
        return;
    }
    column->addWidget(detailText(QStringLiteral("Additional Information"),
                             [](const AppColorsExt &s) { return AppTextStyles::headerL(s.textPrimary); }));
    column->addSpacing(16);
    // The address is copied into the function, as it can't change during the life of this section.
    // Reading *email relies on the hasContent() check above.
    auto *row = new MailRow(std::move(holders), [address = *email] { return address; });
    row->setObjectName(QStringLiteral("additional-info-email"));
    auto *line = flatRow(row);
    line->addWidget(new EnvelopeSquare);
    line->addSpacing(8);
    auto *texts = new QWidget;
    auto *textColumn = flatColumn(texts);
    textColumn->setSpacing(4);
    textColumn->addWidget(detailText(QStringLiteral("Email"),
                                 [](const AppColorsExt &s) { return AppTextStyles::bodySemiBoldS(s.textPrimary); }));
    textColumn->addWidget(detailText(*email, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textPrimary); }));
    line->addWidget(texts, 1);
    column->addWidget(row);
}

// ---- ContactDetailView -----------------------------------------------------

bool ContactDetailView::appearancesInputChanged(const QList<Recording> &before, const QList<Recording> &after)
{
    // Comparing the sizes first also keeps after[i] within range below. The lists are compared
    // position by position, so a mere change of order counts as a change.
    if (before.size() != after.size())
        return true;
    for (qsizetype i = 0; i < before.size(); ++i) {
        const Recording &a = before[i];
        const Recording &b = after[i];
        // These fields decide whether the appearances are computed again. A recording field that
        // the cards or the computation come to depend on has to be added here, or the grid will go
        // on showing its old value.
        if (a.id != b.id || a.title != b.title || a.createdAt != b.createdAt || a.folderId != b.folderId
            || a.summary != b.summary || a.status != b.status)
            return true;
    }
    return false;
}

// Builds all widgets once, with empty texts; syncHeader() fills them now and after each change.
// Below the header, a stacked layout shows one of three things: spinner, empty note or grid.
ContactDetailView::ContactDetailView(PeopleHolders holders, Contact contact, QList<Recording> recordings,
                                     QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_holders(std::move(holders))
    , m_contact(std::move(contact))
    , m_recordings(std::move(recordings))
    , m_time(time)
{
    setObjectName(QStringLiteral("ContactDetailView"));
    auto *column = flatColumn(this);

    Avatar::Config a;
    a.size = AvatarSize::display;
    m_avatar = new Avatar(a);
    m_avatar->setObjectName(QStringLiteral("contact-detail-avatar"));
    column->addWidget(m_avatar, 0, Qt::AlignHCenter);
    column->addSpacing(kPage.nameGap);
    m_name = detailText({}, [](const AppColorsExt &s) { return AppTextStyles::headerM(s.textPrimary); },
                    KitText::Mode::wrapped, Qt::AlignHCenter);
    m_name->setObjectName(QStringLiteral("contact-detail-name"));
    column->addWidget(m_name);
    // The gap is a widget and not layout spacing, so it can be hidden together with the job line;
    // the e-mail gap works the same way.
    m_jobGap = new QWidget;
    m_jobGap->setFixedHeight(kPage.lineGap);
    column->addWidget(m_jobGap);
    m_job = detailText({}, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); },
                   KitText::Mode::wrapped, Qt::AlignHCenter);
    m_job->setObjectName(QStringLiteral("contact-detail-job"));
    column->addWidget(m_job);
    m_emailGap = new QWidget;
    m_emailGap->setFixedHeight(kPage.lineGap);
    column->addWidget(m_emailGap);
    const LiveGuard self(this);
    // Reads the address from m_contact when it is needed, since setInputs() can replace the person
    // while the row stays.
    auto *emailRow = new MailRow(m_holders, [self] {
        return self ? self->m_contact.email.value_or(QString()) : QString();
    });
    emailRow->setObjectName(QStringLiteral("contact-detail-email"));
    auto *emailLine = flatRow(emailRow);
    emailLine->addStretch(1);
    emailLine->addWidget(new ui::InkIcon(iconAsset(QStringLiteral("icon_email")), VeskIconSize::small), 0, Qt::AlignVCenter);
    emailLine->addSpacing(kPage.emailIconGap);
    m_emailText = detailText({}, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); });
    emailLine->addWidget(m_emailText, 0, Qt::AlignVCenter);
    emailLine->addStretch(1);
    m_emailRow = emailRow;
    column->addWidget(emailRow);

    column->addSpacing(kPage.sectionGap);
    auto *heading = detailText(QStringLiteral("Appears In"),
                           [](const AppColorsExt &s) { return AppTextStyles::headerL(s.textPrimary); },
                           KitText::Mode::singleLine);
    auto *headingRow = new QWidget;
    auto *headingLine = flatRow(headingRow);
    headingLine->addSpacing(kPage.headingInset);
    headingLine->addWidget(heading, 1);
    column->addWidget(headingRow);
    column->addSpacing(kPage.headingGap);

    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("appears-in-section"));
    m_section = new QStackedLayout(section);
    auto *spinnerBox = new QWidget;
    auto *spinnerLine = flatColumn(spinnerBox);
    spinnerLine->addWidget(new ProgressSpinner(ProgressSpinnerSize::medium, std::nullopt, nullptr, m_time), 0,
                           Qt::AlignCenter);
    m_spinner = spinnerBox;
    m_section->addWidget(spinnerBox);
    auto *emptyBox = new QWidget;
    emptyBox->setObjectName(QStringLiteral("appears-in-empty"));
    auto *emptyLine = flatColumn(emptyBox);
    emptyLine->setContentsMargins(kPage.headingInset, 0, 0, 0);
    emptyLine->addWidget(detailText(QStringLiteral("There are currently no podcasts associated with this person. Create a "
                                               "podcast and assign them to see their appearances listed here."),
                                [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); },
                                KitText::Mode::wrapped));
    emptyLine->addStretch(1);
    m_emptyNote = emptyBox;
    m_section->addWidget(emptyBox);
    column->addWidget(section, 1);

    // These calls come last because they write to the widgets created above; loadAppearances()
    // switches the stacked layout before it first waits.
    syncHeader();
    watchAvatar();
    loadAppearances();
}

ContactDetailView::~ContactDetailView() = default;

QWidget *ContactDetailView::jobTitle() const { return m_job; }

// Takes a new state of the person and the recordings. The header is refreshed in any case, the
// appearances only if needed: a new job title alone changes the header and leaves the grid,
// without a flash of the spinner.
void ContactDetailView::setInputs(Contact contact, QList<Recording> recordings)
{
    // Both flags compare with the old members, so they have to be worked out before the moves
    // below overwrite those.
    const bool newPicture = contact.avatarFileId != m_contact.avatarFileId;
    const bool recompute = contact.id != m_contact.id || contact.ownerId != m_contact.ownerId
                           || appearancesInputChanged(m_recordings, recordings);
    m_contact = std::move(contact);
    m_recordings = std::move(recordings);
    if (newPicture)
        watchAvatar();
    syncHeader();
    if (recompute)
        loadAppearances();
}

void ContactDetailView::watchAvatar()
{
    // Drops the old watch and its path first, so the previous picture can't show up in the header
    // of the new one. Until the new watch reports a path, syncHeader() sets no image.
    m_avatarWatch.reset();
    m_avatarPath.reset();
    if (m_contact.hasAvatar() && m_holders.contacts) {
        m_avatarWatch = m_holders.contacts->watchAvatarPath(m_contact);
        m_avatarWatch->listen([this](const std::optional<QString> &path) {
            m_avatarPath = path;
            syncHeader();
        });
    }
}

// Writes the whole header from m_contact and m_avatarPath, so it can be called at any time and as
// often as needed. Empty job and e-mail lines disappear together with the gap above them.
void ContactDetailView::syncHeader()
{
    Avatar::Config a;
    a.size = AvatarSize::display;
    a.name = m_contact.fullName();
    a.backgroundColor = m_contact.avatarColor();
    if (m_contact.hasAvatar() && m_avatarPath)
        a.imagePath = m_avatarPath;
    m_avatar->setConfig(std::move(a));
    m_name->setText(m_contact.fullName());
    const QString job = m_contact.jobTitle.value_or(QString());
    m_job->setText(job);
    m_job->setVisible(!job.isEmpty());
    m_jobGap->setVisible(!job.isEmpty());
    const QString email = m_contact.email.value_or(QString());
    m_emailText->setText(email);
    m_emailRow->setVisible(!email.isEmpty());
    m_emailGap->setVisible(!email.isEmpty());
}

// Computes the appearances and then shows the grid or the empty note. Callers don't wait for the
// task. Several runs can overlap, and only the latest may change the view.
QCoro::Task<void> ContactDetailView::loadAppearances()
{
    // Each run takes its own number. If run 1 is still waiting when new input starts run 2,
    // m_generation is 2 by the time run 1 resumes, so run 1 drops its result and leaves the
    // spinner to run 2.
    const quint64 generation = ++m_generation;
    const LiveGuard guard(this);
    m_loading = true;
    ++m_computations;
    // The spinner becomes current before the old grid is given up, so the stacked layout never
    // shows a grid that is about to be deleted.
    m_section->setCurrentWidget(m_spinner);
    if (m_grid)
        m_grid->deleteLater();
    QList<ContactAppearance> found;
    if (m_holders.contacts) {
        try {
            auto computing = m_holders.contacts->getAppearancesForContact(m_contact, m_recordings);
            found = co_await std::move(computing);
        } catch (const std::exception &e) {
            // A failure is logged and then treated like an empty result, so the user sees the
            // empty note and not an endless spinner.
            AppLogger::warning(QStringLiteral("Failed to load appearances: ") + QString::fromUtf8(e.what()));
            found.clear();
        }
    }
    // The guard has to be tested first: after the wait the view may be gone, and no member may be
    // touched before this check.
    if (!guard || generation != guard->m_generation)
        co_return;
    m_loading = false;
    if (found.isEmpty()) {
        m_section->setCurrentWidget(m_emptyNote);
        co_return;
    }
    m_grid = new AppearsInGrid(m_holders, found, nullptr, m_time);
    // The grid was created without a parent; adding it to the layout gives it one, and with it an
    // owner.
    m_section->addWidget(m_grid);
    m_section->setCurrentWidget(m_grid);
}

// ---- ContactDetailPage -----------------------------------------------------

ContactDetailPage::ContactDetailPage(PeopleHolders holders, Contact contact, std::function<void()> onBack,
                                     QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_holders(std::move(holders))
    , m_contact(std::move(contact))
    , m_onBack(std::move(onBack))
{
    setObjectName(QStringLiteral("ContactDetailPage"));
    // The person passed in may be older than the one in the cubit, so the page starts from the
    // latest state.
    const Contact person = shown();
    const QList<Recording> recordings =
        m_holders.recordings ? m_holders.recordings->state().watchedPodcasts : QList<Recording>{};
    m_body = new ContactDetailView(m_holders, person, recordings, nullptr, time);

    DetailPaneLayoutConfig layout;
    layout.child = m_body;
    layout.onBack = m_onBack;
    layout.narrow = true;
    layout.headerGap = kPage.headerGap;
    const LiveGuard guard(this);
    // The page is built either for a live person, with a menu, or for a deleted one, with a
    // banner. This is settled here once; follow() doesn't switch between the two.
    if (!person.deletedAt) {
        // "Add New" appears only on a page without a way back.
        if (!m_onBack) {
            VeskButtonConfig add;
            add.label = QStringLiteral("Add New");
            add.variant = ButtonVariant::secondary;
            add.size = ButtonSize::medium;
            add.onPressed = [guard] {
                // The returned task isn't awaited; the dialog runs on by itself after the click
                // handler returns.
                if (guard)
                    ContactActions::showCreateModal(guard.get(), guard->m_holders);
            };
            m_addNew = new VeskButton(std::move(add), nullptr, time);
            m_addNew->setObjectName(QStringLiteral("contact-detail-add-new"));
            layout.actions.push_back(m_addNew);
        }
        m_menu = new BurgerMenu(ContactActions::menuActions(this, m_holders, person), ButtonSize::medium, nullptr,
                                nullptr, time);
        m_menu->setObjectName(QStringLiteral("contact-detail-menu"));
        layout.actions.push_back(m_menu);
    } else {
        auto *banner = new DeletedItemBanner(
            deletedBannerMessage(person.deletedAt, QStringLiteral("person")),
            [guard] {
                if (guard)
                    guard->recover();
            },
            [guard] {
                if (guard)
                    guard->confirmPermanentDelete();
            });
        m_banner = banner;
        layout.banner = banner;
    }
    // Comes after all parts are in the config, which is moved away here.
    flatColumn(this)->addWidget(new DetailPaneLayout(std::move(layout)));
    if (m_holders.contacts)
        m_holders.contacts->listen(this, [this](const ContactState &state) {
            // A failed save is reported in a toast, and the page still follows the state
            // afterwards, so it shows what the cubit now holds.
            if (state.status == ContactStatus::failure) {
                VeskToastOptions options;
                options.type = VeskToastType::error;
                VeskToast::show(state.errorMessage.value_or(QStringLiteral("Failed to save contact")), std::move(options));
            }
            follow();
        });
}

ContactDetailPage::~ContactDetailPage() = default;

// Finds the person by id in the cubit's list. If the list doesn't contain the id, or there is no
// cubit, the person given to the constructor is used, so the page always has someone to show.
Contact ContactDetailPage::shown() const
{
    if (m_holders.contacts)
        for (const Contact &c : m_holders.contacts->state().contacts)
            if (c.id == m_contact.id)
                return c;
    return m_contact;
}

void ContactDetailPage::follow()
{
    const Contact person = shown();
    // There is no menu on the page of a deleted person. On a live one it is rebuilt because its
    // items depend on the person's current values.
    if (m_menu)
        m_menu->setGroups(ContactActions::menuActions(this, m_holders, person));
    const QList<Recording> recordings =
        m_holders.recordings ? m_holders.recordings->state().watchedPodcasts : QList<Recording>{};
    // Cheap to call on each change, as the view decides for itself whether the appearances must be
    // computed again.
    m_body->setInputs(person, recordings);
}

// Takes the person out of Recently Deleted, then clears the selection and the pane. After a
// failure it only logs, and the page stays open.
QCoro::Task<void> ContactDetailPage::recover()
{
    const LiveGuard guard(this);
    ContactCubit *contacts = m_holders.contacts;
    if (!contacts)
        co_return;
    // A copy in the coroutine's own frame, which stays valid across the wait even if the page is
    // destroyed.
    const PeopleHolders holders = m_holders;
    try {
        auto restoring = contacts->restoreContact(m_contact.id);
        co_await std::move(restoring);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to recover contact: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // If the page closed during the wait, the pane may already show something else, which clearing
    // it now would remove.
    if (!guard)
        co_return;
    holders.contacts->resetSelectedContact();
    if (holders.detailPane)
        holders.detailPane->clear();
}

QCoro::Task<void> ContactDetailPage::confirmPermanentDelete()
{
    const LiveGuard guard(this);
    ConfirmSheetOptions options;
    options.isDestructive = true;
    // The sheet is attached to the window, not to the page, which may be replaced while the
    // question is open.
    QCoro::Task<std::optional<bool>> asking = UIHelpers::showConfirmBottomSheet(
        window(), QStringLiteral("Delete Permanently"),
        ContactActions::permanentDeleteDescription(m_contact.fullName()), QStringLiteral("Delete Permanently"),
        std::move(options));
    const std::optional<bool> answer = co_await std::move(asking);
    // The answer is empty when the sheet closes without a choice; comparing with true treats that
    // like a refusal. The guard is tested before m_holders is read through it.
    if (answer != true || !guard || !guard->m_holders.contacts)
        co_return;
    auto deleting = guard->m_holders.contacts->permanentlyDeleteContact(guard->m_contact.id);
    // Nothing of the page is used after this wait, so the deletion may close the page while it
    // runs.
    co_await std::move(deleting);
}

} // namespace corvane
