/*
 * Shows the library's folders as a column of rows under a header with an add button, and handles
 * opening, creating, renaming and deleting them and dropping podcasts on them. Rows are thrown
 * away and remade from the cubits' states on each change, so what must outlast a rebuild (open
 * rename cards, double-tap detectors, the id being edited) is kept in the section, keyed by folder
 * id. A row reports taps and drops through callbacks in its config; those act on a cubit, and the
 * section's listeners turn the new state into the next rebuild. Name fields report Enter, Escape
 * and lost focus the same way, and the section clears its editing state before it moves the focus
 * or rebuilds, so a late focus report finds nothing left to commit.
 */
#include "app/views/home/folders_section.h"

#include "app/state/library/folder_cubit.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/navigation_cubit.h"
#include "app/views/home/flat_layouts.h"
#include "app/views/home/folder_create_request.h"
#include "app/views/home/home_sidebar.h"
#include "app/views/home/move_to_folder_sheet.h"
#include "app/views/people/plain_scroll.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/views/vesk_toast.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>

#include <vector>

namespace corvane {

using namespace ui;

namespace {

struct FoldersLook {
    int inset = 16;
    int headerHeight = 32;
    int rowGap = 4;
    int cardRadius = ui::corner::m;
    int cardPadding = 8;
    int iconGap = 8;
    double emptyOpacity = 0.5;
};
const FoldersLook kLook;

// The colour given to each folder made through the create card; commitCreate passes it along with
// the typed name.
const QString kNewFolderColour = QStringLiteral("#8B5CF6");

// The folder a rename card names.
constexpr const char *kRenamedFolder = "renamedFolder";

// The active-row background with rounded corners behind its children.
class ActiveCard final : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppColorsContext::colors(this).sidebarRailRowActive());
        p.drawRoundedRect(QRectF(rect()), kLook.cardRadius, kLook.cardRadius);
    }
};

// Runs `work` after the next frame while `guard` lives.
void afterNextFrame(QWidget *guard, std::function<void()> work)
{
    FrameScheduler::instance().addPostFrameCallback(std::move(work), guard);
    // The work waits for a frame, so ask for a repaint in case nothing else in the window would
    // cause one.
    if (QWidget *window = guard->window())
        window->update();
}

// A podcast dropped on a folder: the move of the move-to-folder sheet, with
// its error toast when the write fails.
QCoro::Task<void> dropIntoFolder(RecordingCubit *recordings, QString podcastId, QString folderId)
{
    // The ids are taken by value because the caller does not await this task, and references to
    // its strings could dangle once it suspends. After the wait only the result is used, not the
    // cubit pointer.
    auto moving = recordings->moveRecordingsToFolder({podcastId}, folderId);
    const std::optional<QString> failure = co_await std::move(moving);
    if (failure)
        VeskToast::show(moveFailureToast(false, *failure), {.type = VeskToastType::error});
}

} // namespace

QString podcastDragMimeType() { return QStringLiteral("application/x-corvane-podcast"); }

// Carries only the podcast's id, as UTF-8. The row under the drag looks the podcast up again, so
// it judges by the current folder and not by the one at the start of the drag. The object has no
// parent; whoever receives it owns it.
QMimeData *podcastDragMimeData(const Recording &podcast)
{
    auto *mime = new QMimeData;
    mime->setData(podcastDragMimeType(), podcast.id.toUtf8());
    return mime;
}

// Gives nothing for null data, for a drag of another kind and for an empty id, so callers need a
// single check.
std::optional<QString> draggedPodcastId(const QMimeData *mime)
{
    if (!mime || !mime->hasFormat(podcastDragMimeType()))
        return std::nullopt;
    const QString id = QString::fromUtf8(mime->data(podcastDragMimeType()));
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

// ---- FolderNameField -------------------------------------------------------

FolderNameField::FolderNameField(QWidget *parent) : QLineEdit(parent)
{
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    setFont(AppTextStyles::bodyRegularM().font());
}

// Enter and Escape are accepted and stop here, so neither reaches a parent widget that may have
// its own use for them.
void FolderNameField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        if (onCommit) {
            // Called through a copy, so the callable stays alive for the whole call even if the
            // call replaces the member or does away with the field. The other callbacks of this
            // field are called the same way.
            const auto commit = onCommit;
            commit();
        }
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (onCancel) {
            const auto cancel = onCancel;
            cancel();
        }
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void FolderNameField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // The filter sits on the whole application, so it is in place only while the field has the
    // focus; focusOutEvent takes it off again.
    qApp->installEventFilter(this);
}

