/*
 * Implements the NTP-corrected clock as a state machine on one dispatch queue, with public calls
 * from any thread guarded by atomics and mutexes. Sync and GetNtpTime decide whether a run is due
 * and post DoSync, which sends a burst to each domain's current address. WaitCheck polls until
 * enough samples arrive or the burst times out. EvaluateDomain then retries, ends on success, or
 * waits for the other domains before FinishSync picks the best verdict. KeepVerdict writes offset,
 * result and base, Report tells observers, and a delayed, generation-checked DoStop closes the
 * client.
 */
#include "tamrel_base/ntp/ntp_time_manager_impl.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/check.h"
#include "platform/base/location.h"
#include "platform/base/time/time.h"
#include "tamrel_base/base_ext/time_to_string.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/config_center/config_keys.h"
#include "tamrel_base/environment/pemz_env_config.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/ntp/ntp_clock.h"
#include "tamrel_base/statistics/status_center.h"
#include "tamrel_base/thread_manager.h"
#include "tamrel_base/thread_options.h"

namespace tamrel {

namespace {

int64_t LocalWallMs() {
  // Only differences and comparisons of this value are used, so the epoch of base::Time's internal
  // value does not matter here.
  return base::Time::Now().ToInternalValue() / base::kMicrosecondsPerMillisecond;
}

std::string NtpTimeText(int64_t ntp_time_us) {
  return base::TimeToString(base::Time::UnixEpoch() +
                            base::TimeDelta::FromMicroseconds(ntp_time_us));
}

uint32_t MicrosToMs(int64_t us) {
  // Truncates toward zero: 1999 us gives 1 ms.
  return static_cast<uint32_t>(static_cast<int64_t>(static_cast<double>(us) / 1000.0));
}

bool SameObserver(const std::weak_ptr<NtpObserver>& a, const std::weak_ptr<NtpObserver>& b) {
  // Compares control blocks, so the same observer still matches after it has expired and can no
  // longer be locked.
  return !a.owner_before(b) && !b.owner_before(a);
}

// Every figure the manager files in the status center goes through here.
void CountDomainSync(int32_t kind, bool success) {
  const bool time_domain = kind == kNtpStatsTimeDomain;
  StatusCenter::Accumulate(time_domain ? NtpTimeManagerImpl::kStatusTimeDomainTotal
                                       : NtpTimeManagerImpl::kStatusOtherDomainTotal,
                           1);
  if (success) {
    StatusCenter::Accumulate(time_domain ? NtpTimeManagerImpl::kStatusTimeDomainSuccess
                                         : NtpTimeManagerImpl::kStatusOtherDomainSuccess,
                             1);
  }
}

}  // namespace

std::string NtpResultText(uint32_t code) {
  switch (code) {
    case kNtpResultInaccurate:
      return "NTP time sync finished but result maybe inaccurate";
    case kNtpResultFailed:
      return "NTP time sync failed";
    default:
      return "NTP time sync success";
  }
}

NtpTimeManager* NtpTimeManager::GetInstance() {
  // Built once on first use, with thread-safe static initialisation, and never deleted.
  static NtpTimeManager* const instance = new NtpTimeManagerImpl(
      ThreadManager::GetDispatchQueue(kBizIdCommon), ConfigCenter::GetInstance());
  return instance;
}

NtpTimeManagerImpl::NtpTimeManagerImpl(std::shared_ptr<DispatchQueue> queue,
                                       ConfigCenter* config)
    : queue_(std::move(queue)), config_(config), base_us_(GetWallClockBaseMicros()) {
  // Made once and bound into every posted task, so tasks still queued after the destructor's
  // invalidation do not run.
  weak_this_ = weak_factory_.GetWeakPtr();
}

NtpTimeManagerImpl::~NtpTimeManagerImpl() {
  DCHECK(queue_->RunsTasksInCurrentSequence());
  weak_factory_.InvalidateWeakPtrs();
  client_.reset();
}

// ---------------------------------------------------------------------------
// Any thread.

void NtpTimeManagerImpl::AddObserver(std::weak_ptr<NtpObserver> observer) {
  if (observer.expired())
    return;
  std::lock_guard<std::mutex> lock(observers_lock_);
  // Expired entries are pruned on every add, so observers that died without removing themselves do
  // not pile up.
  std::erase_if(observers_, [](const auto& entry) { return entry.expired(); });
  for (const auto& entry : observers_) {
    if (SameObserver(entry, observer))
      return;
  }
  observers_.push_back(std::move(observer));
}

void NtpTimeManagerImpl::RemoveObserver(std::weak_ptr<NtpObserver> observer) {
  std::lock_guard<std::mutex> lock(observers_lock_);
  std::erase_if(observers_, [&](const auto& entry) {
    return entry.expired() || SameObserver(entry, observer);
  });
}

int32_t NtpTimeManagerImpl::Sync() {
  sync_calls_.fetch_add(1);
  if (syncing_.load())
    return -1;
  int64_t last_sync_local_ms;
  {
    std::lock_guard<std::mutex> lock(verdict_lock_);
    last_sync_local_ms = last_sync_local_time_ms_;
  }
  const int64_t now_ms = LocalWallMs();
  // A kept result is reported only when the last success is under kTriggerIntervalMs old by the
  // local clock, that clock has not gone backwards, the verdict is still good and the clocks still
  // agree. CheckDeviation runs last and, on a deviation, downgrades result_ before a new run is
  // started.
  if (last_sync_local_ms != 0 && now_ms > last_sync_local_ms &&
      now_ms - last_sync_local_ms < kTriggerIntervalMs && !NeedsResync() && CheckDeviation()) {
    uint32_t code;
    {
      std::lock_guard<std::mutex> lock(verdict_lock_);
      code = result_;
    }
    // Reported on the queue like a real result, with an empty endpoint; Report also clears
    // syncing_.
    queue_->PostTask(FROM_HERE, base::BindOnce(&NtpTimeManagerImpl::Report, weak_this_, code,
                                               net::IPEndPoint()));
    return 0;
  }
  return StartSync();
}

int32_t NtpTimeManagerImpl::StartSync() {
  bool expected = false;
  // The compare-exchange lets exactly one caller post DoSync; syncing_ stays true until Report or
  // DoStop clears it.
  if (!syncing_.compare_exchange_strong(expected, true))
    return -1;
  queue_->PostTask(FROM_HERE, base::BindOnce(&NtpTimeManagerImpl::DoSync, weak_this_));
  return 0;
}

void NtpTimeManagerImpl::Stop() {
  // Generation 0 with only_if_current false makes this stop unconditional, whatever run is active
  // when it executes.
  queue_->PostTask(FROM_HERE,
                   base::BindOnce(&NtpTimeManagerImpl::DoStop, weak_this_, uint64_t{0}, false));
}

int64_t NtpTimeManagerImpl::GetNtpTime() {
  const int64_t now_ms = LocalWallMs();
  const int64_t last_trigger_ms = last_trigger_time_ms_.load();
  // The load and store are separate, so two threads may both find a trigger due; StartSync's
  // compare-exchange still lets only one run start.
  const bool due = last_trigger_ms == 0 || now_ms - last_trigger_ms >= kTriggerIntervalMs;
  if (NtpTimeNow() == 0) {
    if (due) {
      last_trigger_time_ms_.store(now_ms);
      StartSync();
    }
    return 0;
  }
  // Even when a run is started, the current offset is returned, because the run is asynchronous.
  if (due && (NeedsResync() || !CheckDeviation())) {
    last_trigger_time_ms_.store(now_ms);
    StartSync();
  }
  return NtpTimeNow();
}

void NtpTimeManagerImpl::AddNtpService(const std::vector<std::string>& domains) {
  queue_->PostTask(FROM_HERE,
                   base::BindOnce(&NtpTimeManagerImpl::DoAddNtpService, weak_this_, domains));
}

NtpStatistics NtpTimeManagerImpl::TakeStatistics() {
  NtpStatistics statistics;
  {
    std::lock_guard<std::mutex> lock(statistics_lock_);
    statistics.stats.swap(statistics_);
  }
  // The counter restarts at 1 and one is subtracted, so a count of 5 reports 4 calls and a count
  // of 0 reports 0 instead of wrapping.
  const uint32_t calls = sync_calls_.exchange(1);
  statistics.sync_calls = calls == 0 ? 0 : calls - 1;
  statistics.large_deviation = large_deviation_.exchange(false);
  return statistics;
}

bool NtpTimeManagerImpl::NeedsResync() {
  // A run in progress will produce a new verdict, so no resync is asked for meanwhile.
  if (syncing_.load())
    return false;
  int64_t last_sync_ntp_us;
  {
    std::lock_guard<std::mutex> lock(verdict_lock_);
    last_sync_ntp_us = last_sync_ntp_time_us_;
  }
  if (last_sync_ntp_us != 0) {
    const auto interval_s = static_cast<uint32_t>(
        config_->GetInt(kConfigKeyNtpSyncIntervalSeconds, true, kDefaultSyncIntervalSeconds)
            .value.value_or(kDefaultSyncIntervalSeconds));
    const int64_t now_us = NtpTimeNow();
    const int64_t elapsed_s = (now_us - last_sync_ntp_us) / base::kMicrosecondsPerSecond;
    // An interval of 0 disables periodic resync. Elapsed time is measured on the NTP clock: with
    // 3600 s configured, a sync 3601 s ago triggers one.
    if (interval_s != 0 && elapsed_s > static_cast<int64_t>(interval_s)) {
      LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "Periodic Sync:%lld, ntp:{ now:%s, before:%s}",
                       static_cast<long long>(elapsed_s), NtpTimeText(now_us).c_str(),
                       NtpTimeText(last_sync_ntp_us).c_str());
      return true;
    }
  }
  std::lock_guard<std::mutex> lock(verdict_lock_);
  // A request measured at 0 ms counts as bad, as does one over kMaxGoodRequestMs.
  const bool good = result_ == kNtpResultSuccess && offset_us_ != kNtpNoOffset &&
                    last_request_took_ms_ >= 1 && last_request_took_ms_ <= kMaxGoodRequestMs &&
                    rtt_reliable_ && offset_reliable_;
  return !good;
}

