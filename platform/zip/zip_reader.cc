/*
 * Feeds minizip an archive held in a std::string by giving it MemoryFile callbacks in place of
 * file I/O, then walks the central directory one entry at a time. OpenFromString must come first.
 * Next moves to an entry and refills the single Entry that its returned pointer refers to, and
 * ExtractCurrentEntry then inflates that entry in 16384-byte chunks into a WriterDelegate. The
 * open handle zip_, started_ and ok_ carry the walk's state between calls; once ok_ is false, Next
 * returns only null.
 */
#include "platform/zip/zip_reader.h"

#include <ioapi.h>
#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/zip/zip_entry_checks.h"

namespace zip {

namespace {

// Bit 0 of the general-purpose flag, tested against the entry's flag field in Next.
constexpr unsigned long kEncryptedFlag = 1;
constexpr size_t kChunkBytes = 16384;

}  // namespace

// The archive's bytes as the file minizip reads, through its I/O functions.
struct ZipReader::MemoryFile {
  const std::string* data = nullptr;
  uint64_t position = 0;

  // minizip passes whatever Open returns as the stream of every later callback; returning opaque
  // makes that stream the MemoryFile set up in OpenFromString, and the file name and mode are
  // ignored.
  static voidpf Open(voidpf opaque, const void*, int) { return opaque; }
  static uLong Read(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* file = static_cast<MemoryFile*>(stream);
    // Clamping position to the size makes left zero after a seek to the end, so a read there
    // copies nothing and returns 0 rather than reading past the string.
    const uint64_t left = file->data->size() - std::min<uint64_t>(file->position, file->data->size());
    const uLong count = static_cast<uLong>(std::min<uint64_t>(size, left));
    std::memcpy(buffer, file->data->data() + file->position, count);
    file->position += count;
    return count;
  }
  // The archive is only read, so writes report zero bytes taken.
  static uLong Write(voidpf, voidpf, const void*, uLong) { return 0; }
  static ZPOS64_T Tell(voidpf, voidpf stream) { return static_cast<MemoryFile*>(stream)->position; }
  static long Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* file = static_cast<MemoryFile*>(stream);
    uint64_t base = 0;
    switch (origin) {
      case ZLIB_FILEFUNC_SEEK_SET:
        break;
      case ZLIB_FILEFUNC_SEEK_CUR:
        base = file->position;
        break;
      case ZLIB_FILEFUNC_SEEK_END:
        base = file->data->size();
        break;
      default:
        return -1;
    }
    // Rejects any target past the last byte, and is written so the check cannot overflow: with a
    // 100-byte archive, SEEK_CUR from 90 by 20 fails because 90 > 100 - 20, while SEEK_END with
    // offset 0 lands at 100.
    if (offset > file->data->size() || base > file->data->size() - offset)
      return -1;
    file->position = base + offset;
    return 0;
  }
  static int Close(voidpf, voidpf) { return 0; }
  static int Error(voidpf, voidpf) { return 0; }
};

ZipReader::ZipReader() = default;

ZipReader::~ZipReader() {
  if (zip_)
    unzClose(zip_);
}

bool ZipReader::OpenFromString(const std::string& data) {
  // A reader opens one archive only; a second call fails and leaves the first one open.
  if (zip_)
    return false;
  // memory_ must outlive the handle, because minizip keeps calling into it until unzClose in the
  // destructor, which runs before members are destroyed.
  memory_ = std::make_unique<MemoryFile>();
  memory_->data = &data;
  zlib_filefunc64_def functions{};
  functions.zopen64_file = &MemoryFile::Open;
  functions.zread_file = &MemoryFile::Read;
  functions.zwrite_file = &MemoryFile::Write;
  functions.ztell64_file = &MemoryFile::Tell;
  functions.zseek64_file = &MemoryFile::Seek;
  functions.zclose_file = &MemoryFile::Close;
  functions.zerror_file = &MemoryFile::Error;
  functions.opaque = memory_.get();
  zip_ = unzOpen2_64("memory", &functions);
  ok_ = zip_ != nullptr;
  return ok_;
}

const ZipReader::Entry* ZipReader::Next() {
  if (!zip_ || !ok_)
    return nullptr;
  // The first call goes to the first entry and later calls go to the next. Moving past the last
  // entry is the normal end and leaves ok_ true.
  const int moved = started_ ? unzGoToNextFile(zip_) : unzGoToFirstFile(zip_);
  started_ = true;
  if (moved == UNZ_END_OF_LIST_OF_FILE)
    return nullptr;
  unz_file_info64 info;
  // Any other failed move, or a name that cannot be read or holds a NUL, is a read error: ok_ goes
  // false and every later call returns null.
  const std::optional<std::string> name =
      moved == UNZ_OK ? internal::EntryName(zip_, &info) : std::nullopt;
  if (!name) {
    ok_ = false;
    return nullptr;
  }
  entry_ = Entry();
  entry_.path_in_original_encoding = *name;
  entry_.is_unsafe = !internal::IsSafeEntryName(*name);
  // Joins the components with '/' and drops empty and '.' ones: './a//b' becomes 'a/b' and '/abs'
  // becomes 'abs', while '../up' keeps its '..' and has already been marked unsafe above.
  std::string normalised;
  for (const std::string& component : internal::NameComponents(*name))
    normalised += (normalised.empty() ? "" : "/") + component;
  entry_.path = base::FilePath(normalised);
  entry_.original_size = static_cast<int64_t>(info.uncompressed_size);
  // Only a trailing '/' marks a folder; the size is the one recorded in the central directory, not
  // a count of inflated bytes.
  entry_.is_directory = !name->empty() && name->back() == '/';
  entry_.is_encrypted = (info.flag & kEncryptedFlag) != 0;
  entry_.is_symbolic_link = internal::IsLink(info);
  return &entry_;
}

bool ZipReader::ExtractCurrentEntry(WriterDelegate* delegate,
                                    uint64_t num_bytes_to_extract) const {
  if (!zip_ || !started_ || !delegate)
    return false;
  if (!delegate->PrepareOutput() || unzOpenCurrentFile(zip_) != UNZ_OK) {
    delegate->OnError();
    return false;
  }
  // Each read fills up to 16384 bytes. A negative result is a read or decompression error, and
  // zero is the end of the entry.
  char chunk[kChunkBytes];
  uint64_t extracted = 0;
  bool ok = true;
  while (true) {
    const int read = unzReadCurrentFile(zip_, chunk, sizeof(chunk));
    if (read <= 0) {
      ok = read == 0;
      break;
    }
    extracted += static_cast<uint64_t>(read);
    // The limit is tested on the running count before the chunk is written: with a 40000-byte
    // entry and a limit of 39999, the third chunk raises the count to 40000 and none of that chunk
    // reaches the delegate.
    if (extracted > num_bytes_to_extract || !delegate->WriteBytes(chunk, read)) {
      ok = false;
      break;
    }
  }
  // The checksum is checked only when the whole entry was read.
  const bool closed = unzCloseCurrentFile(zip_) == UNZ_OK;
  // OnError runs once for any failure after the output was prepared, whether it came from the
  // read, the limit, the delegate or the close.
  if (!ok || !closed) {
    delegate->OnError();
    return false;
  }
  return true;
}

}  // namespace zip
