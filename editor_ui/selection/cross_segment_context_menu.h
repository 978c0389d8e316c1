#pragma once

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/selection/multi_segment_selection_controller.h"
#include "editor_ui/views/popover_toolbar.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include "corvane/live_guard.h"

namespace corvane::ui {


// The controller's callbacks as the menu captures them when it opens.
struct CrossSegmentMenuActions {
    std::function<void()> onCopySelection{};
    std::function<void(int, TextRange, QString, bool)> onCorrect{};
    std::function<QCoro::Task<bool>(SelectionMap)> onDeleteSelections{};
    std::function<void(const TextEdit &)> onDiscardEdit{};
    std::function<void()> onExportSelection{};
    std::function<void()> onEditingGated{};
    std::function<void()> onResetSelection{};
    std::function<void()> onPasteAfter{};
    std::function<void()> onPasteInpaintAfter{};
    std::function<void()> hideContextMenu{};
    std::function<void()> dismissContextMenuKeepSelection{};
    // The paragraph's own text of a range (Correct regenerates the words as
    // they are); none when the paragraph's text is not known.
    std::function<std::optional<QString>(int, TextRange)> textOf{};
};

// The action toolbar for a selection across paragraphs, shown in the window's
// overlay above (or below) the combined selection. One per controller; it
// reads the controller's callbacks each time it opens.
class CrossSegmentContextMenu : public CrossSegmentMenuPresenter {
public:
    explicit CrossSegmentContextMenu(MultiSegmentSelectionController &controller);
    ~CrossSegmentContextMenu() override;

    void show(const CrossSegmentMenuRequest &request) override;
    void hide() override;

    bool isOpen() const { return bool(m_overlayEntry); }
    // The toolbar while open (its buttons are named "cross_menu_<label>").
    QWidget *toolbar() const { return m_toolbar; }
    bool deletePending() const { return m_deletePending; }

    // The toolbar's items for a request; `runDelete` starts the Delete item.
    static std::vector<PopoverToolbarItem> buildItems(const CrossSegmentMenuRequest &request,
                                                      const CrossSegmentMenuActions &actions,
                                                      std::function<void()> runDelete);

private:
    CrossSegmentMenuActions captureActions() const;
    QCoro::Task<void> runDelete(CrossSegmentMenuActions actions, SelectionMap selections, bool gated);

    MultiSegmentSelectionController &m_controller;
    QPointer<OverlayEntry> m_overlayEntry;
    OverlayHandle m_overlayHandle;
    QPointer<QWidget> m_toolbar;
    bool m_deletePending = false;
    LifeToken m_alive;
};

} // namespace corvane::ui
