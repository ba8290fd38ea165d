// The parsed command line: one field for every argument and option of the
// chosen command. Handlers read it and rewrite some fields as they go.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kelp {

struct Args {
  std::string command;
  std::string input;
  std::string output;
  std::string size;
  int version = 2;
  std::string outdir;  // the working directory at start-up unless given
  std::optional<std::string> keyfile;
  bool keygen = false;
  std::optional<std::string> inputkey;
  std::string key;  // keys file of `decrypt`
  std::function<void(Args&)> func;
};

}  // namespace kelp
