/*
 * Builds the editor's title bar row: back, sync indicator, undo, redo, import and an optional view
 * changes button, then a centred recording title and composition chip. EditorTopBar keeps one
 * config, and setConfig or a fullscreen change leads to rebuild, which replaces the controls but
 * keeps the sync indicator. In the centre, a resize of EditorCompositionSelector runs place, which
 * caps the chip's label, reads the chip's new size hint and sets the geometry by hand. Clicks run
 * the config's callbacks or open a menu anchored to the import button or the chip.
 */
#include "editor_ui/editor/top_bar/editor_top_bar.h"

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/utils/window_chrome.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/coach_marks.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {

constexpr int topBarGap = 12;
// sizeHint and paintEvent both build on these two values; changing the sum in one place alone
// would push the label or chevron out of the chip's box.
constexpr int chipPadding = 8;
constexpr int chipGap = 8;

// labelWidth measures with this same text style, without the colour. If the two styles differed,
// the label would be elided at the wrong width.
TextStyle topBarChipStyle(const AppColorsExt &set)
{
    return AppTextStyles::bodyMediumM(set.textPrimary);
}

} // namespace

// ---- CompositionChip ----

CompositionChip::CompositionChip(QString label, std::function<void()> onTap, QWidget *parent)
    : ClickableSurface(parent), m_label(std::move(label)), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("compositionChip"));
    setSurfaceLabel(m_label);
    syncFocusPolicy();
    setFixedHeight(32);
}

void CompositionChip::setLabelMaxWidth(int width)
{
    // A negative width becomes 0, which leaves no room for the label but keeps the padding and
    // chevron.
    m_maxWidth = std::max(0, width);
    updateGeometry();
    update();
}

// Rounds the text width up, so a fraction of a pixel does not cause an ellipsis, then applies the
// cap. A text of 83.2 gives 84 under a cap of 200, and 60 under a cap of 60.
int CompositionChip::labelWidth() const
{
    const QFontMetricsF fm(AppTextStyles::bodyMediumM().font());
    return std::min(int(std::ceil(fm.horizontalAdvance(m_label))), m_maxWidth);
}

QSize CompositionChip::sizeHint() const
{
    // For a label width of 84 this is 8 + 84 + 8 + 8 = 108 plus the icon's edge. The height
    // repeats the fixed 32 set in the constructor.
    return QSize(chipPadding + labelWidth() + chipGap + iconEdge(VeskIconSize::small) + chipPadding, 32);
}

void CompositionChip::onActivated()
{
    if (m_onTap)
        m_onTap();
}

void CompositionChip::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    if (isPressed() || isHovered()) {
        p.setPen(Qt::NoPen);
        // A pressed chip is usually hovered as well, so pressed is tested first and decides the
        // colour.
        p.setBrush(isPressed() ? set.surface4 : set.hoverSurface);
        p.drawRoundedRect(box, corner::m, corner::m);
    }
    const TextStyle style = topBarChipStyle(set);
    p.setFont(style.font());
    p.setPen(set.textPrimary);
    const QFontMetricsF fm(style.font());
    const int w = labelWidth();
    // Plain text, elided: a synced name is never read as markup.
    p.drawText(QRectF(chipPadding, 0, w, height()), Qt::AlignVCenter | Qt::AlignLeft,
               fm.elidedText(m_label, Qt::ElideRight, w));
    const double e = iconEdge(VeskIconSize::small);
    paintIcon(p, QRectF(chipPadding + w + chipGap, (height() - e) / 2, e, e),
              QStringLiteral("assets/icons/icon_chevron_down_small.svg"), set.iconSecondary);
    // Drawn last, so the ring lies over the background, label and icon.
    if (hasKeyboardFocus())
        paintKeyboardFocusRing(p, box, 8);
}

// ---- EditorCompositionSelector ----

