#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QString>

namespace corvane {

class PodcastFilesRepository;

// Carries the bookkeeping of the older per-table attachment queues
// (`vesk_attachments_queue`, `project_attachments_queue`) into the media
// queue's tables, once per owner. Every step is safe to repeat, so an
// interrupted run simply starts again at the next queue creation.
class CORVANE_APP_EXPORT AttachmentMigration {
public:
    AttachmentMigration(PodcastFilesRepository &files, QString storageRoot);

    QCoro::Task<void> run();

private:
    PodcastFilesRepository &m_files;
    QString m_root;
};

} // namespace corvane
