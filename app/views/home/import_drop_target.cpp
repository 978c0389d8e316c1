/*
 * Turns the drag and drop events of one host widget into a hover region and a single drop outcome.
 * eventFilter() takes the events: enter, move and leave update the shared region holder, while a
 * drop goes through runDrop() to done(), which asks the gate, classifies the items, opens their
 * grants, awaits the handler and closes the grants again. A drop outlasts its event, so the
 * coroutines work on copies of the callbacks.
 */
#include "app/views/home/import_drop_target.h"

#include "app/utils/describe_error.h"
#include "corvane/app_logger.h"
#include "corvane/live_guard.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

namespace corvane {

// Drag moves repeat the same region many times, so an equal value returns early. The value is
// stored before the signal, so a slot that calls value() sees the new one.
void ImportDropRegionHolder::setValue(ImportDropRegion value)
{
    if (value == m_value)
        return;
    m_value = value;
    emit changed(value);
}

ImportDropTarget::ImportDropTarget(QWidget *host, Config config)
    : QObject(host)
    , m_host(host)
    , m_config(std::move(config))
{
    host->setAcceptDrops(true);
    host->installEventFilter(this);
}

ImportDropTarget::~ImportDropTarget()
{
    if (m_config.region)
        m_config.region->setValue(ImportDropRegion::none);
}

// Gives no rectangle when the column is gone, has no area or is hidden inside the host;
// isVisibleTo() ignores whether the host itself is on screen.
std::optional<QRectF> ImportDropTarget::navColumnRect() const
{
    QWidget *column = m_config.navColumn;
    if (!column || !m_host || column->width() <= 0 || column->height() <= 0 || !column->isVisibleTo(m_host))
        return std::nullopt;
    return QRectF(QRect(column->mapTo(m_host, QPoint(0, 0)), column->size()));
}

void ImportDropTarget::moved(const QPointF &position)
{
    if (!m_config.region)
        return;
    if (m_config.gate && m_config.gate()) {
        m_config.region->setValue(ImportDropRegion::none);
        return;
    }
    m_config.region->setValue(resolveImportDropRegion(position, navColumnRect()));
}

void ImportDropTarget::exited()
{
    if (m_config.region)
        m_config.region->setValue(ImportDropRegion::none);
}

QCoro::Task<void> ImportDropTarget::done(QList<DroppedItem> items)
{
    const LiveGuard guard(this);
    if (m_config.region)
        m_config.region->setValue(ImportDropRegion::none);
    const OnDrop onDrop = m_config.onDrop;
    const Access openAccess = m_config.openAccess;
    const Access closeAccess = m_config.closeAccess;
    if (const std::optional<ImportDropRefusal> refusal = m_config.gate ? m_config.gate() : std::nullopt) {
        if (onDrop) {
            auto handling = onDrop(ImportDropRefused{*refusal});
            co_await std::move(handling);
        }
        co_return;
    }
    const QList<DroppedItem> files = droppedFiles(items);
    const ImportDropOutcome outcome = resolveImportDropPayload(items);

    // Every grant opened stays open for the whole of the handler.
    QList<QByteArray> opened;
    // co_await is not allowed inside a catch block, so a failure is kept here and rethrown after
    // the grants are closed. If the second of three openings throws, opened holds just the first,
    // the handler is skipped and that one grant is closed.
    std::exception_ptr failure;
    try {
        for (const DroppedItem &file : files) {
            if (file.bookmark.isEmpty() || !openAccess)
                continue;
            auto opening = openAccess(file.bookmark);
            co_await std::move(opening);
            opened.append(file.bookmark);
        }
        if (onDrop) {
            auto handling = onDrop(outcome);
            co_await std::move(handling);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    for (const QByteArray &bookmark : opened) {
        // A try for each close, so that one failure neither leaves the remaining grants open nor
        // replaces the handler's own failure.
        try {
            if (closeAccess) {
                auto closing = closeAccess(bookmark);
                co_await std::move(closing);
            }
        } catch (...) {
            AppLogger::warning(QStringLiteral("Failed to release dropped-file access"),
                               describeError(std::current_exception()));
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> ImportDropTarget::runDrop(QList<DroppedItem> items)
{
    const LiveGuard guard(this);
    const auto onFailure = m_config.onFailure;
    QString error;
    try {
        auto handling = done(std::move(items));
        co_await std::move(handling);
        co_return;
    } catch (...) {
        error = describeError(std::current_exception());
    }
    // Nothing awaits this coroutine, so a failure ends here. It is logged in any case, but shown
    // only while the target still exists.
    AppLogger::error(QStringLiteral("Dropped file could not be handled"), error);
    if (guard && onFailure)
        onFailure(error);
}

bool ImportDropTarget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_host)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!drag->mimeData() || !drag->mimeData()->hasUrls()) {
            drag->ignore();
            return true;
        }
        // Accepted even while the gate refuses, so that the drop still arrives and done() can
        // report the refusal to onDrop.
        drag->acceptProposedAction();
        moved(drag->position());
        return true;
    }
    case QEvent::DragLeave:
        exited();
        event->accept();
        return true;
    case QEvent::Drop: {
        // The items are read out during the event, because Qt does not keep the mime data valid
        // after it.
        auto *drop = static_cast<QDropEvent *>(event);
        drop->acceptProposedAction();
        runDrop(droppedItemsFrom(drop->mimeData())); // not awaited: a drop event cannot wait
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace corvane
