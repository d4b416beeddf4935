/*
 * Brings the application up in a fixed order. run_app starts logging, opens and purges the log
 * store, fills the registry, and gives the shell its callbacks before building the context and
 * entering the event loop. The shell later calls setup_app, which starts the geodata loader and
 * the updater steps and then builds the tray.
 */
#include "app/startup.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "app/app_hooks.h"
#include "app/assets.h"
#include "app/commands_table.h"
#include "geocode/loader.h"
#include "util/log.h"

namespace orvanta {
namespace {
// Lives on the stack of create_context and only borrows `build`; the join there keeps both alive
// until the thread is done.
struct ContextJob {
  const std::function<std::optional<AppContext>()>* build;
  std::optional<AppContext> result;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception leaving a thread's start function would terminate the process, so it is turned
  // into an empty result, which create_context reports with its own exit code.
  try {
    job->result = (*job->build)();
  } catch (...) {
    job->result.reset();
  }
  return nullptr;
}
}  // namespace

AppContext create_context(const std::function<std::optional<AppContext>()>& build) {
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // pthread_create returns its error code and does not set errno, hence strerror(rc).
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::abort();
  }
  // Only after the join may the result be read.
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "creating the generated application context failed\n");
    std::fflush(stderr);
    std::exit(EXIT_CONTEXT_FAILED);
  }
  return std::move(*job.result);
}

std::optional<std::string> setup_app(AppHandle& app) {
  std::optional<std::filesystem::path> resources = app.resource_dir();  // a failure means none
  auto& hooks = app_hooks();
  try {
    geocode::spawn_geodata_loader(resources, hooks.load_geodata);
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn the geodata loader thread: %s\n", e.what());
    std::abort();
  }
  hooks.finish_installed_update(app);
  hooks.spawn_startup_update_check(app);

  std::vector<TrayMenuItem> items(TRAY_MENU_ITEMS.begin(), TRAY_MENU_ITEMS.end());
  // Static, so the pointer handed to build_tray stays valid after this function returns. An icon
  // without pixels is passed as null.
  static const AppIcon icon = app_icon();
  const AppIcon* default_icon = icon.rgba.empty() ? nullptr : &icon;
  if (auto err = app.build_tray(TRAY_ID, TRAY_TOOLTIP, items, default_icon)) return err;
  return std::nullopt;
}

int run_app(Shell& shell) {
  log::init_from_env();
  log::info("orvanta", "Orvanta启动");

  auto& hooks = app_hooks();
  std::shared_ptr<audit_log::AppState> state = hooks.init_log_store();
  // A null state skips the purge here and the log commands below, but start-up continues.
  if (state) hooks.purge_expired_logs(*state);

  // The registry lives as long as the process: replies may still run after the loop ends.
  static Registry* registry = new Registry();
  // The registry is filled before the invoke handler that reads it is installed.
  register_all_commands(*registry, state.get());

  shell.set_single_instance(&on_second_instance);
  shell.set_setup_hook(&setup_app);
  shell.set_window_event_hook(&handle_window_event);
  shell.manage_state(state);
  shell.set_invoke_handler([](Request request) { dispatch(*registry, std::move(request)); });

  AppContext context = create_context([] { return build_context(&embedded_assets()); });
  return shell.run(std::move(context));
}

}  // namespace orvanta
