/*
 * Pins down the path helpers for last component, joining and extension on plain strings, without
 * creating any files.
 */
#include "util/paths.h"

#include <gtest/gtest.h>

namespace orvanta::paths {
namespace {

// A trailing slash or "/." is skipped, so "/a/b/." gives b; a path that ends in ".." or holds no
// name gives no value, not an empty string.
TEST(LastComponent, LikeAFileName) {
  EXPECT_EQ(last_component("/a/b.jpg"), "b.jpg");
  EXPECT_EQ(last_component("/a/b.jpg/"), "b.jpg");
  EXPECT_EQ(last_component("/a/b/."), "b");
  EXPECT_EQ(last_component("/a/.."), std::nullopt);
  EXPECT_EQ(last_component("/"), std::nullopt);
  EXPECT_EQ(last_component(""), std::nullopt);
  EXPECT_EQ(last_component("b.jpg"), "b.jpg");
  EXPECT_EQ(last_component("a//b"), "b");
  EXPECT_EQ(last_component("."), std::nullopt);
  EXPECT_EQ(last_component(".hidden"), ".hidden");
}

// An empty base acts like the root.
TEST(Join, OneSlashBetween) {
  EXPECT_EQ(join("/a", "b"), "/a/b");
  EXPECT_EQ(join("/a/", "b"), "/a/b");
  EXPECT_EQ(join("/", "b"), "/b");
  EXPECT_EQ(join("", "b"), "/b");
}

// A leading dot starts a hidden name, not an extension.
TEST(LowerExtension, AsciiLowerCaseOfTheLastExtension) {
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {
      {"photo.JPG", "jpg"}, {"a.tar.GZ", "gz"}, {"/x/y.Jpeg", "jpeg"}, {"README", ""},  {".jpg", ""},
      {"/a/.jpg", ""},      {"a.", ""},         {"/x.jpg/y", ""},      {"名.ÄB", "Äb"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_extension(c.name), c.ext) << c.name;
}

}  // namespace
}  // namespace orvanta::paths
