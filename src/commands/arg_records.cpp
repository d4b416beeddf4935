#include "commands/arg_records.h"

namespace orvanta {

FaceCrop Decoder<FaceCrop>::from(const json& v) {
  RecordReader r(v, "struct FaceCrop");
  return FaceCrop{r.field<float>("x"), r.field<float>("y"), r.field<float>("w"), r.field<float>("h")};
}

OrganizeRule Decoder<OrganizeRule>::from(const json& v) {
  RecordReader r(v, "struct OrganizeRule");
  return OrganizeRule{r.field<std::vector<std::string>>("tags"), r.field<std::string>("time_source")};
}

TemplatePart Decoder<TemplatePart>::from(const json& v) {
  RecordReader r(v, "struct TemplatePart");
  return TemplatePart{r.field<std::string>("part_type"), r.field<std::string>("value")};
}

RenameRule Decoder<RenameRule>::from(const json& v) {
  RecordReader r(v, "struct RenameRule");
  return RenameRule{r.field<std::vector<TemplatePart>>("template_parts"), r.field<std::string>("time_source"),
                    r.field<std::uint32_t>("start_index")};
}

StripOptions Decoder<StripOptions>::from(const json& v) {
  RecordReader r(v, "struct StripOptions");
  return StripOptions{r.field<bool>("exif"), r.field<bool>("gps"), r.field<bool>("camera"), r.field<bool>("xmp"),
                      r.field<bool>("photoshop")};
}

ClassifyRule Decoder<ClassifyRule>::from(const json& v) {
  RecordReader r(v, "struct ClassifyRule");
  return ClassifyRule{r.field<float>("confidence_threshold")};
}

ArchiveGroup Decoder<ArchiveGroup>::from(const json& v) {
  RecordReader r(v, "struct ArchiveGroup");
  return ArchiveGroup{r.field<std::string>("name"), r.field<std::vector<std::string>>("paths")};
}

}  // namespace orvanta
