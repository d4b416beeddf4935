/*
 * Turns an ONNX model, from memory or from a path, into a Session and runs float inference on it
 * through the ONNX Runtime C API. Both build functions share one sequence of option settings and
 * differ only in the call that loads the model. Constructing the Session reads the declared names
 * and shapes once, and each run takes its input and output names from those lists. Runtime
 * statuses become text through take_error, where an empty string means success. Runtime objects
 * made along the way sit in scope guards, so an early return releases them too.
 */
#include "inference/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "inference/ort.h"

namespace orvanta::inference {

// Builds sessions; a friend of Session so that only a finished build makes one.
struct SessionFactory {
  // The Session constructor is private, so optional::emplace could not call it directly; it
  // move-constructs from this temporary, whose pointer is then null and whose destructor releases
  // nothing.
  static Session make(OrtSession* s) { return Session(s); }
};

namespace {

constexpr int kIntraOpThreads = 2;

// The session stays empty, which is what makes ok() false. The step has meaning only then: a
// successful result keeps the default step, Options.
BuildResult build_failure(BuildStep step, std::string text) {
  BuildResult r;
  r.step = step;
  r.error = std::move(text);
  return r;
}

RunResult run_failure(RunStep step, std::string text) {
  RunResult r;
  r.step = step;
  r.error = std::move(text);
  return r;
}

// Releases a runtime object of type T with the API's matching function when the scope ends.
template <class T>
struct Owned {
  using Release = void(ORT_API_CALL*)(T*);
  T* p = nullptr;
  Release release = nullptr;
  Owned(T* ptr, Release r) : p(ptr), release(r) {}
  // A copy would release the same pointer twice.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (p != nullptr) release(p);
  }
};

// Steps 1 to 4 of the settings, then `create` (step 5) with the finished options.
template <class Create>
BuildResult build_with(Create&& create) {
  // A runtime that cannot be made is reported under Options, since no later step was reached.
  auto rt = detail::runtime();
  if (!rt.ok()) return build_failure(BuildStep::Options, rt.error);
  const OrtApi* api = rt.value->api;
  detail::follow_log_filter(*rt.value);

  OrtSessionOptions* raw_options = nullptr;
  // The emptiness test is reliable because take_error puts a stock text in place of a blank
  // message, so a failed status never looks like success.
  if (std::string e = detail::take_error(api, api->CreateSessionOptions(&raw_options)); !e.empty())
    return build_failure(BuildStep::Options, std::move(e));
  Owned<OrtSessionOptions> options(raw_options, api->ReleaseSessionOptions);

  // The policy picks among the execution providers the runtime was built with; a runtime that
  // cannot select automatically simply keeps its default (the CPU).
  (void)detail::take_error(
      api, api->SessionOptionsSetEpSelectionPolicy(options.p, OrtExecutionProviderDevicePolicy_MAX_EFFICIENCY));
  if (std::string e = detail::take_error(api, api->SetSessionGraphOptimizationLevel(options.p, ORT_ENABLE_LAYOUT));
      !e.empty())
    return build_failure(BuildStep::OptimisationLevel, std::move(e));
  if (std::string e = detail::take_error(api, api->SetIntraOpNumThreads(options.p, kIntraOpThreads)); !e.empty())
    return build_failure(BuildStep::Threads, std::move(e));

  // Read only after the load succeeded. The options guard is still alive during the call and
  // releases the options on return.
  OrtSession* session = nullptr;
  if (std::string e = detail::take_error(api, create(api, rt.value->env, options.p, &session)); !e.empty())
    return build_failure(BuildStep::Load, std::move(e));
  BuildResult r;
  r.session.emplace(SessionFactory::make(session));
  return r;
}

// The declared name and shape of input or output `i`; a dimension the model leaves free is -1.
TensorInfo describe(const OrtApi* api, OrtSession* s, bool input, std::size_t i, OrtAllocator* alloc) {
  // Failures here do not fail the build: what could not be read stays empty. An empty first input
  // name is refused later, by run().
  TensorInfo info;
  char* name = nullptr;
  OrtStatus* st = input ? api->SessionGetInputName(s, i, alloc, &name) : api->SessionGetOutputName(s, i, alloc, &name);
  if (st == nullptr && name != nullptr) {
    // Copied first, because the runtime allocated the name with this allocator and it is freed
    // right after.
    info.name = name;
    (void)detail::take_error(api, api->AllocatorFree(alloc, name));
  } else {
    (void)detail::take_error(api, st);
  }
  OrtTypeInfo* type = nullptr;
  st = input ? api->SessionGetInputTypeInfo(s, i, &type) : api->SessionGetOutputTypeInfo(s, i, &type);
  if (st != nullptr) {
    (void)detail::take_error(api, st);
    return info;
  }
  Owned<OrtTypeInfo> owned_type(type, api->ReleaseTypeInfo);
  // A view into the type info, not an object of its own: it is never released and is valid only
  // while owned_type lives. For a non-tensor it stays null and the shape stays empty.
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  if (!detail::take_error(api, api->CastTypeInfoToTensorInfo(type, &tensor)).empty() || tensor == nullptr) return info;
  std::size_t dims = 0;
  if (!detail::take_error(api, api->GetDimensionsCount(tensor, &dims)).empty()) return info;
  info.shape.resize(dims);
  // After the resize the list holds zeros, so a failed read clears it rather than leave a false
  // shape.
  if (!detail::take_error(api, api->GetDimensions(tensor, info.shape.data(), dims)).empty()) info.shape.clear();
  return info;
}

}  // namespace

