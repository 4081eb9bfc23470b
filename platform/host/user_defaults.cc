/*
 * Keeps named suites of typed settings in memory. For suites with a usable name, each one is
 * mirrored to a ".defaults" file under the defaults directory. Suite hands out one shared object
 * per file path, or per name for memory-only suites, from a process-wide registry. The constructor
 * loads the file once, and each change rewrites the whole file under the suite's lock. The getters
 * copy one value out under that lock and convert it with lenient rules like those of strtoll and
 * strtod.
 */
#include "platform/host/user_defaults.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/base/logging.h"
#include "platform/host/defaults_file.h"
#include "platform/host/file_io.h"
#include "platform/host/host_paths.h"

namespace host {

namespace {

constexpr size_t kMaxFileBytes = 64 << 20;
// A save takes milliseconds; a temporary file this old is a dead process's.
constexpr int kStaleTemporaryFileSeconds = 60;

void LogWarning(const std::string& text) {
  base::logging::Emit(base::logging::LOGGING_WARNING, __FILE__, __LINE__, __func__,
                      "user_defaults: " + text);
}

void LogError(const std::string& text) {
  base::logging::Emit(base::logging::LOGGING_ERROR, __FILE__, __LINE__, __func__,
                      "user_defaults: " + text);
}

// Names that are empty, start with a dot, or hold a slash or a NUL get no file, so Suite keeps
// them in memory only.
bool IsPersistableName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// One lock guards both maps. The shared_ptrs keep each suite alive for the rest of the process, so
// later calls for the same path or name get the same object.
struct Registry {
  base::Lock lock;
  // Saved suites by file path; memory-only suites by name.
  std::map<std::string, std::shared_ptr<UserDefaults>> by_path;
  std::map<std::string, std::shared_ptr<UserDefaults>> in_memory;
};

Registry& GetRegistry() {
  // Allocated once and never deleted, so no destructor runs at exit.
  static auto* registry = new Registry;
  return *registry;
}

// Tab through carriage return covers tab, newline, vertical tab, form feed and carriage return.
bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Drops leading whitespace and one sign, as strtoll and strtod do.
std::string_view StripSpaceAndSign(std::string_view text, bool* negative) {
  while (!text.empty() && IsSpace(text.front()))
    text.remove_prefix(1);
  *negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+'))
    text.remove_prefix(1);
  return text;
}

// The leading integer of `text`, saturating like strtoll; 0 when none.
int64_t LeadingInteger(std::string_view text) {
  bool negative = false;
  text = StripSpaceAndSign(text, &negative);
  uint64_t magnitude = 0;
  // The magnitude is parsed unsigned, so "-9223372036854775808" gives 2^63, which exceeds
  // kMaxMagnitude and saturates to the minimum, its own value. Parsing stops at the first
  // non-digit, so " 42abc" gives 42, and text with no digits leaves 0.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  constexpr uint64_t kMaxMagnitude = std::numeric_limits<int64_t>::max();
  if (result.ec == std::errc::result_out_of_range || magnitude > kMaxMagnitude) {
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  const auto value = static_cast<int64_t>(magnitude);
  return negative ? -value : value;
}

// The leading decimal number of `text`, in the C locale whatever the host's;
// 0 when none or out of range.
double LeadingDouble(std::string_view text) {
  bool negative = false;
  text = StripSpaceAndSign(text, &negative);
  // A second sign, as in "+-1", gives 0; otherwise from_chars would accept the '-'.
  if (!text.empty() && (text.front() == '-' || text.front() == '+'))
    return 0;
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both no number and out of range give 0; "1.5x" gives 1.5.
  if (result.ec != std::errc())
    return 0;
  return negative ? -value : value;
}

// Truncates toward zero, 2.9 to 2 and -2.9 to -2. NaN gives 0, values outside the int64_t range
// saturate, and exactly -2^63 is still cast directly.
int64_t TruncateToInteger(double value) {
  constexpr double kTwoToThe63 = 9223372036854775808.0;
  if (std::isnan(value))
    return 0;
  if (value >= kTwoToThe63)
    return std::numeric_limits<int64_t>::max();
  if (value < -kTwoToThe63)
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// Only text is folded, so lower must already be lowercase ASCII.
bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size())
    return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i])
      return false;
  }
  return true;
}

