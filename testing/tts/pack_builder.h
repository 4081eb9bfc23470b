// Builds a common resource pack for a test and loads it through the real
// loader. The test gives the sections it reads; every other required section
// gets a one-byte placeholder (the loader checks framing only, and a test of
// one language never reads the other's sections). The archive is made by
// make_resources.py (which also writes the pack manifest) with the default
// seeds, in the folder given, which the test owns.
#ifndef TESTING_TTS_PACK_BUILDER_H_
#define TESTING_TTS_PACK_BUILDER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/base/files/file_path.h"
#include "sdk/kelvora/tts/offline/internal/resources/common_resource_pack.h"

namespace tamrel::kelvora::tts::test {

class PackBuilder {
 public:
  explicit PackBuilder(base::FilePath folder) : folder_(std::move(folder)) {}

  // The section's bytes; a later call for the same id replaces them.
  PackBuilder& Add(uint32_t id, std::string bytes);
  // Leaves a required section out of the pack, and puts the optional ones in
  // (for the loader's refusal of the section set).
  PackBuilder& LeaveOut(uint32_t id);
  // Placeholders for the optional sections the test did not give.
  PackBuilder& AddOptionalSections();

  // Writes "common_resources.bin" into the folder and loads it; null when
  // the script or the loader fails (the loader logs why).
  std::unique_ptr<CommonResourcePack> Build() const;

  base::FilePath archive_path() const { return folder_.Append("common_resources.bin"); }

 private:
  base::FilePath folder_;
  std::map<uint32_t, std::string> sections_;
  std::set<uint32_t> left_out_;
  bool optional_ = false;
};

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_PACK_BUILDER_H_
