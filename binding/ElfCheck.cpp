/*
 * Compares the byte ranges declared in an ELF file's headers with the file's real length.
 * ElfFileIsWhole checks the program header table first, since the segments are read from it, and
 * then each loadable segment. It answers false only by way of Refuse, which also writes the
 * reason; a file it cannot read or does not recognise counts as whole.
 */
#include "binding/ElfCheck.h"

#include <elf.h>
#include <link.h>

#include <cinttypes>
#include <cstring>
#include <fstream>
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

// [offset, offset + size) lies inside a file of fileSize bytes (without overflow).
bool Fits(uint64_t offset, uint64_t size, uint64_t fileSize) {
  // The first test keeps the subtraction from wrapping. In a file of 100 bytes, offset 90 with
  // size 20 fails because 20 is more than the 10 bytes left.
  return offset <= fileSize && size <= fileSize - offset;
}

bool Refuse(std::string &why, const std::string &path, const char *what, uint64_t end,
            uint64_t fileSize) {
  why = StrPrintf("%s: truncated file: %s ends at byte %" PRIu64 " of a file of %" PRIu64 " bytes",
                  path.c_str(), what, end, fileSize);
  return false;
}

} // namespace

bool ElfFileIsWhole(const std::string &path, std::string &why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true; // the loader tells why it cannot open it
  in.seekg(0, std::ios::end);
  std::streamoff length = in.tellg();
  if (length < 0) return true;
  uint64_t fileSize = uint64_t(length);

  ElfW(Ehdr) header;
  if (fileSize < sizeof header) return true; // the loader reads it and finds it too short
  in.seekg(0);
  if (!in.read(reinterpret_cast<char *>(&header), sizeof header)) return true;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != NativeClass ||
      header.e_ident[EI_DATA] != NativeByteOrder || header.e_phentsize != sizeof(ElfW(Phdr)))
    return true; // not ours to judge: the loader refuses it without mapping it

  // Widened before multiplying; 13 headers of 56 bytes make 728. With no headers the size is 0,
  // the loop below has nothing to do and the answer is true.
  uint64_t tableSize = uint64_t(header.e_phnum) * sizeof(ElfW(Phdr));
  if (!Fits(header.e_phoff, tableSize, fileSize))
    return Refuse(why, path, "the program header table", header.e_phoff + tableSize, fileSize);
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  in.seekg(std::streamoff(header.e_phoff));
  if (!in.read(reinterpret_cast<char *>(segments.data()), std::streamsize(tableSize))) return true;
  for (const ElfW(Phdr) &segment : segments) {
    if (segment.p_type != PT_LOAD) continue;
    // Uses p_filesz, not p_memsz: the memory size may be larger for zero-filled data, which takes
    // no bytes in the file.
    if (!Fits(segment.p_offset, segment.p_filesz, fileSize))
      return Refuse(why, path, "a loadable segment", segment.p_offset + segment.p_filesz, fileSize);
  }
  return true;
}

} // namespace ziv
