// FFmpeg's libraries, loaded on first use instead of at process start: they
// pull in over a hundred other libraries, which a process that never decodes
// music should not map. Loaded and resolved once per process (thread-safe)
// and never unloaded; a library that cannot be loaded fails the decoder's
// open, not the process.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_FFMPEG_LIBRARY_H_
#define AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_FFMPEG_LIBRARY_H_

#include <array>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace tamrel::audio {

// The functions the music decoder calls, each with the library it lives in.
#define BGM_FFMPEG_FUNCTIONS(X)                                             \
  X(kAvutil, av_channel_layout_copy)                                        \
  X(kAvutil, av_channel_layout_default)                                     \
  X(kAvutil, av_channel_layout_uninit)                                      \
  X(kAvutil, av_dict_free)                                                  \
  X(kAvutil, av_dict_set)                                                   \
  X(kAvutil, av_frame_alloc)                                                \
  X(kAvutil, av_frame_free)                                                 \
  X(kAvutil, av_frame_unref)                                                \
  X(kAvutil, av_free)                                                       \
  X(kAvutil, av_freep)                                                      \
  X(kAvutil, av_log_set_level)                                              \
  X(kAvutil, av_malloc)                                                     \
  X(kAvutil, av_rescale_q)                                                  \
  X(kAvutil, av_rescale_rnd)                                                \
  X(kAvutil, av_strerror)                                                   \
  X(kSwresample, swr_alloc_set_opts2)                                       \
  X(kSwresample, swr_convert)                                               \
  X(kSwresample, swr_free)                                                  \
  X(kSwresample, swr_get_out_samples)                                       \
  X(kSwresample, swr_init)                                                  \
  X(kAvcodec, av_packet_alloc)                                              \
  X(kAvcodec, av_packet_free)                                               \
  X(kAvcodec, av_packet_unref)                                              \
  X(kAvcodec, avcodec_alloc_context3)                                       \
  X(kAvcodec, avcodec_flush_buffers)                                        \
  X(kAvcodec, avcodec_free_context)                                         \
  X(kAvcodec, avcodec_get_name)                                             \
  X(kAvcodec, avcodec_open2)                                                \
  X(kAvcodec, avcodec_parameters_to_context)                                \
  X(kAvcodec, avcodec_receive_frame)                                        \
  X(kAvcodec, avcodec_send_packet)                                          \
  X(kAvformat, av_find_best_stream)                                         \
  X(kAvformat, av_read_frame)                                               \
  X(kAvformat, av_seek_frame)                                               \
  X(kAvformat, avformat_alloc_context)                                      \
  X(kAvformat, avformat_close_input)                                        \
  X(kAvformat, avformat_find_stream_info)                                   \
  X(kAvformat, avformat_flush)                                              \
  X(kAvformat, avformat_open_input)                                         \
  X(kAvformat, avio_alloc_context)                                          \
  X(kAvformat, avio_context_free)

struct FfmpegLibrary {
  // In loading order: each library needs only those before it.
  enum Index { kAvutil, kSwresample, kAvcodec, kAvformat, kLibraryCount };
  using Sonames = std::array<std::string, kLibraryCount>;

  // The versioned sonames of the libraries the headers above belong to.
  static Sonames DefaultSonames();

  // The process's libraries, loaded and resolved by the first call (which
  // also silences FFmpeg's own console lines); null when they cannot be, with
  // the cause in *error (the same cause on every later call).
  static const FfmpegLibrary* Get(std::string* error);

  // Loads `sonames` and resolves every function; null with the library or
  // function at fault in *error. Nothing is ever unloaded.
  static std::unique_ptr<FfmpegLibrary> Load(const Sonames& sonames, std::string* error);

#define BGM_FFMPEG_MEMBER(library, name) decltype(&::name) name = nullptr;
  BGM_FFMPEG_FUNCTIONS(BGM_FFMPEG_MEMBER)
#undef BGM_FFMPEG_MEMBER
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_MUSIC_RESOURCE_DECODER_FFMPEG_LIBRARY_H_
