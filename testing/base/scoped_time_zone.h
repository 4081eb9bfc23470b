// Sets TZ for a scope and restores it. Tests that use it must not run other
// threads that read the local time meanwhile.
#ifndef TESTING_BASE_SCOPED_TIME_ZONE_H_
#define TESTING_BASE_SCOPED_TIME_ZONE_H_

#include <cstdlib>
#include <ctime>
#include <string>

namespace base::test {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = getenv("TZ")) {
      had_old_ = true;
      old_ = old;
    }
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_old_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool had_old_ = false;
  std::string old_;
};

}  // namespace base::test

#endif  // TESTING_BASE_SCOPED_TIME_ZONE_H_
