#pragma once

// One composition as a card (the editor's composition list and the podcast
// details page), its menu entries and the play pill. The views only call
// back; what selecting, renaming, duplicating, exporting and deleting do is
// decided by their callers.

#include "editor_ui/ui_export.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QDateTime>
#include <QMargins>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane::ui {

class VeskButton;

// The play or stop button with a time: mm:ss under an hour, hh:mm:ss from
// an hour on.
class PillPlayButton : public QWidget {
    Q_OBJECT
public:
    PillPlayButton(std::optional<double> durationSeconds, bool isPlaying, std::function<void()> onPressed,
                   QWidget *parent = nullptr, KitTime time = KitTime::system());
    // The label shown: the duration cut to whole seconds (0 when none).
    CORVANE_UI_EXPORT static QString labelFor(std::optional<double> durationSeconds);
    CORVANE_UI_EXPORT QString label() const;
    CORVANE_UI_EXPORT QString icon() const;
    VeskButton *button() const { return m_button; }

private:
    VeskButton *m_button = nullptr;
};

// The card's menu entries.
namespace CompositionActions {
ActionGroups originalActions(std::function<void()> onDuplicate, std::function<void()> onExport);
ActionGroups editableActions(std::function<void()> onDelete, std::function<void()> onDuplicate,
                             std::function<void()> onExport, std::function<void()> onRename);
ActionGroups menuActions(bool isOriginal, std::function<void()> onDelete, std::function<void()> onDuplicate,
                         std::function<void()> onExport, std::function<void()> onRename);
} // namespace CompositionActions

struct CompositionCardConfig {
    QString name{};
    std::optional<QDateTime> editedAt{};
    std::optional<double> durationSeconds{};
    bool isOriginal = false;
    bool isActive = false;
    bool isHighlighted = false;
    bool showPlayButton = false;
    bool showCheckmark = false;
    std::optional<QString> highlightQuery{};
    std::function<void()> onTap{};
    std::function<void()> onDuplicate{};
    std::function<void()> onDelete{};
    std::function<void()> onExport{};
    std::function<void(const QString &newName)> onRename{};
    bool isPlaying = false;
    std::optional<double> playbackPositionSeconds{};
    std::function<void()> onPlayToggle{};
    QString renameTitle = QStringLiteral("Rename composition");
    QString renameFieldLabel = QStringLiteral("Composition name");
    std::optional<QMargins> padding{};
    bool canEdit = true;
    std::function<void()> onEditBlocked{};
};

// A composition as a BaseCard: the name (plain text) with the search
// matches highlighted, the time of the last edit, the play pill, and the
// menu (Duplicate and Export for the Original; Rename, Duplicate, Export
// and Delete otherwise). While editing is not allowed, Rename, Duplicate
// and Delete call onEditBlocked instead.
class CORVANE_UI_EXPORT CompositionCard : public BaseCard {
    Q_OBJECT
public:
    explicit CompositionCard(CompositionCardConfig config, QWidget *parent = nullptr,
                             KitTime time = KitTime::system());
    const CompositionCardConfig &compositionConfig() const { return m_composition; }
    PillPlayButton *playButton() const;

    // The base card's configuration for a composition card.
    static BaseCardConfig baseConfig(const CompositionCardConfig &config, QWidget *context, KitTime time);

    // Opens the rename dialog (what the menu's Rename does).
    static QCoro::Task<void> showRenameDialog(QWidget *context, CompositionCardConfig config);

private:
    CompositionCardConfig m_composition;
};

} // namespace corvane::ui
