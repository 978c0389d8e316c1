#pragma once

// A person in the detail pane: picture, name, job title and e-mail, and
// "Appears In", the podcasts in which the person speaks.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/repositories/live_query.h"
#include "app/views/people/people_holders.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/clickable_surface.h"
#include "editor_ui/views/control_support.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace corvane {

namespace ui {
class Avatar;
class BurgerMenu;
class KitText;
class VeskButton;
} // namespace ui

struct AppearsInCardConfig {
    QString title{};
    QString roleLabel{};
    QString dateLabel{};
    std::optional<QString> folderName{};
    std::optional<QString> summary{};
    QList<Contact> participants{};
    std::function<void()> onTap{};
    ui::ActionGroups actions{};
};

// One podcast of "Appears In". Space or Return opens it; the Menu key or
// Shift+F10 opens its menu; the dots show while it is hovered, has the focus
// or has its menu open.
class CORVANE_APP_EXPORT AppearsInCard : public ui::ClickableSurface {
    Q_OBJECT
public:
    explicit AppearsInCard(AppearsInCardConfig config, QWidget *parent = nullptr,
                           ui::KitTime time = ui::KitTime::system());
    const AppearsInCardConfig &config() const { return m_config; }
    void setFolderName(std::optional<QString> name);

    // "A, B", or "A, B +n" when there are more than two; empty for none.
    static QString participantsLabel(const QList<Contact> &people);

    bool isMenuOpen() const { return m_menuOpen; }
    // The square that holds the dots button; none without actions.
    QWidget *dotsSlot() const { return m_slot; }
    QWidget *dotsButton() const { return m_dots; }
    QWidget *avatarStack() const { return m_stack; }
    QColor background() const;
    void openMenu();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool isInteractive() const override { return bool(m_config.onTap); }
    void onActivated() override;
    bool hasActions() const override { return !m_config.actions.empty(); }
    void onOpenActions(std::optional<QPoint> global) override;
    void stateChanged() override { syncDots(); }

private:
    void syncDots();

    AppearsInCardConfig m_config;
    ui::KitTime m_time;
    bool m_menuOpen = false;
    QWidget *m_slot = nullptr;
    QWidget *m_dots = nullptr;
    QWidget *m_folderPart = nullptr;
    ui::KitText *m_folderText = nullptr;
    QWidget *m_stack = nullptr;
};

// The cards in one column, or two from 536 px of width on.
class AppearsInGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int twoColumnWidth = 536;
    static int columnsFor(int width) { return width >= twoColumnWidth ? 2 : 1; }

    CORVANE_APP_EXPORT AppearsInGrid(PeopleHolders holders, QList<ContactAppearance> appearances, QWidget *parent = nullptr,
                  ui::KitTime time = ui::KitTime::system());
    int columns() const { return m_columns; }
    CORVANE_APP_EXPORT int rowCount() const;
    CORVANE_APP_EXPORT QList<AppearsInCard *> cards() const;
    // The row widgets, each with `columns()` cells (an empty one fills a short row).
    CORVANE_APP_EXPORT QList<QWidget *> rows() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build(int columns);
    void followFolders();

    PeopleHolders m_holders;
    QList<ContactAppearance> m_appearances;
    ui::KitTime m_time;
    int m_columns = 0;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
};

// "Additional Information" with the e-mail row (the account page).
class CORVANE_APP_EXPORT AdditionalInfoSection : public QWidget {
    Q_OBJECT
public:
    AdditionalInfoSection(PeopleHolders holders, std::optional<QString> email, QWidget *parent = nullptr);
    static bool hasContent(const std::optional<QString> &email) { return email && !email->isEmpty(); }
};

class ContactDetailView;

class CORVANE_APP_EXPORT ContactDetailPage : public QWidget {
    Q_OBJECT
public:
    ContactDetailPage(PeopleHolders holders, Contact contact, std::function<void()> onBack = nullptr,
                      QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    ~ContactDetailPage() override;

    // The person shown: the holder's entry with the same id, else the one handed over.
    Contact shown() const;
    ContactDetailView *body() const { return m_body; }
    ui::VeskButton *addNewButton() const { return m_addNew; }
    ui::BurgerMenu *menu() const { return m_menu; }
    QWidget *banner() const { return m_banner; }

private:
    void follow();
    QCoro::Task<void> recover();
    QCoro::Task<void> confirmPermanentDelete();

    PeopleHolders m_holders;
    Contact m_contact;
    std::function<void()> m_onBack;
    ContactDetailView *m_body = nullptr;
    ui::VeskButton *m_addNew = nullptr;
    ui::BurgerMenu *m_menu = nullptr;
    QWidget *m_banner = nullptr;
};

// The page's body: header and "Appears In".
class ContactDetailView : public QWidget {
    Q_OBJECT
public:
    ContactDetailView(PeopleHolders holders, Contact contact, QList<Recording> recordings, QWidget *parent = nullptr,
                      ui::KitTime time = ui::KitTime::system());
    ~ContactDetailView() override;
    // A rebuild with new inputs: a new picture restarts the picture watch;
    // a new person, owner or changed podcasts compute the appearances again.
    void setInputs(Contact contact, QList<Recording> recordings);

    // Whether the podcasts changed in what the appearances show.
    static bool appearancesInputChanged(const QList<Recording> &before, const QList<Recording> &after);

    ui::Avatar *avatar() const { return m_avatar; }
    CORVANE_APP_EXPORT QWidget *jobTitle() const;
    QWidget *emailRow() const { return m_emailRow; }
    AppearsInGrid *grid() const { return m_grid; }
    bool isLoadingAppearances() const { return m_loading; }
    QWidget *emptyNote() const { return m_emptyNote; }
    int appearanceComputations() const { return m_computations; }

private:
    void syncHeader();
    void watchAvatar();
    QCoro::Task<void> loadAppearances();

    PeopleHolders m_holders;
    Contact m_contact;
    QList<Recording> m_recordings;
    ui::KitTime m_time;
    std::optional<QString> m_avatarPath;
    std::unique_ptr<LiveQuery<std::optional<QString>>> m_avatarWatch;
    quint64 m_generation = 0;
    bool m_loading = false;
    int m_computations = 0;

    ui::Avatar *m_avatar = nullptr;
    ui::KitText *m_name = nullptr;
    ui::KitText *m_job = nullptr;
    QWidget *m_jobGap = nullptr;
    QWidget *m_emailRow = nullptr;
    QWidget *m_emailGap = nullptr;
    ui::KitText *m_emailText = nullptr;
    QStackedLayout *m_section = nullptr;
    QWidget *m_spinner = nullptr;
    QWidget *m_emptyNote = nullptr;
    QPointer<AppearsInGrid> m_grid;
};

} // namespace corvane
