/*
 * Builds the application's constant context and answers access questions. build_context gathers
 * the production policy, the development URL, the drawn icon and a borrowed asset table into one
 * value. check_shell_call and is_app_url decide from their arguments and compiled-in constants
 * alone, so no call depends on an earlier one.
 */
#include "app/app_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace orvanta {

// Keep the script-src and style-src entries: add_nonces extends them per page and leaves a policy
// without the directive unchanged.
std::string production_csp() {
  return fmt::format(
      "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
      "frame-src 'none'; frame-ancestors 'none'; connect-src 'self' {}",
      UPDATE_ORIGIN);
}

std::string development_csp() {
  return fmt::format(
      "default-src 'self' http://localhost:8080; img-src 'self' data: blob:; "
      "style-src 'self' 'unsafe-inline' http://localhost:8080; "
      "script-src 'self' 'unsafe-eval' http://localhost:8080; "
      "connect-src 'self' ws://localhost:8080 http://localhost:8080 {}",
      UPDATE_ORIGIN);
}

std::span<const std::string_view> granted_shell_operations() { return GRANTED_SHELL_OPERATIONS; }

bool is_shell_operation(std::string_view command) { return command.substr(0, 6) == "shell:"; }

// A granted name called from another window or a foreign page is refused with the same message as
// an unlisted name.
Status check_shell_call(std::string_view command, std::string_view window_label, bool own_origin) {
  const auto& granted = granted_shell_operations();
  bool listed = std::find(granted.begin(), granted.end(), command) != granted.end();
  if (listed && window_label == "main" && own_origin) return Status::success();
  return Status::failure(fmt::format("Command {} not allowed by ACL", command));
}

bool is_app_url(std::string_view url) {
  std::string_view origin = APP_ORIGIN;
  if (url.substr(0, origin.size()) != origin) return false;
  auto rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/';
}

AppIcon app_icon() {
  // A rounded square in a blue-to-teal gradient with a white ring: drawn, not loaded, so the
  // executable carries no image file.
  constexpr int N = 256;
  AppIcon icon;
  icon.width = N;
  icon.height = N;
  icon.rgba.assign(static_cast<std::size_t>(N) * N * 4, 0);
  auto clamp01 = [](double v) { return std::clamp(v, 0.0, 1.0); };
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      double px = x + 0.5, py = y + 0.5;
      // Signed distance to a rounded square with margin 8 and corner radius 48.
      double qx = std::abs(px - N / 2.0) - (N / 2.0 - 8 - 48);
      double qy = std::abs(py - N / 2.0) - (N / 2.0 - 8 - 48);
      double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - 48;
      // Coverage fades over one pixel at the edge. On a middle row, px = 8.5 gives qx = 47.5 and
      // outside = -0.5, so opaque; px = 7.5 gives 0.5, so clear.
      double shape = clamp01(0.5 - outside);
      double t = clamp01((px + py) / (2.0 * N));
      double r = 0.16 + 0.02 * t, g = 0.42 + 0.30 * t, b = 0.90 - 0.25 * t;
      double d = std::hypot(px - N / 2.0, py - N / 2.0);
      // The band is centred on radius 64 with half-width 18: solid white from 46.5 to 81.5,
      // blended at both rims.
      double ring = clamp01(0.5 - (std::abs(d - 64) - 18));
      r = r * (1 - ring) + ring;
      g = g * (1 - ring) + ring;
      b = b * (1 - ring) + ring;
      auto* p = &icon.rgba[(static_cast<std::size_t>(y) * N + x) * 4];
      p[0] = static_cast<std::uint8_t>(std::lround(r * 255));
      p[1] = static_cast<std::uint8_t>(std::lround(g * 255));
      p[2] = static_cast<std::uint8_t>(std::lround(b * 255));
      p[3] = static_cast<std::uint8_t>(std::lround(shape * 255));
    }
  }
  return icon;
}

// The context keeps only the pointer, so the table must outlive it.
std::optional<AppContext> build_context(const AssetTable* assets) {
  if (assets == nullptr || find_asset(*assets, "/index.html") == nullptr) return std::nullopt;
  AppContext ctx;
  ctx.csp = production_csp();
  ctx.dev_url = DEV_URL;
  ctx.assets = assets;
  ctx.icon = app_icon();
  return ctx;
}

}  // namespace orvanta
