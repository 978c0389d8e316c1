/*
 * Builds two widgets of a podcast's home view and the plain-text transcript that goes with an
 * export. The compositions part keeps a copy of the session state it last drew, throws its content
 * away and builds it anew when a drawn field changes, and sends the actions of its cards back to
 * the session. The hosts and guests part gathers its inputs from up to three holders and, unlike
 * the first, keeps its cards alive across changes, matching them by contact id. Both compare
 * before they build, so notifications that change nothing visible cost no widgets. Work that waits
 * on a session or a dialog runs in coroutines, which check that their objects still exist before
 * going on.
 */
#include "app/views/home/compositions_section.h"

#include "app/attachments/podcast_attachment_queue.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/recording/session_sync_dependencies.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_compositions.h"
#include "app/state/recording/session_playback.h"
#include "app/l10n/app_localizations.h"
#include "app/services/export/export_names.h"
#include "app/services/storage/avatar_service.h"
#include "app/state/detail_pane_cubit.h"
#include "app/state/library/contact_cubit.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/library/transcription_cubit.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/views/home/flat_layouts.h"
#include "app/views/home/podcast_overview.h"
#include "app/views/overlays/export_popup.h"
#include "app/views/people/contact_actions.h"
#include "corvane/live_guard.h"
#include "editor_ui/editor/composition/composition_card.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/identity_colors.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/coach_marks.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/progress_spinner.h"
#include "editor_ui/views/vesk_button.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane {

using ui::AppColorsExt;
using ui::AppTextStyles;
using ui::KitText;

