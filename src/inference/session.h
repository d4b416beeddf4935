#pragma once
// Inference sessions over ONNX models, with the settings every session of the application gets,
// in this order: new session options; the runtime's automatic execution-provider selection with
// the maximum-efficiency device policy (a refusal is ignored); graph optimisation level 3
// (layout, not "all"); two intra-op threads; then the model, from bytes in memory or from a file.
// Every other option keeps the runtime's default. The process's one runtime environment is made
// at the first session.
//
// Threading: building and dropping sessions is safe on any thread. A Session may be run from
// any thread; callers run each session from one thread at a time, and each run uses the
// session's two intra-op threads. Nothing here writes a log record except the runtime's own
// messages, which reach our logger under "orvanta::inference".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct OrtSession;  // the runtime's session (onnxruntime_c_api.h)

namespace orvanta::inference {

// The step of building a session that failed, so that each caller can word its own text.
enum class BuildStep {
  Options,            // the runtime, its environment or the session options could not be made
  OptimisationLevel,  // the optimisation level was refused
  Threads,            // the thread count was refused
  Load,               // the model could not be loaded (not a model, unreadable, unsupported)
};

// The step of a run that failed.
enum class RunStep {
  Input,   // the input's shape does not fit its values
  Tensor,  // the runtime could not make a tensor of them
  Run,     // the runtime refused or failed the inference
  Output,  // an output could not be read as 32-bit floats
};

// One declared input or output: its name and shape (-1 for a free dimension).
struct TensorInfo {
  std::string name;
  std::vector<std::int64_t> shape;
};

// One output of a run, as 32-bit floats in the tensor's own (row-major) order.
struct Tensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

struct RunResult;

// A loaded model, ready to run. Move-only; dropping it releases the runtime's session.
class Session {
 public:
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  const std::vector<TensorInfo>& inputs() const { return inputs_; }
  const std::vector<TensorInfo>& outputs() const { return outputs_; }

  // Runs the model with one 32-bit float tensor of `shape` over `values` (borrowed for the call,
  // never copied) as its first input, and answers its first `output_count` outputs (at most
  // as many as the model has), in the model's order. The error texts are the runtime's own,
  // or ours for a shape that does not fit its values.
  RunResult run(std::span<const float> values, std::span<const std::int64_t> shape, std::size_t output_count = 1) const;

 private:
  friend struct SessionFactory;
  explicit Session(OrtSession* session);

  OrtSession* session_ = nullptr;
  std::vector<TensorInfo> inputs_;
  std::vector<TensorInfo> outputs_;
};

struct BuildResult {
  std::optional<Session> session;  // set on success
  BuildStep step = BuildStep::Options;
  std::string error;  // the runtime's message when there is no session

  bool ok() const { return session.has_value(); }
};

struct RunResult {
  std::optional<std::vector<Tensor>> outputs;  // set on success
  RunStep step = RunStep::Input;
  std::string error;

  bool ok() const { return outputs.has_value(); }
};

// A session over model bytes in memory (borrowed for the call; the runtime keeps what it needs).
BuildResult build_session(std::span<const std::uint8_t> model_bytes);
// A session over a model file, its path passed to the runtime as given (UTF-8).
BuildResult build_session_from_file(const std::string& path);

}  // namespace orvanta::inference