EditorCompositionSelector::Widths EditorCompositionSelector::widthsFor(int available)
{
    // Limits the row to cap and holds back 80 before title and chip share the rest. If cap allows
    // it, 600 gives capped 600 and avail 520, while 50 gives avail 0, not -30. Negative input is
    // raised to 0 first, because std::clamp needs an upper bound that is not below its lower one.
    Widths w;
    w.capped = std::min(std::max(available, 0), cap);
    w.avail = std::clamp(w.capped - 80, 0, w.capped);
    return w;
}

EditorCompositionSelector::EditorCompositionSelector(KitText *title, CompositionChip *chip, QWidget *parent)
    : QWidget(parent), m_title(title), m_chip(chip)
{
    setObjectName(QStringLiteral("compositionSelector"));
    m_title->setParent(this);
    m_separator = new KitText(
        QStringLiteral("/"), [](const AppColorsExt &set) { return AppTextStyles::bodyMediumM(set.textSecondary); },
        KitText::Mode::singleLine, Qt::AlignCenter, this);
    // Until setChipTarget names a wrapper, the chip is its own target and place positions it
    // directly.
    m_chipTarget = chip;
    chip->setParent(this);
}

void EditorCompositionSelector::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

// There is no layout here, so this sets every child's geometry. With an avail of 520 the title
// gets at most 234 and the chip's label at most 286; a shorter title keeps its natural width.
void EditorCompositionSelector::place()
{
    const Widths w = widthsFor(width());
    const int titleWidth = std::min(m_title->sizeHint().width(), int(w.avail * 0.45));
    // Must come before the chip's sizeHint is read, since the hint depends on this cap.
    m_chip->setLabelMaxWidth(int(w.avail * 0.55));
    const int chipWidth = m_chip->sizeHint().width();
    const int sepWidth = m_separator->sizeHint().width();
    const int rowWidth = std::min(titleWidth + topBarGap + sepWidth + topBarGap + chipWidth, w.capped);
    // Centres the row: 500 wide in a widget of 900, it starts at 200.
    int x = (width() - rowWidth) / 2;
    m_row = QRect(x, 0, rowWidth, height());
    const int th = m_title->sizeHint().height();
    m_title->setGeometry(x, (height() - th) / 2, titleWidth, th);
    x += titleWidth + topBarGap;
    const int sh = m_separator->sizeHint().height();
    m_separator->setGeometry(x, (height() - sh) / 2, sepWidth, sh);
    x += sepWidth + topBarGap;
    // With a wrapper, the wrapper takes the place in the row and the chip fills it from 0, 0, in
    // the wrapper's own coordinates.
    QWidget *chipBox = m_chipTarget ? m_chipTarget : m_chip;
    chipBox->setGeometry(x, (height() - m_chip->height()) / 2, chipWidth, m_chip->height());
    if (chipBox != m_chip)
        m_chip->setGeometry(0, 0, chipWidth, m_chip->height());
}

// ---- EditorTopBar ----

EditorTopBar::EditorTopBar(EditorTopBarConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    setObjectName(QStringLiteral("editorTopBarRow"));
    // Bar height, top margin and leading spacer are worked out in rebuild, so a fullscreen change
    // needs a new one.
    connect(&WindowChrome::instance(), &WindowChrome::fullscreenChanged, this, [this] { rebuild(); });
    rebuild();
}

// Detaching has to happen here, because QWidget's destructor deletes whatever children remain. An
// indicator that has moved to another parent is left alone.
EditorTopBar::~EditorTopBar()
{
    // The sync indicator belongs to whoever gave it.
    if (m_config.syncIndicator && m_config.syncIndicator->parent() == this)
        m_config.syncIndicator->setParent(nullptr);
}

int EditorTopBar::leadingSpacerWidth()
{
    // With an inset of 70, for example, the spacer is 82 wide; without window buttons it is 16.
    return WindowChrome::windowButtonsVisible() ? WindowChrome::windowButtonsInset() + 12 : 16;
}