namespace {

// The 1 px line between two compositions, 12 px in from either side.
class CompositionDivider final : public QWidget {
public:
    CompositionDivider()
    {
        setObjectName(QStringLiteral("composition-divider"));
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColorsExt set = ui::AppColorsContext::colors(this);
        // The theme is taken as dark when its base surface has a lightness below 128, the middle
        // of the 0 to 255 range; a light theme gets a fixed grey instead of its own border colour.
        const bool dark = set.surface0.lightness() < 128;
        QPainter p(this);
        // Both ends are pulled in by 12 px, so a 300 px wide divider paints from 12 to 288.
        p.fillRect(rect().adjusted(12, 0, -12, 0), dark ? set.borderSubtle : QColor(0xE2, 0xE2, 0xE5));
    }
};

// Text that runs its action when clicked ("Show more").
class SectionLinkText final : public KitText {
public:
    SectionLinkText(const QString &text, std::function<void()> onTap)
        : KitText(text, [](const AppColorsExt &s) { return AppTextStyles::bodyMediumS(s.textSecondary); })
        , m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The action runs on release, and only with the left button and the pointer still over the
    // text, so dragging off before letting go cancels the click. An empty action is skipped.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

// Joins the words that are still part of the text with single spaces: " Hello", a silence and
// "world " give "Hello world". The group's own text is used only when it has no word entries; a
// group whose words are all silent or marked for deletion gives an empty string, so deleted speech
// doesn't come back through the fallback.
QString speakerGroupText(const engine::ApiSpeakerGroup &group)
{
    QStringList words;
    for (const engine::ApiWordEntry &w : group.words) {
        if (w.isPendingDelete || w.isSilence)
            continue;
        const QString text = QString::fromStdString(w.text).trimmed();
        if (!text.isEmpty())
            words << text;
    }
    if (group.words.empty())
        return QString::fromStdString(group.text).trimmed();
    return words.join(QLatin1Char(' '));
}

} // namespace

// Reads the speaker groups of one composition and writes them as paragraphs under speaker
// headings. The parameters are taken by value because the coroutine's frame must own them while it
// is suspended; speakerName is still called after the wait, the session no longer is. Failures are
// thrown and reach whoever awaits the task.
QCoro::Task<QString> compositionTranscriptText(QPointer<TranscriptEditCubit> session, qint64 commitId,
                                               std::function<QString(QString)> speakerName)
{
    if (!session || !session->editorHandle())
        throw std::runtime_error("Editor not initialized");
    engine::VeskEditorHandlePtr handle = session->editorHandle();
    // A commit id that isn't in the list leaves this false, and is then accepted only if it is the
    // current commit.
    bool isRaw = false;
    for (const CompositionInfo &c : session->state().compositions)
        if (c.commitId == commitId)
            isRaw = c.isRaw;
    const bool current = session->state().currentCommitId == commitId;
    // The original can be read whichever composition is open, but the other reading returns the
    // groups of the open one. Without this check, exporting a composition that isn't open would
    // give the text of another.
    if (!isRaw && !current)
        throw std::runtime_error("Open this composition in the editor to export its transcript");
    auto reading = isRaw ? handle->getOriginalSpeakerGroups() : handle->getSpeakerGroups();
    const std::vector<engine::ApiSpeakerGroup> groups = co_await std::move(reading);
    QString out;
    // The outer optional is empty until a group has been written; the inner one is empty for a
    // group without a speaker id.
    std::optional<std::optional<std::string>> lastSpeaker;
    for (const engine::ApiSpeakerGroup &group : groups) {
        const QString text = speakerGroupText(group);
        // Skipping before the speaker check means an empty group doesn't count as a change of
        // speaker: A, an empty B, then A again stays under one heading.
        if (text.isEmpty())
            continue;
        // A heading is written only when the speaker changes, so groups by A, A and B give two
        // headings and three paragraphs.
        if (!lastSpeaker || *lastSpeaker != group.speakerId) {
            const QString id = group.speakerId ? QString::fromStdString(*group.speakerId) : QString();
            // Without a resolver the id itself serves as the name. If the resolver returns an
            // empty name, the heading is left out and the text still follows.
            const QString name = speakerName && !id.isEmpty() ? speakerName(id) : id;
            if (!name.isEmpty())
                out += QLatin1Char('[') + name + QStringLiteral("]\n");
            lastSpeaker = group.speakerId;
        }
        out += text + QStringLiteral("\n\n");
    }
    // Every paragraph ends in a blank line, so the last one has to be trimmed off. Headings are
    // added only ahead of text, so an empty result means that no group had any.
    out = out.trimmed();
    if (out.isEmpty())
        throw std::runtime_error("This composition has no transcript to export");
    co_return out;
}

// ---- CompositionsSection -----------------------------------------------------

CompositionsSection::CompositionsSection(TranscriptEditCubit &session, CompositionsSectionConfig config,
                                         QWidget *parent, ui::KitTime time)
    : QWidget(parent)
    , m_session(&session)
    , m_config(std::move(config))
    , m_time(time)
    , m_chevronTurns(std::make_unique<ui::AnimatedValue>(time.clock, time.timers, 0.0))
{
    setObjectName(QStringLiteral("CompositionsSection"));
    m_column = flatColumn(this);
    // The animation only turns the glyph of the existing chevron; it doesn't rebuild the section
    // on each step.
    connect(m_chevronTurns.get(), &ui::AnimatedValue::valueChanged, this, [this] { turnChevron(); });
    session.listen(this, [this](const TranscriptEditState &state) { follow(state); });
    // Nothing has been shown yet, so this first call always builds, using the state the session
    // already holds.
    follow(session.state());
}

CompositionsSection::~CompositionsSection() = default;

double CompositionsSection::chevronTurns() const { return m_chevronTurns->value(); }

// Copies the button's present config and changes the turn alone, which keeps its icon, size and
// handler. There is no chevron until a header with a toggle has been built, hence the early
// return.
void CompositionsSection::turnChevron()
{
    if (!m_chevron)
        return;
    ui::VeskIconButtonConfig config = m_chevron->config();
    config.glyphTurns = m_chevronTurns->value();
    m_chevron->setConfig(std::move(config));
}

// The raw composition is shown as "Original" whatever name it is stored under. The card, the name
// for a duplicate and the delete question all start from this name.
QString CompositionsSection::shownName(const CompositionInfo &composition)
{
    return composition.isRaw ? QStringLiteral("Original") : composition.name;
}

// Compares the five fields that the header and cards are built from with the state last shown. A
// further field read by the builders has to be added here too, or its changes will not appear.
// While a composition plays, each change of position passes the check and rebuilds.
void CompositionsSection::follow(const TranscriptEditState &state)
{
    // Only what the section shows rebuilds it.
    if (m_shown && m_shown->compositions == state.compositions && m_shown->isLoading == state.isLoading
        && m_shown->isPlaying == state.isPlaying && m_shown->currentCommitId == state.currentCommitId
        && m_shown->currentPosition == state.currentPosition)
        return;
    m_shown = state;
    rebuild();
}

void CompositionsSection::toggleExpanded()
{
    m_expanded = !m_expanded;
    // The value counts whole turns, so 0.5 points the chevron the other way, at 180 degrees.
    const double target = m_expanded ? 0.5 : 0.0;
    if (ui::MotionPreference::reduceMotion())
        m_chevronTurns->jumpTo(target);
    else
        m_chevronTurns->animateTo(target, chevronTurnDuration, ui::Curve::linear);
    // Called directly because the expanded flag isn't part of the session state, so follow() would
    // see no difference.
    rebuild();
}

// The search goes through all levels, which matters because the first card sits inside an
// onboarding wrapper and isn't a direct child of the content.
QList<ui::CompositionCard *> CompositionsSection::cards() const
{
    return m_content ? m_content->findChildren<ui::CompositionCard *>() : QList<ui::CompositionCard *>{};
}

void CompositionsSection::rebuild()
{
    ++m_rebuilds;
    if (m_content)
        delete m_content.data();
    // If the session is gone, an empty state stands in for it.
    const TranscriptEditState state = m_session ? m_session->state() : TranscriptEditState{};
    auto *content = new QWidget;
    m_content = content;
    auto *column = flatColumn(content);
    m_column->addWidget(content);
    // A session that is loading with nothing to list shows just the title and spinner. Once
    // compositions are known, a further load keeps the list and puts the spinner beside the count.
    const bool loadingOnly = m_config.showLoadingHeader || (state.isLoading && state.compositions.isEmpty());
    if (loadingOnly) {
        column->addWidget(buildHeader(state, true));
        return;
    }
    // With nothing loading and nothing to list the content stays empty, without even a header.
    if (state.compositions.isEmpty())
        return;
    column->addWidget(buildHeader(state, false));
    column->addSpacing(24);
    // Only the cards are limited by the expanded flag; the header is given the full state and
    // counts every composition.
    const QList<CompositionInfo> shown = podcastCompositionsShown(state.compositions, m_expanded);
    for (int i = 0; i < shown.size(); ++i) {
        if (i > 0) {
            column->addSpacing(8);
            column->addWidget(new CompositionDivider);
            column->addSpacing(8);
        }
        QWidget *card = buildCard(shown[i], state);
        // Only the first card is wrapped, so the onboarding target exists once however long the
        // list is. The commitId property stays on the inner card.
        if (i == 0)
            card = new ui::OnboardingTarget(QStringLiteral("podcast.compositions"), card);
        column->addWidget(card);
    }
}

QWidget *CompositionsSection::buildHeader(const TranscriptEditState &state, bool loadingOnly)
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("compositions-header"));
    auto *row = flatRow(header);
    row->setContentsMargins(12, 0, 0, 0);
    auto *title = new KitText(QStringLiteral("Compositions"),
                              [](const AppColorsExt &s) { return AppTextStyles::headerL(s.textPrimary); });
    title->setObjectName(QStringLiteral("compositions-title"));
    row->addWidget(title, 0, Qt::AlignBottom);
    const auto spinner = [this] {
        auto *s = new ui::ProgressSpinner(ui::ProgressSpinnerSize::xSmall, std::nullopt, nullptr, m_time);
        s->setObjectName(QStringLiteral("compositions-spinner"));
        return s;
    };
    if (loadingOnly) {
        row->addSpacing(8);
        row->addWidget(spinner(), 0, Qt::AlignVCenter);
        row->addStretch(1);
        return header;
    }
    row->addSpacing(8);
    auto *count = new KitText(QString::number(state.compositions.size()),
                              [](const AppColorsExt &s) { return AppTextStyles::bodyRegularM(s.textSecondary); });
    count->setObjectName(QStringLiteral("compositions-count"));
    row->addWidget(count, 0, Qt::AlignBottom);
    if (state.isLoading) {
        row->addSpacing(8);
        row->addWidget(spinner(), 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    // The toggle appears only when there are more compositions than the collapsed list shows; at
    // exactly that number it would have nothing to reveal.
    if (state.compositions.size() > kCompositionsShownCollapsed) {
        const LiveGuard guard(this);
        // The text and the chevron share this one handler, so either of them switches the list.
        const auto toggle = [guard] {
            if (guard)
                guard->toggleExpanded();
        };
        auto *more = new SectionLinkText(m_expanded ? QStringLiteral("Show less") : QStringLiteral("Show more"), toggle);
        more->setObjectName(QStringLiteral("compositions-show-more"));
        row->addWidget(more, 0, Qt::AlignVCenter);
        row->addSpacing(4);
        ui::VeskIconButtonConfig chevron;
        chevron.icon = QStringLiteral("assets/icons/icon_chevron_down.svg");
        chevron.size = ui::VeskIconButtonSize::inlineSize;
        chevron.onPressed = toggle;
        // Half a turn while expanded, turning on from where the last one was.
        chevron.glyphTurns = m_chevronTurns->value();
        auto *button = new ui::VeskIconButton(std::move(chevron), nullptr, m_time);
        button->setObjectName(QStringLiteral("compositions-chevron"));
        // Remembers the newest button, because turnChevron() has to reach the one now on screen
        // while the animation runs.
        m_chevron = button;
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    return header;
}

// Fills one card from a composition and ties its actions to this section. The handlers keep their
// own copies of the id and name, since the state these came from may be replaced, and check the
// guard before they touch the section.
QWidget *CompositionsSection::buildCard(const CompositionInfo &composition, const TranscriptEditState &state)
{
    const LiveGuard self(this);
    const qint64 id = composition.commitId;
    const QString name = shownName(composition);
    ui::CompositionCardConfig card;
    card.name = name;
    if (composition.createdAt) {
        card.editedAt = composition.createdAt;
    } else {
        // Without a date of its own the composition takes the recording's creation date, and if
        // that text doesn't parse the card gets no date.
        const QDateTime created = QDateTime::fromString(m_config.recording.createdAt, Qt::ISODateWithMs);
        if (created.isValid())
            card.editedAt = created;
    }
    // Zero, negative, infinite and not-a-number durations are left out of the card instead of
    // being shown. Others are cut to whole seconds, so 125.9 becomes 125.
    if (composition.durationSeconds > 0 && std::isfinite(composition.durationSeconds))
        card.durationSeconds = std::floor(composition.durationSeconds);
    card.isOriginal = composition.isRaw;
    card.showPlayButton = true;
    // The playing flag belongs to the whole session, so the commit has to match as well; otherwise
    // every card would look as if it were playing.
    const bool playing = state.isPlaying && state.currentCommitId == id;
    card.isPlaying = playing;
    // A position slightly below zero counts as 0, and 12.7 becomes 12.
    if (playing)
        card.playbackPositionSeconds = std::floor(std::max(0.0, state.currentPosition));
    card.onTap = [self, id] {
        if (self && self->m_config.onOpenComposition)
            self->m_config.onOpenComposition(id);
    };
    // The handler acts on the playing value from when the card was built. That holds because
    // follow() rebuilds the cards when playback starts, stops or moves to another commit.
    card.onPlayToggle = [self, id, playing] {
        if (!self || !self->m_session)
            return;
        if (playing)
            self->m_session->playback().stopPlayback(); // not awaited
        else
            self->m_session->compositions().playComposition(id); // not awaited
    };
    card.onRename = [self, id](const QString &newName) {
        if (self)
            self->renameComposition(id, newName);
    };
    card.onDuplicate = [self, id, name] {
        if (self)
            self->duplicateComposition(id, name);
    };
    card.onDelete = [self, id, name] {
        if (self)
            self->confirmDeleteComposition(id, name);
    };
    card.onExport = [self, composition] {
        if (self)
            self->exportComposition(composition);
    };
    auto *view = new ui::CompositionCard(std::move(card), nullptr, m_time);
    view->setProperty("commitId", id);
    return view;
}

// Works through a local pointer to the session and does nothing if it is gone or closed. No member
// is used after the wait, so the section may be destroyed while the rename runs.
QCoro::Task<void> CompositionsSection::renameComposition(qint64 commitId, QString name)
{
    QPointer<TranscriptEditCubit> session = m_session;
    if (!session || session->isClosed())
        co_return;
    auto renaming = session->compositions().renameCommit(commitId, std::move(name));
    co_await std::move(renaming);
}

QCoro::Task<void> CompositionsSection::duplicateComposition(qint64 commitId, QString shownName)
{
    QPointer<TranscriptEditCubit> session = m_session;
    if (!session || session->isClosed())
        co_return;
    // The new name is derived from the shown name, so a copy of the raw composition is named after
    // "Original" and not after its stored name.
    auto duplicating = session->compositions().duplicateCommit(commitId, CompositionNamer::forDuplicate(shownName));
    co_await std::move(duplicating);
}

// Asks first and deletes only on a clear yes. The guard is taken before the wait because the
// section can disappear while the sheet is open.
QCoro::Task<void> CompositionsSection::confirmDeleteComposition(qint64 commitId, QString shownName)
{
    const LiveGuard guard(this);
    ui::ConfirmSheetOptions options;
    options.isDestructive = true;
    auto asking = ui::UIHelpers::showConfirmBottomSheet(
        this, QStringLiteral("Delete composition?"),
        AppLocalizations::of(this).editorDeleteCompositionDescription(shownName), QStringLiteral("Delete"),
        std::move(options));
    const std::optional<bool> answer = co_await std::move(asking);
    // The answer can be true, false or unset, and both of the last two end here without deleting.
    if (!guard || answer != true)
        co_return;
    // The session is fetched only now, through the guard, and checked again, since it may have
    // closed while the question was open.
    QPointer<TranscriptEditCubit> session = guard->m_session;
    if (!session || session->isClosed())
        co_return;
    auto deleting = session->compositions().deleteCommit(commitId);
    co_await std::move(deleting);
}

void CompositionsSection::exportComposition(const CompositionInfo &composition)
{
    if (!m_session)
        return;
    // The export name is resolved against all compositions of the session, not just the one being
    // exported.
    std::vector<ExportCompositionName> names;
    for (const CompositionInfo &c : m_session->state().compositions)
        names.push_back({c.commitId, c.isRaw, c.name});
    ExportPopupArgs args;
    args.commitId = composition.commitId;
    args.compositionName = resolveExportCompositionName(composition.commitId, names);
    // Values that aren't finite and negative ones become 0 before the conversion, as casting them
    // to an integer could be undefined; 93.8 becomes 93 seconds.
    const double seconds = std::isfinite(composition.durationSeconds) ? std::max(0.0, composition.durationSeconds) : 0;
    args.duration = std::chrono::seconds(qint64(std::floor(seconds)));
    args.title = m_config.recording.title;
    args.session = m_session;
    // The transcript callback captures these copies and not the section, so it can still run after
    // the section is gone; a vanished session then ends in an error from
    // compositionTranscriptText().
    const QPointer<TranscriptEditCubit> session = m_session;
    const qint64 commitId = composition.commitId;
    const auto speakerName = m_config.speakerName;
    // This lambda isn't a coroutine itself. It hands copies to one that keeps them in its own
    // frame, so the reading doesn't depend on the lambda staying alive.
    args.transcriptionText = [session, commitId, speakerName]() -> QCoro::Task<QString> {
        return compositionTranscriptText(session, commitId, speakerName);
    };
    // A configured opener takes the place of the standard popup and receives the same arguments.
    if (m_config.openExport)
        m_config.openExport(this, std::move(args));
    else
        ExportPopup::show(this, std::move(args)); // not awaited
}

// ---- HostsGuestsList -----------------------------------------------------------

HostsGuestsList::HostsGuestsList(HostsGuestsHolders holders, QString recordingId, std::function<void()> onEdit,
                                 QWidget *parent, ui::KitTime time)
    : QWidget(parent)
    , m_holders(std::move(holders))
    , m_recordingId(std::move(recordingId))
    , m_onEdit(std::move(onEdit))
    , m_time(time)
{
    setObjectName(QStringLiteral("HostsGuestsList"));
    m_column = flatColumn(this);
    // Each holder is optional, and a change in any of them leads to the same follow(), which reads
    // all three afresh.
    if (m_holders.transcription)
        m_holders.transcription->listen(this, [this](const auto &) { follow(); });
    if (m_holders.recordings)
        m_holders.recordings->listen(this, [this](const auto &) { follow(); });
    if (m_holders.contacts)
        m_holders.contacts->listen(this, [this](const auto &) { follow(); });
    follow();
}

// Takes one snapshot of all that the list depends on, so follow() can compare it as a whole. A
// missing holder leaves its part at the default.
HostsGuestsList::Inputs HostsGuestsList::readInputs() const
{
    Inputs in;
    if (m_holders.transcription)
        for (const EmbeddingAttendee &a : m_holders.transcription->state().getAttendeesForPodcast(m_recordingId))
            if (a.contact)
                in.attendees << *a.contact;
    if (m_holders.recordings)
        in.hostIds = m_holders.recordings->state().hostContactIds;
    if (m_holders.contacts) {
        in.contacts = m_holders.contacts->state().contacts;
        // Kept apart from the contacts themselves, so that a list still loading isn't mistaken for
        // one from which people were removed.
        in.contactsLoaded = m_holders.contacts->state().status == ContactStatus::success;
    }
    return in;
}

QList<ui::BaseCard *> HostsGuestsList::cards() const
{
    // Follows the order of the rows on screen and leaves out a row whose card no longer exists.
    QList<ui::BaseCard *> out;
    for (const Row &row : m_rows)
        if (row.card)
            out << row.card.data();
    return out;
}

void HostsGuestsList::follow()
{
    Inputs next = readInputs();
    if (m_inputs && *m_inputs == next)
        return;
    // Has to be stored before rebuild(), which reads m_inputs without checking that it is set.
    m_inputs = std::move(next);
    rebuild();
}

HostsGuestsList::~HostsGuestsList() = default;

// Takes every card and spacing out of the column; the cards stay alive.
void HostsGuestsList::clearColumn()
{
    while (QLayoutItem *item = m_column->takeAt(0))
        delete item; // a widget's item goes, the widget stays
}

// Brings the rows in line with the new roster: a person who stays keeps their card, a newcomer
// gets a new one and the cards of those who left are retired. The column is emptied first and
// refilled at the end, so a changed order needs no new cards.
void HostsGuestsList::rebuild()
{
    const Inputs &in = *m_inputs;
    m_roster = podcastAttendeeRoster(in.attendees, in.hostIds, in.contacts);
    clearColumn();
    if (m_roster.isEmpty()) {
        for (Row &row : m_rows)
            ui::retireWidget(row.card); // may be running its own menu's action
        m_rows.clear();
        showEmptyNote();
        return;
    }
    if (m_empty) {
        ui::retireWidget(m_empty);
        m_empty = nullptr;
    }
    QHash<QString, Contact> current;
    for (const Contact &c : in.contacts)
        current.insert(c.id, c);
    std::vector<Row> next;
    next.reserve(size_t(m_roster.size()));
    for (int i = 0; i < m_roster.size(); ++i) {
        RowInputs inputs;
        // The record from the contact list wins over the copy that came with the roster, so an
        // edited name shows up; the roster's copy is used only when the list doesn't have that id.
        inputs.person = current.value(m_roster[i].id, m_roster[i]);
        const bool known = current.contains(inputs.person.id);
        // A person counts as deleted when their record says so, or when they are absent from a
        // contact list that has finished loading. Before that, absence proves nothing and the card
        // stays normal.
        inputs.isDeleted = inputs.person.deletedAt.has_value() || (!known && in.contactsLoaded);
        inputs.isHost = in.hostIds.contains(inputs.person.id);
        // Being first is part of a row's inputs, so moving into or out of the top place updates
        // the card and its onboarding target.
        inputs.isFirst = i == 0;
        const auto kept = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row &r) {
            // A row whose card has been destroyed doesn't match, so that person gets a new card.
            return r.card && r.inputs.person.id == inputs.person.id;
        });
        if (kept == m_rows.end()) {
            Row row;
            applyRow(row, inputs, true);
            next.push_back(std::move(row));
            continue;
        }
        // The row is moved out before the erase, which ends the iterator. Taking it from m_rows
        // also means that what remains there after the loop is exactly those who left.
        Row row = std::move(*kept);
        m_rows.erase(kept);
        // A row with equal inputs is carried over untouched, so its card isn't configured again.
        if (!(row.inputs == inputs))
            applyRow(row, inputs, false);
        next.push_back(std::move(row));
    }
    // Whoever left the roster takes their card along.
    for (Row &gone : m_rows)
        ui::retireWidget(gone.card);
    m_rows = std::move(next);
    for (size_t i = 0; i < m_rows.size(); ++i) {
        // The gap goes between cards only: three cards get two gaps of 8 px.
        if (i > 0)
            m_column->addSpacing(8);
        m_column->addWidget(m_rows[i].card);
    }
}

