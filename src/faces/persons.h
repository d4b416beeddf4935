#pragma once
// The persons store: faces.json in the roaming application folder, a list of Person records.
// Every user loads the whole list, changes its own copy and saves the whole list, holding
// PERSONS_LOCK for the read-modify-write; the lock is only ever tried, never waited for.
// A faces.json that exists but cannot be read or parsed reads as no persons and is set aside
// (faces.json.corrupt-<unix seconds>) by the next save, never overwritten.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace orvanta::faces {

struct Person {
  std::string id;
  std::string name;
  bool confirmed = false;
  std::vector<float> centroid;
  std::uint32_t photo_count = 0;
  bool operator==(const Person&) const = default;
};

// Held for every read-modify-write of faces.json; try it, never wait for it.
extern std::mutex PERSONS_LOCK;

// $XDG_DATA_HOME/orvanta/faces.json (the roaming application folder).
std::filesystem::path persons_file();

// The file's text as persons, or nothing when it is not exactly a JSON array of Person
// records (every key present once with a value of its type; unknown keys ignored).
std::optional<std::vector<Person>> parse_persons(std::string_view text);

// The list written pretty, two spaces per level, one centroid value a line, no final newline;
// "[]" for no persons.
std::string write_persons_pretty(const std::vector<Person>& persons);
// The compact form of the edit commands' answers.
std::string write_persons_compact(const std::vector<Person>& persons);

// The stored persons in file order; none for a missing, unreadable or unparsable file.
std::vector<Person> load_persons(const std::filesystem::path& file = persons_file());

// Writes the whole list atomically. A file in the way that does not parse is first renamed to
// "<name>.corrupt-<unix seconds>" (warn log). Errors: "创建数据目录失败: {}",
// "序列化人物记录失败: {}", "保留损坏的人物记录失败: {}", and atomic_write's texts.
Status save_persons(const std::vector<Person>& persons, const std::filesystem::path& file = persons_file());

// L2 normalisation in place: divided by the length when it is above 0.000001, else left.
void l2_normalize(std::vector<float>& v);

// The two person edits (synchronous commands): the whole list after the change, compact.
// Busy texts while the lock is held: "人脸聚类进行中，请等待完成后再修改人物" and
// "人脸聚类进行中，请等待完成后再合并人物".
Result<std::vector<Person>> rename_person(const std::string& id, const std::string& new_name,
                                          const std::filesystem::path& file = persons_file());
Result<std::vector<Person>> merge_persons(const std::string& target_id, const std::string& source_id,
                                          const std::filesystem::path& file = persons_file());

}  // namespace orvanta::faces
