/*
 * Runs cancel_operation against four registered operations and checks which of their tokens end up
 * cancelled for each form of the scope argument. The table at the end feeds one parameterised
 * test, which registers fresh tokens, sends the command and compares them with the expected marks.
 * The operations are not kept in the local Registry, so each case unregisters its own before the
 * next one starts.
 */
#include "commands/cancel.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/recording.h"

namespace orvanta {
namespace {

struct ScopeCase {
  const char* args;          // arguments of cancel_operation
  std::vector<bool> marked;  // for tokens organize, cleanup, cleanup, faces
};

class CancelScopes : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(CancelScopes, MarksTheTokensOfTheScope) {
  Registry registry;
  register_cancel_commands(registry);
  // Two tokens share the name cleanup, so the row expecting {false, true, true, false} shows that
  // a scope reaches both holders of a name, not just the first.
  std::vector<std::shared_ptr<CancelToken>> tokens = {register_operation("organize"), register_operation("cleanup"),
                                                      register_operation("cleanup"), register_operation("faces")};
  auto a = testing::call(registry, "cancel_operation", GetParam().args);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, R"({"cancelled":true,"message":"操作已取消"})");
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i]->is_cancelled(), GetParam().marked[i]) << GetParam().args << " token " << i;
    unregister_operation(tokens[i]);
  }
  EXPECT_FALSE(has_running_operations());
}

// A missing scope and a null one both cancel all four. A string has to match the name exactly:
// Organize with a capital marks nothing, yet the answer is still the success text.
INSTANTIATE_TEST_SUITE_P(Cancel, CancelScopes,
                         ::testing::Values(ScopeCase{R"({})", {true, true, true, true}},
                                           ScopeCase{R"({"scope":null})", {true, true, true, true}},
                                           ScopeCase{R"({"scope":"organize"})", {true, false, false, false}},
                                           ScopeCase{R"({"scope":"cleanup"})", {false, true, true, false}},
                                           ScopeCase{R"({"scope":"Organize"})", {false, false, false, false}},
                                           ScopeCase{R"({"scope":""})", {false, false, false, false}},
                                           ScopeCase{R"({"scope":"nosuch"})", {false, false, false, false}}));

}  // namespace
}  // namespace orvanta
