// The process's ONNX Runtime environment: one per process, created at the first session and
// kept until the process ends (never released: detached threads may still hold sessions while
// the process exits). The runtime's own log records go to our logger under this module's target.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <mutex>

#include "inference/ort.h"
#include "util/log.h"

namespace orvanta::inference::detail {
namespace {

constexpr const char* kLogTarget = "orvanta::inference";

// The runtime calls this from any of its threads; nothing may escape into C code.
void ORT_API_CALL log_record(void* /*param*/, OrtLoggingLevel severity, const char* category, const char* /*logid*/,
                             const char* code_location, const char* message) noexcept {
  try {
    const char* text = message != nullptr ? message : "";
    const char* where = code_location != nullptr ? code_location : "";
    const char* what = category != nullptr ? category : "";
    switch (severity) {
      case ORT_LOGGING_LEVEL_FATAL:
      case ORT_LOGGING_LEVEL_ERROR: log::error(kLogTarget, "ONNX Runtime [{}] {} ({})", what, text, where); break;
      case ORT_LOGGING_LEVEL_WARNING: log::warn(kLogTarget, "ONNX Runtime [{}] {} ({})", what, text, where); break;
      case ORT_LOGGING_LEVEL_INFO: log::debug(kLogTarget, "ONNX Runtime [{}] {} ({})", what, text, where); break;
      default: log::trace(kLogTarget, "ONNX Runtime [{}] {} ({})", what, text, where); break;
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): a record that cannot be written is dropped
  }
}

// The lowest severity worth producing: what our filter lets through for this target. The
// runtime drops the rest itself, so a quiet filter costs it nothing.
OrtLoggingLevel wanted_severity() {
  if (log::enabled(log::Level::Trace, kLogTarget)) return ORT_LOGGING_LEVEL_VERBOSE;
  if (log::enabled(log::Level::Debug, kLogTarget)) return ORT_LOGGING_LEVEL_INFO;
  if (log::enabled(log::Level::Warn, kLogTarget)) return ORT_LOGGING_LEVEL_WARNING;
  return ORT_LOGGING_LEVEL_ERROR;
}

}  // namespace

std::string take_error(const OrtApi* api, OrtStatus* status) {
  if (status == nullptr) return {};
  const char* message = api->GetErrorMessage(status);
  std::string text = message != nullptr ? message : "";
  api->ReleaseStatus(status);
  if (text.empty()) text = "ONNX Runtime 未给出错误说明";
  return text;
}

void follow_log_filter(const Runtime& rt) {
  (void)take_error(rt.api, rt.api->UpdateEnvWithCustomLogLevel(rt.env, wanted_severity()));
}

Result<Runtime> runtime() {
  static std::mutex* mu = new std::mutex;  // outlives every thread
  static Runtime* made = nullptr;
  std::lock_guard lock(*mu);
  if (made != nullptr) return Result<Runtime>::success(*made);

  const OrtApiBase* base = OrtGetApiBase();
  const OrtApi* api = base != nullptr ? base->GetApi(ORT_API_VERSION) : nullptr;
  if (api == nullptr) {
    const char* version = base != nullptr ? base->GetVersionString() : "?";
    return Result<Runtime>::failure(
        fmt::format("ONNX Runtime {} 不支持接口版本 {}", version != nullptr ? version : "?", ORT_API_VERSION));
  }
  OrtEnv* env = nullptr;
#if defined(__SANITIZE_ADDRESS__)
  // The environment lives until the process ends, and the runtime drops a few bytes of its own
  // while making it; the leak checker is told to pass over this one call.
  __lsan::ScopedDisabler one_time_environment;
#endif
  if (std::string e =
          take_error(api, api->CreateEnvWithCustomLogger(log_record, nullptr, wanted_severity(), "orvanta", &env));
      !e.empty()) {
    return Result<Runtime>::failure(std::move(e));
  }
  made = new Runtime{api, env};
  log::debug(kLogTarget, "ONNX Runtime {} 已就绪", base->GetVersionString());
  return Result<Runtime>::success(*made);
}

}  // namespace orvanta::inference::detail
