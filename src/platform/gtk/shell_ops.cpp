/*
 * Answers the page's window-shell calls by name. A fixed table pairs each operation with a small
 * handler; run_shell_operation scans it, refuses entries that need a main window when there is
 * none, and runs the match. Queries and window actions answer before they return, while a dialog
 * that is shown carries a heap copy of the reply to its response handler, which answers and frees
 * it. A compile-time check ties the table to the granted list. The handlers call GTK directly, so
 * they belong on the thread that runs its main loop.
 */
#include "platform/gtk/shell_ops.h"

#include <fmt/format.h>

#include <cctype>
#include <vector>

#include "app/app_config.h"
#include "app/dialog_options.h"
#include "app/dialog_seam.h"
#include "platform/gtk/main_queue.h"

namespace orvanta::platform::gtk {
namespace {

// The fallback covers a missing key, a value that is not a string, and args that are no object. An
// empty string that is present counts as a value and is returned as it is.
std::string str_opt(const json& args, const char* key, const std::string& fallback = {}) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it != args.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}
// Accepts both shapes of call: {"options": {"title": "x"}} and plain {"title": "x"} lead to the
// same lookup. The reference points into args or at the static empty object, so it must not be
// used after args is gone.
const json& options_of(const json& args) {
  static const json empty = json::object();
  auto it = args.is_object() ? args.find("options") : args.end();
  if (it != args.end() && it->is_object()) return *it;
  return args.is_object() ? args : empty;
}

// The patterns of one filter are alternatives: matching one of them is enough for a file to be
// listed.
void add_filters(GtkFileChooser* chooser, const DialogOptions& opts) {
  for (const auto& f : opts.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

// Travels through the signal's user data as a raw pointer. The response handler takes it into a
// unique_ptr, so the reply is freed on every way out of the handler.
struct DialogCall {
  Reply reply;
  bool multiple = false;
};

// The answer's shape depends on the request: picking /a and /b with multiple gives ["/a", "/b"],
// picking /a alone without it gives "/a", and cancelling gives null. If no accepted file has a
// local path, multiple gives an empty array and single gives null.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  ojson answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    ojson paths = ojson::array();
    for (GSList* l = files; l; l = l->next) {
      gchar* p = g_file_get_path(G_FILE(l->data));
      if (p) paths.push_back(std::string(p));  // files without a local path are dropped
      g_free(p);
    }
    // The caller owns both the list and a reference to each file in it, so both are released here.
    g_slist_free_full(files, g_object_unref);
    if (call->multiple) {
      answer = paths;
    } else if (!paths.empty()) {
      answer = paths.front();
    }
  }
  call->reply.ok(answer);
  // A native chooser is not a widget and no window owns it: this drops the reference held since it
  // was created.
  g_object_unref(dialog);
}

void file_dialog(ShellOpsHost& host, const json& args, const Reply& reply, bool save) {
  // With a test answer at hand the reply goes out at once and no GTK object is created.
  if (auto answer = take_test_dialog_answer()) return reply.ok(*answer);
  DialogOptions opts = read_dialog_options(args);
  // Folder and multiple selection apply to opening only; a save yields a single path whatever the
  // options say.
  bool directory = !save && opts.directory;
  bool multiple = !save && opts.multiple;
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = !opts.title.empty() ? opts.title : save ? "保存" : "打开";
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), host.main_window(), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const std::string& def = opts.default_path;
  if (!def.empty()) {
    if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, def.c_str());
    } else if (save) {
      gchar* base = g_path_get_basename(def.c_str());
      gchar* dir = g_path_get_dirname(def.c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(base);
      g_free(dir);
    }
  }
  add_filters(chooser, opts);
  auto* call = new DialogCall{reply, multiple};
  // Connected before the dialog is shown; from here the call object belongs to the response
  // handler.
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), call);
  // Shown without a nested main loop; the answer comes with the response.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void message_dialog(ShellOpsHost& host, const json& args, const Reply& reply) {
  const json& opts = options_of(args);
  // The message may stand beside the options or inside them, and the outer one wins. Title and
  // kind are read from the options alone.
  std::string message = str_opt(args, "message", str_opt(opts, "message"));
  std::string title = str_opt(opts, "title", PRODUCT_NAME);
  std::string kind = str_opt(opts, "kind", "info");
  // An unknown kind is shown as plain information.
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  // The message is passed as an argument to "%s", so a percent sign in it is shown and not read as
  // a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(host.main_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto* call = new DialogCall{reply, false};
  // The response id is ignored: closing the window through its frame also emits a response, so the
  // page gets true either way.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                     std::unique_ptr<DialogCall> c(static_cast<DialogCall*>(data));
                     c->reply.ok(true);
                     // GTK holds its own reference to a top-level window, so the dialog goes away
                     // only when destroyed.
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   call);
  gtk_widget_show(dialog);
}

