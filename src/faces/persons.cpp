/*
 * Keeps the list of persons as a JSON file and carries out the two edits on it, renaming and
 * merging. An edit checks its arguments, tries the lock, loads the whole list, changes that copy,
 * saves it and answers it, all under the one lock. Loading turns every failure into an empty list,
 * so saving looks at the old file again and moves it away when it does not parse. Parsing is
 * strict for that reason: whatever it accepts may be replaced by the next save.
 */
#include "faces/persons.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "faces/text.h"
#include "platform/app_dirs.h"
#include "util/file_helpers.h"
#include "util/json.h"
#include "util/log.h"

namespace orvanta::faces {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "orvanta::faces";
constexpr const char* kCommandsTarget = "orvanta::commands::faces";

// Reads the whole file; nothing when it is missing, a folder or unreadable. `exists` says
// whether there is an entry of that name at all.
std::optional<std::string> read_text(const fs::path& file, bool& exists) {
  std::error_code ec;
  // The entry itself is examined, not what a link points to: a dangling link exists but gives no
  // text, so save_persons sets it aside.
  exists = fs::symlink_status(file, ec).type() != fs::file_type::not_found && !ec;
  if (!exists) return std::nullopt;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buf).str();
}

// Fills `out` from one record. After a false answer `out` may be partly filled and has to be
// dropped, as parse_persons does.
bool read_person(const json& obj, Person& out) {
  if (!obj.is_object()) return false;
  static const char* const kKeys[] = {"id", "name", "confirmed", "centroid", "photo_count"};
  // Presence comes first because `[]` on a const object must not be used with a missing key.
  for (const char* k : kKeys)
    if (!obj.contains(k)) return false;
  const json& id = obj["id"];
  const json& name = obj["name"];
  const json& confirmed = obj["confirmed"];
  const json& centroid = obj["centroid"];
  const json& count = obj["photo_count"];
  if (!id.is_string() || !name.is_string() || !confirmed.is_boolean() || !centroid.is_array()) return false;
  // The parser marks only integers without a minus sign as unsigned, so -1 and 3.0 are refused;
  // the limit keeps the later cast to 32 bits exact.
  if (!count.is_number_unsigned() || count.get<std::uint64_t>() > 0xFFFFFFFFull) return false;
  out.centroid.clear();
  out.centroid.reserve(centroid.size());
  for (const json& v : centroid) {
    if (!v.is_number()) return false;
    out.centroid.push_back(static_cast<float>(v.get<double>()));
  }
  out.id = id.get<std::string>();
  out.name = name.get<std::string>();
  out.confirmed = confirmed.get<bool>();
  out.photo_count = static_cast<std::uint32_t>(count.get<std::uint64_t>());
  return true;
}

std::string json_text(const ojson& v) { return to_compact(v); }

// A free name "<file>.corrupt-<unix>[-n]" beside the file, taken without replacing anything.
Result<fs::path> set_aside(const fs::path& file) {
  const std::string base = file.filename().string() + ".corrupt-" + std::to_string(std::time(nullptr));
  for (int n = 0; n < 1000; ++n) {
    fs::path target = file.parent_path() / (n == 0 ? base : base + "-" + std::to_string(n));
    // The check for a free name and the move are one step, so no other process can take the name
    // in between. A taken name leads to the next suffix, "-1", then "-2"; any other error ends the
    // search.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return Result<fs::path>::success(target);
    }
    if (errno != EEXIST) return Result<fs::path>::failure(std::strerror(errno));
  }
  return Result<fs::path>::failure(std::strerror(EEXIST));
}

}  // namespace

// load_persons and save_persons do not take this lock themselves; whoever changes the list holds
// it from before the load until after the save, as both edits do.
std::mutex PERSONS_LOCK;

fs::path persons_file() { return platform::roaming_app_dir() / "faces.json"; }

