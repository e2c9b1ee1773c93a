#pragma once
// Keeps loaded, until the process ends, every library now loaded whose file name contains
// `part`. A library unloaded before the leak check at the end leaves findings that no
// suppression can name (their module is gone); kept, they are named after it.
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <vector>

namespace ziv::test {

inline void KeepLoaded(const std::string &part) {
  struct TSearch {
    const std::string &Part;
    std::vector<std::string> Paths;
  } search{part, {}};
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *data) {
        auto &s = *static_cast<TSearch *>(data);
        if (info->dlpi_name && std::string(info->dlpi_name).find(s.Part) != std::string::npos)
          s.Paths.push_back(info->dlpi_name);
        return 0;
      },
      &search);
  // The open marks a library already there never to be unloaded; its handle stays open.
  for (const std::string &path : search.Paths)
    ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace ziv::test
