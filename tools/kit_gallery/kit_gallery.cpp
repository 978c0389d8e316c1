/*
 * Lays out the kit's static pieces on one page, such as icons, avatars, badges, type samples and
 * shadows, and takes a picture of it in either brightness. Samples without a widget of their own
 * are drawn by small classes here, which ask for the theme's colours when they paint, while the
 * icons and the highlighted text get colours copied from the manager at build time. The builder
 * leaves the page unshown; the renderer sizes it, shows it off screen and grabs it.
 */
#include "kit_gallery.h"

#include "gallery_pages.h"

#include "editor_ui/data/speaker_palette.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_theme.h"
#include "editor_ui/utils/search_highlight.h"
#include "editor_ui/views/avatar.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/views/vesk_role_badge.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane::ui::gallery {

namespace {

// Paints the theme's page background.
class Page : public QWidget {
public:
    using QWidget::QWidget;
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppColorsContext::colors(this).surface0);
    }
};

// A section title in headerS.
QLabel *title(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(AppTextStyles::headerS().font());
    // The colour comes from the palette's WindowText role and not from the text style, so it
    // follows the palette the label inherits.
    label->setForegroundRole(QPalette::WindowText);
    return label;
}

// Samples of the type scale, drawn with their own line heights.
class TypeSamples : public QWidget {
public:
    // Fixes the widget's size from the rows: the line heights are added up, cut to a whole number,
    // and 4 px more make up for the lost fraction. paintEvent steps by the same heights, so a row
    // added here gets its room without further changes.
    explicit TypeSamples(QWidget *parent) : QWidget(parent)
    {
        m_rows = {{"headerXL", AppTextStyles::headerXL()},        {"headerL", AppTextStyles::headerL()},
                  {"headerM", AppTextStyles::headerM()},          {"headerS", AppTextStyles::headerS()},
                  {"bodySemiBoldM", AppTextStyles::bodySemiBoldM()}, {"bodyMediumM", AppTextStyles::bodyMediumM()},
                  {"bodyRegularM", AppTextStyles::bodyRegularM()}, {"bodyRegularS", AppTextStyles::bodyRegularS()},
                  {"bodyRegularXS", AppTextStyles::bodyRegularXS()}, {"transcriptM", AppTextStyles::transcriptM()}};
        double h = 0;
        for (const auto &r : m_rows)
            h += r.second.lineHeightPx();
        setFixedSize(420, int(h) + 4);
    }
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        const AppColorsExt set = AppColorsContext::colors(this);
        double y = 0;
        for (const auto &[name, style] : m_rows) {
            const double lh = style.lineHeightPx();
            p.setFont(style.font());
            p.setPen(set.textPrimary);
            p.drawText(QRectF(0, y, 300, lh), Qt::AlignVCenter | Qt::AlignLeft,
                       QStringLiteral("The quick brown fox"));
            p.setFont(AppTextStyles::bodyRegularXS().font());
            p.setPen(set.textSecondary);
            // The name column runs from x 310 to 420, the widget's full width. size is
            // dereferenced without a test, so each style in m_rows has to carry one.
            p.drawText(QRectF(310, y, 110, lh), Qt::AlignVCenter | Qt::AlignLeft,
                       QStringLiteral("%1 %2px").arg(QString::fromLatin1(name)).arg(*style.size));
            y += lh;
        }
    }
private:
    std::vector<std::pair<const char *, TextStyle>> m_rows;
};

// Cards and bubbles with the kit's shadows: a dialog-like card, a popover
// panel and a tooltip.
class ShadowSamples : public QWidget {
public:
    // A widget cannot paint outside its own rectangle, so the size leaves a margin around the
    // samples for their shadows: the card spans 30 to 170 of the 200 px height.
    explicit ShadowSamples(QWidget *parent) : QWidget(parent) { setFixedSize(600, 200); }
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColorsExt set = AppColorsContext::colors(this);

        BoxDecoration card;
        card.fill = set.surface1;
        card.radius = 16;
        card.borderColor = set.surface2;
        card.borderWidth = 1;
        card.shadows = {BoxShadow{argb(0x730A0D12), QPointF(0, 4), 25, 0}};
        const QRectF cardRect(30, 30, 220, 140);
        ShadowPainter::paintDecoration(p, cardRect, card);
        p.setPen(set.textPrimary);
        p.setFont(AppTextStyles::headerS().font());
        p.drawText(cardRect.adjusted(24, 24, -24, -24), Qt::AlignTop | Qt::AlignLeft, QStringLiteral("Card title"));
        p.setPen(set.textSecondary);
        p.setFont(AppTextStyles::bodyRegularS().font());
        // The body starts 32 px below the title (56 against 24) and wraps within the 172 px left
        // between the side insets.
        p.drawText(cardRect.adjusted(24, 56, -24, -24), Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap,
                   QStringLiteral("A surface1 card with a 25 px blurred shadow."));

