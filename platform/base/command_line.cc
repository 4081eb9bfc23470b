/*
 * Parses argv once, at construction, into a sorted map of switch names to values, and keeps the
 * whole argv as given. Init publishes a single process-wide instance through an atomic pointer,
 * and ForCurrentProcess reads it without a lock.
 */
#include "platform/base/command_line.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace base {

namespace {

constexpr std::string_view kSwitchPrefix = "--";
constexpr char kValueSeparator = '=';

std::atomic<const CommandLine*> g_current_process{nullptr};

}  // namespace

CommandLine::CommandLine(StringVector argv) : argv_(std::move(argv)) {
  // Starts at 1 so the program in argv[0] is never read as a switch.
  for (size_t i = 1; i < argv_.size(); ++i) {
    const std::string_view arg = argv_[i];
    // A lone "--" ends switch parsing; later arguments stay in argv_ only.
    if (arg == kSwitchPrefix)
      break;
    if (!arg.starts_with(kSwitchPrefix))
      continue;
    const std::string_view body = arg.substr(kSwitchPrefix.size());
    const size_t separator = body.find(kValueSeparator);
    // With no '=', find gives npos and substr keeps the whole body, so "--verbose" has name
    // "verbose" and an empty value; "--eq=a=b" splits at the first '=' into "eq" and "a=b".
    const std::string_view name = body.substr(0, separator);
    if (name.empty())
      continue;
    const std::string_view value =
        separator == std::string_view::npos ? std::string_view() : body.substr(separator + 1);
    // insert_or_assign lets a later duplicate overwrite the earlier value.
    switches_.insert_or_assign(std::string(name), std::string(value));
  }
}

bool CommandLine::Init(int argc, const char* const* argv) {
  if (argc < 0 || !argv || g_current_process.load(std::memory_order_acquire))
    return false;
  StringVector args;
  for (int i = 0; i < argc && argv[i]; ++i)
    args.emplace_back(argv[i]);
  // Lives for the process; a racing second Init loses and frees its copy.
  auto* command_line = new CommandLine(std::move(args));
  const CommandLine* expected = nullptr;
  // Only the first pointer to land is kept, so ForCurrentProcess never changes once set.
  if (!g_current_process.compare_exchange_strong(expected, command_line,
                                                 std::memory_order_acq_rel)) {
    delete command_line;
    return false;
  }
  return true;
}

const CommandLine* CommandLine::ForCurrentProcess() {
  return g_current_process.load(std::memory_order_acquire);
}

FilePath CommandLine::GetProgram() const {
  return argv_.empty() ? FilePath() : FilePath(argv_[0]);
}

bool CommandLine::HasSwitch(std::string_view name) const {
  return switches_.find(name) != switches_.end();
}

std::string CommandLine::GetSwitchValueASCII(std::string_view name) const {
  const auto it = switches_.find(name);
  if (it == switches_.end())
    return std::string();
  const std::string& value = it->second;
  const bool ascii = std::all_of(value.begin(), value.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? value : std::string();
}

}  // namespace base
