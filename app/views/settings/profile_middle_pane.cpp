/*
 * Builds the settings menu and keeps its selected row in step with the NavigationCubit. A fixed
 * table describes the rows; the pane turns it into widgets on the first follow() and afterwards
 * only updates the selection. A tap sends the row's key to the cubit, and the highlight moves when
 * follow() runs on the new state. Entries marked as coming soon also carry a badge that measures
 * and paints its own label.
 */
#include "app/views/settings/profile_middle_pane.h"

#include "app/views/overlays/version_check_listener.h"
#include "app/views/settings/settings_parts.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane {

using namespace ui;

namespace {

constexpr int kBadgeRadius = ui::corner::xxl;
constexpr int kBadgePadX = 8;
constexpr int kBadgePadY = 4;

// Shared by sizeHint() and paintEvent(), so the label is measured in the font it is drawn with.
TextStyle badgeStyle() { return AppTextStyles::bodyRegularXS(); }

} // namespace

const QList<ProfileMenuEntry> &profileMenuEntries()
{
    // Built once, in display order. The key, not the label, identifies a row: "Plan & billing" has
    // the key "storage", while "Data & Storage" has "local_storage". The last field only adds the
    // badge; such a row can still be tapped.
    static const QList<ProfileMenuEntry> entries{
        {iconAsset(QStringLiteral("icon_user_add")), QStringLiteral("Account"), QStringLiteral("account"), false},
        {iconAsset(QStringLiteral("icon_color_palette")), QStringLiteral("Appearance"), QStringLiteral("appearance"),
         false},
        {iconAsset(QStringLiteral("icon_volume_full")), QStringLiteral("Audio"), QStringLiteral("audio"), false},
        {iconAsset(QStringLiteral("icon_local_drive")), QStringLiteral("Data & Storage"),
         QStringLiteral("local_storage"), false},
        {iconAsset(QStringLiteral("icon_credit_card")), QStringLiteral("Plan & billing"), QStringLiteral("storage"),
         true},
        {iconAsset(QStringLiteral("icon_translate")), QStringLiteral("Language"), QStringLiteral("language"), true},
        {iconAsset(QStringLiteral("icon_shield")), QStringLiteral("Privacy & Support"), QStringLiteral("privacy"),
         false},
    };
    return entries;
}

QString selectedProfileKey(const NavigationState &navigation)
{
    // Without a key the first entry counts as selected. A key that matches no entry leaves every
    // row unselected.
    return navigation.menuKey.value_or(QStringLiteral("account"));
}

ComingSoonBadge::ComingSoonBadge(QString label, QWidget *parent) : QWidget(parent), m_label(std::move(label))
{
    setObjectName(QStringLiteral("ComingSoonBadge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Rounds up so the text is not cut. A label 27.3 px wide with a 16 px line gives 28 + 16 = 44 by
// 16 + 8 = 24.
QSize ComingSoonBadge::sizeHint() const
{
    const TextStyle style = badgeStyle();
    const QFontMetricsF metrics(style.font());
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_label))) + 2 * kBadgePadX,
                 int(std::ceil(style.lineHeightPx())) + 2 * kBadgePadY);
}

void ComingSoonBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const QColor ink = set.brandOnSelection();
    // A 1 px line is centred on its path, so the half pixel inset keeps the whole border inside
    // the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Limits the radius to half the height: a badge 24 px high has a 23 px box, so at most 11.5.
    const double radius = std::min<double>(kBadgeRadius, box.height() / 2);
    p.setBrush(set.brandTint);
    p.setPen(QPen(ink, 1));
    p.drawRoundedRect(box, radius, radius);
    p.setFont(badgeStyle().font());
    p.setPen(ink);
    p.drawText(rect(), Qt::AlignCenter, m_label);
}

