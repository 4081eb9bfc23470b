/*
 * Swaps the library's log delegate for OnLine, with this object as context, and restores the saved
 * one on destruction. OnLine appends under the mutex, and readers take copies under it.
 */
#include "testing/dsp/ruvo_log_capture.h"

namespace tamrel::test {

ScopedRuvoLogCapture::ScopedRuvoLogCapture() {
  RuvoLog_GetDelegate(&previous_callback_, &previous_context_);
  RuvoLog_SetDelegate(&ScopedRuvoLogCapture::OnLine, this);
}

ScopedRuvoLogCapture::~ScopedRuvoLogCapture() {
  RuvoLog_SetDelegate(previous_callback_, previous_context_);
}

std::vector<ScopedRuvoLogCapture::Line> ScopedRuvoLogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

// Works on the copy from lines(), so no lock is held while searching.
std::vector<std::string> ScopedRuvoLogCapture::TextsContaining(const std::string& part) const {
  std::vector<std::string> texts;
  for (const Line& line : lines()) {
    if (line.text.find(part) != std::string::npos)
      texts.push_back(line.text);
  }
  return texts;
}

void ScopedRuvoLogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

void ScopedRuvoLogCapture::OnLine(void* context, int code, const char* text) {
  auto* capture = static_cast<ScopedRuvoLogCapture*>(context);
  std::lock_guard<std::mutex> lock(capture->mutex_);
  // The text is copied into a std::string, so the library's buffer need not outlive the call.
  capture->lines_.push_back({code, text});
}

}  // namespace tamrel::test