bool NtpTimeManagerImpl::CheckDeviation() {
  const int64_t local_now_ms = LocalWallMs();
  std::unique_lock<std::mutex> lock(verdict_lock_);
  // With no successful sync there is nothing to compare against; every caller then treats the
  // result as a reason to sync.
  if (last_sync_ntp_time_us_ == 0)
    return false;
  const int64_t ntp_now_us = NtpTimeNowLocked();
  // Local wall time elapsed minus NTP time elapsed since the last success: if the local clock
  // advanced 10,000 ms and the NTP clock 7,000 ms, the deviation is 3,000 ms. The NTP side follows
  // the monotonic clock, so a wall-clock change shows up here.
  const int64_t difference = (local_now_ms - last_sync_local_time_ms_) -
                             (ntp_now_us - last_sync_ntp_time_us_) / 1000;
  // Saturated: a jump of 2^32 ms must not pass for a small one.
  const auto deviation = static_cast<uint32_t>(
      std::min<int64_t>(std::llabs(difference), std::numeric_limits<uint32_t>::max()));
  if (deviation < kDeviationToleranceMs)
    return true;
  const int64_t last_ntp_us = last_sync_ntp_time_us_;
  const int64_t last_local_ms = last_sync_local_time_ms_;
  // The downgrade makes NeedsResync call the verdict bad until a new success; an Inaccurate or
  // Failed code is left as it is.
  rtt_reliable_ = false;
  if (result_ == kNtpResultSuccess)
    result_ = kNtpResultInaccurate;
  // The lock is dropped before the atomic store and logging; the logged values were copied while
  // it was held.
  lock.unlock();
  if (deviation >= kLargeDeviationMs)
    large_deviation_.store(true);
  LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                   "Deviation found:%u, ntp:{ now:%s, before:%s}, local:{ now:%lld, before:%lld}",
                   deviation, NtpTimeText(ntp_now_us).c_str(), NtpTimeText(last_ntp_us).c_str(),
                   static_cast<long long>(local_now_ms), static_cast<long long>(last_local_ms));
  return false;
}

