/*
 * Builds one page of posed kit widgets, from toasts and dialog cards to menus, toolbars and a
 * coach mark, and turns it into an image for each brightness. The build step attaches a theme
 * manager to the page first, then fills titled columns, and only after the page has been shown and
 * laid out does it open menus, move the picker's selection and raise a toast. Widgets that take a
 * time source share the page's clock and timers, which are stepped by hand to bring the pose to
 * rest. Rendering grabs the finished page and destroys it, and writing hands the render function
 * to the shared page writer.
 */
#include "overlays_gallery.h"

#include "gallery_pages.h"

#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/avatar.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/coach_marks.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/popover_toolbar.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/search_picker.h"
#include "editor_ui/views/tap_target.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_dropdown.h"
#include "editor_ui/views/vesk_toast.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace corvane::ui::gallery {

namespace {

// The config is taken by value and moved into the view, so the caller's named config stays usable.
// The fixed width keeps the column even: a short message and a long one both come out 320 wide.
QWidget *toast(VeskToastConfig config, QWidget *parent)
{
    auto *view = new VeskToastView(std::move(config), parent);
    view->setFixedWidth(320);
    return view;
}

// Starts a titled column inside `into` and returns it for the caller to fill. addLayout() gives
// the column to `into`, so nobody has to delete it. Callers finish with addStretch(), which takes
// up the spare height and keeps the widgets at the top.
QVBoxLayout *section(const QString &title, QWidget *page, QBoxLayout *into)
{
    auto *column = new QVBoxLayout;
    column->setSpacing(10);
    column->addWidget(heading(title, page));
    into->addLayout(column);
    return column;
}

// A picker row that shows whether it is the selected one.
class PickerRow : public QWidget {
public:
    // The selection is fixed at construction and there is no setter, so a row can't change its
    // highlight; a new selection needs new rows. No parent is passed, so whoever receives the row
    // has to take ownership of it.
    PickerRow(QString text, bool selected) : m_text(std::move(text)), m_selected(selected) { setFixedHeight(36); }

protected:
    // The colours are looked up at each paint instead of being stored, so a repaint uses the set
    // that applies to this widget at that moment.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColorsExt set = AppColorsContext::colors(this);
        // The highlight goes down before the text, which would otherwise be covered. It leaves the
        // painter with Qt::NoPen, and QPainter draws no text with that pen, so the setPen() call
        // further down is needed for selected rows.
        if (m_selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(set.hoverElevation(set.surface1));
            p.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        p.setFont(AppTextStyles::bodyRegularM().font());
        p.setPen(set.textPrimary);
        // The text is inset by 12 on both sides: a row 320 wide leaves 296 for it.
        p.drawText(QRectF(rect()).adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, m_text);
    }

private:
    QString m_text;
    bool m_selected;
};

} // namespace

