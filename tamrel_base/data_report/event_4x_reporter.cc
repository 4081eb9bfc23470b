/*
 * Builds and sends JSON event records about a media stream over reliable HTTPS report channels.
 * Event4xChannelRegistry keeps one channel per endpoint, named by the base64 of the URL, and
 * builds each one with keep-alive and compression. When its listener event is raised it drops them
 * all, destroying them after a delay on a release queue. Event4xReporter maps a channel type to an
 * endpoint, reduces a stream URL to a stream id and lays out the common fields and the JSON
 * packet. Event4xReporterCore holds the common and per-event fields under one lock. Each send
 * merges the two sets, writes the packet to the type-2 channel and empties the event fields.
 */
#include "tamrel_base/data_report/event_4x_reporter.h"

#include <cctype>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/bind.h"
#include "platform/base/json/json_writer.h"
#include "platform/base/location.h"
#include "platform/base/strings/hex.h"
#include "platform/base/time/time.h"
#include "tamrel_base/cipher/cipher_utils.h"
#include "tamrel_base/environment/live_env_config.h"
#include "tamrel_base/environment/pemz_env_config.h"
#include "tamrel_base/init/sdk_version.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/system/system_info.h"
#include "tamrel_base/thread_manager.h"

namespace tamrel {

namespace {

// Wraps a started ReliableReportChannelHttps and forwards each call to it. Because the destructor
// stops the channel, dropping the last reference stops sending.
class ForwardingChannel final : public Event4xReportChannel {
 public:
  explicit ForwardingChannel(std::shared_ptr<ReliableReportChannelHttps> channel)
      : channel_(std::move(channel)) {}
  ~ForwardingChannel() override { channel_->Stop(); }

  void SetResendInterval(uint32_t interval_ms) override {
    channel_->SetResendInterval(interval_ms);
  }
  void SetMaxResendCount(uint32_t count) override { channel_->SetMaxResendCount(count); }
  void SendPacket(const uint8_t* data, size_t size, bool persist, bool urgent) override {
    channel_->SendPacket(data, size, persist, urgent);
  }
  uint32_t GetReportDuration() override { return channel_->GetReportDuration(); }

 private:
  const std::shared_ptr<ReliableReportChannelHttps> channel_;
};

// The registry behind a shared pointer, so that listener entries can hold it
// weakly; never released.
std::shared_ptr<Event4xChannelRegistry>& TheRegistry() {
  // Allocated once and never freed. It lives in a shared_ptr so that weak_from_this works for the
  // listener subscription.
  static std::shared_ptr<Event4xChannelRegistry>* const registry =
      new std::shared_ptr<Event4xChannelRegistry>(std::make_shared<Event4xChannelRegistry>());
  return *registry;
}

// "%XX" to its byte ("%" and two non-hex characters dropped, a "%" without
// two characters after it dropped alone), "+" to a space.
std::string DecodeUrl(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // A "%" needs two characters after it; in "abc%4" the "%" sits at index 3 of 5, so only the
      // "%" is dropped and "4" is kept.
      if (i + 2 >= text.size())
        continue;
      std::vector<uint8_t> byte;
      // On a decode failure nothing is appended, yet the two characters are still skipped:
      // "%zzabc" becomes "abc".
      if (base::HexDecode(std::string_view(text).substr(i + 1, 2), &byte))
        decoded += static_cast<char>(byte[0]);
      i += 2;
    } else {
      decoded += c == '+' ? ' ' : c;
    }
  }
  return decoded;
}

