#include "platform/share_program.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace orvanta::platform {
namespace fs = std::filesystem;

std::optional<ShareCommand> parse_share_command(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "use") return std::nullopt;
  ShareCommand cmd;
  if (args.size() == 1) return cmd;
  cmd.target = args[1];
  if (args.size() == 4 && args[2] == "/delete" && args[3] == "/y") {
    cmd.kind = ShareCommand::Kind::disconnect;
    return cmd;
  }
  cmd.kind = ShareCommand::Kind::connect;
  std::size_t i = 2;
  if (i < args.size() && args[i] == "/user:") {
    if (i + 1 >= args.size()) return std::nullopt;
    cmd.user = args[i + 1];
    i += 2;
  }
  if (i + 1 != args.size()) return std::nullopt;
  if (args[i] == "/persistent:yes") {
    cmd.persistent = true;
  } else if (args[i] != "/persistent:no") {
    return std::nullopt;
  }
  return cmd;
}

std::optional<std::pair<std::string, std::string>> split_share_target(const std::string& target) {
  if (target.size() < 2 || target.compare(0, 2, "\\\\") != 0) return std::nullopt;
  std::vector<std::string> pieces;
  for (std::size_t start = 2; start <= target.size();) {
    std::size_t end = std::min(target.find('\\', start), target.size());
    if (end > start) pieces.push_back(target.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.size() != 2) return std::nullopt;
  return std::make_pair(pieces[0], pieces[1]);
}

bool is_connectable_host(const std::string& server) {
  if (server.empty() || server.size() > 253) return false;
  std::size_t start = 0;
  while (start <= server.size()) {
    std::size_t end = std::min(server.find('.', start), server.size());
    const std::size_t len = end - start;
    if (len == 0 || len > 63) return false;
    for (std::size_t i = start; i < end; ++i) {
      const char c = server[i];
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (server[start] == '-' || server[end - 1] == '-') return false;
    start = end + 1;
  }
  return true;
}

bool is_connectable_share(const std::string& share) {
  if (share.empty() || share == "." || share == "..") return false;
  for (std::size_t i = 0; i < share.size(); ++i) {
    const auto b = static_cast<unsigned char>(share[i]);
    if (b < 0x20 || b == 0x7F ||
        std::string_view("\\/:*?\"<>| ").find(static_cast<char>(b)) != std::string_view::npos) {
      return false;
    }
    // Unicode white space and C1 controls in their UTF-8 forms.
    const std::string_view rest(share.data() + i, share.size() - i);
    for (std::string_view bad : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                 "\xE2\x81\x9F", "\xE3\x80\x80"}) {
      if (rest.substr(0, bad.size()) == bad) return false;
    }
    if (b == 0xC2 && i + 1 < share.size() && static_cast<unsigned char>(share[i + 1]) < 0xA0) return false;
    if (b == 0xE2 && i + 2 < share.size() && static_cast<unsigned char>(share[i + 1]) == 0x80 &&
        static_cast<unsigned char>(share[i + 2]) <= 0x8A) {
      return false;  // U+2000..U+200A
    }
  }
  return true;
}

namespace {
std::string percent_encode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}
}  // namespace

std::string share_uri(const std::string& server, const std::string& share) {
  return "smb://" + percent_encode(server) + "/" + percent_encode(share) + "/";
}

std::pair<std::optional<std::string>, std::string> split_domain_user(const std::string& name) {
  std::size_t b = name.find('\\');
  if (b == std::string::npos) return {std::nullopt, name};
  return {name.substr(0, b), name.substr(b + 1)};
}

std::string format_share_listing(const std::vector<std::pair<std::string, std::string>>& shares) {
  std::string out = "会记录新的网络连接。\n\n\n";
  out += fmt::format("{:<13}{:<10}{:<26}{}\n", "状态", "本地", "远程", "网络");
  out += std::string(79, '-') + "\n";
  for (const auto& [server, share] : shares) {
    out += fmt::format("{:<13}{:<10}{:<26}{}\n", "", "", fmt::format("\\\\{}\\{}", server, share), "GVfs");
  }
  out += "命令成功完成。\n\n";
  return out;
}

std::vector<std::pair<std::string, std::string>> linked_shares(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  for (const auto& server : fs::directory_iterator(root, ec)) {
    std::error_code ec2;
    if (!server.is_directory(ec2) || server.is_symlink(ec2)) continue;
    for (const auto& share : fs::directory_iterator(server.path(), ec2)) {
      const std::string s = server.path().filename().string();
      const std::string sh = share.path().filename().string();
      if (sh.empty() || sh[0] == '.') continue;  // a link being made
      out.emplace_back(s, sh);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace orvanta::platform
