/*
 * Expands the configuration's field table into a runtime list that pairs each field with its own
 * emptiness test, then uses that list to name required fields left empty.
 */
#include "editor_ui/editor/editor_view_config.h"

#include "editor_ui/editor/config_field_empty.h"

namespace corvane::ui {

const std::shared_ptr<const TranscriptMenuStrings> &TranscriptMenuStrings::defaults()
{
    static const std::shared_ptr<const TranscriptMenuStrings> instance = std::make_shared<TranscriptMenuStrings>();
    return instance;
}


const std::vector<EditorViewField> &editorViewFields()
{
    // The lambdas capture nothing, so they convert to the plain function pointer `isEmpty`; a row
    // added to the table appears here by itself.
    static const std::vector<EditorViewField> fields = {
#define CORVANE_EDITOR_VIEW_ROW(use, T, name, initial)                                                            \
    EditorViewField{#name, EditorViewFieldUse::use, [](const EditorView &c) { return configFieldEmpty(c.name); }},
        CORVANE_EDITOR_VIEW_FIELDS(CORVANE_EDITOR_VIEW_ROW)
#undef CORVANE_EDITOR_VIEW_ROW
    };
    return fields;
}

QStringList emptyFilledEditorViewFields(const EditorView &config)
{
    QStringList out;
    // Fields marked state or value are passed over, so an absent `initialCommitId` goes
    // unreported.
    for (const EditorViewField &field : editorViewFields())
        if (field.use == EditorViewFieldUse::filled && field.isEmpty(config))
            out << QString::fromLatin1(field.name);
    return out;
}

} // namespace corvane::ui