// Pairs of a query, split at "&" and the first "="; later pairs win.
std::map<std::string, std::string> ParseQuery(const std::string& query) {
  std::map<std::string, std::string> pairs;
  size_t start = 0;
  // Using <= lets a trailing segment be handled; an empty query runs once with an empty pair.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos)
      end = query.size();
    const std::string pair = query.substr(start, end - start);
    const size_t equals = pair.find('=');
    // Empty segments such as in "a&&b" are skipped; a pair without "=" maps its key to "".
    if (!pair.empty())
      pairs[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
    start = end + 1;
  }
  return pairs;
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  // An empty prefix never matches, so an empty room prefix sends every URL down the path-based
  // branch.
  if (prefix.empty() || text.size() < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::string ValueOf(const std::map<std::string, std::string>& pairs, const std::string& key) {
  auto found = pairs.find(key);
  // A missing key yields "", which gives ids such as "1__u".
  return found == pairs.end() ? std::string() : found->second;
}

}  // namespace

// static
Event4xChannelRegistry* Event4xChannelRegistry::GetInstance() {
  return TheRegistry().get();
}

Event4xChannelRegistry::Event4xChannelRegistry() = default;

void Event4xChannelRegistry::SetChannelFactoriesForTesting(
    HttpClientFactory client_factory, ReliableReportChannelHttps::QueueFactory queue_factory) {
  // The factories are read in GetOrCreate under the same mutex; channels made earlier keep their
  // old factories.
  std::lock_guard<std::mutex> guard(mutex_);
  client_factory_ = std::move(client_factory);
  queue_factory_ = std::move(queue_factory);
}

std::shared_ptr<Event4xReportChannel> Event4xChannelRegistry::GetOrCreate(const std::string& name,
                                                                           const std::string& url) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = channels_.find(name);
  // An existing channel is returned without subscribing again.
  if (found != channels_.end())
    return found->second;
  // A second subscription of the same owner is ignored by the registry.
  std::weak_ptr<Event4xChannelRegistry> weak = weak_from_this();
  // The subscription runs on the main queue, possibly after this returns. It happens each time a
  // channel is made, including after a release. It holds only a weak pointer, so the listener does
  // not keep the registry alive.
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(
                                      [](std::weak_ptr<Event4xChannelRegistry> weak) {
                                        ListenerRegistry::Get(kListenerKind)
                                            ->AddListener(kReleaseEvent, "", weak,
                                                          MakeListenerCallback(
                                                              weak, &Event4xChannelRegistry::
                                                                        OnReleaseEvent));
                                      },
                                      weak));
  // Keep-alive and compression are on for every channel made here.
  auto channel = std::make_shared<ReliableReportChannelHttps>(name, url, /*keep_alive=*/true,
                                                              /*compress=*/true);
  if (client_factory_)
    channel->SetHttpClientFactory(client_factory_);
  if (queue_factory_)
    channel->SetQueueFactory(queue_factory_);
  // Started before it is wrapped and stored, so any caller gets a running channel.
  channel->Start();
  auto shared = std::make_shared<ForwardingChannel>(std::move(channel));
  channels_[name] = shared;
  return shared;
}

void Event4xChannelRegistry::OnReleaseEvent() {
  // The map is swapped out under the lock so the channels are destroyed without holding mutex_,
  // and so a GetOrCreate after this makes fresh channels.
  std::map<std::string, std::shared_ptr<Event4xReportChannel>> channels;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    channels.swap(channels_);
  }
  // The empty task owns the map, so the channels are destroyed on the release queue when the task
  // runs, kReleaseDelayMs after the event. Any caller still holding one keeps it alive longer.
  ThreadManager::GetDispatchQueue(kReleaseQueue)
      ->PostDelayedTask(
          FROM_HERE,
          base::BindOnce([](std::map<std::string, std::shared_ptr<Event4xReportChannel>>) {},
                         std::move(channels)),
          base::TimeDelta::FromMilliseconds(kReleaseDelayMs));
}

size_t Event4xChannelRegistry::ChannelCount() {
  std::lock_guard<std::mutex> guard(mutex_);
  return channels_.size();
}

// static
std::shared_ptr<Event4xReportChannel> Event4xReporter::GetReportChannel(int type) {
  std::string url;
  std::string default_name;
  // Types 1 and 2 read the same URL, so they get the same name and share one channel.
  if (type == 0) {
    url = PemzEnvConfig::GetInstance()->GetKibanaDomain();
    default_name = kPemzDefaultName;
  } else if (type == 1 || type == 2) {
    url = LiveEnvConfig::GetInstance()->GetLiveServiceUrls().data_collect_url;
    default_name = kLiveDefaultName;
  } else {
    return nullptr;
  }
  // The channel name is the base64 of the URL; if encoding fails or gives nothing, the type's
  // fixed default name is used instead.
  const std::optional<std::string> encoded = CipherUtils::Base64Encode(SharedBuffer(url));
  return Event4xChannelRegistry::GetInstance()->GetOrCreate(
      encoded && !encoded->empty() ? *encoded : default_name, url);
}

