/*
 * Pins down which shell calls are let through, which addresses count as the app's own, what both
 * content policies say and what the window's context holds. The context tests feed
 * embedded_assets() to build_context, directly or through create_context, which runs the builder
 * on its own thread and hands back the result. A builder that yields nothing or throws must end
 * the process, so those cases run as death tests.
 */
#include "app/app_config.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/startup.h"

namespace orvanta {
namespace {

TEST(AppConfig, ShellOperationsAreCheckedAgainstTheGrantedTable) {
  // A call passes when three things hold together: the operation is granted, the window label is
  // main and the page is the app's own. The two minimize rows marked below each change one factor
  // of the first row, so a failure tells which check broke.
  struct Case {
    const char* command;
    const char* label;
    bool own_origin;
    bool allowed;
  } cases[] = {
      {"shell:window.minimize", "main", true, true},
      {"shell:window.startDragging", "main", true, true},
      {"shell:dialog.open", "main", true, true},
      {"shell:window.close", "main", true, true},
      {"shell:window.setSize", "main", true, false},
      {"shell:window.show", "main", true, false},
      {"shell:window.setFocus", "main", true, false},
      {"shell:webview.create", "main", true, false},
      {"shell:window.minimize", "other", true, false},  // window main only
      {"shell:window.minimize", "main", false, false},  // own pages only
      {"shell:", "main", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = check_shell_call(c.command, c.label, c.own_origin);
    if (c.allowed) {
      EXPECT_TRUE(r.ok());
    } else {
      ASSERT_FALSE(r.ok());
      // The refusal text is the same whichever check failed, and it names the whole command with
      // its "shell:" prefix.
      EXPECT_EQ(r.error, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(AppConfig, TheGrantedTableHoldsTheTitleBarAndDialogOperations) {
  const auto& g = granted_shell_operations();
  for (const char* op : {"shell:window.close", "shell:window.destroy", "shell:window.hide", "shell:window.maximize",
                         "shell:window.minimize", "shell:window.startDragging", "shell:window.unmaximize",
                         "shell:dialog.message", "shell:dialog.open", "shell:dialog.save"}) {
    EXPECT_NE(std::find(g.begin(), g.end(), op), g.end()) << op;
  }
  // Besides these, only queries: nothing that shows, moves, resizes or creates a window.
  for (auto op : g) {
    EXPECT_TRUE(is_shell_operation(op));
    // The search is by substring and case-sensitive: "set" catches setSize and setFocus,
    // "Position" any name with that capital P. A harmless query whose name contains one of these
    // words would fail here too.
    for (const char* word : {"set", "show", "create", "Position", "center"}) {
      EXPECT_EQ(op.find(word), std::string_view::npos) << op;
    }
  }
  EXPECT_FALSE(is_shell_operation("open_url"));
  // This name starts with "shell" but has no colon, so matching on the bare word would wrongly
  // take it for a window operation.
  EXPECT_FALSE(is_shell_operation("shell_command"));
}

// The version is written once, in CMakeLists.txt's project(VERSION).
TEST(AppConfig, VersionIsTheProjectVersion) {
  // The file is read when the test runs, so the source tree has to be present then, not just the
  // built binary.
  std::ifstream in(std::string(ORVANTA_SOURCE_DIR) + "/CMakeLists.txt");
  ASSERT_TRUE(in.is_open());
  std::stringstream text;
  text << in.rdbuf();
  std::smatch m;
  const std::string cmake = text.str();
  // The group takes digits and dots: "project(orvanta VERSION 1.2.3" gives "1.2.3". The pattern
  // wants single spaces, so a reformatted project line fails here even when the version agrees.
  ASSERT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\(orvanta VERSION ([0-9.]+))")));
  EXPECT_EQ(APP_VERSION, m[1].str());
}

TEST(AppConfig, OwnOriginIsSchemeAndHostExactly) {
  struct Case {
    const char* url;
    bool own;
  } cases[] = {
      {"orvanta://localhost/", true},   {"orvanta://localhost/settings?x=1", true},
      {"orvanta://localhost", true},    {"orvanta://localhost.evil/", false},
      {"orvanta://localhostx/", false}, {"orvanta://other/", false},
      {"http://localhost/", false},     {"ORVANTA://localhost/", false},
      {"about:blank", false},           {"", false},
  };
  // The "localhost.evil" and "localhostx" rows show why comparing a prefix is not enough: after
  // the host the address must end or go on with "/".
  for (const auto& c : cases) EXPECT_EQ(is_app_url(c.url), c.own) << c.url;
}

TEST(AppConfig, PoliciesDifferOnlyWhereDevelopmentNeedsIt) {
  std::string prod = production_csp();
  EXPECT_EQ(prod.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(prod.find("localhost"), std::string::npos);
  // The closing semicolon is part of the searched text, so an extra source added to the directive
  // makes the search fail.
  EXPECT_NE(prod.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(prod.find("img-src 'self' data: blob:;"), std::string::npos);
  EXPECT_NE(prod.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
  // The page has no frames, and no page may frame it.
  EXPECT_NE(prod.find("frame-src 'none';"), std::string::npos);
  EXPECT_NE(prod.find("frame-ancestors 'none';"), std::string::npos);
  // The leading space makes the update origin a source of its own, and it must be the last one: a
  // directive added after it fails here.
  EXPECT_TRUE(prod.ends_with(std::string(" ") + UPDATE_ORIGIN));
  std::string dev = development_csp();
  EXPECT_NE(dev.find("script-src 'self' 'unsafe-eval' http://localhost:8080;"), std::string::npos);
  EXPECT_NE(dev.find("ws://localhost:8080"), std::string::npos);
  EXPECT_TRUE(dev.ends_with(std::string(" ") + UPDATE_ORIGIN));
}

TEST(AppConfig, ContextCarriesWindowPolicyAndIcon) {
  EXPECT_FALSE(build_context(nullptr).has_value());
  AssetTable empty{};
  // A table without entries is refused just like a null pointer, so callers have one failure to
  // handle: no context.
  EXPECT_FALSE(build_context(&empty).has_value());

  auto ctx = build_context(&embedded_assets());
  ASSERT_TRUE(ctx.has_value());
  EXPECT_EQ(ctx->window.label, "main");
  EXPECT_EQ(ctx->window.title, "Orvanta");
  EXPECT_EQ(ctx->window.width, 1280);
  EXPECT_EQ(ctx->window.height, 800);
  EXPECT_EQ(ctx->window.min_width, 900);
  EXPECT_EQ(ctx->window.min_height, 600);
  EXPECT_FALSE(ctx->window.decorations);
  EXPECT_FALSE(ctx->window.devtools);
  EXPECT_EQ(ctx->csp, production_csp());
  EXPECT_EQ(ctx->icon.width, 256);
  EXPECT_EQ(ctx->icon.height, 256);
  // Four bytes per pixel: 256 * 256 * 4 = 262144.
  EXPECT_EQ(ctx->icon.rgba.size(), 262144u);
  // Transparent corners, an opaque middle.
  EXPECT_EQ(ctx->icon.rgba[3], 0);
  // The pixel at column 128, row 128 is number 128 * 256 + 128 = 32896, and its alpha is byte
  // 32896 * 4 + 3 = 131587. Index 3 above is the alpha of the first pixel.
  EXPECT_EQ(ctx->icon.rgba[(128 * 256 + 128) * 4 + 3], 255);
}

TEST(ContextThread, BuildsOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  // The builder runs on the thread under test, so it can ask for that thread's own stack size. It
  // writes to a local of this function, which works because create_context returns only after the
  // builder has finished.
  AppContext ctx = create_context([&]() -> std::optional<AppContext> {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    // pthread_getattr_np may allocate inside the attribute object, so it has to be destroyed.
    pthread_attr_destroy(&attr);
    return build_context(&embedded_assets());
  });
  EXPECT_GE(stack, CONTEXT_THREAD_STACK);
  EXPECT_NE(ctx.assets, nullptr);
}

TEST(ContextThreadDeathTest, NoContextEndsTheProcessWith101) {
  // The threadsafe style starts the test binary afresh for the child instead of carrying on after
  // a bare fork, which matters because create_context starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(create_context([]() -> std::optional<AppContext> { return std::nullopt; }),
              ::testing::ExitedWithCode(101), "creating the generated application context failed");
  // An exception leaving a thread's function would end the process by std::terminate, a signal and
  // not an exit code. It must therefore be caught there and end like an empty result.
  EXPECT_EXIT(create_context([]() -> std::optional<AppContext> { throw std::bad_alloc(); }),
              ::testing::ExitedWithCode(101), "creating the generated application context failed");
}

}  // namespace
}  // namespace orvanta
