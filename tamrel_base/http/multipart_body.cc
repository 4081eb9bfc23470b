/*
 * Frames an upload file as multipart/form-data, sets the matching request headers and builds the
 * stream that sends head, file and tail. MakeMultipartBody checks the file and writes the head and
 * tail texts into a MultipartBody. AddRfc1867RequestHeaders and MultipartContentLength read that
 * struct, and CreateUploadBodyStream turns it and the path into a MultipartInputStream. Field
 * names and the file name pass through AppendQuoted, which refuses line breaks.
 */
#include "tamrel_base/http/multipart_body.h"

#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/bind.h"
#include "platform/base/files/file.h"
#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/base/rand_util.h"
#include "tamrel_base/http/multipart_data_stream.h"
#include "tamrel_base/http/multipart_file_stream.h"

namespace tamrel {
namespace {

// 62 letters and digits; sizeof also counts the terminating NUL, which MakeMultipartBoundary
// subtracts.
constexpr char kBoundaryAlphabet[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr size_t kBoundaryRandomLength = 12;
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kDisposition = "Content-Disposition: form-data; name=";

// Appends `text` as a quoted string; false for CR or LF, which no escape can
// carry inside a header line.
bool AppendQuoted(std::string_view text, std::string* out) {
  out->push_back('"');
  for (const char c : text) {
    // On failure `out` keeps the partial text; the caller then drops the whole body.
    if (c == '\r' || c == '\n')
      return false;
    // Quoted-pair escaping: a"b becomes "a\"b", and a trailing backslash is doubled so it cannot
    // escape the closing quote.
    if (c == '"' || c == '\\')
      out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
  return true;
}

bool FileIsReadable(const base::FilePath& path, uint64_t* size) {
  base::File::Info info;
  // The stat rejects missing paths and folders; the open then checks that this process can
  // actually read the file.
  if (!base::GetFileInfo(path, &info) || info.is_directory || info.size < 0)
    return false;
  if (!base::File(path, base::File::FLAG_OPEN | base::File::FLAG_READ).IsValid())
    return false;
  *size = static_cast<uint64_t>(info.size);
  return true;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    // Folds only ASCII A-Z; bytes above 0x7F, such as UTF-8, must match exactly.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

void ReplaceHeader(std::string_view name, std::string value,
                   std::map<std::string, std::string>* headers) {
  // The map's keys are case-sensitive, so "content-length" and "Content-Length" can both be
  // present; every matching key is removed before the one canonical key is added.
  std::erase_if(*headers,
                [name](const auto& header) { return EqualsIgnoringAsciiCase(header.first, name); });
  headers->emplace(std::string(name), std::move(value));
}

}  // namespace

// Resets `body` first so every early return leaves it empty, and builds into `made` so a
// kBadFormText halfway through never publishes a partial head.
MultipartBodyResult MakeMultipartBody(const std::string& upload_file_path,
                                      const std::map<std::string, std::string>& form_fields,
                                      MultipartBody* body) {
  *body = MultipartBody();
  if (upload_file_path.empty())
    return MultipartBodyResult::kOk;
  uint64_t file_size = 0;
  if (!FileIsReadable(base::FilePath(upload_file_path), &file_size))
    return MultipartBodyResult::kFileUnavailable;

  MultipartBody made;
  made.file_size = file_size;
  // Without fields no framing is written: boundary, head and tail stay empty and the body is the
  // raw file.
  if (!form_fields.empty()) {
    made.boundary = MakeMultipartBoundary();
    // With the 40-character boundary this is 44 bytes: two hyphens, the boundary, then CRLF.
    const std::string delimiter = "--" + made.boundary + std::string(kCrLf);
    std::string& head = made.multipart_head;
    // std::map iterates in key order, so fields {b,2},{a,1} go out as a then b; values go in
    // unchecked.
    for (const auto& [name, value] : form_fields) {
      head += delimiter;
      head += kDisposition;
      if (!AppendQuoted(name, &head))
        return MultipartBodyResult::kBadFormText;
      head += kCrLf;
      head += kCrLf;
      head += value;
      head += kCrLf;
    }
    head += delimiter;
    head += kDisposition;
    head += "\"file\"; filename=";
    if (!AppendQuoted(UploadFileName(upload_file_path), &head))
      return MultipartBodyResult::kBadFormText;
    head += kCrLf;
    head += "Content-Type: application/octet-stream";
    head += kCrLf;
    head += kCrLf;
    // The CRLF ends the file's bytes, then comes the close delimiter: 2 + 2 + 40 + 2 + 2 = 48
    // bytes.
    made.multipart_tail = std::string(kCrLf) + "--" + made.boundary + "--" + std::string(kCrLf);
  }
  *body = std::move(made);
  return MultipartBodyResult::kOk;
}

std::string MakeMultipartBoundary() {
  std::string boundary(28, '-');
  // sizeof is 63 with the NUL, so last is 61 and the draws cover indices 0 to 61, all 62
  // characters.
  const int last = static_cast<int>(sizeof(kBoundaryAlphabet)) - 2;
  for (size_t i = 0; i < kBoundaryRandomLength; ++i)
    boundary.push_back(kBoundaryAlphabet[base::RandInt(0, last)]);
  return boundary;
}

std::string_view UploadFileName(std::string_view path) {
  // "/data/logs/" gives ""; the result views into `path`, so it lives only as long as the caller's
  // string.
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

uint64_t MultipartContentLength(const MultipartBody& body) {
  // Uses the size recorded when the body was made, not a fresh stat of the file.
  return body.multipart_head.size() + body.file_size + body.multipart_tail.size();
}

void AddRfc1867RequestHeaders(const MultipartBody& body,
                              std::map<std::string, std::string>* headers) {
  // Without a head the caller's own Content-Type stays in place.
  if (!body.multipart_head.empty() && !body.boundary.empty())
    ReplaceHeader("Content-Type", "multipart/form-data; boundary=" + body.boundary, headers);
  ReplaceHeader("Content-Length", std::to_string(MultipartContentLength(body)), headers);
}

std::unique_ptr<MultipartInputStream> CreateUploadBodyStream(const std::string& upload_file_path,
                                                             const MultipartBody& body,
                                                             UploadFileProgress file_progress) {
  if (upload_file_path.empty())
    return nullptr;
  // A new file stream per call reads the file from its start.
  auto file_stream = std::make_unique<FileInputStream>(base::FilePath(upload_file_path));
  // Taken before the move so the handler can tell the file stream from head and tail by address;
  // the MultipartInputStream owns it.
  const InputStream* file = file_stream.get();
  std::vector<std::unique_ptr<InputStream>> streams;
  // Framing needs both texts; otherwise only the file is sent.
  const bool framed = !body.multipart_head.empty() && !body.multipart_tail.empty();
  if (framed)
    streams.push_back(std::make_unique<DataInputStream>(body.multipart_head));
  streams.push_back(std::move(file_stream));
  if (framed)
    streams.push_back(std::make_unique<DataInputStream>(body.multipart_tail));

  MultipartInputStream::ProgressHandler handler;
  if (file_progress) {
    handler = base::BindRepeating(
        [](const InputStream* file, const UploadFileProgress& progress, const InputStream* stream,
           uint64_t position) {
          // Head and tail positions are dropped; the position resets to 0 whenever the file opens,
          // so reports run from 0 to the file's size.
          if (stream == file)
            progress.Run(position);
        },
        file, std::move(file_progress));
  }
  return std::make_unique<MultipartInputStream>(std::move(streams), std::move(handler));
}

}  // namespace tamrel
