// The failure of a content build: bad input (a file, a line of bundles.txt, a name) or an output
// that cannot be written. The message names the file and what is wrong.
#pragma once

#include <stdexcept>

namespace moonport::pack {

class PackError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace moonport::pack
