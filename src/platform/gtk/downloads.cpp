// Files the page saves (the log text): a native save dialog decides where they go.
#include <filesystem>
#include <optional>
#include <string>

#include "app/bridge.h"
#include "app/dialog_seam.h"
#include "platform/gtk/gtk_shell_private.h"
#include "util/log.h"

namespace orvanta::platform::gtk {
namespace {

// Gives the download its destination, or cancels it, and drops the reference the dialog held.
void finish_download(WebKitDownload* d, const std::optional<std::string>& target) noexcept {
  if (target) {
    // The dialog asked before replacing an existing file.
    webkit_download_set_allow_overwrite(d, TRUE);
    webkit_download_set_destination(d, target->c_str());
    guarded("finish_download", [&] { log::info(LOG_TARGET, "保存下载: {}", *target); });
  } else {
    webkit_download_cancel(d);
  }
  g_object_unref(d);
}

}  // namespace

void GtkShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkShell::on_decide_destination), self);
}

// A file the page saves (the log text) goes where the user says in the native save dialog;
// the download waits for the answer and is cancelled when the dialog is.
gboolean GtkShell::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self) {
  try {
    static_cast<GtkShell*>(self)->ask_destination(download, suggested ? suggested : "");
  } catch (...) {
    // The download is held (and later finished) only after the last step that can fail.
    log_callback_failure("on_decide_destination");
    webkit_download_cancel(download);
  }
  return TRUE;
}

void GtkShell::ask_destination(WebKitDownload* download, const char* suggested) {
  const char* dl = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::filesystem::path dir = dl ? dl : g_get_home_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A free, clean name in the download folder is what the dialog proposes.
  auto proposal = download_destination(dir, suggested);
  std::string folder = proposal.parent_path().string();
  std::string name = proposal.filename().string();

  if (auto answer = take_test_dialog_answer()) {
    auto target = answer->is_string() ? std::optional<std::string>(answer->get<std::string>()) : std::nullopt;
    g_object_ref(download);
    finish_download(download, target);
    return;
  }
  g_object_ref(download);  // until the answer
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("保存", main_.window, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  g_object_set_data(G_OBJECT(dialog), "orvanta-download", download);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                     auto* dl = static_cast<WebKitDownload*>(g_object_get_data(G_OBJECT(d), "orvanta-download"));
                     std::optional<std::string> target;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* p = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         // A name that cannot be taken cancels the download.
                         guarded("save dialog response", [&] { target = std::string(p); });
                         g_free(p);
                       }
                     }
                     finish_download(dl, target);
                     g_object_unref(d);
                   }),
                   nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace orvanta::platform::gtk