// A press anywhere else in the window ends the editing, also on a spot that
// takes no focus of its own (an empty pane), as leaving the field does.
bool FolderNameField::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && hasFocus()) {
        // Qt also sends the press to the window's QWindow, which is not a widget; the cast skips
        // it. Presses in other windows, such as a separate popup, leave the editing alone.
        auto *target = qobject_cast<QWidget *>(watched);
        if (target && target != this && !isAncestorOf(target) && target->window() == window())
            clearFocus();
    }
    // The press is not swallowed here and goes on to the widget it hit. The section delays its
    // commit by a frame, so the rows are not replaced under the pointer before that press has
    // arrived.
    return QLineEdit::eventFilter(watched, event);
}

void FolderNameField::focusOutEvent(QFocusEvent *event)
{
    qApp->removeEventFilter(this);
    QLineEdit::focusOutEvent(event);
    if (onFocusLost) {
        const auto lost = onFocusLost;
        lost();
    }
}

// ---- FolderActions ---------------------------------------------------------

QString FolderActions::deleteDescription(const QString &title)
{
    return QStringLiteral("If you continue, \"") + title
           + QStringLiteral("\" will be permanently removed. This will unassign all content from the folder but "
                            "won't delete the content itself.");
}

ActionGroups FolderActions::listItemActions(QWidget *context, FolderCubit &folders, NavigationCubit &navigation,
                                            const Folder &folder, std::function<void()> onRename)
{
    ActionItem rename;
    rename.icon = iconAsset(QStringLiteral("icon_edit"));
    rename.label = QStringLiteral("Rename");
    rename.closeOnTap = true;
    rename.onTap = std::move(onRename);
    ActionItem remove;
    remove.icon = iconAsset(QStringLiteral("icon_trash"));
    remove.label = QStringLiteral("Delete");
    remove.closeOnTap = true;
    // The menu can still be open when the widgets or cubits behind it go, so the delete action
    // holds guarded pointers and its own copy of the folder, and does nothing once one of them is
    // gone.
    QPointer<QWidget> view(context);
    QPointer<FolderCubit> holder(&folders);
    QPointer<NavigationCubit> nav(&navigation);
    remove.onTap = [view, holder, nav, folder] {
        if (view && holder && nav)
            confirmDelete(view, *holder, *nav, folder);
    };
    return {{std::move(rename), std::move(remove)}};
}

// Asks first, then deletes, then leaves for the podcasts. The folder is a copy and the pointers
// are guarded, because the caller drops the task and the coroutine may resume long after the call.
QCoro::Task<void> FolderActions::confirmDelete(QWidget *context, FolderCubit &folders, NavigationCubit &navigation,
                                               Folder folder)
{
    QPointer<QWidget> view(context);
    QPointer<FolderCubit> holder(&folders);
    QPointer<NavigationCubit> nav(&navigation);
    ConfirmSheetOptions options;
    options.isDestructive = true;
    QCoro::Task<std::optional<bool>> asking =
        UIHelpers::showConfirmBottomSheet(context ? context->window() : nullptr, QStringLiteral("Are you sure?"),
                                          deleteDescription(folder.title), QStringLiteral("Delete"), std::move(options));
    const std::optional<bool> answer = co_await std::move(asking);
    // The answer has three states: true, false, and none when the sheet closes without one. Only
    // true goes on to delete.
    if (answer != true || !view || !holder)
        co_return;
    {
        auto deleting = holder->deleteFolder(folder.id);
        co_await std::move(deleting);
    }
    // The delete is a second wait, so the view and the navigation are checked once more before
    // use.
    if (view && nav)
        nav->navigateToPodcasts();
}

