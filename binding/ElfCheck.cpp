/*
 * Judges a library path and the file behind it before the system's loader maps anything.
 * InspectLibraryEntry looks only at the kind of entry, without opening it. ElfFileIsWhole opens
 * the file and compares the extents its ELF headers declare with its real size. It refuses only
 * what it can prove unfit; a failed open, a failed read or a foreign header gives true, which
 * leaves the verdict to the loader.
 */
#include "binding/ElfCheck.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "binding/MyUtils.h"

namespace ziv {

namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char NativeByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char NativeByteOrder = ELFDATA2MSB;
#endif
constexpr unsigned char NativeClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;

constexpr const char *NotRegularFileText = "not a regular file";
constexpr const char *DanglingLinkText = "a symbolic link that leads nowhere";

// The file descriptor of the check, closed on every way out.
class TFileHandle {
public:
  explicit TFileHandle(int fd) : fd_(fd) {}
  ~TFileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFileHandle(const TFileHandle &) = delete;
  TFileHandle &operator=(const TFileHandle &) = delete;
  int Get() const { return fd_; }

private:
  int fd_;
};

// [offset, offset + size) lies inside a file of fileSize bytes (without overflow).
bool Fits(uint64_t offset, uint64_t size, uint64_t fileSize) {
  // The first test keeps the subtraction from wrapping below zero. With a file of 100 bytes,
  // offset 90 and size 20, the second test asks 20 <= 10 and fails.
  return offset <= fileSize && size <= fileSize - offset;
}

// Loops because pread may return fewer bytes than asked; an interrupted call is repeated. End of
// file before size bytes counts as failure, and size 0 succeeds without touching the buffer.
bool ReadAt(int fd, void *buffer, size_t size, uint64_t offset) {
  auto *bytes = static_cast<char *>(buffer);
  while (size > 0) {
    ssize_t n = ::pread(fd, bytes, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

// Always returns false, so that a caller can set the reason and refuse in one statement.
bool Refuse(std::string &why, const std::string &path, const char *what, uint64_t end,
            uint64_t fileSize) {
  why = StrPrintf("%s: truncated file: %s ends at byte %" PRIu64 " of a file of %" PRIu64 " bytes",
                  path.c_str(), what, end, fileSize);
  return false;
}

const char *KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

} // namespace

TLibraryEntry InspectLibraryEntry(const std::string &path, std::string &why) {
  struct stat target;
  if (::stat(path.c_str(), &target) == 0) {
    if (S_ISREG(target.st_mode)) return leFile;
    why = StrPrintf("%s: %s", NotRegularFileText, KindOf(target.st_mode));
    return leUnfit;
  }
  // Saved at once, because the lstat below may overwrite errno.
  int cause = errno;
  struct stat link;
  // lstat does not follow a final link, so its success after stat has failed means that the entry
  // itself exists but its target cannot be reached.
  if (::lstat(path.c_str(), &link) != 0) return leAbsent;
  why = StrPrintf("%s (%s)", DanglingLinkText, std::strerror(cause));
  return leUnfit;
}

bool ElfFileIsWhole(const std::string &path, std::string &why) {
  // Opened without waiting (a named pipe put there after a look at it) and judged by what
  // was opened.
  TFileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0) return true; // the loader tells why it cannot open it
  struct stat st;
  if (::fstat(file.Get(), &st) != 0) return true;
  if (!S_ISREG(st.st_mode)) {
    why = StrPrintf("%s: %s: %s", path.c_str(), NotRegularFileText, KindOf(st.st_mode));
    return false;
  }
  uint64_t fileSize = uint64_t(st.st_size);

  ElfW(Ehdr) header;
  if (fileSize < sizeof header) return true; // the loader reads it and finds it too short
  if (!ReadAt(file.Get(), &header, sizeof header, 0)) return true;
  // The entry size must match too, since the table is read below straight into an array of this
  // machine's Phdr.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != NativeClass ||
      header.e_ident[EI_DATA] != NativeByteOrder || header.e_phentsize != sizeof(ElfW(Phdr)))
    return true; // not ours to judge: the loader refuses it without mapping it

  // e_phnum has 16 bits, so the product cannot overflow and the vector below stays small. Thirteen
  // headers of 56 bytes, for instance, make 728 bytes.
  uint64_t tableSize = uint64_t(header.e_phnum) * sizeof(ElfW(Phdr));
  if (!Fits(header.e_phoff, tableSize, fileSize))
    return Refuse(why, path, "the program header table", header.e_phoff + tableSize, fileSize);
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!ReadAt(file.Get(), segments.data(), size_t(tableSize), header.e_phoff)) return true;
  for (const ElfW(Phdr) &segment : segments) {
    // Other segment types are not mapped by themselves, so their extents do not matter here.
    if (segment.p_type != PT_LOAD) continue;
    // Tests p_filesz and not p_memsz: the memory beyond p_filesz is zero-filled and takes no bytes
    // from the file.
    if (!Fits(segment.p_offset, segment.p_filesz, fileSize))
      return Refuse(why, path, "a loadable segment", segment.p_offset + segment.p_filesz, fileSize);
  }
  return true;
}

} // namespace ziv