template <typename Number>
std::string NumberText(Number value) {
  char buffer[64];
  // to_chars writes the shortest text that reads back as the same value, so 2.5 becomes "2.5".
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

template <typename... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
// Clang 14 lacks the aggregate deduction that makes this guide implicit.
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// `missing` for an absent key, else what `visitor` gives for the value.
template <typename Result, typename Visitor>
Result Convert(const std::optional<UserDefaults::Value>& value,
               Result missing,
               const Visitor& visitor) {
  if (!value)
    return missing;
  // Each visitor result is converted to Result, so the bool case's "1" becomes a string inside the
  // optional.
  return std::visit([&visitor](const auto& v) -> Result { return visitor(v); }, *value);
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::Suite(const std::string& name) {
  // An unusable name, or an empty defaults directory, leaves path empty, which makes the suite
  // memory-only and keyed by name.
  const std::string folder = IsPersistableName(name) ? DefaultsDirectory() : std::string();
  const std::string path = folder.empty() ? std::string() : folder + "/" + name + ".defaults";
  Registry& registry = GetRegistry();
  base::AutoLock hold(registry.lock);
  std::shared_ptr<UserDefaults>& suite =
      path.empty() ? registry.in_memory[name] : registry.by_path[path];
  // Construction, including the file read, runs under the registry lock, so two racing callers
  // share one object.
  if (!suite)
    suite.reset(new UserDefaults(name, path));
  return suite;
}

UserDefaults::UserDefaults(std::string name, std::string path)
    : name_(std::move(name)), path_(std::move(path)) {
  if (path_.empty())
    return;
  if (const int removed = internal::RemoveStaleTemporaryFiles(path_, kStaleTemporaryFileSeconds))
    LogWarning("removed " + std::to_string(removed) + " stale temporary files of " + path_);
  bool cut = false;
  const std::optional<std::string> text =
      internal::ReadRegularFileBounded(path_, kMaxFileBytes, &cut);
  if (!text) {
    // After EINVAL every later save is refused. Other read errors leave the suite empty, with
    // saving still allowed.
    if (errno == EINVAL) {
      // A FIFO or device there is not ours to replace.
      not_saved_because_ = "not a regular file";
      LogError("cannot read " + path_ + ": " + not_saved_because_);
    } else if (errno != ENOENT && errno != ENOTDIR) {  // no file yet is the common case
      LogWarning("cannot read " + path_ + ": " + std::strerror(errno));
    }
    return;
  }
  if (cut) {
    // Saving what was read would delete the rest of the file for good.
    not_saved_because_ = "only its first " + std::to_string(kMaxFileBytes) + " bytes were read";
    LogError("cannot read all of " + path_ + ": it holds more than " +
             std::to_string(kMaxFileBytes) + " bytes");
  }
  size_t skipped = 0;
  // Malformed lines are dropped and counted; the others load.
  values_ = internal::ParseDefaults(*text, &skipped);
  if (skipped > 0)
    LogWarning("skipped " + std::to_string(skipped) + " malformed lines in " + path_);
}

// Every setter stores the value and rewrites the file at once, returning whether the save worked.
// The value stays in memory even when the save fails.
bool UserDefaults::SetInteger(const std::string& key, int64_t value) {
  return Store(key, value);
}

bool UserDefaults::SetDouble(const std::string& key, double value) {
  return Store(key, value);
}

bool UserDefaults::SetBool(const std::string& key, bool value) {
  return Store(key, value);
}

bool UserDefaults::SetString(const std::string& key, const std::string& value) {
  return Store(key, value);
}

bool UserDefaults::SetData(const std::string& key, const Data& value) {
  return Store(key, value);
}

bool UserDefaults::Remove(const std::string& key) {
  base::AutoLock hold(lock_);
  // Removing an absent key succeeds without a save.
  return values_.erase(key) == 0 || SaveLocked();
}

bool UserDefaults::Store(const std::string& key, Value value) {
  base::AutoLock hold(lock_);
  values_.insert_or_assign(key, std::move(value));
  return SaveLocked();
}

bool UserDefaults::SaveLocked() {
  if (path_.empty())
    return true;
  if (!not_saved_because_.empty()) {
    LogError("cannot save " + path_ + ": " + not_saved_because_);
    return false;
  }
  // path_ is built as folder + "/" + name, so it always holds a '/' here.
  const std::string folder = path_.substr(0, path_.find_last_of('/'));
  if (internal::CreateDirectories(folder) &&
      internal::ReplaceFileAtomically(path_, internal::SerializeDefaults(values_))) {
    return true;
  }
  LogWarning("cannot save " + path_ + ": " + std::strerror(errno));
  return false;
}

// Returns a copy, so the getters convert it after the lock is released.
std::optional<UserDefaults::Value> UserDefaults::ObjectForKey(const std::string& key) const {
  base::AutoLock hold(lock_);
  const auto it = values_.find(key);
  if (it == values_.end())
    return std::nullopt;
  return it->second;
}

// A string gives its leading integer, so "12.7" gives 12, and a double truncates, so 12.7 gives
// 12. Data and an absent key give 0.
int64_t UserDefaults::IntegerForKey(const std::string& key) const {
  return Convert<int64_t>(ObjectForKey(key), 0,
                          Overloaded{
                              [](int64_t v) { return v; },
                              [](double v) { return TruncateToInteger(v); },
                              [](bool v) { return v ? 1 : 0; },
                              [](const std::string& v) { return LeadingInteger(v); },
                              [](const Data&) { return 0; },
                          });
}

double UserDefaults::DoubleForKey(const std::string& key) const {
  return Convert<double>(ObjectForKey(key), 0,
                         Overloaded{
                             [](int64_t v) { return static_cast<double>(v); },
                             [](double v) { return v; },
                             [](bool v) { return v ? 1 : 0; },
                             [](const std::string& v) { return LeadingDouble(v); },
                             [](const Data&) { return 0; },
                         });
}

// A string is true for "yes" or "true" in any case, or when its leading number is nonzero. "2abc"
// is true, while "no" and "0.0" are false.
bool UserDefaults::BoolForKey(const std::string& key) const {
  return Convert<bool>(ObjectForKey(key), false,
                       Overloaded{
                           [](int64_t v) { return v != 0; },
                           [](double v) { return v != 0; },
                           [](bool v) { return v; },
                           [](const std::string& v) {
                             return EqualsIgnoringCase(v, "yes") || EqualsIgnoringCase(v, "true") ||
                                    LeadingDouble(v) != 0;
                           },
                           [](const Data&) { return false; },
                       });
}

// Numbers are written out with NumberText and bools as "1" or "0"; data gives nullopt.
std::optional<std::string> UserDefaults::StringForKey(const std::string& key) const {
  return Convert<std::optional<std::string>>(ObjectForKey(key), std::nullopt,
                                             Overloaded{
                                                 [](int64_t v) { return NumberText(v); },
                                                 [](double v) { return NumberText(v); },
                                                 [](bool v) { return v ? "1" : "0"; },
                                                 [](const std::string& v) { return v; },
                                                 [](const Data&) { return std::nullopt; },
                                             });
}

// No conversion: only a stored Data value is returned.
std::optional<UserDefaults::Data> UserDefaults::DataForKey(const std::string& key) const {
  const std::optional<Value> value = ObjectForKey(key);
  if (!value || !std::holds_alternative<Data>(*value))
    return std::nullopt;
  return std::get<Data>(*value);
}

std::map<std::string, UserDefaults::Value> UserDefaults::DictionaryRepresentation() const {
  base::AutoLock hold(lock_);
  return values_;
}

}  // namespace host
