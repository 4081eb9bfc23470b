#include "audio/engine2/bgm_service/music_resource_decoder/ffmpeg_library.h"

#include <dlfcn.h>

#include <utility>

namespace tamrel::audio {
namespace {

std::string DlErrorOr(const std::string& fallback) {
  const char* text = dlerror();
  return text ? text : fallback;
}

}  // namespace

FfmpegLibrary::Sonames FfmpegLibrary::DefaultSonames() {
  // The majors of the headers we were built with: another major is another ABI.
  return {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
          "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
          "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
          "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)};
}

std::unique_ptr<FfmpegLibrary> FfmpegLibrary::Load(const Sonames& sonames, std::string* error) {
  void* handles[kLibraryCount] = {};
  for (int i = 0; i < kLibraryCount; ++i) {
    // Never closed: FFmpeg keeps process-wide state, and the decoders that
    // hold its objects may live until exit.
    handles[i] = dlopen(sonames[i].c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) {
      *error = DlErrorOr(sonames[i] + ": cannot be loaded");
      return nullptr;
    }
  }
  auto library = std::make_unique<FfmpegLibrary>();
  // Each function comes from its own library, not one that happens to
  // export the same name.
#define BGM_FFMPEG_RESOLVE(index, name)                                              \
  library->name = reinterpret_cast<decltype(&::name)>(dlsym(handles[index], #name)); \
  if (!library->name) {                                                              \
    *error = DlErrorOr(sonames[index] + ": no " #name);                              \
    return nullptr;                                                                  \
  }
  BGM_FFMPEG_FUNCTIONS(BGM_FFMPEG_RESOLVE)
#undef BGM_FFMPEG_RESOLVE
  return library;
}

const FfmpegLibrary* FfmpegLibrary::Get(std::string* error) {
  struct Loaded {
    std::unique_ptr<FfmpegLibrary> library;
    std::string error;
  };
  // Never destroyed: decoders may still run while the process exits.
  static const Loaded* const loaded = [] {
    auto* result = new Loaded;
    std::string cause;
    result->library = Load(DefaultSonames(), &cause);
    if (result->library) {
      // Their console lines would bypass the SDK log; failures reach it
      // through the decoder's results.
      result->library->av_log_set_level(AV_LOG_QUIET);
    } else {
      result->error = "FFmpeg's libraries cannot be loaded: " + cause;
    }
    return result;
  }();
  if (!loaded->library)
    *error = loaded->error;
  return loaded->library.get();
}

}  // namespace tamrel::audio
