// The start-up configuration archive of a first-start package: a zip of the files start-up and
// the update read from the start-up folder, written so that the same files give the same bytes.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Bytes.h"

namespace moonport::pack {

class StartupArchive {
  public:
    StartupArchive() = delete;

    // Writes the entries (name, bytes) in the given order, deflated, with a fixed time stamp and
    // fixed attributes. Raises PackError naming the file.
    static void Write(const std::filesystem::path& file,
                      const std::vector<std::pair<std::string, engine::Bytes>>& entries);
};

}  // namespace moonport::pack
