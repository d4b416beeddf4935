/*
 * Turns the JSON that pages send for a file dialog into typed options, and file extensions into
 * glob patterns. Reading is lenient throughout: a value of the wrong type falls back to its
 * default and does not fail the call.
 */
#include "app/dialog_options.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(DialogOptions, ReadsWhatThePagesSend) {
  auto o = read_dialog_options(json::parse(R"({"options":{"directory":true,"multiple":true,"title":"选择文件夹"}})"));
  EXPECT_TRUE(o.directory);
  EXPECT_TRUE(o.multiple);
  EXPECT_EQ(o.title, "选择文件夹");
  EXPECT_TRUE(o.filters.empty());

  o = read_dialog_options(json::parse(
      R"({"options":{"filters":[{"name":"ONNX 模型","extensions":["onnx","ORT"]},{"name":"全部","extensions":["*"]}]}})"));
  EXPECT_FALSE(o.directory);
  ASSERT_EQ(o.filters.size(), 2u);
  EXPECT_EQ(o.filters[0].name, "ONNX 模型");
  EXPECT_EQ(o.filters[0].patterns, (std::vector<std::string>{"*.[oO][nN][nN][xX]", "*.[oO][rR][tT]"}));
  EXPECT_EQ(o.filters[1].patterns, (std::vector<std::string>{"*"}));

  // Options at the top level, wrong types and junk are tolerated.
  o = read_dialog_options(json::parse(
      R"({"multiple":"yes","directory":1,"title":5,"defaultPath":"/home/u","filters":[3,{"extensions":[7,""]}]})"));
  EXPECT_FALSE(o.multiple);
  // Only a real JSON boolean counts, so neither 1 nor "yes" switches an option on.
  EXPECT_FALSE(o.directory);
  EXPECT_EQ(o.title, "");
  EXPECT_EQ(o.default_path, "/home/u");
  // The number 3 is dropped, while the object stays as a filter even though none of its extensions
  // is usable.
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_TRUE(o.filters[0].patterns.empty());
  EXPECT_FALSE(read_dialog_options(json()).multiple);
}

TEST(DialogOptions, PatternsMatchAnyCaseAndTakeGlobCharactersLiterally) {
  EXPECT_EQ(any_case_pattern("jpg"), "*.[jJ][pP][gG]");
  EXPECT_EQ(any_case_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(any_case_pattern("mp4"), "*.[mM][pP]4");
  // Glob characters go into brackets, where they stand for themselves. A lone "*" is the exception
  // and keeps meaning all files.
  EXPECT_EQ(any_case_pattern("a*b?"), "*.[aA][*][bB][?]");
  EXPECT_EQ(any_case_pattern("*"), "*");
}

}  // namespace
}  // namespace orvanta
