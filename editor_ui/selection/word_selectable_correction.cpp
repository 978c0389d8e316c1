// The paragraph's word menu and correction field: the menu for a selection in
// the window's overlay, the field standing in the text in place of the
// selected words, the toolbar that replaces the menu while the field is open,
// and sending the result.

#include "corvane/app_logger.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/selection/correct_validation.h"
#include "editor_ui/selection/correction_field.h"
#include "editor_ui/selection/multi_segment_selection_controller.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/selection_ranges.h"
#include "editor_ui/selection/selection_toolbar_positioner.h"
#include "editor_ui/selection/word_context_menu.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/views/vesk_toast.h"


#include <QApplication>
#include <QKeyEvent>

#include <cmath>

namespace corvane::ui {

namespace {

// The place the field takes in the laid-out text: an empty box of the
// field's size that reports where the layout put it.
class CorrectionFieldSlot : public QWidget {
public:
    CorrectionFieldSlot(QSize size, std::function<void()> moved, QWidget *parent)
        : QWidget(parent), m_size(size), m_moved(std::move(moved))
    {
        // The slot only keeps room in the text. The field is a child of the paragraph laid over it
        // and takes the mouse.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(size);
    }
    QSize sizeHint() const override { return m_size; }

protected:
    // A relayout can move the slot without resizing it, or the reverse, so both events report and
    // the field follows either.
    void moveEvent(QMoveEvent *event) override
    {
        QWidget::moveEvent(event);
        if (m_moved)
            m_moved();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (m_moved)
            m_moved();
    }

private:
    QSize m_size;
    std::function<void()> m_moved;
};

// Filled by position, so the order must match the fields of WordMenuSelection.
WordMenuSelection menuSelectionOf(const WordSelectableTextConfig &config, const std::vector<TextRange> &selected)
{
    return WordMenuSelection{selected, config.edits, config.wordBoundaries, config.silenceWordIndices};
}

} // namespace

bool WordSelectableText::isCorrecting() const { return m_correction && m_correction->isCorrecting(); }

CorrectionField *WordSelectableText::correctionField() const { return m_correctionField; }

CorrectionToolbar *WordSelectableText::correctionToolbar() const { return m_toolbar; }

// Also true while the correction toolbar is up, since it uses the same overlay entry as the word
// menu.
bool WordSelectableText::isContextMenuOpen() const { return m_menuEntry && m_menuEntry->isMounted(); }

QWidget *WordSelectableText::contextMenuWidget() const { return m_menuEntry ? m_menuEntry->widget() : nullptr; }

// Takes only the first merged range, the one the correction is opened on. Empty when nothing is
// selected.
QString WordSelectableText::selectedTextForCorrect() const
{
    const std::vector<TextRange> merged = mergeTextRanges(m_selectedRanges);
    if (merged.empty())
        return {};
    return selectedTextForCorrection(m_config.segmentText, m_config.edits, merged.front());
}

void WordSelectableText::showCorrectionToast(const QString &title, const QString &message)
{
    VeskToastOptions options;
    options.title = title;
    options.type = VeskToastType::info;
    VeskToast::show(message, std::move(options));
}

// ---- the word menu ----


void WordSelectableText::showMenuWidget(QWidget *content, const QRectF &anchor)
{
    // The paragraph has one entry at a time. The old one is removed directly and not through
    // hideContextMenu, which would also end the correction whose toolbar is about to be shown.
    if (m_menuEntry) {
        m_menuEntry->remove();
        m_menuEntry.clear();
    }
    OverlayHost *host = OverlayHost::install(window());
    auto *positioner = new SelectionToolbarPositioner(anchor, content);
    // Spans the overlay until the toolbar has been measured.
    positioner->setGeometry(host->overlayRect());
    m_menuEntry = host->insert(positioner, OverlayLayer::popover); // the positioner keeps the toolbar's box
    if (!isCorrecting()) // while correcting, clicks elsewhere reach the paragraphs
        m_menuEntry->setOnTapOutside([this, alive = m_alive.watch()] {
            if (alive)
                hideContextMenu(false); // the click itself decides what becomes of the selection
        });
    // Showing the positioner is what schedules its measurement.
    positioner->show();
}

// Returns true only when the menu was put up. The point is passed to validation alone; the menu
// itself stands at the selection's rectangle. The earlier checks come before anything is
// dismissed, so a refusal leaves the other popovers as they are.
bool WordSelectableText::showContextMenu(const QPointF &global)
{
    const std::vector<TextRange> merged = mergeTextRanges(m_selectedRanges);
    const std::optional<QRectF> rect = selectionGlobalRect();
    if (merged.empty() || !rect || !window())
        return false;
    if (MultiSegmentSelectionController *c = controller()) {
        SelectionMap map;
        map.insert(segmentIndex(), merged);
        // A true result means the selection was stopped, so no menu appears.
        if (c->runValidation(map, global))
            return false;
    }
    // The callbacks below sit in the menu and may be called after this paragraph is gone, hence
    // the guard in each one that uses the paragraph.
    const LiveGuard self(this);
    WordMenuActions actions;
    actions.editLocked = m_config.editLocked;
    actions.onEditingGated = [self] {
        if (self && self->controller() && self->controller()->onEditingGated)
            self->controller()->onEditingGated();
    };
    actions.correct = [self] {
        if (!self)
            return;
        // Read when the item is pressed, so it matches the selection of that moment. Text over the
        // word limit brings a toast and clears the selection instead of opening the field.
        const QString text = self->selectedTextForCorrect();
        if (!isWithinCorrectWordLimit(text)) {
            self->ensureCorrectionSession();
            self->m_correction->showWordLimitToast(CorrectionLimitTexts::select());
            self->hideContextMenu(true);
            return;
        }
        self->openCorrectionField(text);
    };
    // Without a delete handler the action stays empty, and the menu's Delete item does nothing.
    if (m_config.onDelete)
        actions.deleteSelection = [self] {
            if (self)
                self->deleteFromMenu();
        };
    // Handed over as they are, absent ones included: the item builders look at whether adjustWord,
    // insertSilence, paste and reset are set to decide which items to list.
    actions.adjustWord = m_config.onAdjustWord;
    // The opener is looked up when pressed, and there may be none at that offset.
    actions.adjustSilence = [self](int offset) {
        if (self)
            if (const auto opener = self->silenceAdjustScope().opener(offset))
                opener();
    };
    actions.discardEdit = m_config.onDiscardEdit;
    actions.insertSilence = m_config.onInsertSilence;
    actions.copy = m_config.onCopy;
    actions.paste = m_config.onPaste;
    actions.pasteAsSpeech = m_config.onPasteAsSpeech;
    actions.changeSpeaker = m_config.onChangeSpeaker;
    actions.exportSelection = m_config.onExportSelection;
    actions.reset = m_config.onReset;
    actions.canPasteUnits = m_config.canPasteUnits;
    actions.clipboardHasText = m_config.clipboardHasText;
    actions.close = [self](bool clearSelection) {
        if (self)
            self->hideContextMenu(clearSelection);
    };
    // Every other popover, menu and dialog closes first (other paragraphs
    // keep their selections).
    OverlayManager::instance().dismissAll();
    // Dismissing runs other components' close callbacks, and one of them may have destroyed this
    // paragraph.
    if (!self)
        return false;
    // Set only after dismissAll: a menu this paragraph already had is closed by it through
    // hideContextMenu, which resets the anchor. The handle is also pushed afterwards, or the call
    // would dismiss the new menu.
    m_menuAnchor = *rect;
    m_menuHandle = OverlayManager::instance().push([self] {
        if (self)
            self->hideContextMenu(false);
    });
    showMenuWidget(buildWordContextMenu(menuSelectionOf(m_config, m_selectedRanges), actions, *m_config.menuStrings),
                   *rect);
    return true;
}

// Only the first merged range goes. The menu closes once the delete went
// through and nothing changed meanwhile; otherwise menu and selection stay.
QCoro::Task<void> WordSelectableText::deleteFromMenu()
{
    // m_isDeleting turns away a second press while the first deletion is still awaited.
    if (m_isDeleting || m_selectedRanges.empty() || !m_config.onDelete)
        co_return;
    const LiveGuard guard(this);
    // This and the next values record the state before the await, to be compared with what is
    // found after it.
    const std::vector<TextRange> selected = m_selectedRanges;
    const int interactions = m_interactionCount;
    const QPointer<MultiSegmentSelectionController> c = controller();
    const int controllerInteractions = c ? c->selectionInteractionCount() : 0;
    const QPointer<OverlayEntry> entry = m_menuEntry;
    const auto onDelete = m_config.onDelete; // the frame keeps the callback alive across the await
    m_isDeleting = true;
    bool deleted = false;
    try {
        deleted = co_await onDelete(mergeTextRanges(selected).front());
    } catch (...) {
        // A failed deletion is only logged. The flag stays false, so menu and selection remain.
        AppLogger::warning(QStringLiteral("Transcript deletion failed"), std::current_exception());
    }
    // Has to come before any member is touched, as the paragraph may have been destroyed during
    // the await.
    if (!guard)
        co_return;
    m_isDeleting = false;
    // The entry must also be non-null: if the menu was closed meanwhile, a destroyed entry and an
    // empty m_menuEntry would compare equal. The ranges are compared too, not just the interaction
    // counters.
    const bool unchanged = m_interactionCount == interactions && c == controller()
                           && (!c || c->selectionInteractionCount() == controllerInteractions) && entry
                           && entry == m_menuEntry && m_selectedRanges == selected;
    if (deleted && unchanged)
        hideContextMenu(true);
}

// Opens the menu so that it holds the keys. Returns false when there is nothing to show or the
// menu did not come up.
bool WordSelectableText::showMenuForSelection()
{
    if (m_selectedRanges.empty() || !m_config.isEditable || !m_menus.showWordMenu)
        return false;
    const std::optional<QRectF> rect = selectionGlobalRect();
    if (!rect)
        return false;
    m_menus.showWordMenu(rect->center());
    // The callback reports nothing back, so whether it opened a menu is read from the entry.
    if (!isContextMenuOpen())
        return false;
    QWidget *menu = m_menuEntry->widget();
    const LiveGuard self(this);
    closeMenuOnEscape(menu, [self] {
        if (self)
            self->hideContextMenu(false);
    });
    // hideContextMenu later asks isModal() to know that this menu holds the keys and must let go
    // of them first.
    m_menuEntry->setModal(Qt::TabFocusReason);
    return true;
}

void WordSelectableText::hideContextMenu(bool clearSelection)
{
    // Keys in the correction field or in the bar beside it would go with
    // them: they go back to the transcript, the nearest widget around this
    // paragraph that Tab stops on.
    QWidget *keys = QApplication::focusWidget();
    // Worked out before the teardown, which clears m_toolbar and m_menuEntry that the test needs.
    const bool keysInCorrection =
        keys && (keys == m_correctionField ||
                 (m_toolbar && m_menuEntry && !m_menuEntry->isModal() && m_toolbar->isAncestorOf(keys)));
    if (keysInCorrection)
        keys->clearFocus();
    if (m_menuEntry) {
        // The member is emptied before remove(), so a call that comes back here during the removal
        // finds no entry to remove again.
        QPointer<OverlayEntry> entry = std::exchange(m_menuEntry, nullptr);
        // A menu that holds the keys lets go of them before it is hidden
        // (hiding would hand them to the next widget in the window's chain);
        // the entry gives them back to where they were when it took them.
        if (QWidget *focus = QApplication::focusWidget();
            focus && entry->isModal() && entry->widget() && entry->widget()->isAncestorOf(focus))
            focus->clearFocus();
        entry->remove();
    }
    m_menuHandle.pop();
    m_toolbar.clear();
    m_menuAnchor.reset();
    closeCorrection();
    if (keysInCorrection) {
        QWidget *holder = parentWidget();
        while (holder && !(holder->focusPolicy() & Qt::TabFocus && holder->isVisible()))
            holder = holder->parentWidget();
        // If another widget has taken the focus in the meantime, it keeps it.
        if (holder && !QApplication::focusWidget())
            holder->setFocus(Qt::PopupFocusReason); // as a closing popup gives them back: no ring
    }
    if (!clearSelection)
        return;
    MultiSegmentSelectionController *c = controller();
    // With a selection across paragraphs or an anchor set, the controller does the clearing. It
    // may already have emptied this paragraph's ranges, so the check below runs afterwards and
    // avoids a needless rebuild.
    if (c && (c->isCrossSegmentActive() || c->anchorRange())) {
        c->hideContextMenu(); // clears every paragraph's part and the caret
    }
    if (!m_selectedRanges.empty()) {
        m_selectedRanges.clear();
        rebuild();
        selectionChanged();
    }
}

// ---- the correction field ----

bool WordSelectableText::beginCorrectionWithTypedText(const QString &typed)
{
    // The result tells the caller whether the typed text was consumed. False leaves the key to
    // others; true is also returned when the correction is refused, so that the text does not end
    // up elsewhere.
    if (isCorrecting())
        return false;
    if (m_selectedRanges.empty() || !m_config.isEditable)
        return false;
    if (m_config.editLocked) {
        if (MultiSegmentSelectionController *c = controller(); c && c->onEditingGated)
            c->onEditingGated();
        return true; // the typing is swallowed
    }
    // A silence has no text to replace, so the typing is not taken.
    if (isSelectionOnlySilence(menuSelectionOf(m_config, m_selectedRanges)))
        return false;
    const QString selected = selectedTextForCorrect();
    if (selected.trimmed().isEmpty())
        return false;
    const std::vector<TextRange> merged = mergeTextRanges(m_selectedRanges);
    // Only the first merged range is tested, as only that one would be corrected. The refusal is
    // reported at the middle of the selection.
    if (overlapsAny(m_config.lockedRanges, merged.front())) {
        if (const std::optional<QRectF> rect = selectionGlobalRect(); rect && m_config.onLockedSelectionAttempt)
            m_config.onLockedSelectionAttempt(rect->center());
        return true;
    }
    if (!isWithinCorrectWordLimit(selected)) {
        ensureCorrectionSession();
        m_correction->showWordLimitToast(CorrectionLimitTexts::select());
        return true;
    }
    const std::optional<QRectF> rect = selectionGlobalRect();
    // The menu has to open first although the toolbar replaces it at once: it runs the validation
    // and sets m_menuAnchor, without which showCorrectionToolbar does nothing.
    if (rect && showContextMenu(rect->center()))
        openCorrectionField(selected, typed);
    return true;
}

// Creates the session once and keeps it for later corrections. It is also needed for the word
// limit toast, when no field is opened at all.
void WordSelectableText::ensureCorrectionSession()
{
    if (m_correction)
        return;
    CorrectionSessionConfig session;
    // The handlers are read when sent: a new configuration may bring new ones.
    session.onCorrect = [this](TextRange range, QString text, bool regenerate) {
        // The local copy keeps the handler alive even if the call brings in a new configuration.
        if (const auto onCorrect = m_config.onCorrect)
            onCorrect(range, std::move(text), regenerate);
    };
    session.onCorrectAll = [this](QString original, QString text, bool regenerate) {
        if (const auto onCorrectAll = m_config.onCorrectAll)
            onCorrectAll(std::move(original), std::move(text), regenerate);
    };
    session.onClosed = [this] { hideContextMenu(true); };
    m_correction = std::make_unique<CorrectionSession>(std::move(session), m_time);
}

// The order matters: the session is opened and the width set first, because rebuild() lays out the
// text from them. Then the field is placed over its slot, the toolbar replaces the menu, and the
// focus goes to the field last.
void WordSelectableText::openCorrectionField(const QString &selectedText, std::optional<QString> replacementText)
{
    ensureCorrectionSession();
    const std::vector<TextRange> merged = mergeTextRanges(m_selectedRanges);
    if (merged.empty())
        return;
    // Typing "w" over the selected "hello" starts the field with "w", while the session still gets
    // "hello" as the original to compare with.
    const QString startingText = replacementText.value_or(selectedText);
    m_correction->open(merged.front(), selectedText);
    m_correctionOffset = merged.front().start;
    // Runs from the start of the first range to the end of the last: 5..9 and 12..15 give offset 5
    // and length 10, the gap included.
    m_correctionHiddenLength = std::max(0, merged.back().end - merged.front().start);
    // Created at the first opening and reused afterwards, so its signal is connected only once.
    if (!m_correctionField) {
        CorrectionFieldConfig field;
        field.textStyle = m_config.textStyle;
        field.onSubmit = [this] { submitCorrection(); };
        field.onDismiss = [this] { hideContextMenu(false); };
        field.onLimitExceeded = [this](const QString &message) {
            if (m_correction)
                m_correction->showWordLimitToast(message);
        };
        field.onWidthChanged = [this](double width) {
            // Changes of up to half a pixel do not lead to a new layout: 120 to 120.4 is ignored,
            // 120 to 121 rebuilds the text.
            if (!isCorrecting() || std::abs(width - m_correctionFieldWidth) <= 0.5)
                return;
            m_correctionFieldWidth = width;
            // Raised before each rebuild here that adds, resizes or removes the field's slot.
            ++m_markerGeneration;
            rebuild();
        };
        m_correctionField = new CorrectionField(std::move(field), this);
        connect(m_correctionField, &QLineEdit::textChanged, this, [this] {
            if (m_toolbar && m_correction)
                m_toolbar->refresh(m_correctionField->text(), m_correction->originalText(),
                                   m_correction->regenerateAudio());
        });
    }
    // The flag is true when the field starts with the selected words and false when it starts with
    // typed text.
    m_correctionField->setStartingText(startingText, !replacementText.has_value());
    m_correctionFieldWidth = reservedCorrectionWidth(startingText, m_config.textStyle);
    ++m_markerGeneration;
    rebuild();
    m_correctionField->show();
    m_correctionField->raise();
    placeCorrectionField();
    showCorrectionToolbar();
    m_correctionField->setFocus(Qt::OtherFocusReason);
}

QWidget *WordSelectableText::buildCorrectionSlot(QWidget *parent)
{
    const int height = m_correctionField ? m_correctionField->sizeHint().height() : 0;
    // The width is rounded up, 80.2 to 81, so the slot is not narrower than the width reserved for
    // the field. The height is the field's own hint.
    auto *slot = new CorrectionFieldSlot(QSize(int(std::ceil(m_correctionFieldWidth)), height),
                                         [this] { placeCorrectionField(); }, parent);
    m_correctionSlot = slot;
    return slot;
}

// Called by the slot when it moves or resizes and once directly on opening. Without a running
// correction or a slot the field has no place and is hidden.
void WordSelectableText::placeCorrectionField()
{
    if (!m_correctionField)
        return;
    if (!isCorrecting() || !m_correctionSlot) {
        m_correctionField->hide();
        return;
    }
    // The slot may sit deeper in the widget tree, so its corner is mapped into the paragraph's
    // coordinates, which the field uses.
    const QPoint at = m_correctionSlot->mapTo(this, QPoint(0, 0));
    m_correctionField->setGeometry(QRect(at, m_correctionSlot->size()));
}

void WordSelectableText::showCorrectionToolbar()
{
    // The anchor exists only between showContextMenu and hideContextMenu, so the toolbar takes
    // over the place of an open word menu.
    if (!m_correction || !m_menuAnchor)
        return;
    CorrectionToolbarConfig toolbar;
    toolbar.strings = m_config.menuStrings;
    toolbar.silenceOnly = isSelectionOnlySilence(menuSelectionOf(m_config, m_selectedRanges));
    toolbar.onSubmit = [this] { submitCorrection(); };
    toolbar.onSubmitAll = [this] { submitCorrectionAll(); };
    toolbar.onClose = [this] { hideContextMenu(false); }; // the bar itself is deleted later
    toolbar.onRegenerateAudioChanged = [this](bool on) {
        if (!m_correction)
            return;
        // The session holds the setting; the bar is refreshed with the field's current text so
        // that it reflects the change at once.
        m_correction->setRegenerateAudio(on);
        if (m_toolbar && m_correctionField)
            m_toolbar->refresh(m_correctionField->text(), m_correction->originalText(), on);
    };
    auto *bar = new CorrectionToolbar(std::move(toolbar));
    // Gives the bar its state before it is shown, as the textChanged connection refreshes it only
    // on later changes.
    bar->refresh(m_correctionField ? m_correctionField->text() : QString(), m_correction->originalText(),
                 m_correction->regenerateAudio());
    m_toolbar = bar;
    showMenuWidget(bar, *m_menuAnchor);
}

void WordSelectableText::closeCorrection()
{
    // With no correction running this only hides the field, so closing a plain word menu costs no
    // rebuild.
    if (!m_correction || !m_correction->isCorrecting()) {
        if (m_correctionField)
            m_correctionField->hide();
        return;
    }
    // Ended before the rebuild, so that the text is laid out with the original words again and
    // without the slot.
    m_correction->close();
    m_correctionOffset.reset();
    m_correctionHiddenLength = 0;
    m_correctionFieldWidth = 0;
    if (m_correctionField) {
        // Let go of before hiding, since Qt would otherwise pass the focus to the next widget in
        // the chain.
        m_correctionField->clearFocus();
        m_correctionField->hide();
    }
    ++m_markerGeneration;
    rebuild();
}

// Hands over the text as it stands in the field. The session answers through the handlers set in
// ensureCorrectionSession, whose onClosed clears the selection along with the menu.
void WordSelectableText::submitCorrection()
{
    if (m_correction && m_correctionField)
        m_correction->submit(m_correctionField->text());
}

void WordSelectableText::submitCorrectionAll()
{
    if (m_correction && m_correctionField)
        m_correction->submitAll(m_correctionField->text());
}

void WordSelectableText::undoCorrectionEdit()
{
    if (!isCorrecting() || !m_correctionField)
        return;
    m_correctionField->undoEdit();
    // The focus returns to the field, so typing continues there after an undo started from
    // elsewhere.
    m_correctionField->setFocus(Qt::OtherFocusReason);
}

void WordSelectableText::redoCorrectionEdit()
{
    // Does nothing outside a correction, like its undo counterpart.
    if (!isCorrecting() || !m_correctionField)
        return;
    m_correctionField->redoEdit();
    m_correctionField->setFocus(Qt::OtherFocusReason);
}

} // namespace corvane::ui
