// Names of temporary outputs: hidden, beside their destination, unlikely to
// be taken and easy to recognise.
#pragma once

#include <string>

namespace kelp {

// ".<name>.XXXXXX.tmp" with six random letters, within NAME_MAX: a long
// name is cut to fit.
std::string temporary_name_for(const std::string& name);

}  // namespace kelp