std::optional<std::vector<Person>> parse_persons(std::string_view text) {
  // A key twice in one record makes the file unparsable; the library would keep the last.
  bool duplicate = false;
  // One set of seen keys for each object still open, innermost last, so the same key in two
  // records is no duplicate.
  std::vector<std::set<std::string>> keys;
  auto watch = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == json::parse_event_t::key && !keys.empty()) {
      if (!keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
    }
    // Answering false would remove the value from the parsed document.
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (duplicate || !doc.is_array()) return std::nullopt;
  std::vector<Person> out;
  out.reserve(doc.size());
  for (const json& item : doc) {
    Person p;
    // One bad record refuses the whole file. Skipping it would make the file count as parsed, and
    // the next save would overwrite it without that record.
    if (!read_person(item, p)) return std::nullopt;
    out.push_back(std::move(p));
  }
  return out;
}

std::string write_persons_pretty(const std::vector<Person>& persons) {
  if (persons.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < persons.size(); ++i) {
    const Person& p = persons[i];
    out += "  {\n";
    out += "    \"id\": " + json_text(p.id) + ",\n";
    out += "    \"name\": " + json_text(p.name) + ",\n";
    out += std::string("    \"confirmed\": ") + (p.confirmed ? "true" : "false") + ",\n";
    if (p.centroid.empty()) {
      out += "    \"centroid\": [],\n";
    } else {
      out += "    \"centroid\": [\n";
      for (std::size_t k = 0; k < p.centroid.size(); ++k) {
        out += "      " + json_text(f32_json(p.centroid[k]));
        out += k + 1 < p.centroid.size() ? ",\n" : "\n";
      }
      out += "    ],\n";
    }
    out += "    \"photo_count\": " + std::to_string(p.photo_count) + "\n";
    out += i + 1 < persons.size() ? "  },\n" : "  }\n";
  }
  out += "]";
  return out;
}

// Same keys in the same order as write_persons_pretty; a new field of Person belongs in both
// writers and in read_person.
std::string write_persons_compact(const std::vector<Person>& persons) {
  std::string out = "[";
  for (std::size_t i = 0; i < persons.size(); ++i) {
    const Person& p = persons[i];
    if (i > 0) out += ',';
    out += "{\"id\":" + json_text(p.id) + ",\"name\":" + json_text(p.name) +
           ",\"confirmed\":" + (p.confirmed ? "true" : "false") + ",\"centroid\":[";
    for (std::size_t k = 0; k < p.centroid.size(); ++k) {
      if (k > 0) out += ',';
      out += json_text(f32_json(p.centroid[k]));
    }
    out += "],\"photo_count\":" + std::to_string(p.photo_count) + "}";
  }
  out += "]";
  return out;
}

// The caller cannot tell a damaged file from an empty store here.
std::vector<Person> load_persons(const fs::path& file) {
  bool exists = false;
  auto text = read_text(file, exists);
  if (!text) return {};
  auto persons = parse_persons(*text);
  return persons ? std::move(*persons) : std::vector<Person>{};
}

Status save_persons(const std::vector<Person>& persons, const fs::path& file) {
  // The application's own folder is private, as the activity log's.
  if (Status made = platform::ensure_private_dir(file.parent_path()); !made.ok()) {
    return Status::failure("创建数据目录失败: " + made.error);
  }
  // The text is complete before the old file is touched, so a failure here leaves the store as it
  // was.
  std::string bytes;
  try {
    bytes = write_persons_pretty(persons);
  } catch (const std::exception& e) {
    return Status::failure(std::string("序列化人物记录失败: ") + e.what());
  }
  // Stored persons are never lost to a save: a file in the way that does not read as persons
  // is kept under another name first.
  bool exists = false;
  auto old = read_text(file, exists);
  // A missing file needs no care and one that parses is simply replaced. If a damaged one cannot
  // be moved away, nothing is written.
  if (exists && (!old || !parse_persons(*old))) {
    auto kept = set_aside(file);
    if (!kept.ok()) return Status::failure("保留损坏的人物记录失败: " + kept.error);
    log::warn(kLogTarget, "[人脸聚类] 人物记录文件无法解析，已另存为 {}", path_to_string(*kept.value));
  }
  return atomic_write(file, bytes);
}