// ---- FolderMenuItemWithHover -----------------------------------------------

FolderMenuItemWithHover::FolderMenuItemWithHover(Config config, std::shared_ptr<EagerDoubleTapDetector> detector,
                                                 QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_config(std::move(config))
    , m_time(time)
    , m_detector(std::move(detector))
{
    // FoldersSectionWidget::row() finds rows by this name, so the prefix here and there must stay
    // the same.
    setObjectName(QStringLiteral("folder-row-") + m_config.folder.id);
    setAcceptDrops(true);
    flatColumn(this);
    build();
}

// A podcast held over the row gives it the same look as the open folder.
bool FolderMenuItemWithHover::isActive() const { return m_config.active || m_dragOver; }

void FolderMenuItemWithHover::build()
{
    if (m_item)
        m_item->deleteLater();
    // The colours below capture this value, not the row, so a later change of m_dragOver shows
    // only after another build().
    const bool active = isActive();
    BaseListItemConfig c;
    c.leading = [active]() -> QWidget * {
        return new IconBox(iconAsset(QStringLiteral("icon_folder")), [active](const AppColorsExt &s) {
            return active ? s.brandPrimary() : s.textPrimary;
        });
    };
    c.title = m_config.folder.title;
    c.count = m_config.count;
    c.isSelected = active;
    c.selectedColor = QColor(Qt::transparent); // painted by this row
    // Hovered rows take the active-row colour too, in both brightnesses.
    c.hoverColor = [](const AppColorsExt &s) { return s.sidebarRailRowActive(); };
    const LiveGuard guard(this);
    c.onTap = [guard] {
        if (guard)
            guard->tapped();
    };
    c.actions = m_config.actions;
    m_item = new BaseListItem(std::move(c), nullptr, m_time);
    m_item->setObjectName(QStringLiteral("folder-item"));
    if (auto *text = m_item->findChild<KitText *>())
        text->setStyle([active](const AppColorsExt &s) {
            return AppTextStyles::bodyRegularM(active ? s.brandPrimary() : s.textStrong);
        });
    layout()->addWidget(m_item);
    update();
}

// A tap may navigate, which makes the section rebuild and schedule this row for deletion, so the
// callbacks and the detector are held in locals during the call. Missing callbacks are skipped,
// but the detector must not be null.
void FolderMenuItemWithHover::tapped()
{
    const auto onTap = m_config.onTap;
    const auto onDouble = m_config.onDoubleTap;
    const auto detector = m_detector;
    detector->handle([onTap] { if (onTap) onTap(); }, [onDouble] { if (onDouble) onDouble(); });
}

// Takes a podcast only if it can still be found and is not in this folder already: one filed in
// folder A is refused by row A and accepted by row B. Without a findPodcast callback every drag is
// refused.
bool FolderMenuItemWithHover::accepts(const QMimeData *mime) const
{
    const std::optional<QString> id = draggedPodcastId(mime);
    if (!id || !m_config.findPodcast)
        return false;
    const std::optional<Recording> podcast = m_config.findPodcast(*id);
    return podcast && podcast->folderId != m_config.folder.id;
}

void FolderMenuItemWithHover::dragEnterEvent(QDragEnterEvent *event)
{
    if (!accepts(event->mimeData())) {
        // After an ignored enter Qt sends this row no leave or drop for the drag, so the highlight
        // must not be set on this path.
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_dragOver = true;
    build();
}

void FolderMenuItemWithHover::dragLeaveEvent(QDragLeaveEvent *)
{
    if (!m_dragOver)
        return;
    m_dragOver = false;
    build();
}

void FolderMenuItemWithHover::dropEvent(QDropEvent *event)
{
    const bool wasOver = m_dragOver;
    // Qt sends a drop in place of a leave, so the highlight has to be cleared here too, also when
    // the drop is then refused.
    m_dragOver = false;
    if (wasOver)
        build();
    // Checked again because the podcast may have been moved or removed since the drag entered the
    // row.
    if (!accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The id can be dereferenced without a test because accepts() has just found one in the same
    // data.
    const std::optional<Recording> podcast = m_config.findPodcast(*draggedPodcastId(event->mimeData()));
    if (podcast && m_config.onDrop) {
        const auto onDrop = m_config.onDrop;
        onDrop(*podcast);
    }
}

// The item's own selected colour is transparent, so this card behind it is what marks the row as
// active.
void FolderMenuItemWithHover::paintEvent(QPaintEvent *)
{
    if (!isActive())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColorsContext::colors(this).sidebarRailRowActive());
    p.drawRoundedRect(QRectF(rect()), kLook.cardRadius, kLook.cardRadius);
}

// ---- FoldersSectionWidget --------------------------------------------------

FoldersSectionWidget::FoldersSectionWidget(FoldersSectionHolders holders, QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_holders(holders)
    , m_time(time)
{
    setObjectName(QStringLiteral("FoldersSectionWidget"));
    auto *column = flatColumn(this);
    column->setContentsMargins(kLook.inset, 0, kLook.inset, 0);

    m_header = new QWidget;
    m_header->setObjectName(QStringLiteral("folders-header"));
    m_header->setFixedHeight(kLook.headerHeight);
    // Makes Qt send hover events to the header as well as enter and leave; eventFilter takes
    // either pair.
    m_header->setAttribute(Qt::WA_Hover);
    m_header->installEventFilter(this);
    auto *headerRow = flatRow(m_header);
    headerRow->addWidget(new KitText(QStringLiteral("Folders"),
                                     [](const AppColorsExt &s) { return AppTextStyles::bodyMediumS(s.textSecondary); }),
                         1, Qt::AlignVCenter);
    VeskIconButtonConfig add;
    add.icon = iconAsset(QStringLiteral("icon_plus"));
    add.tooltip = QStringLiteral("New folder");
    add.shortcut = VeskShortcut{QStringLiteral("N"), true, true};
    add.size = VeskIconButtonSize::inlineSize;
    const LiveGuard self(this);
    add.onPressed = [self] {
        if (self)
            self->startCreatingFolder();
    };
    m_newButton = new VeskIconButton(std::move(add), nullptr, time);
    m_newButton->setObjectName(QStringLiteral("folders-new"));
    headerRow->addWidget(m_newButton, 0, Qt::AlignVCenter);
    column->addWidget(m_header);
    // The first call also puts the opacity effect and the event filter on the button, so it must
    // come after the button is made.
    setHeaderHovered(false);

    m_emptyText = new KitText(QStringLiteral("No folders yet"),
                              [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); });
    m_emptyText->setObjectName(QStringLiteral("folders-empty"));
    auto *fade = new QGraphicsOpacityEffect(m_emptyText);
    fade->setOpacity(kLook.emptyOpacity);
    m_emptyText->setGraphicsEffect(fade);
    column->addWidget(m_emptyText);

    m_scroll = plainScrollArea(QStringLiteral("folders-list"));
    auto *rows = new QWidget;
    auto *rowColumn = flatColumn(rows);
    rowColumn->setSpacing(kLook.rowGap);
    replaceScrollContent(m_scroll, rows);
    m_rows = rows;
    column->addWidget(m_scroll, 1);
    column->addStretch(0);

    setRequest(m_holders.request);
    m_holders.folders.listen(this, [this](const FolderState &) { rebuild(); });
    m_holders.navigation.listen(this, [this](const NavigationState &) { rebuild(); });
    m_holders.recordings.listen(this, [this](const RecordingState &) { rebuild(); });
    rebuild();
}

FoldersSectionWidget::~FoldersSectionWidget()
{
    // The child widgets are deleted by the base class after this body has run and the section's
    // own members are gone, so the request and the fields must be cut off before that.
    disconnect(m_requestConnection);
    // The fields must not report focus changes while the section goes away.
    if (m_createField)
        m_createField->onFocusLost = nullptr;
    for (FolderNameField *f : std::as_const(m_renameFields))
        f->onFocusLost = nullptr;
}

// Adding the field to the card's layout makes the card its parent, so deleting a card deletes its
// field. Any stored pointer to the field has to be dropped along with the card.
QWidget *FoldersSectionWidget::nameCard(FolderNameField *field)
{
    auto *card = new ActiveCard;
    auto *row = flatRow(card);
    // The folder row's padding, so the card takes the row's height and the
    // rows below stay put while a name is typed.
    row->setContentsMargins(kLook.cardPadding, kLook.cardPadding, kLook.cardPadding, kLook.cardPadding);
    row->addWidget(new IconBox(iconAsset(QStringLiteral("icon_folder")), nullptr), 0, Qt::AlignVCenter);
    row->addSpacing(kLook.iconGap);
    row->addWidget(field, 1, Qt::AlignVCenter);
    return card;
}

// The create card is built once, on first use, and then kept; rebuild() shows or hides it
// according to m_creating.
void FoldersSectionWidget::makeCreateCard()
{
    if (m_createCard)
        return;
    const LiveGuard self(this);
    m_createField = new FolderNameField;
    m_createField->setObjectName(QStringLiteral("folders-create-field"));
    m_createField->setPlaceholderText(QStringLiteral("Enter folder name..."));
    m_createField->onCommit = [self] {
        if (self)
            self->commitCreate();
    };
    m_createField->onCancel = [self] {
        if (self)
            self->cancelCreate();
    };
    m_createField->onFocusLost = [self] {
        if (!self || !self->m_creating)
            return;
        // Leaving the field commits the name one frame later. m_creating is tested again then,
        // because Enter or Escape may have ended the creating in between, and the name must not be
        // committed twice.
        afterNextFrame(self.get(), [self] {
            if (self && self->m_creating)
                self->commitCreate();
        });
    };
    m_createCard = nameCard(m_createField);
    m_createCard->setObjectName(QStringLiteral("folders-create-card"));
    m_createCard->hide();
    // Below the header, where "No folders yet" shows.
    auto *column = static_cast<QVBoxLayout *>(layout());
    column->insertWidget(column->indexOf(m_emptyText), m_createCard);
}

FolderNameField *FoldersSectionWidget::createField()
{
    makeCreateCard();
    return m_createField;
}

bool FoldersSectionWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_header) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter)
            setHeaderHovered(true);
        else if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave)
            setHeaderHovered(false);
    } else if (watched == m_newButton && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // Qt has already moved the focus when it sends these events, so setHeaderHovered sees the
        // new state in hasFocus(). The hover state is passed on unchanged.
        setHeaderHovered(m_headerHovered);
    }
    return QWidget::eventFilter(watched, event);
}

