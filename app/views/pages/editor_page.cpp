#include "app/views/pages/editor_page.h"

#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/recording/editor_handle_delegate.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/views/home/flat_layouts.h"
#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"

#include <QHBoxLayout>
#include <QPainter>

namespace corvane {

using ui::AppColorsExt;
using ui::AppTextStyles;

namespace {

// The page's own surface behind the bar and the transcript.
class EditorPageSurface final : public QWidget {
public:
    EditorPageSurface() { setObjectName(QStringLiteral("editor-page-surface")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), ui::AppColorsContext::colors(this).surface0);
    }
};

} // namespace

EditorPage::EditorPage(EditorPageArgs args, EditorPageDependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , m_args(std::move(args))
    , m_deps(std::move(dependencies))
    , m_session(m_args.transcriptEditCubit)
    , m_assistant(m_args.editorAssistantCubit)
{
    setObjectName(QStringLiteral("EditorPage"));
    auto *surface = new EditorPageSurface;
    flatColumn(this)->addWidget(surface);
    auto *column = flatColumn(surface);
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("editor-page-bar"));
    bar->setFixedHeight(48);
    auto *row = flatRow(bar);
    row->setContentsMargins(12, 0, 12, 0);
    ui::VeskButtonConfig back;
    back.label = QStringLiteral("Back");
    back.icon = QStringLiteral("assets/icons/icon_arrow_left.svg");
    back.variant = ui::ButtonVariant::ghost;
    back.size = ui::ButtonSize::small;
    back.onPressed = [this] {
        if (m_deps.onBack)
            m_deps.onBack();
    };
    auto *backButton = new ui::VeskButton(std::move(back), nullptr, m_deps.time);
    backButton->setObjectName(QStringLiteral("editor-page-back"));
    row->addWidget(backButton);
    row->addSpacing(12);
    m_title = new ui::KitText(m_args.recording.title,
                              [](const AppColorsExt &s) { return AppTextStyles::headerS(s.textPrimary); },
                              ui::KitText::Mode::elided);
    m_title->setObjectName(QStringLiteral("editor-page-title"));
    row->addWidget(m_title, 1);
    column->addWidget(bar);

    if (m_session) {
        EditingSessionLinkImpl link(*m_session);
        ui::ViewerDelegateInputs inputs;
        inputs.speakerColor = [](const std::optional<QString> &id, const std::optional<ui::SpeakerContact> &) {
            return id ? QColor(0xB5, 0x71, 0xD6) : QColor(0x8E, 0x8E, 0x93);
        };
        inputs.loadSpeakerContacts = [](QStringList) -> QCoro::Task<ui::SpeakerContacts> { co_return {}; };
        inputs.onOpenWordTiming = [](qint64) -> QCoro::Task<void> { co_return; };
        m_delegate = link.createViewerDelegate(std::move(inputs));
        ui::TranscriptViewerConfig config;
        config.horizontalInset = 24;
        m_viewer = new ui::EditorTranscriptViewer(*m_delegate, std::move(config), ui::EditorStrings{}, nullptr,
                                                  nullptr, m_deps.time);
        column->addWidget(m_viewer, 1);
        m_session->listen(this, [this](const TranscriptEditState &) { follow(); });
        follow();
    } else {
        column->addStretch(1);
    }
}

EditorPage::~EditorPage()
{
    // The viewer goes before the delegate it reads.
    delete m_viewer;
    m_viewer = nullptr;
    if (auto *delegate = dynamic_cast<EditorHandleDelegate *>(m_delegate.get()))
        delegate->dispose();
}

TranscriptEditCubit *EditorPage::session() const { return m_session; }

EditorAssistantCubit *EditorPage::assistant() const { return m_assistant; }

QString EditorPage::titleText() const { return m_title->text(); }

void EditorPage::follow()
{
    if (!m_session || m_ready || !m_session->editorHandle())
        return;
    // The composition asked for opens once the recording is in the engine.
    if (m_args.commitIndex && !m_commitOpened) {
        m_commitOpened = true;
        const qint64 target = *m_args.commitIndex;
        bool known = false;
        for (const CompositionInfo &c : m_session->state().compositions)
            known = known || c.commitId == target;
        if (known && m_session->state().currentCommitId != target)
            m_session->compositions().restoreCommit(target); // not awaited
    }
    m_ready = true;
    m_viewer->setEditorReady(true);
}

} // namespace corvane
