#pragma once

#include "app/app_export.h"
#include "app/views/home/import_drop.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane {

// The observable hover region of a drag over the home window.
class CORVANE_APP_EXPORT ImportDropRegionHolder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ImportDropRegion value() const { return m_value; }
    void setValue(ImportDropRegion value);

signals:
    void changed(corvane::ImportDropRegion value);

private:
    ImportDropRegion m_value = ImportDropRegion::none;
};

// Makes a widget (the whole home window) a file drop target: while files
// hover it writes the region under the pointer, and a drop is classified
// into one outcome and handed on. A drop the gate refuses is handed on as
// refused without its items being looked at, and is never highlighted.
class CORVANE_APP_EXPORT ImportDropTarget : public QObject {
    Q_OBJECT
public:
    using Gate = std::function<std::optional<ImportDropRefusal>()>;
    using OnDrop = std::function<QCoro::Task<void>(ImportDropOutcome)>;
    using Access = std::function<QCoro::Task<void>(QByteArray bookmark)>;

    struct Config {
        QPointer<ImportDropRegionHolder> region;
        // The navigation column (measured on every move); may be gone.
        QPointer<QWidget> navColumn;
        Gate gate;
        OnDrop onDrop;
        // Opening and closing a dropped file's grant; no-ops where files
        // come as plain paths.
        Access openAccess;
        Access closeAccess;
        // Shown when handling a drop fails; a failure never leaves the view.
        std::function<void(const QString &error)> onFailure;
    };

    ImportDropTarget(QWidget *host, Config config);
    ~ImportDropTarget() override;

    // The drag moved to `position` (host coordinates).
    void moved(const QPointF &position);
    void exited();
    // A drop of `items`; completes when handled. Passes on a failure of the
    // drop handler after the grants were closed.
    QCoro::Task<void> done(QList<DroppedItem> items);
    // The rectangle of the navigation column in host coordinates, when laid out.
    std::optional<QRectF> navColumnRect() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<void> runDrop(QList<DroppedItem> items);

    QPointer<QWidget> m_host;
    Config m_config;
};

} // namespace corvane
