#pragma once

#include "app/app_export.h"
#include "editor_ui/views/control_support.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QGraphicsOpacityEffect;

namespace corvane {

namespace ui {
class AnimationController;
}

struct DetailPaneFadeLook {
    std::chrono::milliseconds delay{60};
    std::chrono::milliseconds fade{220};
};
const DetailPaneFadeLook &detailPaneFadeLook();

// The detail pane's content under a key: a new key shows the new content at
// once at opacity 0, waits 60 ms, then fades it in over 220 ms (ease-out).
// The same key again only swaps the content.
class CORVANE_APP_EXPORT DetailPaneFade : public QWidget {
    Q_OBJECT
public:
    explicit DetailPaneFade(ui::KitTime time, QWidget *parent = nullptr);
    ~DetailPaneFade() override;

    // Takes `child` (the old content is deleted unless it is `child`).
    void showContent(const QString &key, QWidget *child);
    // As showContent with what `make` builds; before this pane has painted
    // its first frame, built only after that frame (or when the fade in
    // starts, whichever comes first): until then the new content shows at
    // opacity 0, so the first frame looks the same without it.
    void showContentWhenPainted(const QString &key, std::function<QWidget *()> make);
    const QString &key() const { return m_key; }
    QWidget *content() const { return m_child; }
    // Whether content waits for the first frame to be built.
    bool hasPendingContent() const { return bool(m_pending); }
    double opacity() const;
    bool isWaiting() const { return bool(m_start); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void buildPending();
    void restartFade();
    void applyOpacity();

    ui::KitTime m_time;
    QString m_key;
    bool m_hasKey = false;
    QPointer<QWidget> m_child;
    QGraphicsOpacityEffect *m_effect = nullptr;
    std::unique_ptr<ui::AnimationController> m_controller;
    std::unique_ptr<Timer> m_start;
    std::function<QWidget *()> m_pending;
    bool m_painted = false;
};

} // namespace corvane
