// The command catalogue: every command the window can call, with the file that registers it and
// whether it runs on the calling thread or as a command future. A command added, renamed or no
// longer registered fails here first; a newcomer looks a command up here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands_table.h"
#include "audit_log/audit_log.h"
#include "commands/registry.h"

namespace orvanta {
namespace {

enum class Kind { Sync, Async };

struct Entry {
  const char* name;
  // Used in two ways: the source file is searched for the command's name, and the exact text
  // "commands/logs.cpp" picks out the rows that must vanish without a log state. Moving the log
  // commands to another file means changing the comparison in NoLogStateNoLogCommands too.
  const char* group_file;  // below src/
  Kind kind;
  // Such rows are skipped when NDEBUG is defined. If a release build registered one of them all
  // the same, the comparison of the two name sets would fail, because the name is then not
  // expected.
  bool debug_only = false;  // the end-to-end tests' own commands
};

// The order of the rows is free, since names are compared as sets. A new command needs its row
// here with the right kind, or the test below fails.
const Entry kCatalogue[] = {
    {"cancel_operation", "commands/cancel.cpp", Kind::Sync},
    {"open_url", "commands/files.cpp", Kind::Sync},
    {"open_in_explorer", "commands/files.cpp", Kind::Sync},
    {"scan_directory", "commands/files.cpp", Kind::Async},
    {"get_directory_stats", "commands/files.cpp", Kind::Async},
    {"get_thumbnail", "commands/files.cpp", Kind::Async},
    {"get_thumbnails_batch", "commands/files.cpp", Kind::Async},
    {"get_face_thumbnail", "commands/files.cpp", Kind::Async},
    {"move_files_batch", "commands/files.cpp", Kind::Async},
    {"organize_files_async", "commands/organize.cpp", Kind::Async},
    {"batch_rename_async", "commands/rename.cpp", Kind::Async},
    {"query_location", "commands/geocode.cpp", Kind::Sync},
    {"is_geocoder_ready", "commands/geocode.cpp", Kind::Sync},
    {"write_event", "commands/logs.cpp", Kind::Sync},
    {"query_logs_by_date", "commands/logs.cpp", Kind::Sync},
    {"query_daily_summary", "commands/logs.cpp", Kind::Sync},
    {"delete_logs_by_date", "commands/logs.cpp", Kind::Sync},
    {"get_app_settings", "commands/logs.cpp", Kind::Sync},
    {"set_log_retention", "commands/logs.cpp", Kind::Sync},
    {"fix_date_taken_async", "commands/metadata_cmd.cpp", Kind::Async},
    {"strip_exif_async", "commands/metadata_cmd.cpp", Kind::Async},
    {"write_gps_async", "commands/metadata_cmd.cpp", Kind::Async},
    {"find_duplicates_async", "commands/duplicates.cpp", Kind::Async},
    {"clean_duplicates", "commands/duplicates.cpp", Kind::Async},
    {"scan_low_quality_images_async", "commands/cleanup.cpp", Kind::Async},
    {"delete_low_quality_images_async", "commands/cleanup.cpp", Kind::Async},
    {"check_for_updates", "commands/updater.cpp", Kind::Sync},
    {"take_update_notice", "commands/updater.cpp", Kind::Sync},
    {"smb_connect", "commands/smb.cpp", Kind::Sync},
    {"smb_disconnect", "commands/smb.cpp", Kind::Sync},
    {"smb_list_connected", "commands/smb.cpp", Kind::Sync},
    {"list_builtin_models", "commands/classify.cpp", Kind::Sync},
    {"validate_model_path", "commands/classify.cpp", Kind::Sync},
    {"classify_images_async", "commands/classify.cpp", Kind::Async},
    {"face_cluster_async", "commands/faces.cpp", Kind::Async},
    {"rename_person", "commands/faces.cpp", Kind::Sync},
    {"merge_persons", "commands/faces.cpp", Kind::Sync},
    {"archive_by_person", "commands/faces.cpp", Kind::Async},
    {"test_long_job", "app/test_commands.cpp", Kind::Async, true},
    {"test_dialog_answer", "app/test_commands.cpp", Kind::Sync, true},
};

#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

// A file that cannot be opened gives an empty text instead of an error. The search for the command
// name then finds nothing, and the failure message shows the path that was tried.
std::string read_source(const std::string& rel) {
  std::ifstream in(std::string(ORVANTA_SOURCE_DIR) + "/src/" + rel);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Catalogue, EveryCommandIsRegisteredAsListed) {
  // The process id in the folder name keeps test processes running at the same time out of each
  // other's logs.
  auto logs = std::filesystem::temp_directory_path() / ("orvanta-catalogue-" + std::to_string(::getpid()));
  audit_log::AppState state(audit_log::init_log_store(logs));
  Registry registry;
  register_all_commands(registry, &state);

  std::set<std::string> expected;
  for (const auto& e : kCatalogue) {
    SCOPED_TRACE(e.name);
    if (e.debug_only && !kDebugBuild) continue;
    expected.insert(e.name);
    // Ends the test at the first missing command, so is_async is asked only about names the
    // registry holds.
    ASSERT_TRUE(registry.contains(e.name));
    EXPECT_EQ(registry.is_async(e.name), e.kind == Kind::Async);
    // The quotes belong to the search: a bare get_thumbnail would also be found inside
    // get_thumbnails_batch, while "get_thumbnail" with its closing quote is not.
    EXPECT_NE(read_source(e.group_file).find(std::string("\"") + e.name + "\""), std::string::npos)
        << "not named in src/" << e.group_file;
  }
  const std::vector<std::string> names = registry.names();
  // Works in the direction the loop cannot: a command that is registered but has no row shows up
  // here as an extra name.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  // The set above swallows repeats. With the 40 rows of a debug build, a names() list of 41
  // entries with one name twice would pass the set comparison and fail here.
  EXPECT_EQ(names.size(), expected.size());
  std::filesystem::remove_all(logs);
}

// Without an activity-log state the log commands are left out, and only they.
TEST(Catalogue, NoLogStateNoLogCommands) {
  Registry registry;
  register_all_commands(registry, nullptr);
  for (const auto& e : kCatalogue) {
    if (e.debug_only && !kDebugBuild) continue;
    // One comparison covers both directions: a log row must be absent and any other row present.
    // The std::string makes it a comparison of text; two plain char pointers would be compared by
    // address.
    EXPECT_EQ(registry.contains(e.name), std::string(e.group_file) != "commands/logs.cpp") << e.name;
  }
}

}  // namespace
}  // namespace orvanta
