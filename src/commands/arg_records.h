#pragma once
// Nested argument records of the commands. Their keys are snake_case.
#include <cstdint>
#include <string>
#include <vector>

#include "metadata/strip_options.h"
#include "util/json.h"

namespace orvanta {

struct FaceCrop {
  float x = 0, y = 0, w = 0, h = 0;  // fractions of the image's width and height
};
struct OrganizeRule {
  std::vector<std::string> tags;  // the folder levels, in order
  std::string time_source;
};
struct TemplatePart {
  std::string part_type;
  std::string value;
};
struct RenameRule {
  std::vector<TemplatePart> template_parts;
  std::string time_source;
  std::uint32_t start_index = 0;
};
struct ClassifyRule {
  float confidence_threshold = 0;
};
struct ArchiveGroup {
  std::string name;
  std::vector<std::string> paths;
};

template <>
struct Decoder<FaceCrop> {
  static FaceCrop from(const json& v);
};
template <>
struct Decoder<OrganizeRule> {
  static OrganizeRule from(const json& v);
};
template <>
struct Decoder<TemplatePart> {
  static TemplatePart from(const json& v);
};
template <>
struct Decoder<RenameRule> {
  static RenameRule from(const json& v);
};
template <>
struct Decoder<StripOptions> {
  static StripOptions from(const json& v);
};
template <>
struct Decoder<ClassifyRule> {
  static ClassifyRule from(const json& v);
};
template <>
struct Decoder<ArchiveGroup> {
  static ArchiveGroup from(const json& v);
};

}  // namespace orvanta
