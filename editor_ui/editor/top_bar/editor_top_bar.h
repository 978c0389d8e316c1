#pragma once

// The 48 px strip across the top of the editor: Back, the sync status, Undo,
// Redo, import, the View changes toggle, and in its centre the recording's
// title with the active composition as a chip that opens the picker. It keeps
// no editing state; the editor view gives it a new configuration on every
// rebuild.

#include "editor_ui/views/clickable_surface.h"
#include "editor_ui/views/control_support.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;

namespace corvane::ui {

class KitText;
class TitlebarIconButton;

struct EditorTopBarConfig {
    QString title{};
    QString compositionTargetId{};
    std::function<void()> onBack{};
    QPointer<QWidget> syncIndicator{}; // placed unchanged
    QString backLabel{};
    QString undoLabel{};
    QString redoLabel{};
    bool canUndo = false;
    bool canRedo = false;
    std::function<void()> onUndo{};
    std::function<void()> onRedo{};
    bool canEdit = true;
    std::function<void()> onEditBlocked{};
    QString importLabel{};
    std::function<void()> onImportAudio{};
    std::function<void()> onImportMusic{};
    QString importAudioMenuLabel{};
    QString importMusicMenuLabel{};
    bool isViewingChanges = false;
    QString viewChangesLabel{};
    QString hideChangesLabel{};
    std::function<void()> onToggleViewChanges{};
    std::optional<qint64> activeCompositionId{};
    std::function<QString(std::optional<qint64>)> compositionLabelFor{};
    std::function<QWidget *(std::function<void()> close)> compositionMenuBuilder{};
};

// The chip with the active composition's name and a chevron.
class CompositionChip : public ClickableSurface {
    Q_OBJECT
public:
    CompositionChip(QString label, std::function<void()> onTap, QWidget *parent = nullptr);
    void setLabelMaxWidth(int width);
    const QString &label() const { return m_label; }
    // Width the label is drawn in (elided past it).
    int labelWidth() const;
    QSize sizeHint() const override;

protected:
    bool isInteractive() const override { return bool(m_onTap); }
    void onActivated() override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    std::function<void()> m_onTap;
    int m_maxWidth = 0;
};

// Title, "/" and the chip, centred and at most 640 px wide.
class EditorCompositionSelector : public QWidget {
    Q_OBJECT
public:
    static constexpr int cap = 640;
    struct Widths {
        int capped = 0;
        int avail = 0;
    };
    static Widths widthsFor(int available);

    EditorCompositionSelector(KitText *title, CompositionChip *chip, QWidget *parent = nullptr);
    KitText *title() const { return m_title; }
    KitText *separator() const { return m_separator; }
    CompositionChip *chip() const { return m_chip; }
    QWidget *chipTarget() const { return m_chipTarget; }
    void setChipTarget(QWidget *target) { m_chipTarget = target; }
    // The title-and-chip row as laid out now, in this widget.
    QRect rowRect() const { return m_row; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    KitText *m_title;
    KitText *m_separator;
    CompositionChip *m_chip;
    QWidget *m_chipTarget = nullptr;
    QRect m_row;
};

class EditorTopBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 48;

    explicit EditorTopBar(EditorTopBarConfig config, QWidget *parent = nullptr, KitTime time = KitTime::system());
    ~EditorTopBar() override;
    void setConfig(EditorTopBarConfig config);
    const EditorTopBarConfig &config() const { return m_config; }

    // Window-button inset plus 12 px while the window's buttons show, else 16.
    static int leadingSpacerWidth();
    QWidget *leadingSpacer() const { return m_leading; }
    TitlebarIconButton *importButton() const { return m_import; }
    EditorCompositionSelector *compositionSelector() const { return m_selector; }
    QWidget *centreArea() const { return m_centre; }

    void showImportMenu();
    void showCompositionDropdown();

private:
    void rebuild();

    EditorTopBarConfig m_config;
    KitTime m_time;
    QHBoxLayout *m_row = nullptr;
    QWidget *m_leading = nullptr;
    TitlebarIconButton *m_import = nullptr;
    QWidget *m_centre = nullptr;
    EditorCompositionSelector *m_selector = nullptr;
};

} // namespace corvane::ui
