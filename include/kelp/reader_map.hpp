// The page map of an image: one self-contained HTML file (styles, script and
// data inline, no network access) that shows every page as a row of its
// entry cells coloured by what they hold, with the page's state, sequence
// number and fill, a legend, a summary and the findings of verify_image.
//
// The data sits in the file as JSON, in <script id="kelp-map-data"
// type="application/json">: "summary", "findings" and "pages", each page with
// "state", "sequence", "used", "cells" (one letter per entry, see
// CELL_KINDS) and "items". Scripts reading a large map read that; the cells
// of a large map are put in the page (with data-page, data-entry and
// data-state) as their rows scroll into view.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "kelp/reader_content.hpp"
#include "kelp/reader_verify.hpp"

namespace kelp {

// What an entry cell shows, by the letter the map's data gives it.
enum class CellKind : char {
  namespace_declaration = 'n',
  integer = 'i',
  string = 's',      // a string's header and data entries
  blob_chunk = 'c',  // a blob chunk, or a version-1 blob
  blob_index = 'x',
  free = 'f',     // empty
  erased = 'e',   // marked erased
  damaged = 'd',  // a CRC, type, span or bitmap pair no writer leaves, or a violation's place
};

// Writes the map of a plain (or decrypted) image, read a page at a time;
// `content` is read_content of it, `findings` its verify_image. Writes to
// `out` only; stream errors are the caller's to check.
void write_map_html(std::ostream& out, std::span<const std::uint8_t> image, const Content& content,
                    const std::vector<Finding>& findings);

}  // namespace kelp
