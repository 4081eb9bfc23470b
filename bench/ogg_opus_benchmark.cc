// Decoding 60 s of opusenc speech (48 kHz mono, 24 kbit/s) three ways in one
// binary: our Ogg Opus reader fed 4 KiB pieces, libopusfile's op_read over
// the same bytes in memory (the reference reader doing the same work: Ogg
// parsing, pre-skip, end trim), and bare opus_decode on the same packets (the
// floor). For scale only, opusdec decoding the file to a null output, timed
// as a child process with its start-up.
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <opus/opusfile.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/peer_comparison.h"
#include "platform/base/files/file_util.h"
#include "sdk/kelvora/ogg_opus_reader/ogg_opus_reader.h"

namespace tamrel::bench {
namespace {

// Every fixture is cut or padded to this length, so each decode round covers 60 s of audio, and
// both realtime counters scale by it.
constexpr double kAudioSeconds = 60.0;
// Our reader gets the file in pieces of this size; the last piece is shorter when the file size is
// not a multiple of 4096.
constexpr size_t kPieceBytes = 4096;

// Built once: the opus file's path and bytes, its audio packets for the floor, and a non-empty
// `error` when any step failed.
struct Fixture {
  std::string path;
  std::string bytes;
  std::vector<std::string> packets;  // audio packets, headers left out
  std::string error;
};

// Speech from espeak-ng, resampled to 48 kHz, cut or padded to 60 s, then
// opusenc at 24 kbit/s.
const Fixture& SpeechFixture() {
  // Built on the first call and never freed, so every benchmark in the binary shares one file. A
  // failed step returns early with `error` set and the later fields left empty.
  static const Fixture* fixture = [] {
    auto* f = new Fixture;
    base::FilePath dir;
    if (!base::CreateNewTempDirectory("ogg_opus_bench_", &dir)) {
      f->error = "no folder";
      return f;
    }
    std::string text;
    for (int i = 0; i < 40; ++i)
      text += "The online synthesis pipeline turns each sentence into speech and plays it. ";
    // Each tool runs inside the temporary folder, so the relative file names below resolve there.
    const std::string in = "cd " + dir.value() + " && ";
    base::WriteFile(dir.Append("text.txt"), text);
    // sox pads 60 s of silence after the speech and then keeps only the first 60 s. The result is
    // exactly 60 s, however long espeak-ng's output was.
    const std::string command =
        in + "/usr/bin/espeak-ng -v en -f text.txt -w raw.wav && " +
        "/usr/bin/sox raw.wav -r 48000 speech.wav pad 0 60 trim 0 60 && " +
        "/usr/bin/opusenc --quiet --bitrate 24 speech.wav speech.opus";
    f->path = dir.Append("speech.opus").value();
    if (std::system(command.c_str()) != 0 ||
        !base::ReadFileToString(base::FilePath(f->path), &f->bytes)) {
      f->error = "cannot make the speech file";
      return f;
    }
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_sync_init(&sync);
    bool stream_ready = false;
    // The whole file goes into the sync buffer in one copy, so the page loop below sees every page
    // without refilling.
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(f->bytes.size()));
    std::copy(f->bytes.begin(), f->bytes.end(), buffer);
    ogg_sync_wrote(&sync, static_cast<long>(f->bytes.size()));
    ogg_page page;
    int index = 0;
    while (ogg_sync_pageout(&sync, &page) == 1) {
      // Only the first page's serial number gets a stream; ogg_stream_pagein refuses pages of any
      // other serial, so only the first logical stream is read.
      if (!stream_ready) {
        ogg_stream_init(&stream, ogg_page_serialno(&page));
        stream_ready = true;
      }
      ogg_stream_pagein(&stream, &page);
      ogg_packet packet;
      while (ogg_stream_packetout(&stream, &packet) == 1) {
        // The first two packets of an Ogg Opus stream are the OpusHead and OpusTags headers, so
        // only the third packet onward is kept as audio.
        if (index++ >= 2)
          f->packets.emplace_back(reinterpret_cast<const char*>(packet.packet),
                                  static_cast<size_t>(packet.bytes));
      }
    }
    if (stream_ready)
      ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return f;
  }();
  return *fixture;
}

// Returns samples per channel, summed over every frame, so it can be checked against opusfile's
// count.
size_t OursDecode(const std::string& bytes) {
  kelvora::OggOpusReader reader;
  kelvora::OggOpusReader::Frames frames;
  size_t samples = 0;
  for (size_t at = 0; at < bytes.size(); at += kPieceBytes) {
    reader.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                std::min(kPieceBytes, bytes.size() - at), &frames);
    for (const auto& frame : frames)
      samples += static_cast<size_t>(frame->SamplesPerChannel());
    // Cleared after counting, so the next Feed's frames are not counted twice.
    frames.clear();
  }
  // Flush hands over whatever the reader still holds after the last piece.
  reader.Flush(&frames);
  for (const auto& frame : frames)
    samples += static_cast<size_t>(frame->SamplesPerChannel());
  return samples;
}

