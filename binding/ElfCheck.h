#pragma once
// A look at a library file before the system's loader maps it. The loader maps the file's
// loadable segments as they are declared; a segment that runs past the end of a cut file
// is mapped all the same, and the first touch of its missing pages kills the process with
// SIGBUS inside dlopen. A damaged file must fail its load like any other non-library.
#include <string>

namespace ziv {

// What stands at a path where the loader looks for a library file.
enum TLibraryEntry {
  leAbsent, // nothing at all
  leFile,   // a regular file, reached through any symbolic links
  leUnfit   // something that is no file to load: a folder, a named pipe, a device, a socket,
            // or a symbolic link that leads nowhere
};

// Looks without opening anything: opening a named pipe waits for a writer, and a device
// such as /dev/zero gives bytes without end. For leUnfit, why says what the entry is
// ("not a regular file: a named pipe", ...).
TLibraryEntry InspectLibraryEntry(const std::string &path, std::string &why);

// False, with the reason ("<path>: ..."), for a file that is an ELF object of this
// machine's class and byte order whose program headers or loadable segments reach past the
// end of the file, and for anything that is not a regular file (the system's loader would
// wait on a named pipe for good). Anything else is left to the loader, which refuses
// non-ELF files and objects for other machines by itself, before it maps anything.
bool ElfFileIsWhole(const std::string &path, std::string &why);

} // namespace ziv
