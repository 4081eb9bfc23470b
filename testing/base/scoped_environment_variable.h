// Sets (or, with nullopt, unsets) an environment variable and restores it
// when it goes: many cases share one test process.
#ifndef TESTING_BASE_SCOPED_ENVIRONMENT_VARIABLE_H_
#define TESTING_BASE_SCOPED_ENVIRONMENT_VARIABLE_H_

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

namespace base::test {

class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str()))
      old_value_ = old;
    if (value)
      setenv(name_.c_str(), value->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ~ScopedEnvironmentVariable() {
    if (old_value_)
      setenv(name_.c_str(), old_value_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_value_;
};

}  // namespace base::test

#endif  // TESTING_BASE_SCOPED_ENVIRONMENT_VARIABLE_H_
