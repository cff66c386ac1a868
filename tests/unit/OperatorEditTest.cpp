/*
 * Checks how OperatorEdit decides between a value offered by the module and one typed by the
 * operator: offer returns the value to show, or nothing while an edit is open, and changed opens
 * or ends an edit by comparing with the offered value.
 */
#include "tabs/OperatorEdit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velt {
namespace {

using Edit = OperatorEdit<std::string>;

TEST(OperatorEdit, FollowsTheModuleUntilTheOperatorEdits) {
    Edit edit;
    EXPECT_EQ(edit.offer("old"), "old");
    edit.changed("old");  // the editor taking the offered value is no edit
    EXPECT_FALSE(edit.edited());
    EXPECT_EQ(edit.offer("older"), "older");

    edit.changed("new");
    EXPECT_TRUE(edit.edited());
    EXPECT_EQ(edit.offer("older"), std::nullopt);
    EXPECT_EQ(edit.offer("oldest"), std::nullopt);  // nor does a changed module value replace it
}

TEST(OperatorEdit, SentRevertedOrResetEndsTheEdit) {
    // Each ending starts from the same open edit, and the offer after it must get through again.
    const struct {
        const char* name;
        void (*end)(Edit&);
    } endings[] = {
        {"sent", [](Edit& edit) { edit.sent(); }},
        {"typed back to the module's value", [](Edit& edit) { edit.changed("module"); }},
        {"another module", [](Edit& edit) { edit.reset(); }},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        Edit edit;
        edit.offer("module");
        edit.changed("typed");
        ending.end(edit);
        EXPECT_FALSE(edit.edited());
        EXPECT_EQ(edit.offer("next"), "next");
    }
}

// With nothing offered yet there is no value to match, so the typed text counts as an edit.
TEST(OperatorEdit, ChangeBeforeAnyModuleValueIsAnEdit) {
    Edit edit;
    edit.changed("typed");
    EXPECT_TRUE(edit.edited());
    edit.reset();
    edit.changed("typed");
    EXPECT_TRUE(edit.edited());
}

}  // namespace
}  // namespace velt
