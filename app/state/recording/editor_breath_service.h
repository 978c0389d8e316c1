#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/state/recording/transcript_edit_types.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace corvane {

// The engine side of breaths for one editing session: the detection model's
// installation, the scan, reading breaths and the reduction level, and the
// treatments.
class CORVANE_APP_EXPORT EditorBreathService {
public:
    static constexpr const char *modelAsset = "assets/models/breath/vivadaz-en.onnx";

    QCoro::Task<QList<BreathOccurrence>> getBreaths(engine::VeskEditorHandlePtr handle) const;
    // A level name the engine gives that matches no level reads as off.
    QCoro::Task<BreathReductionLevel> getReduction(engine::VeskEditorHandlePtr handle) const;
    // Reads the scan generation, installs the model, then scans unless
    // `shouldStart` says no ("The recording has closed.").
    QCoro::Task<QList<BreathOccurrence>> scan(engine::VeskEditorHandlePtr handle, std::function<bool()> shouldStart,
                                              std::function<void(quint64)> onGeneration);
    double scanProgress(const engine::VeskEditorHandlePtr &handle) const;
    QCoro::Task<engine::CommitEditResult> setReduction(engine::VeskEditorHandlePtr handle, BreathReductionLevel level,
                                                       qint64 commitId) const;
    QCoro::Task<engine::CommitEditResult> treat(engine::VeskEditorHandlePtr handle, BreathOccurrence breath,
                                                QString action, qint64 commitId) const;

    // The engine's text of an EngineError, else the error's text form.
    static QString errorMessage(std::exception_ptr error);

    // Copies the packaged model to "models/breath/vivadaz-en-<sha256>.onnx"
    // under the application-support folder (once per service while the
    // copy's length matches) and answers its path.
    QCoro::Task<QString> installModel();

private:
    std::optional<QString> m_modelPath;
};

} // namespace corvane
