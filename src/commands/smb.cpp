/*
 * Connects, disconnects and lists network shares by running the share program with `net use`
 * argument lists, and registers these operations as commands. Connecting and disconnecting trim
 * and check their input before the program starts; the run's stage, success flag and output then
 * become a result or an error message. Connecting also probes the path before and after the run,
 * so success means that the path answered. Listing parses the program's output, then probes each
 * share found.
 */
#include "commands/smb.h"

#include <fmt/format.h>

#include "platform/smb.h"
#include "util/log.h"
#include "util/utf8.h"

namespace orvanta {
namespace {
constexpr const char* kLogTarget = "orvanta::commands::smb";

// argv[0] of the share program: it speaks the command lines of `net use`.
constexpr const char* kProgramName = "net";

// Unicode white space, not just ASCII: the no-break space U+00A0 and the ideographic space U+3000
// count too, so trim also removes those.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
  auto step = utf8::decode_at(s, i);
  return {step.code_point, step.length};
}

// Leading and trailing Unicode white space removed.
std::string trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto [c, len] = code_point_at(s, begin);
    if (!is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = begin;  // one past the last non-space code point
  // An inner blank leaves `end` in place until a later non-space moves it: for "a b " it goes 1,
  // 1, 3, 3 and the result is "a b". A wholly blank text skips this loop and gives an empty
  // string.
  for (std::size_t i = begin; i < s.size();) {
    auto [c, len] = code_point_at(s, i);
    i += len;
    if (!is_white_space(c)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

bool is_blank(const std::string& s) { return trim(s).empty(); }

// The trimmed standard error when it holds anything, else the trimmed standard output.
std::string failure_message(const platform::ProgramRun& run) {
  std::string err = trim(utf8::repair(run.err));
  if (!err.empty()) return err;
  return trim(utf8::repair(run.out));
}

// The executable comes from share_program(), separately from argv[0]. `input` is nullopt when
// nothing is to be sent to the program.
platform::ProgramRun run_net(const std::vector<std::string>& args, const std::optional<std::string>& input) {
  std::vector<std::string> argv{kProgramName};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::run_program(platform::share_program(), argv, input);
}
}  // namespace

bool is_valid_share_name(const std::string& name) {
  std::string t = trim(name);
  if (t.empty() || t == "." || t == "..") return false;
  return t.find_first_of("\\/:*?\"<>| ") == std::string::npos;
}

Result<SmbConnectResult> connect_share(const std::string& server_in, const std::string& share_in,
                                       const std::optional<std::string>& username,
                                       const std::optional<std::string>& password, bool persistent) {
  const std::string server = trim(server_in);
  const std::string share = trim(share_in);
  // Tested before the path is built, so a backslash inside either name cannot add a component to
  // it.
  if (!is_valid_share_name(server) || !is_valid_share_name(share)) {
    return Result<SmbConnectResult>::failure(fmt::format("非法的服务器或共享名: {}/{}", server, share));
  }
  // A blank user name counts as none here: "  " with a password is refused below, while "  "
  // without one goes on.
  const bool user_supplied = username && !is_blank(*username);
  if (user_supplied && !password)
    return Result<SmbConnectResult>::failure("使用用户名连接时必须提供密码（空密码请传空字符串）");
  if (password && !user_supplied) return Result<SmbConnectResult>::failure("提供密码时必须同时提供用户名");

  const std::string unc = fmt::format("\\\\{}\\{}", server, share);
  // A path that already answers ends the call with newly_connected false; the credentials given
  // are then neither used nor tested.
  if (platform::share_path_reachable(unc)) {
    log::info(kLogTarget, "SMB 共享已可访问，无需重新连接: {}", unc);
    return Result<SmbConnectResult>::success({unc, false});
  }

  std::vector<std::string> args{"use", unc};
  if (username) {
    args.emplace_back("/user:");
    args.push_back(*username);  // as received: the program decides what a blank name means
  }
  args.emplace_back(persistent ? "/persistent:yes" : "/persistent:no");
  std::optional<std::string> input;
  // The password goes through the program's input, not its argument list, and the newline ends the
  // line. An empty password still sends that newline, while no password sends nothing.
  if (password) input = *password + "\n";

  log::info(kLogTarget, "执行 SMB 连接: net use {}", unc);
  auto run = run_net(args, input);
  if (input) {
    // The copy handed to the child is not kept around.
    std::fill(input->begin(), input->end(), '\0');
  }
  using Stage = platform::ProgramRun::Stage;
  // `run.success` is consulted only for a finished run; the other stages give their reason in
  // `run.error`.
  switch (run.stage) {
    case Stage::start_failed: return Result<SmbConnectResult>::failure(fmt::format("执行 net use 失败: {}", run.error));
    case Stage::write_failed: return Result<SmbConnectResult>::failure(fmt::format("写入密码失败: {}", run.error));
    case Stage::wait_failed:
      return Result<SmbConnectResult>::failure(fmt::format("等待 net use 完成失败: {}", run.error));
    case Stage::finished: break;
  }
  if (!run.success) {
    std::string message = failure_message(run);
    log::error(kLogTarget, "SMB 连接失败: {}", message);
    return Result<SmbConnectResult>::failure(fmt::format("连接失败: {}", message));
  }
  // A successful run alone is not enough: the path is probed again, and one that still does not
  // answer is reported as a failure.
  if (platform::share_path_reachable(unc)) {
    log::info(kLogTarget, "SMB 连接成功: {}", unc);
    return Result<SmbConnectResult>::success({unc, true});
  }
  log::warn(kLogTarget, "net use 成功但路径仍不可访问: {}", unc);
  return Result<SmbConnectResult>::failure("连接成功但无法访问共享路径，请检查共享名和权限");
}

Status disconnect_share(const std::string& unc_path) {
  const std::string trimmed = trim(unc_path);
  std::vector<std::string> pieces;
  if (trimmed.size() >= 2 && trimmed.compare(0, 2, "\\\\") == 0) {
    std::size_t start = 2;
    // For `\\nas\docs` the search finds the separator at 5 and takes "nas", then takes "docs" up
    // to the end at 10 and stops with `start` at 11. Empty pieces are skipped, so a trailing
    // backslash still leaves two.
    while (start <= trimmed.size()) {
      std::size_t end = trimmed.find('\\', start);
      if (end == std::string::npos) end = trimmed.size();
      if (end > start) pieces.push_back(trimmed.substr(start, end - start));
      start = end + 1;
    }
  }
  // Text without the leading `\\` has no pieces and fails here too, as does a path with a folder
  // below the share.
  if (pieces.size() != 2 || !is_valid_share_name(pieces[0]) || !is_valid_share_name(pieces[1])) {
    return Status::failure(fmt::format("非法的 SMB 路径: {}", unc_path));
  }
  log::info(kLogTarget, "断开 SMB 共享: {}", trimmed);
  // `/y` answers the program's confirmation question in advance, since no input is sent.
  auto run = run_net({"use", trimmed, "/delete", "/y"}, std::nullopt);
  if (run.stage != platform::ProgramRun::Stage::finished) {
    return Status::failure(fmt::format("执行 net use /delete 失败: {}", run.error));
  }
  if (!run.success) {
    std::string message = failure_message(run);
    log::error(kLogTarget, "断开 SMB 失败: {}", message);
    return Status::failure(fmt::format("断开失败: {}", message));
  }
  log::info(kLogTarget, "SMB 断开成功: {}", unc_path);
  return Status::success();
}

std::vector<SmbShare> parse_share_listing(const std::string& text) {
  std::vector<SmbShare> rows;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string row = trim(line);
    // Only a row that begins with `\\` after trimming is taken as a share; one shorter than two
    // characters simply compares unequal.
    if (row.compare(0, 2, "\\\\") != 0) continue;
    std::size_t field_end = 0;
    while (field_end < row.size()) {
      auto [c, len] = code_point_at(row, field_end);
      if (is_white_space(c)) break;
      field_end += len;
    }
    std::string unc = row.substr(0, field_end);
    std::string_view rest(unc);
    while (rest.size() >= 2 && rest.substr(0, 2) == "\\\\") rest.remove_prefix(2);
    // The first backslash ends the server name: `nas\docs` gives "nas" and "docs". A row without
    // one is dropped.
    std::size_t slash = rest.find('\\');
    if (slash == std::string_view::npos) continue;
    rows.push_back(SmbShare{unc, std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1)), false});
  }
  return rows;
}

