#!/usr/bin/python3
"""Station images from Python: 10,000 images of 0x6000 built by the kelp module
in one process, item by item (one call per item) and with add_many (one call
for all items), against a Python loop of kelp_partition_gen runs over a sample
of them (scaled to the same count), and against the C++ library building the
same images (station_images_bench), all in this run. Prints the ratios.

Both sides time the same work per image: make the values (the serial and MAC
texts, the certificate rewritten in place), make the builder, add the ten
items, finish, and hold the finished image (Python gets it as bytes, C++ as
the vector the builder filled); neither writes a file. The module and the
library are timed back to back in each of several rounds and each ratio is the
median of the rounds' ratios, so that a busy moment of the machine weighs on
both sides of a ratio alike; the generator loop, slow, has fewer rounds.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py [build/release]
"""

import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable

import kelp

COUNT = 10_000
GENERATOR_SAMPLE = 200
ROUNDS = 9
GENERATOR_ROUNDS = 3
SIZE = 0x6000
CERTIFICATE_TAIL = bytes(range(4, 256)) + bytes(range(256)) + bytes(range(88))  # 596 bytes


def certificate(unit: int) -> bytes:
    return unit.to_bytes(4, "little") + CERTIFICATE_TAIL


# Rewritten in place for each unit, as station_images_bench rewrites its
# vector: the two sides then do the same work to make their values.
CERTIFICATE = bytearray(certificate(0))


def unit_certificate(unit: int) -> bytearray:
    CERTIFICATE[:4] = unit.to_bytes(4, "little")
    return CERTIFICATE


def station_image(unit: int) -> bytes:
    builder = kelp.ImageBuilder(SIZE)
    builder.add_namespace("device")
    builder.add_string("serial", f"KS100-{unit:06d}")
    builder.add_string("model", "KS-100")
    builder.add_integer("hw_rev", "u8", 3)
    builder.add_integer("boot_count", "u32", unit)
    builder.add_namespace("wifi")
    builder.add("mac", "hex2bin", f"02a0b1{unit & 0xFFFFFF:06x}")
    builder.add_integer("tx_power", "i8", -2)
    builder.add_namespace("security")
    builder.add_binary("certificate", unit_certificate(unit))
    return builder.finish()


def station_image_rows(unit: int) -> bytes:
    builder = kelp.ImageBuilder(SIZE)
    builder.add_many([
        ("namespace", "device"),
        ("serial", "string", f"KS100-{unit:06d}"),
        ("model", "string", "KS-100"),
        ("hw_rev", "u8", 3),
        ("boot_count", "u32", unit),
        ("namespace", "wifi"),
        ("mac", "hex2bin", f"02a0b1{unit & 0xFFFFFF:06x}"),
        ("tx_power", "i8", -2),
        ("namespace", "security"),
        ("certificate", "binary", unit_certificate(unit)),
    ])
    return builder.finish()


def station_csv(unit: int) -> str:
    return (
        "key,type,encoding,value\n"
        "device,namespace,,\n"
        f"serial,data,string,KS100-{unit:06d}\n"
        "model,data,string,KS-100\n"
        "hw_rev,data,u8,3\n"
        f"boot_count,data,u32,{unit}\n"
        "wifi,namespace,,\n"
        f"mac,data,hex2bin,02a0b1{unit & 0xFFFFFF:06x}\n"
        "tx_power,data,i8,-2\n"
        "security,namespace,,\n"
        f"certificate,data,hex2bin,{certificate(unit).hex()}\n"
    )


def python_seconds_per_image(build: Callable[[int], bytes]) -> float:
    start = time.perf_counter()
    for unit in range(COUNT):
        build(unit)
    return (time.perf_counter() - start) / COUNT


def generator_seconds_per_image(generator: Path, work: Path) -> float:
    start = time.perf_counter()
    for unit in range(GENERATOR_SAMPLE):
        csv = work / f"unit{unit}.csv"
        csv.write_text(station_csv(unit))
        subprocess.run([str(generator), "generate", str(csv), str(work / f"unit{unit}.bin"),
                        hex(SIZE)], check=True, stdout=subprocess.DEVNULL)
    return (time.perf_counter() - start) / GENERATOR_SAMPLE


def library_seconds_per_image(bench: Path) -> float:
    done = subprocess.run([str(bench), str(COUNT)], check=True, capture_output=True, text=True)
    return float(done.stdout)


def main() -> None:
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    generator = build / "kelp_partition_gen"
    bench = build / "bench" / "station_images_bench"
    print(f"kelp from {kelp.__file__}")
    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        # The three ways give the same bytes.
        subprocess.run([str(bench), "1", str(work / "library7.bin")], check=True,
                       stdout=subprocess.DEVNULL)
        generator_seconds_per_image(generator, work)
        same = station_image(7) == station_image_rows(7) == \
            (work / "unit7.bin").read_bytes() == (work / "library7.bin").read_bytes()
        print(f"image 7 the same from Python (both ways), the generator and the library: {same}")
        if not same:
            sys.exit(1)

        single: list[float] = []
        rows: list[float] = []
        library: list[float] = []
        for _ in range(ROUNDS):
            single.append(python_seconds_per_image(station_image))
            rows.append(python_seconds_per_image(station_image_rows))
            library.append(library_seconds_per_image(bench))
        generated = [generator_seconds_per_image(generator, work) for _ in range(GENERATOR_ROUNDS)]
    one, many, lib, gen = (statistics.median(t) for t in (single, rows, library, generated))
    print(f"{COUNT} images of {SIZE:#x}, median of {ROUNDS} rounds ({GENERATOR_ROUNDS} for the "
          "generator):")
    print(f"  kelp, single calls {one * 1e6:8.1f} us/image  {one * COUNT:7.2f} s")
    print(f"  kelp, add_many     {many * 1e6:8.1f} us/image  {many * COUNT:7.2f} s")
    print(f"  C++ library        {lib * 1e6:8.1f} us/image  {lib * COUNT:7.2f} s")
    print(f"  generator runs     {gen * 1e6:8.1f} us/image  {gen * COUNT:7.2f} s "
          f"(scaled from {GENERATOR_SAMPLE})")
    print(f"generator runs / kelp, single calls: {gen / one:6.1f}x faster  (target: at least 20)")
    for name, times, target in (("single calls", single, ""),
                                ("add_many    ", rows, "  (target: at most 1.5)")):
        ratios = sorted(t / lib_t for t, lib_t in zip(times, library))
        print(f"kelp, {name} / C++ library: {statistics.median(ratios):6.2f}x{target}  "
              f"rounds from {ratios[0]:.2f}x to {ratios[-1]:.2f}x")


if __name__ == "__main__":
    main()