// Fades the button rather than hiding it, since a hidden widget cannot be reached with Tab. With
// the focus but no pointer over the header it is fully opaque, yet mouse events pass through it
// until the header is hovered.
void FoldersSectionWidget::setHeaderHovered(bool hovered)
{
    m_headerHovered = hovered;
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_newButton->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(m_newButton);
        m_newButton->setGraphicsEffect(effect);
        m_newButton->installEventFilter(this);
    }
    // The button shows while the pointer is over the header, and while it
    // has the keys: Tab stops on it.
    effect->setOpacity(hovered || m_newButton->hasFocus() ? 1.0 : 0.0);
    m_newButton->setAttribute(Qt::WA_TransparentForMouseEvents, !hovered);
}

// Tests the label's own hidden flag rather than isVisible(), so the answer is right even while the
// section itself is not on screen.
bool FoldersSectionWidget::showsEmptyText() const { return !m_emptyText->isHidden(); }

FolderMenuItemWithHover *FoldersSectionWidget::row(const QString &folderId) const
{
    if (!m_rows)
        return nullptr;
    // Rows of an earlier build wait hidden for their deletion.
    for (auto *row : m_rows->findChildren<FolderMenuItemWithHover *>(QStringLiteral("folder-row-") + folderId))
        if (!row->isHidden())
            return row;
    return nullptr;
}

