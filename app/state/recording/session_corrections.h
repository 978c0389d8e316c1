#pragma once

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"
#include "app/state/recording/transcript_edit_state.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace corvane {

class Timer;
class SessionCore;
class EditorEditService;

// How one correction ended.
struct CorrectionResult {
    bool cancelled = false;
    std::optional<quint64> groupId;
    bool operator==(const CorrectionResult &) const = default;
};

// The stretch of the timeline a generated take played, in seconds.
struct PlayedStretch {
    double start = 0;
    double end = 0;
    bool operator==(const PlayedStretch &) const = default;
};

// A pasted text after a word: the neighbouring words spoken again with it.
struct InpaintPaste {
    QList<qint64> indices;
    QString text;
    bool operator==(const InpaintPaste &) const = default;
};

// A word that can take part in a pasted correction: its state index and trimmed text.
struct InpaintCandidate {
    qint64 stateIndex = 0;
    QString text;
};

// Corrections of the transcript, with or without generated speech: the wait
// for voice stems around the range, the 900 s limit, cancels, pasted speech
// after a word, the generated takes of a regenerated group and the poll of
// the engine's stem cache.
class CORVANE_APP_EXPORT SessionCorrections {
public:
    static constexpr std::chrono::seconds correctionLimit{900};
    static constexpr std::chrono::seconds stemWaitLimit{30};
    static constexpr std::chrono::milliseconds stemWaitPoll{200};
    static constexpr std::chrono::milliseconds stemStatusPoll{500};
    static constexpr int pasteWordLimit = 5;
    static constexpr const char *tooLongFailure = "Couldn't apply the correction — it took too long";

    SessionCorrections(SessionCore &session, const EditorEditService &editService);
    ~SessionCorrections();

    QCoro::Task<CorrectionResult> replaceAtIndices(QList<qint64> indices, QString text, bool regenerateAudio = true);
    void requestCorrectionCancel();
    void requestStagingCancel();
    QCoro::Task<void> pasteInpaintReplacing(QList<qint64> indices, QString text);
    QCoro::Task<void> pasteInpaintAfter(std::optional<qint64> stateIndex, QString text);

    QCoro::Task<void> selectTtsPreview(quint64 groupId, int index);
    QCoro::Task<void> regenerateTtsPreviews(quint64 groupId);
    QCoro::Task<std::optional<PlayedStretch>> playTtsPreviewVariant(quint64 groupId, int index);
    QCoro::Task<void> endTtsPreviewSession(quint64 groupId);

    void setStemFillPaused(bool paused);
    bool stemFillPaused() const { return m_stemFillPaused; }
    QCoro::Task<void> assertStemFillPark(engine::VeskEditorHandlePtr handle);
    void startStemStatusPolling();
    void stopStemStatusPolling();
    bool isStemStatusPolling() const { return m_stemPollTimer != nullptr; }
    bool isStemPollInFlight() const { return m_stemPollInFlight; }

    // The words a paste after `anchor` regenerates and the text they get;
    // throws std::invalid_argument past five words or without an anchor word.
    static InpaintPaste inpaintPasteFor(const std::vector<InpaintCandidate> &candidates, qint64 anchor,
                                        const QString &pasted);

private:
    QCoro::Task<void> ensureInpaintStemCoverage(engine::VeskEditorHandlePtr handle, qint64 first, qint64 last);
    QCoro::Task<void> executeInpaint(qint64 anchor, QString text);
    void applyPreviewDto(const engine::TtsPreviewStateDto &dto);
    QCoro::Task<void> pollStemStatus();
    bool isBusyCorrecting() const;

    SessionCore &m_session;
    const EditorEditService &m_editService;
    std::unique_ptr<Timer> m_stemPollTimer;
    std::optional<qint64> m_lastStemEpochBumpAt;
    bool m_stemFillPaused = true;
    bool m_stemPollInFlight = false;
};

} // namespace corvane