// The note is built once and reused while the roster stays empty. It is added to the column on
// every call, because rebuild() has just taken everything out.
void HostsGuestsList::showEmptyNote()
{
    if (!m_empty) {
        auto *empty = new QWidget;
        empty->setObjectName(QStringLiteral("hosts-guests-empty"));
        m_empty = empty;
        auto *emptyColumn = flatColumn(empty);
        emptyColumn->setContentsMargins(12, 0, 0, 0);
        // Two lines, as written.
        for (const QString &line : {QStringLiteral("No hosts or guests have been assigned yet."),
                                    QStringLiteral("Start editing your podcast to add them.")}) {
            auto *note = new KitText(line, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); });
            note->setObjectName(QStringLiteral("hosts-guests-note"));
            emptyColumn->addWidget(note);
        }
        emptyColumn->addSpacing(16);
        ui::VeskButtonConfig edit;
        edit.label = QStringLiteral("Edit");
        edit.size = ui::ButtonSize::medium;
        edit.variant = ui::ButtonVariant::primary;
        edit.onPressed = m_onEdit;
        auto *button = new ui::VeskButton(std::move(edit), nullptr, m_time);
        button->setObjectName(QStringLiteral("hosts-guests-edit"));
        emptyColumn->addWidget(button, 0, Qt::AlignLeft);
    }
    m_column->addWidget(m_empty);
}