// {3, 4} has length 5 and becomes {0.6, 0.8}. The limit also keeps a zero vector from being
// divided by zero.
void l2_normalize(std::vector<float>& v) {
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  const float len = std::sqrt(sum);
  if (len > 0.000001f) {
    for (float& x : v) x /= len;
  }
}

Result<std::vector<Person>> rename_person(const std::string& id, const std::string& new_name, const fs::path& file) {
  using R = Result<std::vector<Person>>;
  const std::string name = trim_white_space(new_name);
  if (name.empty()) return R::failure("人物名称不能为空");
  // Taken before the load, so that the list saved below derives from the one on disk; it is
  // released on every return.
  std::unique_lock lock(PERSONS_LOCK, std::try_to_lock);
  if (!lock.owns_lock()) return R::failure("人脸聚类进行中，请等待完成后再修改人物");
  auto persons = load_persons(file);
  Person* found = nullptr;
  // Parsing does not check that ids are unique; the first record with the id is the one changed.
  for (auto& p : persons) {
    if (p.id == id) {
      found = &p;
      break;
    }
  }
  if (found == nullptr) return R::failure("人物不存在");
  found->name = name;
  found->confirmed = true;
  if (Status saved = save_persons(persons, file); !saved.ok()) return R::failure(saved.error);
  log::info(kCommandsTarget, "[人脸聚类] 人物改名: {} -> {}", id, name);
  return R::success(std::move(persons));
}

Result<std::vector<Person>> merge_persons(const std::string& target_id, const std::string& source_id,
                                          const fs::path& file) {
  using R = Result<std::vector<Person>>;
  // With equal ids both searches would find the same record, which would be averaged with itself
  // and then erased.
  if (target_id == source_id) return R::failure("不能合并同一个人");
  std::unique_lock lock(PERSONS_LOCK, std::try_to_lock);
  if (!lock.owns_lock()) return R::failure("人脸聚类进行中，请等待完成后再合并人物");
  auto persons = load_persons(file);
  // The list's size stands for "not found", since no index reaches it.
  std::size_t t = persons.size(), s = persons.size();
  for (std::size_t i = 0; i < persons.size(); ++i) {
    if (persons[i].id == target_id) {
      t = i;
      break;
    }
  }
  if (t == persons.size()) return R::failure("目标人物不存在");
  for (std::size_t i = 0; i < persons.size(); ++i) {
    if (persons[i].id == source_id) {
      s = i;
      break;
    }
  }
  if (s == persons.size()) return R::failure("来源人物不存在");
  Person& target = persons[t];
  const Person& source = persons[s];
  const auto tc = static_cast<float>(target.photo_count);
  const auto sc = static_cast<float>(source.photo_count);
  // The mean is weighted by photo counts: 0.8 from 3 photos and 0.4 from 1 give (2.4 + 0.4) / 4 =
  // 0.7. With both counts zero there is no weight to divide by, and the target's centroid is not
  // mixed.
  if (tc + sc > 0.0f) {
    // Centroids of different lengths are mixed only over their shared leading values; the target
    // keeps its own length.
    const std::size_t common = std::min(target.centroid.size(), source.centroid.size());
    for (std::size_t k = 0; k < common; ++k) {
      target.centroid[k] = (target.centroid[k] * tc + source.centroid[k] * sc) / (tc + sc);
    }
  }
  // The sum saturates: a count beyond 32 bits would wrap to a small number.
  const std::uint64_t sum = std::uint64_t(target.photo_count) + source.photo_count;
  target.photo_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFull));
  target.confirmed = true;
  // A mean of unit vectors is usually shorter than 1: {1, 0} and {0, 1} in equal parts give {0.5,
  // 0.5}, rescaled to about {0.71, 0.71}.
  l2_normalize(target.centroid);
  // `target` and `source` must not be used after this: erasing shifts the later records, so the
  // references may name other ones.
  persons.erase(persons.begin() + static_cast<std::ptrdiff_t>(s));
  if (Status saved = save_persons(persons, file); !saved.ok()) return R::failure(saved.error);
  log::info(kCommandsTarget, "[人脸聚类] 合并人物: {} -> {}", source_id, target_id);
  return R::success(std::move(persons));
}

}  // namespace orvanta::faces
