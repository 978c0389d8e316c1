/*
 * Checks the values that editor actions answer with and the JSON the assistant reads from them.
 * The first test makes outcomes through the builder functions or by setting fields, then compares
 * their reason, result and toWire form. The second covers the free helpers: the payload wrappers,
 * the mapping from an engine EditResult to an outcome, and the ranking that folds several results
 * into one. It is all plain value code, so no session, engine or event loop is set up.
 */
#include "app/state/recording/actions/action_outcome.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ActionOutcomeTest, BuildersAndWireForms)
{
    // No unit id is given, so the builder reports nothingToDo with a stock reason in place of "x";
    // the result payload survives.
    const auto nothing = ActionOutcome::committed(QStringLiteral("x"), {{"k", 1}});
    EXPECT_EQ(nothing.kind, ActionOutcomeKind::nothingToDo);
    EXPECT_EQ(nothing.reason, QStringLiteral("Nothing was changed"));
    EXPECT_EQ(nothing.result, (QJsonObject{{"k", 1}}));
    EXPECT_EQ(ActionOutcome::staged(QStringLiteral("x"), {}, {}).reason, QStringLiteral("Nothing was staged"));

    EXPECT_EQ(ActionOutcome::refused(QStringLiteral("no")).toWire(),
              (QJsonObject{{"status", "blocked"}, {"success", false}, {"reason", "no"}}));
    ActionOutcome read;
    read.kind = ActionOutcomeKind::read;
    read.result = {{"success", true}};
    // A read goes out as its bare result, without a status or description around it.
    EXPECT_EQ(read.toWire(), read.result);

    // An applied undo, as the assistant receives it.
    ActionOutcome undo = ActionOutcome::committed(QStringLiteral("Undid the last edit"),
                                                  toolResultPayload({{"commit_id", 3}}), {QStringLiteral("9")});
    // The group keys stay present when there are no groups, as null and an empty array.
    EXPECT_EQ(undo.toWire(), (QJsonObject{{"result", QJsonObject{{"commit_id", 3}}},
                                          {"status", "applied"},
                                          {"success", true},
                                          {"group_id", QJsonValue()},
                                          {"group_ids", QJsonArray()},
                                          {"unit_ids", QJsonArray{"9"}},
                                          {"staged", false},
                                          {"description", "Undid the last edit"}}));

    ActionOutcome cancelled;
    cancelled.kind = ActionOutcomeKind::cancelled;
    cancelled.leftStaged = true;
    cancelled.groupIds = {QStringLiteral("4"), QStringLiteral("5")};
    const QJsonObject wire = cancelled.toWire();
    EXPECT_EQ(wire.value("left_staged"), true);
    // The single group_id is the first entry of group_ids, here "4" out of "4" and "5".
    EXPECT_EQ(wire.value("group_id"), "4");
    EXPECT_EQ(wire.value("group_ids"), (QJsonArray{"4", "5"}));
    // A cancelled outcome says left_staged where an applied one says staged.
    EXPECT_FALSE(wire.contains("staged"));
    EXPECT_EQ(wire.value("status"), "cancelled");

    EXPECT_EQ(ActionOutcome::failed(QStringLiteral("boom")).toString(), QStringLiteral("ActionOutcome(failed: boom)"));
    EXPECT_EQ(read.toString(), QStringLiteral("ActionOutcome(read: )"));
}

TEST(ActionOutcomeTest, PayloadsEditResultsAndWorstOf)
{
    EXPECT_EQ(toolReadPayload({{"a", 1}}), (QJsonObject{{"success", true}, {"result", QJsonObject{{"a", 1}}}}));
    EXPECT_EQ(toolErrorPayload(QJsonValue(), "bad_args"),
              (QJsonObject{{"error", QJsonObject{{"kind", "bad_args"},
                                                 {"message", QJsonValue()},
                                                 {"retry_hint", QJsonValue()},
                                                 {"details", QJsonValue()}}}}));
    // The last argument is the label that starts the refusal and failure texts; the description
    // "d" appears in neither.
    const auto refused = editResultOutcome(EditResult::refused, "d", {}, QStringLiteral("Undo"));
    EXPECT_EQ(refused.reason, QStringLiteral("Undo: the editor declined the change. It refuses edits while the "
                                             "audio analysis pass is running, and while another edit is in flight."));
    EXPECT_EQ(editResultOutcome(EditResult::failed, "d", {}, QStringLiteral("Undo")).message,
              QStringLiteral("Undo failed in the editor."));
    EXPECT_EQ(editResultOutcome(EditResult::applied, "done", {}, "x").appliedChange, AppliedChange::committed);
    EXPECT_EQ(editResultOutcome(EditResult::nothingToDo, "d", {}, "x").reason, QStringLiteral("Nothing to do"));

    // Failed outranks refused, and applied outranks nothingToDo, so one real change is enough to
    // report a change. An empty list counts as nothing done.
    EXPECT_EQ(worstOf({EditResult::applied, EditResult::nothingToDo}), EditResult::applied);
    EXPECT_EQ(worstOf({EditResult::refused, EditResult::failed}), EditResult::failed);
    EXPECT_EQ(worstOf({}), EditResult::nothingToDo);
}

} // namespace
} // namespace corvane