void FoldersSectionWidget::rebuild()
{
    const QList<Folder> folders = m_holders.folders.state().folders;
    const QList<Recording> podcasts = m_holders.recordings.state().watchedPodcasts;
    const NavigationState nav = m_holders.navigation.state();
    if (m_createCard)
        m_createCard->setVisible(m_creating);
    // With no folders and no card open, the text shows and the list hides. With no folders while a
    // name is typed, it is the other way round. With folders, the list shows and the text never
    // does.
    m_emptyText->setVisible(folders.isEmpty() && !m_creating);
    m_scroll->setVisible(!folders.isEmpty() || m_creating);

    auto *column = static_cast<QVBoxLayout *>(m_rows->layout());
    // Must be read before the new rows go in, while the old row or closing card still holds the
    // focus.
    const std::optional<QString> keys = folderWithKeys();
    // Take every row out; rename cards are kept (and keep their focus). The
    // rest go once the new rows are in, so the keys can move straight over.
    std::vector<QWidget *> gone;
    // takeAt hands over the layout item only; deleting it leaves the widget alive under m_rows.
    // The stretch at the end comes out here too, as an item without a widget, and is added afresh
    // below.
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            if (!m_renameCards.values().contains(w))
                gone.push_back(w);
        }
        delete item;
    }
    const LiveGuard guard(this);
    RecordingCubit *recordings = &m_holders.recordings;
    FolderMenuItemWithHover *keysRow = nullptr;
    for (const Folder &folder : folders) {
        // The folder being renamed gets its open card in place of a row, at the same position in
        // the list.
        if (m_editingId == folder.id && m_renameCards.contains(folder.id)) {
            column->addWidget(m_renameCards.value(folder.id));
            continue;
        }
        FolderMenuItemWithHover::Config c;
        c.folder = folder;
        c.active = nav.section == NavigationSection::folder && nav.folderId == folder.id;
        for (const Recording &r : podcasts)
            if (r.folderId == folder.id)
                ++c.count;
        // The row callbacks hold plain pointers to the cubits, so the cubits must outlive the
        // rows.
        NavigationCubit *navigation = &m_holders.navigation;
        const QString id = folder.id;
        c.onTap = [navigation, id] { navigation->navigateToFolder(id); };
        c.onDoubleTap = [guard, id] {
            if (guard)
                guard->startEditing(id);
        };
        c.onRename = c.onDoubleTap;
        // Searches the cubit's state at the time of the call, not the list copied for this build,
        // so a drag is judged by where the podcast is now.
        c.findPodcast = [recordings](const QString &podcastId) -> std::optional<Recording> {
            for (const Recording &r : recordings->state().watchedPodcasts)
                if (r.id == podcastId)
                    return r;
            return std::nullopt;
        };
        c.onDrop = [recordings, id](const Recording &podcast) {
            if (podcast.folderId != id)
                dropIntoFolder(recordings, podcast.id, id); // not awaited
        };
        c.actions = FolderActions::listItemActions(this, m_holders.folders, m_holders.navigation, folder, c.onRename);
        // The detector belongs to the folder, not to the row. The first tap of a double tap opens
        // the folder and so replaces the row; with a detector per row, the second tap would count
        // as a first one again.
        auto &detector = m_detectors[folder.id];
        if (!detector)
            detector = std::make_shared<EagerDoubleTapDetector>(m_time.clock);
        auto *made = new FolderMenuItemWithHover(std::move(c), detector, nullptr, m_time);
        column->addWidget(made);
        if (keys == folder.id)
            keysRow = made;
    }
    column->addStretch(1);
    // The keys on a row (or a name field) that goes stay on that folder's new
    // row, or with the New folder button when the folder is gone; after a
    // click they come as the click's, with no keyboard ring.
    if (keys) {
        QWidget *to = m_newButton;
        if (keysRow) {
            keysRow->show(); // a new child shows only later by itself: it must show to take the keys
            to = keysRow->item();
        }
        to->setFocus(ui::OverlayHost::lastInputWasKeyboard() ? Qt::TabFocusReason : Qt::MouseFocusReason);
    }
    // Deletion is deferred because a rebuild can start inside a callback of one of these very
    // rows, as when a tap navigates. Hiding them at once takes them off the screen and out of what
    // row() finds.
    for (QWidget *w : gone) {
        w->hide();
        w->deleteLater();
    }
}

