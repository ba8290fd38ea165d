// The whole public interface of the kelp library.
//
// - kelp/image_builder.hpp: build an image from typed values (ImageBuilder).
// - kelp/call_interface.hpp: kelp_open, write_entry, kelp_close, as the
//   generator hands over CSV rows.
// - kelp/encryption_key.hpp, kelp/keys_file.hpp, kelp/decryptor.hpp: keys,
//   keys files and decryption of encrypted images.
// - kelp/reader.hpp and kelp/reader_*.hpp: read images back, verify them,
//   export and compare their content.
// - kelp/csv_check.hpp: check a CSV file in the generator's format.
// - kelp/content_document.hpp: build an image from a content document (JSON).
// - kelp/intel_hex.hpp: an image as Intel HEX records, and back.
// - kelp/batch.hpp: factory batches, one image per device (run_batch).
// - kelp/format.hpp: the on-flash format, constant by constant.
#pragma once

#include "kelp/batch.hpp"
#include "kelp/call_interface.hpp"
#include "kelp/content_document.hpp"
#include "kelp/csv_check.hpp"
#include "kelp/decryptor.hpp"
#include "kelp/encoding.hpp"
#include "kelp/encryption_key.hpp"
#include "kelp/errors.hpp"
#include "kelp/format.hpp"
#include "kelp/image_builder.hpp"
#include "kelp/image_check.hpp"
#include "kelp/image_sink.hpp"
#include "kelp/intel_hex.hpp"
#include "kelp/keys_file.hpp"
#include "kelp/reader.hpp"
#include "kelp/reader_content.hpp"
#include "kelp/reader_diff.hpp"
#include "kelp/reader_export.hpp"
#include "kelp/reader_report.hpp"
#include "kelp/reader_verify.hpp"
#include "kelp/reader_written_entries.hpp"
