#include "platform/trash.h"

#include <gio/gio.h>

namespace orvanta::platform {

Status move_to_trash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* err = nullptr;
  const gboolean ok = g_file_trash(file, nullptr, &err);
  g_object_unref(file);
  if (ok) return Status::success();
  std::string text = err != nullptr && err->message != nullptr ? err->message : "unknown error";
  if (err != nullptr) g_error_free(err);
  return Status::failure(std::move(text));
}

}  // namespace orvanta::platform
