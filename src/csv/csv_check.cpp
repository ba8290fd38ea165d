#include <algorithm>
#include <new>
#include <tuple>

#include "csv_check_rows.hpp"
#include "csv_rows.hpp"
#include "io/input_stream.hpp"
#include "kelp/errors.hpp"
#include "kelp/image_builder.hpp"
#include "row_failure.hpp"
#include "row_warnings.hpp"
#include "text/hex.hpp"

namespace kelp {

namespace {

// The command line's smallest partition: two regular pages and the reserved one.
constexpr std::size_t MIN_REGULAR_PAGES = 2;

class DiscardSink : public ImageSink {
 public:
  void write(std::span<const std::uint8_t>) override {}
};

// "0x5000 (20480 bytes)"
std::string size_text(std::uint64_t size) {
  return hex_number(size) + " (" + std::to_string(size) + " bytes)";
}

// Regular pages of a partition the builder accepts; throws for one it refuses.
std::size_t regular_pages(std::uint64_t partition_size, FormatVersion version) {
  DiscardSink sink;
  const ImageBuilder probe(sink, {partition_size, version, std::nullopt});
  return static_cast<std::size_t>(partition_size / PAGE_SIZE - 1);
}

// Builds the rows into the largest partition, to nowhere, going on after
// every refused row, and keeps what it finds.
class CsvCheck {
 public:
  CsvCheck(CsvReader& csv, const CsvCheckOptions& options, const ValueFileReader& read_file)
      : csv_(csv),
        read_file_(read_file),
        partition_size_(options.partition_size),
        builder_(sink_, {MAX_PARTITION_SIZE, options.version, std::nullopt}),
        warnings_(csv, [this](CsvFinding finding) { findings_.push_back(std::move(finding)); }) {
    if (partition_size_) budget_pages_ = regular_pages(*partition_size_, options.version);
  }

  CsvCheckResult run() {
    if (read_header()) {
      CsvRow row;
      while (read_row(row)) check_row(row);
    }
    return result();
  }

 private:
  void error(std::size_t column, const CsvRow* row, std::string message, std::size_t line = 0) {
    CsvFinding finding{
        CsvSeverity::error, csv_.path(),       line != 0 ? line : csv_.line_number(), column,
        std::nullopt,       std::move(message)};
    if (row != nullptr && row->key) finding.key = std::string(*row->key);
    findings_.push_back(std::move(finding));
  }

  // False when no row can be read: the file is empty, or its start is unreadable.
  bool read_header() {
    try {
      return csv_.read_header();
    } catch (const CsvError& failure) {
      if (failure.kind() == CsvError::Kind::unreadable) throw;
      error(0, nullptr, failure.message(), failure.place().line.value_or(0));
      return false;
    }
  }

  // The next data row; a line that is not UTF-8 is a finding and reading goes on.
  bool read_row(CsvRow& row) {
    for (;;) {
      try {
        return csv_.next_row(row);
      } catch (const CsvError& failure) {
        if (failure.kind() == CsvError::Kind::unreadable) throw;
        error(0, nullptr, failure.message(), failure.place().line.value_or(0));
        if (failure.kind() != CsvError::Kind::not_utf8) return false;
      }
    }
  }

  void check_row(const CsvRow& row) {
    if (!row.key) {
      error(column_of(csv_, RowField::key), nullptr,
            CsvError(CsvError::Kind::no_key_field, csv_.path(), 0).message());
      return;
    }
    if (!building_) {
      warnings_.check(row);
      return;
    }
    RowField reached = RowField::key;
    try {
      write_csv_row(row, builder_, read_file_, &warnings_, &reached);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const InsufficientSizeError&) {
      error(0, &row, "the rows do not fit the largest partition, " + size_text(MAX_PARTITION_SIZE));
      building_ = false;
    } catch (const std::exception& failure) {
      error(column_of(csv_, reached), &row, row_failure_message(failure, reached));
      // Past 255 namespaces every item fails alike: one finding says it.
      if (row.type == "namespace" && dynamic_cast<const std::out_of_range*>(&failure) != nullptr) {
        building_ = false;
      }
    }
    check_fit(row);
  }

  // The first row that needs a page beyond the partition is where the
  // generator stops; the size that fits is known at the end.
  void check_fit(const CsvRow& row) {
    if (!budget_pages_ || too_small_ || builder_.page_fill().size() <= *budget_pages_) return;
    too_small_ = findings_.size();
    error(0, &row, "");
  }

  CsvCheckResult result() {
    CsvCheckResult result;
    result.page_fill = builder_.page_fill();
    if (result.page_fill.size() < MIN_REGULAR_PAGES) result.page_fill.resize(MIN_REGULAR_PAGES, 0);
    if (building_) result.smallest_partition_size = (result.page_fill.size() + 1) * PAGE_SIZE;
    if (too_small_) {
      findings_[*too_small_].message =
          "the partition of " + size_text(*partition_size_) + " is too small from this row on; " +
          (result.smallest_partition_size
               ? size_text(*result.smallest_partition_size) + " fits all rows"
               : std::string("no partition fits all rows"));
    }
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const CsvFinding& a, const CsvFinding& b) {
                       return std::tie(a.line, a.column) < std::tie(b.line, b.column);
                     });
    result.findings = std::move(findings_);
    return result;
  }

  CsvReader& csv_;
  const ValueFileReader& read_file_;
  std::optional<std::uint64_t> partition_size_;
  std::optional<std::size_t> budget_pages_;
  DiscardSink sink_;
  ImageBuilder builder_;
  std::vector<CsvFinding> findings_;
  RowWarnings warnings_;
  bool building_ = true;                  // false once no later row can be written
  std::optional<std::size_t> too_small_;  // the finding of the first row that does not fit
};

}  // namespace

CsvCheckResult check_csv_rows(CsvReader& csv, const CsvCheckOptions& options,
                              const ValueFileReader& read_file) {
  return CsvCheck(csv, options, read_file).run();
}

CsvCheckResult check_csv(const std::string& path, const CsvCheckOptions& options) {
  const InputFile file = open_input(path, "CSV file");
  CsvReader csv(file.get(), path);
  return check_csv_rows(csv, options);
}

}  // namespace kelp
