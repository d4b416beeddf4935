// The tray icon and its menu.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/window_rules.h"
#include "platform/gtk/gtk_shell_private.h"
#include "util/log.h"

namespace orvanta::platform::gtk {

// Returns nothing on success and the error text on failure.
std::optional<std::string> GtkShell::build_tray(const char* id, const char* tooltip,
                                                const std::vector<TrayMenuItem>& items, const AppIcon* icon) {
  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return std::string("failed to create the tray menu");
  for (const auto& item : items) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.caption);
    if (mi == nullptr) return fmt::format("failed to create the menu item {}", item.id);
    // Stores the pointer, not a copy, so the id strings must live as long as the menu.
    // on_tray_item reads it back under the same key.
    g_object_set_data(G_OBJECT(mi), "orvanta-id", const_cast<char*>(item.id));
    g_signal_connect(mi, "activate", G_CALLBACK(&GtkShell::on_tray_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    gtk_widget_show(mi);
  }
  tray_menu_ = menu;
  // A new menu starts with a floating reference; sinking it gives the shell a reference of its
  // own.
  g_object_ref_sink(menu);

  // The indicator takes an icon file, not pixels: write the icon into our runtime folder.
  std::string icon_path;
  if (icon != nullptr && icon_ != nullptr) {
    // A folder error is not reported here: the save below then fails, the path stays empty, and
    // the tray is still built.
    std::error_code ec;
    auto dir = instance_dir();
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    auto file = dir / "tray-icon.png";
    if (gdk_pixbuf_save(icon_, file.c_str(), "png", nullptr, nullptr)) icon_path = file.string();
  }
  indicator_ = app_indicator_new(id, icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator_ == nullptr) return std::string("failed to create the tray icon");
  app_indicator_set_title(indicator_, tooltip);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  // Connected before the status becomes active, so a connection change that follows is seen.
  g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&GtkShell::on_tray_connection),
                   this);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return std::nullopt;
}

void GtkShell::on_tray_connection(AppIndicator*, gboolean connected, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  // Set outside the guarded call, so the state is kept whatever happens to the log line.
  s->tray_connected_ = connected != FALSE;
  guarded("on_tray_connection", [s] { log::debug(LOG_TARGET, "托盘宿主: {}", s->tray_connected_ ? "已连接" : "无"); });
}

void GtkShell::on_tray_item(GtkMenuItem* item, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvanta-id"));
  // The id decides the action; an item without one does nothing.
  if (id) guarded("on_tray_item", [s, id] { handle_tray_menu_event(*s, id); });
}

}  // namespace orvanta::platform::gtk