// The folder whose row, or whose name field about to close, has the keys.
std::optional<QString> FoldersSectionWidget::folderWithKeys() const
{
    QWidget *focused = QApplication::focusWidget();
    if (!focused || !m_rows || !m_rows->isAncestorOf(focused))
        return std::nullopt;
    for (QWidget *w = focused; w && w != m_rows; w = w->parentWidget()) {
        if (auto *row = qobject_cast<FolderMenuItemWithHover *>(w))
            return row->folder().id;
        // A rename card still open keeps its field and the keys.
        const QString id = w->property(kRenamedFolder).toString();
        // commitRename and dropRename take the card out of the map before they rebuild. A card
        // that is no longer in the map is therefore closing, and its folder's new row should get
        // the keys.
        if (!id.isEmpty())
            return m_renameCards.contains(id) ? std::nullopt : std::optional<QString>(id);
    }
    return std::nullopt;
}

void FoldersSectionWidget::setRequest(FolderCreateRequest *request)
{
    // Having the same request is not enough to return: without a live connection, as on the first
    // call from the constructor, it still has to connect. A null request only detaches the old
    // one.
    if (m_request == request && m_requestConnection)
        return;
    disconnect(m_requestConnection);
    m_request = request;
    m_holders.request = request;
    if (request)
        m_requestConnection = connect(request, &FolderCreateRequest::requested, this,
                                      &FoldersSectionWidget::startCreatingFolder);
}