Result<std::vector<SmbShare>> list_connected_shares() {
  log::info(kLogTarget, "列出已连接的 SMB 共享");
  auto run = run_net({"use"}, std::nullopt);
  // Only a program that could not start is an error; otherwise the rows come from whatever output
  // it left, and no rows means an empty list.
  if (run.stage == platform::ProgramRun::Stage::start_failed) {
    return Result<std::vector<SmbShare>>::failure(fmt::format("执行 net use 失败: {}", run.error));
  }
  auto rows = parse_share_listing(utf8::repair(run.out));
  for (auto& row : rows) row.accessible = platform::share_path_reachable(row.unc_path);
  log::info(kLogTarget, "发现 {} 个已连接的 SMB 共享", rows.size());
  return Result<std::vector<SmbShare>>::success(std::move(rows));
}

ojson to_json(const SmbConnectResult& r) {
  ojson o = ojson::object();
  o["unc_path"] = r.unc_path;
  o["newly_connected"] = r.newly_connected;
  return o;
}

ojson to_json(const SmbShare& s) {
  ojson o = ojson::object();
  o["unc_path"] = s.unc_path;
  o["server"] = s.server;
  o["share"] = s.share;
  o["accessible"] = s.accessible;
  return o;
}

void register_smb_commands(Registry& registry) {
  registry.add_sync("smb_connect", [](const Args& a) {
    auto server = a.get<std::string>("server");
    auto share = a.get<std::string>("share");
    auto username = a.opt<std::string>("username");
    auto password = a.opt<std::string>("password");
    bool persistent = a.opt<bool>("persistent").value_or(false);
    auto out = connect_share(server, share, username, password, persistent);
    // Must follow connect_share, which reads the password by reference: wiping it earlier would
    // send zero bytes to the program.
    if (password) std::fill(password->begin(), password->end(), '\0');
    return Outcome(out.transform([](const SmbConnectResult& r) { return to_json(r); }));
  });
  registry.add_sync("smb_disconnect",
                    [](const Args& a) { return Outcome(disconnect_share(a.get<std::string>("uncPath"))); });
  registry.add_sync("smb_list_connected", [](const Args&) {
    return Outcome(list_connected_shares().transform([](const std::vector<SmbShare>& shares) {
      ojson list = ojson::array();
      for (const auto& s : shares) list.push_back(to_json(s));
      return list;
    }));
  });
}

}  // namespace orvanta