void EditorTopBar::setConfig(EditorTopBarConfig config)
{
    QPointer<QWidget> oldIndicator = m_config.syncIndicator;
    // Must run before rebuild, which spares just the indicator in the new config and would delete
    // this one as an old control. Changing its parent also takes it out of the row. The same
    // indicator in both configs stays where it is.
    if (oldIndicator && oldIndicator != config.syncIndicator && oldIndicator->parent() == this) {
        oldIndicator->hide();
        oldIndicator->setParent(nullptr);
    }
    m_config = std::move(config);
    rebuild();
}

void EditorTopBar::rebuild()
{
    // A control that has the keys keeps them across the rebuild: its new
    // self, of the same name, takes them over.
    QString focusedName;
    if (const QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focusedName = focus->objectName();
    // The old controls go after the current event: a press on one of them may
    // be what asked for this rebuild.
    if (m_row) {
        QLayoutItem *item;
        // takeAt hands over the item but not its widget, so the item is deleted separately below.
        // Spacings have no widget.
        while ((item = m_row->takeAt(0))) {
            QWidget *w = item->widget();
            if (w && w != m_config.syncIndicator.data()) {
                w->hide();
                // The old widget remains a child until its deferred deletion, so without a name it
                // cannot be what findChild returns at the end.
                w->setObjectName(QString());
                w->deleteLater();
            }
            delete item;
        }
        // Deleted at once, unlike the widgets: a QWidget accepts no second layout while it still
        // has one.
        delete m_row;
    }
    const bool fullscreen = WindowChrome::fullscreen();
    // The extra 8 in fullscreen is matched by the top margin below, so the controls still have
    // barHeight to sit in.
    setFixedHeight(barHeight + (fullscreen ? 8 : 0));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, fullscreen ? 8 : 0, 0, 0);
    m_row->setSpacing(0);

    auto *leading = new QWidget(this);
    leading->setObjectName(QStringLiteral("topBarLeadingSpacer"));
    leading->setFixedSize(leadingSpacerWidth(), barHeight);
    m_leading = WindowChrome::wrapDrag(leading);
    m_row->addWidget(m_leading);

    // Appends to the row, so the order of the calls is the order on screen. The object name is
    // what lets a button get the focus back after a rebuild.
    auto button = [this](const char *name, QString icon, QString tooltip, std::function<void()> onPressed,
                         std::optional<VeskShortcut> shortcut = std::nullopt, bool active = false) {
        TitlebarIconButtonConfig c;
        c.icon = std::move(icon);
        c.tooltip = std::move(tooltip);
        c.onPressed = std::move(onPressed);
        c.shortcut = std::move(shortcut);
        c.active = active;
        auto *b = new TitlebarIconButton(c, this, m_time);
        b->setObjectName(QString::fromLatin1(name));
        m_row->addWidget(b, 0, Qt::AlignVCenter);
        return b;
    };
    button("backButton", QStringLiteral("assets/icons/icon_chevron_left.svg"), m_config.backLabel, m_config.onBack);
    m_row->addSpacing(topBarGap);
    if (QWidget *indicator = m_config.syncIndicator) {
        indicator->setParent(this);
        m_row->addWidget(indicator, 0, Qt::AlignVCenter);
        // Qt hides a widget when its parent changes, so it has to be shown again.
        indicator->show();
    }
    m_row->addSpacing(topBarGap);
    // When there is nothing to undo, the button stays in the row but gets an empty callback; redo
    // works the same way.
    button("undoButton", QStringLiteral("assets/icons/icon_undo.svg"), m_config.undoLabel,
           m_config.canUndo ? m_config.onUndo : nullptr,
           VeskShortcut{QStringLiteral("Z"), true, false});
    m_row->addSpacing(topBarGap);
    button("redoButton", QStringLiteral("assets/icons/icon_redo.svg"), m_config.redoLabel,
           m_config.canRedo ? m_config.onRedo : nullptr,
           VeskShortcut{QStringLiteral("Z"), true, true});
    m_row->addSpacing(topBarGap);
    // Three cases: without editing rights the press reports the block, with a music callback it
    // opens the menu, and otherwise it starts the audio import directly.
    std::function<void()> importAction;
    if (!m_config.canEdit)
        importAction = m_config.onEditBlocked;
    else if (m_config.onImportMusic)
        importAction = [this] { showImportMenu(); };
    else
        importAction = m_config.onImportAudio;
    m_import = button("importButton", QStringLiteral("assets/icons/icon_plus.svg"), m_config.importLabel,
                      std::move(importAction));
    if (m_config.onToggleViewChanges) {
        m_row->addSpacing(topBarGap);
        button("viewChangesButton",
               m_config.isViewingChanges ? QStringLiteral("assets/icons/icon_eye_closed.svg")
                                         : QStringLiteral("assets/icons/icon_eye.svg"),
               m_config.isViewingChanges ? m_config.hideChangesLabel : m_config.viewChangesLabel,
               m_config.onToggleViewChanges, std::nullopt, m_config.isViewingChanges);
    }

    auto *centre = new QWidget(this);
    centre->setObjectName(QStringLiteral("topBarCentre"));
    auto *centreRow = new QHBoxLayout(centre);
    centreRow->setContentsMargins(16, 0, 16, 0);
    auto *title = new KitText(
        m_config.title, [](const AppColorsExt &set) { return AppTextStyles::bodyMediumM(set.textSecondary); },
        KitText::Mode::elided, Qt::AlignLeft | Qt::AlignVCenter);
    title->setObjectName(QStringLiteral("recordingTitle"));
    const QString label =
        m_config.compositionLabelFor ? m_config.compositionLabelFor(m_config.activeCompositionId) : QString();
    auto *chip = new CompositionChip(label, [this] { showCompositionDropdown(); });
    m_selector = new EditorCompositionSelector(title, chip, centre);
    // An empty target id is passed as no id at all, not as an empty string.
    auto *target = new OnboardingTarget(m_config.compositionTargetId.isEmpty()
                                            ? std::nullopt
                                            : std::optional<QString>(m_config.compositionTargetId),
                                        chip, m_selector);
    m_selector->setChipTarget(target);
    centreRow->addWidget(m_selector);
    m_centre = WindowChrome::wrapDrag(centre);
    // The stretch of 1 gives the centre all the width that the buttons and spacings leave.
    m_row->addWidget(m_centre, 1);
    m_row->addSpacing(8);
    // If the focused viewChangesButton is absent from the new row, its name is not found and no
    // focus is set here.
    if (!focusedName.isEmpty())
        if (QWidget *again = findChild<QWidget *>(focusedName); again && again->focusPolicy() != Qt::NoFocus)
            again->setFocus(Qt::OtherFocusReason);
}

