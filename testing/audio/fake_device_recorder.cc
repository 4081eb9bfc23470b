/*
 * Implements the device recorder. Start parses the record's id as a decimal device number, reads
 * the device's nominal rate, then creates and starts an IO procedure whose client data is this
 * object. IOProc forwards each cycle to OnCycle, which converts the first input buffer to 16-bit
 * PCM and hands it to the data sink. Stop and the destructor share StopIO, which tears the
 * procedure down and clears started_.
 */
#include "testing/audio/fake_device_recorder.h"

#include <limits>
#include <string>
#include <utility>

#include "audio/engine2/sample_conversion.h"
#include "platform/audio_hw_sim/core_audio.h"
#include "platform/base/strings/string_number_conversions.h"

namespace tamrel::test {

FakeDeviceRecorder::FakeDeviceRecorder() = default;

// Stops the procedure before the object goes, since the device calls IOProc with this as client
// data while it runs.
FakeDeviceRecorder::~FakeDeviceRecorder() {
  StopIO();
}

void FakeDeviceRecorder::Start() {
  // Counted before the started check, so repeated Starts each count.
  ++start_count_;
  if (started_.load())
    return;
  uint64_t id = 0;
  const std::string text = device_info().device.id;
  // Example: "73" opens device 73; "", "abc", "0" and "4294967296" all fail and report the same
  // fixed message.
  if (!base::StringToUint64(text, &id) || id == 0 || id > std::numeric_limits<uint32_t>::max()) {
    std::shared_ptr<audio::AudioRecorderObserver> events;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events = observer_.lock();
    }
    if (events)
      events->OnError(audio::AudioDeviceResult(-1, "Invalid device id=0"), "", device_info());
    return;
  }
  device_ = static_cast<AudioObjectID>(id);
  const AudioObjectPropertyAddress rate_address{kAudioDevicePropertyNominalSampleRate,
                                                kAudioObjectPropertyScopeGlobal,
                                                kAudioObjectPropertyElementMain};
  Float64 rate = 0;
  UInt32 size = sizeof(rate);
  // On a failed query the rate keeps its earlier value, which is 0 before any successful Start.
  if (AudioObjectGetPropertyData(device_, &rate_address, 0, nullptr, &size, &rate) == 0)
    sample_rate_.store(static_cast<int32_t>(rate));
  // A failure here or in AudioDeviceStart returns without reporting to the observer and leaves
  // started_ false.
  if (AudioDeviceCreateIOProcID(device_, &FakeDeviceRecorder::IOProc, this, &proc_) != 0) {
    proc_ = nullptr;
    return;
  }
  if (AudioDeviceStart(device_, proc_) != 0) {
    AudioDeviceDestroyIOProcID(device_, proc_);
    proc_ = nullptr;
    return;
  }
  started_.store(true);
}

void FakeDeviceRecorder::Stop() {
  ++stop_count_;
  StopIO();
}

void FakeDeviceRecorder::StopIO() {
  // No procedure means nothing is running, so Stop and the destructor do nothing then.
  if (proc_ == nullptr)
    return;
  AudioDeviceStop(device_, proc_);
  AudioDeviceDestroyIOProcID(device_, proc_);
  proc_ = nullptr;
  started_.store(false);
}

void FakeDeviceRecorder::SetDataSink(std::weak_ptr<audio::AudioRecorderDataSink> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

void FakeDeviceRecorder::SetObserver(std::weak_ptr<audio::AudioRecorderObserver> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

void FakeDeviceRecorder::SetDeviceInfo(const audio::AudioIODeviceInfo& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  device_info_ = device;
}

audio::AudioIODeviceInfo FakeDeviceRecorder::device_info() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_info_;
}

OSStatus FakeDeviceRecorder::IOProc(AudioObjectID /*device*/, const AudioTimeStamp* /*now*/,
                                    const AudioBufferList* input,
                                    const AudioTimeStamp* /*input_time*/,
                                    AudioBufferList* /*output*/,
                                    const AudioTimeStamp* /*output_time*/, void* client_data) {
  if (client_data != nullptr && input != nullptr)
    static_cast<FakeDeviceRecorder*>(client_data)->OnCycle(input);
  return 0;
}

void FakeDeviceRecorder::OnCycle(const AudioBufferList* input) {
  if (input->mNumberBuffers == 0 || input->mBuffers[0].mData == nullptr)
    return;
  const AudioBuffer& buffer = input->mBuffers[0];
  // mDataByteSize counts all interleaved channels: a 960-byte buffer gives 240 floats, passed on
  // as 240 samples, or 480 bytes.
  const size_t samples = buffer.mDataByteSize / sizeof(float);
  // pcm_ is reused from cycle to cycle and touched only on the clock thread, so it needs no lock.
  pcm_.resize(samples);
  audio::FloatToS16(static_cast<const float*>(buffer.mData), samples, pcm_.data());
  std::shared_ptr<audio::AudioRecorderDataSink> sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sink = sink_.lock();
  }
  if (sink) {
    sink->OnCapturedData(sample_rate_.load(), static_cast<int32_t>(buffer.mNumberChannels),
                         pcm_.data(), static_cast<int64_t>(samples * sizeof(int16_t)), 0, 0);
  }
  // Counted whether or not a sink was alive; cycles with no buffer or no data return above and are
  // not counted.
  ++delivered_cycles_;
}

}  // namespace tamrel::test
