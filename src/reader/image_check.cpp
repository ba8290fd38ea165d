/*
 * Runs the verifier in generator mode with an optional version and returns each finding as its
 * describe() line, in the order found.
 */
#include "kelp/image_check.hpp"

#include "kelp/reader.hpp"
#include "kelp/reader_verify.hpp"

namespace kelp {

std::vector<std::string> check_image(std::span<const std::uint8_t> image,
                                     std::optional<std::uint8_t> version) {
  const auto findings = verify_image(image, {VerifyMode::generator, version});
  std::vector<std::string> lines;
  lines.reserve(findings.size());
  for (const Finding& finding : findings) lines.push_back(describe(finding));
  return lines;
}

}  // namespace kelp
