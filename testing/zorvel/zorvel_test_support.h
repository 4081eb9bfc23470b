// Zorvel model files for tests, written by the test-side writer
// (zorvel_model_writer.py, Python, from the file format's tables).
#ifndef TESTING_ZORVEL_ZORVEL_TEST_SUPPORT_H_
#define TESTING_ZORVEL_ZORVEL_TEST_SUPPORT_H_

#include <string>

#include "platform/base/files/file_path.h"

namespace tamrel::test {

// The folder of zorvel_model_writer.py, for scripts that import it.
std::string ZorvelWriterDirectory();

// Writes the models of `models_json` ({"models": [...]}, the writer's description;
// each "path" is taken relative to `folder` unless absolute) by running the
// writer with /usr/bin/python3. True when it succeeded; the writer's output
// goes to folder/writer.log.
bool WriteZorvelModels(const std::string& models_json, const base::FilePath& folder);

}  // namespace tamrel::test

#endif  // TESTING_ZORVEL_ZORVEL_TEST_SUPPORT_H_
