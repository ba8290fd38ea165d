// Outputs never replace a keys file: it holds the only copy of a key.
#pragma once

#include <string>
#include <string_view>

namespace kelp {

// Throws KeysFileInTheWay when the regular file at `destination` (its links
// already followed) has the form of a keys file, or has a keys file's size
// and cannot be read to tell. `noun` and `shown` name the output in the
// message. Nothing at the path, or anything but a regular file, passes.
void refuse_keys_file(const std::string& destination, std::string_view noun,
                      const std::string& shown);

}  // namespace kelp
