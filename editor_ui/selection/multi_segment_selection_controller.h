#pragma once

#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/selection/text_edit.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"

#include <QAbstractScrollArea>
#include <QMap>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::ui {

// Paragraph index -> ranges of that paragraph's text.
using SelectionMap = QMap<int, std::vector<TextRange>>;

// What the menu for a selection across paragraphs is shown with.
struct CrossSegmentMenuRequest {
    bool editingGated = false;
    QList<TextEdit> edits{};
    bool hasCopiedUnits = false;
    bool hasOsClipboardText = false;
    TranscriptMenuStringsPtr menuStrings{};
    SelectionMap selections{};
    QRectF globalRect{};
    QString text{};
    QWidget *context = nullptr; // the first built paragraph
    bool takesKeys = false;     // opened by a key: the menu holds the keys until it closes
};

// Shows and hides the menu for a selection across paragraphs. The controller
// works without one (no menu opens).
class CrossSegmentMenuPresenter {
public:
    virtual ~CrossSegmentMenuPresenter() = default;
    virtual void show(const CrossSegmentMenuRequest &request) = 0;
    virtual void hide() = 0;
};

// The one object per transcript view that lets a selection run across
// paragraphs: it knows every built paragraph by index, keeps the anchor of the
// last drag, turns a drag that leaves its paragraph into a selection over
// several paragraphs (scrolling the list while the pointer is near its edges)
// and answers which ranges are selected where, also for paragraphs not built.
class CORVANE_UI_EXPORT MultiSegmentSelectionController : public QObject, public SelectableSegmentRegistry {
    Q_OBJECT
public:
    explicit MultiSegmentSelectionController(KitTime time = KitTime::system(), QObject *parent = nullptr);
    ~MultiSegmentSelectionController() override;

    static constexpr int autoScrollIntervalMs = 16;
    static constexpr double autoScrollMaxStep = 12;
    static constexpr double crossEdge = 150;
    static constexpr double dragEdge = 80;
    // The band along the top and the bottom edge of a viewport this tall in
    // which a drag scrolls: the edge above, but at most a quarter of the
    // height, so that a short view keeps its middle half to drag in.
    static double autoScrollBand(bool crossing, double viewportHeight);
    // The same rule for any drag that scrolls near a view's edges: a band
    // `edge` deep, but at most a quarter of the view's height.
    static double edgeBand(double edge, double viewportHeight);

    // Registration.
    void registerSegment(int segmentIndex, WordSelectableText *paragraph) override;
    void unregisterSegment(int segmentIndex) override;
    std::optional<std::vector<TextRange>> externalSelectionFor(int segmentIndex) const override;
    WordSelectableText *segment(int segmentIndex) const;
    QList<int> registeredIndices() const; // registration order

    int notifySelectionInteraction();
    int selectionInteractionCount() const { return m_interactionCount; }
    bool isCrossSegmentActive() const { return m_crossActive; }
    std::optional<int> anchorSegmentIndex() const { return m_anchorIndex; }
    std::optional<TextRange> anchorRange() const { return m_anchorRange; }

    SelectionMap currentSelections() const;
    bool containsAnySegmentAtGlobal(const QPointF &global) const;
    WordSelectableText *nearestSegmentStateAtGlobal(const QPointF &global) const;
    bool hasCopiedUnits() const { return copiedUnitsCheck && copiedUnitsCheck(); }
    bool hasOsClipboardText() const { return osClipboardTextCheck && osClipboardTextCheck(); }
    bool editingGated() const { return editingGatedCheck && editingGatedCheck(); }

    // Selection.
    void notifyDragStart(int segmentIndex, TextRange wordRange);
    bool notifyDragUpdate(const QPointF &global);
    void notifyDragEnd();
    void extendSelectionTo(int segmentIndex, const QPointF &global);
    bool selectAll(const SelectionMap &selections, TextRange anchorRange, int anchorIndex);
    void cancelDrag();
    bool runValidation(const SelectionMap &selections, const QPointF &global);
    void hideContextMenu();
    void dismissContextMenuKeepSelection();
    // Opens the menu for the selection across paragraphs; opened by a key
    // (`takesKeys`), the menu holds the keys as the word menu does.
    bool showToolbarForCurrentSelection(bool takesKeys = false);
    void dispose();

    bool isAutoScrolling() const { return m_autoScroll != nullptr; }
    // The paragraph under the point, else the one whose middle is nearest to it.
    std::optional<int> segmentIndexAtPosition(const QPointF &global) const;
    QString combinedSelectedText() const;
    std::optional<QRectF> combinedSelectionGlobalRect() const;
    QList<TextEdit> editsInCombinedSelection() const;

    // Wired by the viewer; each may be absent.
    TranscriptMenuStringsPtr menuStrings = TranscriptMenuStrings::defaults();
    std::function<QCoro::Task<bool>(SelectionMap)> onDeleteSelections{};
    std::function<void(int, TextRange, QString, bool)> onCorrect{};
    std::function<void()> onExportSelection{};
    std::function<void()> onResetSelection{};
    std::function<void()> onCopySelection{};
    std::function<void()> onPasteAfter{};
    std::function<void()> onPasteInpaintAfter{};
    std::function<bool()> copiedUnitsCheck{};
    std::function<bool()> osClipboardTextCheck{};
    std::function<void(const TextEdit &)> onDiscardEdit{};
    std::function<void(QPointF)> onSelectionBlocked{};
    std::function<void()> onContextMenuHidden{};
    std::function<bool(const SelectionMap &)> selectionValidator{};
    std::function<void()> onSelectionChanged{};
    std::function<bool()> editingGatedCheck{};
    std::function<void()> onEditingGated{};
    std::function<std::optional<QString>(int)> segmentTextProvider{};
    QPointer<QAbstractScrollArea> scrollArea{}; // the list; its viewport is the visible box
    CrossSegmentMenuPresenter *contextMenu = nullptr;

private:
    std::optional<QString> segmentTextFor(int index) const;
    void updateCrossSegmentSelection(int current, const QPointF &global);
    void storeSelections(const SelectionMap &next);
    void clearAllExternalSelections();
    void startAutoScroll();
    void stopAutoScroll();
    void autoScrollTick();
    void clearAnchor();

    KitTime m_time;
    QList<int> m_order; // registration order
    QMap<int, QPointer<WordSelectableText>> m_segments;
    bool m_crossActive = false;
    std::optional<int> m_anchorIndex;
    std::optional<TextRange> m_anchorRange;
    int m_interactionCount = 0;
    SelectionMap m_external;
    std::unique_ptr<Timer> m_autoScroll;
    std::optional<QPointF> m_lastDragGlobal;
};

} // namespace corvane::ui