int64_t NtpTimeManagerImpl::NtpTimeNow() {
  std::lock_guard<std::mutex> lock(verdict_lock_);
  return NtpTimeNowLocked();
}

int64_t NtpTimeManagerImpl::NtpTimeNowLocked() const {
  if (offset_us_ == kNtpNoOffset)
    return 0;
  // The kept offset is added to the base and the monotonic clock, and the constant shifts the sum
  // to the Unix epoch the header promises, so the result keeps advancing steadily when the wall
  // clock is changed.
  return offset_us_ + base_us_ + GetMonotonicMicros() - kMicrosFrom1601To1970;
}

int64_t NtpTimeManagerImpl::TimelineNow() {
  std::lock_guard<std::mutex> lock(verdict_lock_);
  // The uncorrected timeline, used only for durations of bursts and requests; locked because
  // KeepVerdict can replace base_us_.
  return base_us_ + GetMonotonicMicros();
}

std::string NtpTimeManagerImpl::TimeDomain() {
  const ConfigValue<std::string> server = config_->GetString(kConfigKeyNtpServer, std::nullopt);
  // A configured server wins over the environment's time domain, even an empty one, which then
  // resolves to no address.
  if (server.value)
    return *server.value;
  return PemzEnvConfig::GetInstance()->GetTimeDomain();
}

