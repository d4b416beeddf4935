#include "platform/launcher.h"

#include <gio/gio.h>

#include <mutex>
#include <vector>

#include "util/log.h"

namespace orvanta::platform {
namespace {
constexpr const char* LOG_TARGET = "orvanta::platform::launcher";

std::string uri_of(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

std::filesystem::path containing_folder(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? path : parent;
}

class DesktopLauncher final : public Launcher {
 public:
  Status open_url(const std::string& url) override { return spawn_detached({"xdg-open", url}); }

  Status show_in_folder(const std::filesystem::path& path) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      log::debug(LOG_TARGET, "没有会话总线, 直接打开所在文件夹: {}", error ? error->message : "");
      g_clear_error(&error);
      return spawn_detached({"xdg-open", containing_folder(path).string()});
    }
    // The file manager may first have to be started by the bus: ask without waiting, and open
    // the folder instead when nobody answers the call.
    auto* fallback = new std::string(containing_folder(path).string());
    const gchar* uris[] = {nullptr, nullptr};
    std::string uri = uri_of(path);
    uris[0] = uri.c_str();
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &DesktopLauncher::show_items_done, fallback);
    g_object_unref(bus);
    return Status::success();
  }

 private:
  static void show_items_done(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
    GError* error = nullptr;
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    if (v != nullptr) {
      g_variant_unref(v);
      return;
    }
    log::debug(LOG_TARGET, "文件管理器未响应 ShowItems, 改为打开文件夹: {}", error ? error->message : "");
    g_clear_error(&error);
    if (Status s = spawn_detached({"xdg-open", *folder}); !s.ok()) log::warn(LOG_TARGET, "打开文件夹失败: {}", s.error);
  }
};

std::mutex& launcher_mu() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<Launcher>& launcher_slot() {
  static std::shared_ptr<Launcher> slot;
  return slot;
}
}  // namespace

Status spawn_detached(const std::vector<std::string>& argv) {
  std::vector<gchar*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const auto& a : argv) cargv.push_back(const_cast<gchar*>(a.c_str()));
  cargv.push_back(nullptr);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the child through an intermediate process
  // that it reaps at once, so the child is adopted by init and never becomes our zombie.
  gboolean ok = g_spawn_async(nullptr, cargv.data(), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr,
                              nullptr, nullptr, &error);
  if (!ok) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return Status::failure(std::move(text));
  }
  return Status::success();
}

Launcher& default_launcher() {
  static DesktopLauncher l;
  return l;
}

void set_launcher(std::shared_ptr<Launcher> l) {
  std::lock_guard lock(launcher_mu());
  launcher_slot() = std::move(l);
}

Launcher& launcher() {
  std::lock_guard lock(launcher_mu());
  if (launcher_slot()) return *launcher_slot();
  return default_launcher();
}

}  // namespace orvanta::platform