// GTK measures in logical pixels while the answer is in device pixels: 800 by 600 at scale 2
// becomes 1600 by 1200.
ojson size_of(GtkWindow* w) {
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  return ojson{{"width", width * scale}, {"height", height * scale}};
}

// The main window is none for the operations that do not need it.
using Handler = void (*)(ShellOpsHost& host, GtkWindow* w, const json& args, const Reply& reply);
// needs_window is a promise to the handler: when it is true, run gets a window that is not null.
// The handlers capture nothing, which lets them convert to plain function pointers in a constexpr
// table.
struct ShellOp {
  std::string_view name;
  bool needs_window;
  Handler run;
};

// One handler per granted operation (GRANTED_SHELL_OPERATIONS in app/app_config.h).
constexpr ShellOp kShellOps[] = {
    {"shell:app.getName", false, [](ShellOpsHost&, GtkWindow*, const json&, const Reply& r) { r.ok(PRODUCT_NAME); }},
    {"shell:app.getVersion", false, [](ShellOpsHost&, GtkWindow*, const json&, const Reply& r) { r.ok(APP_VERSION); }},
    {"shell:tray.isAvailable", false,
     [](ShellOpsHost& host, GtkWindow*, const json&, const Reply& r) { r.ok(host.tray_available()); }},
    {"shell:window.innerSize", true,
     [](ShellOpsHost&, GtkWindow* w, const json&, const Reply& r) { r.ok(size_of(w)); }},
    {"shell:window.outerSize", true,
     [](ShellOpsHost&, GtkWindow* w, const json&, const Reply& r) { r.ok(size_of(w)); }},
    {"shell:window.scaleFactor", true,
     [](ShellOpsHost&, GtkWindow* w, const json&, const Reply& r) {
       r.ok(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
     }},
    {"shell:window.isMaximized", true,
     [](ShellOpsHost&, GtkWindow* w, const json&, const Reply& r) { r.ok(gtk_window_is_maximized(w) != FALSE); }},
    {"shell:window.isMinimized", true,
     [](ShellOpsHost& host, GtkWindow*, const json&, const Reply& r) { r.ok(host.window_iconified()); }},
    {"shell:window.isVisible", true,
     [](ShellOpsHost&, GtkWindow* w, const json&, const Reply& r) {
       // This is the flag that show and hide set; a minimized or covered window still counts as
       // visible.
       r.ok(gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE);
     }},
    {"shell:window.isFocused", true,
     [](ShellOpsHost&, GtkWindow* w, const json&, const Reply& r) { r.ok(gtk_window_is_active(w) != FALSE); }},
    {"shell:window.title", true,
     [](ShellOpsHost&, GtkWindow* w, const json&, const Reply& r) {
       // A window without a title gives null, which must not reach the std::string constructor.
       r.ok(std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
     }},
    {"shell:window.minimize", true,
     [](ShellOpsHost&, GtkWindow* w, const json&, const Reply& r) {
       // Only a request to the window manager: the answer does not wait for the change, and a
       // state query right after may still see the old state. The same holds for maximize and
       // unmaximize.
       gtk_window_iconify(w);
       r.ok(nullptr);
     }},
    {"shell:window.maximize", true,
     [](ShellOpsHost&, GtkWindow* w, const json&, const Reply& r) {
       gtk_window_maximize(w);
       r.ok(nullptr);
     }},
    {"shell:window.unmaximize", true,
     [](ShellOpsHost&, GtkWindow* w, const json&, const Reply& r) {
       gtk_window_unmaximize(w);
       r.ok(nullptr);
     }},
    {"shell:window.hide", true,
     [](ShellOpsHost&, GtkWindow* w, const json&, const Reply& r) {
       gtk_widget_hide(GTK_WIDGET(w));
       r.ok(nullptr);
     }},
    {"shell:window.startDragging", true,
     [](ShellOpsHost& host, GtkWindow* w, const json&, const Reply& r) {
       // The window manager needs the button, screen position and time of the press that started
       // the drag. With no button down nothing moves, and the page still gets its answer.
       if (const GdkEventButton* ev = host.last_button_press()) {
         gtk_window_begin_move_drag(w, static_cast<gint>(ev->button), static_cast<gint>(ev->x_root),
                                    static_cast<gint>(ev->y_root), ev->time);
       }
       r.ok(nullptr);
     }},
    // Both go through the close hook: a running task keeps the window open. The answer goes
    // out first, while the page still exists.
    {"shell:window.close", true,
     [](ShellOpsHost& host, GtkWindow*, const json&, const Reply& r) {
       r.ok(nullptr);
       // The queued function holds host by reference, so host must still exist when it runs.
       MainQueue::get().push([&host] { host.request_close(); });
     }},
    {"shell:window.destroy", true,
     [](ShellOpsHost& host, GtkWindow*, const json&, const Reply& r) {
       r.ok(nullptr);
       MainQueue::get().push([&host] { host.request_close(); });
     }},
    {"shell:dialog.open", true,
     [](ShellOpsHost& host, GtkWindow*, const json& args, const Reply& r) { file_dialog(host, args, r, false); }},
    {"shell:dialog.save", true,
     [](ShellOpsHost& host, GtkWindow*, const json& args, const Reply& r) { file_dialog(host, args, r, true); }},
    {"shell:dialog.message", true,
     [](ShellOpsHost& host, GtkWindow*, const json& args, const Reply& r) { message_dialog(host, args, r); }},
};

constexpr bool has_handler(std::string_view name) {
  for (const auto& op : kShellOps) {
    if (op.name == name) return true;
  }
  return false;
}
constexpr bool is_granted(std::string_view name) {
  for (auto g : GRANTED_SHELL_OPERATIONS) {
    if (g == name) return true;
  }
  return false;
}
// Checks inclusion both ways, then the counts. The counts matter for repeats: a, b against a, a, b
// passes both loops, and only 2 against 3 shows the difference.
constexpr bool every_granted_name_has_a_handler() {
  for (auto g : GRANTED_SHELL_OPERATIONS) {
    if (!has_handler(g)) return false;
  }
  for (const auto& op : kShellOps) {
    if (!is_granted(op.name)) return false;
  }
  return std::size(kShellOps) == GRANTED_SHELL_OPERATIONS.size();
}
static_assert(every_granted_name_has_a_handler(),
              "GRANTED_SHELL_OPERATIONS (app/app_config.h) and kShellOps must name the same operations, once each");

}  // namespace

void run_shell_operation(ShellOpsHost& host, const std::string& name, const json& args, const Reply& reply) {
  GtkWindow* w = host.main_window();
  for (const auto& op : kShellOps) {
    if (op.name != name) continue;
    // Tested before the handler runs, since the handlers of such entries use the window without
    // checking it again.
    if (op.needs_window && w == nullptr) return reply.error("window main not found");
    return op.run(host, w, args, reply);
  }
  // Reached only when no table entry has exactly this name; the comparison is case-sensitive.
  reply.error(fmt::format("Command {} not allowed by ACL", name));
}

}  // namespace orvanta::platform::gtk