uint16_t NtpTimeManagerImpl::NtpPort() {
  const int64_t port =
      config_->GetInt(kConfigKeyNtpPort, true, kNtpPort).value.value_or(kNtpPort);
  // Values outside 1..65535 fall back to the default: a configured 70000 or 0 gives 123.
  return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : kNtpPort;
}

// ---------------------------------------------------------------------------
// On the queue.

void NtpTimeManagerImpl::DoSync() {
  // Each run gets a new generation, so WaitCheck and delayed DoStop tasks from earlier runs see a
  // mismatch and do nothing.
  ++generation_;
  if (!client_) {
    int64_t base_us;
    {
      std::lock_guard<std::mutex> lock(verdict_lock_);
      base_us = base_us_;
    }
    // The client is made once with the base current then; later runs only update its base.
    client_ = std::make_unique<NtpClient>(this, base_us, queue_);
  }
  // A new channel every time: the stop after a result closes the old one.
  client_->Start();
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "Start NTP time sync");

  if (domains_.empty()) {
    const std::string time_domain = TimeDomain();
    auto domain = std::make_shared<NtpTimeDomainInfo>(time_domain, NtpPort());
    // The run ends at once and no observer is told, since DoStop does not call Report.
    if (domain->ips().empty()) {
      LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                       "NTP time sync failed: no correct NTP server");
      syncing_.store(false);
      DoStop(0, false);
      return;
    }
    domains_.push_back(domain);
    // FindState rejects a domain without an entry keyed by its name, and such a domain is never
    // queried.
    domain_states_[time_domain] = NtpDomainState();
  }

  int64_t last_sync_ntp_us;
  {
    std::lock_guard<std::mutex> lock(verdict_lock_);
    last_sync_ntp_us = last_sync_ntp_time_us_;
  }
  // After a detected deviation the client gets a fresh wall-clock base; otherwise it keeps the
  // base the current offset was measured against.
  if (last_sync_ntp_us != 0 && !CheckDeviation()) {
    client_->SetBase(GetWallClockBaseMicros());
  } else {
    std::lock_guard<std::mutex> lock(verdict_lock_);
    client_->SetBase(base_us_);
  }

  // Cleared so a stop is scheduled only after this run produces a result.
  stop_after_result_ = false;
  for (const auto& domain : domains_) {
    const auto it = domain_states_.find(domain->domain());
    if (it == domain_states_.end()) {
      LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "Not query domain:%s",
                       domain->domain().c_str());
      continue;
    }
    if (it->second.in_progress)
      continue;
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "Start request: %s",
                     domain->domain().c_str());
    it->second.in_progress = true;
    it->second.start_time_us = TimelineNow();
    SendBurst(domain);
  }
}

void NtpTimeManagerImpl::DoAddNtpService(const std::vector<std::string>& domains) {
  const uint16_t port = NtpPort();
  for (const std::string& name : domains) {
    // A name already present is skipped, so a repeated add neither resolves again nor resets that
    // domain's state.
    const bool known = std::any_of(domains_.begin(), domains_.end(),
                                   [&](const auto& domain) { return domain->domain() == name; });
    if (known)
      continue;
    // Resolution blocks the queue; a name with no address is dropped without a log line and may be
    // added again later.
    auto domain = std::make_shared<NtpTimeDomainInfo>(name, port);
    if (domain->ips().empty())
      continue;
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "Add ntp service:%s", name.c_str());
    domains_.push_back(domain);
    domain_states_[name] = NtpDomainState();
  }
}

