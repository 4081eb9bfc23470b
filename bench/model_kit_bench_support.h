// Loading a test-model kit contract into an AI filter for a benchmark.
#ifndef BENCH_MODEL_KIT_BENCH_SUPPORT_H_
#define BENCH_MODEL_KIT_BENCH_SUPPORT_H_

#include <string>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "testing/ai_models/df2_asr_contract.h"
#include "testing/ai_models/model_kit.h"

namespace tamrel::bench {

// Writes `contract` into a fresh temporary folder, lets `load` (weights path,
// graph path) -> int load it, and removes the folder whatever happened: a
// filter keeps what it loaded. Empty on success, else why the load failed.
template <typename Load>
std::string LoadKitContract(const tamrel::test::ModelContract& contract, Load&& load) {
  base::FilePath dir;
  if (!base::CreateNewTempDirectory("model_kit_bench_", &dir))
    return "no temporary folder";
  const std::string graph = dir.Append("contract.tamrelparams").value();
  const std::string weights = dir.Append("contract.tamrelbin").value();
  std::string error;
  if (tamrel::test::WriteModelKitFiles(contract, graph, weights, &error) &&
      load(weights.c_str(), graph.c_str()) != 0) {
    error = "the contract model did not load";
  }
  base::DeletePathRecursively(dir);
  return error;
}

// The ASR-friendly DF2 contract that computes from its inputs: the band
// features' first values as the gains, the states passed through unchanged.
inline tamrel::test::ModelContract Df2AsrPassThroughContract() {
  tamrel::test::ModelContract contract =
      tamrel::test::Df2AsrContract({}, false, /*pass_through_mask=*/true);
  for (auto& output : contract.outputs) {
    if (output.kind == tamrel::test::ModelKitOutputKind::kPlusOne)
      output.kind = tamrel::test::ModelKitOutputKind::kPassThrough;
  }
  return contract;
}

}  // namespace tamrel::bench

#endif  // BENCH_MODEL_KIT_BENCH_SUPPORT_H_
