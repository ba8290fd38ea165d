// The whole public interface of the kelp library.
//
// - kelp/image_builder.hpp: build an image from typed values (ImageBuilder).
// - kelp/call_interface.hpp: kelp_open, write_entry, kelp_close, as the
//   generator hands over CSV rows.
// - kelp/encryption_key.hpp, kelp/keys_file.hpp, kelp/decryptor.hpp: keys,
//   keys files and decryption of encrypted images.
// - kelp/format.hpp: the on-flash format, constant by constant.
#pragma once

#include "kelp/call_interface.hpp"
#include "kelp/decryptor.hpp"
#include "kelp/encoding.hpp"
#include "kelp/encryption_key.hpp"
#include "kelp/errors.hpp"
#include "kelp/format.hpp"
#include "kelp/image_builder.hpp"
#include "kelp/image_check.hpp"
#include "kelp/image_sink.hpp"
#include "kelp/keys_file.hpp"
