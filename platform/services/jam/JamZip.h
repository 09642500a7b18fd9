// The JAR archive format the installer fake reads and the fixture generator writes: a zip file
// (local headers, central directory, end record), entries stored or deflated with zlib.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelk::jam {

// A zip archive holding these (name, content) entries, each deflated.
std::string ZipWrite(const std::vector<std::pair<std::string, std::string>>& entries);

// The content of the named entry; nullopt when the bytes are no zip archive, the entry is
// missing, uses another method, or does not inflate to its recorded size and checksum.
std::optional<std::string> ZipRead(const std::string& archive, const std::string& name);

}  // namespace pelk::jam
