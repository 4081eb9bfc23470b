// zorvel_test_model_maker FOLDER: writes every model of ZorvelTestModels()
// into FOLDER as NAME.zorvel with the test-side writer, once at build time.
#include <cstdio>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "testing/zorvel/zorvel_test_support.h"
#include "zorvel/test/zorvel_test_models.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zorvel_test_model_maker FOLDER\n");
    return 2;
  }
  const base::FilePath folder(argv[1]);
  const std::string description =
      tamrel::zorvel::test::ZorvelModelsDescription(tamrel::zorvel::test::ZorvelTestModels());
  if (!base::CreateDirectory(folder) || !tamrel::test::WriteZorvelModels(description, folder)) {
    std::fprintf(stderr, "zorvel_test_model_maker: the models were not written in %s\n", argv[1]);
    return 1;
  }
  return 0;
}