        BoxDecoration popover;
        popover.fill = set.surface1;
        popover.radius = 12;
        popover.borderColor = set.border;
        popover.borderWidth = 1;
        popover.shadows = {BoxShadow{argb(0x26000000), QPointF(0, 4), 15, 0}};
        const QRectF popRect(290, 30, 140, 120);
        ShadowPainter::paintDecoration(p, popRect, popover);
        p.setPen(set.textPrimary);
        int row = 0;
        for (const char *item : {"Rename", "Duplicate", "Delete"}) {
            p.setFont(AppTextStyles::bodyRegularM().font());
            // Rows are 32 px apart and 28 high: the third starts at 12 + 2 * 32 = 76 and ends at
            // 104, within the panel's 120.
            p.drawText(QRectF(popRect.left() + 16, popRect.top() + 12 + row * 32, 110, 28),
                       Qt::AlignVCenter | Qt::AlignLeft, QString::fromLatin1(item));
            ++row;
        }

        const BoxDecoration tooltip = AppTheme::tooltipDecoration(set);
        const QRectF tipRect(460, 60, 110, 36);
        ShadowPainter::paintDecoration(p, tipRect, tooltip);
        const TextStyle tipText = AppTheme::tooltipTextStyle(set);
        p.setFont(tipText.font());
        // The tooltip style must come with a colour, since it is dereferenced here without a test.
        p.setPen(*tipText.color);
        p.drawText(tipRect, Qt::AlignCenter, QStringLiteral("Tooltip"));
    }
};

// Speaker pills for the eight identity colours and the unassigned one.
class SpeakerPills : public QWidget {
public:
    // Room for nine pills: 9 * 84 = 756 of the 760 px. Another speaker colour would need a wider
    // widget.
    explicit SpeakerPills(QWidget *parent) : QWidget(parent) { setFixedSize(760, 28); }
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColorsExt set = AppColorsContext::colors(this);
        p.setFont(AppTextStyles::bodyMediumS().font());
        double x = 0;
        // Draws one pill at x and moves x on by 84, its 76 px width and a gap of 8. The half-pixel
        // offsets centre a 1 px outline on a pixel row, and the radius of 11.5 is half the height,
        // which rounds the ends fully.
        auto pill = [&](const SpeakerPillStyle &s, const QString &text) {
            const QRectF r(x + 0.5, 2.5, 76, 23);
            p.setPen(QPen(s.borderColor, s.borderWidth));
            p.setBrush(s.background);
            p.drawRoundedRect(r, 11.5, 11.5);
            p.setPen(s.textColor);
            p.drawText(r, Qt::AlignCenter, text);
            x += 84;
        };
        for (const auto &[colour, name] : AppColors::speakerColorNames())
            pill(SpeakerPillStyle::assigned(set.brightness, colour), name);
        pill(SpeakerPillStyle::unassigned(set.brightness, set), QStringLiteral("Unknown"));
    }
};

} // namespace

