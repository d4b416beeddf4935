#include "commands/arg_records.h"

namespace orvanta {

StripOptions Decoder<StripOptions>::from(const json& v) {
  RecordReader r(v, "struct StripOptions");
  return StripOptions{r.field<bool>("exif"), r.field<bool>("gps"), r.field<bool>("camera"), r.field<bool>("xmp"),
                      r.field<bool>("photoshop")};
}

}  // namespace orvanta
