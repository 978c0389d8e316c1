/*
 * Checks a paragraph configuration against the mode it is used in and returns the names of the
 * fields filled wrongly for that mode. The field list macro is expanded into one table that pairs
 * a name with its use and an emptiness test. A single pass then compares what the mode wants with
 * what is there.
 */
#include "editor_ui/editor/config_field_empty.h"
#include "editor_ui/selection/word_selectable_text.h"

namespace corvane::ui {

namespace {

enum class ParagraphFieldUse { always, editing, changes, state, computed, value };

struct ParagraphField {
    const char *name;
    ParagraphFieldUse use;
    bool (*isEmpty)(const WordSelectableTextConfig &config);
};

const std::vector<ParagraphField> &paragraphFields()
{
    // Built on the first call and shared afterwards. The lambdas capture nothing, which is what
    // lets them convert to the plain function pointer in the row.
    static const std::vector<ParagraphField> fields = {
#define CORVANE_PARAGRAPH_ROW(use, T, name, initial)                                                              \
    ParagraphField{#name, ParagraphFieldUse::use,                                                                 \
                   [](const WordSelectableTextConfig &c) { return configFieldEmpty(c.name); }},
        CORVANE_PARAGRAPH_FIELDS(CORVANE_PARAGRAPH_ROW)
#undef CORVANE_PARAGRAPH_ROW
    };
    return fields;
}

} // namespace

QStringList misfilledParagraphFields(const WordSelectableTextConfig &config, bool viewChanges)
{
    QStringList out;
    for (const ParagraphField &field : paragraphFields()) {
        bool wanted = false;
        switch (field.use) {
        case ParagraphFieldUse::always:
            wanted = true;
            break;
        case ParagraphFieldUse::editing:
            wanted = !viewChanges;
            break;
        case ParagraphFieldUse::changes:
            wanted = viewChanges;
            break;
        default:
            // Goes on with the next field, so state, computed and value fields are not reported,
            // filled or empty.
            continue;
        }
        const bool empty = field.isEmpty(config);
        // With viewChanges set, an empty changes field is listed by its bare name and a filled
        // editing field with " (given)" after it.
        if (wanted && empty)
            out << QString::fromLatin1(field.name);
        else if (!wanted && !empty)
            out << QString::fromLatin1(field.name) + QStringLiteral(" (given)");
    }
    return out;
}

} // namespace corvane::ui