Session::Session(OrtSession* session) : session_(session) {
  auto rt = detail::runtime();  // made already: a session exists
  const OrtApi* api = rt.value->api;
  OrtAllocator* alloc = nullptr;
  (void)detail::take_error(api, api->GetAllocatorWithDefaultOptions(&alloc));
  // A count that cannot be read stays 0, giving an empty list; run() then refuses a session
  // without inputs.
  std::size_t n_in = 0;
  std::size_t n_out = 0;
  (void)detail::take_error(api, api->SessionGetInputCount(session_, &n_in));
  (void)detail::take_error(api, api->SessionGetOutputCount(session_, &n_out));
  for (std::size_t i = 0; i < n_in; ++i) inputs_.push_back(describe(api, session_, true, i, alloc));
  for (std::size_t i = 0; i < n_out; ++i) outputs_.push_back(describe(api, session_, false, i, alloc));
}

// The source's pointer becomes null, so its destructor returns early and the session has one
// owner.
Session::Session(Session&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)),
      inputs_(std::move(other.inputs_)),
      outputs_(std::move(other.outputs_)) {}

Session& Session::operator=(Session&& other) noexcept {
  // Without this test a self-move would hand the session to the local below and release it.
  if (this != &other) {
    // Takes over the old session and releases it at the end of this block, once the new one is in
    // place.
    Session gone(std::move(*this));
    session_ = std::exchange(other.session_, nullptr);
    inputs_ = std::move(other.inputs_);
    outputs_ = std::move(other.outputs_);
  }
  return *this;
}

Session::~Session() {
  if (session_ == nullptr) return;
  auto rt = detail::runtime();
  if (rt.ok()) rt.value->api->ReleaseSession(session_);
}