void FoldersSectionWidget::startCreatingFolder()
{
    // A second request while a name is being typed leaves the typed text as it is.
    if (m_creating)
        return;
    // Set before rebuild(), which reads it to show the card. The focus follows a frame later, once
    // the card is on screen, and only if the creating has not ended by then.
    m_creating = true;
    makeCreateCard();
    m_createField->clear();
    rebuild();
    const LiveGuard self(this);
    afterNextFrame(this, [self] {
        if (self && self->m_creating)
            self->m_createField->setFocus(Qt::OtherFocusReason);
    });
}

void FoldersSectionWidget::commitCreate()
{
    const QString text = m_createField->text().trimmed();
    // Cleared before the focus moves: that move sets off onFocusLost, which then returns at once
    // instead of queuing a second commit. The keys are handed back before rebuild() hides the
    // field.
    m_creating = false;
    handBackCreateKeys();
    rebuild();
    // The name is trimmed, so "  Work " creates "Work", while an empty or blank one just closes
    // the card.
    if (!text.isEmpty())
        m_holders.folders.createFolder(kNewFolderColour, text);
    m_createField->clear();
}

void FoldersSectionWidget::cancelCreate()
{
    // Follows the order of commitCreate for the same reasons, but throws the text away first.
    m_createField->clear();
    m_creating = false;
    handBackCreateKeys();
    rebuild();
    m_createField->clearFocus();
}

// The keys typing the new name go to the New folder button as the field goes,
// rather than to nothing (the field hides) or to the next control in the chain.
void FoldersSectionWidget::handBackCreateKeys()
{
    // If the field has already lost the focus, say to a click elsewhere, it stays where the user
    // put it.
    if (m_createField && m_createField->hasFocus())
        m_newButton->setFocus(ui::OverlayHost::lastInputWasKeyboard() ? Qt::TabFocusReason : Qt::MouseFocusReason);
}