void NtpTimeManagerImpl::SendBurst(const std::shared_ptr<NtpTimeDomainInfo>& domain) {
  const net::IPEndPoint endpoint = domain->GetCurrentEndpoint();
  // A domain whose address list is used up has no valid endpoint and gets no burst and no wait
  // check.
  if (!endpoint.address().IsValid())
    return;
  NtpDomainState* state = FindState(domain);
  if (!state)
    return;
  state->request_time_us = TimelineNow();
  for (int i = 0; i < kRequestsPerBurst; ++i) {
    // The requests go out kRequestSpacingMs apart, the first at once: request i is delayed i times
    // the spacing.
    queue_->PostDelayedTask(FROM_HERE,
                            base::BindOnce(&NtpClient::SendRequest, client_->GetWeakPtr(),
                                           endpoint),
                            base::TimeDelta::FromMilliseconds(i * kRequestSpacingMs));
  }
  WaitCheck(generation_, TimelineNow(), domain);
}

void NtpTimeManagerImpl::WaitCheck(uint64_t generation, int64_t start_us,
                                   const std::shared_ptr<NtpTimeDomainInfo>& domain) {
  // A finished, stopped or newer run ends this polling chain.
  if (!syncing_.load() || generation != generation_)
    return;
  // Evaluation happens at whichever comes first: kBurstTimeoutUs on the timeline, counted from
  // after the requests were posted, or kEnoughSamples collected.
  if (TimelineNow() >= start_us + kBurstTimeoutUs ||
      domain->samples()->size() >= kEnoughSamples) {
    EvaluateDomain(domain);
    return;
  }
  queue_->PostDelayedTask(
      FROM_HERE,
      base::BindOnce(&NtpTimeManagerImpl::WaitCheck, weak_this_, generation, start_us, domain),
      base::TimeDelta::FromMilliseconds(kWaitCheckIntervalMs));
}

int64_t NtpTimeManagerImpl::SetOffsetIfUnset(int64_t offset_us) {
  std::lock_guard<std::mutex> lock(verdict_lock_);
  const int64_t previous = offset_us_;
  // Only the first offset is taken; the previous value returned tells the caller whether one
  // already existed.
  if (previous == kNtpNoOffset)
    offset_us_ = offset_us;
  return previous;
}

void NtpTimeManagerImpl::OnSample(int64_t offset_us, int64_t delay_us,
                                  const net::IPEndPoint& server) {
  if (!syncing_.load())
    return;
  // Replies are matched to the first domain whose current endpoint equals the sender, so a reply
  // from an address already switched away from is dropped.
  const auto it = std::find_if(domains_.begin(), domains_.end(), [&](const auto& domain) {
    return domain->GetCurrentEndpoint() == server;
  });
  if (it == domains_.end())
    return;
  NtpDomainState* state = FindState(*it);
  // States reset by ResetAllDomains are not in progress, so late replies add no samples.
  if (!state || !state->in_progress)
    return;
  (*it)->AddSample(offset_us, delay_us);
  if (state->server != server)
    state->server = server;
}

NtpDomainState* NtpTimeManagerImpl::FindState(const std::shared_ptr<NtpTimeDomainInfo>& domain) {
  const auto it = domain_states_.find(domain->domain());
  if (it == domain_states_.end()) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "Not query domain:%s",
                     domain->domain().c_str());
    return nullptr;
  }
  return &it->second;
}

void NtpTimeManagerImpl::EvaluateDomain(const std::shared_ptr<NtpTimeDomainInfo>& domain) {
  NtpDomainState* state = FindState(domain);
  if (!state)
    return;
  // EvaluateSamples fills the state's result, offset and reliability from the collected samples;
  // only a success verdict ends the run from here.
  if (EvaluateSamples(domain->samples(), state) == kNtpVerdictSuccess) {
    OnDomainSuccess(domain);
    return;
  }
  // Only a failed verdict earns another burst: to the same address while retries remain, else to
  // the next one within the shared switch budget.
  if (state->result == kNtpVerdictFailed && domain->NextIp(&switch_count_)) {
    SendBurst(domain);
    return;
  }
  FinishDomain(domain, static_cast<uint32_t>(state->result));
  // The first domain to finish without success becomes the fallback candidate for FinishSync.
  if (!best_domain_)
    best_domain_ = domain;
  const bool others_running =
      std::any_of(domain_states_.begin(), domain_states_.end(),
                  [](const auto& entry) { return entry.second.in_progress; });
  // The last domain still running decides the run; earlier ones just wait for it.
  if (!others_running) {
    FinishSync(domain);
    return;
  }
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                   "%s request not success [%d] and waiting other domain, total retry count: %u",
                   domain->domain().c_str(), state->result, switch_count_);
}