// static
std::string Event4xReporter::ExtractStreamId(const std::string& stream_url) {
  // Decoding comes first, so "%41b.c.flv" is matched and cut as "Ab.c.flv".
  const std::string text = DecodeUrl(stream_url);
  // Room URLs match their prefix in any letter case and give "sdkappid_roomid_userid" from the
  // query.
  if (StartsWithIgnoringCase(text,
                             LiveEnvConfig::GetInstance()->GetLiveServiceUrls().room_url_prefix)) {
    // A room URL without "?" gives an empty query and the id "__".
    const size_t question = text.find('?');
    const std::map<std::string, std::string> pairs =
        ParseQuery(question == std::string::npos ? std::string() : text.substr(question + 1));
    return ValueOf(pairs, "sdkappid") + "_" + ValueOf(pairs, "roomid") + "_" +
           ValueOf(pairs, "userid");
  }
  const size_t slash = text.rfind('/');
  // With no "/" the whole decoded text is returned, dot included: "abc%20def.flv" gives "abc
  // def.flv".
  if (slash == std::string::npos)
    return text;
  const size_t question = text.rfind('?');
  // The segment after the last "/" counts, up to a "?" only if one follows the slash:
  // ".../live/abc.flv?txSecret=1&t=2" gives "abc.flv".
  std::string part = question != std::string::npos && question > slash
                         ? text.substr(slash + 1, question - slash - 1)
                         : text.substr(slash + 1);
  // An empty last segment, as in "/live/?a=1&streamname=xyz", takes the "streamname" value, "xyz".
  if (part.empty() && question != std::string::npos && question + 1 < text.size())
    part = ValueOf(ParseQuery(text.substr(question + 1)), "streamname");
  // Cut at the first dot: "abc.flv" gives "abc" and "Ab.c.flv" gives "Ab".
  return part.substr(0, part.find('.'));
}

// static
base::Value::Dict Event4xReporter::BuildCommonFields(int64_t command, int64_t module_id,
                                                     const std::string& stream_url,
                                                     bool report_device_info, int64_t data_type) {
  // Fetched once, so "dev_id" and "dev_uuid" carry the same value.
  const std::string device_uuid = report_device_info ? SystemInfo::GetDeviceUuid() : std::string();
  const std::string stream_id = ExtractStreamId(stream_url);
  base::Value::Dict fields;
  fields.Set("uint32_platform", base::Value(8));
  fields.Set("bytes_version", base::Value(SdkVersionString()));
  fields.Set("bytes_bizid", base::Value("5000"));
  fields.Set("uint64_appid", base::Value(int64_t{0}));
  fields.Set("bytes_stream_id", base::Value(stream_id));
  fields.Set("uint32_module_id", base::Value(module_id));
  fields.Set("uint32_command", base::Value(command));
  fields.Set("uint32_data_type", base::Value(data_type));
  // A fresh UUID for each call, so each reporter built with these fields has its own token.
  fields.Set("bytes_token", base::Value(GenerateUuid()));
  fields.Set("uint32_service", base::Value(1));
  // Seconds since the epoch, taken when the fields are built, not when an event is sent.
  fields.Set("uint64_data_time", base::Value(static_cast<int64_t>(base::Time::Now().ToTimeT())));
  if (report_device_info) {
    fields.Set("dev_type", base::Value(SystemInfo::GetDeviceModel()));
    fields.Set("net_type", base::Value(std::to_string(SystemInfo::GetNetworkType())));
    fields.Set("dev_id", base::Value(device_uuid));
    fields.Set("dev_uuid", base::Value(device_uuid));
    fields.Set("app_name", base::Value(SystemInfo::GetAppName() + ":" + SystemInfo::GetBundleId()));
    fields.Set("app_version", base::Value(SystemInfo::GetAppVersion()));
    fields.Set("sys_version", base::Value(SystemInfo::GetOsVersion()));
    fields.Set("sdk_id", base::Value("1"));
  } else {
    // Without device information the raw stream URL is carried instead.
    fields.Set("str_stream_url", base::Value(stream_url));
  }
  return fields;
}

// static
std::string Event4xReporter::BuildDauPacket(int64_t command, int64_t module_id,
                                            const std::string& stream_url,
                                            const base::Value::Dict& data) {
  base::Value::List list;
  // The event becomes the only element of the "data" list.
  list.Append(data.Clone());
  base::Value::Dict packet;
  packet.Set("app_id", base::Value(0));
  packet.Set("command", base::Value(command));
  packet.Set("data", base::Value(std::move(list)));
  packet.Set("module_id", base::Value(module_id));
  packet.Set("stream_id", base::Value(ExtractStreamId(stream_url)));
  std::string text;
  // A writer failure, such as on a string that is not valid UTF-8, gives "", which callers treat
  // as nothing to send.
  if (!base::JSONWriter::Write(base::Value(std::move(packet)), &text))
    return std::string();
  return text;
}

