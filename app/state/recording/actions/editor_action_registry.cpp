/*
 * Builds one table that ties an action name to its policy, its factory and, where there is one,
 * its argument parser. Small helpers turn a policy into a spec, or a class and mode into a
 * factory; buildRows combines them into 27 rows and appends the 20 engine tools. The table is
 * built on first use and its rows do not change afterwards, so indices and pointers into it stay
 * valid. actionFor goes from name to row to factory, and a test factory takes precedence over the
 * row's own. Legacy names are not resolved on that path, so they must go through canonicalToolName
 * first.
 */
#include "app/state/recording/actions/editor_action_registry.h"

#include "app/state/recording/actions/composition_actions.h"
#include "app/state/recording/actions/direct_edit_actions.h"
#include "app/state/recording/actions/effect_actions.h"
#include "app/state/recording/actions/engine_tool_action.h"
#include "app/state/recording/actions/pending_history_actions.h"
#include "app/state/recording/actions/replace_actions.h"
#include "app/state/recording/actions/speaker_actions.h"
#include "app/state/recording/actions/state_report_action.h"
#include "app/state/recording/actions/tool_argument_parsers.h"

#include <QHash>

namespace corvane {

namespace {

// The debounce is not a parameter, so a spec built here keeps the default of 300 ms.
EditorActionSpec spec(CommitPolicy commit, std::optional<QString> busyReason, BusyBlocking blocking, UndoScope undo,
                      bool tracksRun = false, ProgressSource progress = ProgressSource::none, bool readOnly = false)
{
    EditorActionSpec s;
    s.commitPolicy = commit;
    s.busyReason = std::move(busyReason);
    s.busyBlocking = blocking;
    s.undoScope = undo;
    s.tracksRun = tracksRun;
    s.progressSource = progress;
    s.readOnly = readOnly;
    return s;
}

// The rows copy these four shared policies when registry() is first called, so that call must come
// after this file's static initialization.
const EditorActionSpec directEdit = spec(CommitPolicy::commit, std::nullopt, BusyBlocking::none, UndoScope::single);
const EditorActionSpec noCommit = spec(CommitPolicy::none, std::nullopt, BusyBlocking::none, UndoScope::none);
const EditorActionSpec baked = spec(CommitPolicy::baked, std::nullopt, BusyBlocking::none, UndoScope::none);
const EditorActionSpec readOnly =
    spec(CommitPolicy::none, std::nullopt, BusyBlocking::none, UndoScope::none, false, ProgressSource::none, true);

// With bodyOwned the runner never marks the session busy itself: the reason is carried in the spec
// and the marking is left to the action. For example, set_dereverb passes true and enginePolled,
// so its run is also listed among the runner's active runs.
EditorActionSpec bakedBusy(const char *reason, bool tracks = false, ProgressSource progress = ProgressSource::none)
{
    return spec(CommitPolicy::baked, QString::fromLatin1(reason), BusyBlocking::bodyOwned, UndoScope::none, tracks,
                progress);
}

// Staged edits are left for review, because the runner commits on its own just for
// CommitPolicy::commit. The blocking mode decides who marks busy: debounced leaves it to the
// runner's timer, bodyOwned to the action.
EditorActionSpec pending(std::optional<QString> reason, BusyBlocking blocking, bool tracks = false)
{
    return spec(CommitPolicy::pending, std::move(reason), blocking, UndoScope::single, tracks);
}

// Both flags are captured by value because the parser is stored in the table and outlives this
// call. They are fixed by the tool, not read from its arguments: replace_in_context passes (true,
// false), so it regenerates audio and does not allow replacing all.
ToolArgumentParser replaceParser(bool regenerateAudio, bool allowReplaceAll)
{
    return [=](const QString &id, const QJsonObject &args, AssistantToolDeps *) {
        return parsers::replace(id, args, regenerateAudio, allowReplaceAll);
    };
}

// The twenty tools the engine carries out itself: reads first, then edits.
void appendEngineRows(std::vector<EditorActionRegistration> &rows)
{
    static const char *reads[] = {"find_text",   "find_speaker",     "read_transcript", "get_transcript_stats",
                                  "inspect_range", "measure_segments", "resolve_replace"};
    static const char *edits[] = {"change_speed",   "correct_loudness", "delete_between",
                                  "delete_phrases", "delete_silences",  "delete_speaker",
                                  "insert_pause",   "keep_only",        "move_between",
                                  "remove_adjacent_repeats", "repair_plosives", "resize_pause",
                                  "trim_edge_silence"};
    // The name is captured as a QString copy, so one action class can serve every engine tool and
    // still know which tool it was built for.
    const auto engineTool = [](const char *name) -> EditorActionFactory {
        const QString n = QString::fromLatin1(name);
        return [n](EditorActionHost &host) { return EngineToolAction::fromHost(host, n); };
    };
    // Reads and edits share the factory and the parser and differ in policy alone: a read has
    // nothing to commit, while an edit is pending with a single undo scope.
    for (const char *name : reads)
        rows.push_back({QString::fromLatin1(name), noCommit, engineTool(name), &parsers::engineCall});
    for (const char *name : edits)
        rows.push_back({QString::fromLatin1(name), pending(std::nullopt, BusyBlocking::none), engineTool(name),
                        &parsers::engineCall});
}

// A factory for an action that needs the session seen as `Surface`.
template<typename Surface, typename Make>
EditorActionFactory over(Make make)
{
    // The surfaces derive virtually from EditorActionHost, and a static_cast cannot go down from a
    // virtual base, hence the dynamic_cast. A host that does not implement the surface yields
    // null, which actionFor passes on as "no action".
    return [make](EditorActionHost &host) -> std::unique_ptr<EditorAction> {
        auto *surface = dynamic_cast<Surface *>(&host);
        return surface ? make(*surface) : nullptr;
    };
}

// Action must be constructible from the surface alone, which is why the silence edits have one
// class per kind.
template<typename Action>
EditorActionFactory direct()
{
    return over<TranscriptEditActionSurface>(
        [](TranscriptEditActionSurface &s) -> std::unique_ptr<EditorAction> { return std::make_unique<Action>(s); });
}

// Accept and reject are one class told apart by kind, which is captured by value because the
// factory runs long after this call.
EditorActionFactory pendingEdit(PendingEditAction::Kind kind)
{
    return over<AssistantToolSurface>([kind](AssistantToolSurface &s) -> std::unique_ptr<EditorAction> {
        return std::make_unique<PendingEditAction>(s, kind);
    });
}

EditorActionFactory historyStep(HistoryStepAction::Kind kind)
{
    return over<AssistantToolSurface>([kind](AssistantToolSurface &s) -> std::unique_ptr<EditorAction> {
        return std::make_unique<HistoryStepAction>(s, kind);
    });
}

// Hands out the address of a function template instance, so Action is chosen at compile time and
// the factory carries no state.
template<typename Action>
EditorActionFactory session()
{
    return &SessionAction::fromHost<Action>;
}

EditorActionFactory replace(ReplaceAction::Mode mode)
{
    return [mode](EditorActionHost &host) { return ReplaceAction::fromHost(host, mode); };
}

EditorActionFactory wordRemoval(bool profanity)
{
    return [profanity](EditorActionHost &host) { return WordRemovalAction::fromHost(host, profanity); };
}

std::vector<EditorActionRegistration> buildRows()
{
    // The three editor rows have an empty parser, so whoever calls a row's parser must test it
    // first. A new row needs a name not used elsewhere in the table, including the engine lists,
    // because lookup finds the first row of a name.
    std::vector<EditorActionRegistration> rows = {
        {"editor.delete_range", directEdit, direct<DeleteRangeAction>(), {}},
        {"editor.insert_silence", directEdit, direct<InsertSilenceAction>(), {}},
        {"editor.resize_silence", directEdit, direct<ResizeSilenceAction>(), {}},
        {"set_master_gain", noCommit, session<SetMasterGainAction>(), &parsers::masterGain},
        {"set_speaker_gain", noCommit, session<SetSpeakerGainAction>(), &parsers::speakerGain},
        {"set_vantel", noCommit, session<SetVantelAction>(), &parsers::vantel},
        {"auto_enhance", noCommit, session<AutoEnhanceAction>(), &parsers::noArgs},
        {"set_dereverb", bakedBusy("preparingDereverb", true, ProgressSource::enginePolled),
         session<SetDereverbAction>(), &parsers::dereverb},
        {"set_plosive_repair", bakedBusy("preparingPlosiveRepair", true, ProgressSource::enginePolled),
         session<SetPlosiveRepairAction>(), &parsers::enabled},
        {"set_word_volume_correction", bakedBusy("correctingWordVolume"), session<SetWordVolumeCorrectionAction>(),
         &parsers::enabled},
        {"accept_pending", bakedBusy("applyingEdits"), pendingEdit(PendingEditAction::Kind::accept),
         &parsers::optionalGroupId},
        {"reject_pending", bakedBusy("discardingEdits"), pendingEdit(PendingEditAction::Kind::reject),
         &parsers::optionalGroupId},
        {"undo", noCommit, historyStep(HistoryStepAction::Kind::undo), &parsers::noArgs},
        {"redo", noCommit, historyStep(HistoryStepAction::Kind::redo), &parsers::noArgs},
        {"get_editor_state", readOnly, session<GetEditorStateAction>(), &parsers::depsOnly},
        {"list_compositions", readOnly, session<ListCompositionsAction>(), &parsers::noArgs},
        {"switch_composition", baked, session<SwitchCompositionAction>(), &parsers::commitId},
        {"create_composition", baked, session<CreateCompositionAction>(), &parsers::requiredName},
        {"delete_composition", baked, session<DeleteCompositionAction>(), &parsers::commitId},
        {"duplicate_composition", baked, session<DuplicateCompositionAction>(), &parsers::duplicateName},
        {"rename_composition", baked, session<RenameCompositionAction>(), &parsers::renameName},
        {"delete_fillers", pending(QStringLiteral("removingFillerWords"), BusyBlocking::debounced),
         wordRemoval(false), &parsers::wordRemoval},
        {"delete_profanity", pending(QStringLiteral("removingProfanity"), BusyBlocking::debounced), wordRemoval(true),
         &parsers::wordRemoval},
        {"replace_text", pending(QStringLiteral("applyingCorrection"), BusyBlocking::bodyOwned, true),
         replace(ReplaceAction::Mode::text), replaceParser(false, true)},
        {"replace_with_voice", pending(QStringLiteral("applyingCorrection"), BusyBlocking::bodyOwned, true),
         replace(ReplaceAction::Mode::withVoice), replaceParser(true, true)},
        {"replace_in_context", pending(QStringLiteral("applyingCorrection"), BusyBlocking::bodyOwned, true),
         replace(ReplaceAction::Mode::inContext), replaceParser(true, false)},
        {"rename_speaker", noCommit, &RenameSpeakerAction::fromHost, &parsers::renameSpeaker},
    };
    // Appended last, so a row above would win over an engine tool of the same name.
    appendEngineRows(rows);
    return rows;
}

struct Registry {
    // Declared before the index, so the rows are complete when the constructor body walks them.
    std::vector<EditorActionRegistration> rows = buildRows();
    // Holds positions in rows, which stay right as long as nothing is inserted or removed after
    // construction.
    QHash<QString, size_t> byName;
    // Kept apart from the rows, so removing an override brings back the row's own factory without
    // having to save it.
    QHash<QString, EditorActionFactory> testFactories;
    Registry()
    {
        // The first row of a duplicated name is kept in the index; a later one would still show up
        // in registrations().
        for (size_t i = 0; i < rows.size(); ++i)
            if (!byName.contains(rows[i].name))
                byName.insert(rows[i].name, i);
    }
};

Registry &registry()
{
    static Registry r;
    return r;
}

} // namespace

const std::vector<EditorActionRegistration> &EditorActionRegistry::registrations() { return registry().rows; }

// The match is exact and case-sensitive. The pointer leads into the static table, so the caller
// must not delete it and may keep it while the program runs.
const EditorActionRegistration *EditorActionRegistry::registrationFor(const QString &name)
{
    const Registry &r = registry();
    const auto it = r.byName.constFind(name);
    return it == r.byName.cend() ? nullptr : &r.rows[*it];
}

// The row is looked up before any test factory, so an override set for a name that has no row is
// never reached.
std::unique_ptr<EditorAction> EditorActionRegistry::actionFor(const QString &name, EditorActionHost &host)
{
    const EditorActionRegistration *row = registrationFor(name);
    if (!row)
        return nullptr;
    // An override decides the result even when it returns null; there is no fallback to the row's
    // factory.
    const auto test = registry().testFactories.constFind(name);
    if (test != registry().testFactories.cend())
        return (*test)(host);
    // An empty std::function throws when called, so a row without a factory is answered with null
    // here.
    return row->factory ? row->factory(host) : nullptr;
}

EditorActionSpec EditorActionRegistry::allNoneSpec() { return noCommit; }

// A later call for the same name replaces the earlier override. Overrides live in the static
// registry, so a test has to remove its own or the next one will see it.
void EditorActionRegistry::setFactoryForTesting(const QString &name, EditorActionFactory factory)
{
    if (factory)
        registry().testFactories.insert(name, std::move(factory));
    else
        registry().testFactories.remove(name);
}

// A name without a mapping, known or not, comes back unchanged, so the call can be repeated
// without effect. For example, "remove_filler_words" becomes "delete_fillers", whose row is
// pending with a debounced busy mark.
QString canonicalToolName(const QString &name)
{
    if (name == QLatin1String("remove_filler_words"))
        return QStringLiteral("delete_fillers");
    if (name == QLatin1String("remove_profanity"))
        return QStringLiteral("delete_profanity");
    if (name == QLatin1String("find_in_transcript"))
        return QStringLiteral("find_text");
    return name;
}

} // namespace corvane