// Returns a page without a parent, so the caller owns it; the theme manager, the widgets in the
// columns and the toast presenter are its children and go with it. The page has already been shown
// and posed on return. It needs a running QApplication, since it creates widgets and processes
// events.
QWidget *buildOverlaysGallery(Brightness brightness)
{
    auto *page = new PosePage;
    // Takes the palette that is active now, so a palette activated later is not the one passed
    // here. It has to be attached before the code below asks for the colours of the page.
    auto *manager = new ThemeManager(brightness, BrandThemePalette::active(), page);
    manager->attach(page);
    // Widgets that receive this work from the page's own clock and timers, so the advance() calls
    // at the end move them together.
    const KitTime time{page->clock, page->timers};

    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    column->addWidget(heading(brightness == Brightness::dark ? QStringLiteral("Overlays, dark")
                                                             : QStringLiteral("Overlays, light"),
                              page));
    auto *row = new QHBoxLayout;
    row->setSpacing(32);
    column->addLayout(row);

    // --- toasts ---
    QVBoxLayout *toasts = section(QStringLiteral("Toasts"), page, row);
    VeskToastConfig saved;
    saved.type = VeskToastType::success;
    saved.message = QStringLiteral("Recording saved");
    saved.actionLabel = QStringLiteral("Open");
    // The handler is empty because the page is only drawn and nobody presses the button.
    saved.onAction = [] {};
    toasts->addWidget(toast(saved, page));
    VeskToastConfig update;
    update.title = QStringLiteral("Update available");
    update.message = QStringLiteral("Version 1.4 is ready to install.");
    update.actionLabel = QStringLiteral("Install now");
    update.onAction = [] {};
    toasts->addWidget(toast(update, page));
    VeskToastConfig failed;
    failed.type = VeskToastType::error;
    failed.title = QStringLiteral("Upload failed");
    failed.message = QStringLiteral("The connection dropped. Your edits are kept on this computer.");
    failed.actionLabel = QStringLiteral("Retry");
    failed.onAction = [] {};
    toasts->addWidget(toast(failed, page));
    VeskToastConfig offline;
    offline.type = VeskToastType::warning;
    offline.message = QStringLiteral("You are offline. Changes sync when you reconnect.");
    toasts->addWidget(toast(offline, page));
    // Three states of the same view: no progress value, progress at 0.4, and an error without a
    // close button. The temporary list lives until the loop ends, so the reference stays valid in
    // each round.
    for (const VeskLoadingToastConfig &loading :
         {VeskLoadingToastConfig{.message = QStringLiteral("Importing interview.wav"), .onClose = [] {}},
          VeskLoadingToastConfig{.message = QStringLiteral("Exporting"), .onClose = [] {}, .progress = 0.4},
          VeskLoadingToastConfig{
              .message = QStringLiteral("Export failed"), .onClose = [] {}, .showCloseButton = false, .isError = true}}) {
        auto *view = new VeskLoadingToastView(loading, page, time);
        view->setFixedWidth(320);
        toasts->addWidget(view);
    }
    toasts->addStretch();

    // --- dialogs ---
    QVBoxLayout *dialogs = section(QStringLiteral("Dialogs"), page, row);
    // The dialog cards are placed in the column like ordinary widgets. No dialog is run, so
    // nothing here waits for an answer.
    ConfirmationModalConfig remove;
    remove.title = QStringLiteral("Delete recording?");
    remove.description = QStringLiteral("It moves to the trash, where it stays for 30 days.");
    remove.actionText = QStringLiteral("Delete");
    remove.isDestructive = true;
    auto *removeCard = new ConfirmationModal(remove, nullptr, page);
    removeCard->setFixedWidth(375);
    dialogs->addWidget(removeCard);
    ConfirmationModalConfig unsaved;
    unsaved.title = QStringLiteral("Unsaved edits");
    unsaved.description = QStringLiteral("Save your edits before exporting?");
    // The fields are positional: the label, a number that differs per action (0, 1, 2), then two
    // flags. "Discard" sets the second flag, "Save and export" the first, and "Keep editing"
    // leaves both at their defaults.
    unsaved.actions = std::vector<ModalAction>{{QStringLiteral("Discard"), 0, false, true},
                                               {QStringLiteral("Keep editing"), 1},
                                               {QStringLiteral("Save and export"), 2, true}};
    auto *unsavedCard = new ConfirmationModal(unsaved, nullptr, page);
    unsavedCard->setFixedWidth(375);
    dialogs->addWidget(unsavedCard);
    TextInputModalConfig rename;
    rename.title = QStringLiteral("Rename composition");
    rename.hint = QStringLiteral("Name");
    rename.initialText = QStringLiteral("Morning show, take 2");
    auto *renameCard = new TextInputModal(rename, nullptr, page);
    renameCard->setFixedWidth(375);
    dialogs->addWidget(renameCard);
    dialogs->addStretch();

    // --- inputs, menus and the picker ---
    QVBoxLayout *inputs = section(QStringLiteral("Inputs and menus"), page, row);
    SearchFieldConfig find;
    find.hintText = QStringLiteral("Search");
    // The match numbers are set by hand. Nothing is searched, and "voice" is just the text on
    // show.
    find.matchCount = 12;
    find.currentMatchIndex = 2;
    find.pillShape = true;
    find.width = 320;
    auto *findField = new SearchField(find, page, time);
    findField->setText(QStringLiteral("voice"));
    inputs->addWidget(findField);
    SearchFieldConfig plain;
    plain.hintText = QStringLiteral("Search folders");
    plain.width = 320;
    inputs->addWidget(new SearchField(plain, page, time));
    VeskTextFieldConfig email;
    email.label = QStringLiteral("Email");
    // The validator ignores its argument and returns the message every time, so the error shows
    // for "anna@" as it would for a correct address. The explicit validate() call below asks for
    // the check without any user input.
    email.validator = [](const QString &) { return std::optional<QString>(QStringLiteral("Enter a valid email address")); };
    auto *emailField = new VeskTextField(email, page);
    emailField->setText(QStringLiteral("anna@"));
    emailField->validate();
    emailField->setFixedWidth(320);
    inputs->addWidget(emailField);
    VeskTextFieldConfig name;
    name.label = QStringLiteral("First Name*");
    auto *nameField = new VeskTextField(name, page);
    nameField->setFixedWidth(320);
    inputs->addWidget(nameField);
    InlineEditableTextConfig title;
    title.text = QStringLiteral("Episode 4: The long interview");
    title.style = [](const AppColorsExt &s) { return AppTextStyles::headerM(s.textPrimary); };
    // This colour is read once, here, and stored in the config, unlike the style above, which is a
    // function of the colour set it is given. It therefore depends on the manager being attached
    // already.
    title.surfaceColor = AppColorsContext::colors(page).surface0;
    auto *inlineTitle = new InlineEditableText(title, page, time);
    inlineTitle->setFixedWidth(320);
    inputs->addWidget(inlineTitle);
    auto *dropdowns = new QHBoxLayout;
    VeskDropdownConfig<int> preset;
    preset.items = {{0, QStringLiteral("Podcast (MP3)")}, {1, QStringLiteral("Broadcast WAV")},
                    {2, QStringLiteral("Video (MP4)")}};
    // Refers to the number in the item, not to its text: 1 belongs to "Broadcast WAV".
    preset.value = 1;
    preset.width = 233;
    auto *dropdown = new VeskDropdown<int>(preset, page);
    dropdowns->addWidget(dropdown, 0, Qt::AlignTop);
    const QStringList angles{QStringLiteral("-45°"), QStringLiteral("0°"), QStringLiteral("45°")};
    // A trigger on its own, drawn as open although no menu belongs to it. Its width is worked out
    // from the three angle labels, not just from the "0°" on show, so it also allows for the
    // longer "-45°".
    auto *trigger = new VeskDropdownTrigger({.label = QStringLiteral("0°"),
                                             .isOpen = true,
                                             .width = VeskDropdownTrigger::widthForLabels(angles),
                                             .onTap = [] {}},
                                            page);
    dropdowns->addWidget(trigger, 0, Qt::AlignTop);
    dropdowns->addStretch();
    inputs->addLayout(dropdowns);
    inputs->addSpacing(150); // room for the open menu
    inputs->addStretch();

    QVBoxLayout *pickers = section(QStringLiteral("Search picker"), page, row);
    SearchPickerListConfig<QString> folders;
    folders.hintText = QStringLiteral("Search folders");
    folders.items = {QStringLiteral("Interviews"), QStringLiteral("Morning show"), QStringLiteral("Drafts"),
                     QStringLiteral("Archive 2025"), QStringLiteral("Guests"), QStringLiteral("Trailers")};
    // The highlight is decided while the row is being built, by comparing its index with the
    // controller's selection. The selection moved at the end of this function shows up only
    // because rows are built again afterwards.
    folders.itemBuilder = [](const QString &item, const SearchPickerController &c, int index) -> QWidget * {
        return new PickerRow(item, c.selectedIndex == index);
    };
    auto *picker = new SearchPickerList<QString>(folders, page, time);
    picker->setFixedSize(320, 320);
    pickers->addWidget(picker);
    pickers->addStretch();
    row->addStretch();

    // --- cards, rows and toolbars ---
    auto *lower = new QHBoxLayout;
    lower->setSpacing(32);
    column->addLayout(lower);
    QVBoxLayout *cards = section(QStringLiteral("Cards and rows"), page, lower);
    ActionItem renameItem{.icon = iconAsset(QStringLiteral("icon_edit")), .label = QStringLiteral("Rename")};
    // The query lies inside the title, not at its start: "view" within "Interviews".
    BaseCardConfig folder = folderCardConfig({.title = QStringLiteral("Interviews"), .highlightQuery = QStringLiteral("view")});
    folder.actions = {{renameItem}};
    auto *folderCard = new BaseCard(folder, page, time);
    folderCard->setFixedWidth(320);
    cards->addWidget(folderCard);
    ContactCardConfig contact;
    contact.name = QStringLiteral("Anna Berg");
    contact.jobTitle = QStringLiteral("Producer");
    contact.avatarColor = QColor::fromRgb(0x4F, 0x5A, 0xC5);
    contact.isHost = true;
    contact.onRoleToggle = [] {};
    auto *contactCard = makeContactCard(contact, page, time);
    contactCard->setFixedWidth(320);
    cards->addWidget(contactCard);
    // Name, job title and avatar colour keep their defaults; the state is what sets this card
    // apart.
    ContactCardConfig unassigned;
    unassigned.state = ContactCardState::unassigned;
    unassigned.onTap = [] {};
    auto *unassignedCard = makeContactCard(unassigned, page, time);
    unassignedCard->setFixedWidth(320);
    cards->addWidget(unassignedCard);
    BaseCardConfig deleted;
    deleted.title = QStringLiteral("Old trailer");
    deleted.isDeleted = true;
    auto *deletedCard = new BaseCard(deleted, page, time);
    deletedCard->setFixedWidth(320);
    cards->addWidget(deletedCard);
    cards->addStretch();

    QVBoxLayout *rows = section(QStringLiteral("List rows"), page, lower);
    // Each round shows another variant: "Podcasts" is selected with count 0, "Drafts" has count
    // 12, and "Trash" has count 0 and its own icon.
    for (int i = 0; i < 3; ++i) {
        BaseListItemConfig item;
        item.title = QStringList{QStringLiteral("Podcasts"), QStringLiteral("Drafts"), QStringLiteral("Trash")}[i];
        item.count = i == 1 ? 12 : 0;
        item.isSelected = i == 0;
        item.baseColor = AppColorsContext::colors(page).surface0;
        const QString icon = i == 2 ? QStringLiteral("icon_trash") : QStringLiteral("icon_folder");
        // `icon` is local to this round, so both lambdas copy it. The painting one needs its own
        // copy, because it is called after the outer one has returned.
        item.leading = [icon]() -> QWidget * {
            return new TapTarget(
                QSize(16, 16),
                [icon](QPainter &p, const QRectF &r, const AppColorsExt &set, bool) {
                    paintIcon(p, r, iconAsset(icon), set.iconSecondary);
                },
                nullptr);
        };
        auto *w = new BaseListItem(item, page, time);
        w->setFixedWidth(240);
        rows->addWidget(w);
    }
    rows->addStretch();

    QVBoxLayout *bars = section(QStringLiteral("Toolbars"), page, lower);
    PopoverToolbarConfig horizontal;
    horizontal.showDividers = true;
    // The second and third entries have no label and are shown by their icon alone.
    horizontal.items = {{.icon = iconAsset(QStringLiteral("icon_edit")), .label = QStringLiteral("Adjust"), .onPressed = [] {}},
                        {.icon = iconAsset(QStringLiteral("icon_copy")), .label = std::nullopt, .onPressed = [] {}},
                        {.icon = iconAsset(QStringLiteral("icon_paste")), .label = std::nullopt, .onPressed = [] {}}};
    horizontal.items[0].variant = ButtonVariant::ghost;
    bars->addWidget(new PopoverToolbar(horizontal, page, time), 0, Qt::AlignLeft);
    PopoverToolbarConfig vertical;
    vertical.layout = PopoverToolbarLayout::vertical;
    vertical.items = {{.icon = iconAsset(QStringLiteral("icon_user")), .label = QStringLiteral("Change speaker"), .onPressed = [] {}},
                      {.icon = iconAsset(QStringLiteral("icon_link")), .label = QStringLiteral("Unlink voice"), .onPressed = nullptr}};
    vertical.items[1].enabled = false;
    // The labels to measure are separate from the entries: "Adjust" is listed although this
    // toolbar has no such entry.
    vertical.labelsToMeasure = {QStringLiteral("Change speaker"), QStringLiteral("Adjust"),
                                QStringLiteral("Unlink voice")};
    bars->addWidget(new PopoverToolbar(vertical, page, time), 0, Qt::AlignLeft);
    bars->addStretch();

    QVBoxLayout *tour = section(QStringLiteral("Coach mark"), page, lower);
    CoachMarkPopoverConfig mark;
    mark.title = QStringLiteral("Upload a recording");
    mark.body = QStringLiteral("Drop an audio or video file here to start a new podcast.");
    mark.icon = iconAsset(QStringLiteral("icon_cloud_upload"));
    mark.direction = CoachMarkDirection::below;
    mark.caretOffset = 40;
    mark.primaryLabel = QStringLiteral("Next");
    mark.onPrimary = [] {};
    mark.onSkip = [] {};
    tour->addWidget(new CoachMarkPopover(mark, page), 0, Qt::AlignLeft);
    tour->addStretch();
    lower->addStretch();

    // Pose: the page is laid out, the dropdown's menu is open in the overlay,
    // a picker row is selected and a toast sits on the presenter.
    page->setAttribute(Qt::WA_DontShowOnScreen);
    // Takes the larger value for each side: a hint of 1700 by 900 gives 1700 by 1000. The minimum
    // also keeps the fixed menu positions below, (1320, 140) and (1100, 760), inside the page.
    page->resize(page->sizeHint().expandedTo(QSize(1560, 1000)));
    page->show();
    // Delivers the pending show and layout events, so the widgets have their final geometry before
    // menus are opened and points are mapped.
    QCoreApplication::processEvents();
    picker->body()->moveSelection(+1);
    picker->body()->moveSelection(+1);
    dropdown->toggle();
    // The menu has two groups: a checked item beside an unchecked one, and a destructive item
    // beside a disabled one.
    ActionItem check{.icon = iconAsset(QStringLiteral("icon_circle")), .label = QStringLiteral("Blue")};
    check.checked = true;
    ActionItem other{.icon = iconAsset(QStringLiteral("icon_circle")), .label = QStringLiteral("Green")};
    ActionItem removeItem{.icon = iconAsset(QStringLiteral("icon_trash")), .label = QStringLiteral("Delete"), .destructive = true};
    ActionItem locked{.icon = iconAsset(QStringLiteral("icon_trash")), .label = QStringLiteral("Delete forever"), .destructive = true};
    locked.enabled = false;
    // The position is chosen in page coordinates and mapped to global ones, so it stays at the
    // same spot of the page wherever the window is.
    UIHelpers::showContextMenu({{check, other}, {removeItem, locked}}, page, page->mapToGlobal(QPoint(1320, 140)));
    folderCard->openContextMenu(page->mapToGlobal(QPoint(1100, 760)));
    // VeskToast::show() below is not told which presenter to use, so this one has to exist before
    // the call. Making it a child of the page ties its lifetime to the page.
    auto *presenter = new ToastPresenter(page, {}, time);
    presenter->setParent(page);
    VeskToastOptions shown;
    shown.title = QStringLiteral("Shown by the presenter");
    // Without a closing time the toast stays up while the timers are stepped by 400 and then 100.
    shown.autoCloseDuration = std::nullopt;
    VeskToast::show(QStringLiteral("Toasts stack at the top centre of the window."), shown);
    // Steps the timers directly instead of waiting, so the pose doesn't hang on the speed of the
    // machine.
    page->timers.advance(400);
    // The menu measures itself after a frame.
    page->repaint();
    // Handles what the repaint has queued before the timers take their last step; the other way
    // round, that step would come too early for the menu.
    QCoreApplication::processEvents();
    page->timers.advance(100);
    return page;
}

// grab() paints the page together with its child widgets, so a menu or toast appears in the image
// only as a child of the page. The image holds its own pixels and outlives the page, which is
// deleted on return.
QImage renderOverlaysGallery(Brightness brightness)
{
    std::unique_ptr<QWidget> page(buildOverlaysGallery(brightness));
    return page->grab().toImage();
}

// Passes the render function itself, not an image, so the page writer can call it for each
// brightness. The second argument is the stem of the file names, as in kit_overlays_light.png.
QStringList writeOverlaysGallery(const QString &folder)
{
    return writeGalleryPages(folder, QStringLiteral("kit_overlays"), renderOverlaysGallery);
}

} // namespace corvane::ui::gallery
