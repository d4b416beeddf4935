#pragma once
// The compiled-in application configuration: identity, the one window, the content-security
// policies, the table of granted window-shell operations and the window icon. There is no
// configuration file: everything here is a constant of the build.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.h"
#include "util/result.h"

namespace orvanta {

inline constexpr const char* PRODUCT_NAME = "Orvanta";
// The version is CMake's project(VERSION), handed in by the build.
#ifndef ORVANTA_VERSION
#error "ORVANTA_VERSION comes from CMakeLists.txt's project(VERSION)"
#endif
inline constexpr const char* APP_VERSION = ORVANTA_VERSION;
inline constexpr const char* APP_IDENTIFIER = "com.orvanta.desktop";
inline constexpr const char* APP_DESCRIPTION = "一站式全域文件治理与数字化资产规整工具";
inline constexpr const char* PACKAGE_NAME = "orvanta";
inline constexpr const char* APP_AUTHORS = "The Orvanta developers";

// The application's own origin; local storage hangs on it, so it never changes.
inline constexpr const char* APP_ORIGIN = "orvanta://localhost";
inline constexpr const char* APP_URL = "orvanta://localhost/";
inline constexpr const char* DEV_URL = "http://localhost:8080/";
// The update service; the policies name it because the back end's update check talks to it.
inline constexpr const char* UPDATE_ORIGIN = "https://updates.orvanta.app";

// The one window as the shell builds it (centred, visible and focused at creation).
struct WindowConfig {
  std::string label = "main";
  std::string title = PRODUCT_NAME;
  int width = 1280, height = 800;
  int min_width = 900, min_height = 600;
  bool decorations = false;  // the front end draws its own title bar
  bool resizable = true;
  bool devtools = false;
};

// The production policy and the one used when the pages come from the development server.
std::string production_csp();
std::string development_csp();

// Window-shell operations the front end may call, as "shell:<group>.<operation>" names.
// Everything else in the shell: namespace is refused. The window's dispatcher
// (platform/gtk/shell_ops.cpp) has one handler per name here, checked when it is compiled.
inline constexpr auto GRANTED_SHELL_OPERATIONS = std::to_array<std::string_view>({
    // read-only queries
    "shell:app.getName",
    "shell:app.getVersion",
    "shell:window.innerSize",
    "shell:window.outerSize",
    "shell:window.scaleFactor",
    "shell:window.isMaximized",
    "shell:window.isMinimized",
    "shell:window.isVisible",
    "shell:window.isFocused",
    "shell:window.title",
    "shell:tray.isAvailable",
    // the title bar's operations
    "shell:window.close",
    "shell:window.destroy",
    "shell:window.hide",
    "shell:window.maximize",
    "shell:window.minimize",
    "shell:window.startDragging",
    "shell:window.unmaximize",
    // native dialogs
    "shell:dialog.message",
    "shell:dialog.open",
    "shell:dialog.save",
});
std::span<const std::string_view> granted_shell_operations();
bool is_shell_operation(std::string_view command);
// The access check for a shell operation: granted, called from window `main`, and from a page
// of the application's own origin. Fails with "Command {} not allowed by ACL" otherwise.
Status check_shell_call(std::string_view command, std::string_view window_label, bool own_origin);

// True for a URL of the application's own origin (scheme and host exactly, then a path).
bool is_app_url(std::string_view url);

struct AppIcon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};
// The application icon as raw RGBA pixels (256 x 256).
AppIcon app_icon();

struct AppContext {
  WindowConfig window;
  std::string csp;  // the policy the asset protocol attaches to HTML answers
  std::string dev_url;
  const AssetTable* assets = nullptr;
  AppIcon icon;
};

// Assembles the context from the constants and the asset table. Fails (none) only on a table
// without a page or a development URL that does not parse.
std::optional<AppContext> build_context(const AssetTable* assets);

}  // namespace orvanta
