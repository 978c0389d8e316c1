/*
 * Shows one folder's title, description and podcasts, or a centred note when the folder is not in
 * the list. Data comes in by a single path: a change in the recordings, the folders or the storage
 * feed runs follow(), which reads the state again and hands it to the fields and the list. Edits
 * go the other way: the two text fields submit to the folder cubit, and the submit methods do not
 * touch the widgets themselves.
 */
#include "app/views/home/folder_middle_pane.h"

#include "app/state/library/folder_cubit.h"
#include "app/state/library/recording_cubit.h"
#include "app/views/home/home_storage.h"
#include "app/views/home/podcast_list.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/text_inputs.h"

#include <QStackedLayout>
#include <QVBoxLayout>

namespace corvane {

using namespace ui;

namespace {

std::optional<Folder> listedFolder(const FolderState &state, const QString &id)
{
    for (const Folder &f : state.folders)
        if (f.id == id)
            return f;
    return std::nullopt;
}

} // namespace

FolderMiddlePane::FolderMiddlePane(MiddlePaneHolders holders, QString folderId, QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_holders(std::move(holders))
    , m_folderId(std::move(folderId))
    , m_time(time)
{
    setObjectName(QStringLiteral("FolderMiddlePane"));
    auto *stack = new QStackedLayout(this);

    m_notFound = new QWidget;
    m_notFound->setObjectName(QStringLiteral("folder-not-found"));
    auto *centred = new QVBoxLayout(m_notFound);
    centred->addStretch(1);
    centred->addWidget(new KitText(QStringLiteral("Folder not found"),
                                   [](const AppColorsExt &s) { return AppTextStyles::bodyRegularM(s.textSecondary); },
                                   KitText::Mode::wrapped, Qt::AlignHCenter));
    centred->addStretch(1);
    stack->addWidget(m_notFound);

    m_content = new QWidget;
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(0);
    InlineEditableTextConfig title;
    title.style = [](const AppColorsExt &s) { return AppTextStyles::headerL(s.textPrimary); };
    title.onSubmitted = [this](const QString &text) { submitTitle(text); };
    m_title = new InlineEditableText(std::move(title), nullptr, time);
    m_title->setObjectName(QStringLiteral("folder-title"));
    column->addWidget(m_title);
    column->addSpacing(12);
    InlineEditableTextConfig description;
    description.style = [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); };
    // Goes with submitDescription(), which stores an emptied text as no description.
    description.allowEmpty = true;
    description.hintText = QStringLiteral("Click to add a description...");
    description.placeholder = QStringLiteral("Add a description...");
    description.onSubmitted = [this](const QString &text) { submitDescription(text); };
    m_description = new InlineEditableText(std::move(description), nullptr, time);
    m_description->setObjectName(QStringLiteral("folder-description"));
    column->addWidget(m_description);
    column->addSpacing(16);
    m_list = new PodcastList({}, nullptr, time);
    column->addWidget(m_list, 1);
    stack->addWidget(m_content);

    m_holders.recordings.listen(this, [this](const RecordingState &) { follow(); });
    m_holders.folders.listen(this, [this](const FolderState &) { follow(); });
    // The storage feed is optional; without it the pane follows the two cubits alone.
    if (m_holders.storage)
        connect(m_holders.storage, &HomeStorageFeed::changed, this, &FolderMiddlePane::follow);
    // The first fill: until here the fields have no text and the list has an empty config.
    follow();
}

void FolderMiddlePane::follow()
{
    auto *stack = static_cast<QStackedLayout *>(layout());
    const std::optional<Folder> folder = listedFolder(m_holders.folders.state(), m_folderId);
    // The hidden fields and list keep their last values; they are filled again if the folder comes
    // back into the list.
    if (!folder) {
        stack->setCurrentWidget(m_notFound);
        return;
    }
    stack->setCurrentWidget(m_content);
    // Starting from the current config keeps the style and the submit callback set in the
    // constructor; only the text is replaced.
    InlineEditableTextConfig title = m_title->config();
    title.text = folder->title;
    m_title->setConfig(std::move(title));
    InlineEditableTextConfig description = m_description->config();
    description.text = folder->description.value_or(QString());
    m_description->setConfig(std::move(description));

    m_list->setConfig(podcastListConfigFor(m_holders, m_folderId));
}

void FolderMiddlePane::submitTitle(const QString &text)
{
    const std::optional<Folder> folder = m_holders.folders.getFolderById(m_folderId);
    // Unchanged or blank titles are dropped. Trimming serves the test only: "  " is refused, while
    // " A " is stored with its spaces.
    if (!folder || text == folder->title || text.trimmed().isEmpty())
        return;
    // updateFolder() takes the folder's fields together, so the ones not edited are passed on from
    // the folder just read.
    m_holders.folders.updateFolder(folder->color, folder->description, folder->icon, folder->id, text);
}

void FolderMiddlePane::submitDescription(const QString &text)
{
    const std::optional<Folder> folder = m_holders.folders.getFolderById(m_folderId);
    // A missing description counts as empty, so submitting an empty text for a folder without one
    // changes nothing.
    if (!folder || text == folder->description.value_or(QString()))
        return;
    m_holders.folders.updateFolder(folder->color, text.isEmpty() ? std::nullopt : std::optional<QString>(text),
                                   folder->icon, folder->id, folder->title);
}

} // namespace corvane
