#pragma once

#include "app/app_export.h"
#include "app/state/navigation_cubit.h"
#include "editor_ui/views/control_support.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace corvane {

namespace ui {
struct AppColorsExt;
class BaseListItem;
class TitlebarIconButton;
} // namespace ui

// The colour of the lines between the window's columns.
class ShellDivider {
public:
    static QColor shellDividerColor(const QWidget *context);
};

// A square of the inline icon-button side with an icon drawn centred.
class IconBox : public QWidget {
    Q_OBJECT
public:
    IconBox(QString asset, std::function<QColor(const ui::AppColorsExt &)> colour, QWidget *parent = nullptr);
    const QString &asset() const { return m_asset; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_asset;
    std::function<QColor(const ui::AppColorsExt &)> m_colour;
};

// The 52 px strip at the top of the sidebar: a window-drag area and the
// Search button, ordered around the window buttons while they show.
class SidebarChromeStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 52;
    explicit SidebarChromeStrip(std::function<void()> onSearch, QWidget *parent = nullptr,
                                ui::KitTime time = ui::KitTime::system());
    ui::TitlebarIconButton *searchButton() const { return m_search; }
    QWidget *dragArea() const { return m_drag; }

private:
    void arrange();
    std::function<void()> m_onSearch;
    ui::TitlebarIconButton *m_search = nullptr;
    QWidget *m_searchTarget = nullptr; // the search button as the tour's anchor
    QPointer<QWidget> m_drag;
    QWidget *m_row = nullptr;
};

struct HomeSidebarState {
    NavigationState navigation;
    QString userName = QStringLiteral("User");
    std::optional<QString> avatarPath;
    QColor avatarColour{0xB5, 0x71, 0xD6};
    bool trashEmpty = true;
    bool trashEmptying = false;
    bool operator==(const HomeSidebarState &) const = default;
};

struct HomeSidebarActions {
    std::function<void()> onProfile;
    std::function<void()> onPodcasts;
    std::function<void()> onPeople;
    std::function<void()> onRecentlyDeleted;
    std::function<void()> onEmptyTrash;
    std::function<void()> onSearch;
};

// The sidebar: the chrome strip, the user, Podcasts, People and Recently
// Deleted rows, and the folders area below them.
class HomeSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 256;
    HomeSidebar(HomeSidebarActions actions, QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());

    CORVANE_APP_EXPORT void setState(HomeSidebarState state);
    const HomeSidebarState &state() const { return m_state; }
    CORVANE_APP_EXPORT ui::BaseListItem *row(const QString &name) const; // "user", "podcasts", "people", "trash"
    SidebarChromeStrip *strip() const { return m_strip; }
    // The Import row, kept across rebuilds, shown after the user row.
    void setImportRow(QWidget *row);

protected:
    bool event(QEvent *event) override;

private:
    // Every row, or only the user row in its place.
    void rebuildRows(bool userRowOnly = false);

    HomeSidebarActions m_actions;
    ui::KitTime m_time;
    HomeSidebarState m_state;
    SidebarChromeStrip *m_strip = nullptr;
    QWidget *m_rows = nullptr;
    QPointer<QWidget> m_importRow;
};

} // namespace corvane