void EditorTopBar::showImportMenu()
{
    ActionItem audio;
    audio.icon = QStringLiteral("assets/icons/icon_plus.svg");
    audio.label = m_config.importAudioMenuLabel;
    audio.onTap = m_config.onImportAudio;
    // An entry without a callback is listed but disabled. As rebuild offers this menu just when
    // onImportMusic is set, that can be the audio entry alone.
    audio.enabled = bool(m_config.onImportAudio);
    ActionItem music;
    music.icon = QStringLiteral("assets/icons/icon_music_note.svg");
    music.label = m_config.importMusicMenuLabel;
    music.onTap = m_config.onImportMusic;
    music.enabled = bool(m_config.onImportMusic);
    UIHelpers::showActionMenu({{audio, music}}, this, m_import);
}

void EditorTopBar::showCompositionDropdown()
{
    if (!m_config.compositionMenuBuilder || !m_selector)
        return;
    AdaptivePickerOptions options;
    options.anchorAlignment = PopoverAnchor::topLeft;
    options.targetKey = QPointer<QWidget>(m_selector->chip());
    // The picker gets its own copy of the builder, so a setConfig while it is open does not pull
    // the function away.
    const auto builder = m_config.compositionMenuBuilder;
    UIHelpers::showAdaptivePicker([builder](std::function<void()> close) { return builder(std::move(close)); }, this,
                                  300, options);
}

} // namespace corvane::ui
