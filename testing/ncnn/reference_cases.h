// The torch reference cases of the ncnn-compatible runtime, generated at
// build time by reference/generate_reference_cases.py into
// testing/ncnn/reference_cases of the build tree: for each case a graph, its weights, inputs, the
// outputs torch computed and a tolerance relative to the largest magnitude
// of each output.
#ifndef TESTING_NCNN_REFERENCE_CASES_H_
#define TESTING_NCNN_REFERENCE_CASES_H_

#include <string>
#include <vector>

#include "platform/ncnn/mat.h"
#include "platform/ncnn/net.h"
#include "platform/ncnn/option.h"

namespace ncnn_test {

struct ReferenceTensor {
  std::string blob;
  bool is_int = false;
  int dims = 0, w = 0, h = 0, d = 0, c = 0;
  // Elements in logical order (int32 bits for int tensors).
  std::vector<float> values;
};

struct ReferenceCase {
  std::string name;
  double tolerance = 0;
  std::string param_path;
  std::string bin_path;
  std::vector<ReferenceTensor> inputs;
  std::vector<ReferenceTensor> outputs;
};

// The generated cases; empty with `error` set when the manifest is missing
// or malformed.
std::vector<ReferenceCase> LoadReferenceCases(std::string* error);
// The same from another generated directory (a set of cases of its own).
std::vector<ReferenceCase> LoadReferenceCases(const std::string& dir, std::string* error);

// The case's tensor as a Mat.
ncnn::Mat ReferenceMat(const ReferenceTensor& t);

// Loads the case's graph into `net` (its options set by the caller). 0 on
// success.
int LoadReferenceNet(const ReferenceCase& c, ncnn::Net& net);

// Feeds every input to `ex`.
int FeedReferenceInputs(const ReferenceCase& c, ncnn::Extractor& ex);

// Loads, runs and checks one case; an empty text when every output is
// within tolerance, else what went wrong. `prepare`, when given, runs on the
// network before the load (to register custom layers).
std::string RunReferenceCase(const ReferenceCase& c, const ncnn::Option& opt,
                             void (*prepare)(ncnn::Net& net) = nullptr);

// Compares `got` with the expected tensor; empty when within tolerance.
std::string CompareWithReference(const ncnn::Mat& got, const ReferenceTensor& expected, double tolerance);

}  // namespace ncnn_test

#endif  // TESTING_NCNN_REFERENCE_CASES_H_