void NtpTimeManagerImpl::FinishDomain(const std::shared_ptr<NtpTimeDomainInfo>& domain,
                                      uint32_t code) {
  NtpDomainState* state = FindState(domain);
  if (!state)
    return;
  state->in_progress = false;
  const int64_t now_us = TimelineNow();
  state->took_ms = MicrosToMs(now_us - state->start_time_us);
  state->last_request_took_ms = MicrosToMs(now_us - state->request_time_us);
  // A duration under 1 ms is left out of both the statistics and the status center.
  if (state->took_ms == 0)
    return;
  const int32_t kind =
      domain->domain() == TimeDomain() ? kNtpStatsTimeDomain : kNtpStatsOtherDomain;
  // Only an outright failure counts as unsuccessful; an inaccurate result counts as success.
  const bool success = code != kNtpResultFailed;
  RecordStatistics(kind, state->took_ms, success);
  CountDomainSync(kind, success);
}

void NtpTimeManagerImpl::RecordStatistics(int32_t kind, uint32_t ms, bool success) {
  std::lock_guard<std::mutex> lock(statistics_lock_);
  NtpSyncStats& stats = statistics_[kind];
  stats.count += 1;
  stats.total_ms += ms;
  // Integer mean: totals of 250 ms over 3 runs give 83.
  stats.average_ms = stats.total_ms / stats.count;
  stats.max_ms = std::max(stats.max_ms, ms);
  if (success)
    stats.success_count += 1;
  else
    stats.failure_count += 1;
  stats.kind = kind;
}

void NtpTimeManagerImpl::KeepVerdict(const NtpDomainState& state, int64_t client_base_us) {
  std::unique_lock<std::mutex> lock(verdict_lock_);
  // A non-success verdict replaces the kept one only when the kept code is not success and,
  // compared as signed numbers, is not greater than the new one; kNtpResultFailed compares as -1.
  // A success verdict always replaces it.
  if (state.result != kNtpVerdictSuccess &&
      (result_ == kNtpResultSuccess || static_cast<int32_t>(result_) > state.result)) {
    const uint32_t result = result_;
    const int64_t offset = offset_us_;
    const bool offset_reliable = offset_reliable_;
    const bool rtt_reliable = rtt_reliable_;
    lock.unlock();
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                     "Use last sync result:%d, offset:%lld, reliable:%d, rtt reliable:%d",
                     static_cast<int32_t>(result), static_cast<long long>(offset),
                     offset_reliable ? 1 : 0, rtt_reliable ? 1 : 0);
    return;
  }
  offset_us_ = state.offset;
  result_ = static_cast<uint32_t>(state.result);
  rtt_reliable_ = state.rtt_reliable;
  offset_reliable_ = state.offset_reliable;
  // The base is stored together with the offset because the offset was measured against the
  // client's base; changing only one would shift the corrected time.
  base_us_ = client_base_us;
}

void NtpTimeManagerImpl::OnDomainSuccess(const std::shared_ptr<NtpTimeDomainInfo>& domain) {
  FinishDomain(domain, kNtpResultSuccess);
  best_domain_ = domain;
  NtpDomainState* state = FindState(domain);
  if (!state)
    return;
  KeepVerdict(*state, client_->GetBase());
  // Read after KeepVerdict, so the recorded sync time already uses the new offset and base.
  const int64_t ntp_now_us = NtpTimeNow();
  {
    std::lock_guard<std::mutex> lock(verdict_lock_);
    last_request_took_ms_ = state->last_request_took_ms;
    last_sync_ntp_time_us_ = ntp_now_us;
    last_sync_local_time_ms_ = LocalWallMs();
  }
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                   "NTP time sync successful, took(ms): %u, last request took(ms): %u, use sample "
                   "count:%zu, success offset(us): %lld, ntp time:%s, %s, IP:%s",
                   state->took_ms, state->last_request_took_ms, state->sample_count,
                   static_cast<long long>(state->offset), NtpTimeText(ntp_now_us).c_str(),
                   domain->domain().c_str(), NtpEndpointText(domain->GetCurrentEndpoint()).c_str());
  // Set before Report so the StopCheck it posts schedules the delayed stop.
  stop_after_result_ = true;
  RecordStatistics(kNtpStatsSync, state->took_ms, true);
  // Copied because ResetAllDomains below wipes the state. Report clears syncing_, which ends the
  // other domains' polling and drops their replies.
  const net::IPEndPoint server = state->server;
  Report(kNtpResultSuccess, server);
  ResetAllDomains();
}

