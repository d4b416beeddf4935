#pragma once
// The pure parts of the share program (`orvanta-net`): reading its command lines, which are
// those of `net use`, building the smb:// address of a share, and writing the listing. The
// program itself (tools/orvanta-net) adds the GVfs mount; these parts are shared with the
// application's tests so both sides are checked against one text.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::platform {

struct ShareCommand {
  enum class Kind { list, connect, disconnect };
  Kind kind = Kind::list;
  std::string target;               // the `\\server\share` text as given
  std::optional<std::string> user;  // connect: the word after "/user:", taken literally
  bool persistent = false;          // connect: "/persistent:yes"
};

// `use` | `use <unc> [/user: NAME] /persistent:yes|no` | `use <unc> /delete /y` (argv[0] left
// out); none when the words fit none of these.
std::optional<ShareCommand> parse_share_command(const std::vector<std::string>& args);

// The server and share of a `\\server\share` text: split at every backslash, empty pieces
// dropped, exactly two left; none otherwise.
std::optional<std::pair<std::string, std::string>> split_share_target(const std::string& target);

// A host name the program connects to: an IPv4 address or a DNS name (letters, digits and "-"
// between dots, each label 1-63 long).
bool is_connectable_host(const std::string& server);
// A share name without white space or control characters (so that a listing gives it back
// whole) and none of \ / : * ? " < > |, "." or "..".
bool is_connectable_share(const std::string& share);

// `smb://<server>/<share>/` with both names percent-encoded outside RFC 3986's unreserved set.
std::string share_uri(const std::string& server, const std::string& share);

// A "DOMAIN\user" name split at its first backslash; no domain otherwise.
std::pair<std::optional<std::string>, std::string> split_domain_user(const std::string& name);

// The listing text for these connected shares (server, share), in the layout of `net use`:
// a heading, a column heading, a separator, one row per share that begins with its
// `\\server\share` (status and local columns left blank), and a closing line.
std::string format_share_listing(const std::vector<std::pair<std::string, std::string>>& shares);

// The shares linked below `root` (`<root>/<server>/<share>`), sorted by name.
std::vector<std::pair<std::string, std::string>> linked_shares(const std::filesystem::path& root);

}  // namespace orvanta::platform