RunResult Session::run(std::span<const float> values, std::span<const std::int64_t> shape,
                       std::size_t output_count) const {
  const OrtApi* api = detail::runtime().value->api;  // made already: this session exists
  if (session_ == nullptr) return run_failure(RunStep::Run, "会话已释放");
  if (inputs_.empty() || inputs_[0].name.empty()) return run_failure(RunStep::Run, "模型没有可用的输入");

  // Starting at 1 makes an empty shape a scalar with one value; {1, 3, 2, 2} needs 12 values, and
  // a zero dimension needs none.
  std::size_t expected = 1;
  bool valid = true;
  for (std::int64_t d : shape) {
    // The flag is needed besides the product: a negative dimension counts as 0 there, so {-1, 4}
    // would otherwise match an empty buffer.
    if (d < 0) valid = false;
    expected *= static_cast<std::size_t>(d < 0 ? 0 : d);
  }
  if (!valid || expected != values.size())
    return run_failure(RunStep::Input,
                       fmt::format("张量形状 [{}] 与 {} 个值不符", fmt::join(shape, ", "), values.size()));

  OrtMemoryInfo* raw_mem = nullptr;
  if (std::string e =
          detail::take_error(api, api->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &raw_mem));
      !e.empty())
    return run_failure(RunStep::Tensor, std::move(e));
  Owned<OrtMemoryInfo> mem(raw_mem, api->ReleaseMemoryInfo);

  // The runtime reads the caller's buffer in place; it never writes an input.
  OrtValue* raw_input = nullptr;
  if (std::string e = detail::take_error(
          api, api->CreateTensorWithDataAsOrtValue(mem.p, const_cast<float*>(values.data()),  // NOLINT
                                                   values.size() * sizeof(float), shape.data(), shape.size(),
                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw_input));
      !e.empty())
    return run_failure(RunStep::Tensor, std::move(e));
  Owned<OrtValue> input(raw_input, api->ReleaseValue);

  // Asking for 3 outputs of a model with 2 yields 2.
  const std::size_t n_out = std::min(output_count, outputs_.size());
  std::vector<const char*> out_names;
  out_names.reserve(n_out);
  for (std::size_t i = 0; i < n_out; ++i) out_names.push_back(outputs_[i].name.c_str());
  // Null entries ask the runtime to allocate the outputs itself.
  std::vector<OrtValue*> raw_outputs(n_out, nullptr);
  const char* in_name = inputs_[0].name.c_str();
  const OrtValue* in_values[] = {input.p};
  OrtStatus* st = api->Run(session_, nullptr, &in_name, in_values, 1, out_names.data(), n_out, raw_outputs.data());
  std::vector<std::unique_ptr<OrtValue, void(ORT_API_CALL*)(OrtValue*)>> outputs;
  outputs.reserve(n_out);
  // Wrapped before the status is checked, so that outputs already made are released on failure as
  // well; unique_ptr skips the null ones.
  for (OrtValue* v : raw_outputs) outputs.emplace_back(v, api->ReleaseValue);
  if (std::string e = detail::take_error(api, st); !e.empty()) return run_failure(RunStep::Run, std::move(e));

  // Filled output by output but handed over only at the end: one unreadable output fails the whole
  // run.
  std::vector<Tensor> answer;
  answer.reserve(n_out);
  for (const auto& out : outputs) {
    int is_tensor = 0;
    if (out == nullptr || !detail::take_error(api, api->IsTensor(out.get(), &is_tensor)).empty() || is_tensor == 0)
      return run_failure(RunStep::Output, "输出不是张量");
    OrtTensorTypeAndShapeInfo* raw_info = nullptr;
    if (std::string e = detail::take_error(api, api->GetTensorTypeAndShape(out.get(), &raw_info)); !e.empty())
      return run_failure(RunStep::Output, std::move(e));
    Owned<OrtTensorTypeAndShapeInfo> info(raw_info, api->ReleaseTensorTypeAndShapeInfo);
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::size_t dims = 0;
    std::size_t count = 0;
    if (std::string e = detail::take_error(api, api->GetTensorElementType(info.p, &type)); !e.empty())
      return run_failure(RunStep::Output, std::move(e));
    // Must precede the cast to float below, which would misread the bytes of another element type.
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
      return run_failure(RunStep::Output,
                         fmt::format("输出元素类型不是 32 位浮点数 (类型 {})", static_cast<int>(type)));
    Tensor t;
    if (std::string e = detail::take_error(api, api->GetDimensionsCount(info.p, &dims)); !e.empty())
      return run_failure(RunStep::Output, std::move(e));
    t.shape.resize(dims);
    if (std::string e = detail::take_error(api, api->GetDimensions(info.p, t.shape.data(), dims)); !e.empty())
      return run_failure(RunStep::Output, std::move(e));
    if (std::string e = detail::take_error(api, api->GetTensorShapeElementCount(info.p, &count)); !e.empty())
      return run_failure(RunStep::Output, std::move(e));
    // An output of shape {0, 4} has no elements: it keeps its shape and gets an empty value list.
    if (count > 0) {
      void* data = nullptr;
      if (std::string e = detail::take_error(api, api->GetTensorMutableData(out.get(), &data)); !e.empty())
        return run_failure(RunStep::Output, std::move(e));
      const auto* f = static_cast<const float*>(data);
      // Copied, since the runtime's buffer goes away with its OrtValue when this function returns.
      t.values.assign(f, f + count);
    }
    answer.push_back(std::move(t));
  }
  RunResult r;
  r.outputs = std::move(answer);
  return r;
}

BuildResult build_session(std::span<const std::uint8_t> model_bytes) {
  // Capturing by reference is enough, as build_with calls the lambda before it returns.
  return build_with([&](const OrtApi* api, OrtEnv* env, OrtSessionOptions* options, OrtSession** out) {
    return api->CreateSessionFromArray(env, model_bytes.data(), model_bytes.size(), options, out);
  });
}

BuildResult build_session_from_file(const std::string& path) {
  return build_with([&](const OrtApi* api, OrtEnv* env, OrtSessionOptions* options, OrtSession** out) {
    return api->CreateSession(env, path.c_str(), options, out);
  });
}

}  // namespace orvanta::inference