void FoldersSectionWidget::startEditing(const QString &folderId)
{
    const std::optional<Folder> folder = m_holders.folders.getFolderById(folderId);
    if (!folder)
        return;
    // Only one folder is renamed at a time; a rename still open on another folder is closed
    // without saving its text.
    if (m_editingId && *m_editingId != folderId)
        dropRename();
    m_editingId = folderId;
    // Starting again on the folder already being edited reuses its field, with what has been typed
    // so far.
    if (!m_renameFields.contains(folderId)) {
        auto *field = new FolderNameField;
        field->setObjectName(QStringLiteral("folders-rename-field"));
        field->setText(folder->title);
        const LiveGuard guard(this);
        field->onCommit = [guard, folderId] {
            if (guard)
                guard->commitRename(folderId);
        };
        field->onCancel = [guard, folderId] {
            if (guard)
                guard->cancelRename(folderId);
        };
        field->onFocusLost = [guard, folderId] {
            if (!guard || guard->m_editingId != folderId)
                return;
            // No second test of the edited id is needed here: commitRename returns when the field
            // has left the map, as it has after Enter or Escape.
            afterNextFrame(guard.get(), [guard, folderId] {
                if (guard)
                    guard->commitRename(folderId);
            });
        };
        m_renameFields.insert(folderId, field);
        QWidget *card = nameCard(field);
        card->setObjectName(QStringLiteral("folders-rename-card"));
        // Lets folderWithKeys tell which folder a card stands for, even once the card is out of
        // the map.
        card->setProperty(kRenamedFolder, folderId);
        m_renameCards.insert(folderId, card);
    }
    rebuild();
    QPointer<FolderNameField> field(m_renameFields.value(folderId));
    afterNextFrame(this, [field] {
        if (!field)
            return;
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
    });
}

// Closes the card first and writes the new title last. The text and the folder are read up front,
// since the rebuild in between replaces the card with a plain row.
void FoldersSectionWidget::commitRename(const QString &folderId)
{
    FolderNameField *field = m_renameFields.value(folderId);
    if (!field)
        return;
    const QString text = field->text().trimmed();
    const std::optional<Folder> folder = m_holders.folders.getFolderById(folderId);
    if (m_editingId == folderId)
        m_editingId.reset();
    // The rebuild moves the focus from this field to the folder's row. Without this line that move
    // would report a lost focus and queue another commit.
    field->onFocusLost = nullptr;
    m_renameFields.remove(folderId);
    QWidget *card = m_renameCards.take(folderId);
    rebuild();
    // The rebuild has already dealt with a card that was in the layout. One whose folder had left
    // the list is in no layout, so it is dropped here; a second deleteLater does no harm.
    if (card) {
        card->hide();
        card->deleteLater();
    }
    // Writes only a real change: for a folder titled "Work", typing "Work " or nothing leaves it
    // alone, and so does a folder deleted meanwhile. The other values are passed back unchanged.
    if (folder && !text.isEmpty() && text != folder->title)
        m_holders.folders.updateFolder(folder->color, folder->description, folder->icon, folder->id, text);
}

void FoldersSectionWidget::cancelRename(const QString &folderId)
{
    if (FolderNameField *field = m_renameFields.value(folderId)) {
        if (const std::optional<Folder> folder = m_holders.folders.getFolderById(folderId))
            field->setText(folder->title);
        // The keys go on to the folder's row as the field goes.
        if (!field->hasFocus() || m_editingId != folderId)
            field->clearFocus();
    }
    dropRename();
}

// Closes the open rename without saving. The id, the callback and both map entries are cleared
// before rebuild(), so that it draws a plain row for the folder and the focus moving away commits
// nothing.
void FoldersSectionWidget::dropRename()
{
    if (!m_editingId)
        return;
    const QString id = *std::exchange(m_editingId, std::nullopt);
    if (FolderNameField *field = m_renameFields.take(id))
        field->onFocusLost = nullptr;
    QWidget *card = m_renameCards.take(id);
    rebuild();
    if (card) {
        card->hide();
        card->deleteLater();
    }
}

} // namespace corvane
