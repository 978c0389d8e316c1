#pragma once

#include "app/app_export.h"
#include "app/models/recording.h"
#include "app/models/vesk.h"

#include <QCoroTask>
#include <QList>

#include <memory>
#include <optional>

namespace corvane {

class Completion;
class TranscriptEditCubit;

// Opening a recording in the engine: by a fresh import from its audio and
// transcript when the row names no project file (the files the engine wrote
// go to the saved-files writer), else from its saved project.
class CORVANE_APP_EXPORT SessionOpening {
public:
    explicit SessionOpening(TranscriptEditCubit &session) : m_session(session) {}

    // Opens once; concurrent callers share the running attempt.
    QCoro::Task<void> initializeForRecording(QList<Vesk> vesks, Recording recording);
    // Reads the row and its sources and opens; one attempt at a time. A
    // missing row or an opening without a handle shows the error status.
    QCoro::Task<void> runAutoInitOnce();

private:
    QCoro::Task<void> run(QList<Vesk> vesks, Recording recording, int generation);
    QCoro::Task<void> fromImport(QList<Vesk> vesks, Recording recording, int generation);
    QCoro::Task<void> fromProject(QList<Vesk> vesks, Recording recording, int generation);
    QCoro::Task<void> afterLoading(int generation, bool projectPath);
    bool stillCurrent(int generation) const;
    void failed(std::exception_ptr error, const QString &what);

    TranscriptEditCubit &m_session;
    std::shared_ptr<Completion> m_inFlight;
    std::shared_ptr<Completion> m_autoInit;
};

} // namespace corvane
