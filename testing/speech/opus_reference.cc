/*
 * Decodes an Opus file into 16-bit samples with opusdec and measures how far other samples stray
 * from them.
 */
#include "testing/speech/opus_reference.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/base/files/file_util.h"
#include "testing/base/command_output.h"

namespace tamrel::test {

std::vector<int16_t> OpusdecPcm(const base::FilePath& folder, const std::string& opus_file) {
  const base::FilePath raw = folder.Append("opusdec_reference.raw");
  // Deleted first, so a failed decode reads nothing rather than stale samples.
  base::DeleteFile(raw);
  base::test::CommandOutput("/usr/bin/opusdec --quiet --rate 48000 --no-dither " + opus_file +
                            " " + raw.value() + " 2>&1");
  std::string bytes;
  if (!base::ReadFileToString(raw, &bytes))
    return {};
  // A trailing odd byte is dropped, and samples are read in host byte order.
  std::vector<int16_t> pcm(bytes.size() / sizeof(int16_t));
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * sizeof(int16_t));
  return pcm;
}

int MaxSampleDifference(const std::vector<int16_t>& pcm, const std::vector<int16_t>& reference) {
  int largest = 0;
  // Only the overlap is compared; extra samples in either vector are ignored, and an empty vector
  // gives 0.
  for (size_t i = 0; i < pcm.size() && i < reference.size(); ++i)
    largest = std::max(largest, std::abs(pcm[i] - reference[i]));
  return largest;
}

}  // namespace tamrel::test
