"""A test station's step: one unit's image, under a key of its own, checked."""

import sys
from pathlib import Path

import kelp


def provision(serial: str, mac: str, out: Path) -> str:
    """Builds the image of unit `serial`, writes it and its keys file; returns the key's path."""
    key = kelp.EncryptionKey.generate()
    builder = kelp.ImageBuilder(0x6000, key=key)
    builder.add_namespace("device")
    builder.add_string("serial", serial)
    # Or many items in one call: what the single calls would add.
    builder.add_many([("mac", "hex2bin", mac), ("boot_count", "u32", 0)])
    keys_file = out / f"{serial}.keys.bin"
    key.write_keys_file(keys_file)  # 0600, never over an existing file
    builder.finish(out / f"{serial}.bin")
    return str(keys_file)


if __name__ == "__main__":
    try:
        print(provision(sys.argv[1], sys.argv[2], Path(sys.argv[3])))
    except kelp.Error as error:
        sys.exit(f"{sys.argv[1]}: {error} (key {error.key})")
