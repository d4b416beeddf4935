// orvanta-net: the share program the application runs for its network-share commands. It
// speaks the command lines and the listing of `net use` and does the work through GVfs: a
// connected \\server\share is mounted as smb://server/share/ and reached through a link
// <share root>/<server>/<share> to the mount's local (FUSE) folder.
//
//   net use                                         list the linked shares
//   net use \\srv\sh [/user: NAME] /persistent:yes|no
//                                                   connect; with a NAME that is not blank,
//                                                   one line of standard input is the password
//   net use \\srv\sh /delete /y                     disconnect
//
// Exit status: 0 done, 1 a command line it does not know, 2 the work failed (message on
// standard error). The password is never written anywhere and GVfs is told never to keep it.
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/app_dirs.h"
#include "platform/share_program.h"
#include "platform/smb.h"

namespace fs = std::filesystem;
using namespace orvanta::platform;
using orvanta::Status;

namespace {

constexpr guint kMountSeconds = 60;

int fail(const std::string& message) {
  std::cerr << message << "\n";
  return 2;
}

// One line of standard input without its line end; nothing else is trimmed.
std::string read_password_line() {
  std::string line;
  for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

struct MountState {
  GMainLoop* loop = nullptr;
  std::optional<std::string> user;
  std::optional<std::string> domain;
  std::string password;
  int asked = 0;
  GError* error = nullptr;
};

void on_ask_password(GMountOperation* op, const char*, const char*, const char*, GAskPasswordFlags flags,
                     gpointer data) {
  auto* st = static_cast<MountState*>(data);
  // A second question means the first answer was refused: give up instead of asking again.
  if (st->asked++ > 0) {
    g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
    return;
  }
  if (!st->user) {
    if (flags & G_ASK_PASSWORD_ANONYMOUS_SUPPORTED) {
      g_mount_operation_set_anonymous(op, TRUE);
      g_mount_operation_reply(op, G_MOUNT_OPERATION_HANDLED);
    } else {
      g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
    }
    return;
  }
  g_mount_operation_set_anonymous(op, FALSE);
  g_mount_operation_set_username(op, st->user->c_str());
  if (st->domain) g_mount_operation_set_domain(op, st->domain->c_str());
  g_mount_operation_set_password(op, st->password.c_str());
  g_mount_operation_set_password_save(op, G_PASSWORD_SAVE_NEVER);
  g_mount_operation_reply(op, G_MOUNT_OPERATION_HANDLED);
}

void on_ask_question(GMountOperation* op, const char*, const char**, gpointer) {
  g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
}

void on_mounted(GObject* source, GAsyncResult* res, gpointer data) {
  auto* st = static_cast<MountState*>(data);
  g_file_mount_enclosing_volume_finish(G_FILE(source), res, &st->error);
  g_main_loop_quit(st->loop);
}

struct Timer {
  GCancellable* cancel;
  bool fired = false;
};

gboolean on_timeout(gpointer data) {
  auto* t = static_cast<Timer*>(data);
  t->fired = true;
  g_cancellable_cancel(t->cancel);
  return G_SOURCE_REMOVE;
}

std::string error_text(const GError* e) { return e && e->message ? e->message : "unknown error"; }

// Points <root>/<server>/<share> at `target`: a link under a temporary name, then renamed.
std::optional<std::string> place_link(const fs::path& link, const std::string& target) {
  if (Status s = ensure_private_dir(link.parent_path()); !s.ok()) return s.error;
  fs::path tmp = link.parent_path() / ("." + link.filename().string() + "." + std::to_string(::getpid()));
  ::unlink(tmp.c_str());
  if (::symlink(target.c_str(), tmp.c_str()) != 0) return std::strerror(errno);
  if (::rename(tmp.c_str(), link.c_str()) != 0) {
    std::string e = std::strerror(errno);
    ::unlink(tmp.c_str());
    return e;
  }
  return std::nullopt;
}

int connect(const ShareCommand& cmd) {
  auto target = split_share_target(cmd.target);
  if (!target) return fail("连接 " + cmd.target + " 失败: 不是 \\\\服务器\\共享 的形式");
  const auto& [server, share] = *target;
  if (!is_connectable_host(server) || !is_connectable_share(share)) {
    return fail("连接 " + cmd.target + " 失败: 不支持的服务器或共享名");
  }
  if (Status s = ensure_share_root(); !s.ok()) return fail("连接 " + cmd.target + " 失败: " + s.error);

  MountState st;
  const bool with_user = cmd.user && cmd.user->find_first_not_of(" \t\r\n") != std::string::npos;
  if (with_user) {
    auto [domain, user] = split_domain_user(*cmd.user);
    st.user = user;
    st.domain = domain;
    st.password = read_password_line();
  }

  const std::string uri = share_uri(server, share);
  GFile* file = g_file_new_for_uri(uri.c_str());
  GMountOperation* op = g_mount_operation_new();
  g_mount_operation_set_password_save(op, G_PASSWORD_SAVE_NEVER);
  g_signal_connect(op, "ask-password", G_CALLBACK(on_ask_password), &st);
  g_signal_connect(op, "ask-question", G_CALLBACK(on_ask_question), &st);
  GCancellable* cancel = g_cancellable_new();
  st.loop = g_main_loop_new(nullptr, FALSE);
  Timer timer{cancel};
  guint timer_id = g_timeout_add_seconds(kMountSeconds, on_timeout, &timer);
  g_file_mount_enclosing_volume(file, G_MOUNT_MOUNT_NONE, op, cancel, on_mounted, &st);
  g_main_loop_run(st.loop);
  if (!timer.fired) g_source_remove(timer_id);
  wipe(st.password);

  int rc = 0;
  if (st.error && !g_error_matches(st.error, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED)) {
    std::string why = timer.fired && g_error_matches(st.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                          ? "超时"
                          : error_text(st.error);
    rc = fail("连接 " + cmd.target + " 失败: " + why);
  } else {
    char* path = g_file_get_path(file);
    if (path == nullptr) {
      rc = fail("连接 " + cmd.target + " 失败: GVfs 没有给出本地路径（需要 gvfs-fuse）");
    } else {
      if (auto err = place_link(share_root() / server / share, path)) {
        rc = fail("连接 " + cmd.target + " 失败: " + *err);
      }
      g_free(path);
    }
  }
  if (st.error) g_error_free(st.error);
  g_main_loop_unref(st.loop);
  g_object_unref(cancel);
  g_object_unref(op);
  g_object_unref(file);
  return rc;
}

void on_unmounted(GObject* source, GAsyncResult* res, gpointer data) {
  auto* st = static_cast<MountState*>(data);
  g_mount_unmount_with_operation_finish(G_MOUNT(source), res, &st->error);
  g_main_loop_quit(st->loop);
}

int disconnect(const ShareCommand& cmd) {
  auto target = split_share_target(cmd.target);
  if (!target || !is_connectable_share(target->first) || !is_connectable_share(target->second)) {
    return fail("断开 " + cmd.target + " 失败: 找不到网络连接");
  }
  const auto& [server, share] = *target;
  const fs::path link = share_root() / server / share;
  struct stat lst {};
  const bool linked = ::lstat(link.c_str(), &lst) == 0;

  bool unmounted = false;
  std::string why;
  if (is_connectable_host(server)) {
    const std::string uri = share_uri(server, share);
    GFile* file = g_file_new_for_uri(uri.c_str());
    GMount* mount = g_file_find_enclosing_mount(file, nullptr, nullptr);
    if (mount != nullptr) {
      MountState st;
      st.loop = g_main_loop_new(nullptr, FALSE);
      g_mount_unmount_with_operation(mount, G_MOUNT_UNMOUNT_NONE, nullptr, nullptr, on_unmounted, &st);
      g_main_loop_run(st.loop);
      if (st.error) {
        why = error_text(st.error);
        g_error_free(st.error);
      } else {
        unmounted = true;
      }
      g_main_loop_unref(st.loop);
      g_object_unref(mount);
    }
    g_object_unref(file);
  }
  if (linked) {
    ::unlink(link.c_str());
    ::rmdir(link.parent_path().c_str());  // only when no other share of the server is left
  }
  if (!linked && !unmounted) return fail("断开 " + cmd.target + " 失败: " + (why.empty() ? "找不到网络连接" : why));
  if (!why.empty()) return fail("断开 " + cmd.target + " 失败: " + why);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto cmd = parse_share_command(args);
  if (!cmd) {
    std::cerr << "用法: net use [\\\\服务器\\共享 [/user: 用户名] /persistent:yes|no | \\\\服务器\\共享 /delete /y]\n";
    return 1;
  }
  switch (cmd->kind) {
    case ShareCommand::Kind::list:
      std::cout << format_share_listing(linked_shares(share_root()));
      return 0;
    case ShareCommand::Kind::connect:
      return connect(*cmd);
    case ShareCommand::Kind::disconnect:
      return disconnect(*cmd);
  }
  return 1;
}
