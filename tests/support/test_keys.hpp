// Fixed keys for tests: recognisable, different from one test to the next,
// and written the way the generator writes keys files.
#pragma once

#include <string>

namespace kelp::test {

// The bytes of a keys file whose key byte i is `step * i + start` (mod 256).
std::string patterned_keys_file(unsigned step, unsigned start);

// A small CSV file with a value before any namespace, a replaced key and a
// blob: the rows several command tests build their images from.
inline constexpr const char* DEVICE_ROWS =
    "key,type,encoding,value\n"
    "boot,data,u32,1\n"
    "device,namespace,,\n"
    "serial,data,string,KS100-000101\n"
    "serial,data,string,KS100-000102\n"
    "blob,data,hex2bin,00ff00ff\n";

}  // namespace kelp::test
