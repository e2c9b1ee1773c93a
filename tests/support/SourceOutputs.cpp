#include "tests/support/SourceOutputs.h"

#include <map>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace ziv::test {

std::vector<std::string> RecordedSources(const std::string &client) {
  std::map<std::string, std::string> sources; // index -> name
  std::istringstream list(RunCommand("pactl list short sources 2>/dev/null"));
  for (std::string index, name, rest; list >> index >> name && std::getline(list, rest);) sources[index] = name;
  // The long form, since only it has the client's name: blocks of "Source Output #N" with a
  // line "Source: INDEX" and the property application.name = "...".
  const std::string Block = "Source Output #", SourceLine = "Source: ";
  const std::string Client = "application.name = \"" + client;
  std::string outputs = RunCommand("pactl list source-outputs 2>/dev/null");
  std::vector<std::string> recorded;
  for (size_t at = outputs.find(Block); at != std::string::npos;) {
    size_t next = outputs.find(Block, at + 1);
    std::string block = outputs.substr(at, next - at);
    at = next;
    size_t source = block.find(SourceLine);
    if (source == std::string::npos || block.find(Client) == std::string::npos) continue;
    source += SourceLine.size();
    std::string index = block.substr(source, block.find('\n', source) - source);
    recorded.push_back(sources.count(index) ? sources[index] : "#" + index);
  }
  return recorded;
}

} // namespace ziv::test
