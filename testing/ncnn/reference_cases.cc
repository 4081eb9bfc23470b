/*
 * Loads the generated reference cases from a line-based manifest, reading each tensor's raw
 * float32 file as it goes. It then runs them: the graph is loaded, the inputs are fed, and every
 * extracted output is checked with CompareWithReference. An empty string means success. A load or
 * input failure ends a run at once, while output failures are all gathered into one text.
 */
#include "testing/ncnn/reference_cases.h"

#include <math.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "testing/base/source_paths.h"
#include "testing/ncnn/ncnn_test_support.h"

namespace ncnn_test {
namespace {

std::string ReferenceDir() { return base::test::BuildPath(NCNN_REFERENCE_DIR); }

bool ReadTensorFile(const std::string& path, ReferenceTensor* t) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The element count comes from the manifest's shape, so unused dimensions must be written as 1;
  // a zero dimension makes the count 0 and any file passes. The file must hold at least count*4
  // bytes, and bytes beyond that are not read.
  const size_t count = (size_t)t->w * t->h * t->d * t->c;
  t->values.resize(count);
  in.read(reinterpret_cast<char*>(t->values.data()), (std::streamsize)(count * 4));
  return (size_t)in.gcount() == count * 4;
}

}  // namespace

std::vector<ReferenceCase> LoadReferenceCases(std::string* error) {
  return LoadReferenceCases(ReferenceDir(), error);
}

std::vector<ReferenceCase> LoadReferenceCases(const std::string& case_dir, std::string* error) {
  std::vector<ReferenceCase> cases;
  const std::string dir = case_dir + "/";
  std::ifstream manifest(dir + "manifest.txt");
  if (!manifest) {
    *error = "no manifest in " + dir;
    return {};
  }
  std::string line;
  ReferenceCase current;
  while (std::getline(manifest, line)) {
    // Records, one per line: "case NAME TOL" resets the current case, "param" and "bin" give file
    // names relative to the directory, "input" and "output" add tensors, and "end" appends a copy
    // of the current case.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "case") {
      current = ReferenceCase();
      fields >> current.name >> current.tolerance;
    } else if (kind == "param") {
      std::string file;
      fields >> file;
      current.param_path = dir + file;
    } else if (kind == "bin") {
      std::string file;
      fields >> file;
      current.bin_path = dir + file;
    } else if (kind == "input" || kind == "output") {
      ReferenceTensor t;
      std::string dtype, file;
      // A missing or non-numeric field fails the stream, which is reported together with the whole
      // line. Only dtype "i32" sets is_int; its bits are still read into the float vector.
      fields >> t.blob >> dtype >> t.dims >> t.w >> t.h >> t.d >> t.c >> file;
      t.is_int = dtype == "i32";
      if (!fields || !ReadTensorFile(dir + file, &t)) {
        *error = "bad tensor line: " + line;
        return {};
      }
      (kind == "input" ? current.inputs : current.outputs).push_back(std::move(t));
    } else if (kind == "end") {
      cases.push_back(current);
    } else {
      *error = "bad manifest line: " + line;
      return {};
    }
  }
  // A case with no "end" is dropped without notice. The error is set only when no complete case
  // exists, and the empty vector is still returned.
  if (cases.empty()) *error = "no cases in " + dir;
  return cases;
}

ncnn::Mat ReferenceMat(const ReferenceTensor& t) {
  switch (t.dims) {
    case 1:
      return MakeMat(t.w, t.values);
    case 2:
      return MakeMat(t.w, t.h, t.values);
    case 3:
      return MakeMat(t.w, t.h, t.c, t.values);
    default:
      return MakeMat(t.w, t.h, t.d, t.c, t.values);
  }
}

int LoadReferenceNet(const ReferenceCase& c, ncnn::Net& net) {
  int ret = net.load_param(c.param_path.c_str());
  if (ret != 0) return ret;
  return net.load_model(c.bin_path.c_str());
}

int FeedReferenceInputs(const ReferenceCase& c, ncnn::Extractor& ex) {
  for (const ReferenceTensor& t : c.inputs) {
    const int ret = ex.input(t.blob.c_str(), ReferenceMat(t));
    if (ret != 0) return ret;
  }
  return 0;
}

std::string CompareWithReference(const ncnn::Mat& got, const ReferenceTensor& expected, double tolerance) {
  std::ostringstream out;
  if (got.dims != expected.dims || got.w != expected.w || got.h != expected.h || got.d != expected.d ||
      got.c != expected.c) {
    out << expected.blob << ": shape " << got.dims << "-D " << got.w << "x" << got.h << "x" << got.d << "x" << got.c
        << ", expected " << expected.dims << "-D " << expected.w << "x" << expected.h << "x" << expected.d << "x"
        << expected.c;
    return out.str();
  }
  const std::vector<float> values = MatValues(got);
  double largest = 0;
  // The bound is relative to the largest finite expected magnitude and is the same for every
  // element. Example: tolerance 1e-4 with a largest magnitude of 50 allows an absolute error of up
  // to 0.005.
  for (float v : expected.values) {
    if (std::isfinite(v)) largest = fmax(largest, fabs(v));
  }
  double worst = 0;
  size_t worst_at = 0;
  for (size_t i = 0; i < values.size(); i++) {
    const float e = expected.values[i];
    const float g = values[i];
    // NaN matches NaN, and an infinity matches the same infinity. Any other NaN on either side
    // counts as an infinite error.
    if (std::isnan(e) && std::isnan(g)) continue;
    if (std::isinf(e) && g == e) continue;
    const double err = std::isnan(g) || std::isnan(e) ? INFINITY : fabs((double)g - e);
    if (err > worst) {
      worst = err;
      worst_at = i;
    }
  }
  // When every expected value is zero or non-finite, largest is 0 and any nonzero error fails. The
  // reported error is then absolute instead of being divided by zero.
  if (worst > tolerance * largest) {
    out << expected.blob << ": element " << worst_at << " is " << values[worst_at] << ", expected "
        << expected.values[worst_at] << " (error " << worst / (largest > 0 ? largest : 1)
        << " of the largest magnitude " << largest << ", tolerance " << tolerance << ")";
  }
  return out.str();
}

std::string RunReferenceCase(const ReferenceCase& c, const ncnn::Option& opt,
                             void (*prepare)(ncnn::Net& net)) {
  ncnn::Net net;
  net.opt = opt;
  if (prepare) prepare(net);
  int ret = LoadReferenceNet(c, net);
  if (ret != 0) return "load failed: " + std::to_string(ret);
  ncnn::Extractor ex = net.create_extractor();
  ret = FeedReferenceInputs(c, ex);
  if (ret != 0) return "input failed: " + std::to_string(ret);
  std::string failures;
  for (const ReferenceTensor& expected : c.outputs) {
    ncnn::Mat got;
    ret = ex.extract(expected.blob.c_str(), got);
    if (ret != 0) {
      failures += expected.blob + ": extract failed " + std::to_string(ret) + "; ";
      // A failed extract is noted and the remaining outputs are still checked, so one run lists
      // every broken output, each entry ending in "; ".
      continue;
    }
    const std::string mismatch = CompareWithReference(got, expected, c.tolerance);
    if (!mismatch.empty()) failures += mismatch + "; ";
  }
  return failures;
}

}  // namespace ncnn_test
