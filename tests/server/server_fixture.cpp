/*
 * Supplies the sample release, the helper that writes it to disk and the server options that the
 * server tests share.
 */
#include "server_fixture.h"

namespace qv::test {

Files SampleFiles() {
  std::string big(300000, '\0');
  // Adding i / 251 keeps the content from repeating every 256 bytes, so misplaced blocks change
  // the file.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  return {{"app.exe", "the host program"},
          {"readme.txt", "read me\r\n"},
          {"empty.dat", ""},
          {"lib/core.dll", big},
          {"lib/plugins/extra.dll", "an extra"},
          {"data/maps/world/tile 01.bin", "a tile with a blank in its name"}};
}

void WriteFiles(const TempDir& folder, const Files& files) {
  for (const auto& [name, content] : files) folder.Write(name, content);
}

server::ServerOptions TestOptions(const std::string& root) {
  server::ServerOptions o;
  o.publish.root = root;
  o.port = 0;
  o.quiet = true;
  return o;
}

std::string ManifestName(std::string name) {
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

}  // namespace qv::test
