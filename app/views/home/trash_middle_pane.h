#pragma once

// Recently Deleted's middle column: the deleted podcasts and people still
// recoverable, with the selection of the other lists and each item's menu.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/views/people/people_holders.h"
#include "editor_ui/views/control_support.h"

#include <QDateTime>
#include <QWidget>

#include <optional>

class QScrollArea;
class QStackedLayout;

namespace corvane {

class TrashCubit;
namespace ui {
class BaseCard;
}

class CORVANE_APP_EXPORT TrashMiddlePane : public QWidget {
    Q_OBJECT
public:
    TrashMiddlePane(TrashCubit &trash, PeopleHolders holders, QWidget *parent = nullptr,
                    ui::KitTime time = ui::KitTime::system());

    // "Deleted Mar 4, 3:07 PM": the deletion time in local time, or `now`
    // when it is missing or unreadable.
    static QString deletedLabel(const std::optional<QString> &deletedAt, const QDateTime &now);

    ui::BaseCard *podcastCard(const QString &id) const;
    ui::BaseCard *personCard(const QString &id) const;
    // The section headers shown, top to bottom ("Podcasts", "People").
    QStringList headers() const;
    bool showsEmptyState() const;

private:
    void rebuild();
    void clickPodcast(const Recording &podcast, const QList<Recording> &pool);
    void clickPerson(const Contact &person, const QList<Contact> &pool);

    TrashCubit &m_trash;
    PeopleHolders m_holders;
    ui::KitTime m_time;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_rows = nullptr;
};

} // namespace corvane
