// Where a closure was posted from: file, line and the poster's program counter.
#ifndef PLATFORM_BASE_LOCATION_H_
#define PLATFORM_BASE_LOCATION_H_

#include <string>

namespace base {

class Location {
 public:
  Location() = default;
  Location(const char* file_name, int line_number, const void* program_counter)
      : file_name_(file_name),
        line_number_(line_number),
        program_counter_(program_counter) {}

  // Made by FROM_HERE; records the caller's program counter.
  static Location CreateFromHere(const char* file_name, int line_number);

  const char* file_name() const { return file_name_; }
  int line_number() const { return line_number_; }
  const void* program_counter() const { return program_counter_; }
  bool has_source_info() const { return file_name_ != nullptr; }

  // "@file:line" when a file is set, else "pc:0x...".
  std::string ToString() const;

 private:
  const char* file_name_ = nullptr;  // static storage, never owned
  int line_number_ = -1;
  const void* program_counter_ = nullptr;
};

}  // namespace base

#define FROM_HERE ::base::Location::CreateFromHere(__FILE__, __LINE__)

#endif  // PLATFORM_BASE_LOCATION_H_
