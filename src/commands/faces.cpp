// The face commands. The person edits run on the main thread and only try PERSONS_LOCK; the
// clustering and the archive run on the blocking pool under the cancel scope "faces".
#include "commands/faces.h"

#include <memory>

#include "commands/flow.h"
#include "faces/cluster_job.h"
#include "faces/engine.h"
#include "faces/persons.h"
#include "tasks/ai_task.h"
#include "tasks/cancel.h"
#include "util/durations.h"
#include "util/log.h"
#include "util/stopwatch.h"

namespace orvanta {

namespace {

constexpr const char* kLogTarget = "orvanta::commands::faces";

// Both person edits answer through here: the changed list is written to JSON text at once, and an
// error is passed on unchanged.
Outcome persons_answer(Result<std::vector<faces::Person>> r) {
  if (!r.ok()) return Outcome::failure(r.error);
  return Outcome::success_text(faces::write_persons_compact(*r.value));
}

}  // namespace

faces::ArchiveGroup Decoder<faces::ArchiveGroup>::from(const json& v) {
  RecordReader r(v, "struct ArchiveGroup");
  // Braced initialisers run left to right, so name is read before paths.
  return faces::ArchiveGroup{r.field<std::string>("name"), r.field<std::vector<std::string>>("paths")};
}

void register_faces_commands(Registry& registry) {
  registry.add_async("face_cluster_async", [](const Args& a, const Reply& reply) {
    auto paths = native_paths(a.get<std::vector<std::string>>("paths"));
    // Taken after the arguments are decoded, so a decoding error cannot leave the flag set, and
    // before the job is queued, so a second request is refused at once instead of waiting. The
    // shared pointer lets copies of the continuation hold one and the same guard.
    std::shared_ptr<AiTaskGuard> ai_task = AiTaskGuard::try_acquire();
    if (!ai_task) {
      log::warn(kLogTarget, "[人脸聚类] 拒绝启动：已有任务在运行");
      return reply.error(AI_TASK_BUSY_ERROR);
    }
    log::info(kLogTarget, "[人脸聚类] 启动: {} 个目录", paths.size());
    const Stopwatch watch;
    // Counted now because paths is moved into the job below.
    const std::size_t folders = paths.size();
    // The outcome carries the groups only as finished text, so their number travels beside it. The
    // job writes it before it returns and the continuation reads it afterwards, so the two never
    // touch it at the same time.
    auto groups = std::make_shared<std::size_t>(0);
    run_blocking_task(
        "faces",
        [paths = std::move(paths), groups](const CancelToken& token) {
          faces::ClusterSetup setup;
          setup.engine = faces::face_engine;
          // The cancel test holds the token by reference, so it may be used only while this call
          // runs.
          auto r = faces::face_cluster(
              paths, [&token] { return token.is_cancelled(); }, setup);
          if (!r.ok()) return Outcome::failure(r.error);
          *groups = r.value->size();
          return Outcome::success_text(faces::write_groups(*r.value));
        },
        // The guard travels with the continuation, so the flag is given back on every path.
        [reply, ai_task, watch, folders, groups](const Outcome& out) {
          if (!out.ok()) {
            log::error(kLogTarget, "[人脸聚类] 失败: {}", *out.error);
          } else {
            log::info(kLogTarget, "[人脸聚类] 完成: {} 个目录, {} 个人物, 耗时 {}", folders, *groups,
                      format_duration(watch.elapsed()));
          }
          // The flag is given back before the answer is sent, so a caller that starts the next AI
          // task on receiving the answer is not refused because of this one.
          ai_task->release();
          send_outcome(reply, out);
        });
  });

  registry.add_sync("rename_person", [](const Args& a) {
    auto id = a.get<std::string>("id");
    auto new_name = a.get<std::string>("newName");
    return persons_answer(faces::rename_person(id, new_name));
  });

  registry.add_sync("merge_persons", [](const Args& a) {
    auto target = a.get<std::string>("targetId");
    auto source = a.get<std::string>("sourceId");
    return persons_answer(faces::merge_persons(target, source));
  });

  registry.add_async("archive_by_person", [](const Args& a, const Reply& reply) {
    auto output_dir = a.get<std::string>("outputDir");
    auto groups = a.get<std::vector<faces::ArchiveGroup>>("groups");
    log::info(kLogTarget, "[人脸聚类] 按人物归档: {} 组 -> {}", groups.size(), output_dir);
    const Stopwatch watch;
    // Held through a shared pointer, so copying the job does not copy the groups and their path
    // lists.
    auto shared = std::make_shared<std::vector<faces::ArchiveGroup>>(std::move(groups));
    run_blocking_task(
        "faces",
        [output_dir = native_path(output_dir), shared](const CancelToken& token) {
          // The output folder was converted to its native form when the job was built; the start
          // line above logs it as it was sent.
          auto r = faces::archive_by_person(output_dir, *shared, [&token] { return token.is_cancelled(); });
          if (!r.ok()) return Outcome::failure(r.error);
          return Outcome::success(write_batch_result(*r.value));
        },
        [reply, watch](const Outcome& out) {
          if (!out.ok()) {
            log::error(kLogTarget, "[人脸聚类] 按人物归档失败: {}", *out.error);
          } else {
            // These keys are read without a test, which relies on a successful outcome here being
            // what write_batch_result made. Renaming success_count or total there means changing
            // this line too.
            log::info(kLogTarget, "[人脸聚类] 按人物归档完成: 成功 {}/{} 个文件, 耗时 {}",
                      out.value["success_count"].get<std::uint64_t>(), out.value["total"].get<std::uint64_t>(),
                      format_duration(watch.elapsed()));
          }
          send_outcome(reply, out);
        });
  });
}

}  // namespace orvanta
