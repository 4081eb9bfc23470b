// opusdec as the reference decoder of the online synthesis tests.
#ifndef TESTING_SPEECH_OPUS_REFERENCE_H_
#define TESTING_SPEECH_OPUS_REFERENCE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/files/file_path.h"

namespace tamrel::test {

// The samples `opusdec --rate 48000 --no-dither` makes of `opus_file`,
// through a raw file in `folder`; empty when it cannot.
std::vector<int16_t> OpusdecPcm(const base::FilePath& folder, const std::string& opus_file);

// The largest difference between `pcm` and the first samples of `reference`.
int MaxSampleDifference(const std::vector<int16_t>& pcm, const std::vector<int16_t>& reference);

}  // namespace tamrel::test

#endif  // TESTING_SPEECH_OPUS_REFERENCE_H_
