#pragma once
// The network-share commands: connect a `\\server\share`, disconnect it, list the connected
// ones. They run the share program on the calling (main) thread and wait for it; no cancel
// scope, no events, no state of their own. A connected share is used through its `\\` path,
// which every command that takes folders or files maps onto the share's local folder.
#include <optional>
#include <string>
#include <vector>

#include "commands/registry.h"
#include "util/result.h"

namespace orvanta {

struct SmbConnectResult {
  std::string unc_path;
  bool newly_connected = false;
};

struct SmbShare {
  std::string unc_path;
  std::string server;
  std::string share;
  bool accessible = false;
};

// Not empty (after trimming), not "." or "..", and none of \ / : * ? " < > | or the space.
bool is_valid_share_name(const std::string& name);

Result<SmbConnectResult> connect_share(const std::string& server, const std::string& share,
                                       const std::optional<std::string>& username,
                                       const std::optional<std::string>& password, bool persistent);
Status disconnect_share(const std::string& unc_path);
// The shares the share program reports, in its order.
Result<std::vector<SmbShare>> list_connected_shares();
// The rows of a listing text (the program's standard output), reachability not yet tested.
std::vector<SmbShare> parse_share_listing(const std::string& text);

ojson to_json(const SmbConnectResult& r);
ojson to_json(const SmbShare& s);

// smb_connect {server, share, username?, password?, persistent?} -> SmbConnectResult;
// smb_disconnect {uncPath} -> null; smb_list_connected {} -> SmbShare[]. All synchronous.
void register_smb_commands(Registry& registry);

}  // namespace orvanta
