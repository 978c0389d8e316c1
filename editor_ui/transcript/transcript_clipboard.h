#pragma once

// Copy and paste in the transcript: the clipboard text with its speaker
// headers and copy marker, the session's copy buffer, and what a paste does
// with what the clipboard holds (the copied audio, spoken text, or a refusal).

#include "editor_ui/selection/multi_segment_selection_controller.h"
#include "editor_ui/transcript/transcript_selection_math.h"
#include "editor_ui/transcript/transcript_viewer_delegate.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include "corvane/live_guard.h"

namespace corvane::ui {

// The system clipboard's plain text. A failed read gives empty text.
class ClipboardText {
public:
    virtual ~ClipboardText() = default;
    virtual QString read() = 0;
    virtual void write(const QString &text) = 0;
    // The application's clipboard.
    static ClipboardText &system();
};

enum class PasteModeKind { units, inpaint, inpaintOverCap, none };
struct PasteMode {
    PasteModeKind mode = PasteModeKind::none;
    QString text;
    bool operator==(const PasteMode &) const = default;
};

// ---- the pure parts ----

// Whether the first shown word at `stateIndex` has background music.
bool stateIndexInsideMusic(const QList<TranscriptSegment> &segments, std::optional<qint64> stateIndex);
// The clipboard text of a selection: speaker headers, blocks, no marker.
QString buildSelectionText(const QList<TranscriptSegment> &segments, const SelectionMap &selections,
                           const std::function<QString(const TranscriptSegment &)> &speakerName);
// Words not pending deletion whose state index lies in first..last.
int wordCountInStateRange(const QList<TranscriptSegment> &segments, qint64 first, qint64 last);
// Clipboard text as words to speak: headers dropped, lines joined, spaces collapsed.
QString stripClipboardFormat(const QString &text);
QString normalizeForCompare(const QString &text);
// The text in double quotes, cut near 48 characters.
QString toastQuote(const QString &text);
// What a paste of `clipboard` does.
PasteMode resolvePasteMode(const QString &clipboard, const QString &lastCopyId, bool hasCopiedUnits);

// Hooks into the rest of the transcript viewer; each may be absent.
struct TranscriptClipboardHooks {
    std::function<bool()> editingAllowed;
    // The open correction field takes the clipboard instead; true when one is open.
    std::function<bool()> pasteIntoOpenCorrection;
    // Deletes the selection, else the caret word (the second half of Cut).
    std::function<bool()> forwardDelete;
    std::function<void(QString operation, QString error)> onEngineError;
    // The texts of the offline toast.
    QString offlineTitle;
    QString offlineMessage;
};

// The transcript viewer's copy and paste, over its delegate and its
// selection controller.
class TranscriptClipboard : public QObject {
    Q_OBJECT
public:
    using Segments = std::function<QList<TranscriptSegment>()>;
    using SpeakerName = std::function<QString(const TranscriptSegment &)>;

    // A paragraph's speaker shows as its linked contact's name, else as
    // `unknownSpeaker`.
    TranscriptClipboard(TranscriptViewerDelegate &delegate, MultiSegmentSelectionController &selection,
                        Segments segments, QString unknownSpeaker, QString title, TranscriptClipboardHooks hooks,
                        QObject *parent = nullptr, ClipboardText &clipboard = ClipboardText::system());
    ~TranscriptClipboard() override;

    // Cmd+C, Cmd+X, Cmd+V and their menu commands; true when they act.
    bool handleCopyShortcut();
    bool handleCutShortcut();
    bool handlePasteShortcut();
    // The paragraph menus and the menu of a selection across paragraphs.
    void copyUnits(int paragraph, TextRange range);
    void copyUnitsFromCrossSegment();
    void pasteAfter(int paragraph, TextRange range);
    void pasteAfterFromCrossSegment();
    void pasteInpaintAfter(int paragraph, TextRange range);
    void pasteInpaintAfterFromCrossSegment();

    // What the menus enable.
    bool canPasteUnits();
    bool clipboardHasText();

    TranscriptViewerDelegate &delegate() const { return m_delegate; }
    MultiSegmentSelectionController *selection() const { return m_selection; }
    QList<TranscriptSegment> segments() const { return m_segments(); }
    // The selection, or the anchor word as a one-entry selection; none
    // without either.
    std::optional<SelectionMap> selectionOrAnchor() const;
    // Every state index from first to last of the selection.
    QList<qint64> activeSelectionStateIndices() const;

    // Work started by the last command, for callers that wait for it.
    int pendingCount() const { return m_pending; }

private:
    std::optional<StateRange> rangeOf(int paragraph, TextRange range) const;
    bool blockedByMusic(const SelectionMap &selections);
    void showMusicToast();
    QCoro::Task<void> commitCopy(SelectionMap selections, StateRange range);
    QCoro::Task<void> dispatchPasteAtPlayhead();
    QCoro::Task<void> dispatchUnitPaste(std::optional<qint64> afterStateIndex, QList<qint64> replaceIndices);
    QCoro::Task<void> dispatchInpaintPasteAfter(std::optional<qint64> afterStateIndex);
    QCoro::Task<void> speak(QList<qint64> indices, std::optional<qint64> afterStateIndex, QString text);
    void speakFailed(const QString &error);

    TranscriptViewerDelegate &m_delegate;
    QPointer<MultiSegmentSelectionController> m_selection;
    Segments m_segments;
    QString m_unknownSpeaker;
    QString m_title;
    TranscriptClipboardHooks m_hooks;
    ClipboardText &m_clipboard;
    LifeToken m_alive;
    int m_pending = 0;
};

} // namespace corvane::ui