void NtpTimeManagerImpl::FinishSync(const std::shared_ptr<NtpTimeDomainInfo>& domain) {
  NtpDomainState* best_state = FindState(best_domain_);
  NtpDomainState* state = FindState(domain);
  if (!state)
    return;
  // The current domain displaces the candidate only when the candidate is not a success and the
  // current verdict is greater.
  if (!best_state ||
      (best_state->result != kNtpVerdictSuccess && state->result > best_state->result)) {
    best_domain_ = domain;
    best_state = state;
  }
  KeepVerdict(*best_state, client_->GetBase());
  uint32_t code;
  int64_t offset;
  {
    std::lock_guard<std::mutex> lock(verdict_lock_);
    // A kept success is reported as inaccurate because no domain succeeded in this run.
    code = result_ == kNtpResultSuccess ? kNtpResultInaccurate : result_;
    offset = offset_us_;
  }
  const std::string endpoint = NtpEndpointText(best_domain_->GetCurrentEndpoint());
  if (code != kNtpResultFailed) {
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                     "NTP time sync finished, but result maybe inaccurate, final offset:%lld, "
                     "result:%s, use sample count:%zu, IP:%s, offset:%lld, ntp time:%s",
                     static_cast<long long>(offset), best_domain_->domain().c_str(),
                     best_state->sample_count, endpoint.c_str(),
                     static_cast<long long>(best_state->offset), NtpTimeText(NtpTimeNow()).c_str());
  } else {
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                     "NTP time sync failed:%s, use sample count:%zu, IP:%s",
                     best_domain_->domain().c_str(), best_state->sample_count, endpoint.c_str());
  }
  stop_after_result_ = true;
  RecordStatistics(kNtpStatsSync, best_state->took_ms, code != kNtpResultFailed);
  const net::IPEndPoint server = best_state->server;
  Report(code, server);
  ResetAllDomains();
}

void NtpTimeManagerImpl::Report(uint32_t code, const net::IPEndPoint& server) {
  // Cleared before observers are called, so an observer calling Sync from its callback can start a
  // new run.
  syncing_.store(false);
  const std::string text = NtpResultText(code);
  std::vector<std::weak_ptr<NtpObserver>> observers;
  {
    std::lock_guard<std::mutex> lock(observers_lock_);
    // Observers are called on a copy, outside the lock, so a callback may add or remove observers
    // without deadlocking.
    observers = observers_;
  }
  for (const auto& weak_observer : observers) {
    if (std::shared_ptr<NtpObserver> observer = weak_observer.lock())
      observer->OnNtpResult(code, text, &server);
  }
  queue_->PostTask(FROM_HERE, base::BindOnce(&NtpTimeManagerImpl::StopCheck, weak_this_));
}

void NtpTimeManagerImpl::StopCheck() {
  // The flag is cleared when a run starts, so a run that has not produced a result schedules no
  // stop.
  if (!stop_after_result_)
    return;
  queue_->PostDelayedTask(
      FROM_HERE, base::BindOnce(&NtpTimeManagerImpl::DoStop, weak_this_, generation_, true),
      base::TimeDelta::FromMilliseconds(kStopDelayMs));
}

void NtpTimeManagerImpl::DoStop(uint64_t generation, bool only_if_current) {
  // The delayed stop after a result must not end a synchronisation begun
  // since; it would end without a report.
  if (only_if_current && generation != generation_)
    return;
  syncing_.store(false);
  std::lock_guard<std::mutex> lock(statistics_lock_);
  if (client_)
    client_->Stop();
  // Domain states are reset too, so replies still in flight find no domain in progress.
  ResetAllDomains();
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "Stop ntp queue");
}

void NtpTimeManagerImpl::ResetAllDomains() {
  for (const auto& domain : domains_)
    domain->Reset();
  for (auto& entry : domain_states_)
    entry.second = NtpDomainState();
  switch_count_ = 0;
}

}  // namespace tamrel
