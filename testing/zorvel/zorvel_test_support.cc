/*
 * Writes Zorvel model files by saving the description as zorvel_models.json in the target folder
 * and running the Python writer there.
 */
#include "testing/zorvel/zorvel_test_support.h"

#include "platform/base/files/file_util.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"

namespace tamrel::test {

std::string ZorvelWriterDirectory() {
  return base::test::SourcePath(KELVORA_ZORVEL_WRITER_DIR);
}

bool WriteZorvelModels(const std::string& models_json, const base::FilePath& folder) {
  const base::FilePath description_file = folder.Append("zorvel_models.json");
  if (!base::WriteFile(description_file, models_json))
    return false;
  // Relative model paths resolve against the folder: run the writer there.
  const std::string script =
      "import json, os, sys\n"
      "sys.path.insert(0, sys.argv[1])\n"
      "import zorvel_model_writer as w\n"
      "os.chdir(sys.argv[3])\n"
      "sys.exit(w.main(['writer', sys.argv[2]]))\n";
  // In the script, argv[1] is the writer folder put on sys.path, argv[2] is the description, and
  // argv[3] is the folder it changes into. The writer's exit code decides the result.
  return RunProgram({"/usr/bin/python3", "-c", script, ZorvelWriterDirectory(),
                     description_file.value(), folder.value()},
                    folder.Append("writer.log").value());
}

}  // namespace tamrel::test