// Makes the row's card, or gives it the look of its new inputs.
void HostsGuestsList::applyRow(Row &row, const RowInputs &inputs, bool isNew)
{
    const Contact &person = inputs.person;
    // The picture is looked up again only when its file changed.
    if (isNew || row.inputs.person.avatarFileId != person.avatarFileId)
        row.avatarPath = person.hasAvatar() ? AvatarService::getLocalAvatarPath(person.avatarFileId) : std::nullopt;
    // Must come after the avatar check above, which compares the row's old inputs with the new
    // ones.
    row.inputs = inputs;
    ui::ContactCardConfig card;
    card.state = ui::ContactCardState::assigned;
    card.name = person.fullName();
    card.jobTitle = person.jobTitle.value_or(QString());
    card.avatarPath = row.avatarPath;
    // A person without an avatar colour gets the shared default.
    card.avatarColor = person.avatarColor().value_or(QColor::fromRgba(ui::identity::defaultContactColor));
    card.isHost = inputs.isHost;
    card.isDeleted = inputs.isDeleted;
    const QString recordingId = m_recordingId;
    // A deleted person's card has no role toggle, no tap action and no onboarding target, just the
    // menu meant for deleted contacts.
    if (!inputs.isDeleted) {
        RecordingCubit *recordings = m_holders.recordings;
        card.onRoleToggle = [recordings, person, recordingId] {
            if (recordings)
                recordings->toggleHost(person.id, recordingId); // not awaited
        };
        DetailPaneCubit *pane = m_holders.people.detailPane;
        card.onTap = [pane, person] {
            if (pane)
                pane->pushContact(pending::RecordRef{person.id});
        };
        if (inputs.isFirst)
            card.onboardingTargetId = QStringLiteral("podcast.hostGuest");
        card.actions = ContactActions::menuActions(this, m_holders.people, person);
    } else {
        TranscriptionCubit *transcription = m_holders.transcription;
        card.actions = ContactActions::deletedMenuActions(this, m_holders.people, person, [transcription] {
            if (transcription)
                transcription->refreshAllAttendeeContacts(); // not awaited
        });
    }
    // Counts new cards and updated ones alike; rows carried over unchanged don't add to it.
    ++m_cardBuilds;
    if (row.card) {
        // The existing widget takes the new config in place, so it keeps its identity and its
        // contactId, which stays right because rows are matched by that id.
        row.card->setConfig(ui::contactCardConfig(card));
    } else {
        row.card = ui::makeContactCard(card, nullptr, m_time);
        row.card->setProperty("contactId", person.id);
    }
}

} // namespace corvane