// Returns a page without a parent, so the caller owns it. Its children include the theme manager
// and go with it. It is neither sized nor shown yet.
QWidget *buildKitGallery(Brightness brightness)
{
    auto *page = new Page;
    auto *manager = new ThemeManager(brightness, BrandThemePalette::active(), page);
    manager->attach(page);
    // A copy: icons tinted from it are given these colours as plain values, while the painting
    // classes above look theirs up on every paint.
    const AppColorsExt set = manager->colors();

    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(title(brightness == Brightness::dark ? QStringLiteral("Kit gallery, dark")
                                                           : QStringLiteral("Kit gallery, light"),
                            page));

    // Every icon, tinted with iconPrimary; a few in other sizes and colours.
    auto *iconGrid = new QGridLayout;
    iconGrid->setSpacing(8);
    QStringList names;
    // Has to run before the directory is listed: resource paths show nothing until their bundle is
    // registered, and the grid would stay empty.
    IconCache::assetText(iconAsset(QStringLiteral("icon_plus"))); // registers the bundle
    for (QDirIterator it(QStringLiteral(":/marsk_ui/assets/icons"), {QStringLiteral("*.svg")}); it.hasNext();)
        names << QFileInfo(it.next()).completeBaseName();
    // The iterator promises no order, so sorting keeps each icon in the same place from run to
    // run.
    names.sort();
    int i = 0;
    for (const QString &name : names) {
        const bool coloured = name.startsWith(QLatin1String("icon_success")) || name.startsWith(QLatin1String("icon_error"));
        auto *icon = new VeskIcon(iconAsset(name), VeskIconSize::regular,
                                  coloured ? std::nullopt : std::optional<QColor>(set.iconPrimary), std::nullopt, page);
        icon->setToolTip(name);
        // Fills rows of 25: with i at 27 the icon goes to row 1, column 2.
        iconGrid->addWidget(icon, i / 25, i % 25);
        ++i;
    }
    column->addLayout(iconGrid);

    auto *sizes = new QHBoxLayout;
    sizes->setSpacing(12);
    sizes->addWidget(new VeskIcon(iconAsset(QStringLiteral("icon_microphone")), VeskIconSize::xSmall, set.iconSecondary, std::nullopt, page));
    sizes->addWidget(new VeskIcon(iconAsset(QStringLiteral("icon_microphone")), VeskIconSize::small, set.iconSecondary, std::nullopt, page));
    sizes->addWidget(new VeskIcon(iconAsset(QStringLiteral("icon_microphone")), VeskIconSize::regular, set.brand, std::nullopt, page));
    sizes->addWidget(new VeskIcon(iconAsset(QStringLiteral("icon_microphone")), VeskIconSize::large, set.brand, std::nullopt, page));
    sizes->addWidget(new VeskIcon(iconAsset(QStringLiteral("icon_microphone")), VeskIconSize::large, set.iconPrimary, 1.75, page));
    sizes->addSpacing(24);

    // Avatars: initials on identity colours, placeholders, every size.
    for (AvatarSize s : {AvatarSize::sm, AvatarSize::md, AvatarSize::xl})
        sizes->addWidget(new Avatar({.name = QStringLiteral("Ada Lovelace"), .size = s}, page));
    int hue = 0;
    for (const QColor &c : SpeakerPalette::identityColors()) {
        // Eight names for the identity colours, taken in turn by hue. identityColors must not
        // return more than eight, or the index would run past the table.
        static const char *people[] = {"Ada Lovelace", "Grace Hopper", "Alan Turing", "Edsger Dijkstra",
                                       "Yuki Sato",    "Noor Haddad",  "Kofi Mensah", "Lena Berg"};
        sizes->addWidget(new Avatar({.name = QString::fromLatin1(people[hue++]), .size = AvatarSize::xl, .backgroundColor = c}, page));
    }
    // From here the name is left out: unassigned without and with a colour, the add placeholder,
    // and an avatar given nothing but its size.
    sizes->addWidget(new Avatar({.size = AvatarSize::xl, .unassigned = true}, page));
    sizes->addWidget(new Avatar({.size = AvatarSize::xl, .backgroundColor = argb(0xFF3BA4D7), .unassigned = true}, page));
    sizes->addWidget(new Avatar({.size = AvatarSize::xl, .addPlaceholder = true}, page));
    sizes->addWidget(new Avatar({.size = AvatarSize::xl}, page));
    sizes->addStretch();
    column->addLayout(sizes);

    // Role badges and a search highlight.
    auto *badges = new QHBoxLayout;
    badges->setSpacing(16);
    badges->addWidget(new VeskRoleBadge(true, nullptr, page));
    badges->addWidget(new VeskRoleBadge(false, nullptr, page));
    badges->addWidget(new VeskRoleBadge(false, [] {}, page));
    badges->addSpacing(24);
    // The term occurs three times in the text, in Hello, hello and helpful, so the sample includes
    // a match that differs in case and one at the very start.
    badges->addWidget(highlightSearchMatch(QStringLiteral("Hello hello, said the helpful host"), QStringLiteral("hel"),
                                           AppTextStyles::bodyRegularM(set.textPrimary), page));
    badges->addStretch();
    column->addLayout(badges);
    column->addWidget(new SpeakerPills(page));

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(new TypeSamples(page), 0, Qt::AlignTop);
    bottom->addSpacing(24);
    bottom->addWidget(new ShadowSamples(page), 0, Qt::AlignTop);
    bottom->addStretch();
    column->addLayout(bottom);
    column->addStretch();
    return page;
}

QImage renderKitGallery(Brightness brightness)
{
    std::unique_ptr<QWidget> gallery(buildKitGallery(brightness));
    // Set before show, so the page is laid out like a visible one without a window appearing.
    gallery->setAttribute(Qt::WA_DontShowOnScreen);
    gallery->resize(gallery->sizeHint().expandedTo(QSize(1100, 600)));
    gallery->show();
    return gallery->grab().toImage();
}

QStringList writeKitGallery(const QString &folder)
{
    return writeGalleryPages(folder, QStringLiteral("kit_gallery"), renderKitGallery);
}

} // namespace corvane::ui::gallery
