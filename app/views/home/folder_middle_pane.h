#pragma once

// The middle column of an open folder: its title and description, both
// edited in place, above the podcasts filed in it.

#include "app/app_export.h"
#include "app/views/home/middle_pane.h"
#include "editor_ui/views/control_support.h"

#include <QPointer>
#include <QWidget>

namespace corvane {

class PodcastList;
namespace ui {
class InlineEditableText;
class KitText;
} // namespace ui

class CORVANE_APP_EXPORT FolderMiddlePane : public QWidget {
    Q_OBJECT
public:
    FolderMiddlePane(MiddlePaneHolders holders, QString folderId, QWidget *parent = nullptr,
                     ui::KitTime time = ui::KitTime::system());

    const QString &folderId() const { return m_folderId; }
    ui::InlineEditableText *titleField() const { return m_title; }
    ui::InlineEditableText *descriptionField() const { return m_description; }
    PodcastList *list() const { return m_list; }
    // Shown while the folder is not listed.
    QWidget *notFound() const { return m_notFound; }

    void submitTitle(const QString &text);
    void submitDescription(const QString &text);

private:
    void follow();

    MiddlePaneHolders m_holders;
    QString m_folderId;
    ui::KitTime m_time;
    QWidget *m_content = nullptr;
    QWidget *m_notFound = nullptr;
    ui::InlineEditableText *m_title = nullptr;
    ui::InlineEditableText *m_description = nullptr;
    PodcastList *m_list = nullptr;
};

} // namespace corvane
