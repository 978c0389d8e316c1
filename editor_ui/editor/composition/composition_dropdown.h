#pragma once

// The searchable list of the recording's compositions that opens under the
// composition chip of the editor's top bar.

#include "editor_ui/editor/composition/composition_card.h"
#include "editor_ui/editor/editor_records.h"
#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/search_picker.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane::ui {

struct CompositionDropdownConfig {
    QList<EditorComposition> compositions{}; // shown in this order
    std::optional<qint64> activeCompositionId{}; // none counts as 0
    std::function<void(qint64)> onSelect{};
    std::function<void(qint64)> onDuplicate{};
    std::function<void(qint64)> onExport{};
    std::function<void(qint64)> onDelete{};
    std::function<void(qint64, const QString &)> onRename{};
    std::function<QString(qint64)> compositionLabelFor{};
    std::function<void()> onClose{};
    EditorStrings strings{};
    bool canEdit = true;
    std::function<void()> onEditBlocked{};
};

// One entry: a composition and its display label.
struct IndexedComposition {
    EditorComposition composition;
    QString label;
};

class CORVANE_UI_EXPORT CompositionDropdownContent : public QWidget {
    Q_OBJECT
public:
    // The search field shows from this many compositions on.
    static constexpr int searchFrom = 9;

    explicit CompositionDropdownContent(CompositionDropdownConfig config, QWidget *parent = nullptr,
                                        KitTime time = KitTime::system());
    const CompositionDropdownConfig &config() const { return m_config; }
    SearchPickerList<IndexedComposition> *picker() const { return m_picker; }
    // Whether the entry's label matches the query (case-insensitive substring).
    static bool matches(const QString &label, const QString &query);

private:
    CompositionDropdownConfig m_config;
    SearchPickerList<IndexedComposition> *m_picker = nullptr;
};

} // namespace corvane::ui
