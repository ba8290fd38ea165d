// A scratch directory holding a batch's template and values table, and the
// options that run it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelp/batch.hpp"
#include "run_tool.hpp"

namespace kelp::test {

// Two namespaces that share the key "mac"; line numbers are referred to by the tests.
inline constexpr const char* DEVICE_TEMPLATE =
    "# rows of every device\n"         // 1
    "key,type,encoding,value\n"        // 2
    "device,namespace,,\n"             // 3
    "serial,data,string,UNSET\n"       // 4
    "mac,data,hex2bin,000000000000\n"  // 5
    "count,data,u16,7\n"               // 6
    "cert,file,binary,DEFAULT_CERT\n"  // 7
    "radio,namespace,,\n"              // 8
    "mac,data,hex2bin,000000000000\n"  // 9
    "power,data,i8,-3\n";              // 10

// "D" and 12 -> "D12". (Built by appending: GCC 12 warns wrongly about
// `literal + std::to_string(...)`.)
inline std::string numbered(const char* prefix, std::size_t n, const char* suffix = "") {
  return std::string(prefix).append(std::to_string(n)).append(suffix);
}

class BatchFixture : public ::testing::Test {
 protected:
  BatchFixture() {
    write_template(DEVICE_TEMPLATE);
    options_.template_path = dir_ / "template.csv";
    options_.values_path = dir_ / "values.csv";
    options_.id_column = "serial";
    options_.output_directory = dir_ / "out";
    options_.partition_size = 0x6000;
  }

  // A "file" row of the template is relative to the working directory: its
  // DEFAULT_CERT becomes an absolute path.
  void write_template(std::string rows) {
    const std::string cert = dir_.write("default.der", "default certificate");
    rows.replace(rows.find("DEFAULT_CERT"), 12, cert);
    dir_.write("template.csv", rows);
  }

  void write_values(const std::string& text) { dir_.write("values.csv", text); }

  // The problems run_batch refuses the batch with; none when it runs.
  std::vector<BatchProblem> problems() {
    try {
      run_batch(options_);
    } catch (const BatchError& refused) {
      return refused.problems();
    }
    return {};
  }

  ScratchDir dir_;
  BatchOptions options_;
};

}  // namespace kelp::test
