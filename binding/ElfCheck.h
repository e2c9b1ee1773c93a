#pragma once
// A look at a library file before the system's loader maps it. The loader maps the file's
// loadable segments as they are declared; a segment that runs past the end of a cut file
// is mapped all the same, and the first touch of its missing pages kills the process with
// SIGBUS inside dlopen. A damaged file must fail its load like any other non-library.
#include <string>

namespace ziv {

// False, with the reason ("<path>: ..."), for a file that is an ELF object of this
// machine's class and byte order whose program headers or loadable segments reach past the
// end of the file. Anything else is left to the loader, which refuses non-ELF files and
// objects for other machines by itself, before it maps anything.
bool ElfFileIsWhole(const std::string &path, std::string &why);

} // namespace ziv