// The base class is initialised first and copies the label before the entry is moved into m_entry.
ProfileMenuItem::ProfileMenuItem(ProfileMenuEntry entry, bool selected, std::function<void()> onTap,
                                 QWidget *parent)
    : SelectableTapWidget(entry.label, std::move(onTap), parent), m_entry(std::move(entry))
{
    setSelected(selected);
    setObjectName(QStringLiteral("profile-item-") + m_entry.key);
    setFixedHeight(rowHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(0);
    row->addWidget(new SettingsIcon(m_entry.icon, VeskIconSize::small, nullptr));
    row->addSpacing(8);
    row->addWidget(settingsText(m_entry.label, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularM(s.textPrimary); },
                                QStringLiteral("profile-item-label"), KitText::Mode::elided),
                   1);
    if (m_entry.comingSoon) {
        row->addSpacing(8);
        m_badge = new ComingSoonBadge(QStringLiteral("Soon"));
        row->addWidget(m_badge);
    }
}

// Selection wins over hover, so a selected row looks the same under the pointer.
QColor ProfileMenuItem::background() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    if (isSelected())
        return set.brandTint;
    if (m_hovered)
        return set.hoverElevation(set.surface1);
    return Qt::transparent;
}

void ProfileMenuItem::paintEvent(QPaintEvent *)
{
    const QColor fill = background();
    // A row without a fill must still be painted when it shows the keyboard focus ring.
    if (fill.alpha() == 0 && !showsFocusRing())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), ui::corner::m, ui::corner::m);
    paintKeyboardFocusRing(p, QRectF(rect()), ui::corner::m);
}

void ProfileMenuItem::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    // background() reads the flag only while painting, so a repaint has to be requested.
    update();
}

void ProfileMenuItem::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

// The row callbacks keep a plain pointer to the cubit, so it must outlive the pane.
ProfileMiddlePane::ProfileMiddlePane(NavigationCubit &navigation, QWidget *parent)
    : QWidget(parent), m_navigation(navigation)
{
    setObjectName(QStringLiteral("ProfileMiddlePane"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(0);
    auto *content = new QWidget;
    auto *listColumn = new QVBoxLayout(content);
    listColumn->setContentsMargins(0, 12, 0, 12);
    listColumn->setSpacing(0);
    m_list = new QWidget;
    listColumn->addWidget(m_list);
    listColumn->addStretch(1);
    // follow() fetches this layout through m_list and casts it to QVBoxLayout, so it must be set,
    // with this type, before the first call.
    auto *rows = new QVBoxLayout(m_list);
    rows->setContentsMargins(0, 0, 11, 0);
    rows->setSpacing(8);
    column->addWidget(settingsScroll(content), 1);
    // Placed outside the scroll area, so the version stays visible while the list scrolls.
    column->addWidget(new AppVersionLabel);
    navigation.listen(this, [this](const NavigationState &) { follow(); });
    follow();
}

void ProfileMiddlePane::follow()
{
    const QString key = selectedProfileKey(m_navigation.state());
    // Rows are created on the first call only; later calls keep the widgets and change just their
    // selection.
    if (m_rows.isEmpty()) {
        auto *rows = static_cast<QVBoxLayout *>(m_list->layout());
        NavigationCubit *navigation = &m_navigation;
        for (const ProfileMenuEntry &entry : profileMenuEntries()) {
            const QString entryKey = entry.key;
            auto *row = new ProfileMenuItem(entry, false,
                                            [navigation, entryKey] { navigation->selectProfileMenuItem(entryKey); });
            rows->addWidget(row);
            m_rows.append(row);
        }
    }
    // The guarded pointers turn null if a row is destroyed elsewhere, and such rows are skipped.
    for (const QPointer<ProfileMenuItem> &row : m_rows)
        if (row)
            row->setSelected(row->entry().key == key);
}

// Searches the rows that still exist and returns null when none has the key.
ProfileMenuItem *ProfileMiddlePane::item(const QString &key) const
{
    for (ProfileMenuItem *row : items())
        if (row->entry().key == key)
            return row;
    return nullptr;
}

QList<ProfileMenuItem *> ProfileMiddlePane::items() const
{
    QList<ProfileMenuItem *> out;
    for (const QPointer<ProfileMenuItem> &row : m_rows)
        if (row)
            out.append(row);
    return out;
}

} // namespace corvane
