// Where a benchmark finds the files kept in the source tree (peer scripts, fixtures): the folder
// the build was configured from, read from the build's cache at run time, so that no path of
// the build machine is compiled into a binary.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

// The source folder of the build in `build`; empty when its cache does not say.
inline std::string source_root(const std::filesystem::path& build) {
  std::ifstream cache(build / "CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return {};
}
