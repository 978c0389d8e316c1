#pragma once

// The middle column of the profile section: the settings entries, with the
// application's version pinned under them. The entry chosen here is the
// navigation state's settings key; the detail pane shows its page.

#include "app/app_export.h"
#include "app/state/navigation_cubit.h"
#include "app/views/settings/settings_parts.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace corvane {

// One entry of the settings list.
struct ProfileMenuEntry {
    QString icon; // asset path
    QString label;
    QString key;
    bool comingSoon = false;
    bool operator==(const ProfileMenuEntry &) const = default;
};

// The seven entries, in display order.
CORVANE_APP_EXPORT const QList<ProfileMenuEntry> &profileMenuEntries();

// The key the list highlights: the navigation's settings key, "account" without one.
QString selectedProfileKey(const NavigationState &navigation);

// A pill with a short label on the brand tint ("Soon").
class ComingSoonBadge : public QWidget {
    Q_OBJECT
public:
    explicit ComingSoonBadge(QString label, QWidget *parent = nullptr);
    const QString &label() const { return m_label; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
};

// One row of the settings list: icon, label and, for coming-soon entries,
// the badge. Highlighted with the brand tint when selected, with the hover
// step of the first raised surface while hovered otherwise.
class CORVANE_APP_EXPORT ProfileMenuItem : public SelectableTapWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 44;

    ProfileMenuItem(ProfileMenuEntry entry, bool selected, std::function<void()> onTap, QWidget *parent = nullptr);
    const ProfileMenuEntry &entry() const { return m_entry; }
    bool isHovered() const { return m_hovered; }
    ComingSoonBadge *badge() const { return m_badge; }
    // The fill drawn now; transparent when none.
    QColor background() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    ProfileMenuEntry m_entry;
    bool m_hovered = false;
    ComingSoonBadge *m_badge = nullptr;
};

// The list of settings entries over the navigation holder, rebuilt on its changes.
class CORVANE_APP_EXPORT ProfileMiddlePane : public QWidget {
    Q_OBJECT
public:
    explicit ProfileMiddlePane(NavigationCubit &navigation, QWidget *parent = nullptr);
    // The row of a key; null when there is none.
    ProfileMenuItem *item(const QString &key) const;
    QList<ProfileMenuItem *> items() const;

private:
    void follow();
    NavigationCubit &m_navigation;
    QWidget *m_list = nullptr;
    QList<QPointer<ProfileMenuItem>> m_rows;
};

} // namespace corvane
