/*
 * Checks that FfmpegLibrary::Load returns null and names the cause when one entry of the default
 * sonames is swapped: a library that does not exist, an empty file, and libavutil in libavformat's
 * place. Load resolves in table order, so that last case fails at av_find_best_stream, the first
 * kAvformat entry.
 */
#include "audio/engine2/bgm_service/music_resource_decoder/ffmpeg_library.h"

#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/files/temp_dir_test.h"

namespace tamrel::audio {
namespace {

using ::testing::HasSubstr;

class FfmpegLibraryTest : public base::test::TempDirTest {};

TEST_F(FfmpegLibraryTest, NamesTheLibraryOrFunctionThatCannotBeLoaded) {
  const FfmpegLibrary::Sonames sonames = FfmpegLibrary::DefaultSonames();
  const std::string empty = Path(sonames[FfmpegLibrary::kAvformat]).value();
  // Writing nothing and flushing leaves a zero-byte file, which dlopen finds but rejects.
  std::ofstream(empty, std::ios::binary).flush();
  struct Case {
    const char* name;
    FfmpegLibrary::Index library;
    std::string replacement;
    std::string expected;
  };
  const Case kCases[] = {
      {"missing", FfmpegLibrary::kAvcodec, "libavcodec.so.999",
       "libavcodec.so.999: cannot open shared object file"},
      {"not_a_library", FfmpegLibrary::kAvformat, empty, empty + ": file too short"},
      // The first of libavformat's functions in the table.
      {"lacks_the_functions", FfmpegLibrary::kAvformat, sonames[FfmpegLibrary::kAvutil],
       "undefined symbol: av_find_best_stream"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FfmpegLibrary::Sonames changed = sonames;
    changed[c.library] = c.replacement;
    std::string error;
    EXPECT_EQ(FfmpegLibrary::Load(changed, &error), nullptr);
    EXPECT_THAT(error, HasSubstr(c.expected));
  }
}

}  // namespace
}  // namespace tamrel::audio