// Returns 0 when opusfile cannot open the bytes, and the sample check in the benchmark then fails.
size_t OpusfileDecode(const std::string& bytes) {
  int error = 0;
  OggOpusFile* file = op_open_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                     bytes.size(), &error);
  if (!file)
    return 0;
  // 5760 samples is 120 ms at 48 kHz, the longest Opus packet; it is doubled for two channels.
  std::vector<opus_int16> pcm(5760 * 2);
  size_t samples = 0;
  int read = 0;
  // op_read returns samples per channel, 0 at the end and a negative value on error; either of the
  // last two ends the loop.
  while ((read = op_read(file, pcm.data(), static_cast<int>(pcm.size()), nullptr)) > 0)
    samples += static_cast<size_t>(read);
  op_free(file);
  return samples;
}

// Does only the codec's work, with no Ogg parsing, pre-skip or end trim, so its count can differ
// from the other two.
size_t FloorDecode(const std::vector<std::string>& packets) {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
  std::vector<opus_int16> pcm(2880);
  size_t samples = 0;
  for (const std::string& packet : packets) {
    const int decoded = opus_decode(decoder, reinterpret_cast<const unsigned char*>(packet.data()),
                                    static_cast<opus_int32>(packet.size()), pcm.data(), 2880, 0);
    // A failed decode returns a negative code, which max turns into 0, so it adds no samples.
    samples += static_cast<size_t>(std::max(decoded, 0));
  }
  opus_decoder_destroy(decoder);
  return samples;
}

double SecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OggOpusDecode60s(benchmark::State& state) {
  const Fixture& fixture = SpeechFixture();
  if (!fixture.error.empty()) {
    state.SkipWithError(fixture.error.c_str());
    return;
  }
  PeerComparison comparison;
  std::vector<double> floor_seconds;
  size_t ours = 0;
  size_t reference = 0;
  for (auto _ : state) {
    // Runs both decoders once, in an order that alternates from round to round; the iteration's
    // manual time is ours alone.
    comparison.Round(
        state, [&] { ours = OursDecode(fixture.bytes); },
        [&] { reference = OpusfileDecode(fixture.bytes); });
    size_t floor = 0;
    // The floor is timed outside the comparison, and its median is reported on its own.
    floor_seconds.push_back(SecondsOf([&] { floor = FloorDecode(fixture.packets); }));
    benchmark::DoNotOptimize(floor);
  }
  // Only the counts from the last round are compared.
  if (ours != reference)
    state.SkipWithError("our reader and opusfile gave different sample counts");
  // 0 items per round, so ours_ns and peer_ns are per whole 60 s decode.
  comparison.Report(state, 0);
  std::sort(floor_seconds.begin(), floor_seconds.end());
  const double floor = floor_seconds[floor_seconds.size() / 2];
  state.counters["floor_ns"] = floor * 1e9;
  // 60 s of audio per iteration, reported as a rate: 10 iterations taking 0.5 s in all read as
  // 1200 times real time.
  state.counters["ours_x_realtime"] = benchmark::Counter(
      kAudioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["samples"] = static_cast<double>(ours);
}
BENCHMARK(BM_OggOpusDecode60s)->Apply([](benchmark::internal::Benchmark* b) {
  // Repeated sets five repetitions, manual time and a min aggregate.
  Repeated(b)->Unit(benchmark::kMillisecond);
});

// opusdec as a child process, start-up included: for scale, no goal.
void BM_OpusdecChild60s(benchmark::State& state) {
  const Fixture& fixture = SpeechFixture();
  if (!fixture.error.empty()) {
    state.SkipWithError(fixture.error.c_str());
    return;
  }
  // Output at 48 kHz with no dither, written to /dev/null, so the decoding work matches the
  // in-process decoders.
  const std::string command =
      "/usr/bin/opusdec --quiet --rate 48000 --no-dither " + fixture.path + " /dev/null";
  for (auto _ : state) {
    // The time includes starting the shell and opusdec, which is why this figure is only for
    // scale.
    const double seconds = SecondsOf([&] { benchmark::DoNotOptimize(std::system(command.c_str())); });
    state.SetIterationTime(seconds);
  }
  state.counters["x_realtime"] = benchmark::Counter(
      kAudioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpusdecChild60s)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamrel::bench