std::string GenerateUuid() {
  // The mutex and generator are allocated once and never freed; the lock covers the lazy creation
  // and every draw.
  static std::mutex* const mutex = new std::mutex;
  static std::mt19937* random = nullptr;
  std::lock_guard<std::mutex> guard(*mutex);
  if (!random) {
    // Seeded on first use from the microseconds of the monotonic clock.
    random = new std::mt19937(static_cast<uint32_t>(
        (base::TimeTicks::Now() - base::TimeTicks()).InMicroseconds()));
  }
  static const char kDigits[] = "0123456789abcdef";
  std::uniform_int_distribution<int> hex(0, 15);
  std::uniform_int_distribution<int> variant(8, 11);
  std::string text;
  auto digits = [&](int count) {
    for (int i = 0; i < count; ++i)
      text += kDigits[hex(*random)];
  };
  digits(8);
  text += '-';
  digits(4);
  // The third group starts with the fixed version digit 4.
  text += "-4";
  digits(3);
  text += '-';
  // The fourth group starts with 8, 9, a or b, the only values of the variant draw.
  text += kDigits[variant(*random)];
  digits(3);
  text += '-';
  digits(12);
  return text;
}

// The common fields are built once here, including the token and data time; later Set calls change
// them in place.
Event4xReporterCore::Event4xReporterCore(int64_t command, int64_t module_id,
                                         std::string stream_url, bool report_device_info,
                                         int64_t data_type)
    : common_dict_(Event4xReporter::BuildCommonFields(command, module_id, stream_url,
                                                      report_device_info, data_type)),
      command_(static_cast<int32_t>(command)),
      module_id_(static_cast<int32_t>(module_id)),
      stream_url_(std::move(stream_url)) {}

void Event4xReporterCore::SetCommonIntValue(const std::string& key, int64_t value) {
  std::lock_guard<std::mutex> guard(lock_);
  common_dict_.Set(key, base::Value(value));
}

void Event4xReporterCore::SetCommonStringValue(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(lock_);
  common_dict_.Set(key, base::Value(value));
}

void Event4xReporterCore::SetEventIntValue(const std::string& key, int64_t value) {
  std::lock_guard<std::mutex> guard(lock_);
  event_dict_.Set(key, base::Value(value));
}

void Event4xReporterCore::SetEventStringValue(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(lock_);
  event_dict_.Set(key, base::Value(value));
}

void Event4xReporterCore::SendReport() {
  std::lock_guard<std::mutex> guard(lock_);
  SendLocked();
}

void Event4xReporterCore::ReportDau(int64_t event_id, int64_t code, const std::string& info) {
  std::lock_guard<std::mutex> guard(lock_);
  // Written as decimal text into the event fields, overriding any values set under these keys.
  event_dict_.Set("event_id", base::Value(std::to_string(event_id)));
  event_dict_.Set("err_code", base::Value(std::to_string(code)));
  event_dict_.Set("err_info", base::Value(info));
  SendLocked();
}

int64_t Event4xReporterCore::GetColdDownTime() {
  std::lock_guard<std::mutex> guard(lock_);
  // The registry mutex is taken while lock_ is held, in that order.
  const std::shared_ptr<Event4xReportChannel> channel = Event4xReporter::GetReportChannel(2);
  return channel ? static_cast<int64_t>(channel->GetReportDuration()) : 0;
}

size_t Event4xReporterCore::EventFieldCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return event_dict_.size();
}

void Event4xReporterCore::SendLocked() {
  // The event fields are laid over a copy of the common fields, so on a shared key the event value
  // wins.
  base::Value::Dict data = common_dict_.Clone();
  for (const auto& [key, value] : event_dict_)
    data.Set(key, value.Clone());
  const std::string text = Event4xReporter::BuildDauPacket(command_, module_id_, stream_url_, data);
  if (!text.empty()) {
    if (const std::shared_ptr<Event4xReportChannel> channel = Event4xReporter::GetReportChannel(2)) {
      channel->SendPacket(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                          /*persist=*/true, /*urgent=*/false);
    }
  }
  // The event fields are emptied even when the packet could not be written or no channel was
  // returned.
  event_dict_.clear();
}

}  // namespace tamrel
