// ncnn_model_encoder: writes enciphered model files for tests.
//   ncnn_model_encoder params PLAIN.param OUT [--plain-types] [--seed N]
//   ncnn_model_encoder weights PLAIN.bin OUT [--seed N]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testing/ncnn/model_encoder.h"

namespace {

// Exit status 2 marks a malformed command line, kept apart from the 1 returned when reading,
// encoding or writing fails.
int Usage() {
  fprintf(stderr,
          "usage: ncnn_model_encoder params PLAIN.param OUT [--plain-types] [--seed N]\n"
          "       ncnn_model_encoder weights PLAIN.bin OUT [--seed N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string kind = argv[1];
  if (kind != "params" && kind != "weights") return Usage();
  ncnn_test::ModelEncoderOptions options;
  // Options start after the three fixed arguments. --plain-types is accepted only with params, so
  // --plain-types with weights, an unknown word, or a --seed with no value after it all end in
  // usage.
  for (int i = 4; i < argc; i++) {
    if (strcmp(argv[i], "--plain-types") == 0 && kind == "params") {
      options.use_aliases = false;
    } else if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      // Base 10 with no end check, so a seed that is not a number becomes 0 rather than an error.
      options.seed = (uint32_t)strtoul(argv[++i], nullptr, 10);
    } else {
      return Usage();
    }
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    fprintf(stderr, "ncnn_model_encoder: cannot read %s\n", argv[2]);
    return 1;
  }
  std::stringstream plain;
  plain << in.rdbuf();
  std::string out;
  const bool ok = kind == "params" ? ncnn_test::EncodeParamText(plain.str(), options, &out)
                                   : ncnn_test::EncodeWeights(plain.str(), options, &out);
  if (!ok) {
    fprintf(stderr, "ncnn_model_encoder: cannot encode %s\n", argv[2]);
    return 1;
  }
  // The stream state is checked only after close, so a failed write and a failed flush on close
  // both surface as the one error below.
  std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
  file.write(out.data(), (std::streamsize)out.size());
  file.close();
  if (!file) {
    fprintf(stderr, "ncnn_model_encoder: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
