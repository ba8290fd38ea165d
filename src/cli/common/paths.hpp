// The output-path rules shared by all commands.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "cli/common/run_end.hpp"

namespace kelp {

inline constexpr std::string_view BIN_EXTENSION = ".bin";

// The extension of the path's last component: from its last dot to its end,
// when some character other than a dot stands before that dot.
std::optional<std::string> extension_of(std::string_view path);

// True when the path's extension is exactly ".bin".
bool has_bin_extension(std::string_view path);

// "Error: `path`. Only `.bin` extension allowed."
RunEnd extension_refusal(std::string_view path);

// A leading "~" or "~name" replaced by that user's home directory.
std::string expand_home(std::string_view path);

// Creates `directory` and its missing parents, one level at a time; ends the
// run naming the directory that cannot be created and the system's reason.
void make_directories(const std::string& directory);

bool is_directory(const std::string& path);

// Ends the run when the output `output` names the same file as `other`, a
// file the run reads or writes, however the two are spelled:
// "Error: <output_noun> `o` is the <other_noun> `i`; refusing to overwrite it."
void refuse_same_file(std::string_view output_noun, const std::string& output,
                      std::string_view other_noun, const std::string& other);

// Places `filepath` under `outdir`, creating the directories it needs; the
// absolute-path warning goes to `out`. Returns the output directory as it
// now is and the path to open.
std::pair<std::string, std::string> set_target_filepath(std::string outdir, std::string filepath,
                                                        std::ostream& out);

// The working directory recorded at start-up; the default of every --outdir.
const std::string& start_directory();
void record_start_directory();

}  // namespace kelp
