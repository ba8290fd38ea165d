// kelp_partition_tool batch end to end: statuses, messages, the files left
// behind, and an interrupted batch.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "kelp/encryption_key.hpp"
#include "kelp/keys_file.hpp"
#include "run_tool.hpp"
#include "srecord.hpp"

namespace kelp::test {
namespace {

// Template shared by every batch here: a `device` namespace holding a string `serial` and a u16
// `count`. A values table that has no `count` column leaves each device with the template's 0.
// `serial` must be given per device, because it is the id column.
constexpr const char* TEMPLATE =
    "key,type,encoding,value\n"
    "device,namespace,,\n"
    "serial,data,string,UNSET\n"
    "count,data,u16,0\n";

// The lines of the error stream that are not progress.
std::vector<std::string> error_lines(const std::string& err) {
  // regex_match must match the whole line, so only real progress lines are dropped and an error
  // that merely quotes progress text is kept. The pattern takes both the running form, such as
  // "checking: 2/4 devices, 2/s, 0:02 left", which shows "-:--" while no rate is known yet, and
  // the closing form, such as "written 3 devices in 0.50 s". The regex is static, so it is built
  // only once.
  static const std::regex PROGRESS(
      R"((checking|writing): \d+/\d+ devices, \d+/s, (-:--|\d+:\d\d) left|(checked|written) \d+ devices in \d+\.\d\d s)");
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The stream is split at each '\n'. A final newline ends the loop with start == size, so no
  // empty last line is added. For example, "a\nb\n" gives {"a","b"} and an empty stream gives {}.
  while (start < err.size()) {
    const std::size_t end = err.find('\n', start);
    // When end is npos, end - start is huge and substr clamps it, so a last line that has no
    // newline is still taken whole.
    const std::string line = err.substr(start, end - start);
    if (!std::regex_match(line, PROGRESS)) lines.push_back(line);
    // Stopping here is needed: npos + 1 wraps round to 0 and would restart the scan from the top
    // forever.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

class BatchCommand : public ::testing::Test {
 protected:
  BatchCommand() { dir_.write("template.csv", TEMPLATE); }

  RunResult batch(std::vector<std::string> options) {
    // 0x6000 is a partition of 24576 bytes, the size the --hex-address refusal below reports. The
    // extra options go after the fixed ones.
    std::vector<std::string> args = {"batch",       "template.csv", "values.csv", "0x6000",
                                     "--id-column", "serial",       "--outdir",   "out"};
    args.insert(args.end(), options.begin(), options.end());
    return run_reader_tool(args, dir_.path());
  }

  ScratchDir dir_;
};

// Three devices built with -j 2; the CommandLinesThatCannotRun test shows that -j 0 and -j 65 are
// refused.
TEST_F(BatchCommand, BuildsEveryDeviceAndSaysWhere) {
  dir_.write("values.csv", "serial,count\nA,1\nB,2\nC,3\n");
  const RunResult run = batch({"-j", "2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Created 3 images in out; manifest: out/manifest.csv\n");
  // Progress lines are filtered out, so this checks that nothing else was printed. The two finds
  // after it check that both closing progress lines were there.
  EXPECT_EQ(error_lines(run.err), std::vector<std::string>{});
  EXPECT_NE(run.err.find("checked 3 devices in "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("written 3 devices in "), std::string::npos) << run.err;
  // Each image is named by its id column value plus ".bin". The manifest sits beside the images.
  EXPECT_EQ(dir_.names("out"),
            (std::vector<std::string>{"A.bin", "B.bin", "C.bin", "manifest.csv"}));
  // Each image is checked by the tool's own verify command. No key is given, because this batch is
  // not encrypted.
  for (const char* image : {"out/A.bin", "out/B.bin", "out/C.bin"}) {
    EXPECT_EQ(run_reader_tool({"verify", image}, dir_.path()).status, 0) << image;
  }
}

// The first half uses --keygen: one keys file per device in out/keys, named like its image, and
// the prefix applies to images, keys and manifest alike. The second half gives one keys file for
// every device, and the CSV manifest is checked.
TEST_F(BatchCommand, KeysPerDeviceOrOneKeyForAllAndAJsonManifest) {
  dir_.write("values.csv", "serial\nA\nB\n");
  RunResult run = batch({"--keygen", "--prefix", "unit-", "--format", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir_.names("out"),
            (std::vector<std::string>{"keys", "unit-A.bin", "unit-B.bin", "unit-manifest.json"}));
  EXPECT_EQ(dir_.names("out/keys"), (std::vector<std::string>{"unit-A.bin", "unit-B.bin"}));
  EXPECT_EQ(
      run_reader_tool({"verify", "out/unit-B.bin", "--key", "out/keys/unit-B.bin"}, dir_.path())
          .status,
      0);

  // A freshly generated key, written out in the keys file format, stands in for a factory's own
  // key.
  const EncryptionKey key = EncryptionKey::generate();
  const auto keys = keys_file_bytes(key);
  dir_.write("factory.bin", std::string(keys.begin(), keys.end()));
  run = batch({"--inputkey", "factory.bin", "--prefix", "shared-"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes manifest = dir_.read("out/shared-manifest.csv");
  const std::string text(manifest.begin(), manifest.end());
  // The leading "\n" ties the row to a line start after the header. The keys_file field holds dir_
  // / "factory.bin", the full path, not the relative name given on the command line.
  EXPECT_NE(text.find("\nA,shared-A.bin," + dir_ / "factory.bin" + ","), std::string::npos) << text;
  EXPECT_EQ(
      run_reader_tool({"verify", "out/shared-A.bin", "--key", "factory.bin"}, dir_.path()).status,
      0);
}

// A template or values table of one endless line stops at the line bound.
TEST_F(BatchCommand, EndlessLinesAreProblemsNamingFileAndLine) {
  // 8388608 bytes is 8 MiB. /dev/zero yields bytes without end and never a newline, so only this
  // bound stops the read.
  const std::string too_long =
      "kelp_partition_tool: error: /dev/zero:1: the line is longer than 8388608 bytes, more than "
      "any row needs";
  dir_.write("values.csv", "serial\nA\n");
  const std::vector<std::string> base = {"0x6000", "--id-column", "serial", "--outdir", "out"};
  struct Case {
    const char* template_path;
    const char* values_path;
    std::vector<std::string> lines;
  };
  // An endless values table gives two problems: the missing header and the line bound. An endless
  // template gives one. Each problem is listed, then counted in the closing refusal.
  const Case cases[] = {
      {"template.csv",
       "/dev/zero",
       {"kelp_partition_tool: error: /dev/zero: the values table has no header line", too_long,
        "kelp_partition_tool: error: the batch is refused: 2 problems; nothing was written"}},
      {"/dev/zero",
       "values.csv",
       {too_long,
        "kelp_partition_tool: error: the batch is refused: 1 problem; nothing was written"}},
  };
  // Each case passes the template and values paths itself, because batch() fixes them to
  // template.csv and values.csv.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"batch", c.template_path, c.values_path};
    args.insert(args.end(), base.begin(), base.end());
    const RunResult run = run_reader_tool(args, dir_.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(error_lines(run.err), c.lines);
    // A refused batch does not even create its output directory.
    EXPECT_FALSE(dir_.exists("out"));
  }
}

// Rows of the template the generator would write, perhaps not as meant, are
// said before the batch runs; they refuse nothing.
TEST_F(BatchCommand, TemplateWarningsGoToTheErrorStream) {
  dir_.write("template.csv", std::string(TEMPLATE) + "cert,fiel,binary,unset\n");
  dir_.write("values.csv", "serial,cert\nA,certs/a.der\n");
  const RunResult run = batch({});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(error_lines(run.err),
            std::vector<std::string>{
                "kelp_partition_tool: warning: template.csv:5:2: type `fiel` is neither "
                "`namespace` nor `file` nor `data`; the row is read as data"});
}

// A device's Base64 value that loses characters is written as the generator
// writes it, and said at the device's line and the column; blanks stay quiet.
TEST_F(BatchCommand, DeviceValuesThatLoseCharactersAreWarnedAbout) {
  dir_.write("template.csv", std::string(TEMPLATE) + "token,data,base64,\n");
  dir_.write("values.csv", "serial,token\nA,c2VjcmV0!\nB,c2Vj cmV0\nC,c2Vj*cmV0?\n");
  const RunResult run = batch({});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(error_lines(run.err),
            (std::vector<std::string>{
                "kelp_partition_tool: warning: values.csv:2:2: base64 value of key `token`: `!` "
                "is not Base64 data and skipped",
                "kelp_partition_tool: warning: values.csv:4:2: base64 value of key `token`: `*?` "
                "are not Base64 data and skipped"}));
  // Warnings do not stop any image; all three are written.
  EXPECT_EQ(dir_.names("out"),
            (std::vector<std::string>{"A.bin", "B.bin", "C.bin", "manifest.csv"}));
}

// sha256sum prints the digest first, so its first 64 characters are the hex SHA-256 of the file.
std::string sha256_of(const ScratchDir& dir, const std::string& file) {
  const RunResult run = run_program("/usr/bin/sha256sum", {file}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out.substr(0, 64);
}

// 0x1D000 is 118784, the decimal number the JSON manifest stores as hex_address. Each HEX file is
// compared with what srec_hex_of gives for the same image and address.
TEST_F(BatchCommand, IntelHexBesideEachImageNamedInTheManifest) {
  ASSERT_NE(srec_cat_path(), "") << "srec_cat missing: run scripts/setup.sh";
  dir_.write("values.csv", "serial,count\nA,1\nB,2\n");
  RunResult run = batch({"--hex-address", "0x1D000", "--keygen", "--format", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir_.names("out"), (std::vector<std::string>{"A.bin", "A.hex", "B.bin", "B.hex", "keys",
                                                         "manifest.json"}));
  const Bytes json = dir_.read("out/manifest.json");
  const std::string manifest(json.begin(), json.end());
  EXPECT_NE(manifest.find(R"("hex_address":118784)"), std::string::npos) << manifest;
  // The HEX file name and its digest must appear as adjacent fields of the device's JSON entry.
  for (const std::string id : {"A", "B"}) {
    const Bytes hex = dir_.read("out/" + id + ".hex");
    EXPECT_EQ(std::string(hex.begin(), hex.end()),
              srec_hex_of(dir_, "out/" + id + ".bin", 0x1D000, 32));
    const std::string entry = R"("hex_file":")" + id + R"(.hex","hex_sha256":")" +
                              sha256_of(dir_, "out/" + id + ".hex") + '"';
    EXPECT_NE(manifest.find(entry), std::string::npos) << entry << "\n" << manifest;
  }

  // An address of 0 still writes HEX files. With neither --keygen nor --inputkey, keys_file stays
  // empty between the commas.
  run = batch({"--hex-address", "0", "--prefix", "p-"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes csv = dir_.read("out/p-manifest.csv");
  EXPECT_EQ(std::string(csv.begin(), csv.end()),
            "id,image,keys_file,sha256,hex_file,hex_sha256\n"
            "A,p-A.bin,," +
                sha256_of(dir_, "out/p-A.bin") + ",p-A.hex," + sha256_of(dir_, "out/p-A.hex") +
                "\n" + "B,p-B.bin,," + sha256_of(dir_, "out/p-B.bin") + ",p-B.hex," +
                sha256_of(dir_, "out/p-B.hex") + "\n");

  // A HEX file in the way refuses the batch; nothing is written.
  dir_.write("out/q-B.hex", "earlier");
  // The whole tree is taken before the run, so anything the refused batch created or changed would
  // show as a difference.
  const auto before = dir_.tree();
  run = batch({"--hex-address", "0", "--prefix", "q-"});
  EXPECT_EQ(run.status, 1);
  // The problem is reported at values.csv:3:1, the row and id column of device B, whose HEX file
  // is in the way.
  EXPECT_EQ(
      error_lines(run.err),
      (std::vector<std::string>{
          "kelp_partition_tool: error: values.csv:3:1: Intel HEX file "
          "`out/q-B.hex` exists; a batch never replaces a file",
          "kelp_partition_tool: error: the batch is refused: 1 problem; nothing was written"}));
  EXPECT_EQ(dir_.tree(), before);
}

TEST_F(BatchCommand, RefusedBatchListsEveryProblemAndWritesNothing) {
  // Four problems in one table, reported in line and then column order. `colour` is unknown
  // (header, column 3). B's row stops before `count`. `../C` holds a slash. 70000 exceeds 65535.
  // The value `red` on A's row adds no problem of its own.
  dir_.write("values.csv", "serial,count,colour\nA,1,red\nB,\n../C,70000\n");
  const RunResult run = batch({});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(
      error_lines(run.err),
      (std::vector<std::string>{
          "kelp_partition_tool: error: values.csv:1:3: unknown column `colour`: no template row "
          "has this key or namespace:key",
          "kelp_partition_tool: error: values.csv:3:2: missing value for column `count`",
          "kelp_partition_tool: error: values.csv:4:1: identifier `../C` holds a \"/\"; it names "
          "the device's files",
          "kelp_partition_tool: error: values.csv:4:2: `count`: value `70000` of key `count` is "
          "out of range for u16 (0..65535)",
          "kelp_partition_tool: error: the batch is refused: 4 problems; nothing was written"}));
  EXPECT_FALSE(dir_.exists("out"));
}

TEST_F(BatchCommand, CommandLinesThatCannotRun) {
  dir_.write("values.csv", "serial\nA\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // the start of the error stream
  };
  // Each case fixes the status the refusal ends with. Only the start of the error stream is
  // compared, so the cases that give just the "error: " prefix accept any message.
  const std::vector<Case> cases = {
      {{"--keygen", "--inputkey", "k.bin"},
       1,
       "kelp_partition_tool: error: --keygen and --inputkey cannot both be given\n"},
      {{"--prefix", "a/"}, 1, "kelp_partition_tool: error: the prefix `a/` holds a \"/\"\n"},
      {{"--inputkey", "none.bin"},
       2,
       "kelp_partition_tool: error: cannot open keys file `none.bin`: No such file or directory\n"},
      {{"-j", "0"}, 2, "kelp_partition_tool: error: "},
      {{"-j", "65"}, 2, "kelp_partition_tool: error: "},
      {{"--version", "3"}, 2, "kelp_partition_tool: error: "},
      {{"--format", "xml"}, 2, "kelp_partition_tool: error: "},
      {{"--hex-address", "9k"},
       2,
       "kelp_partition_tool: error: --hex-address `9k` is not a number (decimal, or hexadecimal "
       "after 0x)\n"},
      {{"--hex-address", "0x100000000"},
       2,
       "kelp_partition_tool: error: --hex-address 0x100000000 lies beyond the 4 GiB address space "
       "of Intel HEX\n"},
      {{"--hex-address", "0xFFFFB000"},
       1,
       "kelp_partition_tool: error: a partition of 24576 bytes at 0xFFFFB000 reaches past the 4 "
       "GiB address space of "
       "Intel HEX\n"},
  };
  for (const Case& c : cases) {
    const RunResult run = batch(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0];
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
  }
  // 0x6001 is not a multiple of 4096, which refuses the batch with status 1 and this exact
  // message.
  RunResult run = run_reader_tool(
      {"batch", "template.csv", "values.csv", "0x6001", "--id-column", "serial", "--outdir", "out"},
      dir_.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kelp_partition_tool: error: Size of partition must be multiple of 4096\n");
  run = run_reader_tool(
      {"batch", "none.csv", "values.csv", "0x6000", "--id-column", "serial", "--outdir", "out"},
      dir_.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(error_lines(run.err),
            std::vector<std::string>{"kelp_partition_tool: error: cannot open template CSV file "
                                     "`none.csv`: No such file or directory"});
  // Without --id-column the command cannot run (status 2). The check after it also covers every
  // earlier run in this test: none created out.
  run = run_reader_tool({"batch", "template.csv", "values.csv", "0x6000", "--outdir", "out"},
                        dir_.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--id-column is required"), std::string::npos) << run.err;
  EXPECT_FALSE(dir_.exists("out"));
}

TEST_F(BatchCommand, InterruptedBatchLeavesNoFileBehind) {
  std::string values = "serial\n";
  // 20000 devices keep the batch writing long enough for the interrupt to land in the middle of
  // the writes.
  for (int i = 0; i < 20000; ++i) values.append("D").append(std::to_string(i)).append("\n");
  dir_.write("values.csv", values);
  BackgroundRun run({"batch", "template.csv", "values.csv", "0x6000", "--id-column", "serial",
                     "--outdir", "out", "-j", "2"},
                    dir_.path(), reader_tool_path());
  // Interrupted once images are being written.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every millisecond for the first image, giving up after 60 seconds.
  while (!dir_.exists("out/D0.bin") && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(dir_.exists("out/D0.bin"));
  run.signal(SIGINT);
  // 128 + SIGINT (130 on Linux) is the status expected after the interrupt.
  EXPECT_EQ(run.wait(), 128 + SIGINT);
  // If the manifest exists, the batch finished before the signal and the check on out after it
  // would prove nothing.
  ASSERT_FALSE(dir_.exists("out/manifest.csv")) << "the batch ended before the interrupt";
  EXPECT_EQ(dir_.names("out"), std::vector<std::string>{});
}

// A file size limit stops the batch at its images or, when they fit, at
// its manifest: whether SIGXFSZ is ignored or not, the write fails, the
// batch ends with status 2, and nothing it wrote stays.
TEST_F(BatchCommand, AFileSizeLimitLeavesNoFileBehind) {
  // 200 devices in a partition of 0x3000 = 12288 bytes.
  std::string values = "serial\n";
  for (int i = 0; i < 200; ++i) values.append("D").append(std::to_string(i)).append("\n");
  dir_.write("values.csv", values);
  struct Case {
    const char* what;
    std::size_t limit;
    std::vector<std::string> options;
    std::vector<std::string> left;  // directories the batch made, empty
  };
  // A limit of 4096 is below one 12288-byte image, so the first image write fails. --keygen also
  // creates out/keys, which is left behind empty. A limit of 12288 lets each image fit exactly,
  // but a manifest of 200 rows, each carrying a 64-character digest, passes 12288 bytes.
  const Case cases[] = {
      {"images of 12288 bytes", 4096, {"--keygen"}, {"keys"}},
      {"a manifest of 200 devices", 12288, {}, {}},
  };
  for (const Case& c : cases) {
    // Each case runs twice, with ignore_signal passed to run_program as true and as false.
    for (const bool ignore_signal : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (ignore_signal ? "" : ", SIGXFSZ"));
      std::filesystem::remove_all(dir_ / "out");
      std::vector<std::string> args = {"batch",       "template.csv", "values.csv", "0x3000",
                                       "--id-column", "serial",       "--outdir",   "out"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      const RunResult run = run_program(reader_tool_path(), args, dir_.path(), {}, c.limit,
                                        std::nullopt, ignore_signal);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      const auto lines = error_lines(run.err);
      ASSERT_EQ(lines.size(), 1u) << run.err;
      // Which write failed depends on the case, so only the start and end of the message are
      // fixed.
      EXPECT_TRUE(lines[0].starts_with("kelp_partition_tool: error: cannot ") &&
                  lines[0].ends_with(": File too large"))
          << lines[0];
      // Only the directories the batch made may remain, and they must be empty.
      EXPECT_EQ(dir_.names("out"), c.left);
      if (!c.left.empty()) {
        EXPECT_EQ(dir_.names("out/keys"), std::vector<std::string>{});
      }
    }
  }
}

// The batch counts as written once it has said so: when standard output
// fails, what it wrote is removed and it ends with status 2.
TEST_F(BatchCommand, AFailedStandardOutputLeavesNoFileBehind) {
  dir_.write("values.csv", "serial\nA\nB\n");
  const std::vector<std::string> args = {"batch",       "template.csv", "values.csv", "0x6000",
                                         "--id-column", "serial",       "--outdir",   "out"};
  // Its read end is closed at once, so any write to the other end has no reader and fails.
  int closed_pipe[2];
  ASSERT_EQ(::pipe(closed_pipe), 0);
  ::close(closed_pipe[0]);
  // /dev/full refuses every write, as if the disk were full.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const int out : {full, closed_pipe[1]}) {
    SCOPED_TRACE(out == full ? "/dev/full" : "a pipe without a reader");
    // out is removed before each run, so each output starts from nothing.
    std::filesystem::remove_all(dir_ / "out");
    const RunResult run = run_program_to(out, reader_tool_path(), args, dir_.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(
        error_lines(run.err),
        std::vector<std::string>{"kelp_partition_tool: error: cannot write to standard output"});
    EXPECT_EQ(dir_.names("out"), std::vector<std::string>{});
  }
  ::close(full);
  ::close(closed_pipe[1]);
}

// An output that is already one of the inputs is refused, naming both,
// before anything is written.
TEST_F(BatchCommand, AnOutputThatIsAnInputIsRefused) {
  dir_.write("cert.template.csv",
             "key,type,encoding,value\ndevice,namespace,,\nserial,data,string,UNSET\n"
             "cert,file,binary,out/A.bin\n");
  dir_.write("manifest.csv", "serial\nA\n");
  dir_.write("values.csv", "serial\nA\n");
  dir_.write("certs.csv", "serial,cert\nA,c.der\nB,out/A.bin\n");
  dir_.write("c.der", "certificate");
  const std::string refusing = "; refusing to overwrite it";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"template.csv", "manifest.csv", "0x6000", "--id-column", "serial", "--outdir", "."},
       "kelp_partition_tool: error: manifest `./manifest.csv` is the values table `manifest.csv`" +
           refusing},
      {{"cert.template.csv", "values.csv", "0x6000", "--id-column", "serial", "--outdir", "out"},
       "kelp_partition_tool: error: image file `out/A.bin` is the file the template's row `cert` "
       "reads `out/A.bin`" +
           refusing},
      {{"cert.template.csv", "certs.csv", "0x6000", "--id-column", "serial", "--outdir", "out"},
       "kelp_partition_tool: error: image file `out/A.bin` is the file of column `cert` at line 3 "
       "`out/A.bin`" +
           refusing},
      {{"template.csv", "values.csv", "0x6000", "--id-column", "serial", "--outdir", "out",
        "--inputkey", "out/A.bin"},
       "kelp_partition_tool: error: image file `out/A.bin` is the keys file `" +
           (dir_ / "out/A.bin") + "`" + refusing},
  };
  // 64 bytes, the key length the build test's keys file message gives, so this file can also be
  // read as a keys file.
  dir_.write("out/A.bin", std::string(32, 'k') + std::string(32, 'j'));  // also a key
  // Every case is compared with one snapshot, so no refusal may touch out/A.bin or anything else.
  const auto before = dir_.tree();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args{"batch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = run_reader_tool(args, dir_.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(error_lines(run.err), std::vector<std::string>{c.message});
    EXPECT_EQ(dir_.tree(), before);
  }
}

}  // namespace
}  // namespace kelp::test
