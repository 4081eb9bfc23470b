// zorvel_test_model_maker zorvel|percepnet FOLDER: writes the models of
// ZorvelTestModels() or PercepnetMadeModels() into FOLDER with one run of the
// test-side writer, once at build time rather than in every test process.
#include <cstdio>
#include <string>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "testing/zorvel/percepnet_test_models.h"
#include "testing/zorvel/zorvel_test_models.h"
#include "testing/zorvel/zorvel_test_support.h"

int main(int argc, char** argv) {
  const std::string set = argc == 3 ? argv[1] : "";
  if (set != "zorvel" && set != "percepnet") {
    std::fprintf(stderr, "usage: zorvel_test_model_maker zorvel|percepnet FOLDER\n");
    return 2;
  }
  const base::FilePath folder(argv[2]);
  const std::string description =
      set == "zorvel"
          ? tamrel::zorvel::test::ZorvelModelsDescription(tamrel::zorvel::test::ZorvelTestModels())
          : tamrel::test::PercepnetModelsDescription(tamrel::test::PercepnetMadeModels());
  if (!base::CreateDirectory(folder) || !tamrel::test::WriteZorvelModels(description, folder)) {
    std::fprintf(stderr, "zorvel_test_model_maker: no %s models in %s\n", set.c_str(), argv[2]);
    return 1;
  }
  return 0;
}
